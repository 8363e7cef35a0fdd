// Locks and wait objects. Spin locks hold an atomic section; sleeping locks check might_sleep.
#include "khost/sync.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "clock_internal.h"
#include "khost/clock.h"
#include "khost/context.h"
#include "khost/sched.h"

namespace kh {

// Provides the locks, the counting semaphore and the wait queues, plus timed sleeps that a test
// can drive by stepping the clock. Spin-type locks enter an atomic section before they take the
// lock and leave it after the release, while calls that may block go through might_sleep first.
// Timed waits turn a tick count into an absolute deadline; those of wait queues and
// schedule_timeout are also recorded under the thread's name, where clock_step_sleeper finds the
// deadline to step to.
void SpinLock::lock() {
  atomic_enter();
  for (unsigned spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
    // User-space threads can be preempted while holding the lock, so do not spin forever.
    if (spins > 64) std::this_thread::yield();
  }
}

void SpinLock::unlock() {
  held_.store(false, std::memory_order_release);
  atomic_exit();
}

bool SpinLock::try_lock() {
  atomic_enter();
  if (!held_.exchange(true, std::memory_order_acquire)) return true;
  // A failed attempt holds nothing, so the atomic section entered above is left again; the caller
  // must not call unlock.
  atomic_exit();
  return false;
}

void RwSpinLock::read_lock() {
  atomic_enter();
  m_.lock_shared();
}
void RwSpinLock::read_unlock() {
  m_.unlock_shared();
  atomic_exit();
}
void RwSpinLock::write_lock() {
  atomic_enter();
  m_.lock();
}
void RwSpinLock::write_unlock() {
  m_.unlock();
  atomic_exit();
}

void Mutex::lock() {
  might_sleep("mutex_lock");
  m_.lock();
}
void Mutex::unlock() { m_.unlock(); }
bool Mutex::try_lock() { return m_.try_lock(); }

void RwSem::down_read() {
  might_sleep("down_read");
  m_.lock_shared();
}
void RwSem::up_read() { m_.unlock_shared(); }
void RwSem::down_write() {
  might_sleep("down_write");
  m_.lock();
}
void RwSem::up_write() { m_.unlock(); }
bool RwSem::down_read_trylock() { return m_.try_lock_shared(); }
bool RwSem::down_write_trylock() { return m_.try_lock(); }

void Semaphore::down() {
  might_sleep("down");
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait(lk, [&] { return count_ > 0; });
  --count_;
}

bool Semaphore::down_trylock() {
  std::lock_guard<std::mutex> g(m_);
  if (count_ <= 0) return false;
  --count_;
  return true;
}

int Semaphore::down_timeout(uint64_t ticks) {
  might_sleep("down_timeout");
  std::unique_lock<std::mutex> lk(m_);
  // Fixed once before the wait, so wake-ups that find no count do not extend it.
  uint64_t deadline = ticks_to_ns(add_sat(jiffies(), ticks));
  if (!wait_until_ns(lk, cv_, deadline, [&] { return count_ > 0; })) return -ETIME;
  --count_;
  return 0;
}

void Semaphore::up() {
  std::lock_guard<std::mutex> g(m_);
  ++count_;
  cv_.notify_one();
}

int Semaphore::count() const {
  std::lock_guard<std::mutex> g(m_);
  return count_;
}

// Returns 0 only for a timeout. A wait without limit returns 1, a timed one the ticks left: with a
// deadline at tick 110, waking at 103 gives 7, and a wake-up seen at 110 or later still gives 1.
// The condition runs with the queue's mutex held, so it must not call wake_up_all on the same
// queue.
uint64_t WaitQueue::wait_impl(bool (*cond)(void*), void* arg, uint64_t ticks, bool forever) {
  might_sleep("wait_event");
  std::unique_lock<std::mutex> lk(m_);
  if (forever) {
    cv_.wait(lk, [&] { return cond(arg); });
    return 1;
  }
  uint64_t deadline_tick = add_sat(jiffies(), ticks);
  sleeper_mark(ticks_to_ns(deadline_tick), true);
  bool woken = wait_until_ns(lk, cv_, ticks_to_ns(deadline_tick), [&] { return cond(arg); });
  sleeper_mark(0, false);
  if (!woken) return 0;
  uint64_t now = jiffies();
  return deadline_tick > now ? deadline_tick - now : 1;
}

// Taking the mutex keeps a wake-up from falling between a waiter's check and its sleep; the caller
// changes the condition before calling this.
void WaitQueue::wake_up_all() {
  std::lock_guard<std::mutex> g(m_);
  ++gen_;
  cv_.notify_all();
}

unsigned long local_irq_save() {
  atomic_enter();
  return 1;
}

void local_irq_restore(unsigned long) { atomic_exit(); }

}  // namespace kh

namespace kh {

namespace {

// Timed sleeps by thread name, so that a test can step the clock to a sleeper's deadline and
// wait until it sleeps again.
struct Sleeper {
  uint64_t deadline_ns = 0;
  // Counts sleeps begun, so that a new sleep can be told from the one seen before.
  uint64_t sleeps = 0;
  bool asleep = false;
};

struct Sleepers {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, Sleeper> by_name;
};

Sleepers& sleepers() {
  static Sleepers* s = new Sleepers();
  return *s;
}

}  // namespace

// Timed waits of wait queues are sleeps too.
void sleeper_mark(uint64_t deadline_ns, bool asleep) {
  Sleepers& s = sleepers();
  std::lock_guard<std::mutex> g(s.m);
  // Threads of the same name share one record, and records are never erased.
  Sleeper& rec = s.by_name[current().comm];
  rec.asleep = asleep;
  if (asleep) {
    rec.deadline_ns = deadline_ns;
    ++rec.sleeps;
  }
  s.cv.notify_all();
}

namespace {

Sleeper* find_sleeper(Sleepers& s, const std::string& prefix) {
  for (auto& [name, rec] : s.by_name)
    if (name.compare(0, prefix.size(), prefix) == 0) return &rec;
  return nullptr;
}

}  // namespace

uint64_t schedule_timeout(uint64_t ticks) {
  might_sleep("schedule_timeout");
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(m);
  uint64_t deadline_ns = ticks_to_ns(add_sat(jiffies(), ticks));
  sleeper_mark(deadline_ns, true);
  wait_until_ns(lk, cv, deadline_ns, [] { return false; });
  sleeper_mark(0, false);
  return 0;
}

bool clock_step_sleeper(const char* name_prefix, uint64_t wait_ms) {
  Sleepers& s = sleepers();
  const std::string prefix = name_prefix ? name_prefix : "";
  std::unique_lock<std::mutex> lk(s.m);
  Sleeper* rec = nullptr;
  auto asleep = [&] {
    rec = find_sleeper(s, prefix);
    return rec != nullptr && rec->asleep;
  };
  if (!s.cv.wait_for(lk, std::chrono::milliseconds(wait_ms), asleep)) return false;
  const uint64_t seen = rec->sleeps;
  const uint64_t deadline_ns = rec->deadline_ns;
  // Released for the step, because the woken thread needs this mutex to record that it is awake
  // and then asleep again.
  lk.unlock();
  const uint64_t now = uptime_ns();
  if (deadline_ns > now) clock_step_ns(deadline_ns - now);
  lk.lock();
  return s.cv.wait_for(lk, std::chrono::milliseconds(wait_ms), [&] {
    rec = find_sleeper(s, prefix);
    // Without the count the old sleep, not yet marked as ended, would pass for the new one: after
    // seeing 3, it takes 4 or more.
    return rec != nullptr && rec->asleep && rec->sleeps > seen;
  });
}

// With a tick of 4 ms, 5 ms becomes (5 + 3) / 4 + 1 = 3 ticks.
void msleep(uint64_t ms) {
  // Rounded up to whole ticks, plus the partial tick already running.
  schedule_timeout((ms + 1000 / kHz - 1) / (1000 / kHz) + 1);
}

}  // namespace kh
