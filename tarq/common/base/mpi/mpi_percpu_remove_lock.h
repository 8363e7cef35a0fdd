// Remove lock of objects that every I/O enters: each processor counts its entries and exits on
// its own cache line, so entering and leaving write no line that other processors write. The
// remover switches the lock to removing (new entries are refused) and waits until the sums show
// no holder; the total is exact whenever nothing moves (see mpi_percpu.h).
#ifndef MPI_PERCPU_REMOVE_LOCK_H
#define MPI_PERCPU_REMOVE_LOCK_H

#include <atomic>
#include <cstdint>

#include "mpi_base.h"
#include "mpi_lock.h"
#include "mpi_percpu.h"
#include "mpi_remove_lock.h"

// One processor's counts: entries taken, entries given back, and releases still inside the lock
// after their exit was counted (only releases that saw the removal: they wake the remover, which
// returns only once none is inside). ullInside goes up and down on the slot the release took.
// Followed by a full line of padding, so that no line holds counts of two slots, nor the last
// slot's counts and the removing flag that every entry and release reads (see mpi_percpu.h).
struct MPI_PERCPU_LOCK_SLOT_T {
    std::atomic<uint64_t> ullEnter;
    std::atomic<uint64_t> ullLeave;
    std::atomic<uint64_t> ullInside;
    uint8_t aucPad[MPI_PERCPU_LINE];
};
static_assert(sizeof(MPI_PERCPU_LOCK_SLOT_T) == 3 * sizeof(uint64_t) + MPI_PERCPU_LINE);

// A slot per processor below MPI_PERCPU_SLOTS and one shared by those numbered above.
struct MPI_PERCPU_REMOVE_LOCK_T {
    MPI_PERCPU_LOCK_SLOT_T astSlot[MPI_PERCPU_SLOTS + 1];
    uint32_t uiMagic;
    std::atomic<uint8_t> ucRemoving;
    MPI_EVENT_T stRemoveEvent;
    MPI_SEMAPHORE_T stWaitSem;
    MPI_SITE_T stSite;
};

// Zeroes the counts and opens the lock with the object's own entry.
MPI_RESULT_E MPI_PercpuRemoveLockInitialize(MPI_PERCPU_REMOVE_LOCK_T *pstLock, const char *pcFile,
                                            const char *pcFunc, uint32_t uiLine);
#define MPI_PercpuRemoveLockInit(l) MPI_PercpuRemoveLockInitialize((l), MPI_SITE)

// Opens again a lock whose removal has ended, for a new life of the same object. The counts are
// kept (an entry refused during the removal may still be giving itself back).
void MPI_PercpuRemoveLockReopen(MPI_PERCPU_REMOVE_LOCK_T *pstLock);

// 1 when the caller has entered, 0 once the removal has begun.
uint8_t MPI_PercpuRemoveLockAcquire(MPI_PERCPU_REMOVE_LOCK_T *pstLock);

// A holder leaves; one that sees the removal wakes the remover, which sums the counts again. One
// that does not see it only counts its exit (one plain add on its processor's line): a remover that began meanwhile
// finds the exit when it looks again.
void MPI_PercpuRemoveLockRelease(MPI_PERCPU_REMOVE_LOCK_T *pstLock);

// As for the plain lock: the remover holds one entry; 1024 once every other holder has left,
// 1047 (the caller's entry given back) when another removal had already begun.
MPI_RESULT_E MPI_PercpuRemoveLockReleaseAndWait(MPI_PERCPU_REMOVE_LOCK_T *pstLock);
MPI_RESULT_E MPI_PercpuRemoveLockRemove(MPI_PERCPU_REMOVE_LOCK_T *pstLock);

void MPI_PercpuRemoveLockDestroy(MPI_PERCPU_REMOVE_LOCK_T *pstLock);

// Entries held, the object's own included while the lock is open (the plain lock's stCount).
int64_t MPI_PercpuRemoveLockCount(const MPI_PERCPU_REMOVE_LOCK_T *pstLock);
// Whether a removal has begun (entries are refused).
bool MPI_PercpuRemoveLockRemoving(const MPI_PERCPU_REMOVE_LOCK_T *pstLock);

#endif
