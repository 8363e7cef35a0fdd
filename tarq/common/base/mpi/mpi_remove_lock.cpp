// Remove lock: holders enter and leave lock-free; the remover refuses new entries and waits in
// bounded rounds until every holder has left.
#include <atomic>

#include "mpi_remove_lock.h"

#include "mpi_mem.h"
#include "mpi_percpu_remove_lock.h"

#include "khost/sched.h"

namespace {

// Counts the object itself and its holders in stCount, and lets one remover bring that count to
// zero before the object is freed. Acquire raises the count and then reads the removing flag; the
// remover sets the flag first and reads the count afterwards, so an entry is either refused or
// waited for. Release marks itself in stLeaving around its last touches of the lock, and the
// remover waits for that count too. When pstPercpu is set, entering, leaving, waiting and counting
// go to the per-processor lock instead. The flag is a plain byte in the record, so these routines
// reach it through an atomic_ref.
std::atomic_ref<uint8_t> MPI_RemovingFlag(MPI_DIY_REMOVE_LOCK_T *pstLock)
{
    return std::atomic_ref<uint8_t>(pstLock->ucRemoving);
}

}  // namespace

MPI_RESULT_E MPI_DiyRemoveLockInitialize(MPI_DIY_REMOVE_LOCK_T *pstLock, const char *pcFile,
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
        // The semaphore failed after the event was set up, so the event is undone here and the
        // caller has nothing to destroy.
        MPI_EventDestroy(&pstLock->stRemoveEvent);
        return eRet;
    }
    (void)MPI_AtomicInitialize(&pstLock->stCount);
    (void)MPI_AtomicInitialize(&pstLock->stLeaving);
    // The object's own entry: balanced enters and releases leave the count at 1 or more until the
    // remover takes this one away.
    MPI_AtomicInc(&pstLock->stCount);
    MPI_RemovingFlag(pstLock).store(0);
    pstLock->uiMagic = MPI_REMOVE_LOCK_MAGIC;
    pstLock->stSite.pcFile = pcFile;
    pstLock->stSite.pcFunc = pcFunc;
    pstLock->stSite.uiLine = uiLine;
    pstLock->pstPercpu = nullptr;
    return MPI_RET_OK;
}

// The plain lock is initialised as well, because MPI_DiyRemoveLockDestroy destroys its event
// whichever way the entries are counted. On failure the per-processor part is undone and its
// memory freed, so the caller owns nothing.
MPI_RESULT_E MPI_DiyRemoveLockInitializePercpu(MPI_DIY_REMOVE_LOCK_T *pstLock, const char *pcFile,
                                               const char *pcFunc, uint32_t uiLine)
{
    if (pstLock == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    auto *pstPercpu = static_cast<MPI_PERCPU_REMOVE_LOCK_T *>(
        MPI_ZMemAlloc(sizeof(MPI_PERCPU_REMOVE_LOCK_T), kh::GFP_KERNEL));
    if (pstPercpu == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    MPI_RESULT_E eRet = MPI_PercpuRemoveLockInitialize(pstPercpu, pcFile, pcFunc, uiLine);
    if (eRet == MPI_RET_OK) {
        eRet = MPI_DiyRemoveLockInitialize(pstLock, pcFile, pcFunc, uiLine);
        if (eRet != MPI_RET_OK) {
            MPI_PercpuRemoveLockDestroy(pstPercpu);
        }
    }
    if (eRet != MPI_RET_OK) {
        MPI_MemFree(pstPercpu, sizeof(MPI_PERCPU_REMOVE_LOCK_T));
        return eRet;
    }
    // Set last: MPI_DiyRemoveLockInitialize stores nullptr in this field, so an earlier assignment
    // would be lost and the allocation with it.
    pstLock->pstPercpu = pstPercpu;
    return MPI_RET_OK;
}

MPI_RESULT_E MPI_DiyRemoveLockReopen(MPI_DIY_REMOVE_LOCK_T *pstLock)
{
    if (pstLock->pstPercpu != nullptr) {
        // A lock still open keeps its entries: a second own entry would never be given back.
        if (MPI_PercpuRemoveLockRemoving(pstLock->pstPercpu)) {
            MPI_PercpuRemoveLockReopen(pstLock->pstPercpu);
        }
        return MPI_RET_OK;
    }
    // The plain lock is built anew with its recorded site: the count goes back to 1 and the
    // removing flag to 0. This holds only once the removal has ended, since entries still held
    // would vanish from the count.
    MPI_EventDestroy(&pstLock->stRemoveEvent);
    return MPI_DiyRemoveLockInitialize(pstLock, pstLock->stSite.pcFile, pstLock->stSite.pcFunc,
                                       pstLock->stSite.uiLine);
}

void MPI_DiyRemoveLockDestroy(MPI_DIY_REMOVE_LOCK_T *pstLock)
{
    pstLock->uiMagic = MPI_REMOVE_LOCK_MAGIC_DESTROYED;
    MPI_EventDestroy(&pstLock->stRemoveEvent);
    if (pstLock->pstPercpu != nullptr) {
        MPI_PercpuRemoveLockDestroy(pstLock->pstPercpu);
        MPI_MemFree(pstLock->pstPercpu, sizeof(MPI_PERCPU_REMOVE_LOCK_T));
        // Cleared so that no later call on this record is routed to the freed lock.
        pstLock->pstPercpu = nullptr;
    }
}

// A plain lock that is open and idle reads 1, with two holders 3, and 0 once drained. Others may
// enter or leave meanwhile, so the value is a snapshot.
int64_t MPI_DiyRemoveLockCount(const MPI_DIY_REMOVE_LOCK_T *pstLock)
{
    if (pstLock->pstPercpu != nullptr) {
        return MPI_PercpuRemoveLockCount(pstLock->pstPercpu);
    }
    return MPI_AtomicRead(&pstLock->stCount);
}

void MPI_DiyRemoveLockRelease(MPI_DIY_REMOVE_LOCK_T *pstLock)
{
    if (pstLock->pstPercpu != nullptr) {
        MPI_PercpuRemoveLockRelease(pstLock->pstPercpu);
        return;
    }
    // Raised before the count drops: otherwise the remover could see a count of 0 and nobody
    // leaving, and return while this thread is about to signal the event.
    MPI_AtomicInc(&pstLock->stLeaving);
    if (MPI_AtomicDecreaseRead(&pstLock->stCount) == 0) {
        MPI_EventSignal(&pstLock->stRemoveEvent);
    }
    MPI_AtomicDec(&pstLock->stLeaving);
}

uint8_t MPI_DiyRemoveLockAcquire(MPI_DIY_REMOVE_LOCK_T *pstLock)
{
    if (pstLock->pstPercpu != nullptr) {
        return MPI_PercpuRemoveLockAcquire(pstLock->pstPercpu);
    }
    // Counted before the flag is read. The other way round, a remover could set the flag and find
    // the count at 0 between the two steps, and this caller would enter an object about to be
    // freed.
    MPI_AtomicInc(&pstLock->stCount);
    if (MPI_RemovingFlag(pstLock).load() == 0) {
        return MPI_TRUE;
    }
    // The refused entry leaves through the ordinary release, so if it is the last one counted it
    // also wakes the remover.
    MPI_DiyRemoveLockRelease(pstLock);
    return MPI_FALSE;
}

MPI_RESULT_E MPI_DiyRemoveLockReleaseAndWait(MPI_DIY_REMOVE_LOCK_T *pstLock)
{
    if (pstLock->pstPercpu != nullptr) {
        return MPI_PercpuRemoveLockReleaseAndWait(pstLock->pstPercpu);
    }
    // Only the first remover drains; a second one gives its entry back and leaves the object to
    // the first, instead of taking away the object's own count a second time.
    if (MPI_RemovingFlag(pstLock).exchange(1) != 0) {
        MPI_DiyRemoveLockRelease(pstLock);
        return MPI_RET_WRONG_STATE;
    }
    // Two entries go: the object's own, then the remover's. With one other holder the count runs
    // 3, 2, 1, so the remover waits; that holder's release brings it to 0 and signals.
    MPI_AtomicDec(&pstLock->stCount);
    if (MPI_AtomicDecreaseRead(&pstLock->stCount) != 0) {
        MPI_MutexEnter(&pstLock->stWaitSem);
        // Release signals without taking stWaitSem, so a signal may fall between this read and the
        // wait; the bounded wait then ends by itself and the count is read again.
        while (MPI_AtomicRead(&pstLock->stCount) != 0) {
            MPI_EventWaitWithMutex(&pstLock->stRemoveEvent, &pstLock->stWaitSem,
                                   MPI_REMOVE_LOCK_WAIT_MS);
        }
        MPI_MutexLeave(&pstLock->stWaitSem);
    }
    // The last holders may still be signalling: the caller frees the object next.
    while (MPI_AtomicRead(&pstLock->stLeaving) != 0) {
        kh::cond_resched();
    }
    return MPI_RET_OK;
}

// The caller needs no entry of its own, as one is taken here and used up by the wait. Two removers
// may both get in before the flag is set; the exchange then turns one of them away with 1047.
MPI_RESULT_E MPI_DiyRemoveLockRemove(MPI_DIY_REMOVE_LOCK_T *pstLock)
{
    if (pstLock == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // A refused entry means another removal has begun: this one stops here rather than
    // subtracting an entry it never took.
    if (MPI_DiyRemoveLockAcquire(pstLock) != MPI_TRUE) {
        return MPI_RET_WRONG_STATE;
    }
    return MPI_DiyRemoveLockReleaseAndWait(pstLock);
}
