// The reliability rules of the multipath driver: the 19 settings and the driver-wide switches,
// the I/O-state setters of logical and physical paths, fault detection on command completion,
// busy handling and controller start, latency statistics and high-latency degradation, and the
// recovery tasks with their due times.
#ifndef LPM_RELIAB_H
#define LPM_RELIAB_H

#include <cstdint>

#include "lpm_codestream.h"
#include "lpm_topology.h"
#include "mpi.h"

struct VLM_CMD_T;
struct LPM_PING_MIN_TIME_T;

// ---- settings and switches --------------------------------------------------------------------------

// Times in seconds, thresholds as counts; ied_threshold in percent, hld_threshold and
// sdd_threshold in milliseconds. Each field holds the configuration key of the same name.
struct LPM_PATH_RELIABILITY_CFG_T {
    uint32_t failbackdelaytime;
    uint32_t tod_time;
    uint32_t tod_threshold;
    uint64_t tod_recover_time;
    uint32_t ied_time;
    uint32_t ied_min_io;
    uint32_t ied_threshold;
    uint32_t ied_recover_time;
    uint32_t ifd_time;
    uint32_t ifd_threshold;
    uint32_t ifd_recover_time;
    uint32_t hld_time;
    uint32_t hld_threshold;
    uint32_t hld_recover_time;
    uint32_t sdd_threshold;
    uint32_t sdd_recover_time;
    uint64_t ftod_time;
    uint64_t ftod_threshold;
    uint64_t ftod_recover_time;
};

constexpr uint32_t LPM_RELIABILITY_KEYS = 19;
constexpr uint32_t LPM_RELIABILITY_KEY_LEN = 32;
extern const char g_lpmReliabilityKeyList[LPM_RELIABILITY_KEYS][LPM_RELIABILITY_KEY_LEN];
extern LPM_PATH_RELIABILITY_CFG_T g_lpmPathReliabilityCfg;

constexpr uint32_t LPM_RELIAB_FILE_ID = 61;
constexpr uint32_t LPM_ARRAY_CAP_CODE_STREAM_BIT = 8;
constexpr uint32_t LPM_ARRAY_CAP_HIGH_LATENCY_BIT = 16;
constexpr uint32_t LPM_DETECT_THREAD_IDLE = 10;

uint32_t LPM_GetReliabilityEnable();
void LPM_SetReliabilityEnable(uint32_t uiEnable);
uint32_t LPM_GetCpuNum();
uint64_t LPM_GetTimeoutLunTrespassDelayTime();
void LPM_SetTimeoutLunTrespassDelayTime(uint64_t ulSeconds);
uint64_t LPM_GetSensitiveLunTrespassDelayTime();
void LPM_SetSensitiveLunTrespassDelayTime(uint64_t ulSeconds);
uint64_t LPM_GetRecoverBusyInterval();
void LPM_SetRecoverBusyInterval(uint64_t ulMs);
uint64_t LPM_GetMaxBusyRetryInterval();
void LPM_SetMaxBusyRetryInterval(uint64_t ulUs);
void LPM_INTF_ReliabilityUpdateErrorCodeBusyRetryInterval(uint32_t uiSeconds);
LPM_PATH_RELIABILITY_CFG_T *LPM_GetPathReliabilityCfg();
MPI_ATOMIC_T *LPM_GetDetectRunningAtomic();
MPI_ATOMIC_T *LPM_GetDetectThreadRunningAtomic();
void LPM_ImmedateScheduleDetectThreadWork();
void LPM_INTF_ReliabilityUpdateTaskTime(uint32_t uiTaskId);
// The sensitive-delay threshold setting in milliseconds (0: the rule is off).
uint32_t LPM_ReliabilityGetSddThreshold();

void LPM_ReliabilitySetCfg(const char *pcKey, uint32_t uiValue);
void LPM_ReliabilitySetDFTCfg(const char *pcKey, uint32_t uiValue);
void LPM_UpdateSensetiveDelayInterval();
MPI_RESULT_E LPM_INTF_ReliabilityKCFCallbackSetCfg(uint32_t uiType, const char *pcKey,
                                                   const char *pcName);
void LPM_INTF_ReliabilityInitDefaultCfg();
// The stored value of a reliability key (64-bit fields truncated); false for an unknown key.
bool LPM_ReliabilityGetCfg(const char *pcKey, uint32_t *puiValue);

MPI_RESULT_E LPM_INTF_ReliabilityInit();
void LPM_INTF_ReliabilityFinish();
MPI_RESULT_E LPM_INTF_ReliabilityPingInit();
void LPM_INTF_ReliabilityPingFinish();
MPI_RESULT_E LPM_INTF_ReliabilityHighLatencyInit();
void LPM_ReliabilityPathChkeck(void *pArg);

// ---- I/O states of logical and physical paths ------------------------------------------------------------

// The printed name of a path or physical path I/O state.
const char *LPM_ReliabilityPathIoName(uint32_t uiState);
const char *LPM_ReliabilityPhyPathIoName(uint32_t uiState);

void LPM_ReliabilityPathSetIoStatus(LPM_PATH_T *pstPath, uint32_t uiIoState, uint8_t ucLog = 1);
void LPM_ReliabilityStartLunTresPassDelay(LPM_PATH_T *pstPath, uint32_t uiNewState);
void LPM_ReliabilityPathClearDataForIoStatus(LPM_PATH_T *pstPath, uint32_t uiNewState);
void LPM_INTF_ReliabilityPathStateDataClear(LPM_PATH_T *pstPath);
void LPM_ReliabilitySyncPhyPathIoStateToLogicPath(uint32_t uiPhyPathId, uint32_t uiState);
MPI_RESULT_E LPM_ReliabilityPhyPathIostateSet(LPM_PHYPATH_T *pstPhyPath, uint32_t uiState);
MPI_RESULT_E LPM_ReliabilityPhyPathIostateUpdate(LPM_PHYPATH_T *pstPhyPath, uint32_t uiBusyNum,
                                                 uint32_t uiState);
void LPM_ReliabilityPhyPathIostateUpdateToNormal(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityPhyPathIostateSetOnTPG(LPM_PHYPATH_T *pstPhyPath, uint32_t uiState);
void LPM_ReliabilityTpgSetAllPathesIoState(LPM_TPG_T *pstTpg, uint32_t uiState);
void LPM_ClearPhyPathIoStatus(uint32_t uiFlag, uint32_t uiState, LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_ReliabilityClearPhyPathIoStatus(uint32_t uiPhyPathId, uint32_t uiFlag);
// 10 no change, 11 entered failback, 12 stays in failback, 13 other recovery.
int32_t LPM_INTF_ReliabilityUpdateRecoverTime(uint32_t uiPhyPathId);
void LPM_INTF_ReliabilityTrySetPhyPathFailbackStatus(LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_ReliabilitySetIostate(LPM_PATH_T *pstPath, LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_ReliabilityPhyPathBusyPathNumDecrease(LPM_PATH_T *pstPath);
void LPM_INTF_ReliabilityUpdatePotentialFaultStatus(uint32_t uiPhyPathId, uint32_t uiStatus);
void LPM_INTF_ReliabilityQuickRecoverFromFailback(LPM_DISK_T *pstDisk, uint32_t uiTpgId);
void LPM_ReliabilityTriggerDiskOwnerWorkTpgCheck(uint32_t uiPhyPathId);
void LPM_ReliabilitySensitiveDelayedSet(LPM_PATH_T *pstPath);
void LPM_ReliabilityLunNotReadySet(LPM_PATH_T *pstPath);
// The physical path's event line ("Physical path becomes ..."); pcWord null gives the failure
// form. The caller holds the arrays-list lock.
void LPM_ReliabilityPhyPathEvent(const char *pcFunc, uint32_t uiLine, LPM_PHYPATH_T *pstPhyPath,
                                 const char *pcWord);
// The array capability of a physical path (0 without array).
uint32_t LPM_ReliabilityPhyPathCapability(const LPM_PHYPATH_T *pstPhyPath);

// ---- fault detection on command completion ---------------------------------------------------------------

// A timeout completion on a path: counted in its window (and the path degraded at the threshold),
// not counted (the rule is off, the path failed, or its I/O state is not countable).
enum class LPM_TIMEOUT_OUTCOME_E { OFF, FAILED, NOT_COUNTED, COUNTED };
LPM_TIMEOUT_OUTCOME_E LPM_ReliabilityCountTimeout(LPM_PATH_T *pstPath);
void LPM_ReliabilityCmdRetry(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilityCmdTimeoutRetryProcess(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilityCmdTimeoutNoRetryProcess(VLM_CMD_T *pstCmd);
// An intermittent error of a path in NORMAL, FAILBACK or SENSITIVE_DELAYED is counted; the
// first one opens the window.
void LPM_ReliabilityCountIntermittent(LPM_PATH_T *pstPath);
void LPM_INTF_ReliabilityCmdIntermitentProcess(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilityCmdSDRetryProcess(VLM_CMD_T *pstCmd);
void INTF_LPM_ReliabilityCmdLunNotReadyRetryProcess(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilityDisconnectionProcess(VLM_CMD_T *pstCmd);
void LPM_ReliabilityPhyPathFailNumIncrease(uint32_t uiPhyPathId);
void LPM_INTF_ReliabilityPhyPathNotSteadyStart(LPM_PHYPATH_T *pstPhyPath);
uint32_t LPM_INTF_ReliabilityPhyPathFailProcess(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityStartTimeoutRecover(uint32_t uiPhyPathId);
void LPM_ReliabilitySetTimeoutOverOneTime(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityUpdatePhyPathTimeoutCount(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityUpdateFreqTimeoutStartStatisticTime(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityUpdateTimeoutRecoverDuration(LPM_PHYPATH_T *pstPhyPath);
bool LPM_ReliabilityInCSDetectProcess(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityIntermittentErrPhyPathProc(LPM_PHYPATH_T *pstPhyPath, uint32_t uiCapability);
void LPM_INTF_ReliabilityPhyPathDetachProcess(LPM_PHYPATH_T *pstPhyPath);

// ---- busy handling and controller start ----------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_ReliabilityCmdBusyProcess(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilitySetBusyOverOneTime(LPM_PATH_T *pstPath);
void LPM_ReliabilityGetTpgAllPathesBusyStartTime(LPM_TPG_T *pstTpg);
void LPM_INTF_ReliabilityReportCurrTpgStartDuration(uint32_t uiPhyPathId);
MPI_RESULT_E LPM_INTF_ReliabilityAsyncReportCurrTpgStartDuration(LPM_PATH_T *pstPath, uint32_t uiRetries);
void LPM_ReliabilityAsyncReportCurrTpgStartDurationDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_ReliabilityAsyncReportCurrTpgStartDurationDoDone(void *pArg);
void LPM_ReliabilityHandleCurrTpgStartDuration(LPM_PATH_T *pstPath, uint64_t ullDuration);
void LPM_ReliabilityTriggerBusyRecover(LPM_PATH_T *pstPath, uint64_t ullDuration);
uint32_t LPM_ReliabilityCheckBusyIsRecover(LPM_TPG_T *pstTpg, uint64_t ullDuration);
void LPM_ReliabilitySetBusyRecoverFlag(LPM_TPG_T *pstTpg, uint32_t uiFlag);

// ---- latency statistics and high-latency degradation ----------------------------------------------------------

void LPM_INTF_ReliabilityIoDelayStatistic(VLM_CMD_T *pstCmd, uint64_t ullTicks, uint8_t ucSuccess);
// The latency of an I/O just completed on the path: its last and largest latency, and the disk's last.
void LPM_ReliabilityNoteIoLatency(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk, uint64_t ullTicks);
// Counts an I/O completed on processor uiCpu (below LPM_GetCpuNum) in the path's per-processor
// statistics of set ucSet (0 successes, 1 failures: count, latency sum, byte sum) and notes its
// latency. Both the command road and the direct read/write road count through it, so a
// successful read or write always lands in the success set the latency sampling reads.
void LPM_ReliabilityCountIo(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk, uint32_t uiCpu, uint8_t ucSet,
                            uint64_t ullTicks, uint64_t ullBytes);
void LPM_INTF_ReliabilityUpdateIOLatency(LPM_PATH_T *pstPath);
void LPM_INTF_ReliabilityAsyncReportPhyPathIoDelayInfo(LPM_PATH_T *pstPath);
void LPM_ReliabilityAsyncGetPhyPathIoDelayInfoDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_ReliabilityAsyncGetPhyPathIoDelayInfoDoDone(void *pArg);
void LPM_ReliabilityAnalyzePhyPathIoDelayInfo(LPM_PHYPATH_T *pstPhyPath, LPM_PATH_T *pstPath,
                                              const uint8_t *pucPage);
uint32_t LPM_ReliabilityIsPhyPathHighLatency(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityHighLatencyProc(LPM_PHYPATH_T *pstPhyPath, uint32_t uiCapability);

// ---- recovery tasks and their due times ----------------------------------------------------------------------

int32_t LPM_INTF_ReliabilityPingRecoverFailback(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_ReliabilityPingRecoverNotSteady(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_ReliabilityPingRecoverTimeout(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_ReliabilityPingRecoverIntermittentError(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_ReliabilityPingRecoverHighLatency(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_ReliabilityPingRecoverBusy(LPM_PATH_T *pstPath);
int32_t LPM_INTF_ReliabilityPingCreatIntermittentError(LPM_PATH_T *pstPath);
int32_t LPM_INTF_PingUpdateLogicPathSensitiveDelayed(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverFailbackTime(LPM_PHYPATH_T *pstPhyPath,
                                                                LPM_PING_MIN_TIME_T *pstSearch);
MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverNotSteadyTime(LPM_PHYPATH_T *pstPhyPath,
                                                                 LPM_PING_MIN_TIME_T *pstSearch);
MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverTimeoutTime(LPM_PHYPATH_T *pstPhyPath,
                                                               LPM_PING_MIN_TIME_T *pstSearch);
MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverIntermittentTime(LPM_PHYPATH_T *pstPhyPath,
                                                                    LPM_PING_MIN_TIME_T *pstSearch);
MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverLatencyTime(LPM_PHYPATH_T *pstPhyPath,
                                                               LPM_PING_MIN_TIME_T *pstSearch);
MPI_RESULT_E LPM_INTF_ReliabilityPingGetMinTaskTimeForEachLogicPath(LPM_PATH_T *pstPath,
                                                                    LPM_PING_MIN_TIME_T *pstSearch);
uint8_t LPM_CheckIfNeedRecoverBusy(LPM_PATH_T *pstPath);
void LPM_ReliabilitySyncTpgAllPathesIoStateFromPhyPath(LPM_TPG_T *pstTpg);
uint8_t LPM_ReliabilityCheckIfNeedDegrade(LPM_PATH_T *pstPath);
uint8_t LPM_ReliabilitySensitiveDelayedCheck(LPM_PATH_T *pstPath);

// The code-stream link test is declared in lpm_codestream.h.

#endif
