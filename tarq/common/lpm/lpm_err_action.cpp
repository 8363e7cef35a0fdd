// Error actions of a failed command: the vlun command's action from the vendor driver (the
// array's error consult for SCSI disks), the TwinSite and shared-card replacements, the
// twenty-two action routines with their retry budgets and time limits, the failovers that mark
// paths, target port groups or a whole array failed and restart the command through the vlun's
// failover-retry list, and the endings of the driver's own commands.
#include "khost/clock.h"
#include "lpm_array.h"
#include "lpm_cmd.h"
#include "lpm_cmd_log.h"
#include "lpm_err_consult.h"
#include "lpm_path.h"
#include "lpm_tpg.h"
#include "vlm_vlun.h"
#include "lpm_lock.h"
#include "lpm_reliab.h"

namespace {

// Turns a failed command into an action and carries it out. For a virtual disk's command,
// LPM_CmdOfVhbaErrorProcess obtains the action from the vendor driver or the array's consult, may
// replace it, and LPM_CmdRunAction finds its routine in a table. That routine retries on the same
// path, fails over, ends the command or passes it to the reliability code. The consult sets the
// retry count, time limit and delay that the routines then use up. The driver's own commands take
// a shorter route with a simple countdown and no failover. LUN-fault marking takes its locks from
// disk to port group to path.
constexpr int32_t LPM_CONSULT_DELAY_CAP_S = 255;
constexpr uint8_t LPM_SCSI_CHECK_CONDITION = 0x02;
constexpr uint8_t LPM_SK_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t LPM_SK_NOT_READY = 0x02;
constexpr uint8_t LPM_SK_HARDWARE_ERROR = 0x04;
constexpr uint8_t LPM_SK_UNIT_ATTENTION = 0x06;
constexpr uint8_t LPM_OPCODE_HOSTINFO_SWITCH = 0xC7;

// One table row: LPM_CmdRunAction compares iAction with the wanted action and calls pfnAction on a
// match.
struct LPM_ERROR_HANDLER_T {
    int32_t iAction;
    void (*pfnAction)(VLM_CMD_T *pstCmd);
};


// Matches the 6, 10, 12 and 16 byte forms of READ and WRITE, plus WRITE AND VERIFY (0x2E, 0xAE,
// 0x8E). It reads the CDB without checking the protocol, so callers must rule out NVMe first.
bool LPM_CmdIsScsiRw(const VLM_CMD_T *pstCmd)
{
    switch (pstCmd->stScsi.aucCdb[0]) {
        case 0x08: case 0x0A: case 0x28: case 0x2A: case 0x88: case 0x8A:
        case 0xA8: case 0xAA: case 0x2E: case 0xAE: case 0x8E:
            return true;
        default:
            return false;
    }
}

// An ILLEGAL REQUEST for an unsupported opcode or field of a non-read/write command of the
// virtual disk is expected traffic, logged quietly.
bool LPM_CmdIsQuietIllegal(const VLM_CMD_T *pstCmd)
{
    // The NVMe test has to come first, because the remaining terms read the SCSI part of the
    // command.
    return !VLM_CmdIsNvme(pstCmd) && pstCmd->ucKind == VLM_CMD_KIND_VHBA && !LPM_CmdIsScsiRw(pstCmd) &&
           pstCmd->stScsi.ucSenseKey == LPM_SK_ILLEGAL_REQUEST &&
           (pstCmd->stScsi.ucAsc == 0x20 || pstCmd->stScsi.ucAsc == 0x24) && pstCmd->stScsi.ucAscq == 0;
}

// Recognises a target that rejects opcode 0xC7 as unknown. The answer affects logging alone: the
// command is still looked up and completed like other failures.
bool LPM_CmdIsHostInfoSwitchUnsupported(const VLM_CMD_T *pstCmd)
{
    return !VLM_CmdIsNvme(pstCmd) && pstCmd->stScsi.aucCdb[0] == LPM_OPCODE_HOSTINFO_SWITCH &&
           pstCmd->stScsi.ucScsiStatus == LPM_SCSI_CHECK_CONDITION &&
           pstCmd->stScsi.ucSenseKey == LPM_SK_ILLEGAL_REQUEST && pstCmd->stScsi.ucAsc == 0x20 &&
           pstCmd->stScsi.ucAscq == 0;
}

// Checks a time budget in whole seconds that starts with the first call, not with the command's
// submission. With a start at second 100 and a limit of 30, second 130 still passes and 131 does
// not. A limit of zero or less passes just within the starting second.
bool LPM_CmdWithinRetryTime(VLM_CMD_T *pstCmd)
{
    const uint64_t ullNow = MPI_TicksToSecond(MPI_GetPowerOnTicks());
    if (pstCmd->ulRetryTimeStart == 0) {
        // Zero marks a window that has not started, so a clock reading of 0 is stored as 1;
        // otherwise the next call would start the window again.
        pstCmd->ulRetryTimeStart = ullNow == 0 ? 1 : ullNow;
        return true;
    }
    return ullNow - pstCmd->ulRetryTimeStart <= static_cast<uint64_t>(pstCmd->iRetryTimeLimit > 0 ? pstCmd->iRetryTimeLimit : 0);
}

// Takes a pointer to member so that one helper can raise either link-down flag under the path
// lock. The lock is taken here, so the caller must not already hold it.
void LPM_CmdSetPathFlag(LPM_PATH_T *pstPath, uint8_t LPM_PATH_T::*pbFlag)
{
    MPI_SpinLockEnter(&pstPath->stPathLock);
    pstPath->*pbFlag = 1;
    MPI_SpinLockLeave(&pstPath->stPathLock);
}

// ---- action routines ------------------------------------------------------------------------------------

void LPM_CmdActCmdError(VLM_CMD_T *pstCmd)
{
    // The log line alone is skipped for the unsupported 0xC7 opcode; completion below runs in both
    // cases.
    if (!LPM_CmdIsHostInfoSwitchUnsupported(pstCmd)) {
        LPM_CMD_MERGED_LOG(pstCmd, LPM_CmdIsQuietIllegal(pstCmd) ? KLS_LOG_DEBUG : KLS_LOG_ERROR,
                           "cmd fail, because QRV_ACT_CMD_ERROR, pass to upper layer.");
    }
    LPM_CmdCompleteWithError(pstCmd);
}

// Marks the LUN as faulty on this path before the path itself is failed. The plain
// LPM_CmdActFailoverPathRetry leaves the LUN state alone, which is the difference between the two.
void LPM_CmdActFailoverFaultPathRetry(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath != nullptr) {
        LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_FAULT);
    }
    LPM_CmdActFailoverPathRetry(pstCmd);
}

void LPM_CmdActFailoverTpgRetry(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
    LPM_CMD_LOG(KLS_LOG_ERROR,
                "cmd {%lu} fail, disk {%u}, tpg {%u}, path {%u}, failover tpg retry, and set state of all logic pathes of its tpg to failed.",
                static_cast<unsigned long>(pstCmd->ulSerial), pstDisk ? pstDisk->uiDiskId : 0,
                pstPath ? pstPath->uiTpgId : 0, pstPath ? pstPath->uiPathId : 0);
    pstCmd->ullBusyTime = 0;
    // A command without a path or port group has nothing to mark, yet it still goes to the
    // failover-retry list below.
    if (pstPath != nullptr && pstPath->pstTpg != nullptr) {
        LPM_INTF_TpgSetAllPathesState(pstPath->pstTpg, QRV_PATH_FAILED);
    }
    LPM_CmdVLunFailoverRetry(pstCmd);
}

// Adds LUN-fault marks to the group's paths before the plain group failover. The marking helper
// takes and releases the group lock itself, so no lock is held when the failover starts.
void LPM_CmdActFailoverFaultTpgRetry(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath != nullptr) {
        LPM_CmdSyncTpgAllPathLunFaultState(pstPath, QRV_PATH_FAILED);
    }
    LPM_CmdActFailoverTpgRetry(pstCmd);
}

void LPM_CmdActFailoverArrayRetry(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
    LPM_CMD_LOG(KLS_LOG_ERROR,
                "cmd {%lu} fail, disk {%u}, tpg {%u}, path {%u}, failover array retry, and set state of all logic pathes of its array to failed.",
                static_cast<unsigned long>(pstCmd->ulSerial), pstDisk ? pstDisk->uiDiskId : 0,
                pstPath ? pstPath->uiTpgId : 0, pstPath ? pstPath->uiPathId : 0);
    pstCmd->ullBusyTime = 0;
    if (pstDisk != nullptr) {
        // The state is passed by address and lives on this stack frame, so the pointer is valid
        // just inside this block.
        uint32_t uiState = QRV_PATH_FAILED;
        // The walk starts from the command's disk and covers the paths of that disk, across its
        // port groups.
        LPM_INTF_PathExecuteForEachOfDisk(pstDisk, LPM_INTF_PathSyncFailed, &uiState);
    }
    LPM_CmdVLunFailoverRetry(pstCmd);
}

// Same pairing as the port group variant, widened to the disk: LUN-fault marks first, then the
// path states and the restart.
void LPM_CmdActFailoverFaultArrayRetry(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath != nullptr) {
        LPM_CmdSyncArrayAllPathLunFaultState(pstPath, QRV_PATH_FAILED);
    }
    LPM_CmdActFailoverArrayRetry(pstCmd);
}

// Despite its name this routine does use up the retry count; what sets it apart is the ending. A
// count of 2 gives two retries on the same path, and the third failure completes the command with
// an error, leaving path states untouched.
void LPM_CmdActNoDecRetry(VLM_CMD_T *pstCmd)
{
    if (pstCmd->uiRetryCount > 0) {
        pstCmd->uiRetryCount--;
        LPM_CmdSamePathRetry(pstCmd, pstCmd->uiRetryDelay);
        return;
    }
    LPM_CmdCompleteWithError(pstCmd);
}

void LPM_CmdActDecTpgRetry(VLM_CMD_T *pstCmd)
{
    if (pstCmd->uiRetryCount > 0) {
        pstCmd->uiRetryCount--;
        LPM_CmdSamePathRetry(pstCmd, pstCmd->uiRetryDelay);
        return;
    }
    // With the count used up, the whole port group is marked faulty and failed, where
    // LPM_CmdActDecRetry gives up just the one path.
    LPM_CmdActFailoverFaultTpgRetry(pstCmd);
}

// Limited by elapsed time instead of a count. When the window closes the command fails upward
// without a failover.
void LPM_CmdActNoDecTimeRetry(VLM_CMD_T *pstCmd)
{
    if (LPM_CmdWithinRetryTime(pstCmd)) {
        LPM_CmdSamePathRetry(pstCmd, pstCmd->uiRetryDelay);
        return;
    }
    LPM_CmdCompleteWithError(pstCmd);
}

void LPM_CmdActDecTimeRetry(VLM_CMD_T *pstCmd)
{
    // Once the window closes, this path is marked faulty and failed, and the command restarts
    // through the failover-retry list.
    if (!LPM_CmdWithinRetryTime(pstCmd)) {
        LPM_CmdActFailoverFaultPathRetry(pstCmd);
        return;
    }
    LPM_CmdSamePathRetry(pstCmd, pstCmd->uiRetryDelay);
}

void LPM_CmdActDecTpgTimeRetry(VLM_CMD_T *pstCmd)
{
    if (LPM_CmdWithinRetryTime(pstCmd)) {
        LPM_CmdSamePathRetry(pstCmd, pstCmd->uiRetryDelay);
        return;
    }
    // The time-limited counterpart of LPM_CmdActDecTpgRetry: expiry costs the whole port group.
    LPM_CmdActFailoverFaultTpgRetry(pstCmd);
}

void LPM_CmdActNoLimitRetry(VLM_CMD_T *pstCmd)
{
    // Neither the count nor the time window is consulted, so this routine itself sets no end to
    // the retries.
    LPM_CmdSamePathRetry(pstCmd, pstCmd->uiRetryDelay);
}

void LPM_CmdActBusyRetry(VLM_CMD_T *pstCmd)
{
    // The reliability code decides first. For an answer other than LPM_RET_BUSY_SAME_PATH this
    // routine leaves the command alone and schedules nothing.
    if (LPM_INTF_ReliabilityCmdBusyProcess(pstCmd) == LPM_RET_BUSY_SAME_PATH) {
        // The count stops at zero and the retry goes ahead anyway, so a busy target does not use
        // up the command here.
        if (pstCmd->uiRetryCount > 0) {
            pstCmd->uiRetryCount--;
        }
        LPM_CmdSamePathRetry(pstCmd, pstCmd->uiRetryDelay);
    }
}

void LPM_CmdActTimeoutRetry(VLM_CMD_T *pstCmd)
{
    LPM_INTF_ReliabilityCmdTimeoutRetryProcess(pstCmd);
}

void LPM_CmdActUnknownRetry(VLM_CMD_T *pstCmd)
{
    // The count is tested before delegating because LPM_CmdActDecRetry would mark the LUN faulty
    // at zero. An unknown error ends in a failover of the path without that mark.
    if (pstCmd->uiRetryCount > 0) {
        LPM_CmdActDecRetry(pstCmd);
        return;
    }
    LPM_CmdActFailoverPathRetry(pstCmd);
}

void LPM_CmdActIntermitentRetry(VLM_CMD_T *pstCmd)
{
    LPM_INTF_ReliabilityCmdIntermitentProcess(pstCmd);
}

void LPM_CmdActFailoverPhyPathRetry(VLM_CMD_T *pstCmd)
{
    LPM_CMD_LOG(KLS_LOG_ERROR, "general io{opcode: 0x%x} return failover phypath retry.",
                VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.aucNvmeCmd[0] : pstCmd->stScsi.aucCdb[0]);
    // The physical path handling runs while the command is still owned here; the failover below
    // hands it on to the vlun's list.
    if (LPM_CmdPath(pstCmd) != nullptr) {
        LPM_INTF_CmdFiloverPhyPathHandle(pstCmd);
    }
    LPM_CmdActFailoverPathRetry(pstCmd);
}

void LPM_CmdActDecPathRetry(VLM_CMD_T *pstCmd)
{
    if (pstCmd->uiRetryCount > 0) {
        pstCmd->uiRetryCount--;
        LPM_CmdSamePathRetry(pstCmd, pstCmd->uiRetryDelay);
        return;
    }
    LPM_CMD_LOG(KLS_LOG_DEBUG, "cmd {%lu} reach max retry count, try other path.",
                static_cast<unsigned long>(pstCmd->ulSerial));
    // The ending matches LPM_CmdActDecRetry: this path gets the LUN-fault mark and is failed, then
    // the command moves on.
    LPM_CmdActFailoverFaultPathRetry(pstCmd);
}

void LPM_CmdActTimeoutNoRetry(VLM_CMD_T *pstCmd)
{
    LPM_INTF_ReliabilityCmdTimeoutNoRetryProcess(pstCmd);
}

void LPM_CmdActFailoverDevPathRetry(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath != nullptr) {
        // The flag is raised before the failover, so it is already set when the path's LUN state
        // and path state change.
        LPM_CmdSetPathFlag(pstPath, &LPM_PATH_T::bDevLinkDownFlag);
        LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
        LPM_CMD_LOG(KLS_LOG_DEBUG, "disk{%u} path{%u} devlinkdown is set to true", pstDisk ? pstDisk->uiDiskId : 0,
                    pstPath->uiPathId);
    }
    LPM_CmdActFailoverFaultPathRetry(pstCmd);
}

void LPM_CmdActSensitiveDelayedRetry(VLM_CMD_T *pstCmd)
{
    LPM_INTF_ReliabilityCmdSDRetryProcess(pstCmd);
}

void LPM_CmdActLunNotReadyRetry(VLM_CMD_T *pstCmd)
{
    INTF_LPM_ReliabilityCmdLunNotReadyRetryProcess(pstCmd);
}

void LPM_CmdActPathNotSteady(VLM_CMD_T *pstCmd)
{
    // After this call the command belongs to the failover-retry list, so the step that follows
    // does not touch pstCmd.
    LPM_CmdActFailoverPathRetry(pstCmd);
    (void)LPM_INTF_PingSetLargestTaskTimeCount(LPM_PING_TASK_ACTIVE_PHYPATH, 3000);
}

// Maps each action to its routine. Order is irrelevant because LPM_CmdRunAction scans by value,
// but an action must appear once: the scan does not stop at a match, so a second row would run
// another routine on a command already handed on. QRV_ACT_SUCCESS has no row and falls back to the
// command error routine.
const LPM_ERROR_HANDLER_T g_lpmErrorHandler[] = {
    {QRV_ACT_CMD_ERROR, LPM_CmdActCmdError},
    {QRV_ACT_FAILOVER_PATH, LPM_CmdActFailoverFaultPathRetry},
    {QRV_ACT_FAILOVER_TPG, LPM_CmdActFailoverFaultTpgRetry},
    {QRV_ACT_RETRY_NO_DEC, LPM_CmdActNoDecRetry},
    {QRV_ACT_RETRY_DEC, LPM_CmdActDecRetry},
    {QRV_ACT_RETRY_DEC_TPG, LPM_CmdActDecTpgRetry},
    {QRV_ACT_RETRY_TIME_NO_DEC, LPM_CmdActNoDecTimeRetry},
    {QRV_ACT_RETRY_TIME_DEC, LPM_CmdActDecTimeRetry},
    {QRV_ACT_RETRY_TIME_DEC_TPG, LPM_CmdActDecTpgTimeRetry},
    {QRV_ACT_RETRY_NO_LIMIT, LPM_CmdActNoLimitRetry},
    {QRV_ACT_TIMEOUT_RETRY, LPM_CmdActTimeoutRetry},
    {QRV_ACT_INTERMITENT_RETRY, LPM_CmdActIntermitentRetry},
    {QRV_ACT_BUSY_RETRY, LPM_CmdActBusyRetry},
    {QRV_ACT_UNKNOWNERROR_RETRY, LPM_CmdActUnknownRetry},
    {QRV_ACT_FAILOVER_PHYPATH, LPM_CmdActFailoverPhyPathRetry},
    {QRV_ACT_RETRY_DEC_PATH, LPM_CmdActDecPathRetry},
    {QRV_ACT_TIMEOUT_NO_RETRY, LPM_CmdActTimeoutNoRetry},
    {QRV_ACT_FAILOVER_DEV_PATH, LPM_CmdActFailoverDevPathRetry},
    {QRV_ACT_FAILOVER_ARRAY, LPM_CmdActFailoverFaultArrayRetry},
    {QRV_ACT_SENSITIVE_DELAYED_RETRY, LPM_CmdActSensitiveDelayedRetry},
    {QRV_ACT_LUN_NOT_READY, LPM_CmdActLunNotReadyRetry},
    {QRV_ACT_NOT_STEADY, LPM_CmdActPathNotSteady},
};
// Catches a row added or dropped without updating the count. It does not notice a duplicated
// action.
static_assert(sizeof(g_lpmErrorHandler) / sizeof(g_lpmErrorHandler[0]) == 22);

// Ends one of the driver's own commands. Unlike LPM_CmdCompleteWithError it does not call
// LPM_INTF_CmdPerfIoError.
void LPM_CmdOfLpmActCmdError(VLM_CMD_T *pstCmd)
{
    LPM_CMD_LOG(LPM_CMD_DBG16, "cmd {%lu} fail in path {%p}, because act_cmd_error.",
                static_cast<unsigned long>(pstCmd->ulSerial), static_cast<void *>(LPM_CmdPath(pstCmd)));
    LPM_INTF_CmdProcessCompletion(pstCmd);
    VLM_CmdPopDone(pstCmd);
}

QRV_ACT_T LPM_CmdReplaceActionCodeInSharedCard(VLM_CMD_T *pstCmd, QRV_ACT_T eAction)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    // A port group failover shrinks to a failover of this one path when the path has the shared
    // card flag. Other actions pass through unchanged, the array failover included.
    if (pstPath != nullptr && pstPath->uiSharedCardFlag == 1 && eAction == QRV_ACT_FAILOVER_TPG) {
        LPM_CMD_LOG(KLS_LOG_DEBUG, "Cmd{%lu} opcode{0x%x} path{%u} replace QRV_ACT_FAILOVER_TPG because of the shared card.",
                    static_cast<unsigned long>(pstCmd->ulSerial),
                    VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.aucNvmeCmd[0] : pstCmd->stScsi.aucCdb[0], pstPath->uiPathId);
        return QRV_ACT_FAILOVER_PATH;
    }
    return eAction;
}

}  // namespace

void LPM_CmdReplaceActionCode(LPM_ERR_ACTION_T *pstAction, VLM_CMD_T *pstCmd)
{
    // Rewrites the action in place; the retry count, times and delay of the entry stay as they
    // were.
    pstAction->iAction = LPM_CmdReplaceActionCodeInSharedCard(pstCmd, static_cast<QRV_ACT_T>(pstAction->iAction));
}

void LPM_CmdActDecRetry(VLM_CMD_T *pstCmd)
{
    // The test precedes the decrement, so a count of 1 still buys one retry and drops to 0, and
    // the next failure gives up the path.
    if (pstCmd->uiRetryCount < 1) {
        LPM_CMD_LOG(KLS_LOG_DEBUG, "cmd {%lu} reach max retry count, try other path.",
                    static_cast<unsigned long>(pstCmd->ulSerial));
        LPM_CmdActFailoverFaultPathRetry(pstCmd);
        return;
    }
    pstCmd->uiRetryCount--;
    LPM_CmdSamePathRetry(pstCmd, pstCmd->uiRetryDelay);
}


// ---- common steps -----------------------------------------------------------------------------------------

void LPM_CmdCompleteWithError(VLM_CMD_T *pstCmd)
{
    // Error accounting and completion processing both need the command, so VLM_CmdPopDone comes
    // last and pstCmd is not used after it.
    LPM_INTF_CmdPerfIoError(pstCmd);
    LPM_INTF_CmdProcessCompletion(pstCmd);
    VLM_CmdPopDone(pstCmd);
}

// Schedules the command again on its current path after iDelayMs milliseconds. Spending the count
// or checking the time window is the caller's job; nothing is checked here.
void LPM_CmdSamePathRetry(VLM_CMD_T *pstCmd, int32_t iDelayMs)
{
    pstCmd->usFlags |= VLM_CMD_FLAG_RETRIED;
    pstCmd->uiScheduleDelay = iDelayMs;
    LPM_INTF_CmdSchedule(pstCmd, LPM_INTF_CmdCurrentPathRetry);
}

void LPM_CmdVLunFailoverRetry(VLM_CMD_T *pstCmd)
{
    pstCmd->ullBusyTime = 0;
    // The failed attempt is completed on its old path before the command is queued for a restart.
    LPM_INTF_CmdProcessCompletion(pstCmd);
    // Clears a delay left over from an earlier retry on the same path. This and the flag must be
    // written before the command is put on the list, since it is out of this routine's hands
    // afterwards.
    pstCmd->uiScheduleDelay = 0;
    pstCmd->usFlags |= VLM_CMD_FLAG_RETRIED;
    VLM_INTF_CmdAddToFailoverRetry(pstCmd);
}

void LPM_CmdActFailoverPathRetry(VLM_CMD_T *pstCmd)
{
    LPM_CMD_MERGED_LOG(pstCmd, KLS_LOG_ERROR, "cmd fail, failover path retry, and set state of this path to failed.");
    pstCmd->ullBusyTime = 0;
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath != nullptr) {
        // These two driver statuses also raise the link-down flag; for others the path is failed
        // without it.
        if (pstCmd->ucDrvStatus == VX_DRVRET_LINK_DOWN || pstCmd->ucDrvStatus == VX_DRVRET_PHYPATH_ERROR) {
            LPM_CmdSetPathFlag(pstPath, &LPM_PATH_T::bLinkDownFlag);
            LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
            LPM_CMD_LOG(KLS_LOG_INFO, "disk{%u} path{%u} linkdown is set to true", pstDisk ? pstDisk->uiDiskId : 0,
                        pstPath->uiPathId);
        }
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, 1);
    }
    LPM_CmdVLunFailoverRetry(pstCmd);
}

void LPM_CmdRunAction(VLM_CMD_T *pstCmd, QRV_ACT_T eAction)
{
    bool bRan = false;
    // A vendor hook can return a value outside the enumeration. Such a value skips the scan and
    // ends as a command error instead of leaving the command unfinished.
    if (eAction >= QRV_ACT_SUCCESS && eAction < QRV_ACT_STATE_MAX) {
        for (const LPM_ERROR_HANDLER_T &stRow : g_lpmErrorHandler) {
            if (stRow.iAction == eAction) {
                stRow.pfnAction(pstCmd);
                bRan = true;
            }
        }
    }
    if (!bRan) {
        LPM_CmdActCmdError(pstCmd);
    }
}

void LPM_INTF_CmdFiloverPhyPathHandle(VLM_CMD_T *pstCmd)
{
    LPM_INTF_ReliabilityDisconnectionProcess(pstCmd);
}

// ---- vlun commands ----------------------------------------------------------------------------------------

QRV_ACT_T LPM_CmdParseErrorStatusToActive(LPM_PRIVATE_CMD_T *pstLpmCmd)
{
    VLM_CMD_T *pstCmd = pstLpmCmd->pstCmd;
    LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    MPI_REF_T stRef = {};
    // The lookup takes a reference on the array, recorded in stRef, and the path that found an
    // array must release it before returning. A null result returns early with nothing to release.
    LPM_ARRAY_T *pstArray = pstDisk != nullptr ? INTF_LPM_ArrayLookupBySn(pstDisk->aucArraySn, &stRef) : nullptr;
    if (pstArray == nullptr) {
        LPM_CMD_LOG(KLS_LOG_ERROR, "find array by array sn {%s} fail.", pstDisk != nullptr ? pstDisk->aucArraySn : "");
        return QRV_ACT_CMD_ERROR;
    }
    // Bounds the index into the array's consult lists. A missing path or an id at or above
    // LPM_TPG_ID_COUNT uses list 0.
    const uint32_t uiTpgId = pstPath != nullptr && pstPath->uiTpgId < LPM_TPG_ID_COUNT ? pstPath->uiTpgId : 0;
    const LPM_ERR_ACTION_T stAct = LPM_INTF_LookupErrorConsultByCode(
        &pstArray->astErrConsultList[uiTpgId], pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus,
        pstCmd->stScsi.ucSenseKey, pstCmd->stScsi.ucAsc, pstCmd->stScsi.ucAscq);
    if (!LPM_CmdIsHostInfoSwitchUnsupported(pstCmd) && pstCmd->uiUpperStatus != 9) {
        const uint64_t ullMs = MPI_TicksToMilliSec(MPI_GetPowerOnTicks() - pstCmd->ullFirstTicks);
        LPM_CMD_MERGED_LOG(pstCmd, LPM_CmdIsQuietIllegal(pstCmd) ? KLS_LOG_DEBUG : KLS_LOG_ERROR,
                           "Cmd %lu proto{%s} op:0x%x find error consult by code{0x%x.0x%x.0x%x.0x%x.0x%x} act {%d.%d.%d.%d.%d}, delay{%llu} disk {%u} DevLunId{%u} path {%u}.",
                           static_cast<unsigned long>(pstCmd->ulSerial), "scsi", pstCmd->stScsi.aucCdb[0],
                           pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus, pstCmd->stScsi.ucSenseKey,
                           pstCmd->stScsi.ucAsc, pstCmd->stScsi.ucAscq, stAct.iAction, stAct.iRetryCount,
                           stAct.iRetryTime, stAct.iRetryDelay, stAct.iFifth, static_cast<unsigned long long>(ullMs),
                           pstDisk->uiDiskId, static_cast<uint32_t>(pstDisk->uiDevLunId),
                           pstPath != nullptr ? pstPath->uiPathId : 0xFFFFFFFFu);
    }
    if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS) {
        // The first error adopts the consult's count, and later ones can just lower it. With 5
        // granted and two retries spent, 3 remain: a new entry of 5 changes nothing, while an
        // entry of 2 cuts the count to 2. Without this rule each failure would refill the budget
        // and the retries might not end. Zero or less leaves the count alone.
        if (stAct.iRetryCount > 0 && (stAct.iRetryCount < pstCmd->uiRetryCount || pstCmd->ucFirstError == 1)) {
            pstCmd->uiRetryCount = stAct.iRetryCount;
        }
        // The time limit follows the same rule as the count. The start of the window is not moved
        // here.
        if (stAct.iRetryTime > 0 && (stAct.iRetryTime < pstCmd->iRetryTimeLimit || pstCmd->ucFirstError == 1)) {
            pstCmd->iRetryTimeLimit = stAct.iRetryTime;
        }
        // The consult gives seconds and the scheduler takes milliseconds. An entry of 300 is
        // capped to 255 and stored as 255000.
        int32_t iDelay = stAct.iRetryDelay;
        if (iDelay > LPM_CONSULT_DELAY_CAP_S) {
            iDelay = LPM_CONSULT_DELAY_CAP_S;
        }
        pstCmd->uiRetryDelay = iDelay * 1000;
        pstCmd->iConsultValue = stAct.iFifth;
    } else {
        // The transport failed, so the budget comes from the disk and not from the consult entry,
        // though the entry still supplies the action.
        const int32_t iMax = pstDisk != nullptr ? static_cast<int32_t>(pstDisk->uiMaxCmdRetries) : 0;
        if (pstCmd->ucFirstError == 1) {
            pstCmd->uiRetryCount = iMax;
        }
        // Early retries go out at once and later ones wait. With a maximum of 5, the first three
        // errors see 0, 1 and 2 retries used and get no delay; the fourth finds 2 left, so 3 used,
        // and takes the disk's retry delay.
        const int32_t iUsed = pstCmd->ucFirstError == 1 ? 0 : iMax - pstCmd->uiRetryCount;
        pstCmd->uiRetryDelay = iUsed > 2 && pstDisk != nullptr ? static_cast<int32_t>(pstDisk->uiCmdRetryDelay) : 0;
    }
    LPM_CMD_LOG(KLS_LOG_DEBUG, "cmd{%lu} fail, retrytimes{%d} retrydelay{%d}.", static_cast<unsigned long>(pstCmd->ulSerial),
                pstCmd->uiRetryCount, pstCmd->uiRetryDelay);
    // From here on the command counts as having failed before, which stops the branches above from
    // refilling its budgets.
    pstCmd->ucFirstError = 0;
    // Released after the last use of the array. stAct is a local copy, so its action can still be
    // read below.
    LPM_ArrayDeference(pstArray, &stRef);
    return static_cast<QRV_ACT_T>(stAct.iAction);
}

void LPM_CmdOfVhbaErrorProcess(VLM_CMD_T *pstCmd)
{
    LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
    // This call also updates the retry budgets when it falls through to the consult, so it runs
    // even if the action is replaced further down.
    QRV_ACT_T eAction = LPM_VdsHandleVhbaCmdErr(pstDisk, pstCmd);
    if (!VLM_CmdIsNvme(pstCmd) && pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS &&
        pstCmd->stScsi.ucScsiStatus == LPM_SCSI_CHECK_CONDITION) {
        // Sense 06/3F/0E reports that the target's LUN inventory has changed. It adjusts the disk
        // WWN task and leaves the chosen action as it is.
        if (pstCmd->stScsi.ucSenseKey == LPM_SK_UNIT_ATTENTION && pstCmd->stScsi.ucAsc == 0x3F &&
            pstCmd->stScsi.ucAscq == 0x0E) {
            (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_DISK_WWN, 0);
        }
        // On a vlun of this type a bare hardware error, 04/00/00, overrides the earlier verdict
        // and gives up every eligible path of the disk, not just one.
        if (pstDisk != nullptr && pstDisk->pstVLun != nullptr && pstDisk->pstVLun->ucType == VLM_VLUN_TYPE_TW &&
            pstCmd->stScsi.ucSenseKey == LPM_SK_HARDWARE_ERROR && pstCmd->stScsi.ucAsc == 0 &&
            pstCmd->stScsi.ucAscq == 0) {
            eAction = QRV_ACT_FAILOVER_ARRAY;
        }
    }
    // The shared card replacement comes last so that it sees the final action. It rewrites just
    // the port group failover, so the array failover set above survives it.
    eAction = LPM_CmdReplaceActionCodeInSharedCard(pstCmd, eAction);
    LPM_CmdRunAction(pstCmd, eAction);
}

// ---- the driver's own commands --------------------------------------------------------------------------

void LPM_CmdOfLpmErrorProcess(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    const bool bScsi = !VLM_CmdIsNvme(pstCmd);
    if (bScsi && pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && pstCmd->stScsi.ucSenseKey == LPM_SK_UNIT_ATTENTION &&
        pstCmd->stScsi.ucAsc == 0x3F && pstCmd->stScsi.ucAscq == 0x0E) {
        (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_DISK_WWN, 0);
    }
    // Driver statuses without a case below keep this value and end the command.
    QRV_ACT_T eAction = QRV_ACT_CMD_ERROR;
    switch (pstCmd->ucDrvStatus) {
        case VX_DRVRET_SUCCESS:
            // The transport worked, so the vendor hook or its fallback judges the target's answer.
            // Of the actions it may return, just QRV_ACT_RETRY_DEC and QRV_ACT_NOT_STEADY get
            // special treatment; others, success included, end the command.
            eAction = LPM_VdsHandleInternalCmdErr(pstPath, pstCmd);
            break;
        case VX_DRVRET_PHBA_BUSY:
            eAction = QRV_ACT_RETRY_DEC;
            break;
        case VX_DRVRET_NOT_STEADY:
            eAction = QRV_ACT_NOT_STEADY;
            break;
        default:
            break;
    }
    LPM_CMD_LOG(LPM_CMD_DBG16, "lpm cmd {%lu} fail because pia status{0x%x.0x%x.0x%x.0x%x.0x%x}.",
                static_cast<unsigned long>(pstCmd->ulSerial), pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus,
                pstCmd->stScsi.ucSenseKey, pstCmd->stScsi.ucAsc, pstCmd->stScsi.ucAscq);
    if (eAction == QRV_ACT_RETRY_DEC) {
        pstCmd->uiScheduleDelay = 0;
        // Decremented before the test, so a count of 1 becomes 0 and still retries, and the next
        // failure takes it to -1 and ends the command. The count must be signed for this to work.
        pstCmd->uiRetryCount--;
        if (pstCmd->uiRetryCount < 0) {
            LPM_CMD_LOG(LPM_CMD_DBG16, "lpm cmd {%lu} reach max retry count, cmd error.",
                        static_cast<unsigned long>(pstCmd->ulSerial));
            LPM_CmdOfLpmActCmdError(pstCmd);
            return;
        }
        LPM_CMD_MERGED_LOG(pstCmd, LPM_CMD_DBG16, "lpm cmd fail, take act_dec_retry.");
        // Scheduled directly with no delay, without the VLM_CMD_FLAG_RETRIED mark that
        // LPM_CmdSamePathRetry would set.
        LPM_INTF_CmdSchedule(pstCmd, LPM_INTF_CmdCurrentPathRetry);
        return;
    }
    if (eAction == QRV_ACT_NOT_STEADY) {
        (void)LPM_INTF_PingSetLargestTaskTimeCount(LPM_PING_TASK_ACTIVE_PHYPATH, 3000);
    }
    // Reached for an unsteady path as well: the command is not retried, it ends after the ping
    // task has been adjusted.
    LPM_CmdOfLpmActCmdError(pstCmd);
}

void LPM_CmdOfLpmHandleLunError(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath == nullptr) {
        return;
    }
    const uint8_t ucSk = pstCmd->stScsi.ucSenseKey;
    const uint8_t ucAsc = pstCmd->stScsi.ucAsc;
    const uint8_t ucAscq = pstCmd->stScsi.ucAscq;
    // Sense triples that condemn the LUN on this path, among them 02/04/03 (manual intervention
    // required), 02/04/0C (target port unavailable) and 05/25/00 (logical unit not supported).
    // Other sense data leaves both states unchanged.
    const bool bFault = (ucSk == LPM_SK_NOT_READY &&
                         ((ucAsc == 0x55 && ucAscq == 0x01) || (ucAsc == 0x04 && (ucAscq == 0x0C || ucAscq == 0x03)))) ||
                        (ucSk == LPM_SK_ILLEGAL_REQUEST && ucAsc == 0x25 && ucAscq == 0x00) ||
                        (ucSk == LPM_SK_HARDWARE_ERROR && ucAsc == 0x55 && ucAscq == 0x01);
    // Just the states change here. The command is neither completed nor retried, so that remains
    // with the caller.
    if (bFault) {
        LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_FAULT);
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, 1);
    }
}

uint8_t LPM_CmdDealTurDone(VLM_CMD_T *pstCmd)
{
    // The driver status is returned even if the SCSI status was the one that failed, so a caller
    // wanting the SCSI result must read it from the command.
    if (pstCmd->ucDrvStatus != VX_DRVRET_SUCCESS || pstCmd->stScsi.ucScsiStatus != 0) {
        return pstCmd->ucDrvStatus;
    }
    // The path manager's own tests of a path carry no disk (the path may not have one yet):
    // no cluster can claim them.
    LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
    if (pstDisk == nullptr) {
        return pstCmd->ucDrvStatus;
    }
    // The cluster lock code sees the command just after a clean completion, and its answer
    // replaces the driver status.
    return LPM_INTF_LockProcessTurDone(pstDisk, pstCmd);
}

// Chooses an action from the driver status and returns it without running it. Some cases also
// change path state or start disconnection handling, so a second call for the same failure would
// repeat those effects.
QRV_ACT_T LPM_INTF_CmdParseDriverStatus(VLM_CMD_T *pstCmd)
{
    QRV_ACT_T eAction = QRV_ACT_CMD_ERROR;
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    switch (pstCmd->ucDrvStatus) {
        case VX_DRVRET_SUCCESS:
            LPM_VdsParseSpecificCmdErr(LPM_CmdDisk(pstCmd), pstCmd, &eAction);
            // The shared card replacement is needed in this case alone, since no other branch
            // produces a port group failover.
            eAction = LPM_CmdReplaceActionCodeInSharedCard(pstCmd, eAction);
            break;
        case 2: case 3: eAction = QRV_ACT_CMD_ERROR; break;
        case 4: eAction = QRV_ACT_TIMEOUT_RETRY; break;
        case 5: case 6: eAction = QRV_ACT_INTERMITENT_RETRY; break;
        case 8: eAction = QRV_ACT_RETRY_DEC; break;
        case 13: case 16:
            LPM_INTF_CmdFiloverPhyPathHandle(pstCmd);
            LPM_CMD_LOG(KLS_LOG_ERROR, "%s.", "cluster cmd return failover phypath retry");
            eAction = QRV_ACT_FAILOVER_PATH;
            break;
        case 21:
            if (pstPath != nullptr) {
                // Same marks as LPM_CmdActFailoverDevPathRetry, but the path state and the restart
                // are left to whoever runs the returned action.
                LPM_CmdSetPathFlag(pstPath, &LPM_PATH_T::bDevLinkDownFlag);
                LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_FAULT);
            }
            eAction = QRV_ACT_FAILOVER_PATH;
            break;
        // Statuses not listed are treated as unknown errors, whose routine spends the retry count
        // before failing the path over.
        default: eAction = QRV_ACT_UNKNOWNERROR_RETRY; break;
    }
    LPM_CMD_LOG(KLS_LOG_DEBUG, "cmd sn{%lu} proto{%s} opcode{0x%x} with status{0x%x.0x%x.0x%x.0x%x.0x%x} delay{%llu} in disk{%u} path{%u}.",
                static_cast<unsigned long>(pstCmd->ulSerial), VLM_CmdIsNvme(pstCmd) ? "nvme" : "scsi",
                pstCmd->stScsi.aucCdb[0], pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus, pstCmd->stScsi.ucSenseKey,
                pstCmd->stScsi.ucAsc, pstCmd->stScsi.ucAscq,
                static_cast<unsigned long long>(MPI_TicksToMilliSec(MPI_GetPowerOnTicks() - pstCmd->ullFirstTicks)),
                LPM_CmdDisk(pstCmd) ? LPM_CmdDisk(pstCmd)->uiDiskId : 0, pstPath ? pstPath->uiPathId : 0);
    return eAction;
}

// ---- LUN-fault marking ------------------------------------------------------------------------------------

void LPM_CmdSyncTpgAllPathLunFaultState(LPM_PATH_T *pstPath, uint32_t uiState)
{
    LPM_TPG_T *pstTpg = pstPath->pstTpg;
    // Acts for QRV_PATH_FAILED alone. Any other state, or a path without a port group, makes the
    // call do nothing.
    if (uiState != QRV_PATH_FAILED || pstTpg == nullptr) {
        return;
    }
    // Held for the whole walk so that the list stays stable, with each path lock nested inside it.
    // Taking the two in the opposite order elsewhere could deadlock.
    MPI_SpinLockEnter(&pstTpg->stTpgLock);
    for (USI_LIST_T *p = pstTpg->stPathList.pstNext; p != &pstTpg->stPathList; p = p->pstNext) {
        auto *pstOne = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
        // Paths being removed are left alone, and so are shared card paths, in line with the rule
        // that a group failover does not spread through a shared card.
        if (static_cast<uint32_t>(MPI_AtomicRead(&pstOne->stPathState)) == QRV_PATH_REMOVING ||
            pstOne->uiSharedCardFlag == 1) {
            continue;
        }
        MPI_SpinLockEnter(&pstOne->stPathLock);
        MPI_AtomicSet(&pstOne->stLunState, QRV_PATH_LUN_STATE_FAULT);
        MPI_SpinLockLeave(&pstOne->stPathLock);
        LPM_CMD_LOG(KLS_LOG_INFO, "disk{%u} path{%u} will set to QRV_PATH_LUN_STATE_FAULT",
                    pstTpg->pstDisk != nullptr ? pstTpg->pstDisk->uiDiskId : 0, pstOne->uiPathId);
    }
    MPI_SpinLockLeave(&pstTpg->stTpgLock);
}

void LPM_CmdSyncArrayAllPathLunFaultState(LPM_PATH_T *pstPath, uint32_t uiState)
{
    LPM_DISK_T *pstDisk = pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
    if (uiState != QRV_PATH_FAILED || pstDisk == nullptr) {
        return;
    }
    // The disk lock is the outermost of three, followed by group and path locks, and it covers the
    // walk over the group list. Callers must hold none of them on entry.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    for (USI_LIST_T *t = pstDisk->stTpgList.pstNext; t != &pstDisk->stTpgList; t = t->pstNext) {
        auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
        // A port group being removed is skipped before its lock is taken.
        if (static_cast<uint32_t>(MPI_AtomicRead(&pstTpg->stTpgState)) == QRV_TPG_REMOVING) {
            continue;
        }
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        for (USI_LIST_T *p = pstTpg->stPathList.pstNext; p != &pstTpg->stPathList; p = p->pstNext) {
            auto *pstOne = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
            // Shared card paths are not exempt here, unlike in the port group walk: losing the
            // array takes them too.
            if (static_cast<uint32_t>(MPI_AtomicRead(&pstOne->stPathState)) == QRV_PATH_REMOVING) {
                continue;
            }
            MPI_SpinLockEnter(&pstOne->stPathLock);
            MPI_AtomicSet(&pstOne->stLunState, QRV_PATH_LUN_STATE_FAULT);
            MPI_SpinLockLeave(&pstOne->stPathLock);
            LPM_CMD_LOG(KLS_LOG_DEBUG, "disk{%u} path{%u} will set to QRV_PATH_LUN_STATE_FAULT", pstDisk->uiDiskId,
                        pstOne->uiPathId);
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
}
