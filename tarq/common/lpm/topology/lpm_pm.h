// The path manager: its one-worker work queue, the attach and detach works of logical paths, the
// path limits with the list of parked paths, disk creation with its vlun and disk
// detach.
#ifndef LPM_PM_H
#define LPM_PM_H

#include <cstdint>

#include "lpm_topology.h"
#include "vxioc_common.h"
#include "usi.h"

struct VLM_VLUN_T;
struct VLM_VLUN_OPS_T;

// The operations the vlun manager calls on the disks of every vlun the path manager creates.
extern VLM_VLUN_OPS_T g_stLPMVLunOps;

constexpr uint32_t LPM_PATH_WORK_ATTACH = 233;
constexpr uint32_t LPM_PATH_WORK_DETACH = 234;
constexpr int32_t LPM_PATH_ATTACH_RETRY_DEFAULT_MS = 5000;
constexpr int64_t LPM_OVER_SPEC_ATTACH_DELAY_MS = 90000;
constexpr uint32_t LPM_TPG_REPORT_TRIES = 6;
// The answer of a vlun creation when the disk joined a vlun that was already working.
constexpr uint32_t LPM_VLUN_JOINED_WORKING = 1046;

// Answers of LPM_INTF_CheckPathAttachWorkStatus.
constexpr uint32_t LPM_ATTACH_WORK_NONE = 11;
constexpr uint32_t LPM_ATTACH_WORK_OVER_RETRIED = 12;
constexpr uint32_t LPM_ATTACH_WORK_PENDING = 13;

// Path limits and the over-limit types of a refused path.
constexpr uint64_t LPM_SPEC_MAX_VLUNS = 16384;
constexpr uint32_t LPM_SPEC_MAX_ARRAYS = 16384;
constexpr uint32_t LPM_SPEC_MAX_PATHS_PER_DISK = 128;
constexpr uint32_t LPM_SPEC_MAX_PATHS_PER_TPG = 128;
constexpr uint32_t LPM_OVER_SPEC_NONE = 0;
constexpr uint32_t LPM_OVER_SPEC_VLUN = 1;
constexpr uint32_t LPM_OVER_SPEC_ARRAY = 2;
constexpr uint32_t LPM_OVER_SPEC_DISK_PATH = 3;
constexpr uint32_t LPM_OVER_SPEC_TPG_PATH = 5;

// The version word of the base module that still gets a vlun for every disk (21.6.19).
constexpr uint64_t LPM_VX_BASE_VERSION_ALL_VLUNS = (21ULL << 22) | (6ULL << 12) | 19ULL;

// One pending attach or detach of a logical path.
struct LPM_PATH_WORK_T {
    USI_LIST_T stList;       // the works list; self-linked when not on it
    MPI_SEMAPHORE_T stSem;   // guards ucDone for the detach handshake
    MPI_EVENT_T stEvent;     // signalled when a detach work is finished
    uint8_t ucDone;
    LPM_PATH_T *pstPath;
    USI_WORK_T stWork;
    uint32_t uiKind;         // LPM_PATH_WORK_ATTACH or LPM_PATH_WORK_DETACH
    uint32_t uiRetries;
};

// The answer record of the path-limits request: parked plus requeued paths, then one byte
// per over-limit type (offset 8 + type).

// ---- path manager globals and accessors ---------------------------------------------------------

// The path manager's start row: work queue, path hook record, vlun operations; and its stop row.
MPI_RESULT_E LPM_INTF_PMInit();
void LPM_INTF_PMFini();

USI_WORKQUEUE_T *INTF_LPM_GetPathManagerWkq();
int32_t LPM_GetAttachRetryInterval();
USI_LIST_T *LPM_GetPathWksList();
USI_LIST_T *LPM_GetPathOverSpecificationList();
void LPM_MutexEnterForPathWksListMutex();
void LPM_MutexExitForPathWksListMutex();
void LPM_MutexEnterForPathOverSpecificationListMutex();
void LPM_MutexExitForPathOverSpecificationListMutex();
void LPM_IncreasePathOverSpecificationCount();
void LPM_DecreasePathOverSpecificationCount();
uint64_t LPM_GetPathOverSpecificationCount();
void LPM_DecAtomicforPathOverSpecificationRetryCount();
MPI_ATOMIC_T *LPM_GetPathOverSpecificationRetryCount();
uint64_t LPM_INTF_PMGetAttachStamp(LPM_ARRAY_T *pstArray);
void LPM_INTF_PMSetAttachStamp(uint64_t ullStamp, LPM_ARRAY_T *pstArray);
void INTF_LPM_SetVxBaseVersion(uint64_t ullVersion);
uint64_t LPM_GetVxBaseVersion();
MPI_RESULT_E LPM_PMPathSpecificAttach(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
void LPM_PMPathSpecificDetach(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);

// ---- works ------------------------------------------------------------------------------------------

LPM_PATH_WORK_T *LPM_PMPathWorkAlloc();
void LPM_PMPathWorkFree(LPM_PATH_WORK_T *pstWork);
void LPM_PMPathManagerWkRoutine(void *pArg);
void LPM_PMPathRetryAttach(LPM_PATH_WORK_T *pstWork);
// Queues the attach work of a path after the delay; 1030 without memory or queue.
MPI_RESULT_E LPM_PMPathQueueAttachDelayed(LPM_PATH_T *pstPath, int64_t llDelayMs);
// 1024 once the attach work is queued; 1030 while there is no queue.
MPI_RESULT_E LPM_PMPathQueueAttach(LPM_PATH_T *pstPath);
void LPM_PMPathAttachOp(LPM_PATH_WORK_T *pstWork);
MPI_RESULT_E LPM_PMPathAttach(LPM_PATH_T *pstPath);
void LPM_PMPathAttachDone(LPM_PATH_T *pstPath);
uint32_t LPM_INTF_CheckPathAttachWorkStatus(uint32_t uiAllowed);
void LPM_CreateVlunForDisk(LPM_DISK_T *pstDisk);
void LPM_PMVLunCreationDone(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, uint32_t uiResult);

// ---- detach ---------------------------------------------------------------------------------------------

// Returns when the path is gone from the topology.
MPI_RESULT_E LPM_PMPathDetachSync(LPM_PATH_T *pstPath);
void LPM_PMPathDetachOp(LPM_PATH_WORK_T *pstWork);
void LPM_PMPathDetach(LPM_PATH_T *pstPath);

// ---- limits and parked paths ---------------------------------------------------------------------------

MPI_RESULT_E LPM_PMPathNumSpecificationCheck(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_PMPathNumSpecificationVlunCountCheck(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_PMPathNumSpecificationArrayCountCheck(LPM_PATH_T *pstPath);
void LPM_PMRetryAttachMgtWq();
void LPM_PMRetryAttachWkRoutine(void *pArg);
void LPM_INTF_PMPathAttachOverSpecification();
MPI_RESULT_E LPM_INTF_PMOverSpecificationPathHookAttach(LPM_PATH_T *pstPath);
void INTF_LPM_GetSpecificationInfo(VXIOC_DATA_PATH_SPEC_ST *pstInfo);

// ---- disks -------------------------------------------------------------------------------------------------

LPM_DISK_T *LPM_CreateDisk(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
LPM_DISK_T *LPM_PMDiskAlloc(LPM_PATH_T *pstPath);
// The disk's name, vendor data and alignment parameters through its path's driver.
void LPM_PMGetDiskBasicInfo(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_PMDiskParameterGet(LPM_DISK_T *pstDisk, const char *pcKey, char *pcValue);
void LPM_InitDiskRouteMember(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_PMDiskSpecificDriverInit(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_PMDiskSpecificAttach(LPM_DISK_T *pstDisk);
void LPM_PMDiskSpecificDetach(LPM_DISK_T *pstDisk);
void LPM_INTF_PMDiskDoDetach(LPM_DISK_T *pstDisk);
void LPM_INTF_PMDiskDoDetachInPathMgtWq(LPM_DISK_T *pstDisk);
void LPM_PMDiskDetachWkRoutine(void *pArg);
void LPM_PMDiskVLunRemoveDone(LPM_DISK_T *pstDisk);
void LPM_PMDiskFree(LPM_DISK_T *pstDisk);
void INTF_LPM_PmDiskUpdateAllCfg(LPM_DISK_T *pstDisk);
void INTF_LPM_PmDiskUpdateAllCfgWithVlun(LPM_DISK_T *pstDisk, VLM_VLUN_T *pstVLun);
// The path's disk: the disk that has its identity (created when there is none), entered.
LPM_DISK_T *LPM_PMDiskLookupCreate(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
void LPM_PMDiskDetach(LPM_DISK_T *pstDisk);
void LPM_PMDiskAdd(LPM_DISK_T *pstDisk);
void LPM_PMDiskDelete(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_PMDiskStateSet(LPM_DISK_T *pstDisk, uint32_t uiState);
uint32_t LPM_GetIoRetryTimes();
uint32_t LPM_GetIoRetryDelay();
void LPM_SetIoRetryTimes(uint32_t uiTimes);
void LPM_SetIoRetryDelay(uint32_t uiMs);  // milliseconds

#endif
