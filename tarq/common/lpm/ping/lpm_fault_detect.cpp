// Fault detection on command completion: timeouts (with and without retry), intermittent errors,
// sensitive delays, LUN-not-ready answers and disconnections of the physical path; the window
// rules that turn them into degraded I/O states, the physical-path timeout bookkeeping and the
// failure counting that leads to the not-steady state.
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_cmd.h"
#include "lpm_cmd_log.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_phypath_status.h"
#include "lpm_ping.h"
#include "lpm_reliab.h"
#include "vlm_cmd.h"

// Each kind of failed completion has an entry that updates the state of the logical path and, for
// most kinds, chooses how the command goes on. Counts within a time window decide when a path
// degrades, and the change is then carried to the physical path, looked up by the logical path's
// id, and synchronized from there to the logical paths. Windows of a logical path are kept under
// its spin lock or its counter lock, physical-path state under the arrays-list lock, with the CS
// lock nested inside it for detection. Recovery and the intermittent decision are left to ping
// tasks, which are notified by updating their task time.
#define LPM_FD_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_RELIAB_FILE_ID, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// In seconds: timeout reports no further apart than this belong to the same degradation and do not
// count as a repeat.
constexpr uint64_t LPM_TIMEOUT_REPEAT_GAP_S = 19;
constexpr uint64_t LPM_TIMEOUT_SHORT_RECOVER_S = 30;
constexpr uint8_t LPM_PATHSET_ROUND_ROBIN = 1;

uint64_t NowSeconds()
{
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    return stNow.ullSeconds;
}

uint32_t PathIo(LPM_PATH_T *pstPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathIoState));
}

bool Countable(uint32_t uiIo)
{
    // In the remaining I/O states the path is already degraded for another reason or in the course
    // of a check, so new errors must not open or fill a window.
    return uiIo == QRV_PATH_IO_NORMAL || uiIo == QRV_PATH_IO_FAILBACK || uiIo == QRV_PATH_IO_SENSITIVE_DELAYED;
}

bool PathFailed(LPM_PATH_T *pstPath)
{
    const auto uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
    return uiState == QRV_PATH_FAILED || uiState == QRV_PATH_FAILED_CHECKING;
}

void RetryChoice(VLM_CMD_T *pstCmd)
{
    // The command's remaining retries are used first, and with none left it moves to another path.
    if (pstCmd->uiRetryCount > 0) {
        LPM_CmdActDecRetry(pstCmd);
    } else {
        LPM_CmdActFailoverPathRetry(pstCmd);
    }
}

// The physical path is in the recover period of its last timeout degradation.
bool InRecoverPeriod(const LPM_PHYPATH_T *pstPhyPath, uint64_t ullNow)
{
    // The period ends at the start time plus the duration. A start of 1000 with a duration of 30
    // covers 1029 but not 1030. With both fields zero the path is not in a recover period.
    const auto llEnd = static_cast<int64_t>(pstPhyPath->stLinkErrorDetectStartTime.ullSeconds +
                                            pstPhyPath->ulTimeoutRecoverDuration);
    return static_cast<int64_t>(ullNow) < llEnd;
}

}  // namespace

// The window check and the switch to TIMEOUT run under the path's lock, so one completion
// crosses the threshold.
LPM_TIMEOUT_OUTCOME_E LPM_ReliabilityCountTimeout(LPM_PATH_T *pstPath)
{
    const LPM_PATH_RELIABILITY_CFG_T &c = g_lpmPathReliabilityCfg;
    LPM_PATH_RELIABILITY_DATA_T &d = pstPath->stPathReliabilityData;
    // A zero threshold or the global switch turns the detection off. The count is cleared so that
    // an old one is not carried over when the detection is turned on again.
    if (c.tod_threshold == 0 || LPM_GetReliabilityEnable() == 0) {
        MPI_AtomicSet(&d.stCmdTimeoutCount, 0);
        return LPM_TIMEOUT_OUTCOME_E::OFF;
    }
    MPI_SpinLockEnter(&pstPath->stPathLock);
    if (PathFailed(pstPath)) {
        MPI_SpinLockLeave(&pstPath->stPathLock);
        LPM_FD_LOG(KLS_LOG_DEBUG, "path{%u} return timeout after the path has been failed.", pstPath->uiPathId);
        return LPM_TIMEOUT_OUTCOME_E::FAILED;
    }
    // This also catches completions that arrive after another one has switched the path to
    // TIMEOUT, so the degradation below is started once per crossing.
    if (!Countable(PathIo(pstPath))) {
        MPI_SpinLockLeave(&pstPath->stPathLock);
        return LPM_TIMEOUT_OUTCOME_E::NOT_COUNTED;
    }
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    // The call yields the count including this timeout, so 1 marks the first of a window and sets
    // the window's start.
    int32_t iCount = MPI_AtomicReadIncrease(&d.stCmdTimeoutCount);
    if (iCount == 1) {
        pstPath->stTimeoutStartTime = stNow;
    }
    // A timeout beyond the window becomes the first of a new one. With tod_time 600 and
    // tod_threshold 3, timeouts at 0, 300 and 700 s end with a count of 1 and a start of 700, and
    // the path stays as it is.
    if (stNow.ullSeconds - pstPath->stTimeoutStartTime.ullSeconds > c.tod_time) {
        LPM_FD_LOG(KLS_LOG_INFO, "path{%u} timeout count{%lu} exceeds statistics time", pstPath->uiPathId,
                   static_cast<unsigned long>(iCount));
        MPI_AtomicSet(&d.stCmdTimeoutCount, 1);
        iCount = 1;
        pstPath->stTimeoutStartTime = stNow;
    }
    if (static_cast<uint32_t>(iCount) < c.tod_threshold) {
        MPI_SpinLockLeave(&pstPath->stPathLock);
        LPM_FD_LOG(KLS_LOG_INFO, "path{%u} timeout{%lu}: staticstime{%u} threshold{%u} recovertime{%ld}",
                   pstPath->uiPathId, static_cast<unsigned long>(iCount), c.tod_time, c.tod_threshold,
                   static_cast<long>(c.tod_recover_time));
        return LPM_TIMEOUT_OUTCOME_E::COUNTED;
    }
    // The state changes while the lock is still held, which is what closes the window to other
    // completions. The calls after the unlock take the arrays-list lock, so they must stay outside
    // the spin lock.
    MPI_AtomicSet(&pstPath->stPathIoState, QRV_PATH_IO_TIMEOUT);
    MPI_SpinLockLeave(&pstPath->stPathLock);
    LPM_ReliabilityPathSetIoStatus(pstPath, QRV_PATH_IO_TIMEOUT, 1);
    LPM_ReliabilityStartTimeoutRecover(pstPath->uiPathId);
    return LPM_TIMEOUT_OUTCOME_E::COUNTED;
}

void LPM_ReliabilityCmdRetry(VLM_CMD_T *pstCmd)
{
    LPM_CMD_MERGED_LOG(pstCmd, KLS_LOG_DEBUG, "%s", "cmd fail for path reliability, will select another path retry.");
    LPM_CmdVLunFailoverRetry(pstCmd);
}

void LPM_INTF_ReliabilityCmdTimeoutRetryProcess(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath == nullptr) {
        RetryChoice(pstCmd);
        return;
    }
    switch (LPM_ReliabilityCountTimeout(pstPath)) {
        case LPM_TIMEOUT_OUTCOME_E::OFF:
        case LPM_TIMEOUT_OUTCOME_E::FAILED:
            RetryChoice(pstCmd);
            return;
        case LPM_TIMEOUT_OUTCOME_E::NOT_COUNTED:
            // The path was already degraded when the command timed out on it, so the command is
            // switched to the round-robin mode before it is sent to another path.
            pstCmd->ucPathSetMode = LPM_PATHSET_ROUND_ROBIN;
            LPM_ReliabilityCmdRetry(pstCmd);
            return;
        case LPM_TIMEOUT_OUTCOME_E::COUNTED:
            break;
    }
    // COUNTED covers both a timeout below the threshold and the one that crossed it, so the state
    // is read again. A path still NORMAL may use the command's own retries. One that is now
    // TIMEOUT, or was counted in FAILBACK or SENSITIVE_DELAYED, sends the command elsewhere.
    if (PathIo(pstPath) == QRV_PATH_IO_NORMAL) {
        RetryChoice(pstCmd);
    } else {
        LPM_ReliabilityCmdRetry(pstCmd);
    }
}

// The timeout still counts against the path, but the outcome does not matter here because the
// command is completed with an error in each case.
void LPM_INTF_ReliabilityCmdTimeoutNoRetryProcess(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath != nullptr) {
        (void)LPM_ReliabilityCountTimeout(pstPath);
    }
    LPM_CMD_MERGED_LOG(pstCmd, KLS_LOG_ERROR, "%s", "cmd fail, because QRV_ACT_CMD_ERROR, pass to upper layer.");
    LPM_CmdCompleteWithError(pstCmd);
}

// ---- physical-path timeout degradation ---------------------------------------------------------------------

bool LPM_ReliabilityInCSDetectProcess(LPM_PHYPATH_T *pstPhyPath)
{
    const auto uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstPhyPath->stPhyPathIoState));
    return uiState == QRV_PHYPATH_IO_TIMEOUTCHECKING || uiState == QRV_PHYPATH_IO_TIMEOUT;
}

void LPM_ReliabilityStartTimeoutRecover(uint32_t uiPhyPathId)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_FD_LOG(KLS_LOG_ERROR, "lookup for physical path{%u} fail.", uiPhyPathId);
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    // This comes before the check for a running detection, so a repeated timeout is recorded even
    // when the physical path is already in a timeout state.
    LPM_ReliabilitySetTimeoutOverOneTime(pstPhyPath);
    if (LPM_ReliabilityInCSDetectProcess(pstPhyPath)) {
        // The state is copied under the lock, so the log shows the value that led to this exit.
        const auto uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstPhyPath->stPhyPathIoState));
        LPM_UnLockForArraysListRwLock();
        LPM_FD_LOG(KLS_LOG_INFO, "phypath{%u} is in iostatus{%s}, not start codestream detect", uiPhyPathId,
                   LPM_ReliabilityPhyPathIoName(uiState));
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return;
    }
    // With the code stream capability the path is first checked: it becomes TIMEOUTCHECKING and
    // detection starts. Without it the path goes straight to TIMEOUT and waits for the recovery
    // task. The CS lock is taken inside the arrays-list lock, and this order must be kept to avoid
    // a deadlock.
    if ((LPM_ReliabilityPhyPathCapability(pstPhyPath) & LPM_ARRAY_CAP_CODE_STREAM_BIT) != 0) {
        MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_TIMEOUTCHECKING);
        LPM_FD_LOG(KLS_LOG_INFO, "phypath{%u} iostate become timeout checking", uiPhyPathId);
        LPM_WriteLockForCSRwLock();
        LPM_ReliabilitySetPhyPathDetectStart(pstPhyPath, LPM_DETECT_START_AUTO);
        LPM_UnLockForCSRwLock();
        LPM_UnLockForArraysListRwLock();
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return;
    }
    MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_TIMEOUT);
    if (pstPhyPath->pstArray != nullptr) {
        pstPhyPath->pstArray->bIsArrayChanged = 1;
    }
    LPM_FD_LOG(KLS_LOG_INFO, "phypath{%u} iostate become timeout", uiPhyPathId);
    LPM_ReliabilityPhyPathEvent(__func__, __LINE__, pstPhyPath, "timeout");
    MPI_GetPowerOnTime(&pstPhyPath->stIoStateTime);
    LPM_UnLockForArraysListRwLock();
    // The state and its time are set before the arrays-list lock is released, and the logical
    // paths are synchronized after it. The not-steady code leaves the same lock for this step.
    LPM_ReliabilitySyncPhyPathIoStateToLogicPath(uiPhyPathId, QRV_PATH_IO_TIMEOUT);
    LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_TIMEOUT);
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

void LPM_ReliabilitySetTimeoutOverOneTime(LPM_PHYPATH_T *pstPhyPath)
{
    const uint64_t ullNow = NowSeconds();
    // Zero means no earlier timeout degradation, so there is nothing to repeat yet.
    if (pstPhyPath->ullTimeoutDegradeTime == 0) {
        pstPhyPath->ullTimeoutDegradeTime = ullNow;
        pstPhyPath->bTimeoutOverOneTime = 0;
        return;
    }
    const uint64_t ullGap = ullNow - pstPhyPath->ullTimeoutDegradeTime;
    if (ullGap <= LPM_TIMEOUT_REPEAT_GAP_S) {
        return;
    }
    // A repeat within tod_recover_time sets the flag, which later selects the longer recover
    // duration. With a value of 1800, a gap of 600 s gives 1 and a gap of 2000 s gives 0.
    pstPhyPath->bTimeoutOverOneTime = ullGap < g_lpmPathReliabilityCfg.tod_recover_time ? 1 : 0;
    pstPhyPath->ullTimeoutDegradeTime = ullNow;
}

// Counts the timeout degradations for the frequent-timeout rule. It has to run before the
// statistic time is updated, which looks for a count of 1, and before the recover duration is
// updated, which compares the count with the threshold and may clear it.
void LPM_ReliabilityUpdatePhyPathTimeoutCount(LPM_PHYPATH_T *pstPhyPath)
{
    const uint64_t ullNow = NowSeconds();
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    if (InRecoverPeriod(pstPhyPath, ullNow)) {
        LPM_FD_LOG(KLS_LOG_INFO, "phypath{%u} is in recover process, no need to update timeout count.", uiId);
        return;
    }
    if (g_lpmPathReliabilityCfg.ftod_threshold == 0) {
        pstPhyPath->uiTimeoutCount = 0;
        LPM_FD_LOG(KLS_LOG_INFO, "Frequent timeout degrade closed, clear phypath{%u} timeout count to 0.", uiId);
        return;
    }
    pstPhyPath->uiTimeoutCount++;
    LPM_FD_LOG(KLS_LOG_INFO, "Increasing physical path{%u} timeout count, now timeout count is {%u}.", uiId,
               pstPhyPath->uiTimeoutCount);
    // The new degradation lies outside the window, so it becomes the first of the next one. A
    // start time of zero means no window is open and the count stands.
    if (pstPhyPath->ullFreqTimeoutStartTime > 0 &&
        ullNow - pstPhyPath->ullFreqTimeoutStartTime > g_lpmPathReliabilityCfg.ftod_time) {
        LPM_FD_LOG(KLS_LOG_INFO,
                   "phypath{%u} timeout count{%u} exceeds frequent timeout degradation statistic time, update "
                   "timeout count to 1.",
                   uiId, pstPhyPath->uiTimeoutCount);
        pstPhyPath->uiTimeoutCount = 1;
    }
}

void LPM_ReliabilityUpdateFreqTimeoutStartStatisticTime(LPM_PHYPATH_T *pstPhyPath)
{
    const uint64_t ullNow = NowSeconds();
    if (InRecoverPeriod(pstPhyPath, ullNow)) {
        LPM_FD_LOG(KLS_LOG_INFO, "phypath{%u} is in recover process, no need to update statistic time.",
                   pstPhyPath->uiPhyPathId);
        return;
    }
    // A count of 1 marks a new window, whether it comes from the first degradation, an expired
    // window or a count cleared after frequent degradation.
    if (g_lpmPathReliabilityCfg.ftod_threshold != 0 && pstPhyPath->uiTimeoutCount == 1) {
        pstPhyPath->ullFreqTimeoutStartTime = ullNow;
    }
}

// This must be the last of the three updates, since a longer duration can put the path back into
// its recover period and make the other two return early. With a start of 1000 and a duration of
// 30, time 1040 is outside the period, but a new duration of 1800 moves the end to 2800.
void LPM_ReliabilityUpdateTimeoutRecoverDuration(LPM_PHYPATH_T *pstPhyPath)
{
    const uint64_t ullNow = NowSeconds();
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    const LPM_PATH_RELIABILITY_CFG_T &c = g_lpmPathReliabilityCfg;
    if (InRecoverPeriod(pstPhyPath, ullNow)) {
        LPM_FD_LOG(KLS_LOG_INFO, "phypath{%u} is in recover process, no need to update recover duration.", uiId);
        return;
    }
    // Reaching the threshold takes ftod_recover_time and clears the count, so the next frequent
    // degradation needs a full set again. Below it, a repeated timeout takes tod_recover_time and
    // a single one the short 30 s.
    if (c.ftod_threshold != 0 && pstPhyPath->uiTimeoutCount >= c.ftod_threshold) {
        pstPhyPath->uiTimeoutCount = 0;
        LPM_FD_LOG(KLS_LOG_INFO, "phypath {%u} is frequent timeout degraded, clear timeout count to 0.", uiId);
        pstPhyPath->ulTimeoutRecoverDuration = c.ftod_recover_time;
        return;
    }
    LPM_FD_LOG(KLS_LOG_INFO, "phypath {%u} is regular timeout degraded.", uiId);
    pstPhyPath->ulTimeoutRecoverDuration =
        pstPhyPath->bTimeoutOverOneTime != 0 ? c.tod_recover_time : LPM_TIMEOUT_SHORT_RECOVER_S;
}

// ---- intermittent errors ----------------------------------------------------------------------------------

void LPM_ReliabilityCountIntermittent(LPM_PATH_T *pstPath)
{
    const LPM_PATH_RELIABILITY_CFG_T &c = g_lpmPathReliabilityCfg;
    // Unlike the timeout counting, turning this off leaves the existing count as it is.
    if (c.ied_threshold == 0 || LPM_GetReliabilityEnable() == 0) {
        return;
    }
    MPI_SpinLockEnter(&pstPath->stPathLock);
    const bool bFailed = PathFailed(pstPath);
    MPI_SpinLockLeave(&pstPath->stPathLock);
    if (bFailed) {
        LPM_FD_LOG(KLS_LOG_DEBUG, "path{%u} return timeout after the path has been failed.", pstPath->uiPathId);
        return;
    }
    if (!Countable(PathIo(pstPath))) {
        return;
    }
    LPM_PATH_RELIABILITY_DATA_T &d = pstPath->stPathReliabilityData;
    MPI_SpinLockEnter(&d.stLock);
    const int32_t iCount = MPI_AtomicReadIncrease(&d.stCmdUnknownErrorCount);
    LPM_FD_LOG(KLS_LOG_DEBUG, "path{%u} intermitent count{%lu}, staticstime{%u}, threshold{%u}, recovertime{%u}, minio{%u}",
               pstPath->uiPathId, static_cast<unsigned long>(iCount), c.ied_time, c.ied_threshold, c.ied_recover_time,
               c.ied_min_io);
    // The first error opens the window, and the success and busy counts restart with it so that
    // they cover the same period as the error count. The threshold is not compared here; the ping
    // task is notified once the counter lock is released.
    if (iCount == 1) {
        LPM_FD_LOG(KLS_LOG_DEBUG, "start path{%u} intermittent statiscs", pstPath->uiPathId);
        MPI_GetPowerOnTime(&pstPath->stIntermittentStartTime);
        MPI_AtomicSet(&d.stCmdSuccessCount, 0);
        MPI_AtomicSet(&d.stCmdBusyCount, 0);
    }
    MPI_SpinLockLeave(&d.stLock);
    if (iCount == 1) {
        LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_CREATE_INTERMITTENT);
    }
}

void LPM_INTF_ReliabilityCmdIntermitentProcess(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath == nullptr) {
        LPM_CmdActFailoverPathRetry(pstCmd);
        return;
    }
    LPM_ReliabilityCountIntermittent(pstPath);
    // Same-path retries last as long as the command's retry count (the disk's retries, or fewer
    // when the error's consult entry says so).
    if (pstCmd->uiRetryCount > 0) {
        // With a retry count of 2, two errors are retried on the same path after the command's
        // delay, and the third one takes the path down below. Each of the three has been counted
        // above.
        pstCmd->uiRetryCount--;
        LPM_CmdSamePathRetry(pstCmd, pstCmd->uiRetryDelay);
        return;
    }
    LPM_FD_LOG(KLS_LOG_DEBUG, "path{%u} intermitent retry terminated, linkdown is set to true", pstPath->uiPathId);
    MPI_SpinLockEnter(&pstPath->stPathLock);
    // The link-down flag is set and the physical path is failed before the command is resent, so
    // the new path selection already sees the failure.
    pstPath->bLinkDownFlag = 1;
    MPI_SpinLockLeave(&pstPath->stPathLock);
    LPM_ReliabilityPhyPathFailNumIncrease(pstPath->uiPathId);
    LPM_ReliabilityCmdRetry(pstCmd);
}

void LPM_ReliabilityIntermittentErrPhyPathProc(LPM_PHYPATH_T *pstPhyPath, uint32_t uiCapability)
{
    LPM_WriteLockForArraysListRwLock();
    const auto uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstPhyPath->stPhyPathIoState));
    // Just NORMAL and FAILBACK may turn INTERMITTENT. A physical path with another degradation
    // keeps it, along with that degradation's own recovery.
    if (uiState != QRV_PHYPATH_IO_NORMAL && uiState != QRV_PHYPATH_IO_FAILBACK) {
        LPM_UnLockForArraysListRwLock();
        LPM_FD_LOG(KLS_LOG_INFO, "Its physical path was already suboptimal {%s}, physical path id {%u}.",
                   LPM_ReliabilityPhyPathIoName(uiState), pstPhyPath->uiPhyPathId);
        return;
    }
    LPM_FD_LOG(KLS_LOG_WARN, "Physical path {%u} become {%s} from {%s}", pstPhyPath->uiPhyPathId,
               LPM_ReliabilityPhyPathIoName(QRV_PHYPATH_IO_INTERMITTENT), LPM_ReliabilityPhyPathIoName(uiState));
    LPM_ReliabilityPhyPathEvent(__func__, __LINE__, pstPhyPath, "Intermittent Fault");
    MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_INTERMITTENT);
    if (pstPhyPath->pstArray != nullptr) {
        pstPhyPath->pstArray->bIsArrayChanged = 1;
    }
    bool bMark = false;
    // With the code stream capability detection is started to follow the path. Otherwise the state
    // time is stamped for the recovery task, whose notification waits in bMark until the lock is
    // released.
    if ((uiCapability & LPM_ARRAY_CAP_CODE_STREAM_BIT) != 0) {
        LPM_WriteLockForCSRwLock();
        LPM_ReliabilitySetPhyPathDetectStart(pstPhyPath, LPM_DETECT_START_AUTO);
        LPM_UnLockForCSRwLock();
    } else {
        MPI_GetPowerOnTime(&pstPhyPath->stIoStateTime);
        bMark = true;
    }
    LPM_UnLockForArraysListRwLock();
    if (bMark) {
        LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_INTERMITTENT);
    }
    LPM_ReliabilitySyncPhyPathIoStateToLogicPath(pstPhyPath->uiPhyPathId, QRV_PATH_IO_INTERMITTENT);
}

// ---- sensitive delay, LUN not ready, disconnection -----------------------------------------------------

void LPM_INTF_ReliabilityCmdSDRetryProcess(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    // The switch stops the marking of the path, not the retry: the command goes to another path
    // either way.
    if (pstPath != nullptr && LPM_GetReliabilityEnable() != 0) {
        LPM_ReliabilitySensitiveDelayedSet(pstPath);
    }
    LPM_ReliabilityCmdRetry(pstCmd);
}

void INTF_LPM_ReliabilityCmdLunNotReadyRetryProcess(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath != nullptr) {
        LPM_ReliabilityLunNotReadySet(pstPath);
    }
    LPM_ReliabilityCmdRetry(pstCmd);
}

void LPM_INTF_ReliabilityDisconnectionProcess(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath == nullptr) {
        return;
    }
    // The intermittent state is taken off the path before the disconnection is recorded as a
    // physical-path failure. The command itself is neither resent nor completed here.
    if (PathIo(pstPath) == QRV_PATH_IO_INTERMITTENT) {
        LPM_ReliabilityPathSetIoStatus(pstPath, QRV_PATH_IO_NORMAL, 1);
    }
    LPM_ReliabilityPhyPathFailNumIncrease(pstPath->uiPathId);
}

// ---- failures of a physical path ------------------------------------------------------------------------

// The arrays-list lock is held; it is left while NOT_STEADY is copied to the logical paths.
void LPM_INTF_ReliabilityPhyPathNotSteadyStart(LPM_PHYPATH_T *pstPhyPath)
{
    const LPM_PATH_RELIABILITY_CFG_T &c = g_lpmPathReliabilityCfg;
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    pstPhyPath->uiPhyPathFailedCount++;
    LPM_FD_LOG(KLS_LOG_INFO, "Increasing physical path{%u} failed count, now failed count is {%u}.", uiId,
               pstPhyPath->uiPhyPathFailedCount);
    // The failure was counted before this check, so it is cleared again and no old count is left
    // for the time when the detection is enabled.
    if (c.ifd_threshold == 0 || LPM_GetReliabilityEnable() == 0) {
        pstPhyPath->uiPhyPathFailedCount = 0;
        LPM_FD_LOG(KLS_LOG_INFO, "physical path{%u} not steady degraded closed.", uiId);
        return;
    }
    if (MPI_AtomicRead(&pstPhyPath->stPhyPathIoState) == QRV_PHYPATH_IO_NOT_STEADY) {
        pstPhyPath->uiPhyPathFailedCount = 0;
        LPM_FD_LOG(KLS_LOG_INFO, "physical path{%u} already in not steady degraded.", uiId);
        return;
    }
    const uint64_t ullNow = NowSeconds();
    if (pstPhyPath->uiPhyPathFailedCount == 1) {
        pstPhyPath->ullNotSteadyStartTime = ullNow;
    }
    // A failure outside the window starts a new one with itself as the first. With ifd_time 1800
    // and ifd_threshold 3, failures at 0, 100 and 200 s reach the threshold, while a third one at
    // 1900 s leaves a count of 1.
    if (ullNow - pstPhyPath->ullNotSteadyStartTime > c.ifd_time) {
        LPM_FD_LOG(KLS_LOG_INFO, "phypath{%u} not steady count{%u} exceeds statistics time", uiId,
                   pstPhyPath->uiPhyPathFailedCount);
        pstPhyPath->uiPhyPathFailedCount = 1;
        pstPhyPath->ullNotSteadyStartTime = ullNow;
    }
    if (pstPhyPath->uiPhyPathFailedCount < c.ifd_threshold) {
        LPM_FD_LOG(KLS_LOG_INFO,
                   "start: phypath{%u} failedcount is {%u}, threshold is {%u}, create intv{%u}, recover intv{%u}", uiId,
                   pstPhyPath->uiPhyPathFailedCount, c.ifd_threshold, c.ifd_time, c.ifd_recover_time);
        return;
    }
    // The state and the cleared count must be in place before the lock is left below, so that a
    // failure reported meanwhile finds NOT_STEADY and does not start it a second time.
    MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_NOT_STEADY);
    if (pstPhyPath->pstArray != nullptr) {
        pstPhyPath->pstArray->bIsArrayChanged = 1;
    }
    LPM_ReliabilityPhyPathEvent(__func__, __LINE__, pstPhyPath, "notsteady");
    pstPhyPath->uiPhyPathFailedCount = 0;
    LPM_UnLockForArraysListRwLock();
    LPM_ReliabilitySyncPhyPathIoStateToLogicPath(uiId, QRV_PATH_IO_NOT_STEADY);
    // The lock is taken again because the caller releases it. The caller must not rely on values
    // it read from the physical path before this call.
    LPM_WriteLockForArraysListRwLock();
    MPI_GetPowerOnTime(&pstPhyPath->stIoStateTime);
    LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_NOT_STEADY);
}

uint32_t LPM_INTF_ReliabilityPhyPathFailProcess(LPM_PHYPATH_T *pstPhyPath)
{
    // Runs under the caller's arrays-list lock, which keeps the mark and the total in step.
    pstPhyPath->bFailedMark = 1;
    pstPhyPath->ullFailedTotal++;
    return static_cast<uint32_t>(pstPhyPath->ullFailedTotal);
}

// The physical path is marked failed before the not-steady counting may leave the lock, so two
// reports of one failure give one count, one event and one failure total.
void LPM_ReliabilityPhyPathFailNumIncrease(uint32_t uiPhyPathId)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_FD_LOG(KLS_LOG_ERROR,
                   "Increasing physical path failed count fail, because of looking for physical path{%u} fail.",
                   uiPhyPathId);
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    // A second report of the same failure finds the path no longer ACTIVE and leaves here, giving
    // back both the lock and the reference.
    if (pstPhyPath->uiPhyPathState != LPM_PHYPATH_STATUS_ACTIVE) {
        LPM_UnLockForArraysListRwLock();
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return;
    }
    pstPhyPath->uiPhyPathState = LPM_PHYPATH_STATUS_FAILED;
    LPM_ReliabilityPhyPathEvent(__func__, __LINE__, pstPhyPath, nullptr);
    (void)LPM_INTF_ReliabilityPhyPathFailProcess(pstPhyPath);
    LPM_INTF_ReliabilityPhyPathNotSteadyStart(pstPhyPath);
    LPM_UnLockForArraysListRwLock();
    // The sync lock is taken after the arrays-list lock has been released, so the two are not
    // nested here.
    LPM_INTF_PhyPathStateSyncLockGet();
    LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(uiPhyPathId, 1, QRV_PATH_FAILED);
    LPM_INTF_PhyPathStateSyncLockPut();
    LPM_INTF_ReliabilityClearPhyPathIoStatus(uiPhyPathId, 1);
    LPM_WriteLockForArraysListRwLock();
    // The lock is held again for reading the count. It shows 0 when this failure has just made the
    // path not steady or when that detection is off.
    LPM_FD_LOG(KLS_LOG_INFO, "Increasing physical path{%u} failed count succeed, now failed count is {%u}.",
               uiPhyPathId, pstPhyPath->uiPhyPathFailedCount);
    LPM_UnLockForArraysListRwLock();
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

void LPM_INTF_ReliabilityPhyPathDetachProcess(LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath == nullptr) {
        return;
    }
    LPM_WriteLockForCSRwLock();
    // Detection is stopped if one was started. The check and the stop share one hold of the CS
    // lock, so a start made under the same lock cannot slip in between.
    if (static_cast<uint32_t>(MPI_AtomicRead(&pstPhyPath->stPhyPathDetectStartType)) != LPM_DETECT_START_NONE) {
        LPM_ReliabilitySetPhyPathDetectStop(pstPhyPath, 106);
    }
    LPM_UnLockForCSRwLock();
}
