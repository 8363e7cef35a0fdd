// Sleeping and waking through one futex word, so that a wake-up costs no system call when nobody
// sleeps and a waiter whose event already happened makes none either.
#pragma once

#include <atomic>
#include <cstdint>

namespace kh {

// Set once by one thread and waited for by one other (a synchronous request's end).
class DoneWord {
 public:
  bool is_set() const { return v_.load(std::memory_order_acquire) == kSet; }
  // Returns once set; sleeps only after a short spin found it unset.
  void wait();
  // Wakes the waiter only when it sleeps. The waiter may return (and the word go out of scope)
  // at once: nothing of the word is read after the exchange.
  void set();

 private:
  enum : uint32_t { kUnset, kSet, kSleeping };
  std::atomic<uint32_t> v_{kUnset};
};

// A thread that sleeps until there is work for it (a completion thread): it marks itself asleep,
// looks for work once more, and only then sleeps; kick() after making work makes a system call
// only when the thread really sleeps.
class IdleWord {
 public:
  template <class HasWork>
  void sleep_unless(HasWork has_work) {
    asleep_.store(1, std::memory_order_seq_cst);
    if (!has_work()) sleep();
    asleep_.store(0, std::memory_order_relaxed);
  }
  // The caller made work visible (with a sequentially consistent write or read-modify-write).
  void kick() {
    if (asleep_.load(std::memory_order_seq_cst) != 0 && asleep_.exchange(0) != 0) wake();
  }

 private:
  void sleep();
  void wake();
  std::atomic<uint32_t> asleep_{0};
};

}  // namespace kh
