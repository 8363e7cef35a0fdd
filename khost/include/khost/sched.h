// Sleeping, timers, kernel threads and the completion (soft-IRQ) context.
#pragma once

#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace kh {

// Sleeps for `ticks` of the khost clock; returns the ticks left when woken early (always 0 here).
uint64_t schedule_timeout(uint64_t ticks);
void msleep(uint64_t ms);

// Tests: steps the clock to the end of the timed sleep (schedule_timeout, msleep, a wait with a
// timeout) of the thread whose name begins with `name_prefix`, and returns once that thread has
// run one round of its loop and sleeps again. Waits at most wait_ms of real time for each of the two sleeps; false
// when no such thread sleeps in time. A thread that sleeps twice in one round returns early.
bool clock_step_sleeper(const char* name_prefix, uint64_t wait_ms = 30000);

// One-shot timers. The routine runs on khost's timer thread in an atomic section (it must not
// sleep). A timer is created once, armed with mod_timer and disarmed with del_timer(_sync).
struct Timer;
Timer* timer_create(void (*fn)(void* arg), void* arg);
// Arms (or re-arms) the timer to fire at `expires` ticks since power-on. Returns true when it was
// already pending.
bool mod_timer(Timer* t, uint64_t expires);
// As mod_timer with an absolute uptime in nanoseconds, for delays far below one tick.
void mod_timer_ns(Timer* t, uint64_t expires_ns);
// Disarms; returns true when it was pending. The _sync form also waits for a running routine.
bool del_timer(Timer* t);
bool del_timer_sync(Timer* t);
bool timer_pending(const Timer* t);
void timer_destroy(Timer* t);  // implies del_timer_sync

// Kernel threads: run fn(data) on a new thread named `name` (at most 15 characters are kept as
// the system thread name). The thread ends when fn returns; its record is freed by khost.
struct KThread;
KThread* kthread_run(int (*fn)(void* data), void* data, const char* name);
pid_t kthread_tid(const KThread* t);
// Tests: a routine each new kernel thread calls with its name before its own routine, so that a
// test can hold a thread back (none to remove it).
void set_kthread_start_hook(void (*hook)(const char* name));
// Sets the nice value of the calling thread; returns 0 or -errno (needs privilege for < 0).
int set_user_nice(int nice);
// Waits until that thread's routine has returned and the thread has ended. Not from the thread
// itself. The record stays valid until kthread_join_all; after that the wait returns at once.
void kthread_wait(KThread* t);
// Gives the processor to another runnable thread (a busy wait's pause).
void cond_resched();
// Tests: a routine called on the calling thread at every cond_resched (none to remove it).
void set_cond_resched_hook(void (*hook)());
// Waits until every kernel thread started so far has ended (khost shutdown, tests).
void kthread_join_all();
size_t kthread_count();

// Completion context: fn runs soon on a khost completion thread, in an atomic section, like a
// soft interrupt. Used for request completions.
void raise_softirq(std::function<void()> fn);
// Waits until every completion raised so far has run (tests, shutdown).
void softirq_drain();

// Kernel thread workers: one thread that runs queued works in order (kthread_worker). A work is
// queued once until it has run; flush waits for every work queued before it; stop ends the
// thread after the works already queued have run.
struct KThreadWork;
typedef void (*kthread_work_func_t)(KThreadWork* work);
struct KThreadWorker;
struct KThreadWork {
  KThreadWork* next;
  kthread_work_func_t func;
  KThreadWorker* worker;
  int queued;
};
inline void kthread_init_work(KThreadWork* work, kthread_work_func_t fn) {
  work->next = nullptr;
  work->func = fn;
  work->worker = nullptr;
  work->queued = 0;
}
// A worker with its thread named `name`; nullptr when the thread cannot be started.
KThreadWorker* kthread_create_worker(const char* name);
// From any context (never sleeps). False when the work is already queued or the worker stops.
bool kthread_queue_work(KThreadWorker* worker, KThreadWork* work);
// Waits until every work queued so far has run. Not from the worker's own thread.
void kthread_flush_worker(KThreadWorker* worker);
// Runs what is queued, ends the thread and frees the worker.
void kthread_destroy_worker(KThreadWorker* worker);

}  // namespace kh
