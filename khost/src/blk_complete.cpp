// Completion threads (one per CPU, up to a limit: a request completes on the thread of the CPU
// that allocated it, in an atomic section like a soft interrupt) and the block worker thread
// that reruns queues and requeue lists.
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "blk_internal.h"
#include "khost/uaccess.h"
#include "khost/context.h"

namespace kh {
namespace {

// Completions raised and run, counted per CPU so that no line is written by every I/O; a count
// only grows, so a drain that sums the runs before the raises sees every raise before it ended.
struct alignas(64) PendingSlot {
  std::atomic<uint64_t> raised{0};
  std::atomic<uint64_t> done{0};
};
constexpr unsigned kPendingSlots = 64;
PendingSlot g_pending[kPendingSlots];

PendingSlot& pending_slot() { return g_pending[smp_processor_id() % kPendingSlots]; }

bool completions_pending() {
  uint64_t done = 0, raised = 0;
  for (const PendingSlot& p : g_pending) done += p.done.load();
  for (const PendingSlot& p : g_pending) raised += p.raised.load();
  return raised != done;
}

struct CompletionThread {
  std::atomic<Request*> head{nullptr};  // pushed by any thread, taken whole by this one
  std::atomic<uint32_t> seq{0};
  std::thread thread;

  void run(unsigned int index) {
    char name[16];
    std::snprintf(name, sizeof(name), "kblkdone/%u", index);
    pthread_setname_np(pthread_self(), name);
    set_kernel_thread();
    for (;;) {
      Request* list = head.exchange(nullptr, std::memory_order_acquire);
      if (!list) {
        const uint32_t s = seq.load(std::memory_order_acquire);
        if (head.load(std::memory_order_acquire)) continue;
        seq.wait(s, std::memory_order_acquire);
        continue;
      }
      // The list is newest first: reverse it so requests complete in the order they came.
      Request* ordered = nullptr;
      while (list) {
        Request* next = list->done_next;
        list->done_next = ordered;
        ordered = list;
        list = next;
      }
      // Completions these raise (a clone's end completing its original) run in this pass.
      LocalCompletionScope local;
      while (ordered) {
        Request* rq = ordered;
        ordered = rq->done_next;
        rq->done_next = nullptr;
        completion_run(rq);
      }
    }
  }
};

struct CompletionPool {
  std::vector<std::unique_ptr<CompletionThread>> threads;
  CompletionPool() {
    unsigned int n = num_online_cpus();
    if (n > 8) n = 8;
    if (n < 2) n = 2;
    for (unsigned int i = 0; i < n; ++i) {
      threads.push_back(std::make_unique<CompletionThread>());
      CompletionThread* t = threads.back().get();
      t->thread = std::thread([t, i] { t->run(i); });
      t->thread.detach();  // lives for the process, like the CPUs it stands for
    }
  }
};

// Never destroyed: completions may still be raised while the process exits.
CompletionPool& pool() {
  static CompletionPool* p = new CompletionPool();
  return *p;
}

struct Worker {
  std::mutex m;
  std::condition_variable cv;
  std::condition_variable idle;
  std::deque<RequestQueue*> queue;
  bool busy = false;
  std::thread thread;

  void run() {
    pthread_setname_np(pthread_self(), "kblockd");
    set_kernel_thread();
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      cv.wait(lk, [&] { return !queue.empty(); });
      RequestQueue* q = queue.front();
      queue.pop_front();
      busy = true;
      lk.unlock();
      const unsigned int work = q->impl->pending_work.exchange(0, std::memory_order_acq_rel);
      if (!blk_queue_flag_test(QUEUE_FLAG_DEAD, q)) {
        if (work & kWorkRequeue)
          worker_run_requeue_list(q);
        else if (work & kWorkRun)
          blk_mq_run_hw_queues(q, false);
      }
      queue_put(q);
      lk.lock();
      busy = false;
      if (queue.empty()) idle.notify_all();
    }
  }
};

Worker& worker() {
  static Worker* w = [] {
    auto* x = new Worker();
    x->thread = std::thread([x] { x->run(); });
    x->thread.detach();
    return x;
  }();
  return *w;
}

}  // namespace

void completion_run(Request* rq) {
  {
    AtomicSection atomic;
    const MqOps* ops = rq->q->tag_set->ops;
    if (ops->complete)
      ops->complete(rq);
    else
      blk_mq_end_request(rq, rq->status);
  }
  pending_slot().done.fetch_add(1);
}

void completion_raise(Request* rq) {
  pending_slot().raised.fetch_add(1);
  if (completion_keep_local(rq)) return;
  CompletionPool& p = pool();
  CompletionThread* t = p.threads[rq->alloc_cpu % p.threads.size()].get();
  Request* old = t->head.load(std::memory_order_relaxed);
  do {
    rq->done_next = old;
  } while (!t->head.compare_exchange_weak(old, rq, std::memory_order_release,
                                          std::memory_order_relaxed));
  if (!old) {
    t->seq.fetch_add(1, std::memory_order_release);
    t->seq.notify_one();
  }
}

void worker_schedule(RequestQueue* q, unsigned int work) {
  if (q->impl->pending_work.fetch_or(work, std::memory_order_acq_rel) != 0) return;
  queue_get(q);
  Worker& w = worker();
  std::lock_guard<std::mutex> g(w.m);
  w.queue.push_back(q);
  w.cv.notify_one();
}

void blk_mq_drain_completions() {
  might_sleep("blk_mq_drain_completions");
  for (;;) {
    while (completions_pending()) std::this_thread::yield();
    Worker& w = worker();
    std::unique_lock<std::mutex> lk(w.m);
    if (!w.queue.empty() || w.busy) {
      w.idle.wait(lk, [&] { return w.queue.empty() && !w.busy; });
      continue;  // the worker may have completed more requests
    }
    if (!completions_pending()) return;
  }
}

}  // namespace kh
