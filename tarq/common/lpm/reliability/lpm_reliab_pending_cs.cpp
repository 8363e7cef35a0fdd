// Least forms of the reliability services the link test and the statistics call: the detect
// thread work, the detect counters, the recover-time settings read from the configuration store,
// the timeout bookkeeping (only the recover duration), the copy of a physical path's I/O state to
// its logic paths and the state names.
#include <atomic>
#include "lpm_reliab_pending_cs.h"

#include "kcf.h"
#include "lpm_codestream.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "mpi_thread.h"
#include "usi.h"

namespace {

// Holds the state the link test and statistics share with the detect thread, and supplies settings
// and names around it. A scheduled work item runs the check steps and marks the thread idle when
// done, while other code reaches the two run-state atomics through getters. Recover times are read
// from the configuration store at each call, not cached. Physical path state is pushed down to
// logic paths, and the latency totals of a logic path are kept as a current and a previous pair.
constexpr uint32_t LPM_DETECT_THREAD_IDLE = 10;
constexpr uint32_t LPM_CFG_LEN = 64;

MPI_ATOMIC_T g_stLPMDetectRunning;
// Starts with the idle value, the same one LPM_ReliabilityPathChkeck stores at its end, so the
// state before the first run looks like the state after one.
MPI_ATOMIC_T g_stLPMIsDetectThreadRunning{LPM_DETECT_THREAD_IDLE, 0, {}};
USI_WORK_T g_stLPMDetectThreadWork;

uint32_t CfgSeconds(const char *pcKey, uint32_t uiDefault)
{
    char acValue[LPM_CFG_LEN] = {};
    // A key that cannot be read gives the default, so callers need no error path.
    if (INTF_KCF_GetUserCfg(nullptr, nullptr, pcKey, acValue, LPM_CFG_LEN) != MPI_RET_OK) {
        return uiDefault;
    }
    // Ends the text even if the store filled the whole buffer, before it is parsed as a string.
    acValue[LPM_CFG_LEN - 1] = '\0';
    const int32_t iValue = MPI_atoi(acValue);
    // Negative values fall back to the default but 0 is accepted: with a default of 1800, "-5"
    // gives 1800, "600" gives 600 and "0" gives 0.
    return iValue < 0 ? uiDefault : static_cast<uint32_t>(iValue);
}

// Indexed by state minus 19, so the order of entries is part of the contract. The two tables
// differ only in the third entry, state 21.
const char *const g_apcPhyPathIoNames[] = {"normal", "failback", "timeout checking", "intermittent", "not steady",
                                           "timeout", "high latency", "sensitive delayed", "potential fault",
                                           "not ready"};
const char *const g_apcPathIoNames[] = {"normal", "failback", "busy", "intermittent", "not steady",
                                        "timeout", "high latency", "sensitive delayed", "potential fault",
                                        "not ready"};

}  // namespace

MPI_ATOMIC_T *LPM_GetDetectRunningAtomic()
{
    return &g_stLPMDetectRunning;
}

MPI_ATOMIC_T *LPM_GetDetectThreadRunningAtomic()
{
    return &g_stLPMIsDetectThreadRunning;
}

void LPM_ReliabilityPathChkeck(void *pArg)
{
    (void)pArg;
    LPM_ReliabilityCSUpdateTaskCheckStep();
    LPM_ReliabilityCSCreateWork();
    // Set last, so whoever sees the idle value knows that both steps above have finished.
    MPI_AtomicSet(&g_stLPMIsDetectThreadRunning, static_cast<int32_t>(LPM_DETECT_THREAD_IDLE));
}

void LPM_ImmedateScheduleDetectThreadWork()
{
    // The handler is put into the shared static work item before it is scheduled, so it is set
    // even at the first request.
    INTF_USI_SetWork(&g_stLPMDetectThreadWork, 5, 0, nullptr, LPM_ReliabilityPathChkeck);
    INTF_USI_ImmedateSchedule(&g_stLPMDetectThreadWork);
}

uint32_t LPM_ReliabilityGetIedRecoverTime()
{
    return CfgSeconds("ied_recover_time", 1800);
}

void LPM_ReliabilitySetTimeoutOverOneTime(LPM_PHYPATH_T *pstPhyPath)
{
    (void)pstPhyPath;
}

void LPM_ReliabilityUpdatePhyPathTimeoutCount(LPM_PHYPATH_T *pstPhyPath)
{
    (void)pstPhyPath;
}

void LPM_ReliabilityUpdateFreqTimeoutStartStatisticTime(LPM_PHYPATH_T *pstPhyPath)
{
    (void)pstPhyPath;
}

void LPM_ReliabilityUpdateTimeoutRecoverDuration(LPM_PHYPATH_T *pstPhyPath)
{
    // After repeated timeouts the duration comes from the configuration, 1800 by default;
    // otherwise it is a fixed 30.
    pstPhyPath->ulTimeoutRecoverDuration =
        pstPhyPath->bTimeoutOverOneTime != 0 ? CfgSeconds("tod_recover_time", 1800) : 30;
}

void LPM_ReliabilitySyncPhyPathIoStateToLogicPath(LPM_PHYPATH_T *pstPhyPath)
{
    // The LUN count sizes the pointer array and also limits the lookup, so paths beyond it are not
    // updated. With 0 there is nothing to allocate.
    const uint32_t uiRoom = pstPhyPath->uiLunNum;
    if (uiRoom == 0) {
        return;
    }
    const auto uiBytes = uiRoom * static_cast<uint32_t>(sizeof(LPM_PATH_T *));
    // GFP_KERNEL may sleep, so this must not be called with a spin lock held. If the allocation
    // fails, the logic paths keep their old state and the caller is not told.
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        return;
    }
    // Read once, so each path updated in this call gets the same state even if it changes
    // meanwhile.
    const int32_t iState = MPI_AtomicRead(&pstPhyPath->stPhyPathIoState);
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_PathsLookupById(pstPhyPath->uiPhyPathId, ppstPaths, uiRoom, &uiCount, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        // A busy logic path keeps its own state; its reference is still given back below.
        if (MPI_AtomicRead(&ppstPaths[i]->stPathIoState) != QRV_PATH_IO_BUSY) {
            MPI_AtomicSet(&ppstPaths[i]->stPathIoState, iState);
        }
        LPM_INTF_PathDeference(ppstPaths[i], &stRef);
    }
    MPI_MemFree(ppstPaths, uiBytes);
}

const char *LPM_ReliabilityPhyPathIoStateName(uint32_t uiState)
{
    // The bounds match the ten entries: 24 gives index 5, "timeout", while 18 and 29 give the
    // fallback text. A new state needs an entry in the table and a wider range here.
    return uiState >= 19 && uiState <= 28 ? g_apcPhyPathIoNames[uiState - 19] : "unknown path io state";
}

const char *LPM_ReliabilityPathIoStateName(uint32_t uiState)
{
    return uiState >= 19 && uiState <= 28 ? g_apcPathIoNames[uiState - 19] : "unknown path io state";
}

void LPM_ReliabilityHighLatencyProc(LPM_PHYPATH_T *pstPhyPath, uint32_t uiCapability)
{
    (void)pstPhyPath;
    (void)uiCapability;
}

// Summing routine of the latency sampling, defined with it.
MPI_RESULT_E LPM_ReliabilityPingLogicPathIoDelayStatistic(LPM_PATH_T *pstPath, void *pArg);

void LPM_ReliabilityStatisticLogicPathForDisk(LPM_DISK_T *pstDisk, void *pArg)
{
    LPM_INTF_PathExecuteForEachOfDisk(pstDisk, LPM_ReliabilityPingLogicPathIoDelayStatistic, pArg);
}

void LPM_INTF_ReliabilityUpdateIOLatency(LPM_PATH_T *pstPath)
{
    uint64_t ullDelay = 0;
    uint64_t ullCount = 0;
    const uint32_t uiCpus = LPM_GetCpuNum();
    for (uint32_t uiSet = 0; uiSet < 2; ++uiSet) {
        // A set lacking either array is skipped whole, so delay and count cover the same sets.
        if (pstPath->apullIoCount[uiSet] == nullptr || pstPath->apullIoDelay[uiSet] == nullptr) {
            continue;
        }
        for (uint32_t c = 0; c < uiCpus; ++c) {
            ullDelay += std::atomic_ref<uint64_t>(pstPath->apullIoDelay[uiSet][c]).load(std::memory_order_relaxed);
            ullCount += std::atomic_ref<uint64_t>(pstPath->apullIoCount[uiSet][c]).load(std::memory_order_relaxed);
        }
    }
    // The summing is done before the lock is taken, so it is held just for the four stores. The
    // current pair has to move to the previous one before it is overwritten.
    MPI_SpinLockEnter(&pstPath->stPathLock);
    pstPath->ullLatencyDelayPrev = pstPath->ullLatencyDelayCur;
    pstPath->ullLatencyCountPrev = pstPath->ullLatencyCountCur;
    pstPath->ullLatencyDelayCur = ullDelay;
    pstPath->ullLatencyCountCur = ullCount;
    MPI_SpinLockLeave(&pstPath->stPathLock);
}
