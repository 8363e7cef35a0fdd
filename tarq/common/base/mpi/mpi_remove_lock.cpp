// Remove lock: holders enter and leave lock-free; the remover refuses new entries and waits in
// bounded rounds until every holder has left.
#include <atomic>

#include "mpi_remove_lock.h"

#include "khost/sched.h"

namespace {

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
        MPI_EventDestroy(&pstLock->stRemoveEvent);
        return eRet;
    }
    (void)MPI_AtomicInitialize(&pstLock->stCount);
    (void)MPI_AtomicInitialize(&pstLock->stLeaving);
    MPI_AtomicInc(&pstLock->stCount);
    MPI_RemovingFlag(pstLock).store(0);
    pstLock->uiMagic = MPI_REMOVE_LOCK_MAGIC;
    pstLock->stSite.pcFile = pcFile;
    pstLock->stSite.pcFunc = pcFunc;
    pstLock->stSite.uiLine = uiLine;
    return MPI_RET_OK;
}

uint8_t MPI_DiyRemoveLockAcquire(MPI_DIY_REMOVE_LOCK_T *pstLock)
{
    MPI_AtomicInc(&pstLock->stCount);
    if (MPI_RemovingFlag(pstLock).load() == 0) {
        return MPI_TRUE;
    }
    MPI_DiyRemoveLockRelease(pstLock);
    return MPI_FALSE;
}

MPI_RESULT_E MPI_DiyRemoveLockReleaseAndWait(MPI_DIY_REMOVE_LOCK_T *pstLock)
{
    // Only the first remover drains; a second one gives its entry back and leaves the object to
    // the first, instead of taking away the object's own count a second time.
    if (MPI_RemovingFlag(pstLock).exchange(1) != 0) {
        MPI_DiyRemoveLockRelease(pstLock);
        return MPI_RET_WRONG_STATE;
    }
    MPI_AtomicDec(&pstLock->stCount);
    if (MPI_AtomicDecreaseRead(&pstLock->stCount) != 0) {
        MPI_MutexEnter(&pstLock->stWaitSem);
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
