// Services that path attach and detach call from parts that are not built yet (vlun manager,
// hold-on and failover parts of a disk, reliability, path probes, cluster locks, alignment,
// per-disk configuration), in least forms that answer as a driver without those parts would.
#ifndef LPM_ATTACH_PENDING_H
#define LPM_ATTACH_PENDING_H

#include <cstdint>

#include "lpm_topology.h"

struct VLM_VLUN_T;
struct VLM_VLUN_OPS_T;
struct VDS_DISK_BASIC_INFO_T;

typedef void (*VLM_CREATE_DONE_T)(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, uint32_t uiResult);
typedef void (*VLM_REMOVE_DONE_T)(LPM_DISK_T *pstDisk);

// The answer of a vlun creation when the disk joined a vlun that was already working.
constexpr uint32_t LPM_VLUN_JOINED_WORKING = 1046;

void LPM_AttachPendingInit();
void LPM_AttachPendingFini();

// ---- vlun manager -----------------------------------------------------------------------------------------

VLM_VLUN_OPS_T *LPM_GetVLunOps();
MPI_RESULT_E INTF_VLM_VLunCreate(VLM_VLUN_OPS_T *pstOps, uint32_t uiUnused, LPM_DISK_T *pstDisk,
                                 VLM_CREATE_DONE_T pfnDone);
MPI_RESULT_E INTF_VLM_VLunCreateCancel(LPM_DISK_T *pstDisk);
void INTF_VLM_VLunRemove(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, VLM_REMOVE_DONE_T pfnRemoveDone);
MPI_RESULT_E INTF_VLM_VLunRemoveCancel(VLM_VLUN_T *pstVLun);
VLM_VLUN_T *VLM_INTF_LookupVlunBySn(const char *pcSn, uint32_t uiLength, MPI_REF_T *pstRef);
int32_t INTF_VLM_GetVlunCount();
void INTF_VLM_VLunDeference(VLM_VLUN_T *pstVLun);
MPI_RESULT_E VLM_INTF_AggreDettach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk);
uint32_t LPM_VLunIdOf(VLM_VLUN_T *pstVLun);
// A common vlun (one array) takes the array's configuration values; others span two arrays.
bool LPM_VLunIsCommon(VLM_VLUN_T *pstVLun);

// ---- probes, reliability, hold-on, failover, cluster lock, alignment, configuration --------------------------

// 1024 when the path answers its test (three tries), else 1030.
MPI_RESULT_E LPM_INTF_PingPathSync(LPM_PATH_T *pstPath);
// Probes the physical path through this logical path; the answer sets the physical path's
// status and its logical paths' states.
void LPM_PingSendInquiryToPath(LPM_PATH_T *pstPath, uint32_t uiState);
uint8_t LPM_INTF_PathIsCanDisabled(LPM_DISK_T *pstDisk, uint32_t uiPhyPathId);
void LPM_ArraySetInfoRefreshMark(LPM_ARRAY_T *pstArray);
void LPM_INTF_ReliabilityTrySetPhyPathFailbackStatus(LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_ReliabilitySetIostate(LPM_PATH_T *pstPath, LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_ReliabilityPhyPathBusyPathNumDecrease(LPM_PATH_T *pstPath);
void LPM_PMPhyPathAndDiskHoldOnHandleForActive(LPM_PATH_T *pstPath);
void LPM_DiskClearStreamPath(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_LockDiskAlloc(LPM_DISK_T *pstDisk);
void LPM_INTF_LockDiskFree(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_INTF_FailoverDiskAlloc(LPM_DISK_T *pstDisk);
void LPM_INTF_FailoverDiskFree(LPM_DISK_T *pstDisk);
void LPM_INTF_HoldOnDiskAlloc(LPM_DISK_T *pstDisk);
void LPM_INTF_HoldOnDiskFree(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_HoldOnStartPend(LPM_DISK_T *pstDisk);
void INTF_LPM_AlignmentDettach(LPM_DISK_T *pstDisk);
void INTF_LPM_FreeDiskAlignInfo(LPM_DISK_T *pstDisk);
void INTF_LPM_InitViewDiskInfo(LPM_DISK_T *pstDisk, VDS_DISK_BASIC_INFO_T *pstInfo);
void LPM_VLunSemEnter(VLM_VLUN_T *pstVLun);
void LPM_VLunSemLeave(VLM_VLUN_T *pstVLun);
void LPM_INTF_FailoverSetLunTrespass(LPM_DISK_T *pstDisk, uint8_t ucValue);
void LPM_INTF_HoldOnSetDiskCfgIoPendTime(LPM_DISK_T *pstDisk, const char *pcValue);

#endif
