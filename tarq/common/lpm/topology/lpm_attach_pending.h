// Services that path attach and detach call from parts that are not built yet (hold-on and
// failover parts of a disk, reliability, path probes, cluster locks, alignment, per-disk
// configuration), in least forms that answer as a driver without those parts would.
#ifndef LPM_ATTACH_PENDING_H
#define LPM_ATTACH_PENDING_H

#include <cstdint>

#include "lpm_topology.h"

struct VLM_VLUN_T;
struct VDS_DISK_BASIC_INFO_T;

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
