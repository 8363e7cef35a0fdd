// Kernel thread workers: a single thread that runs queued works in queue order.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "khost/context.h"
#include "khost/sched.h"

namespace kh {

// Runs queued works one at a time on a single thread, from a list linked through the works
// themselves. kthread_queue_work appends under m, worker_fn unlinks a work and runs it with m
// released, and the two counters let kthread_flush_worker wait for what was queued before it.
// Destroying flushes, sets stopping, waits for the thread and only then frees the worker.
struct KThreadWorker {
  std::mutex m;
  std::condition_variable cv;
  KThreadWork* head = nullptr;
  KThreadWork* tail = nullptr;
  uint64_t queued_seq = 0;  // works queued so far
  uint64_t done_seq = 0;    // works run so far
  bool stopping = false;
  bool ended = false;
  KThread* thread = nullptr;
};

namespace {

int worker_fn(void* data) {
  auto* w = static_cast<KThreadWorker*>(data);
  std::unique_lock<std::mutex> lk(w->m);
  for (;;) {
    w->cv.wait(lk, [w] { return w->head != nullptr || w->stopping; });
    // An empty list here means stopping is set; works still queued at a stop are run first.
    if (w->head == nullptr) break;
    KThreadWork* work = w->head;
    w->head = work->next;
    if (w->head == nullptr) w->tail = nullptr;
    work->next = nullptr;
    // Cleared before the routine runs, or the routine could not queue its own work again.
    work->queued = 0;
    lk.unlock();
    // The routine may free or queue the work again.
    work->func(work);
    lk.lock();
    ++w->done_seq;
    w->cv.notify_all();
  }
  w->ended = true;
  w->cv.notify_all();
  return 0;
}

}  // namespace

KThreadWorker* kthread_create_worker(const char* name) {
  auto* w = new KThreadWorker();
  w->thread = kthread_run(worker_fn, w, name);
  if (w->thread == nullptr) {
    delete w;
    return nullptr;
  }
  return w;
}

bool kthread_queue_work(KThreadWorker* worker, KThreadWork* work) {
  if (worker == nullptr || work == nullptr) return false;
  std::lock_guard<std::mutex> g(worker->m);
  if (worker->stopping || work->queued != 0) return false;
  work->queued = 1;
  work->worker = worker;
  work->next = nullptr;
  if (worker->tail != nullptr) worker->tail->next = work;
  else worker->head = work;
  worker->tail = work;
  ++worker->queued_seq;
  // The thread and the flushers share cv, so waking just one waiter could pick a flusher and leave
  // the work waiting.
  worker->cv.notify_all();
  return true;
}

void kthread_flush_worker(KThreadWorker* worker) {
  if (worker == nullptr) return;
  might_sleep("kthread_flush_worker");
  std::unique_lock<std::mutex> lk(worker->m);
  // With 5 queued and 3 done, this waits until done_seq is 5; a sixth work queued meanwhile is not
  // waited for.
  const uint64_t target = worker->queued_seq;
  worker->cv.wait(lk, [worker, target] { return worker->done_seq >= target || worker->ended; });
}

void kthread_destroy_worker(KThreadWorker* worker) {
  if (worker == nullptr) return;
  might_sleep("kthread_destroy_worker");
  kthread_flush_worker(worker);
  {
    std::lock_guard<std::mutex> g(worker->m);
    worker->stopping = true;
    worker->cv.notify_all();
  }
  kthread_wait(worker->thread);
  delete worker;
}

}  // namespace kh
