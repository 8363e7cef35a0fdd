// LUN ownership of the simulated arrays: work moves to the partner controller when its controller
// goes down, and back once that controller has returned.
#include "san_runtime.h"

#include "khost/log.h"
#include "vx_escape.h"

namespace sansim {
namespace {

// Moves each LUN's work pointer to the partner controller while its own is down, and back
// afterwards. fail_over_work notes the origin in failed_from, fail_back_pending tells whether some
// noted controller is up again, and fail_back_work clears the note and returns the work.
bool down(const Fault& f) { return f.active() && f.get().down; }

}  // namespace

bool ctrl_down(const Array& a, const Controller* c) { return c == nullptr || down(a.fault) || down(c->fault); }

// XOR 1 pairs TPG 0 with 1 and 2 with 3.
Controller* ctrl_partner(const Array& a, const Controller* c) {
  for (auto& other : a.ctrls)
    if (other->d.tpg == (c->d.tpg ^ 1u)) return other.get();
  return nullptr;
}

void fail_over_work(Array& a) {
  for (auto& l : a.luns) {
    Controller* work = l->work.load();
    if (!ctrl_down(a, work)) continue;
    Controller* partner = ctrl_partner(a, work);
    if (partner == nullptr || ctrl_down(a, partner)) continue;
    // Only the first origin is kept, so a second move does not overwrite it.
    if (l->failed_from == nullptr) l->failed_from = work;
    l->work.store(partner);
    kh::printk(kh::KERN_INFO, "sansim: %s:%u work moves from %s to %s", VX_ESC(a.d.name.c_str()), l->d.id,
               VX_ESC(work->d.name.c_str()), VX_ESC(partner->d.name.c_str()));
  }
}

bool fail_back_pending(const Array& a) {
  for (auto& l : a.luns)
    if (l->failed_from != nullptr && !ctrl_down(a, l->failed_from)) return true;
  return false;
}

void fail_back_work(Array& a) {
  for (auto& l : a.luns) {
    Controller* back = l->failed_from;
    if (back == nullptr || ctrl_down(a, back)) continue;
    l->failed_from = nullptr;
    // Work can be back already: it went from A to B, then B failed with A up and fail_over_work
    // returned it.
    if (l->work.load() == back) continue;
    kh::printk(kh::KERN_INFO, "sansim: %s:%u work returns to %s", VX_ESC(a.d.name.c_str()), l->d.id,
               VX_ESC(back->d.name.c_str()));
    l->work.store(back);
  }
}

}  // namespace sansim
