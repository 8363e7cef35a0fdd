// The command door: the start of a virtual disk's non-read/write command (disk selection, hold-on
// and cluster interception, load balancing), the asynchronous and synchronous sends, the dispatch
// to the physical path adapter, scheduling on the work queues, and the host-information send.
#include <cstring>

#include "lbs.h"
#include "lpm_array_capability.h"
#include "lpm_cmd.h"
#include "lpm_cmd_log.h"
#include "pia_cmd.h"
#include "usi.h"
#include "vlm_vlun.h"
#include "lpm_lock.h"
#include "lpm_holdon.h"
#include "vlm_aggre.h"

extern USI_WORKQUEUE_T *g_pstLPMSyncCmdPostWkq;

namespace {

constexpr uint32_t LPM_HOSTINFO_TYPE = 5;
constexpr uint32_t LPM_HOSTINFO_REPEAT = 3;
constexpr uint64_t LPM_SYNC_SIGNAL_FLUSH_MS = 5000;
// Bit tested in the first capability word of a path; without it LPM_INTF_CmdHostInfoSend sends
// nothing.
constexpr uint32_t LPM_PATH_CAP_HOSTINFO = 0x4;

// Clears the busy and retry bookkeeping, so a command started again does not inherit times and
// counts from its previous run.
void LPM_CmdClearBusyState(VLM_CMD_T *pstCmd)
{
    pstCmd->stBusyClock.ullSec = 0;
    pstCmd->stBusyClock.ullUsec = 0;
    pstCmd->ullBusyTime = 0;
    pstCmd->ullBusyCount = 0;
    pstCmd->ulRetryTimeStart = 0;
    pstCmd->ucPathSetMode = 0;
}

// Sensitive-delay marker: the path's in-flight count and the time it last changed.
void LPM_CmdMarkSDInfoCallback(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    // The path comes from the argument and not from the command, so the count returns to the path
    // that was charged even if the command has since been given another.
    auto *pstPath = reinterpret_cast<LPM_PATH_T *>(ullArg);
    if (pstPath != nullptr) {
        MPI_AtomicDec(&pstPath->stSDIoCount);
        __atomic_store_n(&pstPath->ulSDIoStartTime, MPI_GetPowerOnTicks(), __ATOMIC_RELAXED);
    }
    VLM_CmdPopDone(pstCmd);
}

void LPM_CmdMarkSDInfo(VLM_CMD_T *pstCmd, LPM_PATH_T *pstPath)
{
    // Only the first command on an idle path sets the time. With nothing in flight, a send at tick
    // 100 stores 100, a second at 150 leaves it, and a completion at 170 stores 170. Idle time is
    // thus not mistaken for delay.
    if (MPI_AtomicRead(&pstPath->stSDIoCount) == 0) {
        __atomic_store_n(&pstPath->ulSDIoStartTime, MPI_GetPowerOnTicks(), __ATOMIC_RELAXED);
    }
    MPI_AtomicInc(&pstPath->stSDIoCount);
    VLM_CmdPushDone(pstCmd, reinterpret_cast<uint64_t>(pstPath), LPM_CmdMarkSDInfoCallback);
}

}  // namespace

// ---- vlun slot 0 and the start road ------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_CmdVLunOpsStart(VLM_CMD_T *pstCmd, uint64_t ullArg, LPM_CMD_DONE_T pfnDone)
{
    // The caller's completion is pushed before anything can fail, because each outcome, including
    // a missing disk or path, reaches the caller through it. The return value is MPI_RET_OK in all
    // cases.
    VLM_CmdPushDone(pstCmd, ullArg, pfnDone);
    pstCmd->ullStartTicks = MPI_GetPowerOnTicks();
    LPM_CmdClearBusyState(pstCmd);
    // The deferred start runs LPM_CmdVhbaStart from a work queue instead of the caller's context;
    // the zero delay selects the immediate queue.
    if ((pstCmd->usFlags & VLM_CMD_FLAG_START_DEFER) != 0) {
        pstCmd->uiScheduleDelay = 0;
        LPM_INTF_CmdSchedule(pstCmd, LPM_CmdVhbaStart);
    } else {
        LPM_CmdVhbaStart(pstCmd);
    }
    return MPI_RET_OK;
}

namespace {

// A host-information collect command of an aggregate goes to the member on the array chosen for
// the special host information; while no array has its switch open it goes nowhere. Without
// TwinSite pair information it keeps the disk its command already has. The vlun's lock is held.
LPM_DISK_T *LPM_SelectDiskForHostInfoCollect(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk)
{
    const char *pcSn = INTF_LPM_GetArraySnForSpecialHostInfoWithTw();
    if (pcSn == nullptr || pcSn[0] == '\0') {
        LPM_CMD_MERGED_LOG(pstCmd, KLS_LOG_DEBUG, "The hostinfo switch is close, select disk fail.");
        return nullptr;
    }
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    // The pair's own selection needs both the TwinSite type and its private data.
    if (pstAggre != nullptr && pstAggre->ucType == VLM_VLUN_TYPE_TW && pstAggre->pPrivate != nullptr) {
        return INTF_VLM_TWSelectDiskForSpecialHostInfoCollectCdb(pstAggre);
    }
    return pstDisk;
}

}  // namespace

// A common vlun uses its one disk, a host-information command follows the special array, and other
// commands of an aggregate are placed by their offset. A returned disk carries one command count
// that the caller must drop; a null result carries none.
LPM_DISK_T *LPM_SelectDiskStart(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd)
{
    LPM_PRIVATE_CMD_T *pstLpm = pstCmd->pstLpmCmd;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    LPM_DISK_T *pstDisk = pstLpm->pstDisk;
    if (pstVLun->ucType == VLM_VLUN_TYPE_COMMON) {
        pstDisk = pstVLun->pstDiskCtx;
    } else if (!VLM_CmdIsNvme(pstCmd) && INTF_VLM_IsSpecialHostInfoCollectCdb(pstCmd->stScsi.aucCdb) != 0) {
        pstDisk = LPM_SelectDiskForHostInfoCollect(pstVLun, pstCmd, pstDisk);
    } else {
        const uint8_t *pucCmd = VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.aucNvmeCmd : pstCmd->stScsi.aucCdb;
        const uint32_t uiLen = VLM_CmdIsNvme(pstCmd) ? VLM_CMD_NVME_CMD_LEN : VLM_CMD_CDB_LEN;
        // Without a disk context the command cannot be parsed for its offset, and all ones is
        // passed instead.
        uint64_t ullOffset = pstVLun->pstDiskCtx != nullptr
                                 ? LBS_VdsGetCmdOffset(pstVLun->pstDiskCtx, pucCmd, uiLen)
                                 : ~0ULL;
        pstDisk = VLM_INTF_AggreSelectDiskForCmd(pstVLun, ullOffset);
    }
    pstLpm->pstDisk = pstDisk;
    // A disk whose WWN changed is refused as if none had been found, and the command's pointer to
    // it is cleared so that later steps cannot use it.
    if (pstDisk != nullptr && pstDisk->bWwnChanged != 0) {
        pstLpm->pstDisk = nullptr;
        pstDisk = nullptr;
    } else if (pstDisk != nullptr) {
        // Counting while the vlun's lock is still held leaves no gap between choosing the disk and
        // marking it as in use.
        LPM_DiskCmdCountInc(pstDisk);
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    return pstDisk;
}

// Offers the command to hold-on, then to the cluster locks, and sends it if neither takes it. The
// count from LPM_SelectDiskStart covers only this routine, so each exit after the selection drops
// it once.
void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd)
{
    LPM_DISK_T *pstDisk = pstCmd->pstVLun != nullptr ? LPM_SelectDiskStart(pstCmd->pstVLun, pstCmd) : nullptr;
    if (pstDisk == nullptr) {
        // For a host-information command a missing disk is expected while the switch is closed, so
        // no error is logged. NVMe is tested first because such a command has no CDB to look at.
        if (VLM_CmdIsNvme(pstCmd) || INTF_VLM_IsSpecialHostInfoCollectCdb(pstCmd->stScsi.aucCdb) == 0) {
            LPM_CMD_MERGED_LOG(pstCmd, KLS_LOG_ERROR, "select disk fail, pass to upper layer.");
        }
        pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        LPM_INTF_CmdSchedule(pstCmd, LPM_CmdNoDiskProcess);
        return;
    }
    // Once hold-on has taken the command it belongs to hold-on, and only the local disk pointer
    // may still be used here.
    if (LPM_INTF_HandleHoldonForCmd(pstCmd) == 1) {
        LPM_DiskCmdCountDec(pstDisk);
        return;
    }
    // The cluster step works on SCSI commands, so NVMe commands go round it, as do those with flag
    // 0x100.
    if ((pstCmd->usFlags & (VLM_CMD_FLAG_0x100 | VLM_CMD_FLAG_NVME)) == 0) {
        const uint32_t uiCluster = LPM_INTF_LockProcessClusterCmd(pstCmd);
        // The lock layer has already settled the command, so popping the completion hands it
        // straight back to the caller.
        if (uiCluster == 1) {
            LPM_DiskCmdCountDec(pstDisk);
            VLM_CmdPopDone(pstCmd);
            return;
        }
        if (uiCluster == 2) {
            LPM_DiskCmdCountDec(pstDisk);
            LPM_INTF_CmdSchedule(pstCmd, LPM_ClusterCmdOfLpmDecRetry);
            return;
        }
        if (pstCmd->stScsi.aucCdb[0] == LPM_SCSI_TEST_UNIT_READY) {
            LPM_INTF_LockCheckClusterType(pstDisk);
        }
    }
    (void)LPM_INTF_CmdAsynchronousSend(pstCmd, LPM_INTF_CmdAsynchronousDone);
    // The command may have completed during the send and must not be touched here; the disk is
    // reached through the local pointer.
    LPM_DiskCmdCountDec(pstDisk);
}

// ---- sends -------------------------------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_CmdAsynchronousSend(VLM_CMD_T *pstCmd, LPM_CMD_DONE_T pfnDone)
{
    LPM_PRIVATE_CMD_T *pstLpm = pstCmd->pstLpmCmd;
    // Only a virtual disk's command takes its retry limits from the disk and its path from load
    // balancing. Commands of other kinds go to dispatch as they are and must already carry their
    // path.
    if (pstCmd->ucKind == VLM_CMD_KIND_VHBA) {
        LPM_DISK_T *pstDisk = pstLpm->pstDisk;
        pstCmd->uiRetryCount = static_cast<int32_t>(pstDisk->uiMaxCmdRetries);
        pstCmd->iDiskIoRetry = static_cast<int32_t>(pstDisk->uiMaxCmdRetries);
        pstCmd->uiScheduleDelay = static_cast<int32_t>(pstDisk->uiCmdRetryDelay);
        pstCmd->ulRetryTimeStart = 0;
        pstCmd->ucFirstError = 1;
        // A path that is already set is kept, and load balancing is skipped.
        if (pstLpm->pstPath == nullptr) {
            MPI_REF_T stRef = {};
            INTF_LPM_LoadBalanceStart(pstCmd, &stRef);
            // The reference number is kept only when load balancing found a path; otherwise the
            // command's own value stays as it was.
            if (pstLpm->pstPath != nullptr) {
                pstCmd->uiRefItem = stRef.uiSno;
            }
        }
        if (pstLpm->pstPath == nullptr) {
            // Hold-on is asked first and the TwinSite handling second. If either takes the command
            // this routine must leave it alone, so the order of the two calls decides who owns it.
            if (LPM_INTF_HoldOnCmdHandle(pstCmd, pfnDone) == 1 ||
                LPM_CmdForTwinNoPathProcess(pstDisk, pstCmd) == MPI_RET_OK) {
                return MPI_RET_OK;
            }
            LPM_CMD_MERGED_LOG(pstCmd, KLS_LOG_ERROR, "select path fail, pass to upper layer, disk {%u}",
                               pstDisk->uiDiskId);
            pstCmd->uiScheduleDelay = 0;
            pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
            // LPM_CmdVhbaStart drops its own count as soon as this returns, so another is taken
            // for the queued LPM_CmdNoPathProcess.
            LPM_DiskCmdCountInc(pstDisk);
            LPM_INTF_CmdSchedule(pstCmd, LPM_CmdNoPathProcess);
            return MPI_RET_OK;
        }
    }
    LPM_INTF_CmdDispatch(pstCmd, 0, pfnDone);
    return MPI_RET_OK;
}

void LPM_DispatchCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    // This test mirrors the one in LPM_INTF_CmdDispatch. The command's kind and path must stay the
    // same between the two, or stDispatchCount no longer balances.
    if (pstCmd->ucKind != VLM_CMD_KIND_VHBA && pstPath != nullptr) {
        MPI_AtomicDec(&pstPath->stDispatchCount);
    }
    VLM_CmdPopDone(pstCmd);
}

// Completions unwind in reverse order. For a virtual disk's command the adapter calls
// LPM_DispatchCmdDone, which pops the sensitive-delay marker, which in turn pops pfnDone.
void LPM_INTF_CmdDispatch(VLM_CMD_T *pstCmd, uint64_t ullArg, LPM_CMD_DONE_T pfnDone)
{
    VLM_CmdPushDone(pstCmd, ullArg, pfnDone);
    // A start that is already set is kept, so a retried command is still timed from its beginning,
    // while ullFirstTicks below is renewed at each dispatch.
    if (pstCmd->ullStartTicks == 0) {
        pstCmd->ullStartTicks = MPI_GetPowerOnTicks();
    }
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    // The counters are raised before the adapter gets the command, because the completion that
    // lowers them may run before the adapter's call returns.
    if (pstPath != nullptr) {
        if (pstCmd->ucKind == VLM_CMD_KIND_VHBA) {
            LPM_CmdMarkSDInfo(pstCmd, pstPath);
        } else {
            MPI_AtomicInc(&pstPath->stDispatchCount);
        }
    }
    pstCmd->ullFirstTicks = MPI_GetPowerOnTicks();
    INTF_PIA_AsynchronouScsiCmd(pstCmd, 0, LPM_DispatchCmdDone);
}

// Reuses the work item inside the command, so the command must not be waiting on a queue already
// and must stay allocated until the routine runs. Callers set uiScheduleDelay and any status
// beforehand.
void LPM_INTF_CmdSchedule(VLM_CMD_T *pstCmd, LPM_CMD_ROUTINE_T pfnRoutine)
{
    memset(&pstCmd->stWork, 0, sizeof(pstCmd->stWork));
    pstCmd->uiDeferred = 1;
    INTF_USI_SetWork(&pstCmd->stWork, LPM_WORK_KIND_CMD, pstCmd->uiScheduleDelay, pstCmd,
                     reinterpret_cast<USI_WORK_ROUTINE_T>(reinterpret_cast<void *>(pfnRoutine)));
    if (pstCmd->uiScheduleDelay > 0) {
        INTF_USI_DeferredSchedule(&pstCmd->stWork, pstCmd->uiScheduleDelay);
    } else {
        INTF_USI_ImmedateSchedule(&pstCmd->stWork);
    }
}

// The wait sleeps on the record's event until the completion posted from "LPMSyncCmdPost" has
// set the done flag under the record's lock; the completion touches the record only inside that
// lock, so the record is freed only after it has finished with it. Signals neither end the wait
// nor make it spin: the sleep is not interruptible.
MPI_RESULT_E LPM_INTF_CmdSynchronousSend(VLM_CMD_T *pstCmd)
{
    // Failing to create the wait record is the only error returned, and then the command was not
    // sent. MPI_RET_OK means the command has finished, not that it succeeded; the outcome is in
    // the command's status fields.
    VLM_SYNC_CMD_WAIT_T *pstWait = nullptr;
    const MPI_RESULT_E eRet = VLM_SyncWaitCreate(&pstWait);
    if (eRet != MPI_RET_OK) {
        LPM_CMD_LOG(KLS_LOG_ERROR, "Cmd alloc Synchronous memory fail.");
        return eRet;
    }
    // The record is attached and its completion pushed before the send, since the command can
    // finish before the send returns.
    pstCmd->pCallerCtx = pstWait;
    VLM_CmdPushDone(pstCmd, reinterpret_cast<uint64_t>(pstWait), LPM_INTF_SynchronousCmdDone);
    (void)LPM_INTF_CmdAsynchronousSend(pstCmd, LPM_INTF_CmdAsynchronousDone);
    VLM_SyncWaitEnd(pstWait, static_cast<uint32_t>(LPM_SYNC_SIGNAL_FLUSH_MS));
    return MPI_RET_OK;
}

// ---- host information -------------------------------------------------------------------------------------

int32_t LPM_CmdHostInfoSend(LPM_PATH_T *pstPath)
{
    const uint32_t uiTpgId = pstPath->pstTpg != nullptr ? pstPath->pstTpg->uiTpgId : 0;
    const uint32_t uiDiskId = pstPath->pstTpg != nullptr && pstPath->pstTpg->pstDisk != nullptr
                                  ? pstPath->pstTpg->pstDisk->uiDiskId : 0;
    // Holding the remove lock keeps the path from being removed under the command. It is released
    // here only when no command could be built; after a send it is still held on return.
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) != 1) {
        LPM_CMD_LOG(KLS_LOG_WARN, "Send host info disk{%u}, tpg{%u}, path{%u} fail when path removing.",
                    uiDiskId, uiTpgId, pstPath->uiPathId);
        return 0;
    }
    MPI_REF_T stRef = {};
    MPI_Ref_GetItem(&stRef);
    VLM_CMD_T *pstCmd = LPM_VdsBuildSpecificCmdWithType(pstPath, LPM_HOSTINFO_TYPE);
    if (pstCmd == nullptr) {
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
        MPI_Ref_PutItem(stRef.uiSno);
        return 0;
    }
    // The reference item now travels with the command, whereas the failure branch above had to put
    // it back itself.
    pstCmd->uiRefItem = stRef.uiSno;
    // With the path fixed here, the information goes out on exactly this path and load balancing
    // has no say.
    pstCmd->pstLpmCmd->pstPath = pstPath;
    pstCmd->pstLpmCmd->pstDisk = pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
    LPM_CMD_LOG(KLS_LOG_DEBUG, "Send host info cmd {%lu}, array {%u}, disk{%u}, tpg{%u}, path{%u}.",
                static_cast<unsigned long>(pstCmd->ulSerial),
                pstCmd->pstLpmCmd->pstDisk != nullptr ? pstCmd->pstLpmCmd->pstDisk->uiArrayId : 0, uiDiskId,
                uiTpgId, pstPath->uiPathId);
    (void)LPM_INTF_CmdAsynchronousSend(pstCmd, LPM_HostInfoCmdDone);
    return 0;
}

uint8_t LPM_INTF_CmdHostInfoSend(LPM_PATH_T *pstPath, uint8_t ucRepeat)
{
    // The capability word is copied under the path's lock, which is released before sending so
    // that it is not held across the send.
    MPI_SpinLockEnter(&pstPath->stPathLock);
    const uint32_t uiCap = pstPath->capability[0];
    MPI_SpinLockLeave(&pstPath->stPathLock);
    if ((uiCap & LPM_PATH_CAP_HOSTINFO) == 0) {
        return 0;
    }
    // Any non-zero ucRepeat asks for three sends, zero for one. Each round builds its own command
    // and takes its own remove lock and reference.
    const uint32_t uiTimes = ucRepeat != 0 ? LPM_HOSTINFO_REPEAT : 1;
    for (uint32_t i = 0; i < uiTimes; ++i) {
        if (LPM_CmdHostInfoSend(pstPath) == 1) {
            break;
        }
    }
    return 0;
}
