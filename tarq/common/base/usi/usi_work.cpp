// Works: filling, queueing in due-time order or at the front, killing, and the two round
// routines that take due works off a queue and run them.
#include "khost/sched.h"
#include "kls_print.h"
#include "usi.h"

#define USI_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_USI, 33, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The clock counts whole ticks, so a shorter wait would not sleep at all and the round would spin.
constexpr int64_t USI_MIN_WAIT_MS = MPI_MS_PER_TICK;
constexpr int64_t USI_MAX_WAIT_MS = UINT32_MAX;

USI_WORK_T *USI_WorkOf(USI_LIST_T *pstNode)
{
    return USI_LIST_ENTRY(pstNode, USI_WORK_T, stList);
}

void USI_WaitEvent(USI_WORKQUEUE_T *pstQueue, int64_t llMs)
{
    if (llMs < USI_MIN_WAIT_MS) {
        llMs = USI_MIN_WAIT_MS;
    } else if (llMs > USI_MAX_WAIT_MS) {
        llMs = USI_MAX_WAIT_MS;
    }
    MPI_MutexEnter(&pstQueue->stSem);
    MPI_EventWaitWithMutex(&pstQueue->stEvent, &pstQueue->stSem, static_cast<uint32_t>(llMs));
    MPI_MutexLeave(&pstQueue->stSem);
}

// Moves at most step works from the front to pstTaken; with bDueOnly only works already due.
// Caller holds the works lock.
uint32_t USI_TakeWorksLocked(USI_WORKQUEUE_T *pstQueue, USI_LIST_T *pstTaken, bool bDueOnly)
{
    MPI_TIME_T stNow;
    MPI_GetPowerOnTime(&stNow);
    uint32_t uiTaken = 0;
    while (!USI_ListIsEmpty(&pstQueue->stWorkList) && uiTaken < pstQueue->uiStepSize) {
        USI_WORK_T *pstWork = USI_WorkOf(pstQueue->stWorkList.pstNext);
        if (bDueOnly && MPI_GetTimeDifferenceMs(&pstWork->stDueTime, &stNow) > 0) {
            break;
        }
        USI_ListDelInit(&pstWork->stList);
        USI_ListAddTail(&pstWork->stList, pstTaken);
        --pstQueue->uiWorkCount;
        ++uiTaken;
    }
    return uiTaken;
}

uint32_t USI_TakeWorks(USI_WORKQUEUE_T *pstQueue, USI_LIST_T *pstTaken, bool bDueOnly)
{
    MPI_SpinLockEnter(&pstQueue->stWorkLock);
    uint32_t uiTaken = USI_TakeWorksLocked(pstQueue, pstTaken, bDueOnly);
    MPI_SpinLockLeave(&pstQueue->stWorkLock);
    return uiTaken;
}

// Each work is idle again before its routine runs, which may queue it again or free it.
void USI_RunTakenWorks(USI_LIST_T *pstTaken)
{
    while (!USI_ListIsEmpty(pstTaken)) {
        USI_WORK_T *pstWork = USI_WorkOf(pstTaken->pstNext);
        USI_ListDelInit(&pstWork->stList);
        pstWork->pfnRoutine(pstWork->pArg);
    }
}

// Inserts behind the last work that is not due later (so equal due times keep their order).
void USI_InsertByDueTimeLocked(USI_WORKQUEUE_T *pstQueue, USI_WORK_T *pstWork)
{
    USI_LIST_T *pstPos = pstQueue->stWorkList.pstPrev;
    while (pstPos != &pstQueue->stWorkList &&
           MPI_GetTimeDifferenceMs(&USI_WorkOf(pstPos)->stDueTime, &pstWork->stDueTime) > 0) {
        pstPos = pstPos->pstPrev;
    }
    USI_ListInsertBetween(&pstWork->stList, pstPos, pstPos->pstNext);
}

enum USI_PLACE_E { USI_PLACE_HEAD, USI_PLACE_TAIL, USI_PLACE_DUE_TIME };

void USI_Queue(USI_WORKQUEUE_T *pstQueue, USI_WORK_T *pstWork, USI_PLACE_E enPlace)
{
    MPI_SpinLockEnter(&pstQueue->stWorkLock);
    MPI_GetPowerOnTime(&pstWork->stQueueTime);
    pstWork->stDueTime = pstWork->stQueueTime;
    if (enPlace == USI_PLACE_HEAD) {
        USI_ListAddHead(&pstWork->stList, &pstQueue->stWorkList);
    } else if (enPlace == USI_PLACE_TAIL) {
        USI_ListAddTail(&pstWork->stList, &pstQueue->stWorkList);
    } else {
        // The microseconds are not carried into seconds; the differences stay exact.
        pstWork->stDueTime.ullSeconds += static_cast<uint64_t>(pstWork->llDelayMs / 1000);
        pstWork->stDueTime.ullMicroSeconds += static_cast<uint64_t>((pstWork->llDelayMs % 1000) * 1000);
        USI_InsertByDueTimeLocked(pstQueue, pstWork);
    }
    pstWork->pstWorkQueue = pstQueue;
    ++pstQueue->uiWorkCount;
    MPI_SpinLockLeave(&pstQueue->stWorkLock);
    MPI_EventSignal(&pstQueue->stEvent);
}

}  // namespace

void INTF_USI_SetWork(USI_WORK_T *pstWork, int32_t iKind, int64_t llDelayMs, void *pArg,
                      USI_WORK_ROUTINE_T pfnRoutine)
{
    if (pstWork == nullptr) {
        return;
    }
    USI_ListInit(&pstWork->stList);
    pstWork->iKind = iKind;
    pstWork->llDelayMs = llDelayMs;
    pstWork->pArg = pArg;
    pstWork->pfnRoutine = pfnRoutine;
}

void INTF_USI_SetCallback(USI_WORK_T *pstWork, void *pArg, USI_WORK_ROUTINE_T pfnRoutine)
{
    if (pstWork == nullptr) {
        return;
    }
    pstWork->pArg = pArg;
    pstWork->pfnRoutine = pfnRoutine;
}

void INTF_USI_WorkQueueSchedule(USI_WORKQUEUE_T *pstQueue, USI_WORK_T *pstWork)
{
    if (pstQueue == nullptr || pstWork == nullptr) {
        return;
    }
    USI_Queue(pstQueue, pstWork, pstWork->iHeadFlag == 1 ? USI_PLACE_HEAD : USI_PLACE_DUE_TIME);
}

void INTF_USI_ImmedateSchedule(USI_WORK_T *pstWork)
{
    if (g_pstUSIImmediateWorkQueue == nullptr || pstWork == nullptr) {
        return;
    }
    USI_Queue(g_pstUSIImmediateWorkQueue, pstWork, USI_PLACE_TAIL);
}

void INTF_USI_DeferredSchedule(USI_WORK_T *pstWork, int64_t llDelayMs)
{
    if (pstWork == nullptr) {
        return;
    }
    pstWork->llDelayMs = llDelayMs;
    INTF_USI_WorkQueueSchedule(g_pstUSIDeferredWorkQueue, pstWork);
}

// Only a work found on its queue's waiting list is removed: one taken for a round, running or
// done is not, and a work that was never queued has no queue to look in.
MPI_RESULT_E INTF_USI_WorkKill(USI_WORK_T *pstWork)
{
    USI_WORKQUEUE_T *pstQueue = pstWork != nullptr ? pstWork->pstWorkQueue : nullptr;
    if (pstQueue == nullptr) {
        USI_LOG(KLS_LOG_WARN, "Killing work {%p} from work queue {%s} fail.",
                static_cast<void *>(pstWork), "");
        return MPI_RET_FAIL;
    }
    bool bFound = false;
    MPI_SpinLockEnter(&pstQueue->stWorkLock);
    for (USI_LIST_T *pstPos = pstQueue->stWorkList.pstNext; pstPos != &pstQueue->stWorkList;
         pstPos = pstPos->pstNext) {
        if (pstPos == &pstWork->stList) {
            USI_ListDelInit(pstPos);
            --pstQueue->uiWorkCount;
            bFound = true;
            break;
        }
    }
    MPI_SpinLockLeave(&pstQueue->stWorkLock);
    if (!bFound) {
        USI_LOG(KLS_LOG_WARN, "Killing work {%p} from work queue {%s} fail.",
                static_cast<void *>(pstWork), pstQueue->acName);
        return MPI_RET_FAIL;
    }
    USI_LOG(KLS_LOG_INFO, "Killing work {%p} from work queue {%s} succeed.",
            static_cast<void *>(pstWork), pstQueue->acName);
    return MPI_RET_OK;
}

uint32_t USI_INTF_WorkQueueGetWorksCount(USI_WORKQUEUE_T *pstQueue)
{
    if (pstQueue == nullptr) {
        return 0;
    }
    MPI_SpinLockEnter(&pstQueue->stWorkLock);
    uint32_t uiCount = pstQueue->uiWorkCount;
    MPI_SpinLockLeave(&pstQueue->stWorkLock);
    return uiCount;
}

void USI_INTF_ExecuteAndFreeWork(void *pSelfFreeWork)
{
    auto *pstRecord = static_cast<USI_SELF_FREE_WORK_T *>(pSelfFreeWork);
    if (pstRecord == nullptr) {
        return;
    }
    if (pstRecord->pfnInnerRoutine != nullptr) {
        pstRecord->pfnInnerRoutine(pstRecord->pContext);
    }
    (void)MPI_MemFree(pstRecord, sizeof(USI_SELF_FREE_WORK_T));
}

// Takes works in list order without looking at due times.
void USI_ImmediateRoutine(USI_WORKQUEUE_T *pstQueue, USI_WORKER_T *pstWorker)
{
    (void)pstWorker;
    USI_LIST_T stTaken;
    USI_ListInit(&stTaken);
    if (USI_TakeWorks(pstQueue, &stTaken, false) == 0) {
        USI_WaitEvent(pstQueue, pstQueue->uiWaitMs);
        (void)USI_TakeWorks(pstQueue, &stTaken, false);
    }
    USI_RunTakenWorks(&stTaken);
    kh::cond_resched();
}

// Sleeps until the first work falls due (or a schedule or stop wakes it), then runs due works.
void USI_DefaultRoutine(USI_WORKQUEUE_T *pstQueue, USI_WORKER_T *pstWorker)
{
    (void)pstWorker;
    MPI_SpinLockEnter(&pstQueue->stWorkLock);
    if (USI_ListIsEmpty(&pstQueue->stWorkList)) {
        MPI_SpinLockLeave(&pstQueue->stWorkLock);
        USI_WaitEvent(pstQueue, pstQueue->uiWaitMs);
        return;
    }
    MPI_TIME_T stNow;
    MPI_GetPowerOnTime(&stNow);
    int64_t llWaitMs =
        MPI_GetTimeDifferenceMs(&USI_WorkOf(pstQueue->stWorkList.pstNext)->stDueTime, &stNow);
    MPI_SpinLockLeave(&pstQueue->stWorkLock);
    if (llWaitMs > 0) {
        USI_WaitEvent(pstQueue, llWaitMs);
    }
    USI_LIST_T stTaken;
    USI_ListInit(&stTaken);
    (void)USI_TakeWorks(pstQueue, &stTaken, true);
    USI_RunTakenWorks(&stTaken);
    kh::cond_resched();
}
