// Services of the driver parts that the path code calls but that are not built yet (path manager
// work queue, path enable, load-balance selection, vlun manager, probing scheduler, reliability,
// views and alignment, vendor page operations), in least forms that answer as a driver without
// I/O would.
#ifndef LPM_PATH_PENDING_H
#define LPM_PATH_PENDING_H

#include <cstdint>

#include "lpm_array_capability.h"
#include "lpm_path_enable.h"
#include "lpm_topology.h"

struct LBS_DRIVER_T;

// ---- path manager work queue and path enable --------------------------------------------------------

// 1024 once the attach work is queued; 1030 while there is no queue.
MPI_RESULT_E LPM_PMPathQueueAttach(LPM_PATH_T *pstPath);
// Returns when the path is gone from the topology.
MPI_RESULT_E LPM_PMPathDetachSync(LPM_PATH_T *pstPath);

// ---- load balancing -------------------------------------------------------------------------------------

#include "../lbs/lbs.h"

// ---- vlun manager ---------------------------------------------------------------------------------------

void VLM_INTF_GetAllUsefulDisk(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, uint32_t uiRoom,
                               uint32_t *puiCount, MPI_REF_T *pstRef);
void VLM_INTF_GetAllMemberDisk(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, uint32_t uiRoom,
                               uint32_t *puiCount, MPI_REF_T *pstRef);
MPI_RESULT_E INTF_VLM_ExecuteForVhbaVlun(VLM_VLUN_T *pstVLun, uint32_t uiCommand, uint64_t ullArg);

// ---- probing scheduler and probes --------------------------------------------------------------------------

// Sets the task's remaining time before its next run (100 ms for 0) and clears its need-update
// mark; 1030 for a task id the table does not have.
MPI_RESULT_E LPM_INTF_PingSetTaskTimeCount(uint32_t uiTaskId, uint32_t uiMs);
void LPM_INTF_PingNeedUpdateTaskTime(uint32_t uiTaskId);
// The remaining time last set and the need-update mark of a task; false for an unknown task.
bool LPM_INTF_PingGetTaskTime(uint32_t uiTaskId, uint32_t *puiMs, uint8_t *pucNeedUpdate);
void LPM_INTF_PingResetTaskTimes();
// A probe's completion routine: the completed command and its argument.
struct VLM_CMD_T;
typedef void (*LPM_PING_DONE_T)(VLM_CMD_T *pstCmd, uint64_t ullArg);
// Sends the path test with that completion; 1037 when no command can be built, 1030 when the
// path is being removed.
MPI_RESULT_E LPM_PingPath(LPM_PATH_T *pstPath, LPM_PING_DONE_T pfnDone);
int32_t LPM_ValidatePath(LPM_PATH_T *pstPath);

// ---- reliability -------------------------------------------------------------------------------------------

uint32_t LPM_GetCpuNum();
int32_t LPM_ReliabilityGetFailbackTime();
void LPM_INTF_ReliabilityPathStateDataClear(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_ReliabilityPhyPathAttachAlloc(LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_ReliabilityPhyPathDetachFree();
void LPM_INTF_ReliabilityPhyPathNotSteadyStart(LPM_PHYPATH_T *pstPhyPath);
uint32_t LPM_INTF_ReliabilityPhyPathFailProcess(LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_ReliabilityClearPhyPathIoStatus(uint32_t uiPhyPathId, uint32_t uiMode);
void LPM_INTF_ReliabilityPhyPathDetachProcess(LPM_PHYPATH_T *pstPhyPath);

// ---- hold-on, views, alignment, array capability, disk basic information ------------------------------------

void LPM_INTF_HoldOnPathAttach(LPM_DISK_T *pstDisk);
MPI_RESULT_E INTF_LPM_AsyncInquireUnitData(LPM_PATH_T *pstPath);
void INTF_LPM_AlignmentAttach(LPM_PATH_T *pstPath);
void LPM_PMGetDiskBasicInfo(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);

// ---- vendor page operations of a path's array support driver --------------------------------------------------

// Operation 2: extended inquiry (vendor page C0).
MPI_RESULT_E LPM_VdsPathExtInquiry(LPM_PATH_T *pstPath);
// Operation 20: special attributes (vendor page C4); *puiPriority preset by the caller.
MPI_RESULT_E LPM_VdsPathSpecialAttr(LPM_PATH_T *pstPath, uint32_t *puiPriority);
// Operation 37: cluster handling of a new path; 1024 when the driver has none.
MPI_RESULT_E LPM_VdsPathClusterNewPath(LPM_PATH_T *pstPath);

#endif
