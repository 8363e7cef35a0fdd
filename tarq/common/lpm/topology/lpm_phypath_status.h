// Status of physical paths (active or failed) with its events and its propagation into the
// logical paths, the walks and counts over physical paths, and the probing tasks of one
// physical path.
#ifndef LPM_PHYPATH_STATUS_H
#define LPM_PHYPATH_STATUS_H

#include <cstdint>

#include "lpm_topology.h"

// Offers the rest of the path code three services on physical paths: changing a status by id,
// visiting or counting paths, and probing one path. The status calls name the path by id, while
// the walks and probes take pointers. Walks hand each visited path to a caller's routine together
// with the caller's own pData.
constexpr uint32_t LPM_EVENT_PHYPATH_NORMAL = 6;
constexpr uint32_t LPM_PING_TASK_FAILBACK_RECOVER = 11;
constexpr uint32_t LPM_PING_TASK_NOT_STEADY_RECOVER = 12;

typedef void (*LPM_PHYPATH_ROUTINE_T)(LPM_PHYPATH_T *pstPhyPath, void *pData);
typedef MPI_RESULT_E (*LPM_PHYPATH_RESULT_ROUTINE_T)(LPM_PHYPATH_T *pstPhyPath, void *pData);
// Unlike the two routine types above, this one also receives a logical path, so the routine sees
// both levels at once.
typedef MPI_RESULT_E (*LPM_PHYPATH_PATH_ROUTINE_T)(LPM_PHYPATH_T *pstPhyPath, LPM_PATH_T *pstPath,
                                                   void *pData);

void INTF_LPM_PhysicalPathLookup(LPM_ARRAY_T *pstArray, LPM_PHYPATH_T **ppstPhyPaths, uint32_t uiMax,
                                 uint32_t *puiCount, MPI_REF_T *pstRef);
uint32_t INTF_LPM_PhysicalPathsCountGet(LPM_ARRAY_T *pstArray);
uint32_t INTF_LPM_BadPhyPathCountGet();
uint32_t INTF_LPM_CheckingPhyPathCountGet();
void INTF_LPM_ExecuteFuncForEachPhyPath(LPM_ARRAY_T *pstArray, LPM_PHYPATH_ROUTINE_T pfnRoutine, void *pData);
// pData comes before the routine here and in LPM_ExcuteEachPathInPhypath, but after it in
// INTF_LPM_ExecuteFuncForEachPhyPath.
MPI_RESULT_E INTF_LPM_PhypathExecuteEachInArray(LPM_ARRAY_T *pstArray, void *pData,
                                                LPM_PHYPATH_RESULT_ROUTINE_T pfnRoutine);
void LPM_ExcuteEachPathInPhypath(LPM_PHYPATH_T *pstPhyPath, void *pData, LPM_PHYPATH_PATH_ROUTINE_T pfnRoutine);

void LPM_INTF_PhyPathStatusSet(uint32_t uiPhyPathId, uint32_t uiStatus);
// Both the link flag and the path state are plain integers, so swapped arguments would still
// compile.
void LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(uint32_t uiPhyPathId, uint8_t ucLinkDown,
                                                        uint32_t uiPathState);
void LPM_INTF_PhyPathSyncStateToLogicPath(uint32_t uiPhyPathId, uint32_t uiPathState);
void LPM_SynAllDiskLogicPathFlagForPhyPathstatusChange(uint32_t uiPhyPathId, uint8_t ucLinkDown);
void LPM_PathSetStatusWithinPhypath(LPM_PATH_T *pstPath, uint32_t uiPhyPathId, uint32_t uiPathState);
// Get and Put return nothing and take no path, so a caller must pair them itself on every way out.
void LPM_INTF_PhyPathStateSyncLockGet();
void LPM_INTF_PhyPathStateSyncLockPut();
uint32_t INTF_LPM_PhypathGetStatusByLogicPath(LPM_PHYPATH_T *pstPhyPath);
uint8_t LPM_INTF_PhyPathIsCanDisabled(LPM_ARRAY_T *pstArray, LPM_PHYPATH_T *pstPhyPath);
void LPM_UpdatePhypathDescriptionToAllPath(LPM_PHYPATH_T *pstPhyPath);

int32_t LPM_PingDetectActivePhyPath(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_PingDetectFailedPhyPath(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_PingUpdatePhypathDescription(LPM_PHYPATH_T *pstPhyPath);

#endif
