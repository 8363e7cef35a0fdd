// Physical paths (one initiator port to one target port of one TPG of one array): identity,
// ids, allocation, attach, LUN count, detach, the obsolete-path task, lookups; and the HBA
// enable list of initiator ports.
#ifndef LPM_PHYPATH_H
#define LPM_PHYPATH_H

#include <cstdint>

#include "lpm_topology.h"

constexpr uint32_t LPM_PHYPATH_ID_COUNT = LPM_MAX_PHYPATH_ID + 1;
constexpr uint64_t LPM_PHYPATH_REMOVE_DELAY_DEFAULT = 28800;  // seconds
constexpr uint32_t LPM_PHYPATH_DETACH_PER_RUN = 128;
constexpr uint32_t LPM_TW_PRIORITY_DEFAULT = 1;

extern uint32_t g_uiLPMPhyPathId;
extern uint32_t g_uiLPMPhyPathesCount;
extern uint64_t g_ulLPMPypathRemoveDelayTime;

// Every physical path or HBA entry handed out has its remove lock entered and a reference taken;
// give it back with LPM_PhyPathDeference / LPM_HbaDeference.
void LPM_PhyPathDeference(LPM_PHYPATH_T *pstPhyPath, MPI_REF_T *pstRef);

MPI_RESULT_E LPM_PMPhyPathAttach(LPM_PATH_T *pstPath);
LPM_PHYPATH_T *LPM_PMPhyPathLookupCreate(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
LPM_PHYPATH_T *LPM_PMPhyPathAlloc(LPM_PATH_T *pstPath);
void LPM_PmPhypathInitByPath(LPM_PHYPATH_T *pstPhyPath, LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_PMPhyPathGetTwPriority(LPM_PHYPATH_T *pstPhyPath, LPM_PATH_T *pstPath);
void LPM_PMPhyPathEnableInitForHBA(LPM_PHYPATH_T *pstPhyPath);
void LPM_PMPhyPathEnableInitForTpg(LPM_PHYPATH_T *pstPhyPath);
void LPM_PMPhyPathEnableInit(LPM_PHYPATH_T *pstPhyPath);
// After a logical path attached in a working state: host information, recover time, the physical
// path made active when it was failed, held I/O resumed.
void LPM_PMPhyPathAndDiskHoldOnHandleForActive(LPM_PATH_T *pstPath);
// The reliability part of a new physical path (its spin lock and cleared data) and its empty
// counterpart at free.
MPI_RESULT_E LPM_INTF_ReliabilityPhyPathAttachAlloc(LPM_PHYPATH_T *pstPhyPath);
void LPM_INTF_ReliabilityPhyPathDetachFree();
void LPM_PhyPathLunNumDecrease(uint32_t uiPhyPathId, uint8_t ucIsNvme);
void LPM_INTF_PMPhyPathDetach(uint32_t uiPhyPathId, uint8_t ucDetachArray);
int32_t LPM_INTF_PMPingPhyPathDetach(LPM_ARRAY_T *pstArray);
MPI_RESULT_E LPM_PMPhyPathFree(LPM_PHYPATH_T *pstPhyPath);
void INTF_LPM_UpdateArrayCapabittiyAndView(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk,
                                           LPM_PATH_T *pstPath);
// The name of the first special-LUN kind set in uiSpecialLun, else "thick lun".
const char *LPM_GetDiskSpecialLunName(uint32_t uiSpecialLun);

uint8_t LPM_IsPathIdAlreadyInUse(uint32_t uiId);
MPI_RESULT_E LPM_GetAvailablePhyPathId(uint32_t *puiId);
void LPM_PmResetPhypathIdIndex();
// Marks an id in the table of attached physical paths' ids (attach and detach keep it); the
// caller holds the arrays-list lock.
void LPM_PhyPathIdTableSet(uint32_t uiId, uint8_t ucInUse);
uint64_t LPM_GetPypathRemoveDelayTime();
void LPM_SetPypathRemoveDelayTime(uint64_t ulSeconds);
uint32_t LPM_GetPhyPathesCount();
void LPM_IncreasePhyPathesCount();
void LPM_DecreasePhyPathesCount();

LPM_PHYPATH_T *INTF_LPM_PhyPathLookupById(uint32_t uiPhyPathId, MPI_REF_T *pstRef);
// For a caller that holds the arrays-list lock.
LPM_PHYPATH_T *INTF_LPM_PhyPathLookupByIdWithoutLock(uint32_t uiPhyPathId, MPI_REF_T *pstRef);
LPM_PHYPATH_T *INTF_LPM_PhyPathLookup(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
// The identity search for a caller that holds the arrays-list lock.
LPM_PHYPATH_T *LPM_PhyPathFindByIdentityLocked(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);

// ---- HBA enable list ------------------------------------------------------------------------------------

struct LPM_HBA_ENABLE_LIST_T {
    USI_LIST_T stHead;
    MPI_SPINLOCK_T stLock;
    uint32_t uiHbaEnableListNum;
};

extern LPM_HBA_ENABLE_LIST_T g_lpmHbaEnableList;

MPI_RESULT_E LPM_HbaEnableListInit();
void LPM_WriteLockForHbaEnableListLock();
void LPM_UnLockForHbaEnableListLock();
MPI_SPINLOCK_T *LPM_GetHbaEnableListLock();
LPM_HBA_ENABLE_LIST_T *LPM_GetHbaEnableList();
uint32_t LPM_GetHbaEnableListNum();
void LPM_SetHbaEnableListNum(uint32_t uiNum);
void LPM_CreateHBAEnableEntry(LPM_PHYPATH_T *pstPhyPath);
LPM_HBA_ENABLE_T *LPM_PMHBALookup(const char *pcName, uint32_t uiLength, MPI_REF_T *pstRef);
void LPM_HbaDeference(LPM_HBA_ENABLE_T *pstEntry, MPI_REF_T *pstRef);
MPI_RESULT_E LPM_PMHBADetach(LPM_HBA_ENABLE_T *pstEntry);
MPI_SPINLOCK_T *LPM_PMHBADelete();
int32_t LPM_INTF_SetHbaStateById(uint8_t ucState, uint32_t uiHbaId);
MPI_RESULT_E LPM_INTF_GetHbaPhyPathIds(const char *pcName, uint32_t uiMax, uint32_t *puiIds,
                                       uint32_t *puiCount);
uint8_t LPM_INTF_HbaCanBeDisabled(const char *pcName);
uint8_t LPM_IsLastEnableHba(const char *pcName);
uint8_t LPM_INTF_HbaCanBeDisabledOfDisk(LPM_DISK_T *pstDisk, const char *pcName);
uint8_t LPM_INTF_CurrentHBACanBeDisabled(LPM_DISK_T *pstDisk, const char *pcName,
                                         uint8_t ucOnThisHba);
bool LPM_FirstDisabledHbaId(uint32_t *puiHbaId);

#endif
