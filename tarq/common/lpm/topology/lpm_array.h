// Arrays: the arrays list and its lock, ids, creation and removal, the sync list, lookups,
// iteration, TPG names, retry settings and the dump.
#ifndef LPM_ARRAY_H
#define LPM_ARRAY_H

#include <cstdint>

#include "lpm_topology.h"

constexpr uint16_t LPM_LOCK_RANK_ARRAYS_LIST = 2;
constexpr uint16_t LPM_LOCK_RANK_DISK = 3;
constexpr uint16_t LPM_LOCK_RANK_TPG = 4;
constexpr uint16_t LPM_LOCK_RANK_PATH = 5;
// Interface running state of the arrays' interface-version update.
constexpr uint32_t LPM_INTF_UPDATE_IDLE = 10;
constexpr const char *LPM_VENDOR_DRIVER_NAME = "kq-default";

extern USI_LIST_T g_stLPMArraysList;
extern USI_LIST_T g_stLPMArraysSyncList;
extern MPI_SPINLOCK_T g_arraysListRwLock;
extern uint32_t g_uiLPMArraysCount;
extern uint32_t g_uiLPMArrayId;
extern MPI_SEMAPHORE_T g_lpmPhypathStateSyncLock;
extern MPI_SPINLOCK_T g_stLPMSpecialHostInfoSnLock;
extern uint32_t g_uiLPMIntfUpdateRunState;

void LPM_WriteLockForArraysListRwLock();
void LPM_ReadLockForArraysListRwLock();
void LPM_UnLockForArraysListRwLock();
USI_LIST_T *LPM_GetArraysList();
void LPM_IncreaseArraysCount();
void LPM_DecreaseArraysCount();
uint32_t INTF_LPM_ArraysCountGet();
MPI_SEMAPHORE_T *LPM_GetPhypathStateSyncLock();

MPI_RESULT_E LPM_INTF_ArrayInit();
void LPM_INTF_ArrayFini();

LPM_ARRAY_T *LPM_PMArrayAttach(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
LPM_ARRAY_T *LPM_PMArrayLookupCreate(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
LPM_ARRAY_T *LPM_PMArrayAlloc(LPM_PATH_T *pstPath);
LPM_ARRAY_T *LPM_ArrayMemAlloc(LPM_DISK_T *pstDisk);
void LPM_PMArrayDetach(uint32_t uiArrayId);
void LPM_PMArrayFree(LPM_ARRAY_T *pstArray);
void LPM_INTF_PMArrayDelete();
void LPM_PmResetArrayIdIndex();

void LPM_InitArraysSyncList();
USI_LIST_T *LPM_GetArraysSyncList();
MPI_RESULT_E LPM_ArraySyncArrayInfo(uint32_t uiArrayId, const char *pcSn);
LPM_ARRAY_T *LPM_GetAllocArrayFromSynclistBySn(const char *pcSn);
void LPM_ArrayClearSyncInfo();

// Every array or entry handed out has its remove lock entered: the caller leaves it
// (MPI_DiyRemoveLockRelease) and gives the reference back (MPI_Ref_PutItem).
LPM_ARRAY_T *INTF_LPM_ArrayLookupById(uint32_t uiArrayId, MPI_REF_T *pstRef);
LPM_ARRAY_T *INTF_LPM_ArrayLookupBySn(const char *pcSn, MPI_REF_T *pstRef);
void INTF_LPM_ArraysLookup(LPM_ARRAY_T **ppstArrays, uint32_t uiMax, uint32_t *puiCount,
                           MPI_REF_T *pstRef);
LPM_TPG_ENABLE_T *INTF_LPM_ArrayTpgLookup(LPM_ARRAY_T *pstArray, uint32_t uiTpgId,
                                          MPI_REF_T *pstRef);
uint32_t LPM_ArrayPhyPathsLookup(LPM_ARRAY_T *pstArray, LPM_PHYPATH_T **ppstPhyPaths,
                                 uint32_t uiMax, uint32_t *puiCount, MPI_REF_T *pstRef);
uint32_t LPM_INTF_ArrayGetPhyPathIdsByTpgId(LPM_ARRAY_T *pstArray, uint32_t uiTpgId,
                                            uint32_t *puiIds, uint32_t uiMax);
uint32_t LPM_INTF_ArrayGetAllPhyPathIds(uint32_t *puiIds, uint32_t uiMax);
uint32_t INTF_LPM_GetArrayActivePhyPathNum(LPM_ARRAY_T *pstArray);
uint32_t LPM_PMGetValidArrayNumber();
uint8_t LPM_PMGetIfArrayValid(LPM_ARRAY_T *pstArray);
typedef void (*LPM_ARRAY_ROUTINE_T)(LPM_ARRAY_T *pstArray, uint64_t ullArg);
void INTF_LPM_ExecuteFuncForEachArray(LPM_ARRAY_ROUTINE_T pfnRoutine, uint64_t ullArg);

void LPM_PMArrayUpdateTpgName(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
MPI_RESULT_E INTF_LPM_SetArrayIoRetryTimes(LPM_ARRAY_T *pstArray, const uint32_t *puiCount);
MPI_RESULT_E INTF_LPM_SetArrayIoRetryDelay(LPM_ARRAY_T *pstArray, const uint32_t *puiSeconds);

int32_t INTF_LPM_ArrayPrintInfo();
void LPM_PrintOneArray(LPM_ARRAY_T *pstArray);
void LPM_PrintOneTpgEnable(LPM_TPG_ENABLE_T *pstEntry, LPM_ARRAY_T *pstArray);
void LPM_PrintOnePhyPath(LPM_PHYPATH_T *pstPhyPath);

// The disk behind a path being attached (through its TPG), or null.
LPM_DISK_T *LPM_PathGetDisk(const LPM_PATH_T *pstPath);
// Gives back an array handed out by a lookup.
void LPM_ArrayDeference(LPM_ARRAY_T *pstArray, MPI_REF_T *pstRef);

#endif
