// Services of the parts the command layer calls that are not built yet (hold-on, cluster locks,
// reliability rules, probing, aggregated and TwinSite vluns, vendor driver slots), in least forms.
#ifndef LPM_CMD_PENDING_H
#define LPM_CMD_PENDING_H

#include <cstdint>

#include "lpm_cmd.h"
#include "vlm_aggre.h"

// Hold-on: 1 when it took the command.
uint8_t LPM_INTF_HandleHoldonForCmd(VLM_CMD_T *pstCmd);
uint8_t LPM_INTF_HoldOnCmdHandle(VLM_CMD_T *pstCmd, LPM_CMD_DONE_T pfnDone);

// Cluster locks: 1 completed, 2 retry later, else go on.
uint32_t LPM_INTF_LockProcessClusterCmd(VLM_CMD_T *pstCmd);
void LPM_INTF_LockCheckClusterType(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_LockProcessTurDone(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd);

// Aggregated and TwinSite vluns.

// Reliability rules.
MPI_RESULT_E LPM_INTF_ReliabilityCmdBusyProcess(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilityCmdTimeoutRetryProcess(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilityCmdTimeoutNoRetryProcess(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilityCmdIntermitentProcess(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilityCmdSDRetryProcess(VLM_CMD_T *pstCmd);
void INTF_LPM_ReliabilityCmdLunNotReadyRetryProcess(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilityDisconnectionProcess(VLM_CMD_T *pstCmd);
void LPM_INTF_ReliabilityCmdSuccessCount(LPM_PATH_T *pstPath);
void LPM_INTF_ReliabilityIoDelayStatistic(VLM_CMD_T *pstCmd, uint64_t ullTicks, uint8_t ucSuccess);

// Probing.
MPI_RESULT_E LPM_INTF_PingSetLargestTaskTimeCount(uint32_t uiTaskId, uint32_t uiMs);

// Vendor driver slots of a path's (or disk's) driver; each answers as a driver without the slot
// would when the slot is missing.
QRV_ACT_T LPM_VdsHandleVhbaCmdErr(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd);       // 35
QRV_ACT_T LPM_VdsHandleInternalCmdErr(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd);   // 34
void LPM_VdsHandleClusterForSuccCmd(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd);     // 38
void LPM_VdsParseSpecificCmdErr(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd, QRV_ACT_T *peAction);  // 31
VLM_CMD_T *LPM_VdsBuildSpecificCmdWithType(LPM_PATH_T *pstPath, uint32_t uiType);  // 30

#endif
