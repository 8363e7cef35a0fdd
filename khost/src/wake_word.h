// Sleeping and waking through one futex word, so that a wake-up costs no system call when nobody
// sleeps and a waiter whose event already happened makes none either.
// (The completion threads keep std::atomic::wait: measured, its spin with yields before sleeping
// lets completions gather into larger passes at queue depth 32, which a prompt wake-up loses.)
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

}  // namespace kh
