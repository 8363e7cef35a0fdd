// Futex waits and wakes behind DoneWord.
#include "wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kh {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

// Sleeps while *w holds `expected` (returns at once when it does not, or on any wake-up).
void futex_wait(std::atomic<uint32_t>* w, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>* w) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Well under a few microseconds (a pause lasts 10 to 150 cycles by processor): a completion
// already under way on another CPU often lands within it, and a sleep and wake-up cost more.
constexpr int kSpins = 64;

}  // namespace

void DoneWord::wait() {
  for (int i = 0; i < kSpins; ++i) {
    if (v_.load(std::memory_order_acquire) == kSet) return;
    cpu_relax();
  }
  uint32_t v = kUnset;
  if (!v_.compare_exchange_strong(v, kSleeping, std::memory_order_acquire) && v == kSet) return;
  do futex_wait(&v_, kSleeping);
  while (v_.load(std::memory_order_acquire) != kSet);
}

void DoneWord::set() {
  // The futex call only uses the word's address, so the waiter may already have left.
  std::atomic<uint32_t>* const w = &v_;
  if (w->exchange(kSet, std::memory_order_acq_rel) == kSleeping) futex_wake(w);
}

}  // namespace kh
