// Reliability services the link test and the statistics call but which belong to the reliability
// rules (settings, I/O-state setters, timeout bookkeeping, latency statistics), in least forms.
#ifndef LPM_RELIAB_PENDING_CS_H
#define LPM_RELIAB_PENDING_CS_H

#include <cstdint>

#include "lpm_topology.h"

MPI_ATOMIC_T *LPM_GetDetectRunningAtomic();
MPI_ATOMIC_T *LPM_GetDetectThreadRunningAtomic();
// Queues the detect thread work (one scheduling pass of the link test) at once.
void LPM_ImmedateScheduleDetectThreadWork();
void LPM_ReliabilityPathChkeck(void *pArg);
uint32_t LPM_GetCpuNum();
// ied_recover_time in seconds.
uint32_t LPM_ReliabilityGetIedRecoverTime();

// Timeout bookkeeping of a physical path (arrays list lock held).
void LPM_ReliabilitySetTimeoutOverOneTime(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityUpdatePhyPathTimeoutCount(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityUpdateFreqTimeoutStartStatisticTime(LPM_PHYPATH_T *pstPhyPath);
void LPM_ReliabilityUpdateTimeoutRecoverDuration(LPM_PHYPATH_T *pstPhyPath);

// Copies the physical path's I/O state to its logic paths (BUSY paths keep theirs).
void LPM_ReliabilitySyncPhyPathIoStateToLogicPath(LPM_PHYPATH_T *pstPhyPath);
const char *LPM_ReliabilityPhyPathIoStateName(uint32_t uiState);
const char *LPM_ReliabilityPathIoStateName(uint32_t uiState);

// Latency statistics of the high-latency rule.
struct LPM_LATENCY_SUM_CTX_T {
    uint32_t uiPhyPathId;
    uint64_t ullDelay;  // microseconds while summing
    uint64_t ullCount;
    uint64_t ullBytes;
};
void LPM_ReliabilityHighLatencyProc(LPM_PHYPATH_T *pstPhyPath, uint32_t uiCapability);
void LPM_ReliabilityStatisticLogicPathForDisk(LPM_DISK_T *pstDisk, void *pArg);
void LPM_INTF_ReliabilityUpdateIOLatency(LPM_PATH_T *pstPath);

#endif
