// Internals shared by the clock, timers and timed waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "khost/sched.h"

namespace kh {

struct Timer {
  void (*fn)(void* arg) = nullptr;
  void* arg = nullptr;
  bool pending = false;
  std::multimap<std::pair<uint64_t, uint64_t>, Timer*>::iterator where;
};

// Records that the calling thread starts (asleep) or ends a timed sleep that lasts until
// deadline_ns, for clock_step_sleeper.
void sleeper_mark(uint64_t deadline_ns, bool asleep);

// Arms t to fire at an absolute uptime in nanoseconds.
void timer_arm_ns(Timer* t, uint64_t expires_ns);

// Waits on cv (whose mutex lk holds) until pred() or until the uptime reaches deadline_ns on the
// khost clock. Returns pred() as last seen.
template <class Pred>
bool wait_until_ns(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                   uint64_t deadline_ns, Pred pred) {
  if (pred()) return true;
  struct Ctx {
    std::mutex* m;
    std::condition_variable* cv;
    bool fired;
  } ctx{lk.mutex(), &cv, false};
  Timer tm;
  tm.fn = [](void* a) {
    auto* c = static_cast<Ctx*>(a);
    std::lock_guard<std::mutex> g(*c->m);
    c->fired = true;
    c->cv->notify_all();
  };
  tm.arg = &ctx;
  timer_arm_ns(&tm, deadline_ns);
  while (!pred() && !ctx.fired) cv.wait(lk);
  bool ok = pred();
  lk.unlock();
  del_timer_sync(&tm);
  lk.lock();
  return ok;
}

}  // namespace kh
