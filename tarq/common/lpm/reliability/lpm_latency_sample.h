// Latency sampling of physical and logical paths: the per-period task of a physical path, the
// latency event of a logical path and the "io_latency_threshold" setting.
#ifndef LPM_LATENCY_SAMPLE_H
#define LPM_LATENCY_SAMPLE_H

#include <cstdint>

#include "lpm_topology.h"

int32_t LPM_INTF_ReliabilityPingUpdatePhyPathLatency(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_PingPrintIOLatencyEvent(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_ReliabilityPingLogicPathIoDelayStatistic(LPM_PATH_T *pstPath, void *pArg);
void LPM_ReliabilityDelayStatistic(LPM_PHYPATH_T *pstPhyPath, uint64_t ullCount, uint64_t ullDelay);
void LPM_SetIOLatencyThreshold(uint32_t uiThreshold);
uint32_t LPM_GetIOLatencyThreshold();
void LPM_ReliabilityStatisticLogicPathForDisk(LPM_DISK_T *pstDisk, void *pArg);

#endif
