// Counts that every I/O raises and lowers, spread over processors: each processor changes only
// its own cache line, and a read sums the lines. Each line keeps two counts that only grow (ups
// and downs), so a read that sums the downs before the ups never misses a count taken before it
// and never goes below the number of holders that stayed inside during the whole read: the total
// is exact whenever nothing moves, and a wait for zero cannot end while a holder is still in.
// A processor changes its own line with a plain add (kh::this_cpu_add): a side that changes a
// flag and then waits on the sum reads it with MPI_PercpuRead, which orders the two.
#ifndef MPI_PERCPU_H
#define MPI_PERCPU_H

#include <atomic>
#include <cstdint>

#include "khost/percpu.h"

constexpr uint32_t MPI_PERCPU_SLOTS = 16;

// Padded rather than aligned, since the objects holding counts come from the driver's
// allocator, which aligns to 8 bytes only. A full line of padding follows each slot's counts
// (and precedes the first slot's): whatever the alignment, no cache line holds counts of two
// slots, nor a slot's counts and a neighbouring field of the object holding them. With only 64
// bytes from one slot's start to the next, a slot whose counts straddled a line boundary shared
// that line with the next slot's counts. The padding is two lines: x86 processors fetch lines in
// 128-byte pairs, so with one line between them neighbouring processors' counts still pulled
// each other's pair away (at 8 submitting threads the adds cost about twice as much).
constexpr uint32_t MPI_PERCPU_LINE = 128;

// One processor's counts.
struct MPI_PERCPU_SLOT_T {
    std::atomic<uint64_t> ullUp;
    std::atomic<uint64_t> ullDown;
    uint8_t aucPad[MPI_PERCPU_LINE];
};
static_assert(sizeof(MPI_PERCPU_SLOT_T) == 2 * sizeof(uint64_t) + MPI_PERCPU_LINE);

// A slot per processor below MPI_PERCPU_SLOTS, and one shared by the processors numbered above,
// which count there with locked adds.
struct MPI_PERCPU_COUNT_T {
    uint8_t aucLead[MPI_PERCPU_LINE];
    MPI_PERCPU_SLOT_T astSlot[MPI_PERCPU_SLOTS + 1];
};
static_assert(sizeof(MPI_PERCPU_COUNT_T) == MPI_PERCPU_LINE + sizeof(MPI_PERCPU_SLOT_T) * (MPI_PERCPU_SLOTS + 1));

// A count on the calling processor's slot. Only a compiler barrier: a holder that counts itself
// and then reads a flag may read it before its count is seen; the side that stores the flag
// reads the sum with MPI_PercpuRead, whose barrier makes up for it.
inline void MPI_PercpuInc(MPI_PERCPU_COUNT_T *pstCount)
{
    kh::this_cpu_add(&pstCount->astSlot[0].ullUp, sizeof(MPI_PERCPU_SLOT_T), MPI_PERCPU_SLOTS, 1);
}

inline void MPI_PercpuDec(MPI_PERCPU_COUNT_T *pstCount)
{
    kh::this_cpu_add(&pstCount->astSlot[0].ullDown, sizeof(MPI_PERCPU_SLOT_T), MPI_PERCPU_SLOTS, 1);
}

// Ups minus downs over every line (never below 0). Every read first passes the process-wide
// barrier (kh::percpu_sync, microseconds), so that a reader that changed a flag before it sees
// every count taken by a holder that read the flag unchanged: callable from drains, waits and
// management queries, never from the I/O road.
int64_t MPI_PercpuRead(const MPI_PERCPU_COUNT_T *pstCount);
// The same sum without the barrier, for queries that only report the number (a listing reads it
// for every disk): a count taken a moment before may be missing from it.
int64_t MPI_PercpuPeek(const MPI_PERCPU_COUNT_T *pstCount);
// Sets the total to llValue (at initialisation, or by a test standing for holders).
void MPI_PercpuSet(MPI_PERCPU_COUNT_T *pstCount, int64_t llValue);

#endif
