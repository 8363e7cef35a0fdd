// The running SAN: loading (a new SAN is built completely before it replaces the old one), link
// states with device creation and removal, fault scopes, and the views for show and counters.
#include <dirent.h>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes its allocator has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "khost/chrdev.h"
#include "san_scsi_pr.h"
#include "khost/clock.h"
#include "khost/log.h"
#include "san_cmd.h"
#include "sansim/san.h"
#include "vx_root.h"
#include "vx_escape.h"

namespace sansim {

using nlohmann::json;
using kh::KERN_INFO;
using kh::KERN_WARNING;
using kh::printk;

namespace {

// The largest SAN description file read.
constexpr uint64_t kMaxSanFile = 64ull << 20;

// The running SAN and what outlives it. mu guards the other members, and the helpers below that
// take a State& expect their caller to hold it. It is a plain std::mutex, so a function that holds
// it must not call one of the san_ entry points that lock it again.
struct State {
  std::mutex mu;
  std::unique_ptr<San> san;
  // Taken by every load that gets as far as installing its SAN, also one that is then undone, so
  // ids can have gaps but do not repeat. Clearing the SAN does not reset it.
  uint64_t next_id = 1;
  std::vector<std::unique_ptr<PathDev>> graveyard;  // removed, still open somewhere
};
// Allocated once and never freed, so the detached worker and rescan threads can still use it while
// the process is exiting.
State& state() {
  static State* s = new State();
  return *s;
}

// Background work that must not run in timer context (removing devices sleeps).
struct Worker {
  // Guards q and busy. It is separate from State::mu, so a timer callback can queue a job without
  // waiting for whoever holds the SAN.
  std::mutex m;
  std::condition_variable cv;
  // Signalled when a job has ended and the queue is empty; san_sync waits on it.
  std::condition_variable idle;
  std::deque<std::function<void()>> q;
  // True from the moment a job leaves the queue until it returns. Without it san_sync would see an
  // empty queue and return while the last job was still running.
  bool busy = false;
};
// The first call starts the single thread that runs the jobs one after another in the order they
// were posted. Like State, the object is never freed, because the detached thread keeps using it.
Worker& worker() {
  static Worker* w = [] {
    auto* x = new Worker();
    std::thread([x] {
      std::unique_lock<std::mutex> lk(x->m);
      for (;;) {
        x->cv.wait(lk, [&] { return !x->q.empty(); });
        auto fn = std::move(x->q.front());
        x->q.pop_front();
        x->busy = true;
        // The job runs with the queue unlocked: it takes State::mu and may remove devices, which
        // sleeps, and meanwhile timers must still be able to post.
        lk.unlock();
        fn();
        lk.lock();
        x->busy = false;
        if (x->q.empty()) x->idle.notify_all();
      }
    }).detach();
    return x;
  }();
  return *w;
}
// Only queues the job and returns, so it can be called from timer context. The job runs later on
// the worker thread, when the objects the caller was looking at may be gone; it should capture
// values, not pointers.
void post(std::function<void()> fn) {
  Worker& w = worker();
  std::lock_guard<std::mutex> g(w.m);
  w.q.push_back(std::move(fn));
  w.cv.notify_one();
}

// Frees the removed devices that nobody uses any more. Nothing runs this in the background: a
// device closed after its removal stays in the graveyard until a later call that reaps, such as a
// link change, san_stats or san_show.
void reap(State& s) {
  auto& g = s.graveyard;
  for (auto it = g.begin(); it != g.end();) it = (*it)->idle() ? g.erase(it) : it + 1;
}

bool fault_down(const Fault& f) { return f.active() && f.get().down; }

// A link works only if it is switched on and no down fault is active on the link itself, its
// target port, that port's controller or the array. A fault on a LUN has no say here. tp and
// tp->ctrl are followed unchecked, so both must be set.
bool effective_up(const Link& l) {
  return l.admin_up && !fault_down(l.fault) && !fault_down(l.tp->fault) &&
         !fault_down(l.tp->ctrl->fault) && !fault_down(l.tp->array->fault);
}

// Builds the controller object, its attributes and its sysfs files. It returns nullptr only when
// no instance number is free; errors from the directory and link calls land in ec and are ignored,
// so the controller is made even if its files could not be.
std::shared_ptr<NvmeCtrl> make_ctrl(Link& l) {
  auto c = std::make_shared<NvmeCtrl>();
  c->instance = alloc_nvme_instance();
  if (c->instance < 0) return nullptr;
  const Array& a = *l.tp->array;
  std::snprintf(c->dev.name, sizeof(c->dev.name), "nvme%d", c->instance);
  c->dev.class_name = "nvme";
  device_set_attr(&c->dev, "model", nvme_model(a.d).c_str());
  device_set_attr(&c->dev, "serial", a.d.serial.c_str());
  device_set_attr(&c->dev, "firmware_rev", a.d.revision.c_str());
  device_set_attr(&c->dev, "transport", "fc");
  device_set_attr(&c->dev, "subsysnqn", ("nqn.2024-01.sim.sansim:" + a.d.name).c_str());
  device_set_attr(&c->dev, "address",
                  ("traddr=" + l.tp->d.wwn + ",host_traddr=" + l.hp->d.wwn).c_str());
  // The fabrics controller directory, and its class link that the state readers open.
  c->sysfs_dir = vxroot::path("/sys/devices/virtual/nvme-fabrics/ctl/" + std::string(c->dev.name));
  std::error_code ec;
  std::filesystem::create_directories(c->sysfs_dir, ec);
  const std::string cls = vxroot::path("/sys/class/nvme-fabrics/ctl");
  std::filesystem::create_directories(cls, ec);
  // Creating a symlink fails if the name exists, so a link left from an earlier controller with
  // the same number is removed first.
  std::filesystem::remove(cls + "/" + c->dev.name, ec);
  // The target is relative so that it also resolves when the tree lives under another root: from
  // /sys/class/nvme-fabrics/ctl, three steps up lead to /sys, and from there down to the
  // controller's directory.
  std::filesystem::create_directory_symlink(
      "../../../devices/virtual/nvme-fabrics/ctl/" + std::string(c->dev.name),
      cls + "/" + c->dev.name, ec);
  for (int i = 0; i < c->dev.nr_attrs; ++i) {
    std::ofstream f(c->sysfs_dir + "/" + c->dev.attrs[i].name, std::ios::trunc);
    f << c->dev.attrs[i].value << "\n";
  }
  c->set_state("live");
  return c;
}

// Destroys the link's devices and moves them to the graveyard, since someone may still have them
// open, then drops the link's reference to its controller. The closing reap frees at once those
// that are already idle.
void remove_devices(State& s, Link& l) {
  for (auto& d : l.devs) {
    d->destroy();
    s.graveyard.push_back(std::move(d));
  }
  // The moves above left null pointers in the vector. They have to go before the SAN lock is
  // released, because other code walks devs and dereferences every entry.
  l.devs.clear();
  // Devices still open keep the controller object, but the host has lost it: no state file.
  if (l.ctrl) l.ctrl->remove_sysfs();
  l.ctrl.reset();
  reap(s);
}

// Runs in timer context when a link has been down for dev_loss_tmo seconds. It does not take the
// SAN lock, which set_aside holds while it waits in del_timer_sync. It passes on the link's name
// and generation instead of its address, because the link may be destroyed before the job runs.
void loss_timer_fired(void* arg) {
  auto* l = static_cast<Link*>(arg);
  const std::string name = l->name;
  const uint64_t gen = l->loss_gen.load();
  post([name, gen] {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.san) return;
    for (auto& link : s.san->links) {
      // Drops a job that was overtaken. Say the link goes down and its generation becomes 1; the
      // timer fires and posts a job with 1; the link comes up before the job runs, making the
      // generation 2. The job then finds 2 instead of 1 and leaves the devices alone.
      if (link->name != name || link->loss_gen.load() != gen || link->up.load()) continue;
      printk(KERN_INFO, "sansim: link %s lost for %u s, removing its devices", VX_ESC(name.c_str()),
             s.san->desc.dev_loss_tmo);
      remove_devices(s, *link);
    }
  });
}

// Moves LUN work off controllers that went down and, once they are back, returns it at once or
// after the array's failback_s (caller holds the SAN lock).
void apply_ownership(San& san) {
  for (auto& a : san.arrays) {
    fail_over_work(*a);
    if (!fail_back_pending(*a)) continue;
    // The timer is set anew on each call that finds a failback pending, so another fault change
    // during the wait starts the delay again. The cast makes the product 64 bits wide.
    if (a->d.failback_s == 0)
      fail_back_work(*a);
    else
      kh::mod_timer(a->failback_timer, kh::jiffies() + uint64_t(a->d.failback_s) * kh::kHz);
  }
}

// Timer context: the work runs on the SAN worker, for the array of that name if it still exists.
void failback_timer_fired(void* arg) {
  const std::string name = static_cast<Array*>(arg)->d.name;
  post([name] {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.san) return;
    for (auto& arr : s.san->arrays)
      if (arr->d.name == name) fail_back_work(*arr);
  });
}

// Bytes the allocator has handed out and not taken back (all arenas, mapped blocks included).
// (Under AddressSanitizer its own allocator serves malloc: ask that one.)
uint64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // mallinfo2 reports size_t fields, so the sum does not wrap on a large heap as the int fields of
  // the older mallinfo would. Blocks served by mmap are counted in hblkhd and not in uordblks,
  // hence the addition.
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Gives the path devices the size their LUN reports now, as a host's rescan does: every namespace
// of the NVMe controller behind the named device, or the one SCSI disk.
void rescan_written(const std::string& name) {
  // Looks the device up again by name under the lock, as it may have been removed since the write.
  // If it is gone, nothing happens. For NVMe only the devices of the same link are updated,
  // because each link has a controller of its own.
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.san) return;
  for (auto& l : s.san->links)
    for (auto& d : l->devs) {
      if (d->name() != name) continue;
      if (l->tp->array->d.nvme) {
        for (auto& n : l->devs) n->take_lun_size();
      } else {
        d->take_lun_size();
      }
      return;
    }
}

// A write to a device's rescan attribute. It runs on khost's poller while a device may be going
// away under the SAN lock, so the rescan takes that lock on a thread of its own.
void on_rescan_write(kh::Gendisk* disk, const char*, size_t, void*) {
  // The name is copied before the thread starts, since the disk may no longer exist when the
  // thread gets the lock.
  std::thread([name = std::string(disk->disk_name)] { rescan_written(name); }).detach();
}

// Makes the device of a LUN on a link and counts the heap it took (caller holds the SAN lock).
std::unique_ptr<PathDev> make_dev(San& san, Link& l, Lun& lun, std::string* err) {
  // The heap figure covers the whole process, so allocations made by other threads between the two
  // readings are counted as well. The result is an estimate that san_stats averages over many
  // devices.
  const uint64_t before = heap_in_use();
  auto d = PathDev::create(san, l, lun, err);
  const uint64_t after = heap_in_use();
  if (d) {
    // If other threads freed more than this device took, after is below before and the unsigned
    // difference would wrap to a huge number. With 1000 before and 900 after, 0 is added.
    san.dev_bytes += after > before ? after - before : 0;
    ++san.dev_made;
    const char* attr = l.tp->array->d.nvme ? "rescan_controller" : "rescan";
    // A device without its rescan attribute is still usable, so a failure here is logged and the
    // device is returned all the same.
    if (int rc = kh::disk_device_attr_writable(d->disk(), attr, on_rescan_write, nullptr); rc != 0)
      printk(KERN_WARNING, "sansim: %s: no %s attribute (%d)", VX_ESC(d->name().c_str()), attr, rc);
  }
  return d;
}

// Counts the names that do not begin with a dot, which leaves out "." and "..". A directory that
// cannot be opened counts as 0, the same as an empty one.
size_t dir_entries(const char* path) {
  DIR* d = ::opendir(path);
  if (!d) return 0;
  size_t n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// Makes the link's NVMe controller (for an NVMe array) and one device per mapped LUN, and marks
// the link up. Every device is tried; the first failure is returned (caller holds the SAN lock).
int make_devices(San& san, Link& l, std::string* err) {
  int rc = 0;
  // The controller must exist before the devices are made. When no number is free the function
  // returns with the link still down and without devices, so the next apply_link tries the whole
  // thing again.
  if (l.tp->array->d.nvme) {
    l.ctrl = make_ctrl(l);
    if (!l.ctrl) {
      printk(KERN_WARNING, "sansim: %s: no free NVMe controller number", VX_ESC(l.name.c_str()));
      if (err) *err = l.name + ": no free NVMe controller number";
      return -ENOSPC;
    }
  }
  // Stays set even if some or all of the devices below cannot be made. A caller that wants the
  // link down, such as bring_back, has to clear it afterwards.
  l.up.store(true);
  for (auto& lun : l.tp->array->luns) {
    if (lun->unmapped || !lun->exposed_on(*l.tp)) continue;
    std::string e;
    auto d = make_dev(san, l, *lun, &e);
    if (!d) {
      printk(KERN_WARNING, "sansim: %s: device for LUN %u not made: %s", VX_ESC(l.name.c_str()),
             lun->d.id, VX_ESC(e.c_str()));
      // rc is still 0 only at the first failure, so err keeps that message and later ones are just
      // logged. rc must therefore be set after this test, not before it.
      if (rc == 0 && err) *err = l.name + ": device for LUN " + std::to_string(lun->d.id) +
                                 " not made: " + e;
      rc = rc ? rc : -ENOSPC;
      continue;
    }
    l.devs.push_back(std::move(d));
  }
  printk(KERN_INFO, "sansim: link %s up, %zu devices", VX_ESC(l.name.c_str()), l.devs.size());
  return rc;
}

// Brings a link's devices in line with its state (caller holds the SAN lock). Returns the first
// failure to make a device (the others are still made).
int apply_link(State& s, San& san, Link& l, std::string* err = nullptr) {
  const bool want = effective_up(l);
  if (want) {
    // No devices means that the link was never up or that its loss time ran out, so they are made
    // from scratch. A link that comes back in time keeps its devices and only has their state
    // switched below.
    if (l.devs.empty()) return make_devices(san, l, err);
    if (!l.up.load()) {
      // Cancelling the timer does not recall a job it has already posted to the worker. The new
      // generation makes such a job a no-op.
      l.loss_gen.fetch_add(1);
      del_timer(l.loss_timer);
      l.up.store(true);
      if (l.ctrl) l.ctrl->set_state("live");
      for (auto& d : l.devs) d->set_state(true);
      printk(KERN_INFO, "sansim: link %s up again", VX_ESC(l.name.c_str()));
    }
    return 0;
  }
  // A link that is already down is left alone. Otherwise any later fault change, which revisits
  // all links, would start its loss time again.
  if (!l.up.load()) return 0;
  // The link and then each device are marked down before the waiting requests are failed, so that
  // these are ended only once the device shows the new state.
  l.up.store(false);
  if (l.ctrl) l.ctrl->set_state("connecting");
  for (auto& d : l.devs) {
    d->set_state(false);
    d->fail_pending();
  }
  printk(KERN_INFO, "sansim: link %s down", VX_ESC(l.name.c_str()));
  // Must precede the arming of the timer, as the callback reads the generation when it fires. It
  // also disowns a job left from an earlier outage.
  l.loss_gen.fetch_add(1);
  // With dev_loss_tmo 0 the devices go at once. With 30 they stay, marked down, until 30 * kHz
  // jiffies from now, unless the link returns first.
  if (san.desc.dev_loss_tmo == 0)
    remove_devices(s, l);
  else
    mod_timer(l.loss_timer, kh::jiffies() + uint64_t(san.desc.dev_loss_tmo) * kh::kHz);
  return 0;
}

// What a link had when its SAN was set aside for a load: whether it had devices and was up.
struct LinkState {
  bool had_devs;
  bool up;
};

// Sets a running SAN aside while a new one is built: its devices go (their names and numbers are
// free for the new SAN); everything else (faults, ownership, reservations, data) stays.
std::vector<LinkState> set_aside(State& s, San& san) {
  // Holds one entry per link in the order of san.links, including links without devices, because
  // bring_back pairs the two lists by index.
  std::vector<LinkState> was;
  for (auto& l : san.links) {
    was.push_back({!l->devs.empty(), l->up.load()});
    // Same pairing as in apply_link: the timer is stopped, and a loss job that is already queued
    // no longer matches the generation.
    l->loss_gen.fetch_add(1);
    kh::del_timer_sync(l->loss_timer);
    l->up.store(false);
    remove_devices(s, *l);
  }
  return was;
}

// Brings a SAN set aside back with the devices it had: links that were up get theirs again;
// links down within their device-loss time get them down, and their loss time starts again.
void bring_back(State& s, San& san, const std::vector<LinkState>& was) {
  for (size_t i = 0; i < san.links.size() && i < was.size(); ++i) {
    Link& l = *san.links[i];
    if (!was[i].had_devs) continue;
    // There is no caller to report an error to, so a device that cannot be made again is only
    // logged.
    make_devices(san, l, nullptr);
    if (was[i].up) continue;
    // make_devices has just marked the link up and its controller live. A link that was down
    // before is put back into that state here.
    l.up.store(false);
    if (l.ctrl) l.ctrl->set_state("connecting");
    for (auto& d : l.devs) d->set_state(false);
    if (san.desc.dev_loss_tmo == 0)
      remove_devices(s, l);
    else
      mod_timer(l.loss_timer, kh::jiffies() + uint64_t(san.desc.dev_loss_tmo) * kh::kHz);
  }
}

// Takes the pointer by reference and leaves it null, so it serves the running SAN as well as one
// being replaced. A null SAN, such as the old one on the very first load, is ignored.
void destroy_san(State& s, std::unique_ptr<San>& san) {
  if (!san) return;
  for (auto& l : san->links) {
    kh::timer_destroy(l->loss_timer);
    // Link's destructor destroys the timer if the pointer is set, so it is cleared here to keep
    // that from happening twice.
    l->loss_timer = nullptr;
    l->up.store(false);
    remove_devices(s, *l);
  }
  san.reset();
}

void teardown(State& s) {
  destroy_san(s, s.san);
  // The counter is global and not part of the SAN, so the faults that went with the SAN would
  // otherwise still be counted.
  g_faults_active.store(0);
}

// Takes away the backing files that the load of this SAN created (it failed).
void remove_made_files(San& san) {
  for (const std::string& f : san.made_files) Store::remove_file(f);
  san.made_files.clear();
}

// Turns a checked description into linked objects without touching State, so it needs no lock. The
// objects point at each other with raw pointers; these stay valid while the vectors grow because
// each object sits in its own unique_ptr. On failure *out is untouched and *err, which must not be
// null, names the LUN.
int build(const SanDesc& desc, std::unique_ptr<San>* out, std::string* err) {
  auto san = std::make_unique<San>();
  san->desc = desc;
  for (size_t i = 0; i < desc.host_ports.size(); ++i) {
    auto hp = std::make_unique<HostPort>();
    hp->d = desc.host_ports[i];
    // The SCSI host number is the port's position in the description, so the third host port is
    // host 2. san_scsi_scan finds the port by this number.
    hp->host_no = static_cast<uint32_t>(i);
    san->host_ports.push_back(std::move(hp));
  }
  for (size_t ai = 0; ai < desc.arrays.size(); ++ai) {
    const ArrayDesc& ad = desc.arrays[ai];
    auto a = std::make_unique<Array>();
    a->d = ad;
    for (auto& cd : ad.controllers) {
      auto c = std::make_unique<Controller>();
      c->d = cd;
      c->array = a.get();
      c->start_ns = kh::uptime_ns();
      a->ctrls.push_back(std::move(c));
    }
    // Searches only the array being built and returns nullptr for an unknown name. Ports and LUNs
    // store the result unchecked while effective_up and san_show dereference it, so the names must
    // have been checked beforehand.
    auto ctrl = [&](const std::string& n) -> Controller* {
      for (auto& c : a->ctrls)
        if (c->d.name == n) return c.get();
      return nullptr;
    };
    for (auto& pd : ad.ports) {
      auto p = std::make_unique<TargetPort>();
      p->d = pd;
      p->ctrl = ctrl(pd.controller);
      p->array = a.get();
      a->ports.push_back(std::move(p));
    }
    for (size_t li = 0; li < ad.luns.size(); ++li) {
      const LunDesc& ld = ad.luns[li];
      auto l = std::make_unique<Lun>();
      l->d = ld;
      l->capacity.store(ld.capacity);
      l->array = a.get();
      l->owner.store(ctrl(ld.owner));
      l->work.store(ctrl(ld.work));
      if (ld.file.empty()) {
        l->store = Store::memory(ld.capacity);
      } else {
        std::string e;
        bool made = false;
        l->store = Store::file(ld.file, ld.capacity, &made, &e);
        if (!l->store) {
          *err = "arrays[" + std::to_string(ai) + "].luns[" + std::to_string(li) +
                 "].backing.file: " + e;
          // Removes the files created for earlier LUNs of this description. The one that just
          // failed is cleaned up by Store::file itself.
          remove_made_files(*san);
          return -EINVAL;
        }
        // Only files that this load created are listed. A file that was there before must survive
        // a failed load with its data.
        if (made) san->made_files.push_back(ld.file);
      }
      a->luns.push_back(std::move(l));
    }
    // The callback gets the bare address of the array, which is why Array's destructor has to
    // destroy the timer.
    a->failback_timer = kh::timer_create(failback_timer_fired, a.get());
    san->arrays.push_back(std::move(a));
  }
  // Numbers the targets from 0 separately for each host port, in the order of the links. The links
  // h0-t0, h0-t1 and h1-t0 get targets 0, 1 and 0.
  std::map<std::string, uint32_t> targets_per_host;
  for (auto& ld : desc.links) {
    auto l = std::make_unique<Link>();
    // Host port and target port joined by a hyphen, for example "h0-t1". This is the name by which
    // the link functions and the loss job look a link up.
    l->name = ld.host_port + "-" + ld.target_port;
    for (auto& hp : san->host_ports)
      if (hp->d.name == ld.host_port) l->hp = hp.get();
    for (auto& a : san->arrays)
      for (auto& p : a->ports)
        if (p->d.name == ld.target_port) l->tp = p.get();
    l->admin_up = ld.up;
    l->scsi_target = targets_per_host[ld.host_port]++;
    l->loss_timer = kh::timer_create(loss_timer_fired, l.get());
    san->links.push_back(std::move(l));
  }
  share_pair_stores(*san);
  *out = std::move(san);
  return 0;
}

// Finds the fault slot for a scope, or nullptr if the scope or the id is unknown. The pointer
// leads into the SAN, so it may be used only while the SAN lock is held.
Fault* find_fault(San& san, const std::string& scope, const std::string& id) {
  if (scope == "link") {
    for (auto& l : san.links)
      if (l->name == id) return &l->fault;
  } else if (scope == "port") {
    for (auto& a : san.arrays)
      for (auto& p : a->ports)
        if (p->d.name == id) return &p->fault;
  } else if (scope == "array") {
    for (auto& a : san.arrays)
      if (a->d.name == id) return &a->fault;
  } else if (scope == "controller" || scope == "lun") {
    // These ids have the form "array:rest", split at the first colon. The LUN number is compared
    // as text, so "a1:3" finds LUN 3 and "a1:03" finds nothing.
    const size_t colon = id.find(':');
    if (colon == std::string::npos) return nullptr;
    const std::string an = id.substr(0, colon), rest = id.substr(colon + 1);
    for (auto& a : san.arrays) {
      if (a->d.name != an) continue;
      if (scope == "controller") {
        for (auto& c : a->ctrls)
          if (c->d.name == rest) return &c->fault;
      } else {
        for (auto& l : a->luns)
          if (std::to_string(l->d.id) == rest) return &l->fault;
      }
    }
  }
  return nullptr;
}

// Counts the active faults of all scopes afresh instead of adjusting the old number, so setting a
// fault twice or clearing one that is not there cannot make the count drift. It has to follow
// every change of a fault.
void recount_faults(San& san) {
  int n = 0;
  auto count = [&](const Fault& f) { n += f.active() ? 1 : 0; };
  for (auto& l : san.links) count(l->fault);
  for (auto& a : san.arrays) {
    count(a->fault);
    for (auto& c : a->ctrls) count(c->fault);
    for (auto& p : a->ports) count(p->fault);
    for (auto& l : a->luns) count(l->fault);
  }
  g_faults_active.store(n);
}

// Looks only at devices that still belong to a link; removed ones in the graveyard are not found.
// The pointer is good only while the SAN lock is held.
PathDev* find_device(San& san, const std::string& name) {
  for (auto& l : san.links)
    for (auto& d : l->devs)
      if (d->name() == name) return d.get();
  return nullptr;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

// Copies everything into plain values, so the result can be used after the SAN lock is released
// and the device is gone.
DeviceInfo info_of(const PathDev& d) {
  DeviceInfo i;
  i.name = d.name();
  i.dev = d.devt();
  i.protocol = d.nvme() ? "nvme" : "scsi";
  i.link = d.link().name;
  i.array = d.lun().array->d.name;
  i.lun = d.lun().d.id;
  i.ctrl = d.ctrl_instance();
  i.hctl = d.hctl();
  i.vendor = d.lun().array->d.vendor;
  i.product = d.lun().array->d.product;
  return i;
}

}  // namespace

// Parsing, checking and building come before the lock is taken, so a bad description never
// disturbs the running SAN. Only then are the devices exchanged, and a failure in that step is
// rolled back.
int san_load_json(const json& j, std::string* err) {
  SanDesc desc;
  std::string e;
  if (parse_san(j, &desc, &e) != 0) {
    if (err) *err = e;
    return -EINVAL;
  }
  if (int rc = check_san(desc, &e); rc != 0) {
    if (err) *err = e;
    return rc;
  }
  std::unique_ptr<San> san;
  if (build(desc, &san, &e) != 0) {
    if (err) *err = e;
    return -EINVAL;
  }
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  reap(s);
  std::unique_ptr<San> old = std::move(s.san);
  std::vector<LinkState> was;
  // The old devices have to go before the new ones are made, as both SANs may need the same names
  // and numbers. The old SAN itself is kept until the new one has proved itself.
  if (old) was = set_aside(s, *old);
  g_faults_active.store(0);
  san->id = s.next_id++;
  s.san = std::move(san);
  int rc = 0;
  for (auto& l : s.san->links) {
    std::string le;
    const int lrc = apply_link(s, *s.san, *l, &le);
    // The first error is kept, but the remaining links are still tried, so the log shows
    // everything that fails and not just the first.
    if (lrc != 0 && rc == 0) {
      rc = lrc;
      e = le;
    }
  }
  if (rc != 0) {
    // Undone as a whole: the previous SAN comes back with its devices, its faults and its data.
    printk(KERN_WARNING, "sansim: load failed (%s); the previous SAN stays", VX_ESC(e.c_str()));
    // Has to come before destroy_san, because the list of created files is stored in the SAN that
    // is about to be freed.
    remove_made_files(*s.san);
    destroy_san(s, s.san);
    s.san = std::move(old);
    if (s.san) {
      bring_back(s, *s.san, was);
      // The counter was set to 0 for the new SAN, while the faults of the old one are still in
      // place and must count again.
      recount_faults(*s.san);
    }
    reap(s);
    if (err) *err = "SAN: " + e;
    return rc;
  }
  destroy_san(s, old);
  s.san->made_files.clear();  // they back the running SAN now
  // Set only after success, so a failed load leaves the previous limit in force.
  Store::set_memory_limit(s.san->desc.memory_limit);
  reap(s);
  return 0;
}

int san_load_text(const std::string& text, std::string* err) {
  // The last argument turns exceptions off: a syntax error yields a discarded value, which is
  // tested next.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    if (err) *err = "SAN: not valid JSON";
    return -EINVAL;
  }
  return san_load_json(j, err);
}

int san_load_file(const std::string& path, std::string* err) {
  // Puts the path in front of the reason and hands the code back, so that every early exit can
  // report and return in one statement.
  auto fail = [&](int rc, const std::string& why) {
    if (err) *err = path + ": " + why;
    return rc;
  };
  // Without blocking (a FIFO would hold the caller for good), a regular file only (a device
  // such as /dev/zero never ends), and no larger than a description can sensibly be.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(-errno, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(-EINVAL, "not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxSanFile) {
    ::close(fd);
    return fail(-EFBIG, "larger than " + std::to_string(kMaxSanFile >> 20) + " MiB");
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return fail(-e, std::strerror(e));
    }
    if (n == 0) break;
    // The file may grow while it is read: the limit holds for what is read, not its first size.
    if (text.size() + static_cast<size_t>(n) > kMaxSanFile) {
      ::close(fd);
      return fail(-EFBIG, "larger than " + std::to_string(kMaxSanFile >> 20) + " MiB");
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail(-EINVAL, "not valid JSON");
  return san_load_json(j, err);
}

const json& san_default_desc() { return default_san_json(); }
int san_load_default(std::string* err) { return san_load_json(default_san_json(), err); }

// Devices that are still open stay in the graveyard, and the backing files are not removed.
void san_clear() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  teardown(s);
}

// Sets the administrative state only. Switching a link on while a down fault covers it leaves it
// down until the fault is cleared. The result is 0 once the link is found; devices that cannot be
// made are only logged.
int san_link_set(const std::string& name, bool up, std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  reap(s);
  if (s.san) {
    for (auto& l : s.san->links) {
      if (l->name != name) continue;
      l->admin_up = up;
      apply_link(s, *s.san, *l);
      return 0;
    }
  }
  if (err) *err = "no link \"" + name + "\"";
  return -ENOENT;
}

uint64_t Controller::start_duration_s() const {
  const uint64_t now = kh::uptime_ns();
  const uint64_t start = start_ns.load();
  // Whole seconds, rounded down: 2.9 s gives 2. A start time that is not before now gives 0
  // instead of a wrapped unsigned difference.
  return now > start ? (now - start) / 1000000000ull : 0;
}

// A controller that comes back up (its own or its array's down fault cleared) has restarted.
static void restart_controllers(San& san) {
  // Finds the change from down to up by comparing with the state kept from the previous call, so
  // it must run after each fault change. If a controller and its array are both down, clearing one
  // of the two faults does not yet count as a restart.
  for (auto& a : san.arrays) {
    for (auto& c : a->ctrls) {
      const bool down = fault_down(c->fault) || fault_down(a->fault);
      // Has to be tested before was_down is overwritten below.
      if (c->was_down && !down) c->start_ns = kh::uptime_ns();
      c->was_down = down;
    }
  }
}

// Checks every key before it takes the lock or stores anything, so a request with one bad entry
// changes nothing. Keys that are not given keep their value.
int san_link_status_set(const std::string& name, const json& set, std::string* err) {
  struct Key {
    const char* name;
    int min;
    // A pointer to the member lets one loop check and store all the settings; a new one needs only
    // a row in the table.
    std::atomic<int> Link::*field;
  };
  static const Key kKeys[] = {{"potential_fault", 0, &Link::potential_fault},
                              {"tw_priority", -1, &Link::tw_priority},
                              {"power_plane", -1, &Link::power_plane}};
  if (!set.is_object()) {
    if (err) *err = "link status: must be an object";
    return -EINVAL;
  }
  for (auto it = set.begin(); it != set.end(); ++it) {
    const Key* k = nullptr;
    for (const Key& c : kKeys)
      if (it.key() == c.name) k = &c;
    if (!k || !it->is_number_integer() || it->get<int>() < k->min || it->get<int>() > 255) {
      if (err) *err = "link status: bad \"" + it.key() + "\"";
      return -EINVAL;
    }
  }
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.san) {
    for (auto& l : s.san->links) {
      if (l->name != name) continue;
      for (const Key& c : kKeys)
        if (set.contains(c.name)) ((*l).*(c.field)).store(set.at(c.name).get<int>());
      return 0;
    }
  }
  if (err) *err = "no link \"" + name + "\"";
  return -ENOENT;
}

// Runs fn under the SAN lock and returns its result. fn must not call the san_ functions that take
// the same lock, or it blocks for good, and it must not keep the reference after it returns.
int with_running_san(const std::function<int(San&)>& fn, std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.san) {
    if (err) *err = "no SAN is loaded";
    return -ENOENT;
  }
  return fn(*s.san);
}

int san_fault_set(const std::string& scope, const std::string& id, const json& fj,
                  std::string* err) {
  FaultSpec f;
  std::string e;
  if (parse_fault(fj, &f, &e) != 0) {
    if (err) *err = e;
    return -EINVAL;
  }
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  Fault* fault = s.san ? find_fault(*s.san, scope, id) : nullptr;
  if (!fault) {
    if (err) *err = "no " + scope + " \"" + id + "\"";
    return -ENOENT;
  }
  fault->set(f);
  // The order of these steps matters: the count and the restart times follow the new fault, then
  // the links are brought in line, and LUN work moves last.
  recount_faults(*s.san);
  restart_controllers(*s.san);
  // All links are visited, because a fault on a port, controller or array can change several of
  // them. Those whose state stays the same are left as they are.
  for (auto& l : s.san->links) apply_link(s, *s.san, *l);
  apply_ownership(*s.san);
  return 0;
}

int san_fault_clear(const std::string& scope, const std::string& id, std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  Fault* fault = s.san ? find_fault(*s.san, scope, id) : nullptr;
  if (!fault) {
    if (err) *err = "no " + scope + " \"" + id + "\"";
    return -ENOENT;
  }
  // Clearing a scope that has no active fault is not an error. The same steps as for setting
  // follow, since this is where links come back and controllers count as restarted.
  fault->clear();
  recount_faults(*s.san);
  restart_controllers(*s.san);
  for (auto& l : s.san->links) apply_link(s, *s.san, *l);
  apply_ownership(*s.san);
  return 0;
}

// An empty work or owner means that this one stays as it is. Both names are resolved before either
// is stored, so an unknown controller leaves the LUN unchanged.
int san_owner_set(const std::string& lun, const std::string& work, const std::string& owner,
                  std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  const size_t colon = lun.find(':');
  Array* array = nullptr;
  Lun* target = nullptr;
  if (s.san && colon != std::string::npos) {
    for (auto& a : s.san->arrays) {
      if (a->d.name != lun.substr(0, colon)) continue;
      array = a.get();
      for (auto& l : a->luns)
        if (std::to_string(l->d.id) == lun.substr(colon + 1)) target = l.get();
    }
  }
  if (!target) {
    if (err) *err = "no lun \"" + lun + "\"";
    return -ENOENT;
  }
  auto find = [&](const std::string& n) -> Controller* {
    for (auto& c : array->ctrls)
      if (c->d.name == n) return c.get();
    return nullptr;
  };
  Controller* w = work.empty() ? target->work.load() : find(work);
  Controller* o = owner.empty() ? target->owner.load() : find(owner);
  if (!w || !o) {
    if (err) *err = "no controller \"" + (!w ? work : owner) + "\" in array \"" + array->d.name + "\"";
    return -ENOENT;
  }
  target->owner.store(o);
  target->work.store(w);
  target->failed_from = nullptr;
  printk(KERN_INFO, "sansim: %s owner %s work %s", VX_ESC(lun.c_str()), VX_ESC(o->d.name.c_str()),
         VX_ESC(w->d.name.c_str()));
  return 0;
}

// Sets the LUN's flag and then adds or removes its device on the links of its array that have
// devices or are up. Asking for the state it already has changes no device, and one that cannot be
// made is logged without failing the call.
int san_lun_map(const std::string& lun, bool map, std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  Lun* target = nullptr;
  const size_t colon = lun.find(':');
  if (s.san && colon != std::string::npos)
    for (auto& a : s.san->arrays)
      if (a->d.name == lun.substr(0, colon))
        for (auto& l : a->luns)
          if (std::to_string(l->d.id) == lun.substr(colon + 1)) target = l.get();
  if (!target) {
    if (err) *err = "no lun \"" + lun + "\"";
    return -ENOENT;
  }
  target->unmapped = !map;
  for (auto& l : s.san->links) {
    // A link whose devices are gone (down past its loss time) makes them again when it comes up.
    if (l->tp->array != target->array || !target->exposed_on(*l->tp) || (!l->up.load() && l->devs.empty()))
      continue;
    auto at = std::find_if(l->devs.begin(), l->devs.end(), [&](auto& d) { return &d->lun() == target; });
    if (!map && at != l->devs.end()) {
      (*at)->destroy();
      // The pointer is moved out before the empty slot is erased, so the device lives on for
      // whoever still has it open.
      s.graveyard.push_back(std::move(*at));
      l->devs.erase(at);
    } else if (map && at == l->devs.end()) {
      std::string e;
      auto d = make_dev(*s.san, *l, *target, &e);
      if (!d) {
        printk(KERN_WARNING, "sansim: %s: device for LUN %u not made: %s", VX_ESC(l->name.c_str()), target->d.id,
               VX_ESC(e.c_str()));
        continue;
      }
      // On a link that is down but within its loss time the new device starts out down, like the
      // ones already there.
      if (!l->up.load()) d->set_state(false);
      l->devs.push_back(std::move(d));
    }
  }
  reap(s);
  printk(KERN_INFO, "sansim: %s %s", VX_ESC(lun.c_str()), map ? "mapped" : "unmapped");
  return 0;
}

// Removes one device from one link, as a host does when it deletes a SCSI disk. The LUN stays
// mapped, so san_scsi_scan can bring the device back.
int san_scsi_delete(const std::string& hctl, std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.san)
    for (auto& l : s.san->links) {
      if (l->tp->array->d.nvme) continue;
      auto at = std::find_if(l->devs.begin(), l->devs.end(), [&](auto& d) { return d->hctl() == hctl; });
      if (at == l->devs.end()) continue;
      // Copied for the log line below, because reap may free the device before that line is
      // reached.
      const std::string name = (*at)->name();
      (*at)->destroy();
      s.graveyard.push_back(std::move(*at));
      l->devs.erase(at);
      reap(s);
      printk(KERN_INFO, "sansim: %s (%s) deleted by the host", VX_ESC(hctl.c_str()), VX_ESC(name.c_str()));
      return 0;
    }
  if (err) *err = "no SCSI device \"" + hctl + "\"";
  return -ENODEV;
}

// A negative channel, target or lun matches any. A scan of host 0 with -1 for all three therefore
// adds what is missing on every working SCSI link of that host. *added counts new devices only and
// is set to 0 even when the call fails.
int san_scsi_scan(uint32_t host, int64_t channel, int64_t target, int64_t lun, int* added,
                  std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  int made = 0;
  if (added) *added = 0;
  const bool known = s.san && std::any_of(s.san->host_ports.begin(), s.san->host_ports.end(),
                                          [&](auto& hp) { return hp->host_no == host; });
  if (!known) {
    if (err) *err = "no SCSI host " + std::to_string(host);
    return -ENODEV;
  }
  // Every device sits on channel 0.
  if (channel > 0) return 0;
  for (auto& l : s.san->links) {
    // A target that does not answer reports nothing.
    if (l->hp->host_no != host || l->tp->array->d.nvme || !l->up.load() || !effective_up(*l)) continue;
    if (target >= 0 && l->scsi_target != target) continue;
    for (auto& u : l->tp->array->luns) {
      // What the target's REPORT LUNS lists through this link.
      if (u->masked_for(l->hp) || u->unmapped || !u->exposed_on(*l->tp)) continue;
      if (lun >= 0 && u->d.id != lun) continue;
      // A LUN that already has a device on this link is skipped, so repeating a scan adds nothing.
      if (std::any_of(l->devs.begin(), l->devs.end(), [&](auto& d) { return &d->lun() == u.get(); })) continue;
      std::string e;
      auto d = make_dev(*s.san, *l, *u, &e);
      if (!d) {
        printk(KERN_WARNING, "sansim: %s: device for LUN %u not made: %s", VX_ESC(l->name.c_str()), u->d.id,
               VX_ESC(e.c_str()));
        continue;
      }
      l->devs.push_back(std::move(d));
      ++made;
    }
  }
  if (added) *added = made;
  printk(KERN_INFO, "sansim: scan of SCSI host %u added %d devices", host, made);
  return 0;
}

int san_lun_set(const std::string& lun, const nlohmann::json& set, std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  Lun* target = nullptr;
  const size_t colon = lun.find(':');
  if (s.san && colon != std::string::npos)
    for (auto& a : s.san->arrays)
      if (a->d.name == lun.substr(0, colon))
        for (auto& l : a->luns)
          if (std::to_string(l->d.id) == lun.substr(colon + 1)) target = l.get();
  if (!target) {
    if (err) *err = "no lun \"" + lun + "\"";
    return -ENOENT;
  }
  // Remembered so that the devices are told only about a real change of size and not about other
  // settings.
  const uint64_t before = target->capacity.load();
  if (int rc = lun_apply_set(*target, set, err); rc != 0) return rc;
  // An NVMe host learns a namespace's new size at once (the controller announces the change);
  // a SCSI host only when the disk is rescanned.
  if (target->array->d.nvme && target->capacity.load() != before)
    for (auto& l : s.san->links)
      for (auto& d : l->devs)
        if (&d->lun() == target) d->take_lun_size();
  return 0;
}

// Updates just the named device, also for NVMe, whereas a write to the rescan_controller attribute
// updates all devices of the link.
int san_device_rescan(const std::string& device, std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.san)
    for (auto& l : s.san->links)
      for (auto& d : l->devs)
        if (d->name() == device) {
          d->take_lun_size();
          return 0;
        }
  if (err) *err = "no device \"" + device + "\"";
  return -ENOENT;
}

std::vector<DeviceInfo> san_devices() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  std::vector<DeviceInfo> out;
  if (!s.san) return out;
  for (auto& l : s.san->links)
    for (auto& d : l->devs) out.push_back(info_of(*d));
  return out;
}

// out may be null when only the existence of the device matters. It is left untouched when nothing
// is found.
int san_find_device(const std::string& link, const std::string& array, uint32_t lun,
                    DeviceInfo* out) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.san) return -ENOENT;
  for (auto& l : s.san->links) {
    if (l->name != link) continue;
    for (auto& d : l->devs) {
      if (d->lun().d.id == lun && d->lun().array->d.name == array) {
        if (out) *out = info_of(*d);
        return 0;
      }
    }
  }
  return -ENOENT;
}

// An unknown device gives 0, just like an opcode that was never counted. san_counters can tell the
// two apart.
uint64_t san_counter(const std::string& device, OpKind kind, uint8_t opcode) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  PathDev* d = s.san ? find_device(*s.san, device) : nullptr;
  return d ? d->counters.get(static_cast<int>(kind), opcode) : 0;
}

uint64_t san_faulted(const std::string& device) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  PathDev* d = s.san ? find_device(*s.san, device) : nullptr;
  return d ? d->faulted.load() : 0;
}

// Returns null for an unknown device and an empty object for one without counts. Zero counts are
// left out, so seven commands with opcode 0x2a give {"scsi": {"0x2a": 7}}.
json san_counters(const std::string& device) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  PathDev* d = s.san ? find_device(*s.san, device) : nullptr;
  if (!d) return nullptr;
  json out = json::object();
  // The position in this list is the index passed to the counters, so the order must agree with
  // the values of OpKind, which san_counter uses as the same index.
  const char* kinds[] = {"scsi", "nvme_io", "nvme_admin"};
  for (int k = 0; k < 3; ++k) {
    json m = json::object();
    // An int and not a uint8_t, which would wrap to 0 after 255 and never end the loop.
    for (int op = 0; op < 256; ++op) {
      const uint64_t n = d->counters.get(k, static_cast<uint8_t>(op));
      if (!n) continue;
      char key[8];
      std::snprintf(key, sizeof(key), "0x%02x", op);
      m[key] = n;
    }
    if (!m.empty()) out[kinds[k]] = m;
  }
  if (const uint64_t n = d->faulted.load()) out["faulted"] = n;
  return out;
}

void san_counters_reset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.san) return;
  for (auto& l : s.san->links)
    for (auto& d : l->devs) {
      d->counters.reset();
      d->faulted.store(0);
    }
}

// An empty name means every array and succeeds even when no SAN is loaded. A name that matches
// nothing gives -ENOENT.
int san_alarms_reset(const std::string& array, std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  bool found = false;
  if (s.san) {
    for (auto& a : s.san->arrays) {
      if (!array.empty() && a->d.name != array) continue;
      a->vendor.reset_alarms();
      found = true;
    }
  }
  if (!found && !array.empty()) {
    if (err) *err = "no array \"" + array + "\"";
    return -ENOENT;
  }
  return 0;
}

// Waits until the jobs posted so far have finished. Timers that have not fired yet are not waited
// for. It must not be called with the SAN lock held, as the jobs need that lock to finish.
void san_sync() {
  Worker& w = worker();
  std::unique_lock<std::mutex> lk(w.m);
  w.idle.wait(lk, [&] { return w.q.empty() && !w.busy; });
}

json san_stats() {
  json out = json::object();
  {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    reap(s);
    uint64_t devices = 0;
    if (s.san)
      for (auto& l : s.san->links) devices += l->devs.size();
    out["devices"] = devices;
    // The average heap cost over all devices made since this SAN was built, including those
    // removed since. 300000 bytes for 3 devices give 100000; the test avoids a division by zero
    // before the first one.
    out["bytes_per_device"] = s.san && s.san->dev_made ? s.san->dev_bytes / s.san->dev_made : 0;
    out["graveyard"] = s.graveyard.size();
  }
  // The descriptor that reads the list is counted too.
  const size_t fds = dir_entries("/proc/self/fd");
  out["threads"] = dir_entries("/proc/self/task");
  // With 12 entries listed, one is the descriptor that dir_entries held open while reading, so 11
  // are reported. 0 means that the directory could not be read.
  out["fds"] = fds > 0 ? fds - 1 : 0;
  return out;
}

// Builds the whole view under one hold of the lock, so links, devices and faults in it belong
// together. Optional keys such as "fault" or "twin" appear only when there is something to show.
json san_show() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  reap(s);
  if (!s.san) return json{{"loaded", false}};
  const San& san = *s.san;
  json arrays = json::array();
  for (auto& a : san.arrays) {
    json ja = {{"name", a->d.name}, {"vendor", a->d.vendor}, {"product", a->d.product},
               {"serial", a->d.serial}, {"wwn", a->d.wwn},
               {"version", std::to_string(a->d.version_major) + "." +
                               std::to_string(a->d.version_minor)},
               {"protocol", a->d.nvme ? "nvme" : "scsi"}};
    if (a->fault.active()) ja["fault"] = fault_json(a->fault.get());
    ja["received"] = a->vendor.to_json();
    for (auto& c : a->ctrls) {
      json jc = {{"name", c->d.name}, {"tpg", c->d.tpg}};
      if (c->fault.active()) jc["fault"] = fault_json(c->fault.get());
      ja["controllers"].push_back(jc);
    }
    for (auto& p : a->ports) {
      json jp = {{"name", p->d.name}, {"wwn", p->d.wwn}, {"controller", p->ctrl->d.name},
                 {"id", p->d.id}};
      if (p->d.shared_card) jp["shared_card"] = true;
      if (p->fault.active()) jp["fault"] = fault_json(p->fault.get());
      ja["target_ports"].push_back(jp);
    }
    for (auto& l : a->luns) {
      json jl = {{"id", l->d.id}, {"wwn", hex(l->d.wwn, 16)}, {"capacity", l->capacity.load()},
                 {"block_size", l->d.block_size}, {"owner", l->owner.load()->d.name},
                 {"work", l->work.load()->d.name}, {"name", l->d.name}};
      if (a->d.nvme) jl["nguid"] = nvme_nguid_hex(l->d.wwn);
      if (l->d.special != 0) jl["special"] = l->d.special;
      if (l->d.special_attr != 0) jl["special_attr"] = l->d.special_attr;
      if (!l->d.twin.empty()) jl["twin"] = l->d.twin;
      if (!l->d.migrate_from.empty()) jl["migrate_from"] = l->d.migrate_from;
      if (!l->d.ports.empty()) jl["ports"] = l->d.ports;
      if (l->fault.active()) jl["fault"] = fault_json(l->fault.get());
      if (l->answers.active()) jl["answers"] = l->answers.to_json();
      if (json pr = scsi_pr_json(*l); !pr.is_null()) jl["reservations"] = pr;
      // Appending to a key that does not exist yet creates the list, so an array without LUNs has
      // no "luns" key at all instead of an empty list.
      ja["luns"].push_back(jl);
    }
    arrays.push_back(ja);
  }
  json links = json::array(), devices = json::array();
  for (auto& l : san.links) {
    json jl = {{"name", l->name}, {"up", l->up.load()}, {"admin_up", l->admin_up}};
    if (l->ctrl) jl["controller"] = l->ctrl->dev.name;
    if (l->fault.active()) jl["fault"] = fault_json(l->fault.get());
    if (l->answers.active()) jl["answers"] = l->answers.to_json();
    links.push_back(jl);
    for (auto& d : l->devs) {
      const DeviceInfo i = info_of(*d);
      devices.push_back(json{{"name", i.name},
                         {"dev", std::to_string(kh::MAJOR(i.dev)) + ":" +
                                     std::to_string(kh::MINOR(i.dev))},
                         {"protocol", i.protocol}, {"link", i.link}, {"array", i.array},
                         {"lun", i.lun}, {"hctl", i.hctl}, {"up", l->up.load()}});
    }
  }
  json hps = json::array();
  for (auto& h : san.host_ports) hps.push_back({{"name", h->d.name}, {"wwn", h->d.wwn}});
  return json{{"loaded", true},         {"dev_loss_tmo", san.desc.dev_loss_tmo},
              {"host_ports", hps},      {"arrays", arrays},
              {"links", links},         {"devices", devices}};
}

// Splits "array:id" at the last colon and compares the id as a number, unlike the functions above
// that compare text.
int san_pr(const std::string& nexus, const std::string& lun, const json& req, json* out,
           std::string* err) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  const size_t colon = lun.rfind(':');
  if (!s.san || colon == std::string::npos) {
    if (err) *err = "no LUN \"" + lun + "\"";
    return -ENOENT;
  }
  const std::string array = lun.substr(0, colon);
  uint32_t id = 0;
  // std::stoul throws when there is no number to read or it is too large; both are reported as an
  // unknown LUN.
  try {
    id = static_cast<uint32_t>(std::stoul(lun.substr(colon + 1)));
  } catch (const std::exception&) {
    if (err) *err = "no LUN \"" + lun + "\"";
    return -ENOENT;
  }
  for (auto& a : s.san->arrays) {
    if (a->d.name != array) continue;
    for (auto& l : a->luns) {
      if (l->d.id != id) continue;
      json r = scsi_pr_action(*l, nexus, req);
      // A negative status marks a request that could not be carried out and becomes -EINVAL with
      // its error text. Any other answer goes to the caller as it is, with 0 as the return value.
      if (r.value("status", 0) < 0) {
        if (err) *err = r.value("error", "bad request");
        return -EINVAL;
      }
      if (out) *out = r;
      return 0;
    }
  }
  if (err) *err = "no LUN \"" + lun + "\"";
  return -ENOENT;
}

Array::~Array() {
  // The timer holds this array's address, so it must be gone before the memory is.
  if (failback_timer) kh::timer_destroy(failback_timer);
}

Link::~Link() {
  // destroy_san has already cleared the pointer for a SAN that was running, and then nothing is
  // left to do here.
  if (loss_timer) kh::timer_destroy(loss_timer);
}

// ---- LUN identity changes ----

void Lun::reported_wwn(const Link& link, uint8_t out[16]) const {
  // Uses the LUN's own lock and not the SAN lock. san_lun_wwn_set takes this one while it holds
  // the SAN lock, so code holding wwn_mu must not go on to take the SAN lock.
  std::lock_guard<std::mutex> g(wwn_mu);
  auto it = wwn_by_link.find(&link);
  std::memcpy(out, it != wwn_by_link.end() ? it->second.data() : d.wwn, 16);
}

bool Lun::exposed_on(const TargetPort& port) const {
  // An empty port list means that the LUN is visible through every port of its array.
  return d.ports.empty() || std::find(d.ports.begin(), d.ports.end(), port.d.name) != d.ports.end();
}

// Gives a LUN another WWN on the chosen links. No links named means all links to its array, and an
// empty wwn removes the override, so that reported_wwn falls back to the described one.
int san_lun_wwn_set(const std::string& array, uint32_t lun, const std::string& wwn,
                    const std::vector<std::string>& links, std::string* err) {
  std::array<uint8_t, 16> bytes{};
  if (!wwn.empty()) {
    if (wwn.size() != 32 || wwn.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      if (err) *err = "wwn: 32 hexadecimal characters expected";
      return -EINVAL;
    }
    // Two characters make one byte, so a wwn beginning "60a9" gives 0x60 and 0xa9. The check above
    // ensures that stoul sees only hexadecimal digits.
    for (size_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(std::stoul(wwn.substr(2 * i, 2), nullptr, 16));
  }
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  Lun* target = nullptr;
  if (s.san) {
    for (auto& a : s.san->arrays)
      if (a->d.name == array)
        for (auto& l : a->luns)
          if (l->d.id == lun) target = l.get();
  }
  if (!target) {
    if (err) *err = "no lun \"" + array + ":" + std::to_string(lun) + "\"";
    return -ENOENT;
  }
  std::vector<const Link*> chosen;
  for (auto& l : s.san->links) {
    if (l->tp->array != target->array) continue;
    if (links.empty() || std::find(links.begin(), links.end(), l->name) != links.end()) chosen.push_back(l.get());
  }
  // Each link is chosen at most once, so a differing count means that a name is unknown, leads to
  // another array or was given twice. The call then ends before any override has changed.
  if (!links.empty() && chosen.size() != links.size()) {
    if (err) *err = "a named link does not lead to that lun's array";
    return -ENOENT;
  }
  std::lock_guard<std::mutex> w(target->wwn_mu);
  for (const Link* l : chosen) {
    if (wwn.empty()) {
      target->wwn_by_link.erase(l);
    } else {
      target->wwn_by_link[l] = bytes;
    }
  }
  return 0;
}

}  // namespace sansim
