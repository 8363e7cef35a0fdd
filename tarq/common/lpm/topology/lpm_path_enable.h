// Enabling and disabling physical and logical paths, the rule that keeps a usable path for every
// disk, and the path summary of a disk; with the path walks, status setters and probing hooks
// these routines call in the least forms that answer until their owners are built.
#ifndef LPM_PATH_ENABLE_H
#define LPM_PATH_ENABLE_H

#include <cstdint>

#include "lpm_topology.h"

constexpr uint8_t LPM_PORT_TYPE_ISCSI = 3;

// 1024, 1026 (no physical path, or an enable under a disabled TPG) or 1037 (no memory; nothing
// changed).
MPI_RESULT_E LPM_INTF_PMPathesSetEnableById(uint32_t uiPhyPathId, uint8_t ucEnable);
void LPM_PMPathesSetEnableById(uint32_t uiPhyPathId, LPM_PATH_T **ppstPaths, uint32_t uiCount,
                               uint8_t ucEnable);
MPI_RESULT_E LPM_PMPathEnableSet(LPM_PATH_T *pstPath, uint8_t ucEnable);
void LPM_INTF_PathSetEnable(LPM_PATH_T *pstPath, uint8_t ucEnable);
uint8_t LPM_INTF_PathIsCanDisabled(LPM_DISK_T *pstDisk, uint32_t uiPathId);
// Path summary of a disk: the two state flags, the paths counted (at most 128) and the usable
// ones among them.
struct LPM_DISK_PATH_SUMMARY_T {
    uint8_t bHasNormalPath;
    uint8_t bHasDegradedPath;
    uint32_t uiPathCount;
    uint32_t uiUsableCount;
};
void LPM_IoctlGetDiskPathState(LPM_DISK_T *pstDisk, LPM_DISK_PATH_SUMMARY_T *pstSummary);
// A good path: ACTIVE or ACTIVE_CHECKING.
bool LPM_PathIsGood(LPM_PATH_T *pstPath);

// ---- least forms of the path walks, physical path status and probing hooks ---------------------------

LPM_PATH_T *LPM_INTF_PathLookupByIdOfDisk(LPM_DISK_T *pstDisk, uint32_t uiPathId, MPI_REF_T *pstRef);
void LPM_INTF_PathsLookupById(uint32_t uiPathId, LPM_PATH_T **ppstPaths, uint32_t uiMax,
                              uint32_t *puiCount, MPI_REF_T *pstRef);
void LPM_INTF_PhyPathDeference(LPM_PHYPATH_T *pstPhyPath, MPI_REF_T *pstRef);
uint32_t INTF_LPM_PhypathGetStatusByLogicPath(LPM_PHYPATH_T *pstPhyPath);
// Whether every disk keeps a usable path without this physical path.
uint8_t LPM_INTF_PhyPathIsCanDisabled(LPM_ARRAY_T *pstArray, LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_PhyPathStatusSet(uint32_t uiPhyPathId, uint32_t uiStatus);
void LPM_INTF_PhyPathSyncStateToLogicPath(uint32_t uiPhyPathId, uint32_t uiState);
uint64_t LPM_GetPypathRemoveDelayTime();
void LPM_SetPypathRemoveDelayTime(uint64_t ullSeconds);
uint8_t LPM_INTF_CmdHostInfoSend(LPM_PATH_T *pstPath, uint8_t ucRetry);
void INTF_LPM_LbSelectOptimalPathSet(LPM_DISK_T *pstDisk, uint32_t uiAll, uint8_t ucFlag);
void LPM_INTF_ReliabilityEnableStartCodeStream(LPM_PHYPATH_T *pstPhyPath, uint8_t ucEnable);
uint32_t LPM_INTF_ReliabilityUpdateRecoverTime(uint32_t uiPhyPathId);
void LPM_INTF_ReliabilityReportCurrTpgStartDuration(uint32_t uiPhyPathId);

constexpr uint32_t LPM_PING_TASKS = 64;
void LPM_INTF_PingSetTaskTimeCount(uint32_t uiTask, uint32_t uiMs);
// The time count last asked for (0 when none) and the interval of a task.
uint32_t LPM_PingGetTaskTimeCount(uint32_t uiTask);
void LPM_PingSetTaskInterval(uint32_t uiTask, uint32_t uiMs);
uint32_t LPM_PingGetTaskInterval(uint32_t uiTask);

#endif
