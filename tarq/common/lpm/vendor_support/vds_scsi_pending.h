// Services of neighbouring parts that the SCSI vendor driver calls but that are not built yet
// (path manager path attach, probing completions, reliability, failover, views and alignment,
// command-layer error handling, cluster locks). Each has its real name and a least form that
// answers as a driver without those parts would, recording what it was asked for the tests.
#ifndef VDS_SCSI_PENDING_H
#define VDS_SCSI_PENDING_H

#include <cstdint>

#include "lpm_cmd.h"
#include "lpm_topology.h"
#include "vds_vendor_data.h"
#include "vlm_cmd.h"

struct LPM_PRIVATE_CMD_T;

// ---- path manager and probing (slots the SCSI driver fills with their routines) -------------
uint8_t LPM_SyncGetLunWwnChanged(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_ReliabilityAsyncReportCurrTpgStartDuration(LPM_PATH_T *pstPath, uint32_t uiRetries);
void LPM_INTF_ReliabilityAsyncReportPhyPathIoDelayInfo(LPM_PATH_T *pstPath);
QRV_ACT_T LPM_PingParseErrorStatusToActiveForTUR(LPM_PRIVATE_CMD_T *pstCmd);
int32_t LPM_ParsePingPathStatusToAction(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T eAction);
MPI_RESULT_E LPM_INTF_LockCheckPRRegistration(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_LockProcessCmdConflictError(LPM_PRIVATE_CMD_T *pstCmd, void *pErrCtx);

// ---- completions of the asynchronous requests of the SCSI driver ----------------------------
void LPM_AsyncGetLunWwnDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_PingTURPathActCheckWwnDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_PingInquiryC0PageDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_VXArrayCapInquiryC0PageDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_ReportHostInfoOpCodeC7Done(VLM_CMD_T *pstCmd, uint64_t ullArg);

// ---- reliability, failover, alignment, command-layer error handling ---------------------------
void LPM_INTF_ReliabilityUpdateErrorCodeBusyRetryInterval(uint32_t uiSeconds);
// The failover of the LUN of a path (built by the load-balance part).
int32_t LPM_INTF_FailoverDoFailover(LPM_PATH_T *pstPath);
#include "../view/lpm_view.h"

// What the least forms were asked (tests read and reset it).
struct VDS_SCSI_PENDING_RECORD_T {
    uint32_t uiBusyIntervalCalls;
    uint32_t uiBusyInterval;
    uint32_t uiC0Dones;
    uint32_t uiC7Dones;
    uint8_t ucHostInfoSwitch;      // byte 4 of the last valid C7 answer, 0xFF none
    uint32_t uiWwnDones;
};
extern VDS_SCSI_PENDING_RECORD_T g_stVdsScsiPendingRecord;
void VDS_ScsiPendingReset();

#endif
