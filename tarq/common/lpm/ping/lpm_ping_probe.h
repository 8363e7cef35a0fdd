// Path probes: the synchronous path test at attach, the asynchronous path test, validation by
// state, the physical path test through a logic path, the action of a failed SCSI probe, and the
// host-information and statistics tasks.
#ifndef LPM_PING_PROBE_H
#define LPM_PING_PROBE_H

#include <cstdint>

#include "lpm_topology.h"
#include "vlm_cmd.h"

// Ping actions: the outcome of a probe.
enum QRV_PING_ACT_T : int32_t {
    QRV_PING_ACT_SUCCESS = 55,
    QRV_PING_ACT_FAILOVER_PHYPATH = 56,
    QRV_PING_ACT_RETRY = 57,
    QRV_PING_ACT_UNIT_ATTENTION = 58,
    QRV_PING_ACT_DEV_PATH_FAULT = 59,
    QRV_PING_ACT_LUN_NOT_READY = 60,
    QRV_PING_ACT_NOT_STEADY = 61,
    QRV_PING_ACT_OTHER = 62,
};

constexpr uint32_t LPM_PING_ATTACH_TESTS = 3;
constexpr uint32_t LPM_PING_CHECKING_WARN_EVERY = 60;

MPI_RESULT_E LPM_INTF_PingPathSync(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_PingPath(LPM_PATH_T *pstPath, VLM_CMD_DONE_ROUTINE_T pfnDone);
int32_t LPM_ValidatePath(LPM_PATH_T *pstPath);
void LPM_PingSendInquiryToPath(LPM_PATH_T *pstPath, uint32_t uiState);
MPI_RESULT_E LPM_INTF_AsyncHandlePhypathTest(LPM_PATH_T *pstPath);
QRV_ACT_T LPM_PingParseErrorStatusToActiveForTUR(LPM_PRIVATE_CMD_T *pstCmd);
int32_t LPM_PingParseSyncTURErrorForAttachPath(VLM_CMD_T *pstCmd);
int32_t LPM_PingSendHostInfoForEveryArray(LPM_ARRAY_T *pstArray);
int32_t LPM_PingCloseIoStatistics();

// Completions the probes are sent with (decided in the completion file).

// The logic path a probe command tests, and the command's end: data buffer and command freed.
LPM_PATH_T *LPM_PingCmdPath(const VLM_CMD_T *pstCmd);
void LPM_PingCmdFree(VLM_CMD_T *pstCmd);
// The disk of a path through its TPG, or null.
LPM_DISK_T *LPM_PingPathDisk(const LPM_PATH_T *pstPath);

#endif
