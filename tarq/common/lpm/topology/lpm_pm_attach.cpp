// Attach of a logical path, run as a work on the path manager's queue: the path's identity from
// its array, the path limits, TPG/disk/array found or created, the physical path, the
// first state, and a vlun for a new disk. A failed attach is tried again at the retry interval.
#include <cstring>

#include "lpm_path_release.h"
#include "kls_log.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "vlm_vlun.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_pm.h"
#include "lpm_tpg.h"
#include "mpi_mem.h"
#include "pia_path_hook.h"
#include "lbs.h"
#include "lbs_driver.h"
#include "lpm_ping.h"
#include "lpm_ping_probe.h"
#include "lpm_reliab.h"
#include "lpm_array_capability.h"
#include "vds_driver.h"
#include "vds_vendor_data.h"

// Carries a logical path from a queued request to its place in the topology. The queue functions
// allocate a work, put it on the shared works list and schedule it; the worker routine then sends
// it by kind to LPM_PMPathAttachOp or LPM_PMPathDetachOp. One attach run ends by freeing the work,
// by parking the path and freeing the work, or by scheduling the same work again. Its steps build
// on each other: array data, identity, limits, TPG and disk, physical path, state, vlun. The vlun
// result returns through LPM_PMVLunCreationDone, which moves the disk on from INIT or back to
// ALLOC.
#define LPM_ATTACH_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 54, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
#define LPM_ATTACH_EVENT(fmt, ...) KLS_LOG(KLS_MOD_EVENT, 54, KLS_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_EVENT_PATH_ADDED = 8;

// Used for log texts, where the path may have no TPG; the invalid id then stands in for the real
// one.
uint32_t TpgIdOf(const LPM_PATH_T *pstPath)
{
    return pstPath->pstTpg != nullptr ? pstPath->pstTpg->uiTpgId : LPM_INVALID_ID;
}

uint32_t DiskIdOf(const LPM_PATH_T *pstPath)
{
    const LPM_DISK_T *pstDisk = LPM_PathGetDisk(pstPath);
    return pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID;
}

// The works-list mutex guards the unlinking, and the node ends up linked to itself. Call this
// before LPM_PMPathWorkFree, or the list would keep a pointer into freed memory.
void TakeOffWorksList(LPM_PATH_WORK_T *pstWork)
{
    LPM_MutexEnterForPathWksListMutex();
    USI_ListDelInit(&pstWork->stList);
    LPM_MutexExitForPathWksListMutex();
}

// The "path added" event, with the iSCSI names masked.
void PathAddedEvent(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk)
{
    // The serial, the time and the queueing of the event in one order with the other events.
    const KLS_EVENT_ORDER_T stEventOrder(KLS_MOD_EVENT);
    const auto ulTran = static_cast<unsigned long>(KLS_GetEventLogTranNum());
    if (pstPath->ucPathPortType == LPM_PORT_TYPE_ISCSI) {
        char szIni[LPM_PATH_PORT_NAME_LEN + 1];
        char szTgt[LPM_PATH_PORT_NAME_LEN + 1];
        char szIp[LPM_IP_TEXT_LEN];
        LPM_ConvertPortStrToSecure(szIni, LPM_PATH_PORT_NAME_LEN, pstPath->szInitiatorWWN, pstPath->ucPathPortType);
        LPM_ConvertPortStrToSecure(szTgt, LPM_PATH_PORT_NAME_LEN, pstPath->szTargetWWN, pstPath->ucPathPortType);
        // The address is read from the raw initiator name, not from the masked copy in szIni.
        LPM_GetIPfromInitiatorWwn(pstPath->szInitiatorWWN, szIp, sizeof(szIp));
        // The precision in %.20s stops the print after 20 characters, so the array serial needs no
        // terminating zero within them.
        LPM_ATTACH_EVENT("[%u][%.20s][%u][%lu]Add a path to disk {%u}: Host Lun ID {%llu}, Initiator WWN "
                         "{%.223s::%s::%u}, Target WWN {%.223s::%u}.",
                         LPM_EVENT_LEVEL_NORMAL, pstDisk->aucArraySn, LPM_EVENT_PATH_ADDED, ulTran, pstDisk->uiDiskId,
                         static_cast<unsigned long long>(pstPath->ullPLunId), szIni, szIp, pstPath->uiHostId, szTgt,
                         pstPath->uiTgtId);
        return;
    }
    // Names of other port types are logged as they are stored.
    LPM_ATTACH_EVENT("[%u][%.20s][%u][%lu]Add a path to disk {%u}: Host Lun ID {%llu}, Initiator WWN {%s}, "
                     "Target WWN {%s}.",
                     LPM_EVENT_LEVEL_NORMAL, pstDisk->aucArraySn, LPM_EVENT_PATH_ADDED, ulTran, pstDisk->uiDiskId,
                     static_cast<unsigned long long>(pstPath->ullPLunId), pstPath->szInitiatorWWN,
                     pstPath->szTargetWWN);
}

// Parks a path that a limit refused; its attach work is done with.
void ParkPath(LPM_PATH_WORK_T *pstWork)
{
    LPM_PATH_T *pstPath = pstWork->pstPath;
    LPM_MutexEnterForPathOverSpecificationListMutex();
    // The path borrows its stTpgList link for the parked list. That works because the limit check
    // runs before LPM_PMPathAttach, so the link is not yet in a TPG's path list. The count changes
    // under the same mutex, which keeps it in step with the list.
    USI_ListAddTail(&pstPath->stTpgList, LPM_GetPathOverSpecificationList());
    LPM_IncreasePathOverSpecificationCount();
    LPM_MutexExitForPathOverSpecificationListMutex();
    TakeOffWorksList(pstWork);
    LPM_PMPathWorkFree(pstWork);
}

}  // namespace

// ---- works ------------------------------------------------------------------------------------------------

LPM_PATH_WORK_T *LPM_PMPathWorkAlloc()
{
    // Zeroed memory matters here: uiRetries and ucDone start at 0 without being set anywhere in
    // this function.
    auto *pstWork = static_cast<LPM_PATH_WORK_T *>(MPI_ZMemAlloc(sizeof(LPM_PATH_WORK_T), kh::GFP_KERNEL));
    if (pstWork == nullptr) {
        LPM_ATTACH_LOG(KLS_LOG_ERROR, "alloc work context mem for work fail");
        return nullptr;
    }
    // The semaphore starts at 1, so the first taker enters without waiting.
    if (MPI_SemaphareInitialize(&pstWork->stSem, 1) != MPI_RET_OK ||
        MPI_EventInitialize(&pstWork->stEvent) != MPI_RET_OK) {
        MPI_MemFree(pstWork, sizeof(LPM_PATH_WORK_T));
        return nullptr;
    }
    // A self-linked node can be taken off harmlessly even if the work was never queued.
    USI_ListInit(&pstWork->stList);
    return pstWork;
}

// The work must already be off the works list and must not be scheduled again; nothing here checks
// that.
void LPM_PMPathWorkFree(LPM_PATH_WORK_T *pstWork)
{
    MPI_EventDestroy(&pstWork->stEvent);
    MPI_MemFree(pstWork, sizeof(LPM_PATH_WORK_T));
}

// Entry point the work queue calls, with the work itself as argument. The called operation takes
// over the work and decides whether it is freed or rescheduled, so nothing may touch pstWork after
// the call.
void LPM_PMPathManagerWkRoutine(void *pArg)
{
    auto *pstWork = static_cast<LPM_PATH_WORK_T *>(pArg);
    if (pstWork->uiKind == LPM_PATH_WORK_ATTACH) {
        LPM_PMPathAttachOp(pstWork);
    } else if (pstWork->uiKind == LPM_PATH_WORK_DETACH) {
        LPM_PMPathDetachOp(pstWork);
    } else {
        // Any other kind ends in a panic, as nobody would know who has to finish such a work.
        MPI_PANIC_HERE();
    }
}

// Schedules the same work again instead of allocating a new one. It stays on the works list
// meanwhile, so LPM_INTF_CheckPathAttachWorkStatus still sees it, and the raised count tells that
// check how long the path has been failing.
void LPM_PMPathRetryAttach(LPM_PATH_WORK_T *pstWork)
{
    ++pstWork->uiRetries;
    // The delay must be set anew: a work from LPM_PMPathQueueAttach was queued with delay 0 and
    // would otherwise come back at once.
    pstWork->stWork.llDelayMs = LPM_GetAttachRetryInterval();
    pstWork->stWork.iHeadFlag = 0;
    INTF_USI_WorkQueueSchedule(INTF_LPM_GetPathManagerWkq(), &pstWork->stWork);
}

MPI_RESULT_E LPM_PMPathQueueAttachDelayed(LPM_PATH_T *pstPath, int64_t llDelayMs)
{
    LPM_ATTACH_LOG(KLS_LOG_DEBUG, "(LPM_EVENT) LPM try to attach path {0x%p}.", static_cast<void *>(pstPath));
    // The queue is tested before the allocation, so this failure leaves nothing to free.
    USI_WORKQUEUE_T *pstQueue = INTF_LPM_GetPathManagerWkq();
    if (pstQueue == nullptr) {
        return MPI_RET_FAIL;
    }
    LPM_PATH_WORK_T *pstWork = LPM_PMPathWorkAlloc();
    if (pstWork == nullptr) {
        return MPI_RET_FAIL;
    }
    MPI_SpinLockEnter(&pstPath->stPathLock);
    pstPath->bForTwinSiteNopath = 0;
    MPI_SpinLockLeave(&pstPath->stPathLock);
    pstWork->pstPath = pstPath;
    pstWork->uiKind = LPM_PATH_WORK_ATTACH;
    INTF_USI_SetWork(&pstWork->stWork, static_cast<int32_t>(LPM_PATH_WORK_ATTACH), llDelayMs, pstWork,
                     LPM_PMPathManagerWkRoutine);
    // The work goes on the list before it is scheduled. In the other order the worker could finish
    // and free it first, and this code would then link freed memory.
    LPM_MutexEnterForPathWksListMutex();
    USI_ListAddTail(&pstWork->stList, LPM_GetPathWksList());
    LPM_MutexExitForPathWksListMutex();
    INTF_USI_WorkQueueSchedule(pstQueue, &pstWork->stWork);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_PMPathQueueAttach(LPM_PATH_T *pstPath)
{
    return LPM_PMPathQueueAttachDelayed(pstPath, 0);
}

// Judges the whole list by its least retried work. With uiAllowed 3, a single work at 3 retries
// gives PENDING; only when every work stands at 4 or more is the answer OVER_RETRIED. An empty
// list gives NONE.
uint32_t LPM_INTF_CheckPathAttachWorkStatus(uint32_t uiAllowed)
{
    LPM_MutexEnterForPathWksListMutex();
    USI_LIST_T *pstHead = LPM_GetPathWksList();
    if (pstHead->pstNext == pstHead) {
        LPM_MutexExitForPathWksListMutex();
        return LPM_ATTACH_WORK_NONE;
    }
    for (USI_LIST_T *pos = pstHead->pstNext; pos != pstHead; pos = pos->pstNext) {
        if (USI_LIST_ENTRY(pos, LPM_PATH_WORK_T, stList)->uiRetries <= uiAllowed) {
            LPM_MutexExitForPathWksListMutex();
            return LPM_ATTACH_WORK_PENDING;
        }
    }
    // Reached only when every work is over the allowed count. The mutex is still held, because a
    // work is unlinked under it before being freed, so the entries stay valid while they are
    // logged.
    for (USI_LIST_T *pos = pstHead->pstNext; pos != pstHead; pos = pos->pstNext) {
        const LPM_PATH_WORK_T *pstWork = USI_LIST_ENTRY(pos, LPM_PATH_WORK_T, stList);
        const LPM_PATH_T *pstPath = pstWork->pstPath;
        LPM_ATTACH_LOG(KLS_LOG_INFO, "path{%u:%u:%u:%llu} attach retry count {%u} over allowed count {%u}",
                       pstPath->uiHostId, pstPath->uiChannelId, pstPath->uiTgtId,
                       static_cast<unsigned long long>(pstPath->ullLunId), pstWork->uiRetries, uiAllowed);
    }
    LPM_MutexExitForPathWksListMutex();
    return LPM_ATTACH_WORK_OVER_RETRIED;
}

// The load-balancing driver's hook is optional: a disk without a driver, or a driver without the
// hook, counts as success.
MPI_RESULT_E LPM_PMPathSpecificAttach(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    if (pstDisk->lb == nullptr || pstDisk->lb->pfnPathAttach == nullptr) {
        return MPI_RET_OK;
    }
    const MPI_RESULT_E eRet = pstDisk->lb->pfnPathAttach(pstPath);
    if (eRet != MPI_RET_OK) {
        LPM_ATTACH_LOG(KLS_LOG_ERROR, "disk Id {%u} LB driver attach operation fail for path {%p}.", pstDisk->uiDiskId,
                       static_cast<void *>(pstPath));
    }
    return eRet;
}

void LPM_PMPathSpecificDetach(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    if (pstDisk->lb != nullptr && pstDisk->lb->pfnPathDetach != nullptr) {
        pstDisk->lb->pfnPathDetach(pstPath);
    }
}

// ---- TPG join ------------------------------------------------------------------------------------------------

MPI_RESULT_E LPM_PMPathAttach(LPM_PATH_T *pstPath)
{
    MPI_REF_T stTpgRef{};
    // The lookup enters the TPG through stTpgRef, so both later ways out have to give that
    // reference back.
    LPM_TPG_T *pstTpg = LPM_PMTpgLookupCreate(pstPath, &stTpgRef);
    if (pstTpg == nullptr) {
        LPM_ATTACH_LOG(KLS_LOG_ERROR, "lookup tpg for path {0x%p} fail.", static_cast<void *>(pstPath));
        return MPI_RET_FAIL;
    }
    LPM_DISK_T *pstDisk = pstTpg->pstDisk;
    // Set before the driver hook runs, so the hook can reach the TPG and its disk through the
    // path.
    pstPath->pstTpg = pstTpg;
    LPM_ATTACH_LOG(KLS_LOG_DEBUG, "path {0x%p} joins disk {%u}, tpg {%u}.", static_cast<void *>(pstPath),
                   pstDisk->uiDiskId, pstTpg->uiTpgId);
    // If the hook refuses, the path is not yet counted or linked. Undoing it takes no list work,
    // and the caller may simply retry.
    if (LPM_PMPathSpecificAttach(pstDisk, pstPath) != MPI_RET_OK) {
        LPM_INTF_TpgDeference(pstTpg, &stTpgRef);
        LPM_PMTpgDetach(pstTpg);
        pstPath->pstTpg = nullptr;
        return MPI_RET_FAIL;
    }
    // Lock order is the disk's write lock outside and the TPG spin lock inside. Both path counts
    // and both lists change within the disk lock, so a holder of that lock never finds the path in
    // one list but not the other.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    MPI_SpinLockEnter(&pstTpg->stTpgLock);
    ++pstTpg->uiNumOfPaths;
    // The first path to join becomes the current one; later paths leave the choice alone.
    if (pstTpg->pstCurrentPath == nullptr) {
        pstTpg->pstCurrentPath = pstPath;
    }
    USI_ListAddTail(&pstPath->stTpgList, &pstTpg->stPathList);
    MPI_SpinLockLeave(&pstTpg->stTpgLock);
    ++pstDisk->uiNumOfPaths;
    // The TPG id is the index into the disk's list array, so it has to lie within that array.
    USI_ListAddTail(&pstPath->stDiskList, &pstDisk->astTpgPathList[pstTpg->uiTpgId]);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_INTF_TpgDeference(pstTpg, &stTpgRef);

    PathAddedEvent(pstPath, pstDisk);

    // Telling the array the TPG is best effort.
    VDS_DRIVER_T *pstVds = pstPath->pstVendorDriver;
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    // A missing driver or hook counts as a failed try. The tries follow each other without a
    // pause, and with 6 of them the "will retry" warning can appear at most five times, for i from
    // 0 to 4.
    for (uint32_t i = 0; i < LPM_TPG_REPORT_TRIES; ++i) {
        eRet = (pstVds != nullptr && pstVds->ReportTpgInfo != nullptr)
                   ? pstVds->ReportTpgInfo(pstPath, static_cast<VDS_VENDOR_DISK_DATA_T *>(pstDisk->pVendorData), 1)
                   : MPI_RET_FAIL;
        if (eRet == MPI_RET_OK) {
            break;
        }
        if (i + 1 < LPM_TPG_REPORT_TRIES) {
            LPM_ATTACH_LOG(KLS_LOG_WARN, "Report tpg info for path {0x%p} fail, disk {%u}, tpg {%u}, will retry.",
                           static_cast<void *>(pstPath), pstDisk->uiDiskId, pstTpg->uiTpgId);
        }
    }
    // Copied after the tries and whatever their outcome.
    pstTpg->uiFrameId = pstPath->uiFrameId;
    if (eRet == MPI_RET_OK) {
        LPM_ATTACH_LOG(KLS_LOG_INFO, "Report tpg info for path {0x%p} finally success, disk {%u}, tpg {%u}, FrameId {%u}.",
                       static_cast<void *>(pstPath), pstDisk->uiDiskId, pstTpg->uiTpgId, pstTpg->uiFrameId);
    } else {
        LPM_ATTACH_LOG(KLS_LOG_WARN, "Report tpg info for path {0x%p} finally fail, disk {%u}, tpg {%u}, FrameId {%u}.",
                       static_cast<void *>(pstPath), pstDisk->uiDiskId, pstTpg->uiTpgId, pstTpg->uiFrameId);
    }
    // Success even when every report failed, because the path is already linked and counted. A
    // failure would make LPM_PMPathAttachOp retry without a detach and link the path a second
    // time.
    return MPI_RET_OK;
}

// ---- the attach work -----------------------------------------------------------------------------------------

void LPM_PMPathAttachOp(LPM_PATH_WORK_T *pstWork)
{
    // Every retry starts again from here, so each step below must either be repeatable or be
    // undone before the work is rescheduled.
    LPM_PATH_T *pstPath = pstWork->pstPath;
    // While the module lets go of all its paths an attach still waiting sends nothing: its path is
    // detached soon and its device may be gone already (thousands of such attaches retried at the
    // stop's fast clock only met dying queues). It waits as a retry does, without counting one.
    if (LPM_INTF_IsReleasingAllPaths() != 0) {
        pstWork->stWork.llDelayMs = LPM_GetAttachRetryInterval();
        pstWork->stWork.iHeadFlag = 0;
        INTF_USI_WorkQueueSchedule(INTF_LPM_GetPathManagerWkq(), &pstWork->stWork);
        return;
    }
    // Looked up on each run, so a vendor driver that appears after the first try is still found.
    VDS_DRIVER_T *pstVds = INTF_VDS_DriverLookup(pstPath->ucProtocol);
    pstPath->pstVendorDriver = pstVds;
    if (pstVds == nullptr || pstVds->ReportPathBasicInfo == nullptr ||
        pstVds->ReportPathBasicInfo(pstPath) != MPI_RET_OK) {
        LPM_PMPathRetryAttach(pstWork);
        return;
    }
    // Comes after the driver's report and before the limit check and the TPG lookup, which work on
    // a path that has its identity.
    LPM_PMPathGenerateUUID(pstPath);
    LPM_PMGetPathDevType(pstPath);
    // A set type marks a path that a limit refused earlier. Clearing it together with the counter
    // makes the decrement happen once, even if this run fails later and is retried.
    if (pstPath->uiOverSpecType != LPM_OVER_SPEC_NONE) {
        pstPath->uiOverSpecType = LPM_OVER_SPEC_NONE;
        LPM_DecAtomicforPathOverSpecificationRetryCount();
    }
    // Has to stay ahead of LPM_PMPathAttach: ParkPath uses the path's TPG link, which must still
    // be free.
    if (LPM_PMPathNumSpecificationCheck(pstPath) != MPI_RET_OK) {
        ParkPath(pstWork);
        return;
    }
    if (LPM_PMPathAttach(pstPath) != MPI_RET_OK) {
        LPM_PMPathRetryAttach(pstWork);
        return;
    }
    if (LPM_PMPhyPathAttach(pstPath) != MPI_RET_OK) {
        LPM_ATTACH_LOG(KLS_LOG_WARN, "attach phy path for path {0x%p} fail, disk{%u}, tpg {%u}.",
                       static_cast<void *>(pstPath), DiskIdOf(pstPath), TpgIdOf(pstPath));
        // Unlike a failed LPM_PMPathAttach, this failure finds the path already in the TPG and
        // disk lists. It must leave them before the retry, which would otherwise add it twice.
        LPM_PMPathDetach(pstPath);
        // The setter refuses to leave REMOVING; the path starts over.
        MPI_AtomicSet(&pstPath->stPathState, QRV_PATH_INIT);
        (void)MPI_DiyRemoveLockReopen(&pstPath->stRemoveLock);
        LPM_PMPathRetryAttach(pstWork);
        return;
    }

    // The result may be null, so each use below tests it. The reference taken here lasts until
    // LPM_PhyPathDeference.
    MPI_REF_T stPhyRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stPhyRef);
    if (pstPhyPath != nullptr) {
        // The logical path takes over the enable flag of its physical path, and the flag decides
        // which way the path is brought up next.
        pstPath->bIsPathEnable = pstPhyPath->bIsPhyPathEnable;
        LPM_PmPhypathInitByPath(pstPhyPath, pstPath);
    }
    if (pstPath->bIsPathEnable == 1) {
        // The array is marked as changed under the write lock of the arrays list, and the lock is
        // released before the enable processing starts.
        LPM_WriteLockForArraysListRwLock();
        if (pstPhyPath != nullptr && pstPhyPath->pstArray != nullptr) {
            pstPhyPath->pstArray->bIsArrayChanged = 1;
            LPM_ArraySetInfoRefreshMark(pstPhyPath->pstArray);
        }
        LPM_UnLockForArraysListRwLock();
        (void)LPM_INTF_PathBeEnableProcess(pstPath, 0);
    } else {
        // A path that is not enabled skips the enable processing and has its state written
        // directly.
        MPI_AtomicSet(&pstPath->stPathState, QRV_PATH_ACTIVE);
    }
    if (pstPhyPath != nullptr) {
        LPM_INTF_ReliabilityTrySetPhyPathFailbackStatus(pstPhyPath);
        LPM_INTF_ReliabilitySetIostate(pstPath, pstPhyPath);
        LPM_PhyPathDeference(pstPhyPath, &stPhyRef);
    }
    LPM_PMPhyPathAndDiskHoldOnHandleForActive(pstPath);

    LPM_TPG_T *pstTpg = pstPath->pstTpg;
    LPM_DISK_T *pstDisk = pstTpg->pstDisk;
    (void)LPM_PMTpgStateSet(pstTpg, QRV_TPG_ATTACHED);
    // The path is probed here and now, before the optimal path set is chosen, so a path that fails
    // the probe is already marked FAILED by then. The failure does not stop the attach: the path
    // stays in the topology.
    if (LPM_INTF_PingPathSync(pstPath) != MPI_RET_OK) {
        LPM_ATTACH_LOG(KLS_LOG_ERROR, "send tur failed for path {0x%p}.", static_cast<void *>(pstPath));
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, 1);
        LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_FAULT);
    }
    INTF_LPM_LbSelectOptimalPathSet(pstDisk, 1u, static_cast<uint8_t>(0));

    // Testing for ALLOC and moving to INIT under the write lock lets one path ask for the vlun. If
    // two paths reach a new disk, the first finds ALLOC and sets INIT; the second finds INIT and
    // skips the block.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    if (MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_ALLOC) {
        LPM_ATTACH_LOG(KLS_LOG_DEBUG, "call vlm for new disk of new path {0x%p}, disk {%u}, tpg {%u}, path {%u}.",
                       static_cast<void *>(pstPath), pstDisk->uiDiskId, pstTpg->uiTpgId, pstPath->uiPathId);
        MPI_AtomicSet(&pstDisk->stDiskState, QRV_DISK_INIT);
        // The lock is released for the capacity query and the vlun creation. INIT already keeps
        // other attaches out of this block in the meantime.
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        if (pstDisk->pstVendorDriver != nullptr && pstDisk->pstVendorDriver->ReportDiskCapacity != nullptr) {
            pstDisk->pstVendorDriver->ReportDiskCapacity(pstDisk);
        }
        LPM_CreateVlunForDisk(pstDisk);
        // Taken again so that the single unlock below fits both the new and the known disk.
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // A disk in this state returns to ACTIVE and has its configuration updated here; for a new
    // disk LPM_PMVLunCreationDone does the update.
    if (MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_REMOVING_CANCEL) {
        MPI_AtomicSet(&pstDisk->stDiskState, QRV_DISK_ACTIVE);
        INTF_LPM_PmDiskUpdateAllCfg(pstDisk);
    }
    // Runs before the work leaves the list, so whoever finds the works list empty knows that the
    // attach stamp and the notification of this path are done.
    LPM_PMPathAttachDone(pstPath);
    TakeOffWorksList(pstWork);
    LPM_PMPathWorkFree(pstWork);
    (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_REDUNDANCY, LPM_REDUNDANCY_CHECK_DELAY_MS);

    // The work is freed by now; only the path and its topology are used from here on. Without an
    // array the version is logged as 0.0.
    LPM_ARRAY_T *pstArray = pstPath->pstPhyPath != nullptr ? pstPath->pstPhyPath->pstArray : nullptr;
    const uint8_t ucMajor = pstArray != nullptr ? pstArray->aucIntfVersion[0] : 0;
    const uint8_t ucMinor = pstArray != nullptr ? pstArray->aucIntfVersion[1] : 0;
    char szIni[LPM_PATH_PORT_NAME_LEN + 1];
    char szTgt[LPM_PATH_PORT_NAME_LEN + 1];
    LPM_ConvertPortStrToSecure(szIni, LPM_PATH_PORT_NAME_LEN, pstPath->szInitiatorWWN, pstPath->ucPathPortType);
    LPM_ConvertPortStrToSecure(szTgt, LPM_PATH_PORT_NAME_LEN, pstPath->szTargetWWN, pstPath->ucPathPortType);
    LPM_ATTACH_LOG(KLS_LOG_INFO,
                   "Finish attach path{0x%p}:d{%u}t{%u}p{%u},pt{%u},intf{%x.%x},iwwn{%s},twwn{%s},capability{%x},"
                   "special{%x}",
                   static_cast<void *>(pstPath), pstDisk->uiDiskId, pstTpg->uiTpgId, pstPath->uiPathId,
                   pstPath->ucPathPortType, ucMajor, ucMinor, szIni, szTgt,
                   pstPath->capability[0] | pstPath->capability[1], pstPath->uiSpecialLun);
}

// Records when the array last gained a path, in seconds since power-on, so changes of the wall
// clock do not disturb it. If no array has the path's serial, only the stamp is skipped.
void LPM_PMPathAttachDone(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pstPath->aucArraySn, &stRef);
    if (pstArray != nullptr) {
        MPI_TIME_T stNow{};
        MPI_GetPowerOnTime(&stNow);
        LPM_INTF_PMSetAttachStamp(stNow.ullSeconds, pstArray);
        LPM_ArrayDeference(pstArray, &stRef);
    }
    // Sent whether or not the array was found.
    INTF_PIA_NotifyPathAttachDone(pstPath);
}

// ---- vlun of a new disk -------------------------------------------------------------------------------------------

void LPM_CreateVlunForDisk(LPM_DISK_T *pstDisk)
{
    const uint64_t ullVersion = LPM_GetVxBaseVersion();
    // Subtracting 1 from both sides tests for 1 up to the limit in one unsigned comparison. The
    // limit is 88104979: that version gives 88104978 <= 88104978 and counts as old, while version
    // 0 wraps to the largest 64-bit value and does not.
    const bool bOldBase = ullVersion - 1 <= LPM_VX_BASE_VERSION_ALL_VLUNS - 1;
    if (!bOldBase && (pstDisk->uiSpecialLun & LPM_SPECIAL_LUN_COMMAND) != 0) {
        LPM_ATTACH_LOG(KLS_LOG_INFO, "Disk{%u} is command device, will not create vlun.", pstDisk->uiDiskId);
        // Returns with the disk still in INIT, so the ALLOC test in LPM_PMPathAttachOp does not
        // bring later paths here.
        return;
    }
    // The disk goes along as context, and the outcome arrives in LPM_PMVLunCreationDone.
    const MPI_RESULT_E eRet = INTF_VLM_VLunCreate(&g_stLPMVLunOps, 0, pstDisk, LPM_PMVLunCreationDone);
    if (eRet == MPI_RET_FAIL) {
        // The vlun manager refused before it took the disk and calls no completion: the disk
        // must not stay in INIT, or no later path would ask again.
        (void)LPM_PMDiskStateSet(pstDisk, QRV_DISK_ALLOC);
    }
}

// Completion of the vlun creation. A failure returns the disk to ALLOC, so the next path attached
// to it asks again; a success stores the vlun and updates the configuration. Disks are activated
// here unless the answer is LPM_VLUN_JOINED_WORKING.
void LPM_PMVLunCreationDone(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, uint32_t uiResult)
{
    LPM_ATTACH_LOG(KLS_LOG_DEBUG, "disk %u creatre vlm call back=%d", pstDisk->uiDiskId, static_cast<int32_t>(uiResult));
    // A refused join is a failure too: storing that vlun would let this disk's detach remove
    // another disk's vlun.
    if (uiResult == MPI_RET_FAIL || uiResult == MPI_RET_NOTHING_DONE) {
        LPM_ATTACH_LOG(KLS_LOG_ERROR, "create vlun {%p} for disk{%u} fail error{%d}.", static_cast<void *>(pstVLun),
                       pstDisk->uiDiskId, static_cast<int32_t>(uiResult));
        (void)LPM_PMDiskStateSet(pstDisk, QRV_DISK_ALLOC);
        return;
    }
    if (uiResult != LPM_VLUN_JOINED_WORKING) {
        LPM_DISK_T *apstDisks[2] = {};
        int32_t iCount = 0;
        MPI_REF_T stRef{};
        // Fetches at most two member disks, the size of the array. Each one comes with a reference
        // that the loop gives back after its last use.
        VLM_INTF_GetAllMemberDisk(pstVLun, apstDisks, 2, &iCount, &stRef);
        bool bSelfListed = false;
        for (int32_t i = 0; i < iCount; ++i) {
            LPM_DISK_T *pstMember = apstDisks[i];
            bSelfListed = bSelfListed || pstMember == pstDisk;
            LPM_ATTACH_LOG(KLS_LOG_INFO, "create vlun id {%u}, include disk id {%u} state {%lu}.",
                           pstVLun->uiVLunId, pstMember->uiDiskId,
                           static_cast<unsigned long>(MPI_AtomicRead(&pstMember->stDiskState)));
            // Only a disk in INIT is activated, so a member in another state, such as one being
            // removed, keeps it.
            if (MPI_AtomicRead(&pstMember->stDiskState) == QRV_DISK_INIT) {
                (void)LPM_PMDiskStateSet(pstMember, QRV_DISK_ACTIVE);
            }
            LPM_INTF_DiskDeference(pstMember, &stRef);
        }
        // Covers a disk missing from the fetched members. If two other disks fill both slots, the
        // loop never meets pstDisk, and it would stay in INIT without this step.
        if (!bSelfListed && MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_INIT) {
            (void)LPM_PMDiskStateSet(pstDisk, QRV_DISK_ACTIVE);
        }
    }
    // Reached only after the failure answers have returned, so a refused vlun is not stored. The
    // pointer is set before the configuration update that follows.
    pstDisk->pstVLun = pstVLun;
    INTF_LPM_PmDiskUpdateAllCfgWithVlun(pstDisk, pstVLun);
}
