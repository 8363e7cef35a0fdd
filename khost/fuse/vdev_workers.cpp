// The vdev FUSE session's workers. Each worker serves a request from start to end on its own
// thread (the disk's work is processor time), so a pool about as large as the machine keeps every
// processor busy; more workers than requests only cost, as each request then wakes a sleeping
// worker instead of being taken by one that has just replied. A request that a disk holds (no
// path works) keeps its worker for as long as the hold lasts, so a watcher adds a spare worker
// for each request it sees held across two of its looks, and lets the spares go once the holds
// end. Workers are never made and ended at the rhythm of the load: libfuse's own loop, with an
// idle limit, made and ended about 400 threads a second under 8 fio jobs.
#include "vdev_workers.h"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace kh::vdevworkers {
namespace {

// How often the watcher looks at the workers. A request still in service at two looks in a row
// is held: a disk answers in microseconds. A worker that a loaded machine keeps from its processor
// that long only brings a spare that leaves again.
constexpr auto kLook = std::chrono::milliseconds(50);

struct Pool;

// One worker, on its own cache line: it writes only here while serving.
struct alignas(64) Worker {
  Pool* pool = nullptr;
  pthread_t thread{};
  bool spare = false;
  fuse_buf buf{};
  std::atomic<bool> busy{false};
  std::atomic<uint64_t> served{0};
  std::atomic<bool> left{false};  // its thread returned (join it)
  // As the watcher last saw it.
  uint64_t seen_served = 0;
  bool seen_busy = false;
};

struct Pool {
  fuse_session* se = nullptr;
  std::atomic<int> error{0};
  // Spares that may leave after the request they serve now or next.
  std::atomic<int> spares_to_go{0};
};

// A spare takes one of the departures the watcher allowed.
bool spare_may_go(Pool& p) {
  int n = p.spares_to_go.load(std::memory_order_relaxed);
  while (n > 0) {
    if (p.spares_to_go.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

// No object with a destructor lives across the read: a worker blocked there when the session ends
// is cancelled (as libfuse's own loop does), and its buffer is freed by the watcher.
void* work(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  Pool& p = *w->pool;
  while (!fuse_session_exited(p.se)) {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    const int res = fuse_session_receive_buf(p.se, &w->buf);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (res == -EINTR) continue;
    if (res <= 0) {
      if (res < 0) {
        p.error.store(res);
        fuse_session_exit(p.se);
      }
      break;
    }
    w->busy.store(true, std::memory_order_relaxed);
    fuse_session_process_buf(p.se, &w->buf);
    w->served.store(w->served.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    w->busy.store(false, std::memory_order_relaxed);
    if (w->spare && spare_may_go(p)) break;
  }
  w->left.store(true, std::memory_order_release);
  return nullptr;
}

Worker* start(Pool& p, bool spare) {
  auto* w = new Worker();
  w->pool = &p;
  w->spare = spare;
  // Signals meant for the process stay with its other threads.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  const int rc = pthread_create(&w->thread, nullptr, work, w);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    delete w;
    return nullptr;
  }
  return w;
}

void finish(Worker* w) {
  pthread_join(w->thread, nullptr);
  std::free(w->buf.mem);
  delete w;
}

}  // namespace

int serve(fuse_session* se, unsigned base, unsigned most) {
  Pool p;
  p.se = se;
  std::vector<Worker*> workers;
  for (unsigned i = 0; i < base; ++i) {
    Worker* w = start(p, false);
    if (!w) break;
    workers.push_back(w);
  }
  if (workers.empty()) return -ENOMEM;
  while (!fuse_session_exited(se)) {
    std::this_thread::sleep_for(kLook);
    // Spares that left are joined; the others are counted with the requests held now.
    unsigned spares = 0, held = 0;
    for (auto it = workers.begin(); it != workers.end();) {
      Worker* w = *it;
      if (w->spare && w->left.load(std::memory_order_acquire)) {
        finish(w);
        it = workers.erase(it);
        continue;
      }
      const bool busy = w->busy.load(std::memory_order_relaxed);
      const uint64_t served = w->served.load(std::memory_order_relaxed);
      if (busy && w->seen_busy && served == w->seen_served) ++held;
      w->seen_busy = busy;
      w->seen_served = served;
      if (w->spare) ++spares;
      ++it;
    }
    // As many spares as held requests, within the most workers allowed.
    const unsigned room = most > base ? most - base : 0;
    const unsigned want = held < room ? held : room;
    const int going = p.spares_to_go.load(std::memory_order_relaxed);
    const unsigned staying = spares > unsigned(going) ? spares - unsigned(going) : 0;
    if (staying < want) {
      // Spares already told to go are kept instead, then new ones made.
      const unsigned keep = std::min<unsigned>(want - staying, unsigned(going));
      p.spares_to_go.fetch_sub(int(keep), std::memory_order_relaxed);
      for (unsigned i = staying + keep; i < want; ++i) {
        Worker* w = start(p, true);
        if (!w) break;
        workers.push_back(w);
      }
    } else if (staying > want) {
      p.spares_to_go.fetch_add(int(staying - want), std::memory_order_relaxed);
    }
  }
  // Workers waiting for a request are cancelled in their read; those serving one finish it and
  // see the session's end.
  for (Worker* w : workers) {
    if (!w->left.load(std::memory_order_acquire)) pthread_cancel(w->thread);
  }
  for (Worker* w : workers) finish(w);
  fuse_session_reset(se);
  return p.error.load();
}

}  // namespace kh::vdevworkers
