// Request side of the reliability rules: putting a physical path's I/O state back to normal,
// starting or stopping a physical path's check, the reliability fields of the path and physical
// path records, and the fixed fail-back time.
#include "kls_print.h"
#include "lpm_inflight.h"
#include "lpm_ioctl.h"
#include "lpm_reliab.h"
#include "lpm_codestream.h"
#include "lpm_phypath.h"
#include "lpm_topology.h"

// Calls go to KLS_LOG directly, without the rate limit that the performance queries use.
// __VA_OPT__ drops the comma when a message has no arguments.
#define LPM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 67, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Compared with ucEnable of the request: 1 stops the check and any other value, 0 included, starts
// it. The field name suggests the opposite, so take care when filling the record.
constexpr uint8_t LPM_CHECK_STOP = 1;

uint32_t AtomicU32(const MPI_ATOMIC_T *pstAtomic)
{
    return static_cast<uint32_t>(MPI_AtomicRead(pstAtomic));
}

}  // namespace

// The getter and the fail-back request both read this variable, so the driver and its users see
// the same time.
uint32_t g_uiLPMPathFailBackTime = LPM_PATH_FAILBACK_TIME_MS;

uint32_t LPM_GetPathFailBackTime()
{
    return g_uiLPMPathFailBackTime;
}

MPI_RESULT_E LPM_INTF_ReliabilityIoctlGetFailbackTime(VXIOC_DATA_VX_CONFIG_ST *pstRecord)
{
    pstRecord->uiFailBackTime = g_uiLPMPathFailBackTime;
    return MPI_RET_OK;
}

// Fits the typed routine to the void pointer signature of the request handlers. The record must be
// a VXIOC_DATA_COMMON_ST.
MPI_RESULT_E LPM_IoctlPhyPathIostateSet(void *pRecord)
{
    return LPM_INTF_ReliabilityIoctlPhyPathIostateSet(static_cast<VXIOC_DATA_COMMON_ST *>(pRecord));
}

MPI_RESULT_E LPM_INTF_ReliabilityIoctlPhyPathIostateSet(VXIOC_DATA_COMMON_ST *pstRecord)
{
    const uint32_t uiId = pstRecord->unData.stPathState.uiId;
    // A request can only bring the state back to normal. Any other state is refused before the
    // lookup, so no reference is held on this return.
    if (pstRecord->unData.stPathState.uiIoState != QRV_PHYPATH_IO_NORMAL) {
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiId, &stRef);
    if (pstPhyPath == nullptr) {
        // From here on the result goes into the record as well as into the return value, and the
        // two are kept equal.
        pstRecord->iResult = MPI_RET_FAIL;
        return MPI_RET_FAIL;
    }
    // A disabled physical path keeps its I/O state and the caller gets a separate result for it,
    // so it can be told from an unknown id.
    if (pstPhyPath->bIsPhyPathEnable == 0) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "physical path {%u} has been disable, can't set its iostate.", uiId);
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        pstRecord->iResult = MPI_RET_WRONG_STATE;
        return MPI_RET_WRONG_STATE;
    }
    const MPI_RESULT_E enRet = LPM_ReliabilityPhyPathIostateSet(pstPhyPath, QRV_PHYPATH_IO_NORMAL);
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    pstRecord->iResult = enRet;
    return enRet;
}

MPI_RESULT_E LPM_IoctlStartPhyPathCheck(void *pRecord)
{
    return LPM_INTF_ReliabilityIoctlStartPhyPathCheck(static_cast<VXIOC_DATA_COMMON_ST *>(pRecord));
}

// Only the lookup can make this fail. MPI_RET_OK says that the start or the cancel was handed on,
// not that a check has run or ended.
MPI_RESULT_E LPM_INTF_ReliabilityIoctlStartPhyPathCheck(VXIOC_DATA_COMMON_ST *pstRecord)
{
    const uint32_t uiId = pstRecord->unData.stPathState.uiId;
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiId, &stRef);
    if (pstPhyPath == nullptr) {
        return MPI_RET_FAIL;
    }
    if (pstRecord->unData.stPathState.ucEnable == LPM_CHECK_STOP) {
        LPM_IOCTL_LOG(KLS_LOG_INFO, "User ioctl set check step to {%u}, phypath id {%u}.",
                      LPM_PATH_CHECK_STEP_IGNORE, uiId);
        LPM_ReliabilityCSCancelManual(pstPhyPath);
    } else {
        // The start mark is set under the CS write lock, which is held for this one call and left
        // before the reference is dropped.
        LPM_WriteLockForCSRwLock();
        LPM_ReliabilitySetPhyPathDetectStart(pstPhyPath, LPM_DETECT_START_MANUAL);
        LPM_UnLockForCSRwLock();
    }
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    return MPI_RET_OK;
}

// Takes no lock and no reference, so the caller must keep both objects alive during the call. The
// counters are loaded one by one and may differ by a command that ends in between.
MPI_RESULT_E LPM_INTF_ReliabilityIoctlGetPathInfo(VXIOC_DATA_PATH_INFO_ST *pstRecord, LPM_PATH_T *pstPath,
                                                  LPM_PHYPATH_T *pstPhyPath)
{
    // Loaded once and used twice, so that uiIoState and bFailback agree. Two loads could report
    // the fail-back state with the flag at 0.
    const uint32_t uiIoState = AtomicU32(&pstPath->stPathIoState);
    pstRecord->uiIoState = uiIoState;
    pstRecord->uiCmdSuccess = AtomicU32(&pstPath->stPathReliabilityData.stCmdSuccessCount);
    pstRecord->uiCmdBusy = AtomicU32(&pstPath->stPathReliabilityData.stCmdBusyCount);
    pstRecord->uiCmdTimeout = AtomicU32(&pstPath->stPathReliabilityData.stCmdTimeoutCount);
    pstRecord->uiCmdUnknownError = AtomicU32(&pstPath->stPathReliabilityData.stCmdUnknownErrorCount);
    // This count belongs to the physical path, so logical paths that share it report the same
    // number.
    pstRecord->uiPhyPathFailed = pstPhyPath->uiPhyPathFailedCount;
    pstRecord->bFailback = uiIoState == QRV_PATH_IO_FAILBACK ? 1 : 0;
    // An interval of 0 or below is reported as off.
    pstRecord->bTimeoutResetOn = pstPath->lTimeoutCountResetInterval > 0 ? 1 : 0;
    pstRecord->uiSDInFlight = static_cast<uint32_t>(LPM_PathSDIoCount(pstPath));
    return MPI_RET_OK;
}

// Like the path routine, it relies on the caller to hold the physical path.
// LPM_IoctlClearPhyPathStatistic resets the failure count shown here, but not the largest,
// smallest and average delay.
MPI_RESULT_E LPM_INTF_ReliabilityIoctlGetPhyPathInfo(VXIOC_DATA_PHYPATH_INFO_ST *pstRecord,
                                                     LPM_PHYPATH_T *pstPhyPath)
{
    pstRecord->uiIoState = AtomicU32(&pstPhyPath->stPhyPathIoState);
    pstRecord->uiBusyPathNum = AtomicU32(&pstPhyPath->stBusyPathNum);
    pstRecord->uiDetectStartType = AtomicU32(&pstPhyPath->stPhyPathDetectStartType);
    pstRecord->uiCheckStepShow = AtomicU32(&pstPhyPath->stPathCheckStepShow);
    pstRecord->uiCheckStep = AtomicU32(&pstPhyPath->stPathCheckStep);
    pstRecord->ullFailCount = pstPhyPath->uiPhyPathFailedCount;
    pstRecord->ullMaxDelay = pstPhyPath->ullMaxDelay;
    pstRecord->ullMinDelay = pstPhyPath->ullMinDelay;
    pstRecord->ullAvgDelay = pstPhyPath->ullAvgDelay;
    pstRecord->uiTimeoutCount = pstPhyPath->uiIoDelayCount;
    return MPI_RET_OK;
}
