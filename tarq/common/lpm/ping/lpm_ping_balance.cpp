// Ping task balancing: a due balanced task queues one entry per object instead of running, and
// every cycle runs a computed number of the queued entries, so that the queue drains within
// about one interval instead of probing every path or disk in one burst. Only the scheduler's
// thread queues, takes and runs entries.
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_ping_internal.h"
#include "shell_ext_build.h"

// Spreads the work of balanced ping tasks over cycles, with one queue per task id.
// LPM_PingInsertTaskToBalance queues an object's ids and sets its pending bit, and
// LPM_PingResetBalanceCount derives from the queue length how many entries one cycle may take.
// LPM_PingExcuteTaskFromTaskList then moves that many to a local list, runs each routine and frees
// the entries. Queued entries hold ids and no references, so objects are looked up again when an
// entry is taken or run and may be gone by then. LPM_PingTaskBalanceInit must come before any
// queuing.
LPM_PING_BALANCE_LIST_T g_pingTaskBalanceList[LPM_PING_TASK_EXEC_NUM];

namespace {

MPI_MEMCACHE_T g_pingTaskEntryCache;
// Tells whether the cache exists: without it queuing returns 0 and LPM_PingTaskBalanceFini does
// nothing.
bool g_bPingTaskEntryCacheReady = false;

const LPM_PING_TASK_BALANCE_T *LPM_PingBalanceRow(uint32_t uiTaskId)
{
    for (const LPM_PING_TASK_BALANCE_T &stRow : g_pingTaskBalanceTable) {
        if (stRow.uiTaskId == uiTaskId) {
            return &stRow;
        }
    }
    return nullptr;
}

// Unlinks the entry before its memory goes back to the cache, so the list it was on never points
// to freed memory.
void LPM_PingFreeEntry(LPM_PING_TASK_ENTRY_T *pstEntry)
{
    USI_ListDelInit(&pstEntry->stList);
    MPI_MemCacheFree(&g_pingTaskEntryCache, pstEntry);
}

void LPM_PingExcuteTaskForDisk(LPM_PING_TASK_ENTRY_T *pstEntry)
{
    auto *pstDisk = static_cast<LPM_DISK_T *>(pstEntry->pObject);
    // The disk was looked up when the entry left its queue; null means that its id no longer led
    // to a disk then.
    if (pstDisk == nullptr) {
        LPM_PING_LOG(KLS_LOG_WARN, "Ping task {%u} with prior {%u} do not find the disk {%u}.",
                     pstEntry->uiTaskId, pstEntry->uiPrior, pstEntry->uiFirstId);
        return;
    }
    // The bit is cleared before the routine runs, so the object can be queued again from this
    // point on. While it is set, LPM_PingInsertTaskToBalance returns 1 without adding an entry.
    LPM_PingClearBalanceFlag(pstDisk->aucPendingPingTask, pstEntry->uiTaskId);
    (void)pstEntry->pfnRoutine(pstDisk);
}

void LPM_PingExcuteTaskForPath(LPM_PING_TASK_ENTRY_T *pstEntry)
{
    auto *pstDisk = static_cast<LPM_DISK_T *>(pstEntry->pObject);
    if (pstDisk == nullptr) {
        LPM_PING_LOG(KLS_LOG_WARN, "Ping task {%u} with prior {%u} do not find the disk {%u}.",
                     pstEntry->uiTaskId, pstEntry->uiPrior, pstEntry->uiFirstId);
        return;
    }
    MPI_REF_T stRef{};
    // A path entry needs both ids: the first led to the disk when the entry was taken, the second
    // finds the path within that disk. The disk's reference belongs to
    // LPM_PingExcuteTaskFromTaskList and is not dropped here.
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupByIdOfDisk(pstDisk, pstEntry->uiSecondId, &stRef);
    if (pstPath == nullptr) {
        LPM_PING_LOG(KLS_LOG_WARN, "Ping task {%u} with prior {%u} do not find the path {%u} of disk {%u}.",
                     pstEntry->uiTaskId, pstEntry->uiPrior, pstEntry->uiSecondId, pstEntry->uiFirstId);
        return;
    }
    LPM_PingClearBalanceFlag(pstPath->aucPendingPingTask, pstEntry->uiTaskId);
    (void)pstEntry->pfnRoutine(pstPath);
    LPM_INTF_PathDeference(pstPath, &stRef);
}

void LPM_PingExcuteTaskForArray(LPM_PING_TASK_ENTRY_T *pstEntry)
{
    MPI_REF_T stRef{};
    // Arrays are looked up at run time by the first id, and the reference is held only around the
    // routine; pObject stays null for them.
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstEntry->uiFirstId, &stRef);
    if (pstArray == nullptr) {
        LPM_PING_LOG(KLS_LOG_WARN, "Ping task {%u} with prior {%u} do not find the array {%u}.",
                     pstEntry->uiTaskId, pstEntry->uiPrior, pstEntry->uiFirstId);
        return;
    }
    LPM_PingClearBalanceFlag(pstArray->aucPendingPingTask, pstEntry->uiTaskId);
    (void)pstEntry->pfnRoutine(pstArray);
    LPM_ArrayDeference(pstArray, &stRef);
}

void LPM_PingExcuteTaskForPhypath(LPM_PING_TASK_ENTRY_T *pstEntry)
{
    MPI_REF_T stRef{};
    // Physical path entries are found by the second id, so whoever queues them must put the id
    // there.
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstEntry->uiSecondId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_PING_LOG(KLS_LOG_WARN, "Ping task {%u} with prior {%u} do not find the phypath {%u}.",
                     pstEntry->uiTaskId, pstEntry->uiPrior, pstEntry->uiSecondId);
        return;
    }
    LPM_PingClearBalanceFlag(pstPhyPath->aucPendingPingTask, pstEntry->uiTaskId);
    (void)pstEntry->pfnRoutine(pstPhyPath);
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

}  // namespace

// ---- bits and balance rows ----------------------------------------------------------------------------

void LPM_PingSetBalanceFlag(uint8_t *pucBits, uint32_t uiTaskId)
{
    // One bit per task id in an array of 8 bytes: id 19 is byte 19 / 8 = 2 and bit 19 % 8 = 3. The
    // modulo keeps larger ids inside the array, but 64 would share the bit of 0; queuing refuses
    // both.
    pucBits[(uiTaskId % LPM_PING_TASK_EXEC_NUM) / 8] |= static_cast<uint8_t>(1u << (uiTaskId % 8));
}

void LPM_PingClearBalanceFlag(uint8_t *pucBits, uint32_t uiTaskId)
{
    pucBits[(uiTaskId % LPM_PING_TASK_EXEC_NUM) / 8] &= static_cast<uint8_t>(~(1u << (uiTaskId % 8)));
}

uint8_t LPM_PingGetBalanceFlag(const uint8_t *pucBits, uint32_t uiTaskId)
{
    return (pucBits[(uiTaskId % LPM_PING_TASK_EXEC_NUM) / 8] >> (uiTaskId % 8)) & 1u;
}

void LPM_PingSetTaskBalance(LPM_PING_TASK_EXEC_T *pstEntry)
{
    const LPM_PING_TASK_BALANCE_T *pstRow = LPM_PingBalanceRow(pstEntry->uiTaskId);
    // A task without a balance row gets prior 0, which LPM_PingInsertTaskToBalance and
    // LPM_PingResetBalanceCount take to mean not balanced.
    pstEntry->uiPrior.store(pstRow != nullptr ? pstRow->uiPrior : 0, std::memory_order_relaxed);
    pstEntry->pfnNeedExecute = pstRow != nullptr ? pstRow->pfnNeedExecute : nullptr;
}

void LPM_PingResetTaskPrior(LPM_PING_TASK_EXEC_T *pstEntry)
{
    const LPM_PING_TASK_BALANCE_T *pstRow = LPM_PingBalanceRow(pstEntry->uiTaskId);
    // Unlike LPM_PingSetTaskBalance, this leaves the prior of a task without a row as it is, and
    // it does not touch the filter routine.
    if (pstRow != nullptr) {
        pstEntry->uiPrior.store(pstRow->uiPrior, std::memory_order_relaxed);
    }
}

uint8_t LPM_PingTaskIsNeedExecute(LPM_PING_TASK_EXEC_T *pstEntry, void *pObject)
{
    // A task without a filter routine applies to every object, hence the 1.
    if (pstEntry == nullptr || pstEntry->pfnNeedExecute == nullptr) {
        return 1;
    }
    return pstEntry->pfnNeedExecute(pObject);
}

// ---- start and stop ---------------------------------------------------------------------------------

MPI_RESULT_E LPM_PingTaskBalanceInit()
{
    // The list heads are set up before the cache, so they are valid empty lists even when creating
    // the cache fails.
    for (LPM_PING_BALANCE_LIST_T &stList : g_pingTaskBalanceList) {
        USI_ListInit(&stList.stHead);
        stList.uiTotalCount = 0;
        stList.uiSingleCount = 0;
    }
    // "PIN" with the build's character: the two driver builds keep caches of their own.
    if (MPI_MemCacheInitialize(&g_pingTaskEntryCache, sizeof(LPM_PING_TASK_ENTRY_T),
                               MPI_CacheTag('P', 'I', 'N', g_uiShellExtBuildChar0)) == 0) {
        LPM_PING_LOG(KLS_LOG_ERROR, "%s", "Initializing ping task entry cache fail.");
        return MPI_RET_FAIL;
    }
    g_bPingTaskEntryCacheReady = true;
    return MPI_RET_OK;
}

void LPM_PingTaskBalanceFini()
{
    if (!g_bPingTaskEntryCacheReady) {
        return;
    }
    for (LPM_PING_BALANCE_LIST_T &stList : g_pingTaskBalanceList) {
        // Entries still queued hold no disk reference, because one is taken only on the move to
        // the local list; freeing them is enough. They must all go back before the cache is
        // destroyed below.
        while (stList.stHead.pstNext != nullptr && stList.stHead.pstNext != &stList.stHead) {
            LPM_PingFreeEntry(USI_LIST_ENTRY(stList.stHead.pstNext, LPM_PING_TASK_ENTRY_T, stList));
        }
        stList.uiTotalCount = 0;
        stList.uiSingleCount = 0;
    }
    MPI_MemCacheDestroy(&g_pingTaskEntryCache);
    g_bPingTaskEntryCacheReady = false;
}

// ---- queuing ------------------------------------------------------------------------------------------

uint32_t LPM_PingInsertTaskToBalance(LPM_PING_TASK_EXEC_T *pstEntry, uint8_t *pucBits,
                                     uint32_t uiFirstId, uint32_t uiSecondId)
{
    // Returns 1 when the object has an entry for this task, whether new or already queued, and 0
    // when none could be queued. The prior is loaded once, so the check and the copy in the entry
    // use the same value.
    const uint32_t uiPrior = pstEntry->uiPrior.load(std::memory_order_relaxed);
    if (uiPrior == 0 || pstEntry->uiTaskId == 0 || pstEntry->uiTaskId >= LPM_PING_TASK_EXEC_NUM) {
        return 0;
    }
    // The pending bit keeps each object to one entry per task, so a slow queue does not grow when
    // the task falls due again before it has drained.
    if (LPM_PingGetBalanceFlag(pucBits, pstEntry->uiTaskId) != 0) {
        return 1;
    }
    auto *pstTask = g_bPingTaskEntryCacheReady
                        ? static_cast<LPM_PING_TASK_ENTRY_T *>(MPI_MemCacheAlloc(&g_pingTaskEntryCache))
                        : nullptr;
    if (pstTask == nullptr) {
        LPM_PING_LOG(KLS_LOG_ERROR, "Ping task entry {%d} alloc memory failed.",
                     static_cast<int32_t>(pstEntry->uiTaskId));
        return 0;
    }
    pstTask->uiTaskId = pstEntry->uiTaskId;
    pstTask->uiPrior = uiPrior;
    pstTask->uiType = pstEntry->uiType;
    pstTask->uiFirstId = uiFirstId;
    pstTask->uiSecondId = uiSecondId;
    pstTask->pObject = nullptr;
    // Type, prior and routine are copied, so running the entry later does not depend on the task's
    // run-time record.
    pstTask->pfnRoutine = pstEntry->pfnRoutine;
    // Set only after the allocation succeeded; otherwise a failed attempt would mark the object as
    // queued and block later attempts.
    LPM_PingSetBalanceFlag(pucBits, pstEntry->uiTaskId);
    LPM_PING_BALANCE_LIST_T &stList = g_pingTaskBalanceList[pstEntry->uiTaskId];
    USI_ListAddTail(&pstTask->stList, &stList.stHead);
    stList.uiTotalCount += 1;
    return 1;
}

// Sets how many entries of the task each cycle may take. It has to follow the queuing, since it
// works from the current total, and a count left at the initial 0 makes
// LPM_PingGetTaskFromTaskList pass over the queue.
void LPM_PingResetBalanceCount(LPM_PING_TASK_EXEC_T *pstEntry)
{
    if (pstEntry->uiPrior.load(std::memory_order_relaxed) == 0 ||
        pstEntry->uiTaskId >= LPM_PING_TASK_EXEC_NUM) {
        return;
    }
    LPM_PING_BALANCE_LIST_T &stList = g_pingTaskBalanceList[pstEntry->uiTaskId];
    const uint32_t uiTotal = stList.uiTotalCount;
    // Short queues get the fixed minimum; a number larger than the queue does no harm because
    // taking stops at the end of the list.
    if (uiTotal <= LPM_PING_BALANCE_SINGLE_MIN) {
        stList.uiSingleCount = LPM_PING_BALANCE_SINGLE_MIN;
        return;
    }
    const int32_t iInterval = pstEntry->iTimeInterval.load(std::memory_order_relaxed);
    if (iInterval <= 0) {
        // A task that runs every cycle drains its whole queue every cycle rather than never.
        stList.uiSingleCount = uiTotal;
    } else {
        // The 100 is the cycle length in milliseconds. For 500 entries and an interval of 5000
        // this gives 500 * 100 / 5000 + 1 = 11 per cycle, so the queue is empty after 46 of the
        // interval's 50 cycles. The added 1 keeps a small quotient from becoming 0, and the 64-bit
        // product can't overflow.
        stList.uiSingleCount = static_cast<uint32_t>(
            static_cast<uint64_t>(uiTotal) * 100 / static_cast<uint64_t>(iInterval) + 1);
    }
    LPM_PING_LOG(KLS_LOG_DEBUG, "Ping task id {%u}, current total count {%u}, single count {%u}.",
                 pstEntry->uiTaskId, uiTotal, stList.uiSingleCount);
}

// ---- taking and running ----------------------------------------------------------------------------

uint32_t LPM_PingGetTaskFromTaskList(USI_LIST_T *pstLocal, MPI_REF_T *pstRef)
{
    uint32_t uiMoved = 0;
    // Starts at 1 because queuing refuses task id 0.
    for (uint32_t uiTaskId = 1; uiTaskId < LPM_PING_TASK_EXEC_NUM; ++uiTaskId) {
        LPM_PING_BALANCE_LIST_T &stList = g_pingTaskBalanceList[uiTaskId];
        if (stList.uiTotalCount == 0) {
            continue;
        }
        if (stList.uiSingleCount == 0) {
            LPM_PING_LOG(KLS_LOG_WARN, "Ping task {%i} single execute task count equal zero.",
                         static_cast<int32_t>(uiTaskId));
            continue;
        }
        uint32_t uiTaken = 0;
        // Held for the disk lookups below, once per queue rather than once per entry. The routines
        // run later from the local list, without this lock being held here.
        LPM_ReadLockForDisksListRwLock();
        while (uiTaken < stList.uiSingleCount && stList.stHead.pstNext != &stList.stHead) {
            auto *pstTask = USI_LIST_ENTRY(stList.stHead.pstNext, LPM_PING_TASK_ENTRY_T, stList);
            if (pstTask->uiType == LPM_PING_TASK_TYPE_DISK || pstTask->uiType == LPM_PING_TASK_TYPE_PATH) {
                // A disk that is gone leaves pObject null; the entry is moved all the same, so
                // that it gets logged and freed instead of blocking the queue.
                pstTask->pObject = LPM_DiskLookupByIdWithNoLock(pstTask->uiFirstId, pstRef);
            }
            USI_ListDelInit(&pstTask->stList);
            USI_ListAddTail(&pstTask->stList, pstLocal);
            ++uiTaken;
        }
        // The total is unsigned, so it is held at 0 rather than wrapping to a huge count should
        // more entries have been taken than it recorded.
        stList.uiTotalCount = uiTaken > stList.uiTotalCount ? 0 : stList.uiTotalCount - uiTaken;
        LPM_UnLockForDisksListRwLock();
        uiMoved += uiTaken;
    }
    return uiMoved;
}

void LPM_PingExcuteTask(LPM_PING_TASK_ENTRY_T *pstEntry, MPI_REF_T *pstRef)
{
    (void)pstRef;
    switch (pstEntry->uiType) {
        case LPM_PING_TASK_TYPE_DISK:
            LPM_PingExcuteTaskForDisk(pstEntry);
            break;
        case LPM_PING_TASK_TYPE_PATH:
            LPM_PingExcuteTaskForPath(pstEntry);
            break;
        case LPM_PING_TASK_TYPE_ARRAY:
            LPM_PingExcuteTaskForArray(pstEntry);
            break;
        case LPM_PING_TASK_TYPE_PHYPATH:
            LPM_PingExcuteTaskForPhypath(pstEntry);
            break;
        // An entry of any other type runs nothing; the caller still frees it.
        default:
            break;
    }
}

void LPM_PingExcuteTaskFromTaskList()
{
    USI_LIST_T stLocal;
    USI_ListInit(&stLocal);
    MPI_REF_T stRef{};
    if (LPM_PingGetTaskFromTaskList(&stLocal, &stRef) == 0) {
        return;
    }
    // The loop always takes the first entry and ends when the list is empty, so it relies on
    // LPM_PingFreeEntry unlinking each one.
    while (stLocal.pstNext != &stLocal) {
        auto *pstEntry = USI_LIST_ENTRY(stLocal.pstNext, LPM_PING_TASK_ENTRY_T, stList);
        LPM_PingExcuteTask(pstEntry, &stRef);
        // Only disk and path entries carry an object here. Its reference is dropped after the
        // routine has finished and before the entry that holds the pointer is freed.
        if (pstEntry->pObject != nullptr) {
            LPM_INTF_DiskDeference(static_cast<LPM_DISK_T *>(pstEntry->pObject), &stRef);
        }
        LPM_PingFreeEntry(pstEntry);
    }
}
