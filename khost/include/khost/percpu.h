// Per-processor counts that the processor running the caller changes with one plain add (no
// locked instruction), as the kernel's this_cpu_add does, and the barrier a side that waits on
// such counts needs.
#pragma once

#if defined(__x86_64__)
#include <sys/rseq.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kh {

namespace percpu_detail {
// How own-processor adds are made, decided once (see percpu_plain_adds).
enum Mode : int { kUndecided = 0, kLocked = 1, kPlain = 2 };
extern std::atomic<int> g_mode;
// Everything but a plain add that goes through at the first try.
void add_slow(char* first, size_t stride, unsigned slots, uint64_t val);

#if defined(__x86_64__)
// The calling thread's restartable-sequence area, which the C library registers.
inline struct rseq* rseq_area() {
  return reinterpret_cast<struct rseq*>(static_cast<char*>(__builtin_thread_pointer()) + __rseq_offset);
}

// The thread's processor number from its area, negative when the area was never registered.
inline int32_t rseq_cpu(const struct rseq* area) {
  return static_cast<int32_t>(__atomic_load_n(&area->cpu_id, __ATOMIC_RELAXED));
}

// Adds val to *word only if the thread still runs on processor cpu; false when it did not add.
// The kernel restarts the sequence at its abort handler when the thread is preempted, moved or
// signalled between the check of the processor number and the add, so the add always lands on
// the word of the processor it runs on. The sequence's descriptor lies in the caller's own
// object, so the thread's pointer to it is cleared on the way out (the kernel clears it on an
// abort): an unloaded module leaves no thread pointing into it. The descriptor and the abort
// handler join the section group of the code they belong to ("?"), so that where the linker
// keeps one copy of an inline function, it drops the others' with them.
inline bool add_on(struct rseq* area, int32_t cpu, uint64_t* word, uint64_t val) {
  asm goto(
      // The descriptor: version, flags, start, length up to the commit, abort handler.
      ".pushsection __rseq_cs, \"aw?\"\n\t"
      ".balign 32\n\t"
      "3:\n\t"
      ".long 0x0, 0x0\n\t"
      ".quad 1f, (2f - 1f), 4f\n\t"
      ".popsection\n\t"
      "leaq 3b(%%rip), %%rax\n\t"
      "movq %%rax, %[rseq_cs]\n\t"
      "1:\n\t"
      "cmpl %[cpu], %[cpu_id]\n\t"
      "jnz 4f\n\t"
      "addq %[val], %[word]\n\t"
      "2:\n\t"
      "movq $0, %[rseq_cs]\n\t"
      ".pushsection __rseq_failure, \"ax?\"\n\t"
      // ud1 with the registered signature as its displacement: the four bytes before the
      // handler, which the kernel checks before it jumps there.
      ".byte 0x0f, 0xb9, 0x3d\n\t"
      ".long 0x53053053\n\t"
      "4:\n\t"
      "movq $0, %[rseq_cs]\n\t"
      "jmp %l[aborted]\n\t"
      ".popsection\n\t"
      :
      : [cpu] "r"(cpu), [cpu_id] "m"(area->cpu_id), [rseq_cs] "m"(area->rseq_cs), [word] "m"(*word),
        [val] "er"(val)
      : "memory", "cc", "rax"
      : aborted);
  return true;
aborted:
  return false;
}
#endif
}  // namespace percpu_detail

// Adds val (modulo 2^64) to the calling processor's entry of a count array. The array holds
// slots + 1 words, stride bytes apart from first: word c belongs to processor c, the last word
// is shared by every processor numbered slots or above and only ever takes locked adds.
// The add is made on the processor whose word it is (a thread moved or preempted before it
// starts again), so no two processors ever write one word without a lock and a sum of the words
// loses nothing. It is not a barrier: only the compiler's order is kept. A side that publishes
// a flag and then decides on the sum calls percpu_sync() between the two.
// Inline, so the common case costs a processor check and one plain add in the caller.
inline void this_cpu_add(std::atomic<uint64_t>* first, size_t stride, unsigned slots, uint64_t val) {
  auto* base = reinterpret_cast<char*>(first);
#if defined(__x86_64__)
  using namespace percpu_detail;
  if (g_mode.load(std::memory_order_acquire) == kPlain) {
    struct rseq* area = rseq_area();
    const int32_t cpu = rseq_cpu(area);
    if (cpu >= 0 && static_cast<unsigned>(cpu) < slots &&
        add_on(area, cpu, reinterpret_cast<uint64_t*>(base + static_cast<size_t>(cpu) * stride), val)) {
      return;
    }
  }
#endif
  percpu_detail::add_slow(base, stride, slots, val);
}

// Between a store and the loads that follow it in the caller: once it returns, every add of
// this_cpu_add that another thread made before that thread's next load of any word is visible
// to the caller's following loads, or that thread's next load sees the caller's store. With
// adds and a flag read in that order on one side, and the flag stored, percpu_sync() and the
// counts summed on the other, either the sum counts the add or the adder sees the flag.
// Costs a system call that interrupts every processor running a thread of the process (a few
// microseconds): never on the I/O road, only where a count is drained or decided on.
void percpu_sync();

// Whether this process's own-processor adds are plain adds (true) or locked adds (false: no
// restartable-sequence area, no expedited membarrier, not x86-64, or VX_PERCPU_LOCKED=1 in the
// environment). Decided once, at the first count or barrier, and never changed.
bool percpu_plain_adds();

}  // namespace kh
