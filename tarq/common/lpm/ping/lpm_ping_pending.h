// Routines the scheduler calls from driver parts that are not built yet (reliability rules and
// recoveries, statistics, latency, failover, hold-on, views, array refreshes, physical path
// tests), in least forms that answer as a driver with nothing to do would.
#ifndef LPM_PING_PENDING_H
#define LPM_PING_PENDING_H

#include <cstdint>

#include "lpm_ping_internal.h"
#include "lpm_topology.h"

// ---- ping task routines --------------------------------------------------------------------------
int32_t LPM_PingDetectActivePhyPath(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_PingDetectFailedPhyPath(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_PingUpdatePhypathDescription(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_FailoverPingCheck(LPM_DISK_T *pstDisk);
int32_t LPM_INTF_HoldOnPingHandleDiskPend(LPM_DISK_T *pstDisk);
int32_t LPM_INTF_ArrayInfoPingUpdate(LPM_ARRAY_T *pstArray);
int32_t LPM_INTF_ArrayCapabilityInfoPingUpdate(LPM_ARRAY_T *pstArray);
int32_t LPM_INTF_PingPrintIOLatencyEvent(LPM_PATH_T *pstPath);
int32_t LPM_INTF_PingUpdatePathPerf(LPM_PATH_T *pstPath);
int32_t LPM_INTF_PingUpdatePhyPathPerf(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_PingUpdateDiskPerf(LPM_DISK_T *pstDisk);
int32_t LPM_INTF_ReliabilityPingRecoverFailback(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_ReliabilityPingRecoverNotSteady(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_ReliabilityPingRecoverBusy(LPM_PATH_T *pstPath);
int32_t LPM_INTF_ReliabilityPingRecoverTimeout(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_ReliabilityPingRecoverIntermittentError(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_ReliabilityPingCreatIntermittentError(LPM_PATH_T *pstPath);
int32_t LPM_INTF_ReliabilityPingSchedulePhyPathDetect();
int32_t LPM_INTF_ReliabilityPingUpdatePhyPathLatency(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_ReliabilityPingRecoverHighLatency(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_PingUpdateLogicPathSensitiveDelayed(LPM_PATH_T *pstPath);
int32_t LPM_INTF_PingUpdatePotentialFaultStatus(LPM_PHYPATH_T *pstPhyPath);
int32_t INTF_LPM_PingUpdateAllViewsInfo(LPM_ARRAY_T *pstArray);
int32_t INTF_LPM_ArrayRedundancyFlagUpdate(LPM_ARRAY_T *pstArray);
int32_t INTF_LPM_HostInfoForTwFlagUpdate(LPM_ARRAY_T *pstArray);
int32_t LPM_PingUpdateDiskInfo(LPM_DISK_T *pstDisk);
int32_t LPM_QueryDiskWWNWithNoActiveIO(LPM_DISK_T *pstDisk);
int32_t LPM_PingSendHostInfoForEveryArray(LPM_ARRAY_T *pstArray);
int32_t LPM_PingCloseIoStatistics();

// ---- due times of the dynamic tasks -------------------------------------------------------------
// Folds the disk's hold-on end (power-on seconds) into *pullMin by the smallest-non-zero rule.
MPI_RESULT_E LPM_INTF_HoldOnPingGetTaskTimeForDisk(LPM_DISK_T *pstDisk, uint64_t *pullMin);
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

// ---- reliability start rows and settings ----------------------------------------------------------
MPI_RESULT_E LPM_INTF_ReliabilityPingInit();
void LPM_INTF_ReliabilityPingFinish();
MPI_RESULT_E LPM_INTF_ReliabilityHighLatencyInit();
// The sensitive-delay threshold setting in milliseconds (0: the rule is off).
uint32_t LPM_ReliabilityGetSddThreshold();

#endif
