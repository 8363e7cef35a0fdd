// Request timeouts (one timer per queue, armed for the earliest deadline of its started
// requests, so that starting a request rarely touches the clock's timer list) and the delayed
// reruns of a queue and its requeue list.
#include <limits>

#include "blk_internal.h"
#include "khost/clock.h"

namespace kh {
namespace {

// Finds the started requests of one queue that are past their deadline and lets the driver decide
// about each. The scan arms the timer again for the earliest deadline left, through timeout_arm,
// which starting a request can also use. Both share timer_expires_ns, where 0 means not armed. The
// rerun and requeue timers only schedule work for the queue's worker.
void check_timeouts(void* arg) {
  auto* q = static_cast<RequestQueue*>(arg);
  RequestQueue::Impl* qi = q->impl;
  {
    std::lock_guard<SpinLock> g(qi->timer_lock);
    // Cleared before the scan, so that a request started meanwhile arms the timer anew instead of
    // trusting an expiry that has passed.
    qi->timer_expires_ns.store(0, std::memory_order_release);
  }
  if (!q->mq || !q->tag_set || !q->tag_set->impl) return;
  const MqOps* ops = q->tag_set->ops;
  const uint64_t now = uptime_ns();
  uint64_t next = std::numeric_limits<uint64_t>::max();
  for (auto& hi : qi->hw_impl) {
    Tags* t = hi->tags;
    for (unsigned int tag = 0; tag < t->depth; ++tag) {
      if (!t->busy(tag)) continue;
      Request* rq = t->at(tag);
      // A tag set can serve several queues, so a busy tag may belong to another queue's request.
      if (!rq || rq->q != q || rq->state.load(std::memory_order_acquire) != RQ_IN_FLIGHT) continue;
      if (rq->deadline_ns > now) {
        if (rq->deadline_ns < next) next = rq->deadline_ns;
        continue;
      }
      int expected = RQ_IN_FLIGHT;
      // Claims the request for the timeout; if it left the in-flight state in the meantime, the
      // exchange fails and it is left alone.
      if (!rq->state.compare_exchange_strong(expected, RQ_TIMING_OUT)) continue;
      rq->rq_flags |= RQF_TIMED_OUT;
      const BlkEhTimerReturn r = ops->timeout ? ops->timeout(rq, false) : BLK_EH_RESET_TIMER;
      if (r == BLK_EH_RESET_TIMER) {
        rq->deadline_ns = add_sat(now, ticks_to_ns(rq->timeout ? rq->timeout : q->rq_timeout));
        expected = RQ_TIMING_OUT;
        // The new deadline counts only if the request is still marked as timing out after the
        // driver's call.
        if (rq->state.compare_exchange_strong(expected, RQ_IN_FLIGHT) && rq->deadline_ns < next)
          next = rq->deadline_ns;
      }
    }
  }
  if (next != std::numeric_limits<uint64_t>::max()) timeout_arm(q, next);
}

void rerun(void* arg) { worker_schedule(static_cast<RequestQueue*>(arg), kWorkRun); }
void requeue(void* arg) { worker_schedule(static_cast<RequestQueue*>(arg), kWorkRequeue); }

}  // namespace

void queue_timers_init(RequestQueue* q) {
  q->impl->timeout_timer = timer_create(check_timeouts, q);
  q->impl->rerun_timer = timer_create(rerun, q);
  q->impl->requeue_timer = timer_create(requeue, q);
}

void queue_timers_fini(RequestQueue* q) {
  timer_destroy(q->impl->timeout_timer);
  timer_destroy(q->impl->rerun_timer);
  timer_destroy(q->impl->requeue_timer);
  q->impl->timeout_timer = q->impl->rerun_timer = q->impl->requeue_timer = nullptr;
}

void timeout_arm(RequestQueue* q, uint64_t deadline_ns) {
  RequestQueue::Impl* qi = q->impl;
  const uint64_t cur = qi->timer_expires_ns.load(std::memory_order_acquire);
  // The usual case, decided without the lock: the timer already fires early enough and its scan
  // will pick up this deadline.
  if (cur != 0 && cur <= deadline_ns) return;
  std::lock_guard<SpinLock> g(qi->timer_lock);
  // Another thread may have armed an earlier time since the first look.
  const uint64_t again = qi->timer_expires_ns.load(std::memory_order_relaxed);
  if (again != 0 && again <= deadline_ns) return;
  // Rounded up so that the timer does not fire before the deadline: if a tick were 1000 ns, 2300
  // would become tick 3.
  const uint64_t ticks = add_sat(deadline_ns, kNsPerTick - 1) / kNsPerTick;
  mod_timer(qi->timeout_timer, ticks);
  qi->timer_expires_ns.store(ticks_to_ns(ticks), std::memory_order_release);
}

}  // namespace kh
