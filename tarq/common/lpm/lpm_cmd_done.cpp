// Completion of every command of the command door: status 24 of a first attempt goes straight
// back, success is counted and popped, any other outcome takes the fail road on the immediate
// work queue (time limit of the whole series, then the error action). Also the endings without
// a path or disk, the TwinSite no-path restarts, the cluster retry, the synchronous wake-up and
// the host-information command with its retries.
#include <cstring>

#include "kcf.h"
#include "khost/clock.h"
#include "kls_log.h"
#include "lbs.h"
#include "lpm_array.h"
#include "lpm_cmd.h"
#include "lpm_cmd_log.h"
#include "lpm_path.h"
#include "usi.h"
#include "vlm_vlun.h"
#include "lpm_reliab.h"
#include "lpm_perf_stat.h"

// Decides what becomes of a command once it has an outcome. LPM_INTF_CmdAsynchronousDone sorts the
// outcomes, and failures are scheduled to LPM_AsynchronousCmdFailDone, which treats virtual-disk
// commands apart from the driver's own. An ending first gives the path back through
// LPM_INTF_CmdProcessCompletion and then calls VLM_CmdPopDone, after which the command belongs to
// the next completion routine and must not be touched. Retries schedule or dispatch the command
// again instead of popping. Synchronous and host-information commands have completions that move
// their work to a queue.
extern USI_WORKQUEUE_T *g_pstLPMSyncCmdPostWkq;

namespace {

constexpr int32_t LPM_TWIN_NOPATH_DELAY_MS = 3;
constexpr int32_t LPM_CLUSTER_RETRY_DELAY_MS = 10;
constexpr int32_t LPM_HOSTINFO_RETRY_DELAY_MS = 10000;
constexpr uint64_t LPM_HOSTINFO_RETRY_WINDOW_MS = 60000;
constexpr uint32_t LPM_TWIN_MEMBERS = 2;

uint64_t LPM_NowSeconds()
{
    return MPI_TicksToSecond(MPI_GetPowerOnTicks());
}

// Compares whole seconds since ullStartTicks with the disk's iIoTimeout. With a limit of 30, a
// difference of 29 lets the command go on and 30 ends it. No disk, or a limit of zero or below,
// means no time limit, and a start later than now counts as a difference of 0.
bool LPM_CmdOutOfTime(VLM_CMD_T *pstCmd)
{
    LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
    const uint64_t ullStart = MPI_TicksToSecond(pstCmd->ullStartTicks);
    const uint64_t ullNow = LPM_NowSeconds();
    const uint64_t ullDiff = ullNow >= ullStart ? ullNow - ullStart : 0;
    const uint32_t uiLimit = pstDisk != nullptr && pstDisk->iIoTimeout > 0 ? static_cast<uint32_t>(pstDisk->iIoTimeout)
                                                                          : 0;
    LPM_CMD_LOG(KLS_LOG_DEBUG, "array timeout judge: tranid{%lu}, starttime{%llu}, curtime{%ld}, diff{%lu}, threshhold{%u}",
                static_cast<unsigned long>(pstCmd->ulSerial), static_cast<unsigned long long>(ullStart),
                static_cast<long>(ullNow), static_cast<unsigned long>(ullDiff), uiLimit);
    if (uiLimit == 0 || ullDiff < uiLimit) {
        return false;
    }
    LPM_CMD_MERGED_LOG(pstCmd, KLS_LOG_WARN, "max IO retry timeout {%lu} seconds reached.",
                       static_cast<unsigned long>(ullDiff));
    return true;
}

void LPM_CmdTimeoutProcess(VLM_CMD_T *pstCmd)
{
    LPM_CMD_MERGED_LOG(pstCmd, KLS_LOG_WARN, "cmd fail, because cmd timeout.");
    LPM_INTF_CmdPerfIoError(pstCmd);
    LPM_INTF_CmdProcessCompletion(pstCmd);
    LPM_INTF_CmdPerfIoErrorForPath(pstCmd);
    VLM_CmdPopDone(pstCmd);
}

// All accounting that needs the path comes before LPM_INTF_CmdProcessCompletion, which can clear
// pstPath and release the lock that keeps the path alive.
void LPM_CmdSuccessProcess(VLM_CMD_T *pstCmd)
{
    LPM_CmdPerfIoSuccess(pstCmd);
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath != nullptr) {
        LPM_INTF_ReliabilityCmdSuccessCount(pstPath);
        if (pstCmd->ucKind == VLM_CMD_KIND_VHBA) {
            LPM_INTF_ReliabilityIoDelayStatistic(pstCmd, MPI_GetPowerOnTicks() - pstCmd->ullFirstTicks, 1);
        }
        uint8_t ucRead = 0;
        if (LPM_CmdIsReadOrWrite(pstCmd, &ucRead) != 0) {
            pstPath->bIfHaveActiveIO = 1;
        }
        LPM_VdsHandleClusterForSuccCmd(pstPath, pstCmd);
    }
    LPM_INTF_CmdProcessCompletion(pstCmd);
    VLM_CmdPopDone(pstCmd);
}

void LPM_AsynchronousCmdFailDone(VLM_CMD_T *pstCmd)
{
    if (pstCmd->ucKind == VLM_CMD_KIND_VHBA) {
        // The time limit is tested before the error action is chosen, so a command out of time is
        // not retried whatever its error. The driver's own commands have no such limit here.
        if (LPM_CmdOutOfTime(pstCmd)) {
            LPM_CmdTimeoutProcess(pstCmd);
            return;
        }
        LPM_INTF_ReliabilityIoDelayStatistic(pstCmd, MPI_GetPowerOnTicks() - pstCmd->ullFirstTicks, 0);
        LPM_INTF_CmdPerfIoErrorForPath(pstCmd);
        LPM_CmdOfVhbaErrorProcess(pstCmd);
        return;
    }
    LPM_INTF_CmdPerfIoError(pstCmd);
    LPM_CmdOfLpmErrorProcess(pstCmd);
}

// Every path of both members of a TwinSite vlun, with the paths' spin locks held while fn runs.
template <class Fn>
void LPM_ForEachTwinPath(VLM_VLUN_T *pstVLun, Fn fn, bool bSkipWwnChanged)
{
    LPM_DISK_T *apstDisks[LPM_TWIN_MEMBERS] = {};
    int32_t iCount = 0;
    MPI_REF_T stRef = {};
    VLM_INTF_GetAllMemberDisk(pstVLun, apstDisks, LPM_TWIN_MEMBERS, &iCount, &stRef);
    for (int32_t i = 0; i < iCount; ++i) {
        LPM_DISK_T *pstDisk = apstDisks[i];
        if (!(bSkipWwnChanged && pstDisk->bWwnChanged != 0)) {
            // Locks nest in the order disk, TPG, path. The callback runs with all three held, so
            // it must be short, must not sleep and must not take any of them again.
            MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
            for (USI_LIST_T *t = pstDisk->stTpgList.pstNext; t != &pstDisk->stTpgList; t = t->pstNext) {
                auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
                // A TPG being removed is left out before its lock is taken, so the continue has
                // nothing to unlock; the same holds for paths below.
                if (static_cast<uint32_t>(MPI_AtomicRead(&pstTpg->stTpgState)) == QRV_TPG_REMOVING) {
                    continue;
                }
                MPI_SpinLockEnter(&pstTpg->stTpgLock);
                for (USI_LIST_T *p = pstTpg->stPathList.pstNext; p != &pstTpg->stPathList; p = p->pstNext) {
                    auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
                    if (static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState)) == QRV_PATH_REMOVING) {
                        continue;
                    }
                    MPI_SpinLockEnter(&pstPath->stPathLock);
                    fn(pstDisk, pstPath);
                    MPI_SpinLockLeave(&pstPath->stPathLock);
                }
                MPI_SpinLockLeave(&pstTpg->stTpgLock);
            }
            MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        }
        // Each member comes back from the lookup with its remove lock held, so the release stands
        // outside the test above and also covers a disk that was skipped.
        MPI_DiyRemoveLockRelease(&pstDisk->stRemoveLock);
        MPI_Ref_PutItem(stRef.uiSno);
    }
}

void LPM_CmdTwinRestart(VLM_CMD_T *pstCmd)
{
    pstCmd->uiScheduleDelay = LPM_TWIN_NOPATH_DELAY_MS;
    pstCmd->usFlags |= VLM_CMD_FLAG_RETRIED;
    LPM_INTF_CmdSchedule(pstCmd, LPM_CmdVhbaStart);
}

// ---- host information -----------------------------------------------------------------------------------

void LPM_HostInfoCmdFree(VLM_CMD_T *pstCmd)
{
    BAL_CmdSglBufferFree(&pstCmd->stSgl);
    LPM_INTF_CmdNonVlunFree(pstCmd);
}

// Drops the path's remove lock and the reference item but leaves pstPath set. A caller that keeps
// the command has to clear the pointer itself, as the retry branch of LPM_HostInfoCmdPostDone
// does.
void LPM_HostInfoLeavePath(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath != nullptr) {
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    }
    MPI_Ref_PutItem(pstCmd->uiRefItem);
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
}

void LPM_HostInfoCmdFailRetry(VLM_CMD_T *pstCmd)
{
    auto *pstArray = static_cast<LPM_ARRAY_T *>(pstCmd->pCallerCtx);
    pstCmd->pCallerCtx = nullptr;
    MPI_REF_T stRef = {};
    // The path is looked up again by id because the command gave up its hold on it before the
    // delay, and it may have been removed meanwhile.
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupGoodById(pstCmd->pstLpmCmd->uiRetryPathId, &stRef);
    MPI_REF_T stArrayRef = {};
    if (pstArray != nullptr) {
        LPM_ArrayDeference(pstArray, &stArrayRef);
    }
    // Without a good path the series ends here. The array's bSendHostInfoFail stays 1 from the
    // failed attempt, so a later success of another command still counts as a change.
    if (pstPath == nullptr) {
        LPM_CMD_LOG(LPM_CMD_DBG16, "cannot find one good path for cmd {%lu}.", static_cast<unsigned long>(pstCmd->ulSerial));
        LPM_HostInfoCmdFree(pstCmd);
        return;
    }
    LPM_CMD_LOG(LPM_CMD_DBG16, "Send host info cmd {%lu}, array {%u}, disk{%u}, tpg{%u}, path{%u}.",
                static_cast<unsigned long>(pstCmd->ulSerial), pstPath->pstTpg && pstPath->pstTpg->pstDisk ? pstPath->pstTpg->pstDisk->uiArrayId : 0,
                pstPath->pstTpg && pstPath->pstTpg->pstDisk ? pstPath->pstTpg->pstDisk->uiDiskId : 0,
                pstPath->uiTpgId, pstPath->uiPathId);
    // The new path's reference moves into the command, from where LPM_HostInfoLeavePath puts it
    // back after the send completes.
    pstCmd->uiRefItem = stRef.uiSno;
    pstCmd->pstLpmCmd->pstPath = pstPath;
    (void)LPM_INTF_CmdAsynchronousSend(pstCmd, LPM_HostInfoCmdDone);
}

void LPM_HostInfoCmdPostDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
    bool bSuccess = pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS &&
                    (VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.uiNvmeStatus == 0 : pstCmd->stScsi.ucScsiStatus == 0);
    if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS) {
        // After a driver success the vendor handler's answer replaces the status test above: a
        // non-zero status can still count as success, and a zero status as failure.
        bSuccess = LPM_VdsHandleInternalCmdErr(pstPath, pstCmd) == QRV_ACT_SUCCESS;
    }
    if (!bSuccess) {
        LPM_CMD_LOG(LPM_CMD_DBG16, "Send host info cmd {%lu} fail. array {%u}, disk {%u}, tpg {%u}, path {%u}.",
                    static_cast<unsigned long>(pstCmd->ulSerial), pstDisk ? pstDisk->uiArrayId : 0,
                    pstDisk ? pstDisk->uiDiskId : 0, pstPath ? pstPath->uiTpgId : 0, pstPath ? pstPath->uiPathId : 0);
    }
    MPI_REF_T stArrayRef = {};
    LPM_ARRAY_T *pstArray = pstDisk != nullptr ? INTF_LPM_ArrayLookupById(pstDisk->uiArrayId, &stArrayRef) : nullptr;
    // With no array there is nowhere to record the result and nothing to hold for a retry, so the
    // command ends even if it failed.
    if (pstArray == nullptr) {
        LPM_HostInfoLeavePath(pstCmd);
        LPM_HostInfoCmdFree(pstCmd);
        return;
    }
    if (bSuccess) {
        // Only the change from failed to working is logged. When several paths report in turn, the
        // first success clears the flag and later ones find 0 and stay silent.
        if (pstArray->bSendHostInfoFail == 1) {
            pstArray->bSendHostInfoFail = 0;
            LPM_CMD_LOG(LPM_CMD_DBG16,
                        "One host info cmd {%lu} on array succeed, set array flag, array {%u}, disk {%u}, tpg {%u}, path {%u}.",
                        static_cast<unsigned long>(pstCmd->ulSerial), pstArray->uiArrayId, pstDisk->uiDiskId,
                        pstPath ? pstPath->uiTpgId : 0, pstPath ? pstPath->uiPathId : 0);
            const KCF_HOST_INFO_T *pstHost = INTF_KCF_GetHostInfo();
            KLS_LOG(KLS_MOD_EVENT, LPM_CMD_FILE_NO, KLS_LOG_INFO,
                    "[%u][%s][%u][%lu]Register host: Varnex version {%u.%u.%u}, Interface version {%u.%u}, "
                    "Compatible interface version {%u.%u}, Host name {%s}, Host OS version {%s}.",
                    1u, pstArray->aucArraySn, 1u, static_cast<unsigned long>(KLS_GetEventLogTranNum()), 0u, 0u, 0u,
                    static_cast<uint32_t>(pstArray->aucIntfVersion[0]), static_cast<uint32_t>(pstArray->aucIntfVersion[1]),
                    static_cast<uint32_t>(pstArray->aucIntfVersion[0]), static_cast<uint32_t>(pstArray->aucIntfVersion[1]),
                    pstHost != nullptr ? pstHost->acHostName : "", pstHost != nullptr ? pstHost->acOsVersion : "");
        }
        LPM_HostInfoLeavePath(pstCmd);
        LPM_ArrayDeference(pstArray, &stArrayRef);
        LPM_HostInfoCmdFree(pstCmd);
        return;
    }
    pstArray->bSendHostInfoFail = 1;
    const uint64_t ullElapsedMs = MPI_TicksToMilliSec(MPI_GetPowerOnTicks() - pstCmd->ullStartTicks);
    // The limit itself is still inside the window: a failure after 60000 ms is sent again 10
    // seconds later, one after 60001 ms ends the series.
    if (ullElapsedMs <= LPM_HOSTINFO_RETRY_WINDOW_MS) {
        // The id is read while the path is still held; once LPM_HostInfoLeavePath has run, the
        // pointer may no longer be used.
        pstCmd->pstLpmCmd->uiRetryPathId = pstPath != nullptr ? pstPath->uiPathId : LPM_NO_RETRY_PATH;
        LPM_HostInfoLeavePath(pstCmd);
        pstCmd->pstLpmCmd->pstPath = nullptr;
        pstCmd->pCallerCtx = pstArray;  // kept with its remove lock until the retry
        pstCmd->uiScheduleDelay = LPM_HOSTINFO_RETRY_DELAY_MS;
        LPM_INTF_CmdSchedule(pstCmd, LPM_HostInfoCmdFailRetry);
        return;
    }
    LPM_HostInfoLeavePath(pstCmd);
    LPM_ArrayDeference(pstArray, &stArrayRef);
    LPM_HostInfoCmdFree(pstCmd);
}

}  // namespace

// Gives back what the command's binding holds on its path. A load-balanced path goes through
// INTF_LPM_LoadBalanceEnd, while a direct one only has its remove lock and reference released, its
// load having been taken off earlier. Commands of another kind or without a path pass through
// untouched. Any other binding with a path still set, LPM_PATH_BIND_NONE included, reaches the
// panic, so a path must not be given back twice.
void LPM_INTF_CmdProcessCompletion(VLM_CMD_T *pstCmd)
{
    LPM_PRIVATE_CMD_T *pstLpm = pstCmd->pstLpmCmd;
    if (pstCmd->ucKind != VLM_CMD_KIND_VHBA || pstLpm == nullptr || pstLpm->pstPath == nullptr) {
        return;
    }
    switch (pstLpm->uiPathBind) {
        case LPM_PATH_BIND_LB:
            INTF_LPM_LoadBalanceEnd(pstCmd);
            pstLpm->uiPathBind = LPM_PATH_BIND_NONE;
            break;
        case LPM_PATH_BIND_DIRECT:
        case LPM_PATH_BIND_114:
            pstLpm->uiPathBind = LPM_PATH_BIND_NONE;
            MPI_DiyRemoveLockRelease(&pstLpm->pstPath->stRemoveLock);
            MPI_Ref_PutItem(pstCmd->uiRefItem);
            pstCmd->uiRefItem = VLM_CMD_REF_NONE;
            pstLpm->pstPath = nullptr;
            break;
        default:
            MPI_PANIC_HERE();
    }
}

void LPM_INTF_CmdAsynchronousDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    // A requeue answer goes back to the submitter without error counting or an error action, but
    // the path must still be released first. If uiDeferred is set, the same answer takes the fail
    // road below.
    if (pstCmd->ucKind == VLM_CMD_KIND_VHBA && pstCmd->ucDrvStatus == VX_DRVRET_REQUEUE && pstCmd->uiDeferred == 0) {
        LPM_INTF_CmdProcessCompletion(pstCmd);
        VLM_CmdPopDone(pstCmd);
        return;
    }
    // Both levels must agree on success: a driver success with SCSI status 2, check condition,
    // still takes the fail road.
    const uint32_t uiStatus = VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.uiNvmeStatus : pstCmd->stScsi.ucScsiStatus;
    if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && uiStatus == 0) {
        LPM_CmdSuccessProcess(pstCmd);
        return;
    }
    // Clears a delay left by an earlier retry, such as the 10 ms of the cluster retry, which would
    // otherwise hold back the error handling.
    pstCmd->uiScheduleDelay = 0;
    LPM_INTF_CmdSchedule(pstCmd, LPM_AsynchronousCmdFailDone);
}

void LPM_INTF_CmdCurrentPathRetry(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstCmd->ucKind == VLM_CMD_KIND_VHBA && pstPath != nullptr && pstPath->pstPhyPath != nullptr) {
        // A plain statistic raised without a lock; relaxed order is enough because no other data
        // depends on it.
        __atomic_fetch_add(&pstPath->pstPhyPath->ullRetryCount, 1, __ATOMIC_RELAXED);
    }
    LPM_INTF_CmdDispatch(pstCmd, 0, LPM_INTF_CmdAsynchronousDone);
}

// Besides the usual ending this lowers the disk's command count, so it fits only commands whose
// start has raised that count and not yet lowered it. The decrement comes before the pop because
// the disk is read from the command.
void LPM_CmdNoPathProcess(VLM_CMD_T *pstCmd)
{
    LPM_INTF_CmdPerfIoError(pstCmd);
    LPM_INTF_CmdProcessCompletion(pstCmd);
    LPM_INTF_CmdPerfIoErrorForPath(pstCmd);
    LPM_DiskCmdCountDec(LPM_CmdDisk(pstCmd));
    VLM_CmdPopDone(pstCmd);
}

void LPM_CmdNoDiskProcess(VLM_CMD_T *pstCmd)
{
    VLM_CmdPopDone(pstCmd);
}

// Holds a TwinSite command back while its paths are being checked. The first command marks every
// path of both members, makes the LUN-fault ping task due and restarts; later ones restart every 3
// ms while a mark remains. MPI_RET_FAIL means the command was not rescheduled and the caller still
// has to finish it.
MPI_RESULT_E LPM_CmdForTwinNoPathProcess(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd)
{
    VLM_VLUN_T *pstVLun = pstDisk != nullptr ? pstDisk->pstVLun : nullptr;
    if (pstVLun == nullptr || pstVLun->ucType != VLM_VLUN_TYPE_TW) {
        return MPI_RET_FAIL;
    }
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    const uint8_t bNoPath = pstVLun->bTwinNoPath;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    if (bNoPath == 0) {
        LPM_ForEachTwinPath(
            pstVLun,
            [](LPM_DISK_T *pstMember, LPM_PATH_T *pstPath) {
                pstPath->bForTwinSiteNopath = 1;
                LPM_CMD_LOG(KLS_LOG_DEBUG, "disk{%u} path{%u} will set twinsitenopath to TRUE.", pstMember->uiDiskId,
                            pstPath->uiPathId);
            },
            false);
        (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_LUN_FAULT_PATH, 0);
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
        // Set only after the paths are marked. A command that saw the flag earlier would find no
        // mark pending and fail at once instead of waiting.
        pstVLun->bTwinNoPath = 1;
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        LPM_CmdTwinRestart(pstCmd);
        return MPI_RET_OK;
    }
    bool bPending = false;
    // Members whose WWN has changed are skipped here, although the first pass marked them too, so
    // their marks cannot keep commands waiting.
    LPM_ForEachTwinPath(
        pstVLun, [&bPending](LPM_DISK_T *, LPM_PATH_T *pstPath) { bPending = bPending || pstPath->bForTwinSiteNopath != 0; },
        true);
    if (!bPending) {
        return MPI_RET_FAIL;
    }
    LPM_CmdTwinRestart(pstCmd);
    return MPI_RET_OK;
}

// A budget already below 0 cannot be retried again: the command completes with its error
// instead of being left without a completion.
void LPM_ClusterCmdOfLpmDecRetry(VLM_CMD_T *pstCmd)
{
    // A budget of 0 still allows one retry, which takes it to -1. Starting from 2, the command is
    // retried at 2, 1 and 0, and the fourth call completes it with its error.
    if (pstCmd->uiRetryCount < 0) {
        LPM_CmdCompleteWithError(pstCmd);
        return;
    }
    pstCmd->uiRetryCount--;
    pstCmd->uiScheduleDelay = LPM_CLUSTER_RETRY_DELAY_MS;
    pstCmd->usFlags |= VLM_CMD_FLAG_RETRIED;
    LPM_CMD_MERGED_LOG(pstCmd, LPM_CMD_DBG16, "lpm cmd fail, take act_dec_retry.");
    LPM_INTF_CmdSchedule(pstCmd, LPM_CmdVhbaStart);
}

void LPM_INTF_SynchronousCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    memset(&pstCmd->stWork, 0, sizeof(pstCmd->stWork));
    // Counted before the work is queued, because the waiter can wake and take the command back as
    // soon as the work runs.
    LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
    INTF_USI_SetWork(&pstCmd->stWork, LPM_WORK_KIND_CMD, 0, pstCmd, LPM_SynchronousCmdDonePost);
    INTF_USI_WorkQueueSchedule(g_pstLPMSyncCmdPostWkq, &pstCmd->stWork);
}

void LPM_SynchronousCmdDonePost(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    // The woken thread may release the command, so nothing may use pstCmd after this call.
    VLM_SyncWaitPost(static_cast<VLM_SYNC_CMD_WAIT_T *>(pstCmd->pCallerCtx));
}

// Moves the evaluation out of the completion into deferred work with no delay, where
// LPM_HostInfoCmdPostDone looks up the array and then frees or reschedules the command.
void LPM_HostInfoCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
    memset(&pstCmd->stWork, 0, sizeof(pstCmd->stWork));
    INTF_USI_SetWork(&pstCmd->stWork, LPM_WORK_KIND_CMD, 0, pstCmd, LPM_HostInfoCmdPostDone);
    INTF_USI_DeferredSchedule(&pstCmd->stWork, 0);
}
