// The SCSI vendor driver's own routines: the byte offset of a CDB, the asynchronous WWN,
// special-LUN, capability, host-information-switch and disk-information requests, the path-test
// continuation, the action for a failed command of the driver's own, the cluster hook, the
// protocol match and the view requests with their answers.
#ifndef VDS_SCSI_DRIVER_H
#define VDS_SCSI_DRIVER_H

#include <cstdint>

#include "lpm_topology.h"
#include "vlm_cmd.h"

struct LPM_PRIVATE_CMD_T;

constexpr uint8_t VDS_VIEW_CODE_SHARD = 129;
constexpr uint8_t VDS_VIEW_CODE_VNODE = 130;
constexpr uint8_t VDS_VIEW_CODE_UNIT = 131;
constexpr uint16_t VDS_VIEW_ALLOC_LEN = 4096;

MPI_RESULT_E VDS_INTF_ScsiAnalysisLbaByCdb(const uint8_t *pucCdb, uint32_t uiLen, uint64_t *pullOffset);
void VDS_ScsiAsyncReportDiskInfo(LPM_DISK_T *pstDisk);
void VDS_ScsiAsyncReportDiskWwnChange(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_ScsiAsyncReportDiskSpecial(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_ScsiDiskMatchAttachPath(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_ScsiAsyncReportArrayCapability(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_ScsiAsyncHostInfoSwitchStatus(LPM_PATH_T *pstPath);
QRV_ACT_T VDS_ScsiHandleInternalCmdErrToAction(LPM_PRIVATE_CMD_T *pstCmd);
MPI_RESULT_E VDS_ScsiHandlePathTestDoneActive(LPM_PATH_T *pstPath);
void VDS_ScsiHandleClusterForSuccCmd(LPM_PRIVATE_CMD_T *pstCmd);
MPI_RESULT_E VDS_INTF_ScsiAsyncUpdateAllView(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_INTF_ScsiAsyncReportView(LPM_PATH_T *pstPath, uint32_t uiViewType, uint32_t uiStartIndex);
VLM_CMD_T *VDS_ScsiBuildPhypathTestCmd(LPM_PATH_T *pstPath, void *pArg);

// View answers: the view versions of page C0 (1024, or 1030 when the page is too short) and the
// item counts of an F5 answer (1024 when the counts fit the answer).
MPI_RESULT_E VDS_ScsiGetViewsVersion(const uint8_t *pucPage, uint32_t uiLen, uint32_t *puiAlgVersion,
                                     uint64_t *pullViewVersion);
MPI_RESULT_E VDS_ScsiGetShardItemsCnt(VLM_CMD_T *pstCmd, uint32_t *puiTotal, uint32_t *puiCount);
MPI_RESULT_E VDS_ScsiGetVnodeItemsCnt(VLM_CMD_T *pstCmd, uint32_t *puiTotal, uint32_t *puiCount);
MPI_RESULT_E VDS_ScsiGetUnitItemsCnt(VLM_CMD_T *pstCmd, uint32_t *puiTotal, uint32_t *puiCount);
void VDS_ScsiAsyncReportShardViewToDo(void *pArg);
void VDS_ScsiAsyncReportVnodeViewToDo(void *pArg);
void VDS_ScsiAsyncReportUnitViewToDo(void *pArg);
void VDS_ScsiAsyncInqViewVersionDone(void *pArg);

#endif
