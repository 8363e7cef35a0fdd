// Request queues: creation and teardown, queue flags, dispatch to the driver's queue_rq,
// quiesce/stop, dying queues and the requeue list.
#include <algorithm>
#include <cerrno>
#include <thread>

#include "blk_internal.h"
#include "internal.h"
#include "khost/clock.h"
#include "khost/context.h"
#include "khost/log.h"

namespace kh {
namespace {

// Carries requests from submitters to the driver's queue_rq and manages the life of the queue
// around that. queue_insert_and_run issues a request directly or lists it for hctx_run; issue
// makes the call and after_issue decides from the answer whether dispatching goes on. A request
// that cannot go now returns to the head of its list, and a requeued one waits on a separate list
// until the worker moves it back. The queue flags hold dispatch, and a reference count decides
// when the queue is freed.
constexpr int kNotIssued = -1;
constexpr unsigned int kQueueSlotsMax = 64;  // processors beyond share slots  // the queue was quiesced or stopped: the request waits in its list

constexpr unsigned long bit(unsigned int flag) { return 1ul << flag; }

bool queue_held(const RequestQueue* q) {
  return q->queue_flags.load(std::memory_order_seq_cst) &
         (bit(QUEUE_FLAG_QUIESCED) | bit(QUEUE_FLAG_STOPPED));
}

void list_add(HwQueue* hctx, Request* rq, bool at_head) {
  HwQueue::Impl* h = hctx->impl;
  std::lock_guard<SpinLock> g(h->lock);
  rq->queuelist = nullptr;
  if (!h->head) {
    h->head = h->tail = rq;
  } else if (at_head) {
    rq->queuelist = h->head;
    h->head = rq;
  } else {
    h->tail->queuelist = rq;
    h->tail = rq;
  }
  h->listed.fetch_add(1, std::memory_order_relaxed);
}

Request* list_pop(HwQueue* hctx) {
  HwQueue::Impl* h = hctx->impl;
  std::lock_guard<SpinLock> g(h->lock);
  Request* rq = h->head;
  if (!rq) return nullptr;
  h->head = rq->queuelist;
  if (!h->head) h->tail = nullptr;
  rq->queuelist = nullptr;
  h->listed.fetch_sub(1, std::memory_order_relaxed);
  return rq;
}

// Hands one request to the driver. queue_rq runs in an atomic section unless the tag set says
// it may block, so a driver that sleeps there is caught.
int issue(HwQueue* hctx, Request* rq, bool last) {
  RequestQueue* q = hctx->queue;
  std::atomic<int>& dispatching = queue_slot(q, smp_processor_id()).dispatching;
  // Counting before testing the flags pairs with blk_mq_quiesce_queue, which sets its flag and
  // then reads the counts: either this call sees the flag and backs out, or the quiescer sees the
  // count and waits.
  dispatching.fetch_add(1, std::memory_order_seq_cst);
  if (queue_held(q)) {
    dispatching.fetch_sub(1, std::memory_order_release);
    return kNotIssued;
  }
  const QueueData bd{rq, last};
  blk_status_t st;
  if (q->tag_set->flags & BLK_MQ_F_BLOCKING) {
    st = q->tag_set->ops->queue_rq(hctx, &bd);
  } else {
    AtomicSection atomic;
    DispatchTimeScope time;
    st = q->tag_set->ops->queue_rq(hctx, &bd);
  }
  dispatching.fetch_sub(1, std::memory_order_release);
  return st;
}

// Acts on queue_rq's answer. Returns false when dispatching must stop for now.
bool after_issue(HwQueue* hctx, Request* rq, int st) {
  if (st == BLK_STS_OK) return true;
  if (st == kNotIssued) {
    // The request is on no list here, whether popped or never listed, so without this it would be
    // lost; the head keeps its turn.
    list_add(hctx, rq, true);
    return false;
  }
  if (st == BLK_STS_RESOURCE || st == BLK_STS_DEV_RESOURCE) {
    // Not now: keep it first in line and try again when a request ends, or after a tick.
    rq->state.store(RQ_IDLE, std::memory_order_release);
    // State and flags are reset before list_add, because once listed another thread may pop and
    // issue the request.
    rq->rq_flags &= ~RQF_STARTED;
    list_add(hctx, rq, true);
    hctx->impl->restart.store(true, std::memory_order_seq_cst);
    mod_timer(hctx->queue->impl->rerun_timer, jiffies() + 1);
    return false;
  }
  rq->state.store(RQ_IDLE, std::memory_order_release);
  blk_mq_end_request(rq, static_cast<blk_status_t>(st));
  return true;
}

}  // namespace

void queue_get(RequestQueue* q) { q->impl->refs.fetch_add(1, std::memory_order_relaxed); }

void queue_put(RequestQueue* q) {
  if (q->impl->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  queue_timers_fini(q);
  std::unique_ptr<RequestQueue::Impl> impl(q->impl);
  std::unique_ptr<RequestQueue> owned(q);
}

int queue_usage(const RequestQueue* q) {
  // A request allocated on processor 0 and freed on processor 3 leaves +1 and -1 in their slots,
  // so one slot can be negative while the sum is right.
  int n = 0;
  for (unsigned int i = 0; i < q->impl->nslots; ++i)
    n += q->impl->slots[i].usage.load(std::memory_order_seq_cst);
  return n;
}

HwQueue* hctx_for_cpu(RequestQueue* q, unsigned int cpu) {
  auto& hw = q->impl->hw;
  // Needs at least one hardware queue, else the remainder divides by zero. With 4 queues,
  // processor 5 uses queue 1.
  return hw[cpu % hw.size()].get();
}

void hctx_run(HwQueue* hctx) {
  while (!queue_held(hctx->queue)) {
    Request* rq = list_pop(hctx);
    if (!rq) return;
    // list_pop has already counted rq out, so zero means that nothing follows it at this moment.
    const bool last = hctx->impl->listed.load(std::memory_order_relaxed) == 0;
    if (!after_issue(hctx, rq, issue(hctx, rq, last))) return;
  }
}

void queue_insert_and_run(Request* rq, bool at_head) {
  HwQueue* hctx = rq->mq_hctx;
  // Nothing waits before it: give it to the driver at once, on this thread.
  if (!at_head && hctx->impl->listed.load(std::memory_order_acquire) == 0 &&
      !queue_held(hctx->queue)) {
    if (!after_issue(hctx, rq, issue(hctx, rq, true))) return;
    return;
  }
  // Running the list lets earlier requests go first unless at_head is set; on a held queue
  // hctx_run does nothing and rq stays listed.
  list_add(hctx, rq, at_head);
  hctx_run(hctx);
}

RequestQueue* blk_alloc_queue_node(unsigned int /*gfp*/, int numa_node) {
  auto q = std::make_unique<RequestQueue>();
  // Freed by queue_put together with the queue. Its refs starts at 1 for the creator, and
  // blk_cleanup_queue gives that reference back.
  q->impl = new RequestQueue::Impl();
  q->impl->nslots = std::min(num_possible_cpus(), kQueueSlotsMax);
  q->impl->slots = std::make_unique<QueueSlot[]>(q->impl->nslots);
  q->queuedata = nullptr;
  blk_set_default_limits(&q->limits);
  q->queue_flags.store(0);
  q->tag_set = nullptr;
  q->rq_timeout = 30 * kHz;
  q->mq = false;
  q->scsi_device = nullptr;
  q->numa_node = numa_node;
  queue_timers_init(q.get());
  return q.release();
}

int blk_mq_init_allocated_queue(TagSet* set, RequestQueue* q) {
  if (!set || !set->impl || !q || q->mq) return -EINVAL;
  RequestQueue::Impl* qi = q->impl;
  for (unsigned int i = 0; i < set->nr_hw_queues; ++i) {
    auto h = std::make_unique<HwQueue>();
    auto hi = std::make_unique<HwQueue::Impl>();
    h->queue = q;
    h->queue_num = i;
    h->driver_data = nullptr;
    h->impl = hi.get();
    // Borrowed from the set, so the set must outlive the queue's use of its tags.
    hi->tags = set->impl->tags[i].get();
    if (set->ops->init_hctx) {
      int rc = set->ops->init_hctx(h.get(), set->driver_data, i);
      if (rc != 0) {
        qi->hw.clear();
        qi->hw_impl.clear();
        // A positive result becomes -EINVAL, so callers see zero or a negative code; mq stays
        // false.
        return rc < 0 ? rc : -EINVAL;
      }
    }
    qi->hw.push_back(std::move(h));
    qi->hw_impl.push_back(std::move(hi));
  }
  q->tag_set = set;
  if (set->timeout) q->rq_timeout = set->timeout;
  q->mq = true;
  return 0;
}

RequestQueue* blk_mq_init_queue(TagSet* set, int* err) {
  RequestQueue* q = blk_alloc_queue_node(GFP_KERNEL, set ? set->numa_node : -1);
  int rc = blk_mq_init_allocated_queue(set, q);
  if (rc != 0) {
    queue_put(q);
    if (err) *err = rc;
    return nullptr;
  }
  if (err) *err = 0;
  return q;
}

void blk_cleanup_queue(RequestQueue* q) {
  if (!q) return;
  might_sleep("blk_cleanup_queue");
  // Must precede the wait below: it wakes those sleeping for a tag, with the dying flag already
  // set.
  blk_set_queue_dying(q);
  // Wait until every request of the queue is freed. Polling keeps the freeing side from touching
  // the queue after its last request is gone.
  unsigned int waited_ms = 0;
  while (queue_usage(q) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (++waited_ms % 30000 == 0)
      printk(KERN_WARNING, "blk: queue cleanup waits for %d requests",
             queue_usage(q));
  }
  blk_queue_flag_set(QUEUE_FLAG_DEAD, q);
  // Others may still hold references after queue_put, so the timers are stopped here and not left
  // to the last put.
  del_timer_sync(q->impl->timeout_timer);
  del_timer_sync(q->impl->rerun_timer);
  del_timer_sync(q->impl->requeue_timer);
  queue_put(q);
  kh_internal_note_teardown();
}

void blk_queue_flag_set(unsigned int flag, RequestQueue* q) { q->queue_flags.fetch_or(bit(flag)); }
void blk_queue_flag_clear(unsigned int flag, RequestQueue* q) {
  q->queue_flags.fetch_and(~bit(flag));
}
bool blk_queue_flag_test(unsigned int flag, const RequestQueue* q) {
  return q->queue_flags.load() & bit(flag);
}

void blk_set_queue_dying(RequestQueue* q) {
  blk_queue_flag_set(QUEUE_FLAG_DYING, q);
  // Tags belong to the set, so waiters of other queues on the same set wake too. A queue without
  // hardware queues only gets the flag.
  for (auto& hi : q->impl->hw_impl) {
    hi->tags->wake_async(true);
    hi->tags->wq.wake_up_all();
  }
}

bool blk_queue_dying(const RequestQueue* q) { return blk_queue_flag_test(QUEUE_FLAG_DYING, q); }
bool blk_queue_quiesced(const RequestQueue* q) {
  return blk_queue_flag_test(QUEUE_FLAG_QUIESCED, q);
}

bool blk_lld_busy(RequestQueue* q) {
  return q && q->tag_set && q->tag_set->ops->busy && q->tag_set->ops->busy(q);
}

unsigned int blk_mq_queue_inflight(RequestQueue* q) {
  return static_cast<unsigned int>(queue_usage(q));
}

void blk_mq_run_hw_queues(RequestQueue* q, bool async) {
  if (!q->mq) return;
  if (async) {
    worker_schedule(q, kWorkRun);
    return;
  }
  for (auto& h : q->impl->hw) hctx_run(h.get());
}

// Returns once the queue_rq calls under way have ended; requests already handed to the driver may
// still be unfinished. Must not be called from this queue's own queue_rq, whose count would keep
// the loop spinning.
void blk_mq_quiesce_queue(RequestQueue* q) {
  might_sleep("blk_mq_quiesce_queue");
  blk_queue_flag_set(QUEUE_FLAG_QUIESCED, q);
  for (unsigned int i = 0; i < q->impl->nslots; ++i)
    while (q->impl->slots[i].dispatching.load(std::memory_order_seq_cst) != 0)
      std::this_thread::yield();
}

void blk_mq_unquiesce_queue(RequestQueue* q) {
  // Clears this bit alone: a queue that is also stopped stays held until blk_mq_start_hw_queues.
  blk_queue_flag_clear(QUEUE_FLAG_QUIESCED, q);
  blk_mq_run_hw_queues(q, true);
}

// Unlike quiescing, this does not wait: a queue_rq call already past the flag test goes on.
void blk_mq_stop_hw_queues(RequestQueue* q) { blk_queue_flag_set(QUEUE_FLAG_STOPPED, q); }

void blk_mq_start_hw_queues(RequestQueue* q) {
  blk_queue_flag_clear(QUEUE_FLAG_STOPPED, q);
  blk_mq_run_hw_queues(q, true);
}

void blk_mq_requeue_request(Request* rq, bool kick_requeue_list) {
  RequestQueue* q = rq->q;
  rq->state.store(RQ_IDLE, std::memory_order_release);
  rq->rq_flags &= ~(RQF_STARTED | RQF_TIMED_OUT);
  {
    std::lock_guard<SpinLock> g(q->impl->requeue_lock);
    rq->queuelist = nullptr;
    if (q->impl->requeue_tail)
      q->impl->requeue_tail->queuelist = rq;
    else
      q->impl->requeue_head = rq;
    q->impl->requeue_tail = rq;
  }
  if (kick_requeue_list) blk_mq_kick_requeue_list(q);
}

void blk_mq_kick_requeue_list(RequestQueue* q) { worker_schedule(q, kWorkRequeue); }

void blk_mq_delay_kick_requeue_list(RequestQueue* q, unsigned long msecs) {
  uint64_t ticks = ms_to_ticks(msecs);
  // Zero ticks become one, so that the expiry lies after the current tick.
  mod_timer(q->impl->requeue_timer, jiffies() + (ticks ? ticks : 1));
}

void worker_run_requeue_list(RequestQueue* q) {
  Request* list;
  {
    std::lock_guard<SpinLock> g(q->impl->requeue_lock);
    list = q->impl->requeue_head;
    // The whole chain is detached under the lock and walked without it; requests requeued
    // meanwhile start a new chain for a later pass.
    q->impl->requeue_head = q->impl->requeue_tail = nullptr;
  }
  while (list) {
    // Read before list_add, which clears queuelist; otherwise the rest of the chain would be lost.
    Request* next = list->queuelist;
    list_add(list->mq_hctx, list, false);
    list = next;
  }
  for (auto& h : q->impl->hw) hctx_run(h.get());
}

}  // namespace kh
