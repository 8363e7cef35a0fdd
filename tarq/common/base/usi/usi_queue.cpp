// Work queues: creation with their worker threads, the worker loop and its stop, and destroy.
#include <cstdio>
#include <cstring>

#include "khost/sched.h"
#include "kls_print.h"
#include "usi.h"

#define USI_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_USI, 33, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// A stopping worker leaves only when no work waits, so a stopping queue runs every waiting work
// first. Returns true when the worker has left; it then touches neither queue nor worker again.
bool USI_WorkerTryStop(USI_WORKQUEUE_T *pstQueue, USI_WORKER_T *pstWorker)
{
    MPI_SpinLockEnter(&pstQueue->stWorkLock);
    bool bWaiting = pstQueue->uiWorkCount != 0;
    MPI_SpinLockLeave(&pstQueue->stWorkLock);
    if (bWaiting) {
        return false;
    }
    // Logged before the count drops: once the last worker has signalled, the destroyer frees the
    // workers, this one's name included.
    USI_LOG(KLS_LOG_INFO, "Worker {%s} is down.", pstWorker->acName);
    MPI_MutexEnter(&pstQueue->stSem);
    if (MPI_AtomicDecreaseRead(&pstQueue->stRunningWorkers) == 0) {
        MPI_AtomicSet(&pstQueue->stState, USI_QUEUE_STOPPED);
        MPI_EventSignal(&pstQueue->stEvent);
    }
    MPI_MutexLeave(&pstQueue->stSem);
    return true;
}

void USI_WorkerLoop(void *pData)
{
    auto *pstWorker = static_cast<USI_WORKER_T *>(pData);
    USI_WORKQUEUE_T *pstQueue = pstWorker->pstWorkQueue;

    MPI_MutexEnter(&pstQueue->stSem);
    int32_t iRunning = MPI_AtomicReadIncrease(&pstQueue->stRunningWorkers);
    USI_LOG(KLS_LOG_INFO, "Worker {%s} is running.", pstWorker->acName);
    // Only a queue still starting becomes running: a destroy that began meanwhile keeps its stop.
    if (static_cast<uint32_t>(iRunning) == pstQueue->uiWorkerCount &&
        MPI_AtomicRead(&pstQueue->stState) == USI_QUEUE_CREATED) {
        MPI_AtomicSet(&pstQueue->stState, USI_QUEUE_RUNNING);
        MPI_EventSignal(&pstQueue->stEvent);
    }
    MPI_MutexLeave(&pstQueue->stSem);

    for (;;) {
        // A worker that starts only after the others stopped the queue (a creation that failed
        // part-way) finds it stopped already and leaves the same way.
        if (MPI_AtomicRead(&pstQueue->stState) >= USI_QUEUE_STOPPING &&
            USI_WorkerTryStop(pstQueue, pstWorker)) {
            return;
        }
        pstQueue->pfnQueueRoutine(pstQueue, pstWorker);
        pstQueue->pfnWatchDog(pstWorker, 0);
    }
}

void USI_WaitForState(USI_WORKQUEUE_T *pstQueue, int32_t iState)
{
    // The workers sleep on the same event and a wait clears it: a worker that announces the state
    // and then sleeps can take its own wake-up before this side sees it. Looking at the state
    // needs neither the event nor the clock.
    while (MPI_AtomicRead(&pstQueue->stState) != iState) {
        kh::cond_resched();
    }
}

void USI_QueueFree(USI_WORKQUEUE_T *pstQueue)
{
    MPI_EventDestroy(&pstQueue->stEvent);
    MPI_SpinLockDestroy(&pstQueue->stWorkLock);
    (void)MPI_MemFree(pstQueue, sizeof(USI_WORKQUEUE_T));
}

MPI_RESULT_E USI_QueuePrepare(USI_WORKQUEUE_T *pstQueue, const char *pcName, uint32_t uiWorkers,
                              uint32_t uiStep, USI_QUEUE_ROUTINE_T pfnRoutine)
{
    if (MPI_SemaphareInitialize(&pstQueue->stSem, 1) != MPI_RET_OK ||
        MPI_EventInitialize(&pstQueue->stEvent) != MPI_RET_OK ||
        MPI_SpinLockInitialize(&pstQueue->stWorkLock) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    snprintf(pstQueue->acName, sizeof(pstQueue->acName), "%s", pcName);
    USI_ListInit(&pstQueue->stWorkerList);
    USI_ListInit(&pstQueue->stQueueList);
    USI_ListInit(&pstQueue->stWorkList);
    pstQueue->uiWorkerCount = uiWorkers;
    pstQueue->uiStepSize = uiStep;
    pstQueue->uiWaitMs = USI_WAIT_MS;
    pstQueue->pfnQueueRoutine = pfnRoutine != nullptr ? pfnRoutine : USI_DefaultRoutine;
    pstQueue->pfnWatchDog = USI_WatchDogTimer;
    (void)MPI_AtomicInitialize(&pstQueue->stState);
    MPI_AtomicSet(&pstQueue->stState, USI_QUEUE_CREATED);
    (void)MPI_AtomicInitialize(&pstQueue->stRunningWorkers);
    return MPI_RET_OK;
}

// "<queue name>_<number>"; a queue name of full length is cut so that the number always fits.
void USI_WorkerName(char (&acName)[USI_WORKER_NAME_LEN], const char *pcQueueName, uint32_t uiNumber)
{
    char acNumber[16];
    int iNumberLen = snprintf(acNumber, sizeof(acNumber), "_%u", uiNumber);
    size_t ulNumberLen = iNumberLen > 0 ? static_cast<size_t>(iNumberLen) : 0;
    size_t ulNameLen = strnlen(pcQueueName, sizeof(acName) - 1 - ulNumberLen);
    std::memcpy(acName, pcQueueName, ulNameLen);
    std::memcpy(acName + ulNameLen, acNumber, ulNumberLen + 1);
}

// Starts worker number uiNumber (counted from 1); 1024 or 1030 after its ERROR line.
MPI_RESULT_E USI_WorkerStart(USI_WORKQUEUE_T *pstQueue, uint32_t uiNumber)
{
    auto *pstWorker =
        static_cast<USI_WORKER_T *>(MPI_ZMemAlloc(sizeof(USI_WORKER_T), kh::GFP_KERNEL));
    if (pstWorker == nullptr) {
        USI_LOG(KLS_LOG_ERROR, "Allocating the {%u} worker fail when Creating work queue{%s}.",
                uiNumber, pstQueue->acName);
        return MPI_RET_FAIL;
    }
    (void)MPI_SpinLockInitialize(&pstWorker->stLock);
    USI_ListInit(&pstWorker->stList);
    USI_WorkerName(pstWorker->acName, pstQueue->acName, uiNumber);
    pstWorker->pstWorkQueue = pstQueue;
    pstWorker->pstThread = MPI_ThreadCreate(pstWorker->acName, 0, USI_WorkerLoop, pstWorker);
    if (pstWorker->pstThread == nullptr) {
        MPI_SpinLockDestroy(&pstWorker->stLock);
        (void)MPI_MemFree(pstWorker, sizeof(USI_WORKER_T));
        USI_LOG(KLS_LOG_ERROR, "Creating the {%u} thread fail when creating work queue{%s}.",
                uiNumber, pstQueue->acName);
        return MPI_RET_FAIL;
    }
    USI_ListAddTail(&pstWorker->stList, &pstQueue->stWorkerList);
    return MPI_RET_OK;
}

}  // namespace

USI_WORKQUEUE_T *INTF_USI_WorkQueueCreate(const char *pcName, uint32_t uiWorkers, uint32_t uiStep,
                                          USI_QUEUE_ROUTINE_T pfnRoutine)
{
    const char *pcShownName = pcName != nullptr ? pcName : "";
    auto *pstQueue =
        static_cast<USI_WORKQUEUE_T *>(MPI_ZMemAlloc(sizeof(USI_WORKQUEUE_T), kh::GFP_KERNEL));
    if (pstQueue == nullptr) {
        USI_LOG(KLS_LOG_ERROR, "Creating work queue {%s} fail, because allocating work queue fail.",
                pcShownName);
        return nullptr;
    }
    if (USI_QueuePrepare(pstQueue, pcShownName, uiWorkers, uiStep, pfnRoutine) != MPI_RET_OK) {
        (void)MPI_MemFree(pstQueue, sizeof(USI_WORKQUEUE_T));
        return nullptr;
    }

    uint32_t uiMade = 0;
    while (uiMade < uiWorkers && USI_WorkerStart(pstQueue, uiMade + 1) == MPI_RET_OK) {
        ++uiMade;
    }
    if (uiMade < uiWorkers) {
        MPI_MutexEnter(&pstQueue->stSem);
        pstQueue->uiWorkerCount = uiMade;
        MPI_MutexLeave(&pstQueue->stSem);
        USI_LOG(KLS_LOG_ERROR, "Creating work queue {%s} fail, because creating worker fail.",
                pstQueue->acName);
        if (uiMade != 0) {
            INTF_USI_WorkQueueDestroy(pstQueue);
        } else {
            USI_QueueFree(pstQueue);
        }
        return nullptr;
    }

    USI_WaitForState(pstQueue, USI_QUEUE_RUNNING);
    MPI_SpinLockEnter(&g_stUSIWorkQueuesRwLock);
    USI_ListAddTail(&pstQueue->stQueueList, &g_stUSIWorkQueuesListHead);
    ++g_uiUSIWorkQueuesCount;
    MPI_SpinLockLeave(&g_stUSIWorkQueuesRwLock);
    USI_LOG(KLS_LOG_INFO, "Creating work queue {%s} succeed.", pstQueue->acName);
    return pstQueue;
}

void INTF_USI_WorkQueueDestroy(USI_WORKQUEUE_T *pstQueue)
{
    if (pstQueue == nullptr) {
        return;
    }
    MPI_AtomicSet(&pstQueue->stState, USI_QUEUE_STOPPING);
    // The state is stopped once the running count falls to 0; a worker of a half-made queue that
    // has not run yet can still come after that, so each thread is also joined below before the
    // queue is freed. Workers sleep on the same event this wait would use, and a wait clears it:
    // waiting here could take the one wake-up away from a worker sleeping until a late due time.
    // So the workers are woken again until they are down, and this side never waits on it.
    while (MPI_AtomicRead(&pstQueue->stState) != USI_QUEUE_STOPPED) {
        MPI_EventSignal(&pstQueue->stEvent);
        kh::cond_resched();
    }

    MPI_SpinLockEnter(&g_stUSIWorkQueuesRwLock);
    if (!USI_ListIsEmpty(&pstQueue->stQueueList)) {
        USI_ListDelInit(&pstQueue->stQueueList);
        --g_uiUSIWorkQueuesCount;
    }
    MPI_SpinLockLeave(&g_stUSIWorkQueuesRwLock);
    USI_LOG(KLS_LOG_INFO, "Destroy work queue {%s} succeed.", pstQueue->acName);

    while (!USI_ListIsEmpty(&pstQueue->stWorkerList)) {
        USI_WORKER_T *pstWorker =
            USI_LIST_ENTRY(pstQueue->stWorkerList.pstNext, USI_WORKER_T, stList);
        USI_ListDelInit(&pstWorker->stList);
        MPI_ThreadDestroy(pstWorker->pstThread);  // joins the worker's thread
        MPI_SpinLockDestroy(&pstWorker->stLock);
        (void)MPI_MemFree(pstWorker, sizeof(USI_WORKER_T));
        --pstQueue->uiWorkerCount;
    }
    USI_QueueFree(pstQueue);
}
