// Disks: the disks list with its lock and count, the table of disks by id, the snapshot pool,
// lookups, filters, per-disk queries and setters, the dumps and the disk layer's start rows.
#ifndef LPM_DISK_H
#define LPM_DISK_H

#include <cstdint>

#include "lpm_topology.h"

// One snapshot buffer holds a pointer for every possible disk.
constexpr uint32_t LPM_DISK_MEM_POOL_NUM = 64;
// Equal to the size of the table of disks, so a snapshot that takes one pointer per table slot
// cannot outgrow its buffer.
constexpr uint32_t LPM_DISK_MEM_BUF_DISKS = LPM_MAX_DISK_NUM;
constexpr uint32_t LPM_HOLDON_FINI_WAIT_MS = 2000;

// Pairs a buffer with its state, so a caller must keep the entry and not just the pointers in
// order to give the buffer back later.
struct LPM_DISK_MEM_T {
    LPM_DISK_T **ppstBuffer;
    uint32_t uiState;  // QRV_MEM_STATE_T
};

// The array is fixed at 64 entries and does not grow, so code that needs a snapshot has to cope
// with being refused one.
struct LPM_DISK_MEM_POOL_T {
    MPI_SPINLOCK_T stLock;
    LPM_DISK_MEM_T astEntry[LPM_DISK_MEM_POOL_NUM];
};

// Disks are linked here through their stList. LPM_PMDiskAdd and LPM_PMDiskDelete change this list,
// the count, the UUID index and the table slot under one hold of the write lock, so a reader
// holding the lock sees them agree.
extern USI_LIST_T g_stLPMDisksList;
extern MPI_SPINLOCK_T g_stLPMDisksListRwLock;
extern uint32_t g_uiLPMDisksCount;
// Indexed by uiDiskId. LPM_PMDiskDelete writes null back into the slot, so a reader has to expect
// null for an id that was valid earlier.
extern LPM_DISK_T *g_apstLPMDisksGroup[LPM_MAX_DISK_NUM];
extern LPM_DISK_MEM_POOL_T g_lpmDiskMem;
// Sized by the span of the states, so a state's position is its value minus QRV_DISK_STATE_MIN; a
// new state has to widen the span and add its text together.
extern const char *const g_lpmDiskList[QRV_DISK_STATE_MAX - QRV_DISK_STATE_MIN];

// The name of a disk state; "unknown disk status" outside 22..30.
const char *LPM_GetDiskStateName(uint32_t uiState);

USI_LIST_T *LPM_GetDisksList();
void LPM_WriteLockForDisksListRwLock();
void LPM_ReadLockForDisksListRwLock();
// Ends a read hold as well as a write hold; there is no separate call for the two.
void LPM_UnLockForDisksListRwLock();
uint32_t INTF_LPM_GetDisksCount();
// Takes no lock by contract of its caller: LPM_PMDiskAdd calls it with the list's write lock
// already held, next to the list insertion it accounts for.
void LPM_IncreaseDisksCount();
void LPM_DecreaseDisksCount();
// Table slots; ids above 16383 are refused (null, nothing written).
LPM_DISK_T *LPM_GetDiskFromDisksGroupById(uint32_t uiDiskId);
// A null pstDisk empties the slot. Nothing is returned when the id is refused, so callers that
// want to report it test the id themselves.
void LPM_SetDiskToDisksGroupById(uint32_t uiDiskId, LPM_DISK_T *pstDisk);
uint32_t LPM_INTF_DisksGetAllCount();
// LPM_PMDiskAlloc passes LPM_MAX_DISK_NUM, which is not a valid id, as the preference, and reads a
// result above LPM_MAX_DISK_NUM - 1 as "no id left".
uint32_t LPM_INTF_DiskGetFreeId(uint32_t uiPreferred);

LPM_DISK_MEM_T *LPM_INTF_DiskMemGet();
void LPM_INTF_DiskMemPut(LPM_DISK_MEM_T *pstEntry);
MPI_RESULT_E LPM_DiskMemGet(LPM_DISK_MEM_T **ppstEntry);
LPM_DISK_T **LPM_GetDiskSets(LPM_DISK_MEM_T **ppstEntry);

// Every disk handed out has its remove lock entered; give it back with LPM_INTF_DiskDeference.
void LPM_INTF_DiskDeference(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
LPM_DISK_T *LPM_INTF_DiskLookupBySn(const char *pcSn, MPI_REF_T *pstRef);
// LPM_PMDiskLookupCreate ignores the result and judges by *ppstDisk, so that pointer should be
// preset to null before the call.
MPI_RESULT_E LPM_INTF_DiskLookupByPath(LPM_PATH_T *pstPath, MPI_REF_T *pstRef, LPM_DISK_T **ppstDisk);
uint8_t LPM_CompareDiskArraySN(const LPM_PATH_T *pstPath, const LPM_DISK_T *pstDisk);
LPM_DISK_T *LPM_INTF_DiskLookupById(uint32_t uiDiskId, MPI_REF_T *pstRef);
LPM_DISK_T *LPM_DiskLookupByIdWithNoLock(uint32_t uiDiskId, MPI_REF_T *pstRef);
void LPM_INTF_DisksLookupAll(LPM_DISK_T **ppstDisks, uint32_t uiMax, uint32_t *puiCount,
                             MPI_REF_T *pstRef);
void LPM_INTF_AllDisksLookupByVlunId(uint32_t uiVlunId, LPM_DISK_T **ppstDisks, uint32_t uiMax,
                                     uint32_t *puiCount, MPI_REF_T *pstRef);
LPM_DISK_T *LPM_INTF_DiskLookupByVlunId(uint32_t uiVlunId, MPI_REF_T *pstRef);
LPM_DISK_T *LPM_INTF_DiskLookupByVlunIdNoRef(uint32_t uiVlunId);
LPM_DISK_T *LPM_INTF_DiskLookupByDeviceName(const char *pcName, uint8_t *pucFound,
                                            MPI_REF_T *pstRef, uint8_t ucAnyPath);
uint8_t LPM_INTF_DiskLookupWithAvaliablePath(LPM_DISK_T *pstDisk);
// The INTF_LPM_Pick... filters below have this signature and can be passed directly, with pArg
// handed over as their key.
typedef uint8_t (*LPM_DISK_SKIP_T)(LPM_DISK_T *pstDisk, void *pArg);
uint32_t INTF_LPM_LookupDisksByCondition(LPM_DISK_T **ppstDisks, uint32_t uiMax, void *pArg,
                                         MPI_REF_T *pstRef, LPM_DISK_SKIP_T pfnSkip);
// Key of the domain filters.
struct LPM_DISK_DOMAIN_KEY_T {
    // Filters receive the key as a bare void pointer, so the compiler does not notice a wrong key
    // type; the caller must match key and filter.
    uint32_t uiArrayId;
    uint16_t usDomainId;
};
uint8_t INTF_LPM_PickAllDiskByDomainId(LPM_DISK_T *pstDisk, void *pKey);
// Takes an array id as its key, unlike the two domain filters beside it, so their keys are not to
// be mixed up.
uint8_t INTF_LPM_PickDiskByArrayId(LPM_DISK_T *pstDisk, void *pArrayId);
uint8_t INTF_LPM_PickDiskByDomainId(LPM_DISK_T *pstDisk, void *pKey);
typedef void (*LPM_DISK_ROUTINE_T)(LPM_DISK_T *pstDisk, void *pArg);
void LPM_INTF_DiskExecuteForEachOfArray(LPM_ARRAY_T *pstArray, LPM_DISK_ROUTINE_T pfnRoutine,
                                        void *pArg);

uint32_t LPM_INTF_DiskGetIDByDisk(LPM_DISK_T *pstDisk);
const char *LPM_INTF_DiskGetSnByDisk(LPM_DISK_T *pstDisk);
const char *LPM_INTF_GetDiskArraySn(LPM_DISK_T *pstDisk);
uint32_t LPM_INTF_GetDiskSpecialLunType(LPM_DISK_T *pstDisk);
uint32_t LPM_INTF_GetDiskSpecialLunAttr(LPM_DISK_T *pstDisk);
uint32_t LPM_INTF_GetDiskCmdCnt(LPM_DISK_T *pstDisk);
uint32_t LPM_INTF_GetDiskPriority(LPM_DISK_T *pstDisk);
uint32_t INTF_LPM_GetDiskTwPriority(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_DiskHasActivePath(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_DiskIsHaveActivePath(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_DiskIsUnUseful(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_DiskIsHaveActivePathInWorkTpg(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_IsAvailableDiskPathLinkedSharedCard(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_INTF_DiskGetSingleTpgState(uint32_t uiVlunId, uint8_t *pucSingle);
uint8_t LPM_INTF_IsDiskWWNChanged();
uint8_t LPM_INTF_DiskGetLbController(LPM_DISK_T *pstDisk);
MPI_RESULT_E INTF_LPM_DiskGetPathCount(LPM_DISK_T *pstDisk, uint64_t *pullInitOk,
                                       uint64_t *pullGood, uint64_t *pullDegraded,
                                       uint64_t *pullFault);

void LPM_INTF_DiskSetDeviceName(const char *pcName, LPM_DISK_T *pstDisk);
void LPM_INTF_SyncDataforDisk(LPM_DISK_T *pstDst, LPM_DISK_T *pstSrc);
void LPM_INTF_SetVLunCtxOfDisk(LPM_DISK_T *pstDisk, VLM_VLUN_T *pstVLun);
// ucEnter 1 enters the remove lock (0 when refused), 0 leaves it; 1 when done.
uint8_t LPM_INTF_HandleDiskRemoveLock(LPM_DISK_T *pstDisk, uint8_t ucEnter);
void LPM_INTF_DiskProcessCluster(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_INTF_DiskDetectSpecialFlag(LPM_DISK_T *pstDisk, void *pArg);
MPI_RESULT_E LPM_INTF_DiskSyncLinkdownToAllPath(LPM_DISK_T *pstDisk, void *pArg);
void LPM_INTF_DiskSetAllPathesState(LPM_DISK_T *pstDisk, uint32_t uiState);
MPI_RESULT_E INTF_LPM_UpdateDisksTwPriorityByPypath(uint32_t uiPhyPathId, uint32_t uiPriority);
MPI_RESULT_E INTF_LPM_SetDiskIoRetryTimes(LPM_DISK_T *pstDisk);
MPI_RESULT_E INTF_LPM_SetDiskIoRetryDelay(LPM_DISK_T *pstDisk);

int32_t INTF_LPM_DisksPrint();
int32_t INTF_LPM_DisksPrintIO();
void LPM_PrintOneDiskInfo(LPM_DISK_T *pstDisk);
void LPM_PrintOneTpgInfo(LPM_TPG_T *pstTpg);
void LPM_PrintOnePathInfo(LPM_PATH_T *pstPath);
void LPM_PrintOneDiskHoldOnIoInfo(LPM_DISK_T *pstDisk);

MPI_RESULT_E LPM_INTF_DiskInit();
void LPM_INTF_DiskFini();
MPI_RESULT_E INTF_LPM_DiskHoldOn_Init();
// Counterpart of INTF_LPM_DiskHoldOn_Init. Disks may be waiting in a hold-on for a path to return,
// which is why the hold-on has a teardown of its own.
void INTF_LPM_DiskHoldOn_Fini();

// Texts of at most 33 bytes, compared and copied without reading past either terminator.
bool LPM_TextEqual33(const char *pcA, const char *pcB);

#endif
