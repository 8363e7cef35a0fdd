// Least forms of the routines the scheduler calls from driver parts that are not built yet:
// task routines that find nothing to do, due-time routines that find no object needing their
// task, reliability start rows that succeed, and the built-in sensitive-delay threshold.
#include "lpm_ping_pending.h"

#include "lpm_pending.h"

int32_t LPM_PingDetectActivePhyPath(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_PingDetectFailedPhyPath(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_PingUpdatePhypathDescription(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_FailoverPingCheck(LPM_DISK_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_HoldOnPingHandleDiskPend(LPM_DISK_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ArrayInfoPingUpdate(LPM_ARRAY_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ArrayCapabilityInfoPingUpdate(LPM_ARRAY_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_PingPrintIOLatencyEvent(LPM_PATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_PingUpdatePathPerf(LPM_PATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_PingUpdatePhyPathPerf(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_PingUpdateDiskPerf(LPM_DISK_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ReliabilityPingRecoverFailback(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ReliabilityPingRecoverNotSteady(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ReliabilityPingRecoverBusy(LPM_PATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ReliabilityPingRecoverTimeout(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ReliabilityPingRecoverIntermittentError(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ReliabilityPingCreatIntermittentError(LPM_PATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ReliabilityPingSchedulePhyPathDetect()
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ReliabilityPingUpdatePhyPathLatency(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_ReliabilityPingRecoverHighLatency(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_PingUpdateLogicPathSensitiveDelayed(LPM_PATH_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_INTF_PingUpdatePotentialFaultStatus(LPM_PHYPATH_T *)
{
    return LPM_PING_DONE;
}
int32_t INTF_LPM_PingUpdateAllViewsInfo(LPM_ARRAY_T *)
{
    return LPM_PING_DONE;
}
int32_t INTF_LPM_ArrayRedundancyFlagUpdate(LPM_ARRAY_T *)
{
    return LPM_PING_DONE;
}
int32_t INTF_LPM_HostInfoForTwFlagUpdate(LPM_ARRAY_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_PingUpdateDiskInfo(LPM_DISK_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_QueryDiskWWNWithNoActiveIO(LPM_DISK_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_PingSendHostInfoForEveryArray(LPM_ARRAY_T *)
{
    return LPM_PING_DONE;
}
int32_t LPM_PingCloseIoStatistics()
{
    return LPM_PING_DONE;
}

MPI_RESULT_E LPM_INTF_HoldOnPingGetTaskTimeForDisk(LPM_DISK_T *, uint64_t *)
{
    return MPI_RET_OK;
}
MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverFailbackTime(LPM_PHYPATH_T *, LPM_PING_MIN_TIME_T *)
{
    return MPI_RET_OK;
}
MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverNotSteadyTime(LPM_PHYPATH_T *, LPM_PING_MIN_TIME_T *)
{
    return MPI_RET_OK;
}
MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverTimeoutTime(LPM_PHYPATH_T *, LPM_PING_MIN_TIME_T *)
{
    return MPI_RET_OK;
}
MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverIntermittentTime(LPM_PHYPATH_T *,
                                                                    LPM_PING_MIN_TIME_T *)
{
    return MPI_RET_OK;
}
MPI_RESULT_E LPM_INTF_ReliabilityPingComputeRecoverLatencyTime(LPM_PHYPATH_T *, LPM_PING_MIN_TIME_T *)
{
    return MPI_RET_OK;
}
MPI_RESULT_E LPM_INTF_ReliabilityPingGetMinTaskTimeForEachLogicPath(LPM_PATH_T *,
                                                                    LPM_PING_MIN_TIME_T *)
{
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_ReliabilityPingInit()
{
    return MPI_RET_OK;
}
void LPM_INTF_ReliabilityPingFinish() {}
MPI_RESULT_E LPM_INTF_ReliabilityHighLatencyInit()
{
    return MPI_RET_OK;
}
uint32_t LPM_ReliabilityGetSddThreshold()
{
    return 0;
}
