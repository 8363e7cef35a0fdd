// Attach and detach of a vlun's operating-system disk as notification tasks on the single worker
// of "VLMVLunNotifyWkq": retried attaches and detaches, synchronous cancels that withdraw a task
// still waiting, the module-wide attach and detach, and the per-vlun outstanding-task lists.
#include <cstdlib>
#include <cstring>

#include "kcf.h"
#include "kls_print.h"
#include "khost/mem.h"
#include "vlm_cmd.h"
#include "vlm_log.h"
#include "vlm_notify.h"
#include "vlm_sn_index.h"
#include "vlm_vlun.h"
#include "vlm_aggre.h"

namespace {

constexpr uint32_t VLM_FILE_NO = 144;
constexpr uint32_t VLM_NOTIFY_PREALLOC = VLM_MAX_VLUN_NUM;
constexpr uint32_t VLM_DETACH_REF_POLL_MS = 100;
constexpr uint32_t VLM_SYNC_NOTIFY_ROUND_MS = 100;

// A record has a single link, stTaskNode, so at any moment it sits on this free list, on one
// vlun's outstanding list, or on none. The free list has its own lock, and each vlun's list has
// the lock of the same index below.
USI_LIST_T g_vlmVLunNotifyFreeListHead;
MPI_SPINLOCK_T g_vlmVLunNotifyFreeListLock;
USI_LIST_T g_vlmVLunsOutstandingTaskList[VLM_MAX_VLUN_NUM];
// Set while the module stops: a failed task is not queued again.
bool g_bVLMNotifyStopping = false;
MPI_SPINLOCK_T g_vlmVLunsOutstandingTaskListLock[VLM_MAX_VLUN_NUM];

// Kept in the order of VLM_NOTIFY_EVENT_E, with slot 0 standing for the value just before
// VLM_NOTIFY_ATTACH. A new event needs its name at the matching place, and the upper bound in
// VLM_VLunGetEventName must move with it.
const char *const paszEventName[] = {
    "",       "Attach",      "Detach",       "Cancel Attach", "Cancel Detach",
    "Detach Removing VLuns", "Attach Vhba", "Detach Vhba", "",
};

VLM_VLUN_NOTIFY_T *VLM_NotifyOfNode(USI_LIST_T *pstNode)
{
    return USI_LIST_ENTRY(pstNode, VLM_VLUN_NOTIFY_T, stTaskNode);
}

bool VLM_NotifyIsListed(VLM_VLUN_NOTIFY_T *pstNotify)
{
    // Two states count as not listed: a null link, as in a freshly zeroed record, and a link to
    // itself, as left by USI_ListDelInit. For a vlun's task the answer holds only while that
    // vlun's list lock is held.
    return pstNotify->stTaskNode.pstNext != nullptr && pstNotify->stTaskNode.pstNext != &pstNotify->stTaskNode;
}

uint64_t VLM_LookupInterval(const char *pcKey)
{
    char acValue[64] = {0};
    uint32_t uiLen = 0;
    if (INTF_KCF_CommonLookup(pcKey, acValue, sizeof(acValue), &uiLen) == MPI_RET_OK) {
        // The configured value is in seconds and the result in milliseconds, so "7" gives 7000.
        // The default returned below is already in milliseconds.
        uint64_t ullMs = std::strtoull(acValue, nullptr, 10) * 1000;
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "Lookup the parameter {%s} from KCF is {%ld ms}.",
                pcKey, static_cast<long>(ullMs));
        return ullMs;
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "Not lookup {%s} from KCF. using default value {%ld ms}.",
            pcKey, static_cast<long>(VLM_DEFAULT_RETRY_INTERVAL_MS));
    return VLM_DEFAULT_RETRY_INTERVAL_MS;
}

void VLM_NotifyFreeRecords(USI_LIST_T *pstList)
{
    while (!USI_ListIsEmpty(pstList)) {
        USI_LIST_T *pstNode = pstList->pstNext;
        // The node lies inside the record, so it must leave the list before the record's memory is
        // given back. The list passed in must hold only records nobody else refers to.
        USI_ListDelInit(pstNode);
        MPI_MemFree(VLM_NotifyOfNode(pstNode), sizeof(VLM_VLUN_NOTIFY_T));
    }
}

}  // namespace

// Null before VLM_VLunNotifyWorkQueueInit and again after VLM_VLunNotifyWorkQueueFini. Tasks can
// be queued only between the two.
USI_WORKQUEUE_T *g_vlmVLunNotifyWkq = nullptr;
uint64_t g_vlmVLunAttachRetryInterval = VLM_DEFAULT_RETRY_INTERVAL_MS;
uint64_t g_vlmVLunDetachRetryInterval = VLM_DEFAULT_RETRY_INTERVAL_MS;

const char *VLM_VLunGetEventName(uint32_t uiEvent)
{
    // Accepts 123 to 131, one value beyond the enum at each end, which is just the extent of the
    // table. For example, 126 gives index 126 - 123 = 3, "Cancel Attach".
    if (uiEvent < VLM_NOTIFY_ATTACH - 1 || uiEvent > VLM_NOTIFY_DETACH_VHBA + 1) {
        return "";
    }
    return paszEventName[uiEvent - (VLM_NOTIFY_ATTACH - 1)];
}

/* ---- Outstanding-task lists ---- */

void VLM_InitVLunsOutstandingTaskList(uint32_t uiId)
{
    if (uiId < VLM_MAX_VLUN_NUM) {
        USI_ListInit(&g_vlmVLunsOutstandingTaskList[uiId]);
    }
}

MPI_RESULT_E VLM_OutstandingTaskListSpinLockInitialize(uint32_t uiId)
{
    if (uiId >= VLM_MAX_VLUN_NUM) {
        return MPI_RET_INVALID_PARAM;
    }
    return MPI_SpinLockInitialize(&g_vlmVLunsOutstandingTaskListLock[uiId]);
}

void VLM_OutstandingTaskListSpinLock(uint32_t uiId)
{
    // An id out of range takes no lock, and the unlock skips it in the same way, so the pair stays
    // balanced. Callers must still check the id before they index a list.
    if (uiId < VLM_MAX_VLUN_NUM) {
        MPI_SpinLockEnter(&g_vlmVLunsOutstandingTaskListLock[uiId]);
    }
}

void VLM_OutstandingTaskListSpinUnLock(uint32_t uiId)
{
    if (uiId < VLM_MAX_VLUN_NUM) {
        MPI_SpinLockLeave(&g_vlmVLunsOutstandingTaskListLock[uiId]);
    }
}

void VLM_OutstandingTaskListSpinLockDestroy(uint32_t uiId)
{
    (void)uiId;
}

USI_LIST_T *VLM_GetVLunsOutstandingTask(uint32_t uiId)
{
    // Hands out the bare list head without locking it. Whoever walks or changes the list must hold
    // the lock of the same vlun id meanwhile.
    return uiId < VLM_MAX_VLUN_NUM ? &g_vlmVLunsOutstandingTaskList[uiId] : nullptr;
}

void VLM_OutstandingTaskListTakeAll(uint32_t uiId, USI_LIST_T *pstTo)
{
    if (uiId >= VLM_MAX_VLUN_NUM) {
        return;
    }
    VLM_OutstandingTaskListSpinLock(uiId);
    // The records are appended to pstTo, which must be an initialised list, and the vlun's list is
    // left empty. From here on the caller owns the records.
    USI_ListSpliceTailInit(&g_vlmVLunsOutstandingTaskList[uiId], pstTo);
    VLM_OutstandingTaskListSpinUnLock(uiId);
}

static void VLM_NotifyUnlink(VLM_VLUN_NOTIFY_T *pstNotify)
{
    // May be called more than once for the same record: after the first call the node points to
    // itself and the listed check fails. Records with an id outside the vlun range were never put
    // on an outstanding list, so there is nothing to undo for them.
    uint32_t uiId = pstNotify->uiVLunId;
    if (uiId >= VLM_MAX_VLUN_NUM) {
        return;
    }
    VLM_OutstandingTaskListSpinLock(uiId);
    if (VLM_NotifyIsListed(pstNotify)) {
        USI_ListDelInit(&pstNotify->stTaskNode);
    }
    VLM_OutstandingTaskListSpinUnLock(uiId);
}

// The first task of the vlun with that event, still on the list.
static VLM_VLUN_NOTIFY_T *VLM_NotifyFindTask(uint32_t uiId, uint32_t uiEvent)
{
    // New tasks are added at the tail, so the match is the one queued earliest. The id is not
    // checked here and must be in range. The lock covers only the walk, not the use of the
    // returned record; both callers are cancel routines that run on the queue's worker.
    VLM_VLUN_NOTIFY_T *pstFound = nullptr;
    VLM_OutstandingTaskListSpinLock(uiId);
    USI_LIST_T *pstHead = &g_vlmVLunsOutstandingTaskList[uiId];
    for (USI_LIST_T *pstPos = pstHead->pstNext; pstPos != pstHead; pstPos = pstPos->pstNext) {
        if (VLM_NotifyOfNode(pstPos)->uiEvent == uiEvent) {
            pstFound = VLM_NotifyOfNode(pstPos);
            break;
        }
    }
    VLM_OutstandingTaskListSpinUnLock(uiId);
    return pstFound;
}

/* ---- Free list and queue ---- */

VLM_VLUN_NOTIFY_T *VLM_VLunNotifyPop()
{
    VLM_VLUN_NOTIFY_T *pstNotify = nullptr;
    MPI_SpinLockEnter(&g_vlmVLunNotifyFreeListLock);
    if (!USI_ListIsEmpty(&g_vlmVLunNotifyFreeListHead)) {
        USI_LIST_T *pstNode = g_vlmVLunNotifyFreeListHead.pstNext;
        USI_ListDelInit(pstNode);
        pstNotify = VLM_NotifyOfNode(pstNode);
        // The record is cleared only after it has been unlinked, since wiping a linked node would
        // cut the free list. Clearing here drops the former task's retry count, bDone, bResult and
        // bCancelled, which VLM_VLunNotifyPush leaves in place.
        std::memset(pstNotify, 0, sizeof(*pstNotify));
    }
    MPI_SpinLockLeave(&g_vlmVLunNotifyFreeListLock);
    return pstNotify;
}

void VLM_VLunNotifyPush(VLM_VLUN_NOTIFY_T *pstNotify)
{
    MPI_SpinLockEnter(&g_vlmVLunNotifyFreeListLock);
    // The record must already be off its vlun's list, because the same node is used for both
    // lists. VLM_NotifyRecycle therefore unlinks before it pushes.
    USI_ListAddTail(&pstNotify->stTaskNode, &g_vlmVLunNotifyFreeListHead);
    MPI_SpinLockLeave(&g_vlmVLunNotifyFreeListLock);
}

uint8_t VLM_VLunNotifyStackIsEmpty()
{
    // The answer describes only the moment the lock was held; another caller may pop or push a
    // record right after.
    MPI_SpinLockEnter(&g_vlmVLunNotifyFreeListLock);
    uint8_t ucEmpty = USI_ListIsEmpty(&g_vlmVLunNotifyFreeListHead) ? 1 : 0;
    MPI_SpinLockLeave(&g_vlmVLunNotifyFreeListLock);
    return ucEmpty;
}

VLM_VLUN_NOTIFY_T *VLM_VLunNotifyGet()
{
    VLM_VLUN_NOTIFY_T *pstNotify = VLM_VLunNotifyPop();
    // An empty free list is no limit on the number of tasks, as a new record is allocated instead.
    // Such records later join the free list like the preallocated ones, so the pool can grow and
    // is freed as a whole at stop. A GFP_KERNEL allocation may sleep, so do not call this with a
    // spinlock held.
    if (pstNotify == nullptr) {
        pstNotify = static_cast<VLM_VLUN_NOTIFY_T *>(
            MPI_ZMemAlloc(sizeof(VLM_VLUN_NOTIFY_T), kh::GFP_KERNEL));
    }
    return pstNotify;
}

// A finished record goes back to the free list, off its vlun's list.
static void VLM_NotifyRecycle(VLM_VLUN_NOTIFY_T *pstNotify)
{
    VLM_NotifyUnlink(pstNotify);
    VLM_VLunNotifyPush(pstNotify);
}

void VLM_VLunNotifyInsertToWorkQueue(VLM_VLUN_NOTIFY_T *pstNotify)
{
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "VLun ID {%u} Task {%s}", pstNotify->uiVLunId,
            VLM_VLunGetEventName(pstNotify->uiEvent));
    uint32_t uiId = pstNotify->uiVLunId;
    if (uiId < VLM_MAX_VLUN_NUM) {
        // The task is listed before it is scheduled, because with a delay of 0 the worker may run
        // it at once and must then find it listed in order to unlink it. A retried task is still
        // on its list from the first time, and the check keeps it from being added twice.
        VLM_OutstandingTaskListSpinLock(uiId);
        if (!VLM_NotifyIsListed(pstNotify)) {
            USI_ListAddTail(&pstNotify->stTaskNode, &g_vlmVLunsOutstandingTaskList[uiId]);
        }
        VLM_OutstandingTaskListSpinUnLock(uiId);
    }
    // The delay is taken from the record at each queueing, so ulDelayMs must be set before this
    // call.
    INTF_USI_SetWork(&pstNotify->stWork, VLM_WORK_KIND, static_cast<int64_t>(pstNotify->ulDelayMs),
                     pstNotify, VLM_VLunNotifyWorkCallBack);
    INTF_USI_WorkQueueSchedule(g_vlmVLunNotifyWkq, &pstNotify->stWork);
}

void VLM_VLunNotifyDealAsynchronously(VLM_VLUN_NOTIFY_T *pstNotify)
{
    VLM_VLunNotifyInsertToWorkQueue(pstNotify);
}

void VLM_VLunNotifyDealSynchronously(VLM_VLUN_NOTIFY_T *pstNotify)
{
    // Must be cleared before queueing: the worker can finish before the wait below begins, and a
    // later clear would wipe out its answer and leave this caller waiting forever. For the same
    // kind of reason this must not be called from a task routine, since the queue's only worker
    // would then wait for itself.
    pstNotify->bDone = 0;
    VLM_VLunNotifyInsertToWorkQueue(pstNotify);
    MPI_MutexEnter(&pstNotify->stWaitSem);
    // bDone decides, not the event. A timeout after 100 ms or an early wake-up just leads to
    // another look at the flag.
    while (pstNotify->bDone == 0) {
        MPI_EventWaitWithMutex(&pstNotify->stDoneEvent, &pstNotify->stWaitSem, VLM_SYNC_NOTIFY_ROUND_MS);
    }
    MPI_MutexLeave(&pstNotify->stWaitSem);
    VLM_NotifyUnlink(pstNotify);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "A VLun ID {%u} notify task {%s} deal finished Synchronously.",
            pstNotify->uiVLunId, VLM_VLunGetEventName(pstNotify->uiEvent));
}

MPI_RESULT_E VLM_VLunNotifyRemoveFromWorkQueue(VLM_VLUN_NOTIFY_T *pstNotify)
{
    if (pstNotify == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "The input VLun notify is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    // Success means the work was still waiting and will not run. The record is then unlinked and
    // belongs to the caller, who has to push it to the free list. On failure the record stays
    // listed and remains the worker's.
    if (INTF_USI_WorkKill(&pstNotify->stWork) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO,
                "Kill the VLun notify task from Workqueue fail. VLun ID {%u} Task {%s}",
                pstNotify->uiVLunId, VLM_VLunGetEventName(pstNotify->uiEvent));
        return MPI_RET_FAIL;
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO,
            "Kill the VLun notify task from Workqueue succeed. VLun ID {%u} Task {%s}",
            pstNotify->uiVLunId, VLM_VLunGetEventName(pstNotify->uiEvent));
    VLM_NotifyUnlink(pstNotify);
    return MPI_RET_OK;
}

MPI_RESULT_E VLM_VLunNotifyRunCancel(uint32_t uiVLunId, uint32_t uiEvent)
{
    // uiEvent must be one of the two cancel events, because only their routines end with
    // VLM_NotifyFinishSync. Any other event would never set bDone, and the wait would not end. The
    // vlun id must be in range, as the cancel routines index the outstanding lists with it.
    VLM_VLUN_NOTIFY_T *pstNotify = VLM_VLunNotifyGet();
    if (pstNotify == nullptr) {
        return MPI_RET_FAIL;
    }
    pstNotify->uiVLunId = uiVLunId;
    pstNotify->ulDelayMs = 0;
    pstNotify->uiRetryCount = 0;
    pstNotify->uiEvent = uiEvent;
    // Starts at 1 because the semaphore serves as a mutex here: the first side to enter must get
    // through.
    MPI_RESULT_E eRet = MPI_SemaphareInitialize(&pstNotify->stWaitSem, 1);
    if (eRet == MPI_RET_OK) {
        eRet = MPI_EventInitialize(&pstNotify->stDoneEvent);
    }
    if (eRet != MPI_RET_OK) {
        VLM_VLunNotifyPush(pstNotify);
        return eRet;
    }
    VLM_VLunNotifyDealSynchronously(pstNotify);
    MPI_EventDestroy(&pstNotify->stDoneEvent);
    // The result has to be read before the push, after which another task may take the record and
    // clear it.
    eRet = pstNotify->bResult == 1 ? MPI_RET_OK : MPI_RET_FAIL;
    VLM_VLunNotifyPush(pstNotify);
    return eRet;
}

/* ---- Start and stop ---- */

MPI_RESULT_E VLM_VLunNotifyWorkQueueInit()
{
    USI_ListInit(&g_vlmVLunNotifyFreeListHead);
    if (MPI_SpinLockInitialize(&g_vlmVLunNotifyFreeListLock) != MPI_RET_OK) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "VLun notify stack initialize fail");
        return MPI_RET_FAIL;
    }
    for (uint32_t i = 0; i < VLM_NOTIFY_PREALLOC; ++i) {
        auto *pstNotify = static_cast<VLM_VLUN_NOTIFY_T *>(
            MPI_ZMemAlloc(sizeof(VLM_VLUN_NOTIFY_T), kh::GFP_KERNEL));
        if (pstNotify == nullptr) {
            VLM_NotifyFreeRecords(&g_vlmVLunNotifyFreeListHead);
            VLM_LOG_TEXT(KLS_LOG_ERROR, "Alloc memory for VLun notify stack fail");
            VLM_LOG_TEXT(KLS_LOG_ERROR, "VLun notify stack initialize fail");
            return MPI_RET_FAIL;
        }
        USI_ListAddTail(&pstNotify->stTaskNode, &g_vlmVLunNotifyFreeListHead);
    }
    // With one worker the tasks run one after another, so attach and detach routines never
    // overlap. It also means that a routine which waits holds up the tasks behind it.
    g_vlmVLunNotifyWkq = INTF_USI_WorkQueueCreate("VLMVLunNotifyWkq", 1, USI_DEFAULT_STEP_SIZE, nullptr);
    if (g_vlmVLunNotifyWkq == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "Create VLun notify work queue fail");
        VLM_NotifyFreeRecords(&g_vlmVLunNotifyFreeListHead);
        return MPI_RET_FAIL;
    }
    // The flag is still set from an earlier stop if the module is started again. Left set, failed
    // tasks would no longer be queued for a retry.
    __atomic_store_n(&g_bVLMNotifyStopping, false, __ATOMIC_RELEASE);
    g_vlmVLunAttachRetryInterval = VLM_LookupInterval("vlun_attach_interval");
    g_vlmVLunDetachRetryInterval = VLM_LookupInterval("vlun_detach_interval");
    return MPI_RET_OK;
}

void VLM_VLunNotifyWorkQueueFini()
{
    // Tasks still waiting are withdrawn (their records stay on their lists for the group stop),
    // so that destroying the queue does not run retries that queue themselves again.
    __atomic_store_n(&g_bVLMNotifyStopping, true, __ATOMIC_RELEASE);
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM && g_vlmVLunNotifyWkq != nullptr; ++uiId) {
        VLM_OutstandingTaskListSpinLock(uiId);
        USI_LIST_T *pstHead = &g_vlmVLunsOutstandingTaskList[uiId];
        for (USI_LIST_T *pstPos = pstHead->pstNext; pstPos != pstHead; pstPos = pstPos->pstNext) {
            USI_WORK_T *pstWork = &VLM_NotifyOfNode(pstPos)->stWork;
            // The records are left linked, so the walk can go on from pstPos.
            // VLM_VLunNotifyRemoveFromWorkQueue would not do here: it unlinks the record and takes
            // the list lock that this loop already holds.
            if (!USI_ListIsEmpty(&pstWork->stList)) {
                (void)INTF_USI_WorkKill(pstWork);
            }
        }
        VLM_OutstandingTaskListSpinUnLock(uiId);
    }
    if (g_vlmVLunNotifyWkq != nullptr) {
        INTF_USI_WorkQueueDestroy(g_vlmVLunNotifyWkq);
        g_vlmVLunNotifyWkq = nullptr;
    }
    // Emptied only after the queue is destroyed, because a finishing task pushes its record here.
    // The records are moved to a local list so that the memory is freed without holding the
    // spinlock.
    MPI_SpinLockEnter(&g_vlmVLunNotifyFreeListLock);
    USI_LIST_T stRecords;
    USI_ListInit(&stRecords);
    USI_ListSpliceTailInit(&g_vlmVLunNotifyFreeListHead, &stRecords);
    MPI_SpinLockLeave(&g_vlmVLunNotifyFreeListLock);
    VLM_NotifyFreeRecords(&stRecords);
}

/* ---- Queueing ---- */

static void VLM_VLunUndoCreate(VLM_VLUN_T *pstVLun)
{
    VLM_VLunCmdStackFini(pstVLun);
    // The pointer is taken off the vlun under stVLunLock, and the lock itself is closed afterwards
    // through the local copy. The slot is marked removed as the last step, once its parts are
    // taken down.
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    MPI_PERCPU_REMOVE_LOCK_T *pstLock = pstVLun->pstRemoveLock;
    __atomic_store_n(&pstVLun->pstRemoveLock, nullptr, __ATOMIC_RELEASE);
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    if (pstLock != nullptr) {
        (void)MPI_PercpuRemoveLockRemove(pstLock);  // kept for the slot's next creation, closed
    }
    if (pstVLun->pstAggreInfo != nullptr) {
        VLM_INTF_AggreInfoClear(pstVLun);
    }
    VLM_VLunSetRemoved(pstVLun);
}

MPI_RESULT_E VLM_CreateAttachVlunNotify(VLM_VLUN_T *pstVLun, uint32_t uiId)
{
    VLM_VLUN_NOTIFY_T *pstNotify = VLM_VLunNotifyGet();
    if (pstNotify == nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "VLunID {%u} create attach notify failed.", uiId);
        // On failure the half-made vlun is already undone here, so the caller must not undo it
        // again. MPI_RET_OK means only that the attach is queued; its completion is reported later
        // through pfnCreateDone.
        VLM_VLunUndoCreate(pstVLun);
        return MPI_RET_FAIL;
    }
    pstNotify->uiVLunId = uiId;
    pstNotify->ulDelayMs = 0;
    pstNotify->uiRetryCount = 0;
    pstNotify->uiEvent = VLM_NOTIFY_ATTACH;
    VLM_VLunNotifyDealAsynchronously(pstNotify);
    return MPI_RET_OK;
}

static void VLM_QueueModuleWide(uint32_t uiEvent)
{
    VLM_VLUN_NOTIFY_T *pstNotify = VLM_VLunNotifyGet();
    if (pstNotify == nullptr) {
        return;
    }
    // The module-wide routines push their record back without unlinking it, which relies on this
    // id lying outside the vlun range, so that the record is put on no outstanding list. Hence
    // these tasks do not show up in INTF_VLM_VLunNotifyIsFinish. If no record can be had, the
    // request is dropped.
    pstNotify->uiVLunId = VLM_VLUN_ID_NONE;
    pstNotify->ulDelayMs = 0;
    pstNotify->uiRetryCount = 0;
    pstNotify->uiEvent = uiEvent;
    VLM_VLunNotifyDealAsynchronously(pstNotify);
}

void INTF_VLM_VLunVhbaAttach()
{
    VLM_QueueModuleWide(VLM_NOTIFY_ATTACH_VHBA);
}

void INTF_VLM_VLunVhbaDetach()
{
    VLM_QueueModuleWide(VLM_NOTIFY_DETACH_VHBA);
}

/* ---- Task routines ---- */

static void VLM_NotifyRequeue(VLM_VLUN_NOTIFY_T *pstNotify, uint64_t ullDelayMs)
{
    pstNotify->ulDelayMs = ullDelayMs;
    // Outside a stop the record goes back to the queue while still on its vlun's list, so a task
    // waiting for its next try continues to count as outstanding.
    if (__atomic_load_n(&g_bVLMNotifyStopping, __ATOMIC_ACQUIRE)) {
        if (pstNotify->uiVLunId >= VLM_MAX_VLUN_NUM) {
            VLM_VLunNotifyPush(pstNotify);
        }
        return;  // a vlun's task stays on its list; the group stop frees it
    }
    VLM_VLunNotifyInsertToWorkQueue(pstNotify);
}

static void VLM_VLunNotifyAttachOp(VLM_VLUN_NOTIFY_T *pstNotify, VLM_VLUN_T *pstVLun)
{
    // The command stack survives a failed attach, so a retry builds it only if it has no free
    // commands yet. Attach retries have no upper count and wait the same interval each time.
    if (pstVLun->stCmdStack.uiNumOfFreeCmds == 0 && VLM_VLunCmdStackInit(pstVLun) != MPI_RET_OK) {
        pstNotify->uiRetryCount++;
        VLM_NotifyRequeue(pstNotify, g_vlmVLunAttachRetryInterval);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR,
                "VLun {%p} ID {%u} attach fail for VLun cmd stack initialize fail. Retry time is {%u}.",
                static_cast<void *>(pstVLun), pstVLun->uiVLunId, pstNotify->uiRetryCount);
        return;
    }
    VLM_VLUN_HOOK_T *pstHook = VLM_GetVLMVLunHook();
    MPI_RESULT_E eRet = (pstHook != nullptr && pstHook->pfnAttach != nullptr) ? pstHook->pfnAttach(pstVLun)
                                                                             : MPI_RET_FAIL;
    // A missing hook counts as a failure and is retried. MPI_RET_NOT_FOUND is not: the vlun
    // becomes active all the same, and bHistoryRemain leaves the disk itself to a later Attach
    // Vhba task.
    if (eRet != MPI_RET_OK && eRet != MPI_RET_NOT_FOUND) {
        pstNotify->uiRetryCount++;
        VLM_NotifyRequeue(pstNotify, g_vlmVLunAttachRetryInterval);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR,
                "VLun {%p} ID {%u} attach fail for notify OS fail. Retry time is {%u}.",
                static_cast<void *>(pstVLun), pstVLun->uiVLunId, pstNotify->uiRetryCount);
        return;
    }
    if (eRet == MPI_RET_NOT_FOUND) {
        pstVLun->bHistoryRemain = 1;
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "VLun {%p} ID {%u} attach fail with ret{%d}.",
                static_cast<void *>(pstVLun), pstVLun->uiVLunId, static_cast<int32_t>(eRet));
    }
    MPI_AtomicSet(&pstVLun->stState, VLUN_ACTIVE);
    if (pstVLun->pfnCreateDone != nullptr) {
        pstVLun->pfnCreateDone(pstVLun, pstVLun->pstDiskCtx, MPI_RET_OK);
    }
    VLM_INTF_VLunSetAllConfig(pstVLun);
    VLM_NotifyRecycle(pstNotify);
    // The trim work keeps the vlun held; it is armed only with a hold actually taken.
    if (pstVLun->bCmdCheckArmed == 0) {
        if (pstVLun->pstRemoveLock == nullptr || MPI_PercpuRemoveLockAcquire(pstVLun->pstRemoveLock) != MPI_TRUE) {
            VLM_LOG_TEXT(KLS_LOG_WARN, "Acquire RemoveLock failed");
        } else {
            MPI_REF_T stRef{};
            MPI_Ref_GetItem(&stRef);
            pstVLun->uiCmdCheckRefItem = stRef.uiSno;
            pstVLun->bCmdCheckArmed = 1;
            INTF_USI_SetWork(&pstVLun->stCmdCheckWork, VLM_WORK_KIND, VLM_CMD_CHECK_INTERVAL_MS, pstVLun,
                             VLM_VLunCmdCheckRelease);
            INTF_USI_DeferredSchedule(&pstVLun->stCmdCheckWork, VLM_CMD_CHECK_INTERVAL_MS);
        }
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO,
            "VLunID {%u} attach succeed.VI{%8.8s},PI{%16.16s},RI{%4.4s},SN{%.32s}.", pstVLun->uiVLunId,
            pstVLun->aucVendorId, pstVLun->aucProductId, pstVLun->aucRevisionId, pstVLun->aucSn);
}

// Enters and drains the vlun's remove lock; the lock stays, closed, for the slot's next creation.
static void VLM_VLunDrainRemoveLock(VLM_VLUN_T *pstVLun)
{
    MPI_PERCPU_REMOVE_LOCK_T *pstLock = pstVLun->pstRemoveLock;
    if (pstLock == nullptr) {
        return;
    }
    // The wait variant of release gives up a hold, so one must be taken first. If none can be
    // taken, the wait is skipped, but the pointer is still cleared, and a second call then returns
    // at once.
    if (MPI_PercpuRemoveLockAcquire(pstLock) != MPI_TRUE) {
        VLM_LOG_TEXT(KLS_LOG_WARN, "Acquire RemoveLock failed");
    } else {
        (void)MPI_PercpuRemoveLockReleaseAndWait(pstLock);
    }
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    __atomic_store_n(&pstVLun->pstRemoveLock, nullptr, __ATOMIC_RELEASE);
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
}

static void VLM_VLunNotifyDetachOp(VLM_VLUN_NOTIFY_T *pstNotify, VLM_VLUN_T *pstVLun)
{
    VLM_VLUN_HOOK_T *pstHook = VLM_GetVLMVLunHook();
    MPI_RESULT_E eRet = (pstHook != nullptr && pstHook->pfnDetach != nullptr) ? pstHook->pfnDetach(pstVLun)
                                                                             : MPI_RET_FAIL;
    if (eRet != MPI_RET_OK) {
        pstNotify->uiRetryCount++;
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR,
                "VLun {%p} ID {%u} detach fail for notify OS fail. Retry times is {%u}.",
                static_cast<void *>(pstVLun), pstVLun->uiVLunId, pstNotify->uiRetryCount);
        // The delay grows with each failure up to a cap. With the default interval of 5000 ms, the
        // first failure waits 5000, the third 15000, and from the 60th on it stays at 300000.
        uint64_t ullDelay = pstNotify->uiRetryCount * g_vlmVLunDetachRetryInterval;
        VLM_NotifyRequeue(pstNotify, ullDelay > VLM_DETACH_RETRY_MAX_MS ? VLM_DETACH_RETRY_MAX_MS : ullDelay);
        return;
    }
    // Waits without a time limit for the vlun's references to go. It runs on the queue's only
    // worker, so no other task proceeds meanwhile.
    while (MPI_PercpuRead(&pstVLun->stVLunRefCnt) != 0) {
        MPI_Sleep(VLM_DETACH_REF_POLL_MS);
    }
    // Must come before the drain, since the armed check work holds the remove lock. When the work
    // is withdrawn its routine will not run, so its hold is given back here.
    if (pstVLun->bCmdCheckArmed != 0 && INTF_USI_WorkKill(&pstVLun->stCmdCheckWork) == MPI_RET_OK) {
        VLM_VLunCmdCheckPutHold(pstVLun);
    }
    VLM_VLunDrainRemoveLock(pstVLun);
    VLM_VLunCmdStackFini(pstVLun);
    // The callback needs pstDiskCtx, which is cleared further down.
    if (pstVLun->pfnRemoveDone != nullptr) {
        pstVLun->pfnRemoveDone(pstVLun->pstDiskCtx);
    }
    // The slot stops being found by its serial number with the number cleared below.
    VLM_SnIndexRemove(pstVLun->aucSn, pstVLun->uiVLunId);
    // The serial number, the context and the state change together under the vlun's lock, and the
    // log line must precede the clearing to print the number. The record is recycled last, so the
    // task counts as outstanding until the slot is removed.
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO,
            "VLunID{%u} detach succeed.VI{%8.8s},PI{%16.16s},RI{%4.4s},SN{%.32s}.", pstVLun->uiVLunId,
            pstVLun->aucVendorId, pstVLun->aucProductId, pstVLun->aucRevisionId, pstVLun->aucSn);
    pstVLun->pstDiskCtx = nullptr;
    std::memset(pstVLun->aucSn, 0, sizeof(pstVLun->aucSn));
    VLM_VLunSetRemoved(pstVLun);
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    VLM_NotifyRecycle(pstNotify);
}

static void VLM_NotifyFinishSync(VLM_VLUN_NOTIFY_T *pstNotify, uint8_t bResult)
{
    // The result is stored before bDone, as the waiter reads it once it sees the flag. Flag and
    // signal are set under stWaitSem, so the waiter cannot see bDone and destroy the event before
    // it is signalled. The record then belongs to the waiter, and the calling routine must not
    // touch it again.
    pstNotify->bResult = bResult;
    MPI_MutexEnter(&pstNotify->stWaitSem);
    pstNotify->bDone = 1;
    MPI_EventSignal(&pstNotify->stDoneEvent);
    MPI_MutexLeave(&pstNotify->stWaitSem);
}

static void VLM_VLunNotifyCancelAttachOp(VLM_VLUN_NOTIFY_T *pstNotify, VLM_VLUN_T *pstVLun)
{
    VLM_VLUN_NOTIFY_T *pstAttach = VLM_NotifyFindTask(pstVLun->uiVLunId, VLM_NOTIFY_ATTACH);
    // Only an attach still waiting can be cancelled, be it for its first run or for a retry.
    // Otherwise the vlun is left untouched and the caller of VLM_VLunNotifyRunCancel gets
    // MPI_RET_FAIL.
    if (pstAttach == nullptr || VLM_VLunNotifyRemoveFromWorkQueue(pstAttach) != MPI_RET_OK) {
        VLM_NotifyFinishSync(pstNotify, 0);
        return;
    }
    VLM_VLunNotifyPush(pstAttach);
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    MPI_AtomicSet(&pstVLun->stState, VLUN_REMOVING);
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    VLM_VLunDrainRemoveLock(pstVLun);
    // An earlier failed attach may have built the command stack; an attach that never ran has none
    // to take down.
    if (pstVLun->stCmdStack.uiNumOfFreeCmds != 0) {
        VLM_VLunCmdStackFini(pstVLun);
    }
    VLM_VLunSetRemoved(pstVLun);
    VLM_NotifyFinishSync(pstNotify, 1);
}

static void VLM_VLunNotifyCancelDetachOp(VLM_VLUN_NOTIFY_T *pstNotify, VLM_VLUN_T *pstVLun)
{
    VLM_VLUN_NOTIFY_T *pstDetach = VLM_NotifyFindTask(pstVLun->uiVLunId, VLM_NOTIFY_DETACH);
    if (pstDetach == nullptr) {
        VLM_NotifyFinishSync(pstNotify, 0);
        return;
    }
    if (VLM_VLunNotifyRemoveFromWorkQueue(pstDetach) == MPI_RET_OK) {
        VLM_VLunNotifyPush(pstDetach);
        // Only a vlun still marked as being removed goes back to active; any other state is kept.
        if (MPI_AtomicRead(&pstVLun->stState) == VLUN_REMOVING) {
            MPI_AtomicSet(&pstVLun->stState, VLUN_ACTIVE);
        }
        VLM_NotifyFinishSync(pstNotify, 1);
        return;
    }
    // Reached when the detach could not be withdrawn. With the limit at 10, the cancel is accepted
    // from the 11th failure on; with fewer failures it is refused below.
    if (MPI_AtomicRead(&pstVLun->stState) == VLUN_REMOVING &&
        pstDetach->uiRetryCount > VLM_DETACH_CANCEL_FAILURES) {
        // Its work is already taken for running: the record stays with it and that run only
        // recycles it, so nothing is detached and no record is used after its reuse.
        VLM_NotifyUnlink(pstDetach);
        pstDetach->bCancelled = 1;
        MPI_AtomicSet(&pstVLun->stState, VLUN_ACTIVE);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO,
                "Cancel VLun detach successed from remain tasks list. VLun ID {%u}.", pstVLun->uiVLunId);
        VLM_NotifyFinishSync(pstNotify, 1);
        return;
    }
    VLM_NotifyFinishSync(pstNotify, 0);
}

static void VLM_VLunNotifyAttachVhbaOp(VLM_VLUN_NOTIFY_T *pstNotify)
{
    bool bComplete = true;
    VLM_VLUN_HOOK_T *pstHook = VLM_GetVLMVLunHook();
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        VLM_VLUN_T *pstVLun = VLM_GetVLMVLunsById(uiId);
        int32_t iState = MPI_AtomicRead(&pstVLun->stState);
        if ((iState != VLUN_ACTIVE && iState != VLUN_DISABLE) || pstVLun->bHistoryRemain != 1) {
            continue;
        }
        // A vlun attached here loses its mark and is skipped when the sweep is repeated.
        // MPI_RET_NOT_FOUND keeps the mark but asks for no repeat, leaving the vlun to a later
        // Attach Vhba task. Any other failure, a missing hook included, repeats the whole sweep
        // after 30000 ms.
        MPI_RESULT_E eRet = (pstHook != nullptr && pstHook->pfnAttach != nullptr) ? pstHook->pfnAttach(pstVLun)
                                                                                 : MPI_RET_FAIL;
        if (eRet == MPI_RET_OK) {
            KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO,
                    "History Remain VLun {%p} ID {%u} attach succeed. Vendor {%8.8s} Product {%16.16s} "
                    "Version {%4.4s} SN {%.32s}.",
                    static_cast<void *>(pstVLun), uiId, pstVLun->aucVendorId, pstVLun->aucProductId,
                    pstVLun->aucRevisionId, pstVLun->aucSn);
            pstVLun->bHistoryRemain = 0;
        } else if (eRet != MPI_RET_NOT_FOUND) {
            bComplete = false;
        }
    }
    if (bComplete) {
        VLM_VLunNotifyPush(pstNotify);
        return;
    }
    pstNotify->uiRetryCount++;
    VLM_NotifyRequeue(pstNotify, VLM_ATTACH_VHBA_RETRY_MS);
}

static void VLM_VLunNotifyDetachVhbaOp(VLM_VLUN_NOTIFY_T *pstNotify)
{
    VLM_WriteLockForVLunGroupRWlock();
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        VLM_VLUN_T *pstVLun = VLM_GetVLMVLunsById(uiId);
        int32_t iState = MPI_AtomicRead(&pstVLun->stState);
        if (iState == VLUN_ACTIVE || iState == VLUN_DISABLE) {
            // No disk is detached here. The mark only makes the next Attach Vhba task present the
            // vlun again.
            pstVLun->bHistoryRemain = 1;
        }
    }
    VLM_UnLockForVLunGroupRWlock();
    VLM_VLunNotifyPush(pstNotify);
}

void VLM_VLunNotifyWorkCallBack(void *pNotify)
{
    auto *pstNotify = static_cast<VLM_VLUN_NOTIFY_T *>(pNotify);
    // Checked before anything else, so a cancelled detach never reaches the hook. In the other
    // cases the routine chosen below decides what becomes of the record: recycled, pushed, queued
    // again, or handed back to a waiting caller.
    if (pstNotify->bCancelled != 0) {
        VLM_NotifyRecycle(pstNotify);
        return;
    }
    VLM_VLUN_T *pstVLun = VLM_GetVLMVLunsById(pstNotify->uiVLunId);
    switch (pstNotify->uiEvent) {
        case VLM_NOTIFY_ATTACH:
            VLM_VLunNotifyAttachOp(pstNotify, pstVLun);
            break;
        case VLM_NOTIFY_DETACH:
            VLM_VLunNotifyDetachOp(pstNotify, pstVLun);
            break;
        case VLM_NOTIFY_CANCEL_ATTACH:
            VLM_VLunNotifyCancelAttachOp(pstNotify, pstVLun);
            break;
        case VLM_NOTIFY_CANCEL_DETACH:
            VLM_VLunNotifyCancelDetachOp(pstNotify, pstVLun);
            break;
        case VLM_NOTIFY_ATTACH_VHBA:
            VLM_VLunNotifyAttachVhbaOp(pstNotify);
            break;
        case VLM_NOTIFY_DETACH_VHBA:
            VLM_VLunNotifyDetachVhbaOp(pstNotify);
            break;
        default:
            VLM_NotifyRecycle(pstNotify);
            break;
    }
}

/* ---- Status ---- */

uint32_t INTF_VLM_CheckVlunAttachWorkStatus(uint32_t uiLimit)
{
    bool bAny = false;
    bool bInProgress = false;
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        VLM_OutstandingTaskListSpinLock(uiId);
        USI_LIST_T *pstHead = &g_vlmVLunsOutstandingTaskList[uiId];
        for (USI_LIST_T *pstPos = pstHead->pstNext; pstPos != pstHead; pstPos = pstPos->pstNext) {
            VLM_VLUN_NOTIFY_T *pstNotify = VLM_NotifyOfNode(pstPos);
            if (pstNotify->uiEvent != VLM_NOTIFY_ATTACH) {
                continue;
            }
            bAny = true;
            // One attach within the limit is enough for "in progress". With a limit of 3, retry
            // counts 5 and 2 give 13, counts 5 and 4 give 12, and no attach task at all gives 11.
            if (pstNotify->uiRetryCount <= uiLimit) {
                bInProgress = true;
            }
        }
        VLM_OutstandingTaskListSpinUnLock(uiId);
    }
    if (!bAny) {
        return VLM_ATTACH_STATUS_NONE;
    }
    if (bInProgress) {
        return VLM_ATTACH_STATUS_IN_PROGRESS;
    }
    // This second pass only logs. The lists are locked one by one, so tasks may have come or gone
    // since the first pass, and the returned status still rests on that one.
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        VLM_OutstandingTaskListSpinLock(uiId);
        USI_LIST_T *pstHead = &g_vlmVLunsOutstandingTaskList[uiId];
        for (USI_LIST_T *pstPos = pstHead->pstNext; pstPos != pstHead; pstPos = pstPos->pstNext) {
            VLM_VLUN_NOTIFY_T *pstNotify = VLM_NotifyOfNode(pstPos);
            if (pstNotify->uiEvent == VLM_NOTIFY_ATTACH) {
                KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO,
                        "vlun ID {%u} attach retry count {%u} over allowed count {%u}\n ", uiId,
                        pstNotify->uiRetryCount, uiLimit);
            }
        }
        VLM_OutstandingTaskListSpinUnLock(uiId);
    }
    return VLM_ATTACH_STATUS_OVER_LIMIT;
}

uint8_t INTF_VLM_VLunNotifyIsFinish()
{
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        // Each list is looked at under its own lock, so the result is not a picture of all the
        // lists at one instant. Tasks waiting for a retry and cancels in progress count as
        // unfinished.
        VLM_OutstandingTaskListSpinLock(uiId);
        bool bEmpty = USI_ListIsEmpty(&g_vlmVLunsOutstandingTaskList[uiId]);
        VLM_OutstandingTaskListSpinUnLock(uiId);
        if (!bEmpty) {
            return 0;
        }
    }
    return 1;
}
