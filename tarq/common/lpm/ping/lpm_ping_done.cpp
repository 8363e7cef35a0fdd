// Probe completions. The completion routines only count the command and queue its decision on
// the deferred work queue; the decisions move logic paths between checking, active and failed,
// make physical paths active or failed with their logic paths, and release what the probe held
// (the path's remove lock, the object reference, the command and its data) on every branch.
#include "lpm_ping_done.h"

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "vlm_cmd.h"
#include "lpm_phypath.h"
#include "lpm_ping_internal.h"
#include "lpm_tpg.h"
#include "vds_driver.h"
#include "lpm_cmd.h"
#include "lpm_holdon.h"
#include "lpm_reliab.h"
#include "lpm_array_capability.h"
#include "lpm_phypath_status.h"
#include "vds_scsi_inquiry.h"

// __VA_OPT__ drops the comma when a call passes nothing after the format string, so a bare message
// still expands to a valid call.
#define LPM_DONE_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 78, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

typedef void (*LPM_PING_POST_T)(VLM_CMD_T *pstCmd);

// The decision is a template argument, so each one gets its own plain routine taking void *, the
// signature the work queue calls. The decision thus needs no room in the command.
template <LPM_PING_POST_T Fn>
void LPM_PingWork(void *pArg)
{
    Fn(static_cast<VLM_CMD_T *>(pArg));
}

// Counts the command and queues its decision. Before the driver's work queues exist nothing
// could run it later, so the decision runs at once.
void LPM_PingQueuePostDone(VLM_CMD_T *pstCmd, LPM_PING_POST_T pfnPost, USI_WORK_ROUTINE_T pfnWork)
{
    // Counting comes first because the decision ends by freeing the command. Once pfnPost has run
    // or the work is scheduled, pstCmd must not be touched here again.
    LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
    if (g_pstUSIDeferredWorkQueue == nullptr) {
        pfnPost(pstCmd);
        return;
    }
    // The work item lies inside the command, so queueing allocates nothing and cannot fail for
    // lack of memory. In return the command has to stay allocated until its routine has run.
    INTF_USI_SetWork(&pstCmd->stWork, LPM_PING_WORK_KIND, 0, pstCmd, pfnWork);
    INTF_USI_DeferredSchedule(&pstCmd->stWork, 0);
}

// The end of every decision: the hold taken when the probe was sent, its reference, the command.
void LPM_PingReleaseProbe(VLM_CMD_T *pstCmd)
{
    // The order matters: the path is read out of the command while the command still exists, and
    // the lock inside the path is released while the reference is still held. After
    // MPI_Ref_PutItem nothing here keeps the referenced object in place.
    LPM_PATH_T *pstPath = LPM_PingCmdPath(pstCmd);
    if (pstPath != nullptr) {
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    }
    // VLM_CMD_REF_NONE marks a probe that carries no reference, so there is nothing to put back.
    if (pstCmd->uiRefItem != VLM_CMD_REF_NONE) {
        MPI_Ref_PutItem(pstCmd->uiRefItem);
    }
    LPM_PingCmdFree(pstCmd);
}

// These are the two states a probe result may resolve. LPM_PingPathDoneSetStatus relies on this to
// leave alone a path that was moved elsewhere while its probe was out.
bool LPM_PingIsChecking(const LPM_PATH_T *pstPath)
{
    const uint32_t uiState = LPM_PathGetState(pstPath);
    return uiState == QRV_PATH_ACTIVE_CHECKING || uiState == QRV_PATH_FAILED_CHECKING;
}

// Serves the log lines: a path without a disk yields LPM_INVALID_ID, so callers can log without
// testing for null.
uint32_t LPM_PingDiskId(const LPM_PATH_T *pstPath)
{
    const LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
    return pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID;
}

// The flag shares stPathLock with the path's other flags. The validation decision clears it on
// each of its ends, except when the vendor driver takes the decision over; then it is cleared once
// LPM_PingTURPathPostDoneActiveDoHandle runs.
void LPM_PingClearTwNoPath(LPM_PATH_T *pstPath)
{
    MPI_SpinLockEnter(&pstPath->stPathLock);
    pstPath->bForTwinSiteNopath = 0;
    MPI_SpinLockLeave(&pstPath->stPathLock);
}

// The vendor driver translates the raw result into an action. Without a path, a driver or that
// entry the answer is QRV_ACT_CMD_ERROR, which the general mapping below turns into a retry if the
// driver status is a failure, and into QRV_PING_ACT_OTHER or a unit attention if it is a success.
QRV_ACT_T LPM_PingSlot32(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_PingCmdPath(pstCmd);
    VDS_DRIVER_T *pstVds = pstPath != nullptr ? pstPath->pstVendorDriver : nullptr;
    if (pstVds == nullptr || pstVds->ParseTestCmdErrToAction == nullptr) {
        return QRV_ACT_CMD_ERROR;
    }
    return pstVds->ParseTestCmdErrToAction(pstCmd->pstLpmCmd);
}

// "watchdog cmd ..." lines name the command and its five result codes.
void LPM_PingLogWatchdog(uint32_t uiLevel, const VLM_CMD_T *pstCmd, const LPM_PATH_T *pstPath, bool bActive)
{
    // Both protocols share one line format, so fields that one of them lacks are logged as 0: the
    // second opcode for SCSI, and sense key, ASC and ASCQ for NVMe. A SCSI unit attention, for
    // example, shows 0x2 and 0x6 as its second and third result codes.
    const bool bNvme = VLM_CmdIsNvme(pstCmd);
    const uint32_t uiOp = bNvme ? pstCmd->stNvme.aucNvmeCmd[0] : pstCmd->stScsi.aucCdb[0];
    const uint32_t uiSubOp = bNvme ? pstCmd->stNvme.aucNvmeCmd[40] : 0;
    const uint32_t uiStatus = bNvme ? pstCmd->stNvme.uiNvmeStatus : pstCmd->stScsi.ucScsiStatus;
    const uint32_t uiKey = bNvme ? 0 : pstCmd->stScsi.ucSenseKey;
    const uint32_t uiAsc = bNvme ? 0 : pstCmd->stScsi.ucAsc;
    const uint32_t uiAscq = bNvme ? 0 : pstCmd->stScsi.ucAscq;
    if (bActive) {
        LPM_DONE_LOG(uiLevel,
                     "watchdog cmd {%lu} proto{%s} opcode{0x%x, 0x%x} return {0x%x.0x%x.0x%x.0x%x.0x%x}, path{%u} "
                     "will become active.",
                     static_cast<unsigned long>(pstCmd->ulSerial), bNvme ? "nvme" : "scsi", uiOp, uiSubOp,
                     pstCmd->ucDrvStatus, uiStatus, uiKey, uiAsc, uiAscq, pstPath->uiPathId);
    } else {
        LPM_DONE_LOG(uiLevel,
                     "watchdog cmd {%lu} proto{%s} opcode{0x%x, 0x%x} return {0x%x.0x%x.0x%x.0x%x.0x%x}, path{%u} "
                     "will become failed.",
                     static_cast<unsigned long>(pstCmd->ulSerial), bNvme ? "nvme" : "scsi", uiOp, uiSubOp,
                     pstCmd->ucDrvStatus, uiStatus, uiKey, uiAsc, uiAscq, pstPath->uiPathId);
    }
}

// The LUN state is set along with the path state because LPM_PingSyncLockStateForPath looks at it:
// a path marked QRV_PATH_LUN_STATE_FAULT is reverted there, not activated, when its physical path
// comes back.
void LPM_PingFailPath(LPM_PATH_T *pstPath)
{
    (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, 1);
    LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_FAULT);
}

}  // namespace

// ---- parsing ------------------------------------------------------------------------------------------

int32_t LPM_ParsePingPathStatusToActionForDriverSuccess(const VLM_CMD_T *pstCmd, QRV_ACT_T eAction)
{
    // A busy device has still answered, so for the path QRV_ACT_BUSY_RETRY is as good as a
    // success.
    if (eAction == QRV_ACT_SUCCESS || eAction == QRV_ACT_BUSY_RETRY) {
        return QRV_PING_ACT_SUCCESS;
    }
    // The test below reads SCSI sense fields, which hold nothing meaningful for an NVMe command.
    if (VLM_CmdIsNvme(pstCmd)) {
        return QRV_PING_ACT_OTHER;
    }
    // Status 0x02 is CHECK CONDITION and sense key 0x06 is UNIT ATTENTION. It gets its own code so
    // that the validation decision can test the path again at once.
    if (pstCmd->stScsi.ucScsiStatus == 0x02 && pstCmd->stScsi.ucSenseKey == 0x06) {
        return QRV_PING_ACT_UNIT_ATTENTION;
    }
    return QRV_PING_ACT_OTHER;
}

// Maps the action when the driver itself reported a failure. Actions not listed, among them
// QRV_ACT_CMD_ERROR, become a retry, which an active path survives until its retry count is used
// up. A timeout becomes QRV_PING_ACT_OTHER, so it neither fails an active physical path nor
// revives a failed one.
int32_t LPM_ParsePingPathStatusToActionForDriverFailed(QRV_ACT_T eAction)
{
    switch (eAction) {
        case QRV_ACT_FAILOVER_PHYPATH:
            return QRV_PING_ACT_FAILOVER_PHYPATH;
        case QRV_ACT_FAILOVER_PATH:
        case QRV_ACT_FAILOVER_DEV_PATH:
        case QRV_ACT_TIMEOUT_RETRY:
            return QRV_PING_ACT_OTHER;
        case QRV_ACT_NOT_STEADY:
            return QRV_PING_ACT_NOT_STEADY;
        default:
            return QRV_PING_ACT_RETRY;
    }
}

// The general mapping, used when the vendor driver has none of its own. The driver status picks
// the table: the same QRV_ACT_FAILOVER_PHYPATH gives a physical path failover after a driver
// failure, but QRV_PING_ACT_OTHER or a unit attention after a driver success.
int32_t LPM_ParsePingPathStatusToAction(LPM_PRIVATE_CMD_T *pstPriv, QRV_ACT_T eAction)
{
    const VLM_CMD_T *pstCmd = pstPriv->pstCmd;
    if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS) {
        return LPM_ParsePingPathStatusToActionForDriverSuccess(pstCmd, eAction);
    }
    return LPM_ParsePingPathStatusToActionForDriverFailed(eAction);
}

// Answers 1 when no path of the disk has a LUN fault, and also when the path has no disk. It takes
// the disk lock for reading, then each TPG lock, then each path lock, so a caller must hold none
// of the spin locks and must not hold the disk lock for writing. The tested path itself is counted
// too.
uint8_t LPM_PingCheckAllpathLunfaultFalse(LPM_PATH_T *pstPath)
{
    LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
    if (pstDisk == nullptr) {
        return 1;
    }
    uint8_t ucClear = 1;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    // The inner break leaves just the path loop; ucClear then ends this one. That way the TPG lock
    // is released before the walk stops at the first fault.
    for (USI_LIST_T *t = pstDisk->stTpgList.pstNext; ucClear == 1 && t != &pstDisk->stTpgList; t = t->pstNext) {
        auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        // TPGs and paths being removed are passed over, otherwise a fault left on a path that is
        // going away could hold the answer at 0.
        if (static_cast<uint32_t>(MPI_AtomicRead(&pstTpg->stTpgState)) != QRV_TPG_REMOVING) {
            for (USI_LIST_T *p = pstTpg->stPathList.pstNext; p != &pstTpg->stPathList; p = p->pstNext) {
                auto *pstOther = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
                if (LPM_PathGetState(pstOther) == QRV_PATH_REMOVING) {
                    continue;
                }
                MPI_SpinLockEnter(&pstOther->stPathLock);
                const bool bFault = pstOther->stLunFaultState != 0;
                MPI_SpinLockLeave(&pstOther->stPathLock);
                if (bFault) {
                    ucClear = 0;
                    break;
                }
            }
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    return ucClear;
}

// Turns a completed probe into a ping action in two steps: raw result to QRV_ACT_T, then to the
// ping code. It also has side effects, clearing the path's LUN fault and starting the physical
// path failover, so it belongs once in the decision of a command and is no mere query.
int32_t LPM_ParsePingPathStatus(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_PingCmdPath(pstCmd);
    const QRV_ACT_T eAction = LPM_PingSlot32(pstCmd);
    // Any result other than an array failover ends the LUN fault of this path, even one that
    // reports some other failure.
    if (eAction != QRV_ACT_FAILOVER_ARRAY && pstPath != nullptr) {
        MPI_SpinLockEnter(&pstPath->stPathLock);
        // The old value is taken under the same lock as the clear, so of several completions just
        // one sees the change from fault to no fault and goes on to the delay below.
        const uint8_t ucWasFault = pstPath->stLunFaultState;
        pstPath->stLunFaultState = 0;
        MPI_SpinLockLeave(&pstPath->stPathLock);
        LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
        // The path lock has to be free by now, since the check takes it again for this very path.
        // The path's own flag is already 0, so it does not hold back the answer.
        if (ucWasFault != 0 && pstDisk != nullptr && LPM_PingCheckAllpathLunfaultFalse(pstPath) == 1) {
            // The LUN fault is over on every path: the trespass back to normal waits 120 s.
            MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
            // A delay already running is kept: with 45 left nothing changes, while 0 or a negative
            // value is set to the full delay.
            if (pstDisk->iTwStopToNormalTresspassDelayTime <= 0) {
                pstDisk->iTwStopToNormalTresspassDelayTime = LPM_TW_STOP_TRESPASS_DELAY_S;
            }
            MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        }
        if (eAction == QRV_ACT_FAILOVER_PHYPATH) {
            LPM_DONE_LOG(LPM_PING_TRACE, "detecting opcode{0x%x}: disk{%u} path{%u} return failover phypath retry.",
                         pstCmd->stScsi.aucCdb[0], LPM_PingDiskId(pstPath), pstPath->uiPathId);
            LPM_INTF_CmdFiloverPhyPathHandle(pstCmd);
        }
    }
    // The vendor's own mapping goes before the general one. QRV_PING_ACT_LUN_NOT_READY and
    // QRV_PING_ACT_DEV_PATH_FAULT, handled further down, can come from nowhere else, because the
    // general mapping does not produce them.
    VDS_DRIVER_T *pstVds = pstPath != nullptr ? pstPath->pstVendorDriver : nullptr;
    if (pstVds == nullptr || pstVds->ParseTestCmdErrToPingAction == nullptr) {
        return LPM_ParsePingPathStatusToAction(pstCmd->pstLpmCmd, eAction);
    }
    return pstVds->ParseTestCmdErrToPingAction(pstCmd->pstLpmCmd, eAction);
}

// A late result must not overwrite a newer state. A path that went to QRV_PATH_REMOVING or was
// already failed while the probe was out keeps that state.
void LPM_PingPathDoneSetStatus(LPM_PATH_T *pstPath, uint32_t uiState)
{
    if (LPM_PingIsChecking(pstPath)) {
        (void)LPM_INTF_PathSetState(pstPath, uiState, 1);
    }
}

// ---- hold-on and cluster-lock activation ------------------------------------------------------------

namespace {

// Fits the hold-on handling to the signature of the disk walk; the result of one disk is dropped
// and does not affect the others.
void LPM_PingHoldonOfDisk(LPM_DISK_T *pstDisk, void *pArg)
{
    (void)pArg;
    (void)LPM_HandleHoldonForPathStateChange(pstDisk);
}

}  // namespace

// One physical path carries logic paths of many disks, so a change on it is followed by a new
// hold-on decision for the disks of the whole array. The array reference is held across the walk;
// if the serial number finds no array, there is nothing to refresh.
void LPM_PingRefreshDiskHoldon(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pstPath->aucArraySn, &stRef);
    if (pstArray == nullptr) {
        return;
    }
    LPM_INTF_DiskExecuteForEachOfArray(pstArray, LPM_PingHoldonOfDisk, nullptr);
    LPM_ArrayDeference(pstArray, &stRef);
}

// Tries to make the path active under the cluster state lock of its virtual LUN. The answer is 0
// just when that lock could not be had. It is 1 even if the vendor's cluster step failed and the
// path ended up failed, so a caller must not read 1 as active.
uint8_t LPM_PingSyncLockAndSetPathState(LPM_PATH_T *pstPath, uint8_t ucEventFlag)
{
    LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
    VLM_VLUN_T *pstVLun = pstDisk != nullptr ? pstDisk->pstVLun : nullptr;
    // A disk without a virtual LUN has no cluster state to guard and goes on without the lock. On
    // 0 the lock was not obtained, so this early return must not clear it.
    if (pstVLun != nullptr && INTF_VLM_VlunClusterChangeStateLock(pstVLun) == 0) {
        LPM_DONE_LOG(KLS_LOG_INFO, "disk{%u} path{%u} is processiong cluster cmd, path will be failed",
                     LPM_PingDiskId(pstPath), pstPath->uiPathId);
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, ucEventFlag);
        LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_FAULT);
        return 0;
    }
    // A vendor driver without a cluster step has nothing to synchronize, which counts as success.
    VDS_DRIVER_T *pstVds = pstPath->pstVendorDriver;
    const MPI_RESULT_E eLock = pstVds != nullptr && pstVds->HandleClusterForNewPath != nullptr
                                   ? pstVds->HandleClusterForNewPath(pstPath)
                                   : MPI_RET_OK;
    if (eLock == MPI_RET_OK) {
        LPM_DONE_LOG(LPM_PING_TRACE, "Path becomes {QRV_PATH_ACTIVE} from {QRV_PATH_FAILED}. disk {%u}, tpg {%u}, path {%u}",
                     LPM_PingDiskId(pstPath), pstPath->uiTpgId, pstPath->uiPathId);
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_ACTIVE, ucEventFlag);
        LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_NORMAL);
        // The link-down flags end with a successful activation. On the failure branch they stay as
        // they were, which LPM_PingTURPathPostDoneActiveDoHandle uses to tell whether the device
        // link is back.
        MPI_SpinLockEnter(&pstPath->stPathLock);
        pstPath->bLinkDownFlag = 0;
        pstPath->bDevLinkDownFlag = 0;
        MPI_SpinLockLeave(&pstPath->stPathLock);
    } else {
        LPM_DONE_LOG(LPM_PING_TRACE,
                     "Path still be {QRV_PATH_FAILED}, because synchronization path lock fail. disk {%u}, tpg {%u}, path {%u}",
                     LPM_PingDiskId(pstPath), pstPath->uiTpgId, pstPath->uiPathId);
        LPM_DONE_LOG(KLS_LOG_ERROR, "disk{%u} path{%u} sync lock state fail, path will be failed",
                     LPM_PingDiskId(pstPath), pstPath->uiPathId);
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, ucEventFlag);
        LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_FAULT);
    }
    // Both outcomes come through here to give the cluster state lock back. A new return added
    // between taking the lock and this point would leave it set.
    if (pstVLun != nullptr) {
        INTF_VLM_VlunClusterClearStateLock(pstVLun);
    }
    return 1;
}

MPI_RESULT_E LPM_PingSyncLockStateForPath(LPM_PATH_T *pstPath, uint32_t uiPhyPathId)
{
    // A logic path carries the id of the physical path it runs over, so this picks the disk's path
    // on the given physical path and leaves the others as they are.
    if (pstPath->uiPathId != uiPhyPathId) {
        return MPI_RET_OK;
    }
    VDS_DRIVER_T *pstVds = pstPath->pstVendorDriver;
    const bool bWwnChanged = pstVds != nullptr && pstVds->ReportDiskWwnChange != nullptr &&
                             pstVds->ReportDiskWwnChange(pstPath) == 1;
    // A working physical path does not prove that the LUN behind it is usable or still the same
    // one. With a LUN fault or a changed WWN the path is reverted, not activated.
    if (static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stLunState)) == QRV_PATH_LUN_STATE_FAULT || bWwnChanged) {
        LPM_INTF_RevertPathState(pstPath);
        return MPI_RET_OK;
    }
    (void)LPM_PingSyncLockAndSetPathState(pstPath, 0);
    return MPI_RET_OK;
}

namespace {

// The id travels as the address of a local variable in the calling function, so the walk has to
// finish before that function returns.
MPI_RESULT_E LPM_PingSyncLockStateOfPath(LPM_PATH_T *pstPath, void *pArg)
{
    return LPM_PingSyncLockStateForPath(pstPath, *static_cast<uint32_t *>(pArg));
}

void LPM_PingSyncLockStateOfDisk(LPM_DISK_T *pstDisk, void *pArg)
{
    (void)LPM_PingSyncLockStateForDisk(pstDisk, *static_cast<uint32_t *>(pArg));
}

}  // namespace

// Each disk is handled for itself; failures show in the path states and not in the result, which
// is MPI_RET_OK in every case.
MPI_RESULT_E LPM_PingSyncLockStateForDisk(LPM_DISK_T *pstDisk, uint32_t uiPhyPathId)
{
    LPM_INTF_PathExecuteForEachOfDisk(pstDisk, LPM_PingSyncLockStateOfPath, &uiPhyPathId);
    return MPI_RET_OK;
}

// ---- physical path decisions -------------------------------------------------------------------------

void LPM_PhyPathSetNotSteadyStatus(LPM_PHYPATH_T *pstPhyPath)
{
    // Mind the sense of stateForNotSteady: 0 stands for not steady, and 1 is the steady value set
    // by LPM_PhyPathClearNotSteadyStatus.
    if (pstPhyPath == nullptr) {
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    // The test makes repeated calls harmless: the reliability handling starts on the change from 1
    // to 0 and not again for each further unsteady probe. Flag and start stay together under the
    // write lock.
    if (pstPhyPath->stateForNotSteady == 1) {
        LPM_DONE_LOG(KLS_LOG_INFO, "Set stateForNotSteady of phyPath{%u} to false.", pstPhyPath->uiPhyPathId);
        pstPhyPath->stateForNotSteady = 0;
        LPM_INTF_ReliabilityPhyPathNotSteadyStart(pstPhyPath);
    }
    LPM_UnLockForArraysListRwLock();
}

void LPM_PhyPathClearNotSteadyStatus(LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath == nullptr) {
        LPM_DONE_LOG(KLS_LOG_INFO, "%s.", "PhyPath is NULL");
        return;
    }
    // This runs for each successful physical path probe, so a path that is already steady returns
    // before the log line.
    if (pstPhyPath->stateForNotSteady == 1) {
        return;
    }
    LPM_DONE_LOG(KLS_LOG_INFO, "Set stateForNotSteady of phyPath{%u} to true.", pstPhyPath->uiPhyPathId);
    pstPhyPath->stateForNotSteady = 1;
}

namespace {

// iRecover is the answer of LPM_INTF_ReliabilityUpdateRecoverTime; values other than 11 and 13
// report nothing. The decisions call this after the path states have been settled.
void LPM_PingStartDurationOn(LPM_PATH_T *pstPath, int32_t iRecover)
{
    if (iRecover == 11 || iRecover == 13) {
        LPM_INTF_ReliabilityReportCurrTpgStartDuration(pstPath->uiPathId);
    }
}

// Brings a physical path back after a good probe: the array is marked changed, detection is
// started if the path was down, the recover time is updated, the status becomes active, and held
// commands of the disk are scheduled. If the id finds no physical path, just the first two steps
// are skipped, since the rest works by id or on the logic path.
void LPM_PingFailedPathDoneToHandleActivePath(LPM_PATH_T *pstPath, uint8_t ucClearDiskMarks, int32_t *piRecover)
{
    const uint32_t uiId = pstPath->uiPathId;
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiId, &stRef);
    if (pstPhyPath != nullptr) {
        LPM_WriteLockForArraysListRwLock();
        if (pstPhyPath->pstArray != nullptr) {
            pstPhyPath->pstArray->bIsArrayChanged = 1;
            LPM_ArraySetInfoRefreshMark(pstPhyPath->pstArray);
        }
        // The old status has to be read before LPM_INTF_PhyPathStatusSet below makes it active;
        // read later, it would no longer show that the path was down, and detection would not
        // start.
        const uint32_t uiStatus = pstPhyPath->uiPhyPathState;
        LPM_UnLockForArraysListRwLock();
        // Status read and link test started while the physical path is still held.
        if (uiStatus != LPM_PHYPATH_STATUS_ACTIVE) {
            // The arrays list lock is already released here, so the two locks are not nested.
            LPM_WriteLockForCSRwLock();
            LPM_ReliabilitySetPhyPathDetectStart(pstPhyPath, LPM_DETECT_START_AUTO);
            LPM_UnLockForCSRwLock();
        }
        LPM_PhyPathDeference(pstPhyPath, &stRef);
    }
    *piRecover = LPM_INTF_ReliabilityUpdateRecoverTime(uiId);
    LPM_INTF_PhyPathStatusSet(uiId, LPM_PHYPATH_STATUS_ACTIVE);
    (void)LPM_INTF_CmdHostInfoSend(pstPath, 1);
    LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
    if (pstDisk != nullptr) {
        // The hold-on schedule is called with the disk lock held for writing.
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        LPM_INTF_HoldonCmdSchedule(pstDisk);
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
    (void)ucClearDiskMarks;  // the disk's LUN-error marks are kept by the command road
}

}  // namespace

// Decides whether a probe revives a failed physical path. On an active outcome the logic path
// state is not set here; the callers do that afterwards, disk by disk, under the cluster lock.
// piRecoverTime is written just on that outcome, so the caller must give it a starting value.
uint32_t LPM_PingFailedPathDone(LPM_PATH_T *pstPath, uint8_t ucClearDiskMarks, int32_t iAction, int32_t *piRecoverTime)
{
    uint32_t uiOutcome = QRV_PATH_FAILED;
    switch (iAction) {
        case QRV_PING_ACT_SUCCESS:
        // A LUN that is not ready has still answered over this path, which proves the physical
        // path works.
        case QRV_PING_ACT_LUN_NOT_READY:
            uiOutcome = QRV_PATH_ACTIVE;
            break;
        case QRV_PING_ACT_FAILOVER_PHYPATH:
        case QRV_PING_ACT_RETRY:
        case QRV_PING_ACT_NOT_STEADY:
        case QRV_PING_ACT_OTHER:
            break;
        default:
            LPM_DONE_LOG(KLS_LOG_ERROR, "Unknown lpm ping path action code {%d}", iAction);
            break;
    }
    if (uiOutcome == QRV_PATH_ACTIVE) {
        LPM_PingFailedPathDoneToHandleActivePath(pstPath, ucClearDiskMarks, piRecoverTime);
    } else {
        LPM_PingPathDoneSetStatus(pstPath, QRV_PATH_FAILED);
    }
    return uiOutcome;
}

namespace {

// Decision for an active physical path; answers the outcome for the tested logic path.
uint32_t LPM_PingActivePathDone(LPM_PATH_T *pstPath, int32_t iAction, uint8_t ucDrvStatus, bool *pbRearm,
                                int32_t *piRecover)
{
    const uint32_t uiId = pstPath->uiPathId;
    switch (iAction) {
        case QRV_PING_ACT_SUCCESS:
        case QRV_PING_ACT_LUN_NOT_READY:
        // An unclear answer changes nothing at the physical level: here it leaves an active path
        // active, while LPM_PingFailedPathDone leaves a failed one failed.
        case QRV_PING_ACT_OTHER:
            // The sync lock covers the status change and its copy to the logic paths, so another
            // change made under the same lock cannot mix with this one halfway.
            LPM_INTF_PhyPathStateSyncLockGet();
            *piRecover = LPM_INTF_ReliabilityUpdateRecoverTime(uiId);
            LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(uiId, 0, QRV_PATH_ACTIVE);
            LPM_INTF_PhyPathStateSyncLockPut();
            *pbRearm = true;
            return QRV_PATH_ACTIVE;
        case QRV_PING_ACT_FAILOVER_PHYPATH:
            LPM_INTF_PhyPathStateSyncLockGet();
            LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(uiId, 1, QRV_PATH_FAILED);
            LPM_INTF_PhyPathStateSyncLockPut();
            LPM_INTF_ReliabilityClearPhyPathIoStatus(uiId, 1);
            return QRV_PATH_FAILED;
        case QRV_PING_ACT_RETRY: {
            // With iRetries at 3, the first two retry results leave 2 and 1 and keep the path
            // active; the third brings it to 0 and fails it.
            pstPath->iRetries -= 1;
            const uint32_t uiDisk = LPM_PingDiskId(pstPath);
            if (pstPath->iRetries > 0) {
                LPM_DONE_LOG(KLS_LOG_INFO,
                             "Path still be {QRV_PATH_ACTIVE}, but not steady,will retry {%d} times. disk {%u}, tpg {%u}, path {%u}",
                             pstPath->iRetries, uiDisk, pstPath->uiTpgId, uiId);
                return QRV_PATH_ACTIVE;
            }
            LPM_DONE_LOG(KLS_LOG_INFO,
                         "Path becomes {QRV_PATH_FAILED} from {QRV_PATH_ACTIVE},because retry times is reached. disk {%u},tpg {%u}, path {%u}",
                         uiDisk, pstPath->uiTpgId, uiId);
            *pbRearm = true;
            // Just a host adapter error or a busy adapter speaks against the physical path itself.
            // With any other driver status its logic paths are failed, but the physical path keeps
            // its status.
            if (ucDrvStatus == VX_DRVRET_PHBA_ERROR || ucDrvStatus == VX_DRVRET_PHBA_BUSY) {
                LPM_INTF_PhyPathStateSyncLockGet();
                LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(uiId, 1, QRV_PATH_FAILED);
                LPM_INTF_PhyPathStateSyncLockPut();
                LPM_INTF_ReliabilityClearPhyPathIoStatus(uiId, 1);
            } else {
                LPM_DONE_LOG(KLS_LOG_INFO, "unknown error{driverstatus:%u}, set all logicpath to failed, phypath not set to failed",
                             ucDrvStatus);
                LPM_INTF_PhyPathSyncStateToLogicPath(uiId, QRV_PATH_FAILED);
            }
            return QRV_PATH_FAILED;
        }
        // The fault lies with this one device, so just the tested logic path is failed and the
        // physical path is left alone.
        case QRV_PING_ACT_DEV_PATH_FAULT:
            MPI_SpinLockEnter(&pstPath->stPathLock);
            pstPath->bDevLinkDownFlag = 1;
            MPI_SpinLockLeave(&pstPath->stPathLock);
            LPM_PingFailPath(pstPath);
            return QRV_PATH_FAILED;
        // Here the physical path is merely marked not steady. The tested logic path becomes failed
        // through the returned outcome, in LPM_PhyPathActiveCheckingDone.
        case QRV_PING_ACT_NOT_STEADY:
            LPM_PhyPathSetNotSteadyStatus(pstPath->pstPhyPath);
            return QRV_PATH_FAILED;
        default:
            LPM_DONE_LOG(KLS_LOG_ERROR, "Unknown lpm ping path action code {%d}", iAction);
            return QRV_PATH_ACTIVE;
    }
}

void LPM_PhyPathActiveCheckingDone(VLM_CMD_T *pstCmd, LPM_PATH_T *pstPath, int32_t iAction)
{
    bool bRearm = false;
    int32_t iRecover = LPM_RECOVER_NO_CHANGE;
    const uint32_t uiOutcome = LPM_PingActivePathDone(pstPath, iAction, pstCmd->ucDrvStatus, &bRearm, &iRecover);
    if (uiOutcome == QRV_PATH_FAILED) {
        LPM_PingLogWatchdog(KLS_LOG_ERROR, pstCmd, pstPath, false);
        LPM_PingRefreshDiskHoldon(pstPath);
    }
    // If the decision has already moved the path out of checking, this does nothing. After a retry
    // result with tries left, it takes the path from active checking back to active.
    LPM_PingPathDoneSetStatus(pstPath, uiOutcome);
    // The count is refilled after a good answer or once the tries are used up. Refilling it after
    // each retry result would keep it from ever reaching 0.
    if (bRearm) {
        pstPath->iRetries = LPM_PING_PATH_RETRIES;
    }
    LPM_PingStartDurationOn(pstPath, iRecover);
}

void LPM_PhyPathFailedCheckingDone(VLM_CMD_T *pstCmd, LPM_PATH_T *pstPath, int32_t iAction)
{
    // The mark is set in addition to the normal handling: LPM_PingFailedPathDone still runs for
    // this action and keeps the path failed.
    if (iAction == QRV_PING_ACT_NOT_STEADY) {
        LPM_PhyPathSetNotSteadyStatus(pstPath->pstPhyPath);
    }
    int32_t iRecover = LPM_RECOVER_NO_CHANGE;
    if (LPM_PingFailedPathDone(pstPath, 0, iAction, &iRecover) == QRV_PATH_ACTIVE) {
        LPM_PingLogWatchdog(KLS_LOG_INFO, pstCmd, pstPath, true);
        uint32_t uiId = pstPath->uiPathId;
        // The null array means the disks are not limited to one array. Each disk's logic path over
        // this physical path gets its own activation attempt, so one disk may stay failed while
        // others become active.
        LPM_INTF_DiskExecuteForEachOfArray(nullptr, LPM_PingSyncLockStateOfDisk, &uiId);
        LPM_SynAllDiskLogicPathFlagForPhyPathstatusChange(uiId, 0);
        // The hold-on decision comes after the logic paths were given their new states, as it has
        // to judge by those.
        LPM_PingRefreshDiskHoldon(pstPath);
    }
    LPM_PingStartDurationOn(pstPath, iRecover);
}

}  // namespace

void LPM_PingPathPostDone(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_PingCmdPath(pstCmd);
    if (pstPath != nullptr) {
        // The state is read before parsing, because parsing may start the physical path failover.
        // The branches below follow the state the path was in when its probe came back.
        const uint32_t uiState = LPM_PathGetState(pstPath);
        const int32_t iAction = LPM_ParsePingPathStatus(pstCmd);
        if (iAction == QRV_PING_ACT_SUCCESS) {
            LPM_PhyPathClearNotSteadyStatus(pstPath->pstPhyPath);
        }
        // A path in neither checking state gets no decision; its probe is just parsed and
        // released.
        if (uiState == QRV_PATH_ACTIVE_CHECKING) {
            LPM_PhyPathActiveCheckingDone(pstCmd, pstPath, iAction);
        } else if (uiState == QRV_PATH_FAILED_CHECKING) {
            LPM_PhyPathFailedCheckingDone(pstCmd, pstPath, iAction);
        }
    }
    LPM_PingReleaseProbe(pstCmd);
}

// ---- logic path decisions ------------------------------------------------------------------------------

void LPM_PingTURPathPostDoneActiveDoHandle(LPM_PATH_T *pstPath, uint8_t ucWwnChanged)
{
    // A path that answered still has to pass three gates before it stays active: its WWN is
    // unchanged, no path of the disk has a LUN fault, and the cluster state lock can be had.
    // Failing one of them reverts the path state and ends the twin-site mark.
    if (ucWwnChanged != 0) {
        LPM_PingClearTwNoPath(pstPath);
        LPM_INTF_RevertPathState(pstPath);
        LPM_DONE_LOG(KLS_LOG_ERROR, "path id{%u} wwn has changed.", pstPath->uiPathId);
        return;
    }
    if (LPM_PingCheckAllpathLunfaultFalse(pstPath) == 0) {
        LPM_PingClearTwNoPath(pstPath);
        LPM_INTF_RevertPathState(pstPath);
        LPM_DONE_LOG(KLS_LOG_WARN,
                     "watchdog cmd return success for path %u, but the other paths TUR not finished so we do not "
                     "change the path state.",
                     pstPath->uiPathId);
        return;
    }
    LPM_DONE_LOG(KLS_LOG_INFO, "watchdog cmd return success, path{%u} will become active.", pstPath->uiPathId);
    LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
    MPI_SpinLockEnter(&pstPath->stPathLock);
    // Taken beforehand because LPM_PingSyncLockAndSetPathState clears the flag on success, and the
    // test below needs the old value.
    const uint8_t ucDevDownBefore = pstPath->bDevLinkDownFlag;
    MPI_SpinLockLeave(&pstPath->stPathLock);
    if (LPM_PingSyncLockAndSetPathState(pstPath, 1) == 0) {
        LPM_DONE_LOG(KLS_LOG_WARN,
                     "watchdog cmd return success for path %u, but the disk is processing clutset cmd, so we do not "
                     "change the path state.",
                     pstPath->uiPathId);
        LPM_PingClearTwNoPath(pstPath);
        LPM_INTF_RevertPathState(pstPath);
    } else {
        MPI_SpinLockEnter(&pstPath->stPathLock);
        const uint8_t ucDevDownNow = pstPath->bDevLinkDownFlag;
        MPI_SpinLockLeave(&pstPath->stPathLock);
        // The hold-on is decided again if the device link is up now and either was down before or
        // the disk has a virtual LUN. Before 1 and now 0 qualifies; a flag still at 1, as after a
        // failed cluster step, does not.
        if (ucDevDownNow == 0 && (ucDevDownBefore != 0 || (pstDisk != nullptr && pstDisk->pstVLun != nullptr)) &&
            pstDisk != nullptr) {
            (void)LPM_HandleHoldonForPathStateChange(pstDisk);
        }
    }
    // The physical path counted as failed although its logic path answered: it works again.
    LPM_PHYPATH_T *pstPhyPath = pstPath->pstPhyPath;
    if (pstPhyPath != nullptr && pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_FAILED) {
        int32_t iRecover = LPM_RECOVER_NO_CHANGE;
        (void)LPM_PingFailedPathDone(pstPath, 1, QRV_PING_ACT_SUCCESS, &iRecover);
        LPM_DONE_LOG(KLS_LOG_INFO, "phypath is down and watchdog cmd return success, path{%u} will become active.",
                     pstPath->uiPathId);
        uint32_t uiId = pstPath->uiPathId;
        // The same steps as in LPM_PhyPathFailedCheckingDone: activate the path on each disk,
        // synchronize the flags, then refresh the hold-on. The physical path status was set just
        // before by LPM_PingFailedPathDone.
        LPM_INTF_DiskExecuteForEachOfArray(nullptr, LPM_PingSyncLockStateOfDisk, &uiId);
        LPM_SynAllDiskLogicPathFlagForPhyPathstatusChange(uiId, 0);
        LPM_PingRefreshDiskHoldon(pstPath);
        LPM_PingStartDurationOn(pstPath, iRecover);
    }
    LPM_PingClearTwNoPath(pstPath);
}

void LPM_PingTURPathPostDone(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_PingCmdPath(pstCmd);
    if (pstPath != nullptr) {
        const int32_t iAction = LPM_ParsePingPathStatus(pstCmd);
        if (iAction == QRV_PING_ACT_SUCCESS) {
            pstPath->bPingUaRetested = 0;
            VDS_DRIVER_T *pstVds = pstPath->pstVendorDriver;
            // MPI_RET_OK means the vendor driver carries the decision on by itself, so the path
            // state is left untouched here. Otherwise the path is decided now, with the WWN mark
            // it already has.
            const bool bAsync = pstVds != nullptr && pstVds->HandlePathTestDoneActive != nullptr &&
                                pstVds->HandlePathTestDoneActive(pstPath) == MPI_RET_OK;
            if (!bAsync) {
                LPM_PingTURPathPostDoneActiveDoHandle(pstPath, pstPath->bWwnInconsistent);
            }
        } else {
            // Set before the re-test below: done afterwards, it could find the checking state of
            // the new probe and fail the path under it.
            LPM_PingPathDoneSetStatus(pstPath, QRV_PATH_FAILED);
            // A unit attention is re-tested at once, but only once in a row: a path that keeps
            // answering it waits for its next scheduled validation.
            if (iAction == QRV_PING_ACT_UNIT_ATTENTION && pstPath->bPingUaRetested == 0) {
                // Set before LPM_ValidatePath, since the new probe may complete before that call
                // returns. For the results unit attention, unit attention, other failure, unit
                // attention, the first and the fourth are re-tested.
                pstPath->bPingUaRetested = 1;
                LPM_DONE_LOG(LPM_PING_TRACE, "%s.", "tur meets UA, tur retry immediately");
                (void)LPM_ValidatePath(pstPath);
            } else if (iAction != QRV_PING_ACT_UNIT_ATTENTION) {
                pstPath->bPingUaRetested = 0;
            }
            LPM_PingClearTwNoPath(pstPath);
        }
    }
    LPM_PingReleaseProbe(pstCmd);
}

// Decides on the vendor action itself, without the ping codes, and fails as much as the action
// names: the physical path, the TPG, one path, or the disk's paths on an array failover. The
// path's LUN fault mark is not cleared here, because LPM_ParsePingPathStatus is not called.
void LPM_PingActiveLogicPathPostDone(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_PingCmdPath(pstCmd);
    if (pstPath == nullptr) {
        LPM_PingReleaseProbe(pstCmd);
        return;
    }
    const QRV_ACT_T eAction = LPM_PingSlot32(pstCmd);
    switch (eAction) {
        case QRV_ACT_FAILOVER_PHYPATH: {
            LPM_DONE_LOG(LPM_PING_TRACE, "detecting opcode{0x%x}: disk{%u} path{%u} return failover phypath retry.",
                         pstCmd->stScsi.aucCdb[0], LPM_PingDiskId(pstPath), pstPath->uiPathId);
            LPM_INTF_CmdFiloverPhyPathHandle(pstCmd);
            LPM_LINKDOWN_SYNC_T stSync = {pstPath->uiPathId, 1};
            (void)LPM_INTF_PathSyncLinkdown(pstPath, &stSync);
            LPM_PingPathDoneSetStatus(pstPath, QRV_PATH_FAILED);
            LPM_INTF_ReliabilityClearPhyPathIoStatus(pstPath->uiPathId, 1);
            LPM_PingLogWatchdog(KLS_LOG_ERROR, pstCmd, pstPath, false);
            LPM_PingRefreshDiskHoldon(pstPath);
            break;
        }
        case QRV_ACT_FAILOVER_TPG:
            LPM_DONE_LOG(KLS_LOG_INFO, "%s.", "Send tur cmd failed,the return action code is QRV_ACT_FAILOVER_TPG");
            LPM_CmdSyncTpgAllPathLunFaultState(pstPath, QRV_PATH_FAILED);
            // The path may belong to no TPG at this point; then just the LUN fault state is
            // synchronized.
            if (pstPath->pstTpg != nullptr) {
                LPM_INTF_TpgSetAllPathesState(pstPath->pstTpg, QRV_PATH_FAILED);
            }
            break;
        case QRV_ACT_FAILOVER_PATH:
            LPM_DONE_LOG(KLS_LOG_INFO, "%s.", "Send tur cmd failed,the return action code is QRV_ACT_FAILOVER_PATH");
            LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_FAULT);
            (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, 1);
            break;
        case QRV_ACT_FAILOVER_DEV_PATH:
            LPM_DONE_LOG(KLS_LOG_INFO, "%s.", "Send tur cmd failed,the return action code is QRV_ACT_FAILOVER_DEV_PATH");
            MPI_SpinLockEnter(&pstPath->stPathLock);
            // The flag records that the device link is down; a later successful
            // LPM_PingSyncLockAndSetPathState clears it.
            pstPath->bDevLinkDownFlag = 1;
            MPI_SpinLockLeave(&pstPath->stPathLock);
            LPM_PingFailPath(pstPath);
            break;
        case QRV_ACT_NOT_STEADY:
            LPM_DONE_LOG(KLS_LOG_INFO, "%s.", "Send tur cmd failed, the return action code is QRV_ACT_NOT_STEADY");
            (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, 1);
            (void)LPM_INTF_PingSetLargestTaskTimeCount(LPM_PING_TASK_ACTIVE_PHYPATH, LPM_PING_NOT_STEADY_TASK1_MS);
            break;
        case QRV_ACT_FAILOVER_ARRAY: {
            LPM_DONE_LOG(KLS_LOG_INFO, "%s.", "Send tur cmd failed,the return action code is QRV_ACT_FAILOVER_ARRAY");
            LPM_CmdSyncArrayAllPathLunFaultState(pstPath, QRV_PATH_FAILED);
            LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
            if (pstDisk != nullptr) {
                uint32_t uiState = QRV_PATH_FAILED;
                // uiState is passed by address and lives in this block, so the walk must be done
                // with it before the block ends.
                LPM_INTF_PathExecuteForEachOfDisk(pstDisk, LPM_INTF_PathSyncFailed, &uiState);
            }
            break;
        }
        default:
            // Every action without a case above, including a retry or a command error, lets a
            // checking path return to active. The I/O state goes from not ready to normal on a
            // real success and on nothing less.
            if (eAction == QRV_ACT_SUCCESS &&
                static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathIoState)) == QRV_PATH_IO_NOT_READY) {
                LPM_ReliabilityPathSetIoStatus(pstPath, QRV_PATH_IO_NORMAL);
            }
            LPM_PingPathDoneSetStatus(pstPath, QRV_PATH_ACTIVE);
            break;
    }
    LPM_PingReleaseProbe(pstCmd);
}

// ---- completion routines -----------------------------------------------------------------------------

void LPM_PingTURPathDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    // The decision is named twice: plain for running at once and wrapped for the work queue. Both
    // must be the same function, or the result would depend on whether the queue exists.
    LPM_PingQueuePostDone(pstCmd, LPM_PingTURPathPostDone, LPM_PingWork<LPM_PingTURPathPostDone>);
}

void LPM_PingActiveLogicPathDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    LPM_PingQueuePostDone(pstCmd, LPM_PingActiveLogicPathPostDone, LPM_PingWork<LPM_PingActiveLogicPathPostDone>);
}

void LPM_PingPathDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    LPM_PingQueuePostDone(pstCmd, LPM_PingPathPostDone, LPM_PingWork<LPM_PingPathPostDone>);
}

// ---- the identity inquiry after a successful validation (SCSI paths) ---------------------------------------

namespace {

// Called with the outcome of the inquiry. Just ucChanged decides: nonzero reverts the path, 0
// sends it through the remaining gates of the activation.
void LPM_PingTURPathActCheckWwnDoHandle(VLM_CMD_T *pstCmd, LPM_PATH_T *pstPath, MPI_RESULT_E eResult,
                                        const char *pcWwn, uint8_t ucChanged)
{
    (void)eResult;
    (void)pcWwn;
    // The decision sees the inquiry as no command of its own.
    const uint8_t ucOp = pstCmd->stScsi.aucCdb[0];
    pstCmd->stScsi.aucCdb[0] = 0;
    LPM_PingTURPathPostDoneActiveDoHandle(pstPath, ucChanged);
    // The real opcode is put back before control returns to the inquiry handling, which still owns
    // the command.
    pstCmd->stScsi.aucCdb[0] = ucOp;
}

void LPM_PingTURPathActCheckWwnDoDone(void *pArg)
{
    LPM_INTF_ScsiInquiryVpdPage83Done(static_cast<VLM_CMD_T *>(pArg), LPM_PingTURPathActCheckWwnDoHandle);
}

}  // namespace

// The inquiry takes the same road as the other completions, counted first and then decided on the
// queue or at once. It is written out here because its decision already has the signature of a
// work routine and needs no wrapper.
void LPM_PingTURPathActCheckWwnDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
    if (g_pstUSIDeferredWorkQueue == nullptr) {
        LPM_PingTURPathActCheckWwnDoDone(pstCmd);
        return;
    }
    INTF_USI_SetWork(&pstCmd->stWork, LPM_PING_WORK_KIND, 0, pstCmd, LPM_PingTURPathActCheckWwnDoDone);
    INTF_USI_DeferredSchedule(&pstCmd->stWork, 0);
}
