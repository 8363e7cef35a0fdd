// Per-processor remove lock: entries and exits on the caller's line, the remover's sums.
#include "mpi_percpu_remove_lock.h"

#include "khost/context.h"
#include "khost/percpu.h"
#include "khost/sched.h"

namespace {

// Entries and exits are counted on the caller's processor slot with a plain add (see
// mpi_percpu.h); every change of ullEnter and ullLeave goes through these two.
void MPI_LockCountEnter(MPI_PERCPU_REMOVE_LOCK_T *pstLock, uint64_t ullCount)
{
    kh::this_cpu_add(&pstLock->astSlot[0].ullEnter, sizeof(MPI_PERCPU_LOCK_SLOT_T), MPI_PERCPU_SLOTS, ullCount);
}

void MPI_LockCountLeave(MPI_PERCPU_REMOVE_LOCK_T *pstLock, uint64_t ullCount)
{
    kh::this_cpu_add(&pstLock->astSlot[0].ullLeave, sizeof(MPI_PERCPU_LOCK_SLOT_T), MPI_PERCPU_SLOTS, ullCount);
}

// The slot whose ullInside a release that saw the removal raises and lowers again (a locked
// word that no plain add touches, so any slot does).
MPI_PERCPU_LOCK_SLOT_T &MPI_LockInsideSlot(MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    return pstLock->astSlot[kh::smp_processor_id() % MPI_PERCPU_SLOTS];
}

uint64_t MPI_LockSum(const MPI_PERCPU_REMOVE_LOCK_T *pstLock, std::atomic<uint64_t> MPI_PERCPU_LOCK_SLOT_T::*pMember)
{
    uint64_t ullSum = 0;
    for (const MPI_PERCPU_LOCK_SLOT_T &stSlot : pstLock->astSlot) {
        ullSum += (stSlot.*pMember).load();
    }
    return ullSum;
}

// Exits are summed before entries: an exit counted here had its entry before it, so a holder
// inside during the whole read is always counted.
int64_t MPI_LockHolders(const MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    const uint64_t ullLeave = MPI_LockSum(pstLock, &MPI_PERCPU_LOCK_SLOT_T::ullLeave);
    const uint64_t ullEnter = MPI_LockSum(pstLock, &MPI_PERCPU_LOCK_SLOT_T::ullEnter);
    return ullEnter > ullLeave ? static_cast<int64_t>(ullEnter - ullLeave) : 0;
}

// Whether some release counted in ullLeave may still touch the lock. Such a release counted
// itself inside before its exit: once the exit is seen, so is that count.
bool MPI_LockReleasesInside(const MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    return MPI_LockSum(pstLock, &MPI_PERCPU_LOCK_SLOT_T::ullInside) != 0;
}

// A release that read the flag just before the removal set it counts its exit without waking the
// remover: the remover looks again a moment later (yielding) before it sleeps, and its sleep is
// bounded, so such an exit delays the removal by MPI_REMOVE_LOCK_WAIT_MS at worst.
constexpr uint32_t MPI_REMOVER_YIELDS = 1000;

}  // namespace

MPI_RESULT_E MPI_PercpuRemoveLockInitialize(MPI_PERCPU_REMOVE_LOCK_T *pstLock, const char *pcFile,
                                            const char *pcFunc, uint32_t uiLine)
{
    if (pstLock == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_RESULT_E eRet = MPI_EventInitialize(&pstLock->stRemoveEvent);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    eRet = MPI_SemaphareInitialize(&pstLock->stWaitSem, 1);
    if (eRet != MPI_RET_OK) {
        MPI_EventDestroy(&pstLock->stRemoveEvent);
        return eRet;
    }
    for (MPI_PERCPU_LOCK_SLOT_T &stSlot : pstLock->astSlot) {
        stSlot.ullEnter.store(0);
        stSlot.ullLeave.store(0);
        stSlot.ullInside.store(0);
    }
    pstLock->stSite.pcFile = pcFile;
    pstLock->stSite.pcFunc = pcFunc;
    pstLock->stSite.uiLine = uiLine;
    MPI_PercpuRemoveLockReopen(pstLock);
    return MPI_RET_OK;
}

void MPI_PercpuRemoveLockReopen(MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    MPI_LockCountEnter(pstLock, 1);  // the object's own entry
    pstLock->uiMagic = MPI_REMOVE_LOCK_MAGIC;
    pstLock->ucRemoving.store(0);
}

uint8_t MPI_PercpuRemoveLockAcquire(MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    // Refused without touching the counts once the removal is seen: entries refused over and
    // over would otherwise keep the remover's sums from ever meeting.
    if (pstLock->ucRemoving.load() != 0) {
        return MPI_FALSE;
    }
    // The entry is counted before the flag is read again, and the remover sets the flag, passes
    // the process-wide barrier and then sums: either the remover's sum sees this entry or this
    // read sees the flag. Only the compiler's order is needed here.
    MPI_LockCountEnter(pstLock, 1);
    if (pstLock->ucRemoving.load() == 0) {
        return MPI_TRUE;
    }
    MPI_PercpuRemoveLockRelease(pstLock);
    return MPI_FALSE;
}

void MPI_PercpuRemoveLockRelease(MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    if (pstLock->ucRemoving.load() == 0) {
        MPI_LockCountLeave(pstLock, 1);  // the only and last touch
        return;
    }
    // Counted inside (a locked add, a full barrier) before the exit, so that the remover, once it
    // sees the exit, also sees this release still touching the lock until it has signalled.
    MPI_PERCPU_LOCK_SLOT_T &stSlot = MPI_LockInsideSlot(pstLock);
    stSlot.ullInside.fetch_add(1);
    MPI_LockCountLeave(pstLock, 1);
    MPI_EventSignal(&pstLock->stRemoveEvent);
    stSlot.ullInside.fetch_sub(1);  // last touch: the remover may return from here on
}

MPI_RESULT_E MPI_PercpuRemoveLockReleaseAndWait(MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    // Only the first remover drains; a second one gives its entry back and leaves the object to
    // the first, instead of taking away the object's own entry a second time.
    if (pstLock->ucRemoving.exchange(1) != 0) {
        MPI_PercpuRemoveLockRelease(pstLock);
        return MPI_RET_WRONG_STATE;
    }
    MPI_LockCountLeave(pstLock, 2);  // the object's own entry and the caller's
    // Entries counted with plain adds by holders that read the flag still clear are seen by the
    // sums from here on.
    kh::percpu_sync();
    for (uint32_t uiRound = 0; uiRound < MPI_REMOVER_YIELDS && MPI_LockHolders(pstLock) != 0; ++uiRound) {
        kh::cond_resched();
    }
    if (MPI_LockHolders(pstLock) != 0) {
        MPI_MutexEnter(&pstLock->stWaitSem);
        while (MPI_LockHolders(pstLock) != 0) {
            MPI_EventWaitWithMutex(&pstLock->stRemoveEvent, &pstLock->stWaitSem, MPI_REMOVE_LOCK_WAIT_MS);
        }
        MPI_MutexLeave(&pstLock->stWaitSem);
    }
    // The last holders may still be signalling: the caller frees the object next.
    while (MPI_LockReleasesInside(pstLock)) {
        kh::cond_resched();
    }
    return MPI_RET_OK;
}

MPI_RESULT_E MPI_PercpuRemoveLockRemove(MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    if (pstLock == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    if (MPI_PercpuRemoveLockAcquire(pstLock) != MPI_TRUE) {
        return MPI_RET_WRONG_STATE;
    }
    return MPI_PercpuRemoveLockReleaseAndWait(pstLock);
}

void MPI_PercpuRemoveLockDestroy(MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    pstLock->uiMagic = MPI_REMOVE_LOCK_MAGIC_DESTROYED;
    MPI_EventDestroy(&pstLock->stRemoveEvent);
}

int64_t MPI_PercpuRemoveLockCount(const MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    return MPI_LockHolders(pstLock);
}

bool MPI_PercpuRemoveLockRemoving(const MPI_PERCPU_REMOVE_LOCK_T *pstLock)
{
    return pstLock->ucRemoving.load() != 0;
}
