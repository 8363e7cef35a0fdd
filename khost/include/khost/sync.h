// Locks and wait objects for kernel-side code.
// SpinLock and RwSpinLock enter an atomic section while held (no sleeping inside); Mutex, RwSem
// and Semaphore sleep and therefore check might_sleep. Timed waits count ticks of the khost clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace kh {

class SpinLock {
 public:
  void lock();
  void unlock();
  bool try_lock();

 private:
  std::atomic<bool> held_{false};
};

// Reader/writer spin lock (several readers or one writer), atomic while held.
class RwSpinLock {
 public:
  void read_lock();
  void read_unlock();
  void write_lock();
  void write_unlock();

 private:
  std::shared_mutex m_;
};

// Sleeping mutual exclusion.
class Mutex {
 public:
  void lock();
  void unlock();
  bool try_lock();

 private:
  std::mutex m_;
};

// Sleeping reader/writer lock.
class RwSem {
 public:
  void down_read();
  void up_read();
  void down_write();
  void up_write();
  bool down_read_trylock();
  bool down_write_trylock();

 private:
  std::shared_mutex m_;
};

// Counting semaphore.
class Semaphore {
 public:
  explicit Semaphore(int count = 1) : count_(count) {}
  void down();
  bool down_trylock();  // true when taken
  // Returns 0 when taken, -ETIME when `ticks` passed first.
  int down_timeout(uint64_t ticks);
  void up();
  int count() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  int count_;
};

// Wait queue: waiters sleep until a condition they test holds; wake_up makes them test again.
class WaitQueue {
 public:
  // Sleeps until cond() is true or `ticks` passed. Returns the ticks left (at least 1) when the
  // condition held, 0 on timeout. cond runs with an internal lock held and must not sleep.
  template <class Cond>
  uint64_t wait_timeout(Cond cond, uint64_t ticks);
  template <class Cond>
  void wait(Cond cond);
  void wake_up_all();

 private:
  // Implementation detail of the templates.
  uint64_t wait_impl(bool (*cond)(void*), void* arg, uint64_t ticks, bool forever);
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t gen_ = 0;
};

template <class Cond>
uint64_t WaitQueue::wait_timeout(Cond cond, uint64_t ticks) {
  return wait_impl([](void* a) { return static_cast<bool>((*static_cast<Cond*>(a))()); }, &cond,
                   ticks, false);
}

template <class Cond>
void WaitQueue::wait(Cond cond) {
  wait_impl([](void* a) { return static_cast<bool>((*static_cast<Cond*>(a))()); }, &cond, 0, true);
}

// Interrupt masking: an atomic section on this thread (khost has no real interrupts).
unsigned long local_irq_save();
void local_irq_restore(unsigned long flags);

}  // namespace kh
