// The vdev FUSE session's workers. Each reads a request and serves it on its own thread up to
// the point where the disk has it; the disk's work is processor time (the in-memory SAN answers
// inside the dispatch), so a pool about as large as the machine keeps every processor busy, and
// since no request waits on a worker, held requests take none and the pool never grows. Workers
// are never made and ended at the rhythm of the load: libfuse's own loop, with an idle limit,
// made and ended about 400 threads a second under 8 fio jobs.
#include "vdev_workers.h"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "vdev_io.h"

namespace kh::vdevworkers {
namespace {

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
  std::atomic<bool> left{false};  // its thread returned (join it)
};

// No object with a destructor lives across the read: a worker blocked there when the session ends
// is cancelled (as libfuse's own loop does), and its buffer is freed by serve.
void* work(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  Pool& p = *w->pool;
  vdevio::worker_begin(w->index);
  while (!fuse_session_exited(p.se)) {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    const int res = fuse_session_receive_buf(p.se, &w->buf);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (res == -EINTR) continue;
    if (res <= 0) {
      if (res < 0) p.error.store(res);
      fuse_session_exit(p.se);
      break;
    }
    fuse_session_process_buf(p.se, &w->buf);
    vdevio::drain();
  }
  w->left.store(true, std::memory_order_release);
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

}  // namespace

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
  if (workers.empty()) return -ENOMEM;
  while (ending->load(std::memory_order_acquire) == 0) ending->wait(0, std::memory_order_acquire);
  fuse_session_exit(se);
  // Workers waiting for a request are cancelled in their read; one serving a request finishes
  // handing it on (nothing there waits for a disk) and sees the session's end.
  for (Worker* w : workers) {
    if (!w->left.load(std::memory_order_acquire)) pthread_cancel(w->thread);
  }
  for (Worker* w : workers) finish(w);
  fuse_session_reset(se);
  return p.error.load();
}

}  // namespace kh::vdevworkers
