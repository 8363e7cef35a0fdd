// Recovery by probing: the ping tasks that end degradations after their recovery times, the
// intermittent-error creation at the end of a window, the sensitive-delay task of logical paths,
// and the due times the scheduler asks for.
#include <atomic>

#include "bal_convert.h"
#include "kls_log.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_ping.h"
#include "lpm_ping_internal.h"
#include "lpm_reliab.h"
#include "lpm_inflight.h"
#include "lpm_tpg.h"

// __VA_OPT__ drops the comma when a message has no arguments. RecoverPhyPath and NormalEvent call
// KLS_LogPrint directly instead, so that they can pass on the name of the task function that
// called them.
#define LPM_REC_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_RELIAB_FILE_ID, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Returned by the high-latency task for a null path or a port type it does not handle; the other
// outcomes of the tasks here return LPM_PING_DONE.
constexpr int32_t LPM_PING_REFUSED = 3002;
// In milliseconds, unlike the recovery times in the configuration, which are compared in seconds.
// The users of BusyIntervalMs divide by 1000, which makes this 600 s.
constexpr uint64_t LPM_BUSY_SHORT_INTERVAL_MS = 600000;

// The three readers below turn the signed atomic value into the unsigned form in which the states
// are compared.
uint32_t PathIo(LPM_PATH_T *pstPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathIoState));
}

uint32_t PathState(LPM_PATH_T *pstPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
}

uint32_t PhyIo(LPM_PHYPATH_T *pstPhyPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPhyPath->stPhyPathIoState));
}

// Whole seconds between the two times, as a signed value. If the clock is later than now, for
// example 103 against 100, the result is -3 and counts as not yet due; an unsigned difference
// would wrap to a huge age and end the degradation at once.
int64_t Elapsed(const MPI_TIME_T &stNow, const MPI_TIME_T &stClock)
{
    return static_cast<int64_t>(stNow.ullSeconds) - static_cast<int64_t>(stClock.ullSeconds);
}

// Arrays with this capability are exempt from the timed recovery of the timeout and intermittent
// states. The due-time functions for these two states make the same test, so the scheduler is not
// given a time for a recovery that would be refused.
bool CodeStream(LPM_PHYPATH_T *pstPhyPath)
{
    return (LPM_ReliabilityPhyPathCapability(pstPhyPath) & LPM_ARRAY_CAP_CODE_STREAM_BIT) != 0;
}

// Writes the event that a physical path is normal again. RecoverPhyPath calls it with the
// arrays-list lock held, while the array of the path is being read. Without an array there is no
// serial to report, and no event is written.
void NormalEvent(const char *pcFunc, uint32_t uiLine, LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath->pstArray == nullptr) {
        return;
    }
    const char *pcSn = pstPhyPath->pstArray->aucArraySn;
    // The serial, the time and the queueing of the event in one order with the other events.
    const KLS_EVENT_ORDER_T stEventOrder(KLS_MOD_EVENT);
    const unsigned long ulTran = static_cast<unsigned long>(KLS_GetEventLogTranNum());
    // For port type 3 the port strings are converted before they are printed, and the address,
    // host id and target id are added. The precision in the format limits each converted string to
    // 223 characters, although the buffers hold up to 255.
    if (pstPhyPath->ucPhyPathPortType == 3) {
        char acIni[256] = {};
        char acIp[41] = {};
        char acTgt[256] = {};
        LPM_ConvertPortStrToSecure(acIni, sizeof(acIni), pstPhyPath->szInitiatorWWN, 3);
        LPM_GetIPfromInitiatorWwn(pstPhyPath->szInitiatorWWN, acIp, sizeof(acIp));
        LPM_ConvertPortStrToSecure(acTgt, sizeof(acTgt), pstPhyPath->szTargetWWN, 3);
        KLS_LogPrint(KLS_MOD_EVENT, LPM_RELIAB_FILE_ID, uiLine, KLS_LOG_INFO, pcFunc,
                     "[%u][%s][%u][%lu]Physical path becomes normal: Initiator WWN {%.223s::%s::%u}, Target WWN "
                     "{%.223s::%u}.",
                     1u, pcSn, 6u, ulTran, acIni, acIp, pstPhyPath->uiHostId, acTgt, pstPhyPath->uiTgtId);
        return;
    }
    KLS_LogPrint(KLS_MOD_EVENT, LPM_RELIAB_FILE_ID, uiLine, KLS_LOG_INFO, pcFunc,
                 "[%u][%s][%u][%lu]Physical path becomes normal: Initiator WWN {%s}, Target WWN {%s}.", 1u, pcSn, 6u,
                 ulTran, pstPhyPath->szInitiatorWWN, pstPhyPath->szTargetWWN);
}

// The recovery of one degraded state of a physical path (one shape for tasks 11, 12, 14, 16, 19).
struct LPM_RECOVER_ROW_T {
    uint32_t uiTaskId;
    // The recovery applies only while the path is still in this state.
    uint32_t uiState;
    // A format string that must contain exactly one %u, for the physical path id.
    const char *pcLine;
};

// bStillHigh: task 19 found the latency still high, so the clock moves instead.
void RecoverPhyPath(LPM_PHYPATH_T *pstPhyPath, const LPM_RECOVER_ROW_T &stRow, uint64_t ullSetting,
                    bool bBlocked, bool bStillHigh, const char *pcFunc)
{
    // The time is taken before waiting for the lock. If another thread restarts the clock during
    // that wait, the clock may be later than stNow; the signed result of Elapsed then keeps the
    // path degraded.
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    bool bCopy = false;
    // The check of the state and its change happen under one hold of the write lock, so a state
    // set by another holder of the lock in between cannot be overwritten with normal.
    LPM_WriteLockForArraysListRwLock();
    // High latency has a clock of its own; the other tasks measure from the last change of the I/O
    // state. The due-time functions at the end of the file use the same clocks, and a change here
    // has to be made there too.
    const MPI_TIME_T &stClock =
        stRow.uiTaskId == LPM_PING_TASK_RECOVER_HIGH_LATENCY ? pstPhyPath->stHighLatencyTime : pstPhyPath->stIoStateTime;
    // The path must be active, still in the state of this row, not blocked, and in that state for
    // at least the configured time. With a clock of 1000 s and a setting of 600 it recovers from
    // 1600 s on.
    if (pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE && PhyIo(pstPhyPath) == stRow.uiState && !bBlocked &&
        Elapsed(stNow, stClock) >= static_cast<int64_t>(ullSetting)) {
        if (bStillHigh) {
            // Starts another full recovery period and keeps the state, so a path whose latency
            // stays high is examined again after the same time.
            pstPhyPath->stHighLatencyTime = stNow;
        } else {
            MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
            if (pstPhyPath->pstArray != nullptr) {
                pstPhyPath->pstArray->bIsArrayChanged = 1;
            }
            KLS_LogPrint(KLS_MOD_LPM, LPM_RELIAB_FILE_ID, __LINE__, KLS_LOG_INFO, pcFunc, stRow.pcLine,
                         pstPhyPath->uiPhyPathId);
            NormalEvent(pcFunc, __LINE__, pstPhyPath);
            bCopy = true;
        }
    }
    LPM_UnLockForArraysListRwLock();
    // The logic paths are updated after the arrays-list lock has been released; bCopy carries the
    // decision out of the locked part.
    if (bCopy) {
        LPM_ReliabilitySyncPhyPathIoStateToLogicPath(pstPhyPath->uiPhyPathId, QRV_PATH_IO_NORMAL);
    }
    // Called on every outcome, also when the path was not due or not in the state, so the task
    // time is refreshed after each run.
    LPM_INTF_ReliabilityUpdateTaskTime(stRow.uiTaskId);
}

// Folds one due time into the search record: the rounded clock plus the setting.
void FoldDueTime(const MPI_TIME_T &stClock, uint64_t ullSetting, LPM_PING_MIN_TIME_T *pstSearch, uint64_t *pullDue)
{
    *pullDue = BAL_GetRoundUpTime(&stClock) + ullSetting;
    // The record is shared by the calls for many paths, and the smallest due time survives in it.
    // The time of this one path goes back through pullDue for the log line.
    pstSearch->ullMinTime = BAL_GetMinTime(pstSearch->ullMinTime, *pullDue);
}

// Chooses how long a path stays busy, in milliseconds. The short interval needs a TPG with
// bBusyOverOneTime at 0 and a recent enough array version: bytes 2 and 4 qualify, 2 and 3 do not,
// 3 and 0 do. Otherwise the configured interval applies. Both the recovery check and the due-time
// calculation go through here, which keeps them in agreement.
uint64_t BusyIntervalMs(LPM_PATH_T *pstPath)
{
    const uint8_t ucMajor = pstPath->aucArrayVersion[0];
    const uint8_t ucMinor = pstPath->aucArrayVersion[2];
    const bool bNew = ucMajor > 2 || (ucMajor == 2 && ucMinor >= 4);
    if (pstPath->pstTpg != nullptr && pstPath->pstTpg->bBusyOverOneTime == 0 && bNew) {
        return LPM_BUSY_SHORT_INTERVAL_MS;
    }
    return LPM_GetRecoverBusyInterval();
}

}  // namespace

// ---- physical-path recoveries ----------------------------------------------------------------------------

int32_t LPM_INTF_ReliabilityPingRecoverFailback(LPM_PHYPATH_T *pstPhyPath)
{
    static const LPM_RECOVER_ROW_T stRow = {LPM_PING_TASK_RECOVER_FAILBACK, QRV_PHYPATH_IO_FAILBACK,
                                            "phypath{%u} iostate become normal"};
    // Neither blocked nor extended: after failbackdelaytime the path goes back to normal whatever
    // the array capability is.
    RecoverPhyPath(pstPhyPath, stRow, g_lpmPathReliabilityCfg.failbackdelaytime, false, false, __func__);
    return LPM_PING_DONE;
}

int32_t LPM_INTF_ReliabilityPingRecoverNotSteady(LPM_PHYPATH_T *pstPhyPath)
{
    static const LPM_RECOVER_ROW_T stRow = {LPM_PING_TASK_RECOVER_NOT_STEADY, QRV_PHYPATH_IO_NOT_STEADY,
                                            "phypath{%u} iostate become normal"};
    RecoverPhyPath(pstPhyPath, stRow, g_lpmPathReliabilityCfg.ifd_recover_time, false, false, __func__);
    return LPM_PING_DONE;
}

int32_t LPM_INTF_ReliabilityPingRecoverTimeout(LPM_PHYPATH_T *pstPhyPath)
{
    static const LPM_RECOVER_ROW_T stRow = {LPM_PING_TASK_RECOVER_TIMEOUT, QRV_PHYPATH_IO_TIMEOUT,
                                            "phypath{%u} iostate become normal from timeout"};
    // The capability is read before RecoverPhyPath takes the arrays-list lock. A blocked path
    // keeps its timeout state here, however long it has lasted.
    RecoverPhyPath(pstPhyPath, stRow, g_lpmPathReliabilityCfg.tod_recover_time, CodeStream(pstPhyPath), false,
                   __func__);
    return LPM_PING_DONE;
}

int32_t LPM_INTF_ReliabilityPingRecoverIntermittentError(LPM_PHYPATH_T *pstPhyPath)
{
    static const LPM_RECOVER_ROW_T stRow = {LPM_PING_TASK_RECOVER_INTERMITTENT, QRV_PHYPATH_IO_INTERMITTENT,
                                            "phypath{%u} iostate become normal from intermitent error"};
    // Same rule as for the timeout state: with the code-stream capability, elapsed time does not
    // end the intermittent state.
    RecoverPhyPath(pstPhyPath, stRow, g_lpmPathReliabilityCfg.ied_recover_time, CodeStream(pstPhyPath), false,
                   __func__);
    return LPM_PING_DONE;
}

int32_t LPM_INTF_ReliabilityPingRecoverHighLatency(LPM_PHYPATH_T *pstPhyPath)
{
    // The two refusals leave before RecoverPhyPath, so neither the clock nor the task time is
    // touched.
    if (pstPhyPath == nullptr) {
        LPM_REC_LOG(KLS_LOG_DEBUG, "%s", "Input param is invalid!");
        return LPM_PING_REFUSED;
    }
    const uint8_t ucType = pstPhyPath->ucPhyPathPortType;
    if (ucType != 1 && ucType != 3 && ucType != 6) {
        return LPM_PING_REFUSED;
    }
    // Measured before the lock is taken. The result matters only if the path is due: still high
    // restarts the clock, otherwise the path becomes normal.
    const bool bStillHigh = LPM_ReliabilityIsPhyPathHighLatency(pstPhyPath) == 1;
    static const LPM_RECOVER_ROW_T stRow = {LPM_PING_TASK_RECOVER_HIGH_LATENCY, QRV_PHYPATH_IO_HIGH_LATENCY,
                                            "phypath{%u} iostate become normal from high-latency."};
    RecoverPhyPath(pstPhyPath, stRow, g_lpmPathReliabilityCfg.hld_recover_time, false, bStillHigh, __func__);
    return LPM_PING_DONE;
}

// ---- busy recovery ------------------------------------------------------------------------------------------

uint8_t LPM_CheckIfNeedRecoverBusy(LPM_PATH_T *pstPath)
{
    // Both conditions are needed: a path that is not active keeps its busy state until it is
    // active again. The recovery task calls this with stPathLock held.
    if (PathState(pstPath) != QRV_PATH_ACTIVE || PathIo(pstPath) != QRV_PATH_IO_BUSY) {
        return 0;
    }
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    const uint64_t ullSeconds = BusyIntervalMs(pstPath) / 1000;
    // Two ways to recover: the busy interval has passed, or the recover flag asks for it at once.
    // With the short interval of 600000 ms the first becomes true 600 s after stBusyStartTime.
    return Elapsed(stNow, pstPath->stBusyStartTime) >= static_cast<int64_t>(ullSeconds) ||
                   MPI_AtomicRead(&pstPath->stBusyRecoverFlag) == 1
               ? 1
               : 0;
}

// Gives the paths of a TPG the I/O state of their own physical paths. Paths that are still busy
// are skipped, so the caller has to end the busy state first.
void LPM_ReliabilitySyncTpgAllPathesIoStateFromPhyPath(LPM_TPG_T *pstTpg)
{
    LPM_PATH_T *apstPaths[LPM_MAX_PATH_IN_SET] = {};
    MPI_REF_T stRef{};
    // The lookup hands back referenced paths; the loop gives every one back at its end, including
    // those that are skipped or have no physical path.
    const uint32_t uiCount = LPM_INTF_NonRemovingPathsLookupOfTpg(pstTpg, apstPaths, LPM_MAX_PATH_IN_SET, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_PATH_T *pstPath = apstPaths[i];
        if (PathIo(pstPath) != QRV_PATH_IO_BUSY) {
            MPI_REF_T stPhyRef{};
            LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stPhyRef);
            if (pstPhyPath == nullptr) {
                LPM_REC_LOG(KLS_LOG_ERROR,
                            "prepare to synchronize the state of all paths, but current phypath{%u} not exist.",
                            pstPath->uiPathId);
            } else {
                const uint32_t uiPhy = PhyIo(pstPhyPath);
                // Timeout checking is a state of the physical path alone here; the logic path is
                // set to normal instead. LPM_INTF_ReliabilityPingRecoverBusy translates it in the
                // same way.
                if (uiPhy == QRV_PHYPATH_IO_TIMEOUTCHECKING) {
                    LPM_ReliabilityPathSetIoStatus(pstPath, QRV_PATH_IO_NORMAL, 1);
                } else if (PathIo(pstPath) == uiPhy) {
                    LPM_REC_LOG(KLS_LOG_ERROR, "path{%u} iostatus is {%lu}, phypath iostatus is {%lu}.",
                                pstPath->uiPathId, static_cast<unsigned long>(PathIo(pstPath)),
                                static_cast<unsigned long>(uiPhy));
                } else {
                    // The physical state is stored as a logic-path state without conversion, and
                    // compared directly above. This relies on the two sets of states using the
                    // same numbers for the values that can arrive here.
                    LPM_ReliabilityPathSetIoStatus(pstPath, uiPhy, 1);
                }
                LPM_PhyPathDeference(pstPhyPath, &stPhyRef);
            }
        }
        LPM_INTF_PathDeference(pstPath, &stRef);
    }
}

// Ends the busy state for the whole TPG of the path, not just for the path itself. The state that
// replaces busy comes from the physical path, so a path whose physical path is degraded takes over
// that degradation instead of becoming normal.
int32_t LPM_INTF_ReliabilityPingRecoverBusy(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_REC_LOG(KLS_LOG_INFO, "logicpath{%u} prepare to recovery busy, but phypath not exist", pstPath->uiPathId);
        LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_BUSY);
        return LPM_PING_DONE;
    }
    // The check and the clearing of the recover flag form one step under the path lock, so a
    // single request is not used twice.
    MPI_SpinLockEnter(&pstPath->stPathLock);
    if (LPM_CheckIfNeedRecoverBusy(pstPath) == 1) {
        MPI_AtomicSet(&pstPath->stBusyRecoverFlag, 0);
        // Released before the TPG-wide calls below, which work on the other paths as well.
        MPI_SpinLockLeave(&pstPath->stPathLock);
        uint32_t uiState = PhyIo(pstPhyPath);
        if (uiState == QRV_PHYPATH_IO_TIMEOUTCHECKING) {
            uiState = QRV_PHYPATH_IO_NORMAL;
        }
        // First the TPG is given the state of this one physical path, then the synchronisation
        // corrects the paths that belong to other physical paths. The order matters because the
        // synchronisation passes over paths that are still busy.
        LPM_ReliabilityTpgSetAllPathesIoState(pstPath->pstTpg, uiState);
        if (pstPath->pstTpg != nullptr) {
            LPM_ReliabilitySyncTpgAllPathesIoStateFromPhyPath(pstPath->pstTpg);
            // With the mark cleared, BusyIntervalMs can choose the short interval again the next
            // time a path of this TPG becomes busy.
            pstPath->pstTpg->bBusyOverOneTime = 0;
        }
    } else {
        // A request left over from a busy state that has already ended is dropped; otherwise it
        // would end a later busy state before its interval.
        if (PathIo(pstPath) != QRV_PATH_IO_BUSY && MPI_AtomicRead(&pstPath->stBusyRecoverFlag) == 1) {
            MPI_AtomicSet(&pstPath->stBusyRecoverFlag, 0);
        }
        MPI_SpinLockLeave(&pstPath->stPathLock);
    }
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_BUSY);
    return LPM_PING_DONE;
}

// ---- intermittent-error creation ------------------------------------------------------------------------------

uint8_t LPM_ReliabilityCheckIfNeedDegrade(LPM_PATH_T *pstPath)
{
    const LPM_PATH_RELIABILITY_CFG_T &c = g_lpmPathReliabilityCfg;
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    // Before the window is over the function returns without touching the counters, so they go on
    // accumulating.
    if (Elapsed(stNow, pstPath->stIntermittentStartTime) < static_cast<int64_t>(c.ied_time)) {
        return 0;
    }
    // Read and cleared in one step each, so a completion that lands in between is not lost.
    LPM_PATH_RELIABILITY_DATA_T &d = pstPath->stPathReliabilityData;
    // From here on the counters have been emptied, whatever the decision below is. The cast
    // through uint32_t keeps a counter that has passed the signed maximum positive when it is
    // widened to 64 bits.
    const auto ullE = static_cast<uint64_t>(static_cast<uint32_t>(
        std::atomic_ref<int32_t>(d.stCmdUnknownErrorCount.iValue).exchange(0)));
    const auto ullB =
        static_cast<uint64_t>(static_cast<uint32_t>(std::atomic_ref<int32_t>(d.stCmdBusyCount.iValue).exchange(0)));
    const auto ullS =
        static_cast<uint64_t>(static_cast<uint32_t>(std::atomic_ref<int32_t>(d.stCmdSuccessCount.iValue).exchange(0)));
    const uint64_t ullT = ullE + ullB + ullS;
    const uint32_t uiIo = PathIo(pstPath);
    // No unknown errors, a state that already carries another degradation, or too few commands end
    // the check. The test for zero errors also guarantees that ullT is not 0 in the division
    // below.
    if (ullE == 0 ||
        (uiIo != QRV_PATH_IO_NORMAL && uiIo != QRV_PATH_IO_FAILBACK && uiIo != QRV_PATH_IO_SENSITIVE_DELAYED) ||
        ullT < c.ied_min_io) {
        return 0;
    }
    // Integer percentage of unknown errors among all counted commands. With 5 errors, 5 busy and
    // 90 successes the total is 100 and the share 5, so a threshold of 5 degrades the path and a
    // threshold of 6 does not. Busy results enlarge the total but do not count as errors.
    if (ullE * 100 / ullT < c.ied_threshold) {
        return 0;
    }
    const uint32_t uiState = PathState(pstPath);
    // A path that has failed is already out of use as such and gets no additional I/O degradation.
    if (uiState == QRV_PATH_FAILED || uiState == QRV_PATH_FAILED_CHECKING) {
        LPM_REC_LOG(KLS_LOG_DEBUG, "path{%u} failed before set intermittent error degrade.", pstPath->uiPathId);
        return 0;
    }
    return 1;
}

int32_t LPM_INTF_ReliabilityPingCreatIntermittentError(LPM_PATH_T *pstPath)
{
    LPM_PATH_RELIABILITY_DATA_T &d = pstPath->stPathReliabilityData;
    // With a threshold of 0 or reliability switched off, the error count is emptied on each run,
    // so errors collected in that time do not count once the feature is enabled. The task time is
    // not refreshed on this way out.
    if (g_lpmPathReliabilityCfg.ied_threshold == 0 || LPM_GetReliabilityEnable() == 0) {
        MPI_AtomicSet(&d.stCmdUnknownErrorCount, 0);
        return LPM_PING_DONE;
    }
    // Copied before the check, because the check empties the counters and the warning below would
    // print zeros. Commands that complete between the copy and the check make the printed values
    // slightly lower than the judged ones.
    const auto ulE = static_cast<unsigned long>(static_cast<uint32_t>(MPI_AtomicRead(&d.stCmdUnknownErrorCount)));
    const auto ulB = static_cast<unsigned long>(static_cast<uint32_t>(MPI_AtomicRead(&d.stCmdBusyCount)));
    const auto ulS = static_cast<unsigned long>(static_cast<uint32_t>(MPI_AtomicRead(&d.stCmdSuccessCount)));
    if (LPM_ReliabilityCheckIfNeedDegrade(pstPath) == 1) {
        LPM_ReliabilityPathSetIoStatus(pstPath, QRV_PATH_IO_INTERMITTENT, 1);
        LPM_DISK_T *pstDisk = pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
        LPM_REC_LOG(KLS_LOG_WARN,
                    "Set path io state to unknown error, disk {%u},tpg {%u}, path {%u}, unknown error {%lu}, busy "
                    "error {%lu}, success error {%lu}.",
                    pstDisk != nullptr ? pstDisk->uiDiskId : 0, pstPath->uiTpgId, pstPath->uiPathId, ulE, ulB, ulS);
        // The logic path is degraded first and then the physical path is processed. If the
        // physical path can no longer be found, the logic path keeps its new state.
        MPI_REF_T stRef{};
        LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stRef);
        if (pstPhyPath == nullptr) {
            LPM_REC_LOG(KLS_LOG_ERROR, "phypath{%u} lookup fail", pstPath->uiPathId);
        } else {
            LPM_ReliabilityIntermittentErrPhyPathProc(pstPhyPath, LPM_ReliabilityPhyPathCapability(pstPhyPath));
            LPM_PhyPathDeference(pstPhyPath, &stRef);
        }
    }
    LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_CREATE_INTERMITTENT);
    return LPM_PING_DONE;
}

// ---- sensitive delay ------------------------------------------------------------------------------------------

uint8_t LPM_ReliabilitySensitiveDelayedCheck(LPM_PATH_T *pstPath)
{
    // A threshold of 0 switches the check off. Otherwise it tells whether the time since the start
    // recorded for the path has reached the threshold, in milliseconds: with 500, a delay of 499
    // gives 0 and a delay of 500 gives 1.
    const uint32_t uiThreshold = g_lpmPathReliabilityCfg.sdd_threshold;
    if (uiThreshold == 0) {
        return 0;
    }
    const uint64_t ullNow = MPI_GetPowerOnTicks();
    const uint64_t ullLast = LPM_PathSDStart(pstPath);
    // The start may be moved by another thread after ullNow was read. If it is not earlier than
    // now the delay counts as 0, which avoids the wrap of the unsigned subtraction.
    const uint64_t ullDelay = ullLast < ullNow ? MPI_TicksToMilliSec(ullNow - ullLast) : 0;
    if (ullDelay < uiThreshold) {
        return 0;
    }
    LPM_REC_LOG(KLS_LOG_INFO, "Ping detect plunid {%llu} path {%u} IO count {%lu} delay time is {%llu ms} more than {%u ms}.",
                static_cast<unsigned long long>(pstPath->ullPLunId), pstPath->uiPathId,
                static_cast<unsigned long>(LPM_PathSDIoCount(pstPath)),
                static_cast<unsigned long long>(ullDelay), uiThreshold);
    return 1;
}

// Both enters and ends the sensitive-delay state. A path with pending I/O that is over the
// threshold enters the state, or has its recovery clock restarted if it is already in it. A path
// in the state that is no longer over the threshold, or has no pending I/O, goes on to the
// recovery check. Paths that are not active, or are being checked in another state, are left
// alone.
int32_t LPM_INTF_PingUpdateLogicPathSensitiveDelayed(LPM_PATH_T *pstPath)
{
    const uint32_t uiState = PathState(pstPath);
    if (uiState != QRV_PATH_ACTIVE && uiState != QRV_PATH_ACTIVE_CHECKING) {
        return LPM_PING_DONE;
    }
    const uint32_t uiIo = PathIo(pstPath);
    if (LPM_PathSDIoCount(pstPath) != 0) {
        if (uiIo != QRV_PATH_IO_SENSITIVE_DELAYED) {
            // Only a normal or failback path may enter the state, so a stronger degradation such
            // as busy or intermittent is not overwritten.
            if (LPM_GetReliabilityEnable() != 0 && (uiIo == QRV_PATH_IO_NORMAL || uiIo == QRV_PATH_IO_FAILBACK) &&
                LPM_ReliabilitySensitiveDelayedCheck(pstPath) == 1) {
                LPM_ReliabilitySensitiveDelayedSet(pstPath);
            }
            return LPM_PING_DONE;
        }
        if (LPM_ReliabilitySensitiveDelayedCheck(pstPath) == 1) {
            // Still delayed: the recovery time counts from the last run that saw a delay, not from
            // the moment the state was entered.
            MPI_GetPowerOnTime(&pstPath->stSensitiveDelayTime);
            return LPM_PING_DONE;
        }
    } else if (uiIo != QRV_PATH_IO_SENSITIVE_DELAYED) {
        return LPM_PING_DONE;
    }
    // Reached only by a path in the sensitive-delay state without a current delay over the
    // threshold.
    LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_SENSITIVE_DELAY);
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    const uint32_t uiRecover = g_lpmPathReliabilityCfg.sdd_recover_time;
    // Strictly longer than the setting, while RecoverPhyPath accepts equality. With a clock of
    // 1000 s and a setting of 60, the path is still degraded at 1060 and recovers at 1061.
    if (Elapsed(stNow, pstPath->stSensitiveDelayTime) > static_cast<int64_t>(uiRecover)) {
        // Normal is the default, also when the physical path cannot be found. If the physical path
        // is still in failback, the logic path returns to failback, so that its delay is not cut
        // short by this recovery.
        uint32_t uiNew = QRV_PATH_IO_NORMAL;
        MPI_REF_T stRef{};
        LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stRef);
        if (pstPhyPath != nullptr) {
            if (PhyIo(pstPhyPath) == QRV_PHYPATH_IO_FAILBACK) {
                uiNew = QRV_PATH_IO_FAILBACK;
            }
            LPM_PhyPathDeference(pstPhyPath, &stRef);
        }
        LPM_ReliabilityPathSetIoStatus(pstPath, uiNew, 1);
        LPM_REC_LOG(KLS_LOG_INFO,
                    "Ping detect plunid {%llu} path {%u} recover from sensitive delay degrade, threshold is {%u s}.",
                    static_cast<unsigned long long>(pstPath->ullPLunId), pstPath->uiPathId, uiRecover);
    }
    return LPM_PING_DONE;
}

// ---- due times --------------------------------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverFailbackTime(LPM_PHYPATH_T *pstPhyPath,
                                                                LPM_PING_MIN_TIME_T *pstSearch)
{
    // The same state conditions as in RecoverPhyPath, so only a path that the task could recover
    // contributes a due time. A path that does not match leaves the search record unchanged, and
    // the result is MPI_RET_OK in both cases.
    if (pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE && PhyIo(pstPhyPath) == QRV_PHYPATH_IO_FAILBACK) {
        uint64_t ullDue = 0;
        const uint32_t uiSetting = g_lpmPathReliabilityCfg.failbackdelaytime;
        FoldDueTime(pstPhyPath->stIoStateTime, uiSetting, pstSearch, &ullDue);
        LPM_REC_LOG(KLS_LOG_INFO, "physical path{%u} failback time is {%lu}, current min time is {%lu},interval is {%u}",
                    pstPhyPath->uiPhyPathId, static_cast<unsigned long>(ullDue),
                    static_cast<unsigned long>(pstSearch->ullMinTime), uiSetting);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverNotSteadyTime(LPM_PHYPATH_T *pstPhyPath,
                                                                 LPM_PING_MIN_TIME_T *pstSearch)
{
    if (pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE && PhyIo(pstPhyPath) == QRV_PHYPATH_IO_NOT_STEADY) {
        uint64_t ullDue = 0;
        const uint32_t uiSetting = g_lpmPathReliabilityCfg.ifd_recover_time;
        // Uses the clock and the setting that the not-steady task compares; if they differed, the
        // task would be woken before the path is due, or too late.
        FoldDueTime(pstPhyPath->stIoStateTime, uiSetting, pstSearch, &ullDue);
        LPM_REC_LOG(KLS_LOG_INFO,
                    "physical path{%u} not steady time is {%lu}, current min time is {%lu}, interval is {%u}",
                    pstPhyPath->uiPhyPathId, static_cast<unsigned long>(ullDue),
                    static_cast<unsigned long>(pstSearch->ullMinTime), uiSetting);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverTimeoutTime(LPM_PHYPATH_T *pstPhyPath,
                                                               LPM_PING_MIN_TIME_T *pstSearch)
{
    // Leaves out code-stream arrays because the timeout task is blocked for them. A due time for
    // such a path would lie in the past after a while and keep bringing the task forward for
    // nothing.
    if (pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE && PhyIo(pstPhyPath) == QRV_PHYPATH_IO_TIMEOUT &&
        !CodeStream(pstPhyPath)) {
        uint64_t ullDue = 0;
        const uint64_t ullSetting = g_lpmPathReliabilityCfg.tod_recover_time;
        FoldDueTime(pstPhyPath->stIoStateTime, ullSetting, pstSearch, &ullDue);
        LPM_REC_LOG(KLS_LOG_INFO, "physical path{%u} timeout time is {%lu}, current min time is {%lu}, interval is {%ld}",
                    pstPhyPath->uiPhyPathId, static_cast<unsigned long>(ullDue),
                    static_cast<unsigned long>(pstSearch->ullMinTime), static_cast<long>(ullSetting));
    }
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverIntermittentTime(LPM_PHYPATH_T *pstPhyPath,
                                                                    LPM_PING_MIN_TIME_T *pstSearch)
{
    // As for timeout, the capability test mirrors the blocked argument of the intermittent
    // recovery.
    if (pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE &&
        PhyIo(pstPhyPath) == QRV_PHYPATH_IO_INTERMITTENT && !CodeStream(pstPhyPath)) {
        uint64_t ullDue = 0;
        const uint32_t uiSetting = g_lpmPathReliabilityCfg.ied_recover_time;
        FoldDueTime(pstPhyPath->stIoStateTime, uiSetting, pstSearch, &ullDue);
        LPM_REC_LOG(KLS_LOG_INFO,
                    "physical path{%u} unknown error time is {%lu}, current min time is {%lu}, interval is {%u}",
                    pstPhyPath->uiPhyPathId, static_cast<unsigned long>(ullDue),
                    static_cast<unsigned long>(pstSearch->ullMinTime), uiSetting);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverLatencyTime(LPM_PHYPATH_T *pstPhyPath,
                                                               LPM_PING_MIN_TIME_T *pstSearch)
{
    if (pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE &&
        PhyIo(pstPhyPath) == QRV_PHYPATH_IO_HIGH_LATENCY) {
        uint64_t ullDue = 0;
        const uint32_t uiSetting = g_lpmPathReliabilityCfg.hld_recover_time;
        // Measured from stHighLatencyTime, which the recovery task moves forward while the latency
        // stays high, so the due time moves along with it.
        FoldDueTime(pstPhyPath->stHighLatencyTime, uiSetting, pstSearch, &ullDue);
        LPM_REC_LOG(KLS_LOG_INFO,
                    "physical path{%u} high latency time is {%lu}, current min time is {%lu}, interval is {%u}",
                    pstPhyPath->uiPhyPathId, static_cast<unsigned long>(ullDue),
                    static_cast<unsigned long>(pstSearch->ullMinTime), uiSetting);
    }
    return MPI_RET_OK;
}

// The logic-path counterpart of the functions above: one entry for three tasks, chosen by the id
// in the search record. Each case repeats the conditions under which its task would act, and a
// path that does not meet them leaves the minimum as it was.
MPI_RESULT_E LPM_INTF_ReliabilityPingGetMinTaskTimeForEachLogicPath(LPM_PATH_T *pstPath,
                                                                    LPM_PING_MIN_TIME_T *pstSearch)
{
    const LPM_PATH_RELIABILITY_CFG_T &c = g_lpmPathReliabilityCfg;
    const uint32_t uiState = PathState(pstPath);
    const uint32_t uiIo = PathIo(pstPath);
    uint64_t ullDue = 0;
    switch (pstSearch->uiTaskId) {
        case LPM_PING_TASK_RECOVER_BUSY:
            if (uiState == QRV_PATH_ACTIVE && uiIo == QRV_PATH_IO_BUSY) {
                const uint64_t ullMs = BusyIntervalMs(pstPath);
                // The interval is in milliseconds and the clock in seconds, hence the division, as
                // in LPM_CheckIfNeedRecoverBusy. The log line below prints the interval in
                // milliseconds.
                FoldDueTime(pstPath->stBusyStartTime, ullMs / 1000, pstSearch, &ullDue);
                LPM_REC_LOG(KLS_LOG_INFO,
                            "logical path{%u} busy time is {%lu}, current min time is {%lu}, interval is {%lu}",
                            pstPath->uiPathId, static_cast<unsigned long>(ullDue),
                            static_cast<unsigned long>(pstSearch->ullMinTime), static_cast<unsigned long>(ullMs));
            }
            break;
        case LPM_PING_TASK_CREATE_INTERMITTENT:
            // A path without unknown errors needs no wake-up, since the degrade check would turn
            // it down anyway. The minimum number of commands and the error share are not tested
            // here; they are judged when the window has ended.
            if (uiState == QRV_PATH_ACTIVE &&
                (uiIo == QRV_PATH_IO_NORMAL || uiIo == QRV_PATH_IO_FAILBACK || uiIo == QRV_PATH_IO_SENSITIVE_DELAYED) &&
                MPI_AtomicRead(&pstPath->stPathReliabilityData.stCmdUnknownErrorCount) != 0) {
                FoldDueTime(pstPath->stIntermittentStartTime, c.ied_time, pstSearch, &ullDue);
                LPM_REC_LOG(KLS_LOG_INFO,
                            "logical path{%u} creat intermittent time is {%lu}, current min time is {%lu}, interval "
                            "is {%u}",
                            pstPath->uiPathId, static_cast<unsigned long>(ullDue),
                            static_cast<unsigned long>(pstSearch->ullMinTime), c.ied_time);
            }
            break;
        case LPM_PING_TASK_SENSITIVE_DELAY:
            // A path under active checking is accepted too, because the sensitive-delay task
            // handles both states.
            if ((uiState == QRV_PATH_ACTIVE || uiState == QRV_PATH_ACTIVE_CHECKING) &&
                uiIo == QRV_PATH_IO_SENSITIVE_DELAYED) {
                FoldDueTime(pstPath->stSensitiveDelayTime, c.sdd_recover_time, pstSearch, &ullDue);
                LPM_REC_LOG(KLS_LOG_INFO,
                            "logical path{%u} create sensitive delay time is {%lu}, current min time is {%lu}, "
                            "interval is {%u}",
                            pstPath->uiPathId, static_cast<unsigned long>(ullDue),
                            static_cast<unsigned long>(pstSearch->ullMinTime), c.sdd_recover_time);
            }
            break;
        default:
            // An unknown id is only logged: the minimum stays unchanged and the caller still
            // receives MPI_RET_OK. A new logic-path task that depends on due times needs its own
            // case here.
            LPM_REC_LOG(KLS_LOG_ERROR, "not support logicpath task id{%d}", static_cast<int32_t>(pstSearch->uiTaskId));
            break;
    }
    return MPI_RET_OK;
}
