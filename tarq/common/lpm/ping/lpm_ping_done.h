// Probe completions: the completion routines that queue the decisions, the common parsing of a
// completed probe, the decisions for logic paths (validation and idle-path tests) and for
// physical paths (the physical path test), and the not-steady marker.
#ifndef LPM_PING_DONE_H
#define LPM_PING_DONE_H

#include <cstdint>

#include "lpm_codestream.h"
#include "lpm_ping_probe.h"

constexpr int32_t LPM_TW_STOP_TRESPASS_DELAY_S = 120;
constexpr int32_t LPM_PING_PATH_RETRIES = 3;
constexpr uint32_t LPM_PING_NOT_STEADY_TASK1_MS = 3000;
constexpr int32_t LPM_PING_WORK_KIND = 5;
constexpr int32_t LPM_RECOVER_NO_CHANGE = 10;

int32_t LPM_ParsePingPathStatus(VLM_CMD_T *pstCmd);
int32_t LPM_ParsePingPathStatusToAction(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T eAction);
int32_t LPM_ParsePingPathStatusToActionForDriverSuccess(const VLM_CMD_T *pstCmd, QRV_ACT_T eAction);
int32_t LPM_ParsePingPathStatusToActionForDriverFailed(QRV_ACT_T eAction);

// Completion routines (they only queue the decision).
void LPM_PingTURPathDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_PingActiveLogicPathDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_PingPathDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
// Completion of the identity inquiry sent after a successful validation on SCSI paths.
void LPM_PingTURPathActCheckWwnDone(VLM_CMD_T *pstCmd, uint64_t ullArg);

// Decisions, run by the queued works (tests call them directly).
void LPM_PingTURPathPostDone(VLM_CMD_T *pstCmd);
void LPM_PingActiveLogicPathPostDone(VLM_CMD_T *pstCmd);
void LPM_PingPathPostDone(VLM_CMD_T *pstCmd);
void LPM_PingTURPathPostDoneActiveDoHandle(LPM_PATH_T *pstPath, uint8_t ucWwnChanged);

uint8_t LPM_PingCheckAllpathLunfaultFalse(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_PingSyncLockStateForDisk(LPM_DISK_T *pstDisk, uint32_t uiPhyPathId);
MPI_RESULT_E LPM_PingSyncLockStateForPath(LPM_PATH_T *pstPath, uint32_t uiPhyPathId);
uint8_t LPM_PingSyncLockAndSetPathState(LPM_PATH_T *pstPath, uint8_t ucEventFlag);
void LPM_PingRefreshDiskHoldon(LPM_PATH_T *pstPath);
void LPM_PingPathDoneSetStatus(LPM_PATH_T *pstPath, uint32_t uiState);

uint32_t LPM_PingFailedPathDone(LPM_PATH_T *pstPath, uint8_t ucClearDiskMarks, int32_t iAction,
                                int32_t *piRecoverTime);
void LPM_PhyPathSetNotSteadyStatus(LPM_PHYPATH_T *pstPhyPath);
void LPM_PhyPathClearNotSteadyStatus(LPM_PHYPATH_T *pstPhyPath);

#endif
