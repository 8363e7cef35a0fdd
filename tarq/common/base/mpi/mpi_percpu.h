// Counts that every I/O raises and lowers, spread over processors: each processor changes only
// its own cache line, and a read sums the lines. Each line keeps two counts that only grow (ups
// and downs), so a read that sums the downs before the ups never misses a count taken before it
// and never goes below the number of holders that stayed inside during the whole read: the total
// is exact whenever nothing moves, and a wait for zero cannot end while a holder is still in.
#ifndef MPI_PERCPU_H
#define MPI_PERCPU_H

#include <atomic>
#include <cstdint>

#include "khost/context.h"

constexpr uint32_t MPI_PERCPU_SLOTS = 16;

// Padded rather than aligned, since the objects holding counts come from the driver's
// allocator, which aligns to 8 bytes only. A full line of padding follows each slot's counts
// (and precedes the first slot's): whatever the alignment, no cache line holds counts of two
// slots, nor a slot's counts and a neighbouring field of the object holding them. With only 64
// bytes from one slot's start to the next, a slot whose counts straddled a line boundary shared
// that line with the next slot's counts.
constexpr uint32_t MPI_PERCPU_LINE = 64;

// One processor's counts.
struct MPI_PERCPU_SLOT_T {
    std::atomic<uint64_t> ullUp;
    std::atomic<uint64_t> ullDown;
    uint8_t aucPad[MPI_PERCPU_LINE];
};
static_assert(sizeof(MPI_PERCPU_SLOT_T) == 2 * sizeof(uint64_t) + MPI_PERCPU_LINE);

struct MPI_PERCPU_COUNT_T {
    uint8_t aucLead[MPI_PERCPU_LINE];
    MPI_PERCPU_SLOT_T astSlot[MPI_PERCPU_SLOTS];
};
static_assert(sizeof(MPI_PERCPU_COUNT_T) == MPI_PERCPU_LINE + sizeof(MPI_PERCPU_SLOT_T) * MPI_PERCPU_SLOTS);

// The calling processor's slot (inline: every I/O takes it several times).
inline MPI_PERCPU_SLOT_T &MPI_PercpuSlot(MPI_PERCPU_COUNT_T *pstCount)
{
    return pstCount->astSlot[kh::smp_processor_id() % MPI_PERCPU_SLOTS];
}

inline void MPI_PercpuInc(MPI_PERCPU_COUNT_T *pstCount)
{
    MPI_PercpuSlot(pstCount).ullUp.fetch_add(1);
}

inline void MPI_PercpuDec(MPI_PERCPU_COUNT_T *pstCount)
{
    MPI_PercpuSlot(pstCount).ullDown.fetch_add(1);
}

// Ups minus downs over every line (never below 0).
int64_t MPI_PercpuRead(const MPI_PERCPU_COUNT_T *pstCount);
// Sets the total to llValue (at initialisation, or by a test standing for holders).
void MPI_PercpuSet(MPI_PERCPU_COUNT_T *pstCount, int64_t llValue);

#endif
