// I/O states of logical and physical paths: the single place where they are written, with the
// trespass delays of the disk, the counter resets, the path-set re-selection, the copies from a
// physical path to its logical paths, whole target port groups, the clearing when a physical
// path fails, failback when it comes back, attach and detach, potential faults, quick recovery
// and the owner/working TPG check.
#include <cstring>

#include "kls_log.h"
#include "kls_print.h"
#include "lbs.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_ping.h"
#include "lpm_reliab.h"
#include "lpm_tpg.h"

// State lives in atomics on the logical and physical path objects, and most changes of a logical
// path run through LPM_ReliabilityPathSetIoStatus, whose helpers still need the old state when
// they run. A change of a physical path goes to its logical paths first and to its own record
// after that, together with a time stamp and an update of the ping task that handles the recovery.
// Objects come from lookups that take a reference, which is given back once the object has been
// handled. Several changes of the physical state are made under the arrays-list lock, and that
// lock is left before anything is copied to logical paths.
#define LPM_STATE_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_RELIAB_FILE_ID, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Added to the present time in LPM_ClearPhyPathIoStatus, so that the state time of a path in
// FAILBACK or NOT_STEADY lies far in the future until LPM_INTF_ReliabilityUpdateRecoverTime writes
// the real time again.
constexpr uint64_t LPM_FAILED_CLOCK_AHEAD_S = 31536000;  // 365 days
// Upper bound of paths taken from one disk in a single lookup. With 8-byte pointers the buffer is
// 32 KiB, too much for a small stack, hence the heap.
constexpr uint32_t LPM_MAX_DISK_PATHS = 4096;
constexpr uint32_t LPM_PING_TASK_OWN_WORK_CHECK = 34;
constexpr uint32_t LPM_TRACE_LEVEL = 16;

// Indexed by state minus 18, with entry 0 for anything out of range. NORMAL therefore has to be 19
// to find entry 1, and NOT_READY 28 to find entry 10; a new state must be added here in the same
// order as its value.
const char *const g_lpmPathIoList[] = {
    "unknown path io state", "QRV_PATH_IO_NORMAL", "QRV_PATH_IO_FAILBACK", "QRV_PATH_IO_BUSY",
    "QRV_PATH_IO_INTERMITTENT", "QRV_PATH_IO_NOT_STEADY", "QRV_PATH_IO_TIMEOUT", "QRV_PATH_IO_HIGH_LATENCY",
    "QRV_PATH_IO_SENSITIVE_DELAYED", "QRV_PATH_IO_POTENTIAL_FAULT", "QRV_PATH_IO_NOT_READY",
};
// Same positions as the logical table, because state numbers are handed across between the two
// kinds of path. Entry 3 is the one that differs: BUSY of a logical path has the number of
// TIMEOUTCHECKING of a physical path.
const char *const g_lpmPhypathIoList[] = {
    "unknown path io state", "QRV_PHYPATH_IO_NORMAL", "QRV_PHYPATH_IO_FAILBACK", "QRV_PHYPATH_IO_TIMEOUTCHECKING",
    "QRV_PHYPATH_IO_INTERMITTENT", "QRV_PHYPATH_IO_NOT_STEADY", "QRV_PHYPATH_IO_TIMEOUT",
    "QRV_PHYPATH_IO_HIGH_LATENCY", "QRV_PHYPATH_IO_SENSITIVE_DELAYED", "QRV_PHYPATH_IO_POTENTIAL_FAULT",
    "QRV_PHYPATH_IO_NOT_READY",
};

uint32_t PathIo(LPM_PATH_T *pstPath)
{
    // This is a snapshot that may be outdated at once, so code that tests the state several times
    // keeps the result in a local variable.
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathIoState));
}

uint32_t PhyIo(LPM_PHYPATH_T *pstPhyPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPhyPath->stPhyPathIoState));
}

void Now(MPI_TIME_T *pstTime)
{
    MPI_GetPowerOnTime(pstTime);
}

LPM_DISK_T *PathDisk(LPM_PATH_T *pstPath)
{
    // The result is null for a path that is not yet tied to a target port group, so callers have
    // to test it before they use the disk.
    return pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
}

bool Versioned(const LPM_PATH_T *pstPath)
{
    // Either byte 0 or byte 2 being set is enough; byte 1 is not looked at. The result gates the
    // timeout and sensitive-delay branches of the trespass delay, but not the busy branch.
    return pstPath->aucArrayVersion[0] != 0 || pstPath->aucArrayVersion[2] != 0;
}

void ClearCounters(LPM_PATH_T *pstPath)
{
    // The four counters are set one by one, not as a unit, so a command that completes meanwhile
    // may be counted in one that has already been cleared.
    LPM_PATH_RELIABILITY_DATA_T &d = pstPath->stPathReliabilityData;
    MPI_AtomicSet(&d.stCmdSuccessCount, 0);
    MPI_AtomicSet(&d.stCmdBusyCount, 0);
    MPI_AtomicSet(&d.stCmdTimeoutCount, 0);
    MPI_AtomicSet(&d.stCmdUnknownErrorCount, 0);
}

// Runs fn on every logical path through the physical path, each held during the call.
template <class Fn>
uint32_t ForEachPathOfId(uint32_t uiPhyPathId, uint32_t uiMax, Fn fn)
{
    // The limit is often the number of disks, which can be 0; leaving here avoids asking for a
    // buffer of no bytes.
    if (uiMax == 0) {
        return 0;
    }
    const uint32_t uiBytes = uiMax * static_cast<uint32_t>(sizeof(LPM_PATH_T *));
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        LPM_STATE_LOG(KLS_LOG_ERROR, "%s.", "Allocating pathes array buffer fail");
        return 0;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    // The lookup writes at most uiMax pointers and reports how many in uiCount, so the loop below
    // must go by uiCount and not by the size of the buffer.
    LPM_INTF_PathsLookupById(uiPhyPathId, ppstPaths, uiMax, &uiCount, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        fn(ppstPaths[i]);
        // The reference ends as soon as fn returns, so fn must not keep the pointer for later use.
        LPM_INTF_PathDeference(ppstPaths[i], &stRef);
    }
    MPI_MemFree(ppstPaths, uiBytes);
    return uiCount;
}

void SetDelays(LPM_PATH_T *pstPath, int32_t iSeconds, uint32_t uiState)
{
    LPM_DISK_T *pstDisk = PathDisk(pstPath);
    if (pstDisk == nullptr) {
        return;
    }
    // The write lock is taken here, around the one call that changes the remaining time, so the
    // branches that choose a delay run without it.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LPM_INTF_FailoverSetRemainTime(pstDisk, iSeconds, uiState);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
}

}  // namespace

const char *LPM_ReliabilityPathIoName(uint32_t uiState)
{
    // The range test has to guard the subtraction: the values are unsigned, and state 0 would give
    // 0 - 18 = 4294967278, far outside the table.
    return uiState >= QRV_PATH_IO_NORMAL && uiState <= QRV_PATH_IO_NOT_READY ? g_lpmPathIoList[uiState - 18]
                                                                             : g_lpmPathIoList[0];
}

const char *LPM_ReliabilityPhyPathIoName(uint32_t uiState)
{
    return uiState >= QRV_PHYPATH_IO_NORMAL && uiState <= QRV_PHYPATH_IO_NOT_READY
               ? g_lpmPhypathIoList[uiState - 18]
               : g_lpmPhypathIoList[0];
}

uint32_t LPM_ReliabilityPhyPathCapability(const LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath == nullptr || pstPhyPath->pstArray == nullptr) {
        return 0;
    }
    // A capability counts when either protocol reports it. A path without an array yields 0, so a
    // caller that finds a bit set also knows that pstArray is not null.
    return pstPhyPath->pstArray->scsiCapability | pstPhyPath->pstArray->nvmeCapability;
}

void LPM_ReliabilityPhyPathEvent(const char *pcFunc, uint32_t uiLine, LPM_PHYPATH_T *pstPhyPath, const char *pcWord)
{
    // The event text begins with the array's serial number, so a path without an array reports
    // nothing.
    if (pstPhyPath->pstArray == nullptr) {
        return;
    }
    const char *pcSn = pstPhyPath->pstArray->aucArraySn;
    // The presence of the word decides both the type number and the sentence: a degrade is
    // reported as 5, a failure as 7.
    const uint32_t uiType = pcWord != nullptr ? 5 : 7;
    // The serial, the time and the queueing of the event in one order with the other events.
    const KLS_EVENT_ORDER_T stEventOrder(KLS_MOD_EVENT);
    const unsigned long ulTran = static_cast<unsigned long>(KLS_GetEventLogTranNum());
    // The fixed part of the degrade sentence takes 32 characters, which leaves 31 for the word
    // before snprintf cuts it.
    char acHead[64] = {};
    if (pcWord != nullptr) {
        (void)snprintf(acHead, sizeof(acHead), "Physical path becomes %s degrade: ", pcWord);
    } else {
        (void)snprintf(acHead, sizeof(acHead), "Physical path becomes failed: ");
    }
    if (pstPhyPath->ucPhyPathPortType == 3) {
        char acIni[256] = {};
        char acIp[41] = {};
        char acTgt[256] = {};
        // The log gets the converted copies of both port names, while the address on the next line
        // has to be read from the unconverted initiator name.
        LPM_ConvertPortStrToSecure(acIni, sizeof(acIni), pstPhyPath->szInitiatorWWN, 3);
        LPM_GetIPfromInitiatorWwn(pstPhyPath->szInitiatorWWN, acIp, sizeof(acIp));
        LPM_ConvertPortStrToSecure(acTgt, sizeof(acTgt), pstPhyPath->szTargetWWN, 3);
        // The precision of 223 limits how much of each name goes into the message, although the
        // buffers hold up to 255 characters.
        KLS_LogPrint(KLS_MOD_EVENT, LPM_RELIAB_FILE_ID, uiLine, KLS_LOG_INFO, pcFunc,
                     "[%u][%s][%u][%lu]%sInitiator WWN {%.223s::%s::%u}, Target WWN {%.223s::%u}.", 3u, pcSn,
                     uiType, ulTran, acHead, acIni, acIp, pstPhyPath->uiHostId, acTgt, pstPhyPath->uiTgtId);
        return;
    }
    KLS_LogPrint(KLS_MOD_EVENT, LPM_RELIAB_FILE_ID, uiLine, KLS_LOG_INFO, pcFunc,
                 "[%u][%s][%u][%lu]%sInitiator WWN {%s}, Target WWN {%s}.", 3u, pcSn, uiType, ulTran, acHead,
                 pstPhyPath->szInitiatorWWN, pstPhyPath->szTargetWWN);
}

// ---- logical paths ---------------------------------------------------------------------------------------

void LPM_ReliabilityStartLunTresPassDelay(LPM_PATH_T *pstPath, uint32_t uiNew)
{
    // The old state is read from the path itself, so this function only works while the new state
    // has not been stored yet.
    const uint32_t uiOld = PathIo(pstPath);
    LPM_DISK_T *pstDisk = PathDisk(pstPath);
    const uint32_t uiDiskId = pstDisk != nullptr ? pstDisk->uiDiskId : 0;
    const bool bVersioned = Versioned(pstPath);
    const auto lTimeout = static_cast<int32_t>(LPM_GetTimeoutLunTrespassDelayTime());
    const auto lSensitive = static_cast<int32_t>(LPM_GetSensitiveLunTrespassDelayTime());
    if ((uiOld == QRV_PATH_IO_BUSY && uiNew == QRV_PATH_IO_NORMAL) ||
        ((uiOld == QRV_PATH_IO_NORMAL || uiOld == QRV_PATH_IO_BUSY) && uiNew == QRV_PATH_IO_BUSY)) {
        LPM_STATE_LOG(KLS_LOG_INFO, "disk {%u} path{%u} change io state with busy, then set remain time 0.", uiDiskId,
                      pstPath->uiPathId);
        // Covers NORMAL to BUSY, BUSY to BUSY and BUSY to NORMAL. None of them may leave a waiting
        // time on the disk, whatever array version the path reports.
        SetDelays(pstPath, 0, QRV_PATH_IO_NORMAL);
    } else if (bVersioned && ((uiOld == QRV_PATH_IO_TIMEOUT && uiNew == QRV_PATH_IO_NORMAL) ||
                              ((uiOld == QRV_PATH_IO_NORMAL || uiOld == QRV_PATH_IO_TIMEOUT) &&
                               uiNew == QRV_PATH_IO_TIMEOUT) ||
                              (uiOld == QRV_PATH_IO_SENSITIVE_DELAYED && uiNew == QRV_PATH_IO_TIMEOUT))) {
        LPM_STATE_LOG(KLS_LOG_INFO, "disk {%u} path{%u} change io state with timeout, then set remain time %lu s.",
                      uiDiskId, pstPath->uiPathId, static_cast<unsigned long>(lTimeout));
        // TIMEOUT to NORMAL also gets the full delay instead of clearing it, unlike the busy case.
        // SENSITIVE_DELAYED to TIMEOUT replaces the sensitive delay by the timeout one.
        SetDelays(pstPath, lTimeout, QRV_PATH_IO_TIMEOUT);
    } else if (bVersioned && (uiOld == QRV_PATH_IO_NORMAL || uiOld == QRV_PATH_IO_FAILBACK) &&
               uiNew == QRV_PATH_IO_SENSITIVE_DELAYED) {
        LPM_STATE_LOG(KLS_LOG_INFO,
                      "disk {%u} path{%u} change io state with sensitive delay, then set remain time %lu s.", uiDiskId,
                      pstPath->uiPathId, static_cast<unsigned long>(lSensitive));
        // Entering from FAILBACK counts like entering from NORMAL. A repeated SENSITIVE_DELAYED
        // matches no branch, so the delay that is already running is not started again.
        SetDelays(pstPath, lSensitive, QRV_PATH_IO_SENSITIVE_DELAYED);
    } else if (bVersioned && uiOld == QRV_PATH_IO_SENSITIVE_DELAYED && uiNew != QRV_PATH_IO_SENSITIVE_DELAYED) {
        LPM_STATE_LOG(KLS_LOG_INFO, "disk {%u} path{%u} change io state from sensitive delay, then set remain time 0.",
                      uiDiskId, pstPath->uiPathId);
        // Leaving SENSITIVE_DELAYED ends its delay at once. The change to TIMEOUT would match this
        // condition too, so the timeout branch must stay ahead of it in the chain.
        SetDelays(pstPath, 0, QRV_PATH_IO_SENSITIVE_DELAYED);
    }
}

void LPM_ReliabilityPathClearDataForIoStatus(LPM_PATH_T *pstPath, uint32_t uiNew)
{
    const uint32_t uiOld = PathIo(pstPath);
    const bool bFromDegraded = uiOld == QRV_PATH_IO_BUSY || uiOld == QRV_PATH_IO_INTERMITTENT ||
                               uiOld == QRV_PATH_IO_NOT_STEADY || uiOld == QRV_PATH_IO_TIMEOUT;
    // Counters restart only when the path crosses the border between NORMAL and a degraded state.
    // NORMAL to TIMEOUT and TIMEOUT to NORMAL clear them, TIMEOUT to BUSY keeps them, and so does
    // FAILBACK to NORMAL, as FAILBACK is not in the list above.
    if ((bFromDegraded && uiNew == QRV_PATH_IO_NORMAL) || (uiOld == QRV_PATH_IO_NORMAL && uiNew != QRV_PATH_IO_NORMAL)) {
        ClearCounters(pstPath);
    }
}

void LPM_INTF_ReliabilityPathStateDataClear(LPM_PATH_T *pstPath)
{
    // Clears whatever state the path is in, in contrast to the function above, which looks at the
    // transition first.
    if (pstPath != nullptr) {
        ClearCounters(pstPath);
    }
}

// The side effects run also when the state does not change: a repeated TIMEOUT restarts the
// trespass delay and the path sets are chosen again.
void LPM_ReliabilityPathSetIoStatus(LPM_PATH_T *pstPath, uint32_t uiIoState, uint8_t ucLog)
{
    if (pstPath == nullptr) {
        return;
    }
    const uint32_t uiOld = PathIo(pstPath);
    LPM_DISK_T *pstDisk = PathDisk(pstPath);
    // Only a real change is logged. Callers that set many paths pass 0 for ucLog, which lowers
    // their lines to debug level.
    if (uiOld != uiIoState) {
        LPM_STATE_LOG(ucLog == 1 ? KLS_LOG_INFO : KLS_LOG_DEBUG, "set disk{%u} path{%u} io status form {%s} to {%s}.",
                      pstDisk != nullptr ? pstDisk->uiDiskId : 0, pstPath->uiPathId, LPM_ReliabilityPathIoName(uiOld),
                      LPM_ReliabilityPathIoName(uiIoState));
    }
    // This call and the next must come before the store, since both read the old state from the
    // path. After it, NORMAL to TIMEOUT would look like TIMEOUT to TIMEOUT and the counters would
    // not be cleared.
    LPM_ReliabilityStartLunTresPassDelay(pstPath, uiIoState);
    LPM_ReliabilityPathClearDataForIoStatus(pstPath, uiIoState);
    MPI_AtomicSet(&pstPath->stPathIoState, static_cast<int32_t>(uiIoState));
    if (pstDisk != nullptr) {
        // The selection comes after the store so that it works with the new state. The last
        // argument is 0 when the path had no state before.
        INTF_LPM_LbSelectOptimalPathSet(pstDisk, 1, uiOld != 0 ? 1 : 0);
    }
}

void LPM_ReliabilitySyncPhyPathIoStateToLogicPath(uint32_t uiPhyPathId, uint32_t uiState)
{
    LPM_STATE_LOG(KLS_LOG_INFO, "all path of phypath {%u} set iostatus to {%s}.", uiPhyPathId,
                  LPM_ReliabilityPathIoName(uiState));
    (void)ForEachPathOfId(uiPhyPathId, LPM_INTF_DisksGetAllCount(), [&](LPM_PATH_T *pstPath) {
        // A BUSY logical path keeps its state, because busy is tracked for the single path and a
        // change of the physical path does not end it.
        if (PathIo(pstPath) != QRV_PATH_IO_BUSY) {
            LPM_ReliabilityPathSetIoStatus(pstPath, uiState, 0);
        }
    });
}

void LPM_ReliabilityTpgSetAllPathesIoState(LPM_TPG_T *pstTpg, uint32_t uiState)
{
    if (pstTpg == nullptr) {
        return;
    }
    LPM_PATH_T *apstPaths[LPM_MAX_PATH_IN_SET] = {};
    MPI_REF_T stRef{};
    // Paths that are being removed are left out, and no more than LPM_MAX_PATH_IN_SET are taken,
    // the size of the array on the stack.
    const uint32_t uiCount = LPM_INTF_NonRemovingPathsLookupOfTpg(pstTpg, apstPaths, LPM_MAX_PATH_IN_SET, &stRef);
    LPM_STATE_LOG(KLS_LOG_INFO, "all paths of tpg {%u} in disk {%u} set iostate to {%s}. paths count {%u}",
                  pstTpg->uiTpgId, pstTpg->pstDisk != nullptr ? pstTpg->pstDisk->uiDiskId : 255u,
                  LPM_ReliabilityPathIoName(uiState), uiCount);
    for (uint32_t i = 0; i < uiCount; ++i) {
        // Unlike the copy from a physical path, this also overwrites paths that are BUSY.
        LPM_ReliabilityPathSetIoStatus(apstPaths[i], uiState, 0);
        LPM_INTF_PathDeference(apstPaths[i], &stRef);
    }
}

void LPM_ReliabilitySensitiveDelayedSet(LPM_PATH_T *pstPath)
{
    const uint32_t uiState = PathIo(pstPath);
    // Only a path in NORMAL or FAILBACK may enter, so a state such as TIMEOUT is not covered up. A
    // second call finds SENSITIVE_DELAYED and returns, which keeps the start time of the first
    // one.
    if (uiState != QRV_PATH_IO_NORMAL && uiState != QRV_PATH_IO_FAILBACK) {
        return;
    }
    LPM_ReliabilityPathSetIoStatus(pstPath, QRV_PATH_IO_SENSITIVE_DELAYED, 1);
    MPI_GetPowerOnTime(&pstPath->stSensitiveDelayTime);
    LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_SENSITIVE_DELAY);
}

void LPM_ReliabilityLunNotReadySet(LPM_PATH_T *pstPath)
{
    const uint32_t uiState = PathIo(pstPath);
    // The same entry rule as for the sensitive delay: a path that already carries another degraded
    // state, or NOT_READY itself, is left alone and the idle-path task is not touched again.
    if (uiState != QRV_PATH_IO_NORMAL && uiState != QRV_PATH_IO_FAILBACK) {
        return;
    }
    LPM_ReliabilityPathSetIoStatus(pstPath, QRV_PATH_IO_NOT_READY, 1);
    (void)LPM_INTF_PingSetLargestTaskTimeCount(LPM_PING_TASK_IDLE_PATH, 10000);
    LPM_STATE_LOG(KLS_LOG_INFO, "pathid{%u} status change to {QRV_PATH_IO_NOT_READY}.", pstPath->uiPathId);
}

// ---- physical paths ----------------------------------------------------------------------------------------

void LPM_ReliabilityPhyPathIostateUpdateToNormal(LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath->pstArray != nullptr) {
        pstPhyPath->pstArray->bIsArrayChanged = 1;
    }
    // A path that is back to normal starts with no failures and no busy logical paths, so earlier
    // ones do not count against it.
    pstPhyPath->uiPhyPathFailedCount = 0;
    MPI_AtomicSet(&pstPhyPath->stBusyPathNum, 0);
    // Host-side baselines restart from the logical paths' successful-I/O sums.
    uint64_t ullCount = 0;
    uint64_t ullDelay = 0;
    uint64_t ullBytes = 0;
    const uint32_t uiCpus = LPM_GetCpuNum();
    (void)ForEachPathOfId(pstPhyPath->uiPhyPathId, LPM_INTF_DisksGetAllCount(), [&](LPM_PATH_T *pstPath) {
        for (uint32_t c = 0; c < uiCpus; ++c) {
            // The test on the count array stands for the delay and size arrays as well, so the
            // three must be allocated and released together.
            if (pstPath->apullIoCount[0] != nullptr) {
                // Relaxed loads suffice for statistics. Other CPUs may go on counting during the
                // walk, so the sums are close to, but not exactly, one moment in time.
                ullCount += __atomic_load_n(&LPM_CpuStat(pstPath->apullIoCount[0], c), __ATOMIC_RELAXED);
                ullDelay += __atomic_load_n(&LPM_CpuStat(pstPath->apullIoDelay[0], c), __ATOMIC_RELAXED);
                ullBytes += __atomic_load_n(&LPM_CpuStat(pstPath->apullIoSize[0], c), __ATOMIC_RELAXED);
            }
        }
    });
    // The lock is taken only now, after the walk over the logical paths with its memory
    // allocation. Callers must therefore arrive without it.
    LPM_WriteLockForArraysListRwLock();
    pstPhyPath->ulTimeoutRecoverDuration = 0;
    // Ticks become microseconds and then units of 1024 microseconds. Multiplying first keeps the
    // precision: with 4 ms per tick, 256 ticks give 256 * 4 * 1000 / 1024 = 1000.
    const uint64_t ullUnits = ullDelay * MPI_MS_PER_TICK * 1000 / 1024;
    // Start and current values are set equal, so the differences for count, delay and bytes begin
    // at zero.
    pstPhyPath->ullHostStartCount = pstPhyPath->ullHostCurCount = ullCount;
    pstPhyPath->ullHostStartDelay = pstPhyPath->ullHostCurDelay = ullUnits;
    pstPhyPath->ullHostStartBytes = pstPhyPath->ullHostCurBytes = ullBytes;
    LPM_UnLockForArraysListRwLock();
}

MPI_RESULT_E LPM_ReliabilityPhyPathIostateUpdate(LPM_PHYPATH_T *pstPhyPath, uint32_t uiBusyNum, uint32_t uiState)
{
    // Kept for the log line at the end, when the stored state has already been replaced.
    const uint32_t uiOld = PhyIo(pstPhyPath);
    MPI_TIME_T stNow{};
    Now(&stNow);
    switch (uiState) {
        case QRV_PHYPATH_IO_NORMAL:
            LPM_ReliabilityPhyPathIostateUpdateToNormal(pstPhyPath);
            break;
        case QRV_PHYPATH_IO_FAILBACK:
            pstPhyPath->stIoStateTime = stNow;
            LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_FAILBACK);
            break;
        case QRV_PHYPATH_IO_TIMEOUTCHECKING:  // BUSY of the logical paths: a state of the TPG
            // Only the number of busy paths is recorded, and the return skips the store below. A
            // physical path in NORMAL with five busy logical paths stays NORMAL.
            MPI_AtomicSet(&pstPhyPath->stBusyPathNum, static_cast<int32_t>(uiBusyNum));
            return MPI_RET_OK;
        case QRV_PHYPATH_IO_INTERMITTENT:
        case QRV_PHYPATH_IO_TIMEOUT:
            LPM_ReliabilitySetTimeoutOverOneTime(pstPhyPath);
            LPM_ReliabilityUpdatePhyPathTimeoutCount(pstPhyPath);
            LPM_ReliabilityUpdateFreqTimeoutStartStatisticTime(pstPhyPath);
            LPM_ReliabilityUpdateTimeoutRecoverDuration(pstPhyPath);
            // A set bit proves that the array exists, so pstArray is used below without a test of
            // its own.
            if ((LPM_ReliabilityPhyPathCapability(pstPhyPath) & LPM_ARRAY_CAP_CODE_STREAM_BIT) != 0) {
                LPM_WriteLockForArraysListRwLock();
                pstPhyPath->pstArray->bIsArrayChanged = 1;
                // Lock order is the arrays list first and the code-stream lock inside it, released
                // in reverse. Other code that takes both must keep this order to avoid a deadlock.
                LPM_WriteLockForCSRwLock();
                LPM_ReliabilitySetPhyPathDetectStart(pstPhyPath, LPM_DETECT_START_AUTO);
                LPM_UnLockForCSRwLock();
                LPM_UnLockForArraysListRwLock();
            }
            pstPhyPath->stIoStateTime = stNow;
            // INTERMITTENT and TIMEOUT share this case, so both recovery tasks are updated
            // whichever of the two was set.
            LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_INTERMITTENT);
            LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_TIMEOUT);
            break;
        case QRV_PHYPATH_IO_NOT_STEADY:
            if (pstPhyPath->pstArray != nullptr) {
                pstPhyPath->pstArray->bIsArrayChanged = 1;
            }
            pstPhyPath->uiPhyPathFailedCount = 0;
            pstPhyPath->stIoStateTime = stNow;
            LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_NOT_STEADY);
            break;
        case QRV_PHYPATH_IO_HIGH_LATENCY:
            // High latency has a time field of its own and leaves stIoStateTime as it was.
            pstPhyPath->stHighLatencyTime = stNow;
            LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_HIGH_LATENCY);
            break;
        case QRV_PHYPATH_IO_SENSITIVE_DELAYED:
            // Sensitive delay belongs to the logical paths, which have already been set by the
            // caller; the physical state stays what it was.
            return MPI_RET_OK;
        case QRV_PHYPATH_IO_POTENTIAL_FAULT:
            break;
        default:
            // NOT_READY has no case here and ends up as invalid, since it is a state of single
            // logical paths, set by LPM_ReliabilityLunNotReadySet.
            LPM_STATE_LOG(KLS_LOG_ERROR, "input phypath {%u} io state {%lu} to set is invalid.",
                          pstPhyPath->uiPhyPathId, static_cast<unsigned long>(uiState));
            return MPI_RET_INVALID_PARAM;
    }
    // The store follows the switch, so whoever sees the new state also finds the time that was
    // stamped for it.
    MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, static_cast<int32_t>(uiState));
    if (pstPhyPath->pstArray != nullptr) {
        pstPhyPath->pstArray->bIsArrayChanged = 1;
    }
    LPM_STATE_LOG(KLS_LOG_INFO, "Physical path {%u} become {%s} from {%s}", pstPhyPath->uiPhyPathId,
                  LPM_ReliabilityPhyPathIoName(uiState), LPM_ReliabilityPhyPathIoName(uiOld));
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_ReliabilityPhyPathIostateSet(LPM_PHYPATH_T *pstPhyPath, uint32_t uiState)
{
    // For NORMAL, and for INTERMITTENT or TIMEOUT on arrays with the code-stream bit, the update
    // at the end takes the arrays-list write lock, so this function must be entered without it.
    if (pstPhyPath == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    const uint32_t uiLuns = pstPhyPath->uiLunNum;
    // Without LUNs there are no logical paths to set, and the call succeeds with the physical
    // state unchanged.
    if (uiLuns == 0) {
        return MPI_RET_OK;
    }
    const uint32_t uiBytes = uiLuns * static_cast<uint32_t>(sizeof(LPM_PATH_T *));
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        LPM_STATE_LOG(KLS_LOG_ERROR, "%s.", "Allocating pathes array buffer fail");
        return MPI_RET_NO_MEMORY;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_PathsLookupById(pstPhyPath->uiPhyPathId, ppstPaths, uiLuns, &uiCount, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_PATH_T *pstPath = ppstPaths[i];
        LPM_ReliabilityPathSetIoStatus(pstPath, uiState, 0);
        // SetIoStatus clears the counters only for certain transitions; here they restart in any
        // case, for example also from TIMEOUT to NOT_STEADY.
        ClearCounters(pstPath);
        pstPath->iPathAtFaibackingInterval = pstPath->iPathAtFaibackingTime;
        // The argument is a physical state compared with logical constants, which works because
        // the numbers agree. TIMEOUTCHECKING arrives here as BUSY.
        if (uiState == QRV_PATH_IO_BUSY) {
            MPI_GetPowerOnTime(&pstPath->stBusyStartTime);
            LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_BUSY);
        } else if (uiState == QRV_PATH_IO_SENSITIVE_DELAYED) {
            MPI_GetPowerOnTime(&pstPath->stSensitiveDelayTime);
            LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_SENSITIVE_DELAY);
        }
        LPM_INTF_PathDeference(pstPath, &stRef);
    }
    MPI_MemFree(ppstPaths, uiBytes);
    // The count is the number of paths really found, not uiLunNum: with 8 LUNs and 6 paths found,
    // a busy state records 6.
    return LPM_ReliabilityPhyPathIostateUpdate(pstPhyPath, uiCount, uiState);
}

void LPM_ReliabilityPhyPathIostateSetOnTPG(LPM_PHYPATH_T *pstPhyPath, uint32_t uiState)
{
    LPM_ARRAY_T *pstArray = pstPhyPath->pstArray;
    if (pstArray == nullptr) {
        return;
    }
    // One entry more than the present count, so the buffer is never empty.
    const uint32_t uiRoom = LPM_GetPhyPathesCount() + 1;
    const uint32_t uiBytes = uiRoom * static_cast<uint32_t>(sizeof(uint32_t));
    auto *puiIds = static_cast<uint32_t *>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (puiIds == nullptr) {
        return;
    }
    const uint32_t uiCount = LPM_INTF_ArrayGetPhyPathIdsByTpgId(pstArray, pstPhyPath->uiTpgId, puiIds, uiRoom);
    for (uint32_t i = 0; i < uiCount; ++i) {
        MPI_REF_T stRef{};
        // The array hands out ids and not references, so a path may be gone by now; a failed
        // lookup just moves on to the next id.
        LPM_PHYPATH_T *pstOne = INTF_LPM_PhyPathLookupById(puiIds[i], &stRef);
        if (pstOne == nullptr) {
            continue;
        }
        // Members already in POTENTIAL_FAULT are skipped and keep that state, even when the group
        // is set to another one.
        if (PhyIo(pstOne) != QRV_PHYPATH_IO_POTENTIAL_FAULT) {
            (void)LPM_ReliabilityPhyPathIostateSet(pstOne, uiState);
        }
        LPM_PhyPathDeference(pstOne, &stRef);
    }
    MPI_MemFree(puiIds, uiBytes);
}

// The caller holds the arrays-list lock; it is left while NORMAL is copied to the logical paths.
void LPM_ClearPhyPathIoStatus(uint32_t uiFlag, uint32_t uiState, LPM_PHYPATH_T *pstPhyPath)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    MPI_TIME_T stNow{};
    Now(&stNow);
    const bool bTimeout = uiState == QRV_PHYPATH_IO_TIMEOUT || uiState == QRV_PHYPATH_IO_TIMEOUTCHECKING;
    // TIMEOUT and TIMEOUTCHECKING are cleared only with flag 0; with another flag they match no
    // branch and stay. NORMAL and SENSITIVE_DELAYED also pass through unchanged.
    if (uiState == QRV_PHYPATH_IO_INTERMITTENT || uiState == QRV_PHYPATH_IO_HIGH_LATENCY ||
        uiState == QRV_PHYPATH_IO_POTENTIAL_FAULT || (bTimeout && uiFlag == 0)) {
        LPM_STATE_LOG(KLS_LOG_INFO, "physical path {%u} iostatus from {%lu} become {normal}.", uiId,
                      static_cast<unsigned long>(uiState));
        MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
        // Copying allocates memory, takes disk locks and selects path sets again, so it runs
        // outside the arrays-list lock. The physical state may change in that gap, and the
        // caller's reference has to keep the path alive across it.
        LPM_UnLockForArraysListRwLock();
        LPM_ReliabilitySyncPhyPathIoStateToLogicPath(uiId, QRV_PATH_IO_NORMAL);
        LPM_WriteLockForArraysListRwLock();
        LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_INTERMITTENT);
        LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_TIMEOUT);
    } else if (uiState == QRV_PHYPATH_IO_NOT_STEADY) {
        LPM_STATE_LOG(KLS_LOG_INFO, "physical path {%u} iostatus remain {%s}.", uiId,
                      LPM_ReliabilityPhyPathIoName(uiState));
        // The state survives the failure, but its time is moved a year ahead: at 1000 s of uptime
        // it becomes 31537000 s. The waiting period thus cannot run out while the path is down.
        pstPhyPath->stIoStateTime = {stNow.ullSeconds + LPM_FAILED_CLOCK_AHEAD_S, stNow.ullMicroSeconds};
        LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_NOT_STEADY);
    } else if (uiState == QRV_PHYPATH_IO_FAILBACK) {
        LPM_STATE_LOG(KLS_LOG_INFO, "physical path {%u} iostatus remain {%s}", uiId,
                      LPM_ReliabilityPhyPathIoName(uiState));
        pstPhyPath->stIoStateTime = {stNow.ullSeconds + LPM_FAILED_CLOCK_AHEAD_S, stNow.ullMicroSeconds};
        LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_FAILBACK);
    }
}

void LPM_INTF_ReliabilityClearPhyPathIoStatus(uint32_t uiPhyPathId, uint32_t uiFlag)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_STATE_LOG(KLS_LOG_ERROR,
                      "Setting physical path io status fail, because of looking for physical path{%u} fail.",
                      uiPhyPathId);
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    // The state is read under the lock and passed by value, so the choice of branch rests on one
    // reading. The reference taken above covers the time in which the callee drops the lock.
    LPM_ClearPhyPathIoStatus(uiFlag, PhyIo(pstPhyPath), pstPhyPath);
    LPM_UnLockForArraysListRwLock();
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

int32_t LPM_INTF_ReliabilityUpdateRecoverTime(uint32_t uiPhyPathId)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        return 10;
    }
    // Results: 10 when the path is unknown or active outside FAILBACK, 11 when NORMAL turns into
    // FAILBACK, 12 when it is in FAILBACK already, 13 for NOT_STEADY and the other states.
    int32_t iResult = 10;
    bool bCopyFailback = false;
    uint32_t uiTask = 0;
    MPI_TIME_T stNow{};
    Now(&stNow);
    const uint32_t uiDelay = g_lpmPathReliabilityCfg.failbackdelaytime;
    LPM_WriteLockForArraysListRwLock();
    const uint32_t uiState = PhyIo(pstPhyPath);
    // A path that is active has not just come back, so only the result is chosen and neither the
    // state nor its time is touched.
    if (pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE) {
        iResult = uiState == QRV_PHYPATH_IO_FAILBACK ? 12 : 10;
    } else if (uiState == QRV_PHYPATH_IO_NOT_STEADY) {
        // Replaces the time that LPM_ClearPhyPathIoStatus may have put a year ahead, so the
        // waiting period counts from the return of the path.
        pstPhyPath->stIoStateTime = stNow;
        uiTask = LPM_PING_TASK_RECOVER_NOT_STEADY;
        iResult = 13;
    } else if (uiState == QRV_PHYPATH_IO_NORMAL) {
        LPM_STATE_LOG(LPM_TRACE_LEVEL, "phypath{%u} become failback, delay{%u}", uiPhyPathId, uiDelay);
        MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_FAILBACK);
        pstPhyPath->stIoStateTime = stNow;
        // The copy to the logical paths is only noted here and done after the lock has been
        // released.
        bCopyFailback = true;
        uiTask = LPM_PING_TASK_RECOVER_FAILBACK;
        iResult = 11;
    } else if (uiState == QRV_PHYPATH_IO_FAILBACK) {
        LPM_STATE_LOG(LPM_TRACE_LEVEL, "phypath{%u} remain failback, delay{%u}", uiPhyPathId, uiDelay);
        pstPhyPath->stIoStateTime = stNow;
        uiTask = LPM_PING_TASK_RECOVER_FAILBACK;
        iResult = 12;
    } else {
        iResult = 13;
    }
    LPM_UnLockForArraysListRwLock();
    if (bCopyFailback) {
        LPM_ReliabilitySyncPhyPathIoStateToLogicPath(uiPhyPathId, QRV_PATH_IO_FAILBACK);
    }
    // Zero means that no task was chosen, so it cannot serve as the number of a task in this
    // function.
    if (uiTask != 0) {
        LPM_INTF_ReliabilityUpdateTaskTime(uiTask);
    }
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    return iResult;
}

void LPM_INTF_ReliabilityTrySetPhyPathFailbackStatus(LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath == nullptr) {
        return;
    }
    bool bFlag = false;
    LPM_WriteLockForArraysListRwLock();
    const uint32_t uiState = PhyIo(pstPhyPath);
    LPM_STATE_LOG(LPM_TRACE_LEVEL,
                  "phypath{%u} new path attach, lun total num{%u}, current status{%u}, curiostatus{%s}, delay{%u}",
                  pstPhyPath->uiPhyPathId, pstPhyPath->uiLunNum, pstPhyPath->uiPhyPathState,
                  LPM_ReliabilityPhyPathIoName(uiState), g_lpmPathReliabilityCfg.failbackdelaytime);
    // A LUN count of 1 means that the first LUN has just been attached. Later ones find 2 or more
    // and do not restart the failback time; NOT_STEADY is kept, as it has its own recovery.
    if (pstPhyPath->uiLunNum == 1 && pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_FAILED &&
        uiState != QRV_PHYPATH_IO_NOT_STEADY) {
        MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_FAILBACK);
        MPI_GetPowerOnTime(&pstPhyPath->stIoStateTime);
        bFlag = true;
        LPM_STATE_LOG(KLS_LOG_DEBUG, "phypath{%u} is set to QRV_PHYPATH_IO_FAILBACK", pstPhyPath->uiPhyPathId);
    }
    LPM_UnLockForArraysListRwLock();
    if (bFlag) {
        LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_FAILBACK);
    }
}

void LPM_INTF_ReliabilitySetIostate(LPM_PATH_T *pstPath, LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPath == nullptr || pstPhyPath == nullptr) {
        return;
    }
    const uint32_t uiOld = PathIo(pstPath);
    const uint32_t uiPhy = PhyIo(pstPhyPath);
    // TIMEOUTCHECKING has the number of BUSY, so a plain copy would make the logical path busy
    // without any busy I/O of its own.
    uint32_t uiNew = uiPhy == QRV_PHYPATH_IO_TIMEOUTCHECKING ? static_cast<uint32_t>(QRV_PATH_IO_NORMAL) : uiPhy;
    // A physical state outside the logical range, such as 0 before one was set, also gives NORMAL.
    if (uiNew < QRV_PATH_IO_NORMAL || uiNew > QRV_PATH_IO_NOT_READY) {
        uiNew = QRV_PATH_IO_NORMAL;
    }
    // A direct store: no trespass delay is started, no counters are cleared and no path sets are
    // chosen, unlike in LPM_ReliabilityPathSetIoStatus.
    MPI_AtomicSet(&pstPath->stPathIoState, static_cast<int32_t>(uiNew));
    if (uiNew == QRV_PATH_IO_FAILBACK && uiOld != QRV_PATH_IO_FAILBACK) {
        LPM_INTF_ReliabilityReportCurrTpgStartDuration(pstPhyPath->uiPhyPathId);
    }
    // A path that had no valid state before is set without a log line.
    if (uiOld >= QRV_PATH_IO_NORMAL && uiOld <= QRV_PATH_IO_SENSITIVE_DELAYED) {
        LPM_DISK_T *pstDisk = PathDisk(pstPath);
        LPM_STATE_LOG(KLS_LOG_INFO, "iostate becomes {%s} from {%s}, disk {%u}, tpg {%u}, path {%u}",
                      LPM_ReliabilityPathIoName(uiNew), LPM_ReliabilityPathIoName(uiOld),
                      pstDisk != nullptr ? pstDisk->uiDiskId : 0, pstPath->uiTpgId, pstPath->uiPathId);
    }
}

void LPM_INTF_ReliabilityPhyPathBusyPathNumDecrease(LPM_PATH_T *pstPath)
{
    // The path must still be BUSY when this is called. If its state is changed first, the test
    // fails and the physical path keeps counting it.
    if (pstPath == nullptr || PathIo(pstPath) != QRV_PATH_IO_BUSY) {
        return;
    }
    MPI_REF_T stRef{};
    // The id of a logical path is that of the physical path it runs through, so it can be used for
    // this lookup directly.
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stRef);
    if (pstPhyPath != nullptr) {
        MPI_AtomicDec(&pstPhyPath->stBusyPathNum);
        LPM_PhyPathDeference(pstPhyPath, &stRef);
    }
}

void LPM_INTF_ReliabilityUpdatePotentialFaultStatus(uint32_t uiPhyPathId, uint32_t uiStatus)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_STATE_LOG(KLS_LOG_ERROR, "lookup for physical path{%u} fail.", uiPhyPathId);
        return;
    }
    const bool bFault = PhyIo(pstPhyPath) == QRV_PHYPATH_IO_POTENTIAL_FAULT;
    // Status 0 acts only on a path that is in POTENTIAL_FAULT, so it cannot lift a TIMEOUT or
    // another state. Status 1 skips a path already marked, 2 marks the whole port group, and other
    // values do nothing.
    if (uiStatus == 0 && bFault) {
        (void)LPM_ReliabilityPhyPathIostateSet(pstPhyPath, QRV_PHYPATH_IO_NORMAL);
    } else if (uiStatus == 1 && !bFault) {
        (void)LPM_ReliabilityPhyPathIostateSet(pstPhyPath, QRV_PHYPATH_IO_POTENTIAL_FAULT);
    } else if (uiStatus == 2) {
        LPM_ReliabilityPhyPathIostateSetOnTPG(pstPhyPath, QRV_PHYPATH_IO_POTENTIAL_FAULT);
    }
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

void LPM_INTF_ReliabilityQuickRecoverFromFailback(LPM_DISK_T *pstDisk, uint32_t uiTpgId)
{
    if (pstDisk == nullptr) {
        return;
    }
    const uint32_t uiBytes = LPM_MAX_DISK_PATHS * static_cast<uint32_t>(sizeof(LPM_PATH_T *));
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        LPM_STATE_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for lookuping paths of one disk fail");
        return;
    }
    LPM_STATE_LOG(KLS_LOG_INFO, "all paths in failback state tpg {%u} of disk {%u} set iostatus to {%s}.", uiTpgId,
                  pstDisk->uiDiskId, LPM_ReliabilityPathIoName(QRV_PATH_IO_NORMAL));
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_PathsLookupOfDisk(pstDisk, ppstPaths, LPM_MAX_DISK_PATHS, &uiCount, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        // Only this port group's paths in FAILBACK are released early; other states and groups
        // wait for their own recovery. The physical path is not changed here.
        if (PathIo(ppstPaths[i]) == QRV_PATH_IO_FAILBACK && ppstPaths[i]->uiTpgId == uiTpgId) {
            LPM_ReliabilityPathSetIoStatus(ppstPaths[i], QRV_PATH_IO_NORMAL, 0);
        }
        LPM_INTF_PathDeference(ppstPaths[i], &stRef);
    }
    MPI_MemFree(ppstPaths, uiBytes);
}

void LPM_ReliabilityTriggerDiskOwnerWorkTpgCheck(uint32_t uiPhyPathId)
{
    LPM_STATE_LOG(KLS_LOG_INFO, "trigger all disks of phypath {%u} to check whether tpg has started tresspassing.",
                  uiPhyPathId);
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    if (uiDisks == 0) {
        return;
    }
    const uint32_t uiDiskBytes = uiDisks * static_cast<uint32_t>(sizeof(LPM_DISK_T *));
    auto **ppstDisks = static_cast<LPM_DISK_T **>(MPI_ZMemAlloc(uiDiskBytes, kh::GFP_KERNEL));
    const uint32_t uiPathBytes = LPM_MAX_DISK_PATHS * static_cast<uint32_t>(sizeof(LPM_PATH_T *));
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiPathBytes, kh::GFP_KERNEL));
    // Both buffers are tested together, so either may be the one that failed, and the one that was
    // obtained has to be freed. The path buffer is used again for each disk.
    if (ppstDisks == nullptr || ppstPaths == nullptr) {
        LPM_STATE_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for lookuping all disks fail");
        if (ppstDisks != nullptr) {
            MPI_MemFree(ppstDisks, uiDiskBytes);
        }
        if (ppstPaths != nullptr) {
            MPI_MemFree(ppstPaths, uiPathBytes);
        }
        return;
    }
    uint32_t uiDiskCount = 0;
    MPI_REF_T stDiskRef{};
    LPM_INTF_DisksLookupAll(ppstDisks, uiDisks, &uiDiskCount, &stDiskRef);
    bool bMarked = false;
    for (uint32_t d = 0; d < uiDiskCount; ++d) {
        LPM_DISK_T *pstDisk = ppstDisks[d];
        auto *pstVendor = static_cast<LPM_VENDOR_DISK_DATA_T *>(pstDisk->pVendorData);
        if (pstVendor != nullptr) {
            uint32_t uiCount = 0;
            MPI_REF_T stRef{};
            LPM_INTF_PathsLookupOfDisk(pstDisk, ppstPaths, LPM_MAX_DISK_PATHS, &uiCount, &stRef);
            for (uint32_t i = 0; i < uiCount; ++i) {
                LPM_PATH_T *pstPath = ppstPaths[i];
                // A disk is marked when its path through this physical path lies in the working
                // port group and is still in FAILBACK. One match settles the disk.
                if (pstPath->uiPathId == uiPhyPathId && pstPath->uiTpgId == pstVendor->uiWorkTpgId &&
                    PathIo(pstPath) == QRV_PATH_IO_FAILBACK) {
                    MPI_AtomicSet(&pstDisk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_WANTED);
                    // The disk lock covers the start time, which has more than one field and could
                    // otherwise be read half written; the state before it is a single atomic.
                    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
                    MPI_GetPowerOnTime(&pstDisk->stOwnerWorkCheckStartTime);
                    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
                    bMarked = true;
                    // Starts at i, since the references before it were released in their own
                    // rounds. With 5 paths and a match at 2, paths 0 and 1 are done and 2, 3 and 4
                    // are released here.
                    for (uint32_t j = i; j < uiCount; ++j) {
                        LPM_INTF_PathDeference(ppstPaths[j], &stRef);
                    }
                    break;
                }
                LPM_INTF_PathDeference(pstPath, &stRef);
            }
        }
        LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
    }
    MPI_MemFree(ppstDisks, uiDiskBytes);
    MPI_MemFree(ppstPaths, uiPathBytes);
    // The check task is set once after all disks have been handled, and not at all when no disk
    // was marked.
    if (bMarked) {
        (void)LPM_INTF_PingSetLargestTaskTimeCount(LPM_PING_TASK_OWN_WORK_CHECK, 1000);
    }
}
