// Per-processor counts that the processor running the caller changes with one plain add (no
// locked instruction), as the kernel's this_cpu_add does, and the barrier a side that waits on
// such counts needs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kh {

// Adds val (modulo 2^64) to the calling processor's entry of a count array. The array holds
// slots + 1 words, stride bytes apart from first: word c belongs to processor c, the last word
// is shared by every processor numbered slots or above and only ever takes locked adds.
// The add is made on the processor whose word it is (a thread moved or preempted before it
// starts again), so no two processors ever write one word without a lock and a sum of the words
// loses nothing. It is not a barrier: only the compiler's order is kept. A side that publishes
// a flag and then decides on the sum calls percpu_sync() between the two.
void this_cpu_add(std::atomic<uint64_t>* first, size_t stride, unsigned slots, uint64_t val);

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
