// Enabling and disabling physical and logical paths, the rule that keeps a usable path for every
// disk, and the path summary of a disk.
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

#endif
