// Detach of a logical path: synchronous for the adapter, run at the head of the path manager's
// queue. A path that never got attached only loses its pending attach or its parked entry; an
// attached one leaves its TPG and disk, waits for its holders, and lets the physical path, TPG,
// disk and array go when they are empty.
#include "kls_log.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "vlm_vlun.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_pm.h"
#include "lpm_tpg.h"
#include "lbs.h"
#include "lpm_reliab.h"
#include "lpm_array_capability.h"

// __VA_OPT__ puts in the comma only when arguments follow, so a message without any, such as the
// one at the failed RemoveLock, still compiles.
#define LPM_DETACH_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 54, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
#define LPM_DETACH_EVENT(fmt, ...) KLS_LOG(KLS_MOD_EVENT, 54, KLS_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_EVENT_PATH_DELETED = 9;
// Pause between two attempts to create the semaphore or the event of a detach work.
constexpr uint32_t LPM_DETACH_INIT_RETRY_MS = 100;
// Bounds one wait for the detach, not the detach itself; the waiter looks at ucDone again after
// each wait.
constexpr uint32_t LPM_DETACH_WAIT_MS = 1000;

void PathDeletedEvent(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk)
{
    // The serial, the time and the queueing of the event in one order with the other events.
    const KLS_EVENT_ORDER_T stEventOrder(KLS_MOD_EVENT);
    // Taken after the order guard above is built, so serial numbers follow the order in which the
    // events are queued. The guard lives until the function returns and so covers both message
    // forms.
    const auto ulTran = static_cast<unsigned long>(KLS_GetEventLogTranNum());
    if (pstPath->ucPathPortType == LPM_PORT_TYPE_ISCSI) {
        char szIni[LPM_PATH_PORT_NAME_LEN + 1];
        char szTgt[LPM_PATH_PORT_NAME_LEN + 1];
        char szIp[LPM_IP_TEXT_LEN];
        LPM_ConvertPortStrToSecure(szIni, LPM_PATH_PORT_NAME_LEN, pstPath->szInitiatorWWN, pstPath->ucPathPortType);
        LPM_ConvertPortStrToSecure(szTgt, LPM_PATH_PORT_NAME_LEN, pstPath->szTargetWWN, pstPath->ucPathPortType);
        LPM_GetIPfromInitiatorWwn(pstPath->szInitiatorWWN, szIp, sizeof(szIp));
        // The precisions cap what is read: at most 20 characters of the array serial, which
        // therefore needs no terminator, and at most 223 of each port name.
        LPM_DETACH_EVENT("[%u][%.20s][%u][%lu]Delete a path from disk: LUN name {%s}, Host Lun ID {%llu}, "
                         "Initiator WWN {%.223s::%s::%u}, Target WWN {%.223s::%u}.",
                         LPM_EVENT_LEVEL_FAILED, pstDisk->aucArraySn, LPM_EVENT_PATH_DELETED, ulTran,
                         pstDisk->szDiskAlias, static_cast<unsigned long long>(pstPath->ullPLunId), szIni, szIp,
                         pstPath->uiHostId, szTgt, pstPath->uiTgtId);
        return;
    }
    LPM_DETACH_EVENT("[%u][%.20s][%u][%lu]Delete a path from disk: LUN name {%s}, Host Lun ID {%llu}, "
                     "Initiator WWN {%s}, Target WWN {%s}.",
                     LPM_EVENT_LEVEL_FAILED, pstDisk->aucArraySn, LPM_EVENT_PATH_DELETED, ulTran,
                     pstDisk->szDiskAlias, static_cast<unsigned long long>(pstPath->ullPLunId),
                     pstPath->szInitiatorWWN, pstPath->szTargetWWN);
}

// The pending attach work of a path, taken off the works list; null when there is none.
LPM_PATH_WORK_T *TakePendingAttach(LPM_PATH_T *pstPath)
{
    // Search and unlinking happen under one hold of the mutex, so no other holder of it can take
    // the same work in between. The work found then belongs to the caller, which has to kill and
    // free it.
    LPM_MutexEnterForPathWksListMutex();
    USI_LIST_T *pstHead = LPM_GetPathWksList();
    for (USI_LIST_T *pos = pstHead->pstNext; pos != pstHead; pos = pos->pstNext) {
        LPM_PATH_WORK_T *pstWork = USI_LIST_ENTRY(pos, LPM_PATH_WORK_T, stList);
        if (pstWork->pstPath == pstPath && pstWork->uiKind == LPM_PATH_WORK_ATTACH) {
            LPM_DETACH_LOG(KLS_LOG_INFO, "only need to cancel attaching for path {0x%p}.", static_cast<void *>(pstPath));
            // A pending attach with a type set came from the parked list, and
            // LPM_INTF_PMPathAttachOverSpecification raised the retry count for it. Cancelling
            // gives that count back, and clearing the type keeps it from being given back twice.
            if (pstPath->uiOverSpecType != LPM_OVER_SPEC_NONE) {
                pstPath->uiOverSpecType = LPM_OVER_SPEC_NONE;
                LPM_DecAtomicforPathOverSpecificationRetryCount();
            }
            USI_ListDelInit(&pstWork->stList);
            LPM_MutexExitForPathWksListMutex();
            return pstWork;
        }
    }
    LPM_MutexExitForPathWksListMutex();
    return nullptr;
}

// Takes the path off the parked list and tells whether it was there. Parked paths are linked
// through stTpgList, the same node that links an attached path into its TPG, so a path can't be in
// both lists at once.
bool TakeParked(LPM_PATH_T *pstPath)
{
    LPM_MutexEnterForPathOverSpecificationListMutex();
    USI_LIST_T *pstHead = LPM_GetPathOverSpecificationList();
    for (USI_LIST_T *pos = pstHead->pstNext; pos != pstHead; pos = pos->pstNext) {
        if (USI_LIST_ENTRY(pos, LPM_PATH_T, stTpgList) == pstPath) {
            LPM_DETACH_LOG(KLS_LOG_INFO, "only need to cancel over specification for path {0x%p}.",
                           static_cast<void *>(pstPath));
            USI_ListDelInit(&pstPath->stTpgList);
            // Lowered in the same locked section as the unlinking, so the count stays equal to the
            // length of the list.
            LPM_DecreasePathOverSpecificationCount();
            LPM_MutexExitForPathOverSpecificationListMutex();
            return true;
        }
    }
    LPM_MutexExitForPathOverSpecificationListMutex();
    return false;
}

// A path leaving its disk is no longer the disk's stream path.
void LPM_DiskClearStreamPath(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    // Runs under the disk's write lock, so readers of the disk see pointer and stream count change
    // together. When another path is the stream path, both stay as they are.
    if (pstDisk->pstCurrentPath == pstPath) {
        pstDisk->pstCurrentPath = nullptr;
        MPI_AtomicSet(&pstDisk->stLBStreamCount, 0);
    }
}

}  // namespace

// Takes an attached path apart; pstTpg and its disk are read at once, so the caller must have
// checked that pstTpg is set. The order matters: mark as removing, unlink, wait for the holders,
// settle the physical path, and give up the TPG last.
void LPM_PMPathDetach(LPM_PATH_T *pstPath)
{
    LPM_TPG_T *pstTpg = pstPath->pstTpg;
    LPM_DISK_T *pstDisk = pstTpg->pstDisk;
    LPM_DETACH_LOG(KLS_LOG_DEBUG, "Proceed a path {0x%p} detach, disk {%u}, tpg {%u}, path {%u}.",
                   static_cast<void *>(pstPath), pstDisk->uiDiskId, pstTpg->uiTpgId, pstPath->uiPathId);
    const uint32_t uiPathId = pstPath->uiPathId;
    (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_REMOVING, 0);
    LPM_PMPathSpecificDetach(pstDisk, pstPath);

    // Out of the disk's and TPG's lists before the holders drain, so no new lookup finds it.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LPM_DiskClearStreamPath(pstDisk, pstPath);
    USI_ListDelInit(&pstPath->stDiskList);
    --pstDisk->uiNumOfPaths;
    // The TPG's spin lock is taken inside the disk lock, the same nesting as in
    // LPM_IoctlGetDiskPathState; taking them the other way round could deadlock.
    MPI_SpinLockEnter(&pstTpg->stTpgLock);
    USI_ListDelInit(&pstPath->stTpgList);
    --pstTpg->uiNumOfPaths;
    // A null pstNext means the node was never set up, and one pointing at itself means it is in no
    // list; only a node that is really linked gets unlinked.
    if (pstPath->stPathSetList.pstNext != nullptr && pstPath->stPathSetList.pstNext != &pstPath->stPathSetList) {
        USI_ListDelInit(&pstPath->stPathSetList);
    }
    // The TPG must not keep pointing at the path that leaves. With paths A and B and A current,
    // the count is now 1 and the list starts with B, so B becomes current; had B been current,
    // nothing would change.
    if (pstTpg->uiNumOfPaths == 0) {
        pstTpg->pstCurrentPath = nullptr;
    } else if (pstTpg->pstCurrentPath == pstPath) {
        pstTpg->pstCurrentPath = USI_LIST_ENTRY(pstTpg->stPathList.pstNext, LPM_PATH_T, stTpgList);
    }
    MPI_SpinLockLeave(&pstTpg->stTpgLock);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);

    LPM_INTF_ReliabilityPhyPathBusyPathNumDecrease(pstPath);
    PathDeletedEvent(pstPath, pstDisk);

    // Release-and-wait gives back the acquisition made here and then waits for the other holders,
    // so it may only follow a successful acquire.
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        LPM_DETACH_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
    } else {
        (void)MPI_DiyRemoveLockReleaseAndWait(&pstPath->stRemoveLock);
    }
    // Comes after the holders have drained and before uiLunNum is tested below, so that test reads
    // the number after this path was taken off.
    LPM_PhyPathLunNumDecrease(uiPathId, pstPath->ucProtocol);

    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPathId, &stRef);
    if (pstPhyPath != nullptr) {
        LPM_WriteLockForArraysListRwLock();
        if (pstPhyPath->pstArray != nullptr) {
            pstPhyPath->pstArray->bIsArrayChanged = 1;
            LPM_ArraySetInfoRefreshMark(pstPhyPath->pstArray);
        }
        // Only iSCSI and RoCE physical paths go as soon as no LUN is left; other port types stay.
        // The answer is kept in a local because pstPhyPath must not be read once its reference is
        // given back.
        const bool bGoesNow = pstPhyPath->uiLunNum == 0 && (pstPhyPath->ucPhyPathPortType == LPM_PORT_TYPE_ISCSI ||
                                                           pstPhyPath->ucPhyPathPortType == LPM_PORT_TYPE_ROCE);
        LPM_UnLockForArraysListRwLock();
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        if (bGoesNow) {
            LPM_INTF_PMPhyPathDetach(uiPathId, 0);
        }
    }
    // From here on LPM_PMPathDetachOp takes the path for one that is not attached, so a second
    // detach would only set its state.
    pstPath->pstTpg = nullptr;
    INTF_LPM_LbSelectOptimalPathSet(pstDisk, 1u, static_cast<uint8_t>(0));
    LPM_DETACH_LOG(KLS_LOG_DEBUG, "disk{%u} one path detach.", pstDisk->uiDiskId);
    // Last, because the TPG, and with it the disk used just above, may go in this call.
    LPM_PMTpgDetach(pstTpg);
}

// Tries the places a path can be in turn: pending attach, parked list, attached to a TPG, or none
// of them. Whichever applies, the waiter is released at the end.
void LPM_PMPathDetachOp(LPM_PATH_WORK_T *pstWork)
{
    LPM_PATH_T *pstPath = pstWork->pstPath;
    LPM_DETACH_LOG(KLS_LOG_DEBUG, "start to detach a path {0x%p}.", static_cast<void *>(pstPath));
    LPM_PATH_WORK_T *pstAttach = TakePendingAttach(pstPath);
    // The work is already off the list; it is killed before it is freed, so that it can't run on
    // freed memory.
    if (pstAttach != nullptr) {
        (void)INTF_USI_WorkKill(&pstAttach->stWork);
        LPM_PMPathWorkFree(pstAttach);
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_REMOVING, 0);
    } else if (TakeParked(pstPath)) {
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_REMOVING, 0);
    } else if (pstPath->pstTpg != nullptr) {
        LPM_PMPathDetach(pstPath);
        LPM_DETACH_LOG(KLS_LOG_DEBUG, "finish to detach a path {0x%p}.", static_cast<void *>(pstPath));
    } else {
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_REMOVING, 0);
    }
    // pstWork lies on the stack of LPM_PMPathDetachSync, which may return once it sees ucDone.
    // Flag and signal are therefore set under the mutex, and pstWork is not used after it is left.
    MPI_MutexEnter(&pstWork->stSem);
    pstWork->ucDone = 1;
    MPI_EventSignal(&pstWork->stEvent);
    MPI_MutexLeave(&pstWork->stSem);
}

MPI_RESULT_E LPM_PMPathDetachSync(LPM_PATH_T *pstPath)
{
    LPM_DETACH_LOG(KLS_LOG_DEBUG, "(LPM_EVENT) LPM try to detach path {0x%p}.", static_cast<void *>(pstPath));
    USI_WORKQUEUE_T *pstQueue = INTF_LPM_GetPathManagerWkq();
    // Without the queue nothing could run the detach, so marking the path as removing is all that
    // is done.
    if (pstQueue == nullptr) {
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_REMOVING, 0);
        return MPI_RET_OK;
    }
    LPM_PATH_WORK_T stWork{};
    USI_ListInit(&stWork.stList);
    stWork.pstPath = pstPath;
    stWork.uiKind = LPM_PATH_WORK_DETACH;
    // The function has no failure result to hand back, so a failed initialization is repeated
    // until it succeeds, here and for the event.
    while (MPI_SemaphareInitialize(&stWork.stSem, 1) != MPI_RET_OK) {
        MPI_Sleep(LPM_DETACH_INIT_RETRY_MS);
    }
    while (MPI_EventInitialize(&stWork.stEvent) != MPI_RET_OK) {
        MPI_Sleep(LPM_DETACH_INIT_RETRY_MS);
    }
    INTF_USI_SetWork(&stWork.stWork, static_cast<int32_t>(LPM_PATH_WORK_DETACH), 0, &stWork,
                     LPM_PMPathManagerWkRoutine);
    stWork.stWork.iHeadFlag = 1;
    INTF_USI_WorkQueueSchedule(pstQueue, &stWork.stWork);
    LPM_DETACH_LOG(KLS_LOG_INFO, "wait path to delete");
    MPI_MutexEnter(&stWork.stSem);
    // The flag decides, not the signal, so a timeout or an early wake-up just leads to another
    // wait. A detach of 2.5 seconds times out twice and is then woken by the signal.
    while (stWork.ucDone != 1) {
        MPI_EventWaitWithMutex(&stWork.stEvent, &stWork.stSem, LPM_DETACH_WAIT_MS);
    }
    MPI_MutexLeave(&stWork.stSem);
    LPM_DETACH_LOG(KLS_LOG_INFO, "wait path to delete complete");
    MPI_EventDestroy(&stWork.stEvent);
    // The detach may have made room under a limit, so the parked paths are offered again.
    LPM_PMRetryAttachMgtWq();
    return MPI_RET_OK;
}
