// Services of the driver parts that the topology calls but that are not built yet (vendor support
// drivers, load-balance policies, path states and path walks, physical path attach, reliability,
// probing, views): the records the topology calls through, and the routines in least forms that
// answer as a driver without I/O would.
#ifndef LPM_PENDING_H
#define LPM_PENDING_H

#include <cstdint>

#include "lpm_path_enable.h"
#include "lpm_topology.h"

// ---- vendor support driver: one per transport, chosen by the protocol byte -------------------------

#include "vds_driver.h"

// ---- load-balance policy ---------------------------------------------------------------------------

#include "../lbs/lbs_driver.h"

// Probing task routines end with this.
constexpr int32_t LPM_PING_DONE = 3001;

// ---- start rows of the path manager that other parts fill ---------------------------------------------

MPI_RESULT_E LPM_INTF_ReliabilityInit();
void LPM_INTF_ReliabilityFinish();
MPI_RESULT_E INTF_VDS_DriverInit();
void INTF_VDS_DriverFini();
MPI_RESULT_E LPM_LbsInit();
void LPM_LbsFini();
MPI_RESULT_E LPM_INTF_CmdInit();
void LPM_INTF_CmdFini();
MPI_RESULT_E LPM_INTF_PMInit();
void LPM_INTF_PMFini();
MPI_RESULT_E LPM_INTF_PathInit();
void LPM_INTF_PathFini();
MPI_RESULT_E LPM_INTF_PingInit();
void LPM_INTF_PingFini();
void LPM_INTF_ReliabilityInitDefaultCfg();

// ---- failover, hold-on, views (built fully: the array takes its settings through them) --------------

MPI_RESULT_E LPM_INTF_FailoverArrayAlloc(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_INTF_HoldOnArrayAlloc(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_HoldOnDiskSetPendState(LPM_DISK_T *pstDisk, uint8_t ucValue);
void INTF_LPM_InitViewArrayInfo(LPM_ARRAY_T *pstArray);
void INTF_LPM_DiscardViewArrayInfo(LPM_ARRAY_T *pstArray);

// The array's alignment context: two empty view lists, a counter and a version word.

// ---- paths, physical paths and disk creation in least forms ---------------------------------------

// The path's TPG id and name as its vendor driver reports them.
#include "lpm_path_basic_info.h"
// The path's disk: the disk that has its identity, entered; no disk is created here.
LPM_DISK_T *LPM_PMDiskLookupCreate(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
void LPM_PMDiskDetach(LPM_DISK_T *pstDisk);
void LPM_PMDiskAdd(LPM_DISK_T *pstDisk);
void LPM_PMDiskDelete(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_PMDiskStateSet(LPM_DISK_T *pstDisk, uint32_t uiState);
uint32_t LPM_GetIoRetryTimes();
uint32_t LPM_GetIoRetryDelay();
void LPM_SetIoRetryTimes(uint32_t uiTimes);
void LPM_SetIoRetryDelay(uint32_t uiMs);  // milliseconds

MPI_RESULT_E LPM_INTF_PathSetState(LPM_PATH_T *pstPath, uint32_t uiState, uint8_t ucFlag);
uint8_t LPM_INTF_PathIsAvailable(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_PathBeEnableProcess(LPM_PATH_T *pstPath, uint8_t ucFlag);
// The disk's paths in TPG then path order, each entered, at most uiMax.
void LPM_INTF_PathsLookupOfDisk(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t uiMax,
                                uint32_t *puiCount, MPI_REF_T *pstRef);
void LPM_INTF_PathDeference(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
typedef MPI_RESULT_E (*LPM_PATH_ROUTINE_T)(LPM_PATH_T *pstPath, void *pArg);
void LPM_INTF_PathExecuteForEachOfDisk(LPM_DISK_T *pstDisk, LPM_PATH_ROUTINE_T pfnRoutine,
                                       void *pArg);
MPI_RESULT_E LPM_INTF_PathDetectSpecialFlag(LPM_PATH_T *pstPath, void *pArg);
MPI_RESULT_E LPM_INTF_PathSyncLinkdown(LPM_PATH_T *pstPath, void *pArg);
LPM_PATH_T *LPM_INTF_PathLookupWithStateById_2(uint32_t uiPhyPathId, uint32_t uiState,
                                               MPI_REF_T *pstRef);
LPM_PHYPATH_T *INTF_LPM_PhyPathLookupById(uint32_t uiPhyPathId, MPI_REF_T *pstRef);
void LPM_INTF_PMPhyPathDetach(uint32_t uiPhyPathId, uint8_t ucDetachArray);
void LPM_ConvertPortStrToSecure(char *pcOut, uint32_t uiSize, const char *pcWwn,
                                uint8_t ucPortType);
void INTF_VLM_AggreUpdateTwAutoWorkingmode(VLM_VLUN_T *pstVLun);
// The id of the first disabled HBA entry; false when none is disabled.
bool LPM_FirstDisabledHbaId(uint32_t *puiHbaId);
uint32_t LPM_GetPhyPathesCount();

#endif
