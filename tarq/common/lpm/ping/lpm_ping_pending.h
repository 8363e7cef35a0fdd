// Routines the scheduler calls from driver parts that are not built yet (reliability rules and
// recoveries, statistics, latency, failover, hold-on, views, array refreshes, physical path
// tests), in least forms that answer as a driver with nothing to do would.
#ifndef LPM_PING_PENDING_H
#define LPM_PING_PENDING_H

#include <cstdint>

#include "lpm_array_capability.h"
#include "lpm_codestream.h"
#include "lpm_perf_stat.h"
#include "lpm_ioctl_pending.h"
#include "lbs.h"
#include "lpm_ping_internal.h"
#include "lpm_reliab.h"
#include "lpm_topology.h"
#include "vds_scsi_inquiry.h"

// ---- ping task routines --------------------------------------------------------------------------
int32_t LPM_PingDetectActivePhyPath(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_PingDetectFailedPhyPath(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_PingUpdatePhypathDescription(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_HoldOnPingHandleDiskPend(LPM_DISK_T *pstDisk);
int32_t LPM_INTF_PingPrintIOLatencyEvent(LPM_PATH_T *pstPath);
int32_t LPM_INTF_ReliabilityPingUpdatePhyPathLatency(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_PingUpdatePotentialFaultStatus(LPM_PHYPATH_T *pstPhyPath);
int32_t INTF_LPM_PingUpdateAllViewsInfo(LPM_ARRAY_T *pstArray);

// ---- due times of the dynamic tasks -------------------------------------------------------------
// Folds the disk's hold-on end (power-on seconds) into *pullMin by the smallest-non-zero rule.
MPI_RESULT_E LPM_INTF_HoldOnPingGetTaskTimeForDisk(LPM_DISK_T *pstDisk, uint64_t *pullMin);

// ---- command layer, failover, hold-on --------------------------------------------------------------
struct LPM_PRIVATE_CMD_T;
struct VLM_CMD_T;
// Adjusts the actions of an error-consult entry for the command: on a path through a shared
// card a failover-path action becomes failover-TPG.
void LPM_CmdReplaceActionCode(LPM_ERR_ACTION_T *pstAction, VLM_CMD_T *pstCmd);
// Sends the host information through the path (synchronous: at most three sends); the answer
// of the last send.
void LPM_INTF_HoldonCmdSchedule(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_HandleHoldonForPathStateChange(LPM_DISK_T *pstDisk);

// ---- physical path status ----------------------------------------------------------------------------
void LPM_INTF_PhyPathStateSyncLockGet();
void LPM_INTF_PhyPathStateSyncLockPut();
void LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(uint32_t uiPhyPathId, uint8_t ucLinkDown,
                                                         uint32_t uiState, uint8_t ucPortType);
void LPM_SynAllDiskLogicPathFlagForPhyPathstatusChange(uint32_t uiPhyPathId, uint8_t ucLinkDown,
                                                        uint32_t uiState, uint8_t ucPortType);

// ---- SCSI inquiry helpers, failover countdown, views -----------------------------------------------
// Synchronous INQUIRY of a VPD page: 1024 with an allocated page (freed by the caller with its
// length) or an error.
// 1024 with the 16-byte LUN designator of page 0x83.
// Callback of the page 0x83 completion: command, path, result, WWN text read, changed.
typedef void (*LPM_WWN_CALLBACK_T)(VLM_CMD_T *pstCmd, LPM_PATH_T *pstPath, MPI_RESULT_E eResult,
                                   const char *pcWwn, uint8_t ucChanged);
// Parses page 0x83 of a completed inquiry, calls the callback, then releases the path's remove
// lock and reference and frees the command.
// Parses vendor page C0 of a completed inquiry into the path and frees the command.
// Counts the disk's three trespass delays down by 60 s (the caller holds the disk's write lock).
void INTF_LPM_InitViewWithEnable(LPM_DISK_T *pstDisk);

#endif
