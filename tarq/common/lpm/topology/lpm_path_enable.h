// Enabling and disabling physical and logical paths, the rule that keeps a usable path for every
// disk, and the path summary of a disk; with the path walks, status setters and probing hooks
// these routines call in the least forms that answer until their owners are built.
#ifndef LPM_PATH_ENABLE_H
#define LPM_PATH_ENABLE_H

#include <cstdint>

#include "lpm_path.h"
#include "lpm_topology.h"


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

// ---- least forms of the physical path status, command and reliability hooks -------------------------

// 1 when some logical path of the physical path is good, else 0.
uint32_t INTF_LPM_PhypathGetStatusByLogicPath(LPM_PHYPATH_T *pstPhyPath);
// Whether every disk keeps a usable path without this physical path.
uint8_t LPM_INTF_PhyPathIsCanDisabled(LPM_ARRAY_T *pstArray, LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_PhyPathStatusSet(uint32_t uiPhyPathId, uint32_t uiStatus);
void LPM_INTF_PhyPathSyncStateToLogicPath(uint32_t uiPhyPathId, uint32_t uiState);
uint8_t LPM_INTF_CmdHostInfoSend(LPM_PATH_T *pstPath, uint8_t ucRetry);
void LPM_INTF_ReliabilityEnableStartCodeStream(LPM_PHYPATH_T *pstPhyPath, uint8_t ucEnable);
int32_t LPM_INTF_ReliabilityUpdateRecoverTime(uint32_t uiPhyPathId);
void LPM_INTF_ReliabilityReportCurrTpgStartDuration(uint32_t uiPhyPathId);
// Intervals of the probing tasks (milliseconds), as the check-interval settings give them.
constexpr uint32_t LPM_PING_TASKS = 64;
void LPM_PingSetTaskInterval(uint32_t uiTask, uint32_t uiMs);
uint32_t LPM_PingGetTaskInterval(uint32_t uiTask);

#endif
