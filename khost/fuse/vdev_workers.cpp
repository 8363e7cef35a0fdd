// The vdev FUSE session's workers. Each waits for any connection with a request, reads one (the
// descriptors are non-blocking: another worker may have taken it) and serves it on its own thread
// up to the point where the disk has it; the disk's work is processor time (the in-memory SAN
// answers inside the dispatch), so a pool about as large as the machine keeps every processor
// busy, and since no request waits on a worker, held requests take none and the pool never grows.
// The wait set is level-triggered: a connection with several requests wakes a worker for each.
// Workers are never made and ended at the rhythm of the load: libfuse's own loop, with an idle
// limit, made and ended about 400 threads a second under 8 fio jobs.
#include "vdev_workers.h"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "vdev_io.h"
#include "vdev_mux.h"

namespace kh::vdevworkers {
namespace {

constexpr uint64_t kWake = ~0ull;  // the event of the pool's end
constexpr int kBurst = 16;         // requests a worker takes of one connection per wake

struct Set {
  std::atomic<int> ep{-1};
  int wake = -1;
};
Set& set() {
  static Set* s = new Set();
  return *s;
}

struct Pool {
  fuse_session* se = nullptr;
  std::atomic<uint32_t>* ending = nullptr;
  std::atomic<int> error{0};
};

struct alignas(64) Worker {
  Pool* pool = nullptr;
  unsigned int index = 0;
  pthread_t thread{};
  fuse_buf buf{};
};

void* work(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  Pool& p = *w->pool;
  const int ep = set().ep.load();
  vdevio::worker_begin(w->index);
  while (!fuse_session_exited(p.se)) {
    epoll_event ev{};
    const int n = ::epoll_wait(ep, &ev, 1, -1);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (ev.data.u64 == kWake) break;
    vdevmux::Conn* c = vdevmux::enter(static_cast<unsigned>(ev.data.u64));
    if (!c) continue;
    // A few requests of the same connection while it has them, as a blocking read would take
    // them, before the worker waits again; none while its requests hold all the data they may.
    int res = -EAGAIN;
    for (int k = 0; k < kBurst && !(c->queue && c->queue->stopped.load()); ++k) {
      res = fuse_session_receive_buf(p.se, &w->buf);
      if (res <= 0) break;
      fuse_session_process_buf(p.se, &w->buf);
      vdevio::drain();
    }
    vdevmux::leave(c);
    if (res == -EAGAIN || res == -EINTR || res > 0) continue;
    if (res < 0) p.error.store(res);
    fuse_session_exit(p.se);
    break;
  }
  // The session ended under this worker (or it was told to end): serve lets the others go.
  p.ending->store(1, std::memory_order_release);
  p.ending->notify_all();
  return nullptr;
}

Worker* start(Pool& p, unsigned int index) {
  auto w = std::make_unique<Worker>();
  w->pool = &p;
  w->index = index;
  // Signals meant for the process stay with its other threads.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  const int rc = pthread_create(&w->thread, nullptr, work, w.get());
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc == 0 ? w.release() : nullptr;
}

void finish(Worker* w) {
  std::unique_ptr<Worker> own(w);
  pthread_join(own->thread, nullptr);
  std::free(own->buf.mem);
}

void close_set() {
  Set& s = set();
  const int ep = s.ep.exchange(-1);
  if (ep >= 0) ::close(ep);
  if (s.wake >= 0) ::close(s.wake);
  s.wake = -1;
}

}  // namespace

int open() {
  close_set();
  Set& s = set();
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return -errno;
  s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWake;
  if (s.wake < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, s.wake, &ev) != 0) {
    const int e = errno;
    ::close(ep);
    if (s.wake >= 0) ::close(s.wake);
    s.wake = -1;
    return -e;
  }
  s.ep.store(ep);
  return 0;
}

int watch(int fd, unsigned slot) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = slot;
  return ::epoll_ctl(set().ep.load(), EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : -errno;
}

void hold(int fd, unsigned slot, bool stop) {
  epoll_event ev{};
  ev.events = stop ? 0u : uint32_t(EPOLLIN);
  ev.data.u64 = slot;
  ::epoll_ctl(set().ep.load(), EPOLL_CTL_MOD, fd, &ev);
}

void unwatch(int fd) {
  epoll_event ev{};
  ::epoll_ctl(set().ep.load(), EPOLL_CTL_DEL, fd, &ev);
}

int serve(fuse_session* se, unsigned int count, std::atomic<uint32_t>* ending) {
  Pool p;
  p.se = se;
  p.ending = ending;
  std::vector<Worker*> workers;
  for (unsigned int i = 0; i < count; ++i) {
    Worker* w = start(p, i);
    if (!w) break;
    workers.push_back(w);
  }
  if (workers.empty()) {
    close_set();
    return -ENOMEM;
  }
  while (ending->load(std::memory_order_acquire) == 0) ending->wait(0, std::memory_order_acquire);
  fuse_session_exit(se);
  // Every waiting worker wakes (the event stays ready); one serving a request finishes handing it
  // on (nothing there waits for a disk) and sees the session's end.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t woke = ::write(set().wake, &one, sizeof(one));
  for (Worker* w : workers) finish(w);
  close_set();
  fuse_session_reset(se);
  return p.error.load();
}

}  // namespace kh::vdevworkers
