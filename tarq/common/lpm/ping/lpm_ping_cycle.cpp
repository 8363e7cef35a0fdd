// One cycle of the ping scheduler: the times counted down by the measured milliseconds, the due
// times of the dynamic tasks recomputed, the due tasks run on every object of their kind (disk
// before its paths, array before its physical paths), the independent tasks, the reset, the
// balanced entries of this cycle, and the 100 ms sleep.
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_path_release.h"
#include "lpm_phypath.h"
#include "lpm_ping_internal.h"
#include "lpm_holdon.h"
#include "lpm_reliab.h"
#include "lpm_phypath_status.h"

USI_WORKQUEUE_T *g_pstLPMPingWkq = nullptr;
int64_t g_lLPMPingDiffTime = 0;

namespace {

uint64_t g_ullLPMPingCycle = 0;
MPI_SEMAPHORE_T g_stLPMPingSleepSem;
MPI_EVENT_T g_stLPMPingSleepEvent;
bool g_bLPMPingStopping = false;  // under g_stLPMPingSleepSem
MPI_TIME_T g_stLPMPingLastTime = {0, 0};

// Due kinds of the current cycle, taken once after the times were updated.
struct LPM_PING_DUE_T {
    bool bPath;
    bool bPhyPath;
    bool bReleasing;  // the module lets go of all its paths
};

// While the module lets go of all its paths (it unloads, or hands its I/O to its other build)
// every path is on its way out and its device may already be gone: probing, reporting or
// recovering over it only meets dying queues, thousands of times over on a large system. What
// still runs is what the release itself needs: the hold-on of disks, the detach of physical paths
// left without LUNs and the close of I/O statistics.
bool LPM_PingRunsWhileReleasing(uint32_t uiTaskId)
{
    return uiTaskId == LPM_PING_TASK_HOLDON || uiTaskId == LPM_PING_TASK_DETACH_PHYPATH ||
           uiTaskId == LPM_PING_TASK_CLOSE_IO_STAT;
}

bool LPM_PingEntryDue(const LPM_PING_TASK_EXEC_T &stEntry)
{
    return stEntry.iTimeCount.load(std::memory_order_relaxed) < 1;
}

uint32_t LPM_PingEntryCount()
{
    return g_pingTaskTotalNumber.load(std::memory_order_acquire);
}

// Runs the due tasks of one kind on one object, in table order; balanced tasks are queued.
void LPM_PingRunObjectTasks(uint32_t uiType, void *pObject, uint8_t *pucBits, uint32_t uiFirstId,
                            uint32_t uiSecondId, bool bReleasing)
{
    const uint32_t uiTotal = LPM_PingEntryCount();
    for (uint32_t i = 0; i < uiTotal; ++i) {
        LPM_PING_TASK_EXEC_T *pstEntry = &g_pingTaskExcuteTable[i];
        if (pstEntry->uiType != uiType || !LPM_PingEntryDue(*pstEntry) ||
            (bReleasing && !LPM_PingRunsWhileReleasing(pstEntry->uiTaskId))) {
            continue;
        }
        LPM_PING_LOG(LPM_PING_TRACE, "taskid{%d} time expired, run immediately",
                     static_cast<int32_t>(pstEntry->uiTaskId));
        if (LPM_PingTaskIsNeedExecute(pstEntry, pObject) == 0) {
            continue;
        }
        if (LPM_PingInsertTaskToBalance(pstEntry, pucBits, uiFirstId, uiSecondId) == 1) {
            continue;
        }
        (void)pstEntry->pfnRoutine(pObject);
    }
}

struct LPM_PING_DISK_CTX_T {
    LPM_DISK_T *pstDisk;
};

MPI_RESULT_E LPM_PingHandleLogicPathTask(LPM_PATH_T *pstPath, void *pArg)
{
    const auto *pstCtx = static_cast<const LPM_PING_DISK_CTX_T *>(pArg);
    LPM_PingRunObjectTasks(LPM_PING_TASK_TYPE_PATH, pstPath, pstPath->aucPendingPingTask,
                           pstCtx->pstDisk->uiDiskId, pstPath->uiPathId, false);
    return MPI_RET_OK;
}

void LPM_PingHandleDiskTask(LPM_DISK_T *pstDisk, void *pArg)
{
    const auto *pstDue = static_cast<const LPM_PING_DUE_T *>(pArg);
    LPM_PingRunObjectTasks(LPM_PING_TASK_TYPE_DISK, pstDisk, pstDisk->aucPendingPingTask,
                           pstDisk->uiDiskId, LPM_PING_BALANCE_NO_ID, pstDue->bReleasing);
    // Without a due path task the walk over the paths would call nothing; no path task runs while
    // the paths are let go of.
    if (pstDue->bPath && !pstDue->bReleasing) {
        LPM_PING_DISK_CTX_T stCtx = {pstDisk};
        LPM_INTF_PathExecuteForEachOfDisk(pstDisk, LPM_PingHandleLogicPathTask, &stCtx);
    }
}

void LPM_PingHandlePhysicalPathTask(LPM_PHYPATH_T *pstPhyPath, void *pArg)
{
    (void)pArg;
    LPM_PingRunObjectTasks(LPM_PING_TASK_TYPE_PHYPATH, pstPhyPath, pstPhyPath->aucPendingPingTask,
                           pstPhyPath->uiArrayId, pstPhyPath->uiPhyPathId, false);
}

void LPM_PingHandleArrayTask(LPM_ARRAY_T *pstArray, uint64_t ullArg)
{
    const auto *pstDue = reinterpret_cast<const LPM_PING_DUE_T *>(ullArg);
    LPM_PingRunObjectTasks(LPM_PING_TASK_TYPE_ARRAY, pstArray, pstArray->aucPendingPingTask,
                           pstArray->uiArrayId, LPM_PING_BALANCE_NO_ID, pstDue->bReleasing);
    // No physical path task runs while the paths are let go of.
    if (pstDue->bPhyPath && !pstDue->bReleasing) {
        INTF_LPM_ExecuteFuncForEachPhyPath(pstArray, LPM_PingHandlePhysicalPathTask, nullptr);
    }
}

void LPM_PingHandleIndependentTask(bool bReleasing)
{
    const uint32_t uiTotal = LPM_PingEntryCount();
    for (uint32_t i = 0; i < uiTotal; ++i) {
        LPM_PING_TASK_EXEC_T *pstEntry = &g_pingTaskExcuteTable[i];
        if (pstEntry->uiType != LPM_PING_TASK_TYPE_INDEPENDENT || !LPM_PingEntryDue(*pstEntry) ||
            (bReleasing && !LPM_PingRunsWhileReleasing(pstEntry->uiTaskId))) {
            continue;
        }
        if (pstEntry->uiTaskId != LPM_PING_TASK_LINK_TEST) {
            LPM_PING_LOG(LPM_PING_TRACE, "taskid{%d} time expred, will run",
                         static_cast<int32_t>(pstEntry->uiTaskId));
        }
        (void)pstEntry->pfnRoutine(nullptr);
    }
}

void LPM_PingDFTDisplayTaskTime()
{
    const uint32_t uiTotal = LPM_PingEntryCount();
    for (uint32_t i = 0; i < uiTotal; ++i) {
        const LPM_PING_TASK_EXEC_T &stEntry = g_pingTaskExcuteTable[i];
        LPM_PING_LOG(LPM_PING_TRACE, "update task time: taskid=%d, timecount=%d, timeinterval=%d",
                     static_cast<int32_t>(stEntry.uiTaskId),
                     stEntry.iTimeCount.load(std::memory_order_relaxed),
                     stEntry.iTimeInterval.load(std::memory_order_relaxed));
    }
}

// ---- due times of the dynamic tasks ---------------------------------------------------------------

void LPM_PingHoldOnTimeOfDisk(LPM_DISK_T *pstDisk, void *pArg)
{
    auto *pstSearch = static_cast<LPM_PING_MIN_TIME_T *>(pArg);
    (void)LPM_INTF_HoldOnPingGetTaskTimeForDisk(pstDisk, &pstSearch->ullMinTime);
}

void LPM_PingGetMinTaskTimeForEachPhyPath(LPM_PHYPATH_T *pstPhyPath, void *pArg)
{
    auto *pstSearch = static_cast<LPM_PING_MIN_TIME_T *>(pArg);
    switch (pstSearch->uiTaskId) {
        case LPM_PING_TASK_DETACH_PHYPATH:
            LPM_PingComputePhyPathDetachTime(pstPhyPath, pstSearch);
            break;
        case LPM_PING_TASK_RECOVER_FAILBACK:
            (void)LPM_INTF_ReliabilityPingComputeRecoverFailbackTime(pstPhyPath, pstSearch);
            break;
        case LPM_PING_TASK_RECOVER_NOT_STEADY:
            (void)LPM_INTF_ReliabilityPingComputeRecoverNotSteadyTime(pstPhyPath, pstSearch);
            break;
        case LPM_PING_TASK_RECOVER_TIMEOUT:
            (void)LPM_INTF_ReliabilityPingComputeRecoverTimeoutTime(pstPhyPath, pstSearch);
            break;
        case LPM_PING_TASK_RECOVER_INTERMITTENT:
            (void)LPM_INTF_ReliabilityPingComputeRecoverIntermittentTime(pstPhyPath, pstSearch);
            break;
        case LPM_PING_TASK_RECOVER_HIGH_LATENCY:
            (void)LPM_INTF_ReliabilityPingComputeRecoverLatencyTime(pstPhyPath, pstSearch);
            break;
        default:
            LPM_PING_LOG(KLS_LOG_ERROR, "not support phypath task id{%u}", pstSearch->uiTaskId);
            break;
    }
}

void LPM_PingGetTasktimeForPhyPath(LPM_ARRAY_T *pstArray, uint64_t ullArg)
{
    auto *pstSearch = reinterpret_cast<LPM_PING_MIN_TIME_T *>(ullArg);
    LPM_PING_LOG(LPM_PING_TRACE, "based on physical path: task{%d} old execute time is{%lu}",
                 static_cast<int32_t>(pstSearch->uiTaskId),
                 static_cast<unsigned long>(pstSearch->ullMinTime));
    INTF_LPM_ExecuteFuncForEachPhyPath(pstArray, LPM_PingGetMinTaskTimeForEachPhyPath, pstSearch);
    LPM_PING_LOG(LPM_PING_TRACE, "based on physical path: task{%u} new execute time is{%lu}",
                 pstSearch->uiTaskId, static_cast<unsigned long>(pstSearch->ullMinTime));
}

MPI_RESULT_E LPM_PingMinTimeOfLogicPath(LPM_PATH_T *pstPath, void *pArg)
{
    return LPM_INTF_ReliabilityPingGetMinTaskTimeForEachLogicPath(
        pstPath, static_cast<LPM_PING_MIN_TIME_T *>(pArg));
}

void LPM_PingGetTasktimeForLogicPath(LPM_DISK_T *pstDisk, void *pArg)
{
    auto *pstSearch = static_cast<LPM_PING_MIN_TIME_T *>(pArg);
    LPM_PING_LOG(LPM_PING_TRACE, "based on logical path: task{%d} old execute time is{%lu}",
                 static_cast<int32_t>(pstSearch->uiTaskId),
                 static_cast<unsigned long>(pstSearch->ullMinTime));
    LPM_INTF_PathExecuteForEachOfDisk(pstDisk, LPM_PingMinTimeOfLogicPath, pstSearch);
    LPM_PING_LOG(LPM_PING_TRACE, "based on logical path: task{%d} new execute time is{%lu}",
                 static_cast<int32_t>(pstSearch->uiTaskId),
                 static_cast<unsigned long>(pstSearch->ullMinTime));
}

// Tasks whose due time follows the objects' states, in the order they are recomputed.
constexpr uint32_t g_auiPingDynamicTasks[] = {
    LPM_PING_TASK_HOLDON,           LPM_PING_TASK_DETACH_PHYPATH,
    LPM_PING_TASK_RECOVER_FAILBACK, LPM_PING_TASK_RECOVER_NOT_STEADY,
    LPM_PING_TASK_RECOVER_TIMEOUT,  LPM_PING_TASK_RECOVER_INTERMITTENT,
    LPM_PING_TASK_RECOVER_BUSY,     LPM_PING_TASK_CREATE_INTERMITTENT,
    LPM_PING_TASK_RECOVER_HIGH_LATENCY,
};

}  // namespace

uint64_t LPM_PingMinTime(uint64_t ullKept, uint64_t ullNew)
{
    if (ullKept == 0 || (ullNew != 0 && ullNew < ullKept)) {
        return ullNew;
    }
    return ullKept;
}

void LPM_PingComputePhyPathDetachTime(LPM_PHYPATH_T *pstPhyPath, LPM_PING_MIN_TIME_T *pstSearch)
{
    LPM_ReadLockForArraysListRwLock();
    const bool bCounts = pstPhyPath->uiLunNum == 0 && pstPhyPath->bIsPhyPathEnable == 1;
    const MPI_TIME_T stGone = pstPhyPath->stDetachStartTime;
    const uint64_t ullDelay = pstPhyPath->ulRemoveDelayTime;
    LPM_UnLockForArraysListRwLock();
    if (!bCounts) {
        return;
    }
    const uint64_t ullGone = stGone.ullSeconds + (stGone.ullMicroSeconds > 0 ? 1 : 0);
    // A removal delay near the top of the range saturates instead of wrapping into the past.
    const uint64_t ullTime = ullDelay > UINT64_MAX - ullGone ? UINT64_MAX : ullGone + ullDelay;
    pstSearch->ullMinTime = LPM_PingMinTime(pstSearch->ullMinTime, ullTime);
    MPI_TIME_T stNow;
    MPI_GetPowerOnTime(&stNow);
    LPM_PING_LOG(LPM_PING_TRACE,
                 "physical path{%u} detach time is {%lu}, current min time is {%lu}, interval is {%lu}",
                 pstPhyPath->uiPhyPathId, static_cast<unsigned long>(ullTime),
                 static_cast<unsigned long>(pstSearch->ullMinTime),
                 static_cast<unsigned long>(ullTime > stNow.ullSeconds ? ullTime - stNow.ullSeconds : 0));
}

uint64_t LPM_PingGetTaskExecuteTime(uint32_t uiTaskId)
{
    LPM_PING_MIN_TIME_T stSearch = {uiTaskId, 0};
    switch (uiTaskId) {
        case LPM_PING_TASK_HOLDON:
            LPM_INTF_DiskExecuteForEachOfArray(nullptr, LPM_PingHoldOnTimeOfDisk, &stSearch);
            break;
        case LPM_PING_TASK_DETACH_PHYPATH:
        case LPM_PING_TASK_RECOVER_FAILBACK:
        case LPM_PING_TASK_RECOVER_NOT_STEADY:
        case LPM_PING_TASK_RECOVER_TIMEOUT:
        case LPM_PING_TASK_RECOVER_INTERMITTENT:
        case LPM_PING_TASK_RECOVER_HIGH_LATENCY:
            INTF_LPM_ExecuteFuncForEachArray(LPM_PingGetTasktimeForPhyPath,
                                             reinterpret_cast<uint64_t>(&stSearch));
            break;
        case LPM_PING_TASK_RECOVER_BUSY:
        case LPM_PING_TASK_CREATE_INTERMITTENT:
        case LPM_PING_TASK_SENSITIVE_DELAY:
            LPM_INTF_DiskExecuteForEachOfArray(nullptr, LPM_PingGetTasktimeForLogicPath, &stSearch);
            break;
        default:
            LPM_PING_LOG(KLS_LOG_ERROR, "not support task id{%d}", static_cast<int32_t>(uiTaskId));
            return 0;
    }
    return stSearch.ullMinTime;
}

void LPM_PingUpdateTaskExecuteTime(uint32_t uiTaskId)
{
    LPM_PING_TASK_EXEC_T *pstEntry = LPM_PingGetTaskById(uiTaskId);
    if (pstEntry == nullptr) {
        LPM_PING_LOG(KLS_LOG_ERROR, "task id{%u} look fail", uiTaskId);
        return;
    }
    MPI_SpinLockEnter(&pstEntry->stLock);
    const bool bMarked = pstEntry->bNeedUpdate != 0;
    pstEntry->bNeedUpdate = 0;
    MPI_SpinLockLeave(&pstEntry->stLock);
    if (!bMarked) {
        return;
    }
    const uint64_t ullTime = LPM_PingGetTaskExecuteTime(uiTaskId);
    if (ullTime == 0) {
        const int32_t iDefault = LPM_PingClampMs(LPM_PingGetDefaultIntervalForTaskId(uiTaskId));
        pstEntry->iTimeInterval.store(iDefault, std::memory_order_relaxed);
        pstEntry->iTimeCount.store(iDefault, std::memory_order_relaxed);
        return;
    }
    MPI_TIME_T stNow;
    MPI_GetPowerOnTime(&stNow);
    // Differences and products in 64 bits: recover times of 30 days and clocks moved far ahead
    // clamp to the largest interval instead of wrapping negative.
    int32_t iInterval = 0;
    if (ullTime > stNow.ullSeconds) {
        const uint64_t ullSeconds = ullTime - stNow.ullSeconds;
        iInterval = ullSeconds >= INT32_MAX / 1000 + 1 ? INT32_MAX
                                                       : LPM_PingClampMs(static_cast<int64_t>(ullSeconds) * 1000);
    }
    pstEntry->iTimeInterval.store(iInterval, std::memory_order_relaxed);
    pstEntry->iTimeCount.store(iInterval, std::memory_order_relaxed);
    LPM_PING_LOG(LPM_PING_TRACE, "task{%d} next execute interval is {%d}, curtime is {%ld}",
                 static_cast<int32_t>(uiTaskId), iInterval, static_cast<long>(stNow.ullSeconds));
}

int64_t LPM_PingGetDiffTime(const MPI_TIME_T *pstNow)
{
    int64_t llDiff = LPM_PING_CYCLE_MS;
    if (g_ullLPMPingCycle > 1) {
        llDiff = MPI_GetTimeDifferenceMs(pstNow, &g_stLPMPingLastTime);
        if (llDiff <= 0) {
            llDiff = LPM_PING_CYCLE_MS;
        }
    }
    g_stLPMPingLastTime = *pstNow;
    LPM_PING_LOG(LPM_PING_TRACE, "LPM Ping differ time {%ld}", static_cast<long>(llDiff));
    g_lLPMPingDiffTime = llDiff;
    return llDiff;
}

void LPM_PingUpdateTaskTime()
{
    ++g_ullLPMPingCycle;
    MPI_TIME_T stNow;
    MPI_GetPowerOnTime(&stNow);
    const int64_t llDiff = LPM_PingGetDiffTime(&stNow);
    const uint32_t uiTotal = LPM_PingEntryCount();
    for (uint32_t i = 0; i < uiTotal; ++i) {
        std::atomic<int32_t> &iCount = g_pingTaskExcuteTable[i].iTimeCount;
        // A setter may store meanwhile; losing its store would move the run by a whole interval.
        int32_t iOld = iCount.load(std::memory_order_relaxed);
        while (!iCount.compare_exchange_weak(iOld, LPM_PingClampMs(iOld - llDiff),
                                             std::memory_order_relaxed)) {
        }
    }
    if (uiTotal != 0 && g_ullLPMPingCycle % (static_cast<uint64_t>(uiTotal) * 50) == 0) {
        LPM_PingDFTDisplayTaskTime();
    }
    for (uint32_t uiTaskId : g_auiPingDynamicTasks) {
        LPM_PingUpdateTaskExecuteTime(uiTaskId);
    }
    if (LPM_ReliabilityGetSddThreshold() == 0) {
        LPM_PingUpdateTaskExecuteTime(LPM_PING_TASK_SENSITIVE_DELAY);
    }
}

uint32_t LPM_PingGetRunnableTaskTotalNumber(uint32_t uiType)
{
    uint32_t uiCount = 0;
    const uint32_t uiTotal = LPM_PingEntryCount();
    for (uint32_t i = 0; i < uiTotal; ++i) {
        const LPM_PING_TASK_EXEC_T &stEntry = g_pingTaskExcuteTable[i];
        if (stEntry.uiType == uiType && LPM_PingEntryDue(stEntry)) {
            LPM_PING_LOG(LPM_PING_TRACE, "task{%d} will run immediately",
                         static_cast<int32_t>(stEntry.uiTaskId));
            ++uiCount;
        }
    }
    return uiCount;
}

void LPM_PingResetTaskTime()
{
    const uint32_t uiTotal = LPM_PingEntryCount();
    for (uint32_t i = 0; i < uiTotal; ++i) {
        LPM_PING_TASK_EXEC_T *pstEntry = &g_pingTaskExcuteTable[i];
        if (!LPM_PingEntryDue(*pstEntry)) {
            continue;
        }
        const int32_t iInterval = pstEntry->iTimeInterval.load(std::memory_order_relaxed);
        pstEntry->iTimeCount.store(iInterval, std::memory_order_relaxed);
        if (pstEntry->uiPrior.load(std::memory_order_relaxed) != 0) {
            LPM_PingResetBalanceCount(pstEntry);
        }
        LPM_PingResetTaskPrior(pstEntry);
        if (pstEntry->uiTaskId != LPM_PING_TASK_LINK_TEST) {
            LPM_PING_LOG(LPM_PING_TRACE, "reset task time: taskid=%d, timecount=%d, timeinterval=%d",
                         static_cast<int32_t>(pstEntry->uiTaskId), iInterval, iInterval);
        }
    }
}

void LPM_PingResetCycleState()
{
    g_ullLPMPingCycle = 0;
    g_stLPMPingLastTime = {0, 0};
    g_lLPMPingDiffTime = 0;
}

void LPM_PingRunOneCycle()
{
    LPM_PingUpdateTaskTime();
    LPM_PING_DUE_T stDue = {};
    stDue.bReleasing = LPM_INTF_IsReleasingAllPaths() != 0;
    const bool bDisk = LPM_PingGetRunnableTaskTotalNumber(LPM_PING_TASK_TYPE_DISK) != 0;
    stDue.bPath = LPM_PingGetRunnableTaskTotalNumber(LPM_PING_TASK_TYPE_PATH) != 0;
    if (bDisk || stDue.bPath) {
        LPM_INTF_DiskExecuteForEachOfArray(nullptr, LPM_PingHandleDiskTask, &stDue);
    }
    const bool bArray = LPM_PingGetRunnableTaskTotalNumber(LPM_PING_TASK_TYPE_ARRAY) != 0;
    stDue.bPhyPath = LPM_PingGetRunnableTaskTotalNumber(LPM_PING_TASK_TYPE_PHYPATH) != 0;
    if (bArray || stDue.bPhyPath) {
        INTF_LPM_ExecuteFuncForEachArray(LPM_PingHandleArrayTask, reinterpret_cast<uint64_t>(&stDue));
    }
    LPM_PingHandleIndependentTask(stDue.bReleasing);
    LPM_PingResetTaskTime();
    // The queued runs are all probes of paths and disks: they wait (and are freed with the
    // scheduler) while the paths are let go of, and run on if the release is called off.
    if (!stDue.bReleasing) {
        LPM_PingExcuteTaskFromTaskList();
    }
}

// The 100 ms sleep ends early only when the scheduler stops, so that stopping waits for the
// current cycle but not for a sleep.
MPI_RESULT_E LPM_PingSleepInit()
{
    g_bLPMPingStopping = false;
    if (MPI_SemaphareInitialize(&g_stLPMPingSleepSem, 1) != MPI_RET_OK ||
        MPI_EventInitialize(&g_stLPMPingSleepEvent) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void LPM_PingSleepStop()
{
    MPI_MutexEnter(&g_stLPMPingSleepSem);
    g_bLPMPingStopping = true;
    MPI_MutexLeave(&g_stLPMPingSleepSem);
    MPI_EventSignal(&g_stLPMPingSleepEvent);
}

void LPM_PingSleepFini()
{
    MPI_EventDestroy(&g_stLPMPingSleepEvent);
}

void LPM_PingWorkQueueRoutine(USI_WORKQUEUE_T *pstQueue, USI_WORKER_T *pstWorker)
{
    (void)pstQueue;
    (void)pstWorker;
    LPM_PingRunOneCycle();
    MPI_MutexEnter(&g_stLPMPingSleepSem);
    if (!g_bLPMPingStopping) {
        MPI_EventWaitWithMutex(&g_stLPMPingSleepEvent, &g_stLPMPingSleepSem, LPM_PING_CYCLE_MS);
    }
    MPI_MutexLeave(&g_stLPMPingSleepSem);
}

