// Events: a wait queue with a signalled flag, waited on with the semaphore pattern.
#include <atomic>
#include <thread>

#include "khost/sync.h"
#include "mpi_lock.h"
#include "mpi_time.h"

namespace {

// The flag is a plain integer in the record, so signaller and waiter reach it through an atomic
// view and need no common lock.
std::atomic_ref<uint32_t> MPI_EventFlag(MPI_EVENT_T *pstEvent)
{
    return std::atomic_ref<uint32_t>(pstEvent->uiSignalled);
}

}  // namespace

MPI_RESULT_E __MPI_EventInitialize(MPI_EVENT_T *pstEvent, const char *pcFile,
                                   const char *pcFunc, uint32_t uiLine)
{
    if (pstEvent == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_KobjConstruct(&pstEvent->stWaitQueue);
    pstEvent->uiMagic = MPI_EVENT_MAGIC;
    pstEvent->stSite.pcFile = pcFile;
    pstEvent->stSite.pcFunc = pcFunc;
    pstEvent->stSite.uiLine = uiLine;
    MPI_EventFlag(pstEvent).store(0);
    return MPI_RET_OK;
}

void MPI_EventSignal(MPI_EVENT_T *pstEvent)
{
    if (pstEvent == nullptr) {
        return;
    }
    if (pstEvent->uiMagic != MPI_EVENT_MAGIC) {
        MPI_PANIC_HERE();
    }
    // The flag is set before the wake because a woken waiter tests it again: woken first, it could
    // still read 0 and go back to sleep.
    MPI_EventFlag(pstEvent).store(1);
    MPI_KobjGet(&pstEvent->stWaitQueue)->wake_up_all();
}

// The caller must hold pstSem, which is left for the wait and held again on return. A timeout is
// not reported, so the caller must look at its own condition again.
void MPI_EventWaitWithMutex(MPI_EVENT_T *pstEvent, MPI_SEMAPHORE_T *pstSem, uint32_t uiTimeoutMs)
{
    if (pstEvent == nullptr || pstSem == nullptr) {
        return;
    }
    if (pstEvent->uiMagic != MPI_EVENT_MAGIC) {
        MPI_PANIC_HERE();
    }
    MPI_MutexLeave(pstSem);
    std::this_thread::yield();
    // The division rounds down: at 100 ticks per second, 5 ms would give 0 ticks and the wait
    // below would be skipped.
    uint64_t ullTicks = static_cast<uint64_t>(uiTimeoutMs) * MPI_TICKS_PER_SECOND / 1000;
    if (MPI_EventFlag(pstEvent).load() == 0 && ullTicks != 0) {
        MPI_KobjGet(&pstEvent->stWaitQueue)
            ->wait_timeout([pstEvent] { return MPI_EventFlag(pstEvent).load() != 0; }, ullTicks);
    }
    // Ending the wait resets the event, so one signalled beforehand does not block.
    MPI_EventFlag(pstEvent).store(0);
    MPI_MutexEnter(pstSem);
}

void MPI_EventDestroy(MPI_EVENT_T *pstEvent)
{
    if (pstEvent == nullptr) {
        return;
    }
    if (pstEvent->uiMagic != MPI_EVENT_MAGIC) {
        MPI_PANIC_HERE();
    }
    pstEvent->uiMagic = 0;
    __MPI_EventDestroy(pstEvent);
}

void __MPI_EventDestroy(MPI_EVENT_T *pstEvent)
{
    if (pstEvent != nullptr) {
        pstEvent->uiMagic = MPI_EVENT_MAGIC_DESTROYED;
    }
}
