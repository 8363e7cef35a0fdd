// The run-time entries of the ping tasks: registration, lookup by id, default intervals and the
// setters through which other threads bring a task forward or change its interval.
#include <climits>

#include "kls_print.h"
#include "lpm_ping_internal.h"
#include "lpm_reliab.h"

// Run-time state in registration order. Entries at or above g_pingTaskTotalNumber are not valid
// yet.
LPM_PING_TASK_EXEC_T g_pingTaskExcuteTable[LPM_PING_TASK_EXEC_NUM];
std::atomic<uint32_t> g_pingTaskTotalNumber{0};
// Indexed by task id, unlike g_pingTaskExcuteTable, which is indexed by registration order.
std::atomic<uint32_t> g_pingTaskDefaultInterval[LPM_PING_TASK_EXEC_NUM];

// Brings a 64-bit value into the signed 32-bit range of the counters. An unsigned interval of
// 4294967295 becomes 2147483647 instead of turning negative.
int32_t LPM_PingClampMs(int64_t llMs)
{
    if (llMs > INT32_MAX) {
        return INT32_MAX;
    }
    if (llMs < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(llMs);
}

// Linear search by id, null for an unknown id. The acquire load pairs with the release store in
// LPM_PingSubTaskInit, so an entry covered by the count is seen completely filled.
LPM_PING_TASK_EXEC_T *LPM_PingGetTaskById(uint32_t uiTaskId)
{
    const uint32_t uiTotal = g_pingTaskTotalNumber.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < uiTotal && i < LPM_PING_TASK_EXEC_NUM; ++i) {
        if (g_pingTaskExcuteTable[i].uiTaskId == uiTaskId) {
            return &g_pingTaskExcuteTable[i];
        }
    }
    return nullptr;
}

uint32_t LPM_PingGetDefaultIntervalForTaskId(uint32_t uiTaskId)
{
    // An id outside the array gets the general default rather than an error, and the matching
    // setter ignores such an id.
    if (uiTaskId >= LPM_PING_TASK_EXEC_NUM) {
        return LPM_PING_DEFAULT_INTERVAL_MS;
    }
    return g_pingTaskDefaultInterval[uiTaskId].load(std::memory_order_relaxed);
}

void LPM_PingSetDefaultIntervalForTaskId(uint32_t uiTaskId, uint32_t uiInterval)
{
    if (uiTaskId < LPM_PING_TASK_EXEC_NUM) {
        g_pingTaskDefaultInterval[uiTaskId].store(uiInterval, std::memory_order_relaxed);
    }
}

// Fills the next free entry from a table row. It fails when the table is full or the lock cannot
// be initialised; in both cases the count stays unchanged and the entry remains invisible to
// lookups.
MPI_RESULT_E LPM_PingSubTaskInit(const LPM_PING_TASK_T *pstRow)
{
    const uint32_t uiIndex = g_pingTaskTotalNumber.load(std::memory_order_relaxed);
    if (uiIndex >= LPM_PING_TASK_EXEC_NUM) {
        return MPI_RET_FAIL;
    }
    LPM_PING_TASK_EXEC_T &stEntry = g_pingTaskExcuteTable[uiIndex];
    const int32_t iInterval = LPM_PingClampMs(pstRow->uiInterval);
    stEntry.uiTaskId = pstRow->uiTaskId;
    stEntry.uiType = pstRow->uiType;
    stEntry.iTimeInterval.store(iInterval, std::memory_order_relaxed);
    // The count starts at a full interval here, while LPM_INTF_PingResetTaskTimes and
    // LPM_INTF_PingSetTaskTimeInterval restart it at 0.
    stEntry.iTimeCount.store(iInterval, std::memory_order_relaxed);
    stEntry.bNeedUpdate = 0;
    stEntry.pfnRoutine = pstRow->pfnRoutine;
    LPM_PingSetTaskBalance(&stEntry);
    const MPI_RESULT_E eRet = MPI_SpinLockInitialize(&stEntry.stLock);
    if (eRet == MPI_RET_OK) {
        // Publishes the entry. This must stay behind the field writes and the lock initialisation,
        // since another thread may use the entry as soon as the count covers it.
        g_pingTaskTotalNumber.store(uiIndex + 1, std::memory_order_release);
        LPM_PingSetDefaultIntervalForTaskId(pstRow->uiTaskId, pstRow->uiInterval);
    }
    return eRet;
}

MPI_RESULT_E LPM_PingTaskInit()
{
    // Registration restarts at index 0, so a repeated start refills the table instead of appending
    // to it.
    g_pingTaskTotalNumber.store(0, std::memory_order_release);
    for (const LPM_PING_TASK_T &stRow : g_pingTaskTable) {
        const MPI_RESULT_E eRet = LPM_PingSubTaskInit(&stRow);
        if (eRet != MPI_RET_OK) {
            LPM_PING_LOG(KLS_LOG_ERROR, "ping task init failed, the ID of failed task is {%u}.",
                         stRow.uiTaskId);
            return eRet;
        }
    }
    (void)LPM_INTF_ReliabilityHighLatencyInit();
    LPM_PING_LOG(KLS_LOG_INFO, "ping init task complete, and total task is {%u}.",
                 g_pingTaskTotalNumber.load(std::memory_order_relaxed));
    return MPI_RET_OK;
}

void LPM_PingTaskFini() {}

// ---- setters ---------------------------------------------------------------------------------------

int64_t LPM_INTF_PingGetTaskTimeCount(uint32_t uiTaskId)
{
    LPM_PING_TASK_EXEC_T *pstEntry = LPM_PingGetTaskById(uiTaskId);
    if (pstEntry == nullptr) {
        return -1;
    }
    return pstEntry->iTimeCount.load(std::memory_order_relaxed);
}

namespace {

// A brought-forward task reaches every object at once in its next run.
void LPM_PingBringForward(LPM_PING_TASK_EXEC_T *pstEntry, uint32_t uiMs)
{
    // A request for 0 ms is stored as one ping cycle, not as 0.
    pstEntry->iTimeCount.store(uiMs == 0 ? static_cast<int32_t>(LPM_PING_CYCLE_MS) : LPM_PingClampMs(uiMs),
                               std::memory_order_relaxed);
    if (pstEntry->uiPrior.load(std::memory_order_relaxed) != 0) {
        pstEntry->uiPrior.store(0, std::memory_order_relaxed);
    }
}

}  // namespace

MPI_RESULT_E LPM_INTF_PingSetTaskTimeCount(uint32_t uiTaskId, uint32_t uiMs)
{
    LPM_PING_TASK_EXEC_T *pstEntry = LPM_PingGetTaskById(uiTaskId);
    if (pstEntry == nullptr) {
        return MPI_RET_FAIL;
    }
    LPM_PingBringForward(pstEntry, uiMs);
    return MPI_RET_OK;
}

// Only shortens the wait. With 60000 ms left, a request for 5000 stores 5000; with 5000 left, a
// request for 60000 changes nothing and still returns MPI_RET_OK.
MPI_RESULT_E LPM_INTF_PingSetLargestTaskTimeCount(uint32_t uiTaskId, uint32_t uiMs)
{
    LPM_PING_TASK_EXEC_T *pstEntry = LPM_PingGetTaskById(uiTaskId);
    if (pstEntry == nullptr) {
        LPM_PING_LOG(KLS_LOG_INFO, "Task %d not exist.", static_cast<int32_t>(uiTaskId));
        return MPI_RET_FAIL;
    }
    // Compared as signed 64-bit. In unsigned 32-bit arithmetic a negative count would look huge,
    // and any request would seem to be sooner.
    if (static_cast<int64_t>(uiMs) < pstEntry->iTimeCount.load(std::memory_order_relaxed)) {
        LPM_PING_LOG(KLS_LOG_INFO, "Execute the task of {%u} after {%d} milliseconds.", uiTaskId,
                     LPM_PingClampMs(uiMs));
        LPM_PingBringForward(pstEntry, uiMs);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_PingSetTaskTimeInterval(uint32_t uiTaskId, uint32_t uiMs)
{
    LPM_PING_TASK_EXEC_T *pstEntry = LPM_PingGetTaskById(uiTaskId);
    if (pstEntry == nullptr) {
        return MPI_RET_FAIL;
    }
    const int32_t iInterval = LPM_PingClampMs(uiMs);
    pstEntry->iTimeInterval.store(iInterval, std::memory_order_relaxed);
    // The default follows the new interval, so LPM_PingGetDefaultIntervalForTaskId returns it too,
    // until LPM_INTF_PingResetTaskTimes puts the table value back.
    LPM_PingSetDefaultIntervalForTaskId(uiTaskId, static_cast<uint32_t>(iInterval));
    pstEntry->iTimeCount.store(0, std::memory_order_relaxed);
    LPM_PING_LOG(KLS_LOG_INFO, "task{%d} exec interval is updated to{%d}",
                 static_cast<int32_t>(uiTaskId), iInterval);
    return MPI_RET_OK;
}

void LPM_INTF_PingNeedUpdateTaskTime(uint32_t uiTaskId)
{
    LPM_PING_TASK_EXEC_T *pstEntry = LPM_PingGetTaskById(uiTaskId);
    if (pstEntry == nullptr) {
        return;
    }
    // bNeedUpdate is guarded by stLock, whereas the time fields are atomics that are read and
    // written without the lock.
    MPI_SpinLockEnter(&pstEntry->stLock);
    pstEntry->bNeedUpdate = 1;
    MPI_SpinLockLeave(&pstEntry->stLock);
}

// Either output pointer may be null if the caller does not want that value. False means that the
// id is unknown and nothing was written.
bool LPM_INTF_PingGetTaskTime(uint32_t uiTaskId, uint32_t *puiMs, uint8_t *pucNeedUpdate)
{
    LPM_PING_TASK_EXEC_T *pstEntry = LPM_PingGetTaskById(uiTaskId);
    if (pstEntry == nullptr) {
        return false;
    }
    if (puiMs != nullptr) {
        *puiMs = static_cast<uint32_t>(pstEntry->iTimeCount.load(std::memory_order_relaxed));
    }
    if (pucNeedUpdate != nullptr) {
        MPI_SpinLockEnter(&pstEntry->stLock);
        *pucNeedUpdate = pstEntry->bNeedUpdate;
        MPI_SpinLockLeave(&pstEntry->stLock);
    }
    return true;
}

void LPM_INTF_PingResetTaskTimes()
{
    // If nothing has been registered yet, the tasks are registered first, because the loop below
    // takes the entry locks, which have to be initialised.
    if (g_pingTaskTotalNumber.load(std::memory_order_acquire) == 0 && LPM_PingTaskInit() != MPI_RET_OK) {
        return;
    }
    // Row i and entry i describe the same task, since LPM_PingTaskInit registers the rows in table
    // order from index 0.
    for (uint32_t i = 0; i < LPM_PING_TASK_NUM; ++i) {
        const LPM_PING_TASK_T &stRow = g_pingTaskTable[i];
        LPM_PING_TASK_EXEC_T &stEntry = g_pingTaskExcuteTable[i];
        const int32_t iInterval = LPM_PingClampMs(stRow.uiInterval);
        stEntry.iTimeInterval.store(iInterval, std::memory_order_relaxed);
        stEntry.iTimeCount.store(0, std::memory_order_relaxed);
        MPI_SpinLockEnter(&stEntry.stLock);
        stEntry.bNeedUpdate = 0;
        MPI_SpinLockLeave(&stEntry.stLock);
        LPM_PingSetTaskBalance(&stEntry);
        LPM_PingSetDefaultIntervalForTaskId(stRow.uiTaskId, stRow.uiInterval);
    }
}
