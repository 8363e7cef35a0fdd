// The vlun: one virtual disk of the driver, joining the path manager's disk to the virtual-disk
// layer. The fixed table of 16384 vluns, their states, the operations record the path manager
// hands in at creation, the hook the virtual-disk layer registers, lookups and member operations.
#ifndef VLM_VLUN_H
#define VLM_VLUN_H

#include <cstdint>

#include "mpi.h"
#include "mpi_percpu.h"
#include "mpi_percpu_remove_lock.h"
#include "usi.h"
#include "vlm_cmd.h"

struct LPM_DISK_T;
struct LPM_PATH_T;
struct VDS_DRIVER_T;
struct VLM_AGGRE_INFO_T;
struct LPM_DISK_CLUSTER_DATA_T;

constexpr uint32_t VLM_MAX_VLUN_NUM = 16384;
constexpr uint32_t VLM_VLUN_SN_LEN = 32;
constexpr uint32_t VLM_VLUN_ID_NONE = 0xFFFFFFFF;
// Members of one vlun: a common vlun has one, an aggregate two.
constexpr int32_t VLM_MAX_MEMBER_DISKS = 2;

enum VLM_VLUN_STATE_T : int32_t {
    VLUN_INIT = 11,
    VLUN_DISABLE = 12,
    VLUN_ACTIVE = 13,
    VLUN_REMOVING = 14,
    VLUN_REMOVED = 15,
};

enum VLM_VLUN_TYPE_T : uint32_t {
    VLM_VLUN_TYPE_COMMON = 0x25,
    VLM_VLUN_TYPE_TW = 0x26,
    VLM_VLUN_TYPE_MIGRATE = 0x27,
};

// Health of a disk's paths (ops slot 18).
constexpr uint32_t VLM_DISK_PRIORITY_GOOD = 1;
constexpr uint32_t VLM_DISK_PRIORITY_DEGRADED = 2;
constexpr uint32_t VLM_DISK_PRIORITY_NO_PATH = 3;

// Special-LUN type bits (ops slot 24).
constexpr uint32_t VLM_SPECIAL_LUN_TW_MEMBER = 0x40;
constexpr uint32_t VLM_SPECIAL_LUN_PE = 1u << 24;

// Routine run for each path of a disk; a result other than 1024 stops the walk.
typedef MPI_RESULT_E (*VLM_PATH_ROUTINE_T)(LPM_PATH_T *pstPath, void *pArg);

struct VLM_VLUN_T;

struct VLM_VLUN_OPS_T {
    char acName[128];
    MPI_RESULT_E (*pfnStart)(VLM_CMD_T *pstCmd, uint64_t ullArg, VLM_CMD_DONE_ROUTINE_T pfnDone);
    MPI_RESULT_E (*pfnDirectSendRw)(void *pDirectCmd, VLM_CMD_DONE_ROUTINE_T pfnDone);
    void (*pfnAbort)();
    void (*pfnVLunInit)(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk);
    uint8_t (*pfnDiskIsReserved)(LPM_DISK_T *pstDisk);
    MPI_RESULT_E (*pfnCmdConstructor)(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd);
    void (*pfnCmdDestructor)(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd);
    MPI_RESULT_E (*pfnExecuteForEachOfDevice)(LPM_DISK_T *pstDisk, VLM_PATH_ROUTINE_T pfnRoutine,
                                              void *pArg);
    MPI_RESULT_E (*pfnExecuteForEachInPathSet)(LPM_DISK_T *pstDisk, VLM_PATH_ROUTINE_T pfnRoutine,
                                               void *pArg);
    void (*pfnTurnOffHoldOn)(VLM_VLUN_T *pstVLun);
    void (*pfnTurnOnHoldOn)(VLM_VLUN_T *pstVLun);
    const char *(*pfnGetSnByDisk)(LPM_DISK_T *pstDisk);
    uint32_t (*pfnGetIdByDisk)(LPM_DISK_T *pstDisk);
    MPI_RESULT_E (*pfnGetPathCount)(LPM_DISK_T *pstDisk, uint64_t *pullC1, uint64_t *pullC2,
                                    uint64_t *pullC3, uint64_t *pullC4);
    MPI_RESULT_E (*pfnGetClusterData)(VLM_VLUN_T *pstVLun, LPM_DISK_CLUSTER_DATA_T *pstData);
    MPI_RESULT_E (*pfnSetClusterData)(VLM_VLUN_T *pstVLun, LPM_DISK_CLUSTER_DATA_T *pstData);
    void (*pfnSetDeviceName)(const char *pcName, LPM_DISK_T *pstDisk);
    void (*pfnSyncDataForDisk)(LPM_DISK_T *pstJoining, LPM_DISK_T *pstCurrent);
    uint32_t (*pfnGetDiskPriority)(LPM_DISK_T *pstDisk);
    const char *(*pfnGetDiskArraySn)(LPM_DISK_T *pstDisk);
    uint32_t (*pfnGetSpecialLunAttr)(LPM_DISK_T *pstDisk);
    void (*pfnCtrlDiskHoldOnForCmd)(LPM_DISK_T *pstDisk, int32_t iTimeMs);
    uint32_t (*pfnGetDiskCmdCnt)(LPM_DISK_T *pstDisk);
    void (*pfnGetHoldOnTimeInfoForCmd)(LPM_DISK_T *pstDisk, uint32_t *puiTimeMs,
                                       uint32_t *puiRemainMs);
    uint32_t (*pfnGetSpecialLunType)(LPM_DISK_T *pstDisk);
    // ucEnter 1 enters the disk's remove lock, 0 leaves it; 1 when done, 0 when entry was refused.
    uint8_t (*pfnHandleDiskRemoveLock)(LPM_DISK_T *pstDisk, uint8_t ucEnter);
    void (*pfnDiskProcessCluster)(LPM_DISK_T *pstDisk);
    // The array serial of a common vlun's disk, or none for a member of a vlun over two arrays.
    void (*pfnDiskSetAllConfig)(LPM_DISK_T *pstDisk, const char *pcArraySn);
    void (*pfnSetVLunCtxOfDisk)(LPM_DISK_T *pstDisk, VLM_VLUN_T *pstVLun);
    uint32_t (*pfnGetDiskTwPriority)(LPM_DISK_T *pstDisk);
};
static_assert(sizeof(VLM_VLUN_OPS_T) == 128 + 30 * sizeof(void *));

struct VLM_VLUN_HOOK_T {
    MPI_RESULT_E (*pfnAttach)(VLM_VLUN_T *pstVLun);
    MPI_RESULT_E (*pfnDetach)(VLM_VLUN_T *pstVLun);
    MPI_RESULT_E (*pfnCmdConstructor)(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd);
    void (*pfnCmdDestructor)(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd);
    void (*pfnReserved4)();
    void (*pfnReserved5)();
    void (*pfnSetApdToPdl)(VLM_VLUN_T *pstVLun, uint8_t *pucMode, uint32_t *puiTimeoutMs);
    MPI_RESULT_E (*pfnResetCapacity)(VLM_VLUN_T *pstVLun, uint64_t ullSectors);
    MPI_RESULT_E (*pfnExecuteForVLun)(uint64_t ullVLun, uint32_t uiOp, uint64_t ullArg);
    MPI_RESULT_E (*pfnInitDirectRwVxCmd)(VLM_CMD_T *pstCmd, void *pReqCtx);
    void (*pfnReserved10)();
    void (*pfnReserved11)();
};
static_assert(sizeof(VLM_VLUN_HOOK_T) == 12 * sizeof(void *));

// The per-vlun command stack.
struct VLM_CMD_STACK_T {
    uint64_t ullExcessStartTime;  // jiffies when the free count first went above 1024; 0 not above
    uint32_t uiTotalCmds;
    uint32_t uiNumOfFreeCmds;     // 0: the stack is not built
    USI_LIST_T stFreeList;
    MPI_SPINLOCK_T stStackLock;
};

typedef void (*VLM_CREATE_DONE_T)(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, uint32_t uiResult);
typedef void (*VLM_REMOVE_DONE_T)(LPM_DISK_T *pstDisk);

struct VLM_VLUN_T {
    uint32_t uiVLunId;
    MPI_SPINLOCK_T stVLunLock;
    MPI_SEMAPHORE_T stMemberCfgSem;
    MPI_PERCPU_COUNT_T stVLunRefCnt;  // every I/O takes one: counted per processor
    // The vlun's remove lock while it exists (null otherwise): every I/O enters it, so its
    // entries are counted per processor and a reference is taken without a lock.
    MPI_PERCPU_REMOVE_LOCK_T *pstRemoveLock;
    // The slot's lock, made on its first creation and kept until the group ends: a reference
    // that read the pointer just before a removal cleared it meets a lock that refuses, never
    // freed memory.
    MPI_PERCPU_REMOVE_LOCK_T *pstRemoveLockMem;
    uint32_t ucType;
    uint8_t bIsPeLun;
    uint8_t aucUUID[17];
    char aucAlias[65];
    char aucWWN[7];
    char aucVendorId[9];
    char aucProductId[17];
    char aucRevisionId[5];
    char aucSn[VLM_VLUN_SN_LEN + 1];
    uint8_t ucWwnType;
    uint32_t uiArrayId;
    uint64_t ullPLunId;
    uint64_t ullSectors;
    uint32_t ulBlockSize;
    uint64_t ulVLunVxCmdTranId;
    USI_LIST_T stFailoverRetryList;
    USI_WORK_T stFailoverRetryWork;
    uint8_t bFailoverRetryPending;
    USI_WORK_T stCmdCheckWork;
    uint32_t uiCmdCheckRefItem;
    VLM_CMD_STACK_T stCmdStack;
    MPI_ATOMIC_T stState;
    uint8_t bHistoryRemain;
    LPM_DISK_T *pstDiskCtx;
    VLM_VLUN_OPS_T *pstOps;
    MPI_PERCPU_COUNT_T stIoCount;  // commands and direct reads/writes in flight
    uint8_t bTwinNoPath;
    VLM_AGGRE_INFO_T *pstAggreInfo;
    VLM_CREATE_DONE_T pfnCreateDone;
    VLM_REMOVE_DONE_T pfnRemoveDone;
    MPI_SPINLOCK_T stClusterLock;
    uint32_t uiClusterStateLock;
    VDS_DRIVER_T *pstVdsDriver;
    // 1 while the trim work is armed with a remove-lock hold it took.
    uint8_t bCmdCheckArmed;
    // A removal that found no notification record tries again from this work.
    USI_WORK_T stRemoveRetryWork;
    uint8_t bRemoveRetryPending;
};

// Globals.
extern VLM_VLUN_T *g_apstVLMVLuns[VLM_MAX_VLUN_NUM];
extern MPI_ATOMIC_T g_stVLMVlunCount;
extern VLM_VLUN_HOOK_T *g_pstVLMVLunHook;
extern uint64_t g_vlmVLunCmdStackSize;
extern MPI_MEMCACHE_T g_stVLMVlunIoMemCache;

// Module start and stop.
MPI_RESULT_E VLM_VLunInit();
void VLM_VLunFini();
MPI_RESULT_E VLM_VLunGroupInit();
void VLM_VLunGroupFini();

// Life cycle (path manager's work queue).
MPI_RESULT_E INTF_VLM_VLunCreate(VLM_VLUN_OPS_T *pstOps, uint32_t uiUnused, LPM_DISK_T *pstDisk,
                                 VLM_CREATE_DONE_T pfnCreateDone);
MPI_RESULT_E INTF_VLM_VLunCreateCancel(LPM_DISK_T *pstDisk);
void INTF_VLM_VLunRemove(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, VLM_REMOVE_DONE_T pfnRemoveDone);
MPI_RESULT_E INTF_VLM_VLunRemoveCancel(VLM_VLUN_T *pstVLun);
void VLM_VLunSetup(VLM_VLUN_T *pstVLun);

// Lookups and references.
VLM_VLUN_T *INTF_VLM_VLunLookupWithStatus(uint32_t uiId, MPI_REF_T *pstRef, uint8_t bSkipRemoving);
VLM_VLUN_T *INTF_VLM_VLunLookup(uint32_t uiId, MPI_REF_T *pstRef);
VLM_VLUN_T *INTF_VLM_VLunLookupForSafe(uint32_t uiId, MPI_REF_T *pstRef);
VLM_VLUN_T *INTF_VLM_VLunLookupNoRef(uint32_t uiId);
MPI_RESULT_E INTF_VLM_VLunReference(VLM_VLUN_T *pstVLun);
void INTF_VLM_VLunDeference(VLM_VLUN_T *pstVLun);
VLM_VLUN_T *VLM_INTF_LookupVlunBySn(const char *pcSn, uint32_t uiLength, MPI_REF_T *pstRef);
VLM_VLUN_T *VLM_GetVLMVLunsById(uint32_t uiId);
int32_t INTF_VLM_GetVlunCount();
void VLM_INTF_VLunExecuteForEach(void (*pfnRoutine)(VLM_VLUN_T *pstVLun, void *pArg), void *pArg);
void VLM_VLunsEnumerateActive(uint64_t *pullCount);
uint8_t INTF_VLM_VLunIoIsFinish(uint32_t uiId);
void VLM_VLunPrint(VLM_VLUN_T *pstVLun);
void VLM_VLunsPrintExisted();
const char *VLM_VLunStateStr(int32_t iState);

// Hook and shared objects.
MPI_RESULT_E INTF_VLM_VLunHookRegister(VLM_VLUN_HOOK_T *pstHook);
void INTF_VLM_VLunHookUnRegister(VLM_VLUN_HOOK_T *pstHook);
VLM_VLUN_HOOK_T *VLM_GetVLMVLunHook();
uint64_t VLM_GetVLMVLunStackSize();
MPI_MEMCACHE_T *VLM_GetVLMVlunIoMemCache();
void VLM_WriteLockForVLunGroupRWlock();
void VLM_UnLockForVLunGroupRWlock();
void VLM_VlunIncReference(VLM_VLUN_T *pstVLun);
void VLM_VlunDecReference(VLM_VLUN_T *pstVLun);
void VLM_AtomicDecreaseForVlunCount();
// Returns the slot to VLUN_REMOVED and lowers the vlun count, once.
void VLM_VLunSetRemoved(VLM_VLUN_T *pstVLun);

// The disk's sector count and LUN number.
uint64_t VLM_DiskSectors(LPM_DISK_T *pstDisk);
uint64_t VLM_DiskPLunId(LPM_DISK_T *pstDisk);
// Gives back the hold of the armed trim work.
void VLM_VLunCmdCheckPutHold(VLM_VLUN_T *pstVLun);

// Member operations, capacity and configuration.
void VLM_INTF_GetAllMemberDisk(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                               int32_t *piCount, MPI_REF_T *pstRef);
void VLM_INTF_GetAllUsefulDisk(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                               int32_t *piCount, MPI_REF_T *pstRef);
// Leaves what a listing entered: the remove lock of each disk and its reference item.
void VLM_PutMemberDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iCount,
                        MPI_REF_T *pstRef);
void INTF_VLM_ExecuteForEachDevice(VLM_VLUN_T *pstVLun, VLM_PATH_ROUTINE_T pfnRoutine, void *pArg);
void INTF_VLM_ExcuteForEachPathInPathSet(VLM_VLUN_T *pstVLun, VLM_PATH_ROUTINE_T pfnRoutine,
                                         void *pArg);
void INTF_VLM_SetDeviceNameForDisk(const char *pcName, VLM_VLUN_T *pstVLun);
void INTF_VLM_GetVLunDiskId(VLM_VLUN_T *pstVLun, uint32_t uiMax, uint32_t *puiIds, int32_t *piCount);
MPI_RESULT_E INTF_VLM_GetVLunPathCount(uint32_t uiId, uint64_t *pullC1, uint64_t *pullC2,
                                       uint64_t *pullC3, uint64_t *pullC4);
bool INTF_VLM_VlunIsHaveActivePath(VLM_VLUN_T *pstVLun);
uint8_t INTF_VLM_VLunIsClustered(uint32_t uiId);
void INTF_VLM_VlunUpdateCapacity(VLM_VLUN_T *pstVLun);
void INTF_VLM_VLunTurnoffHoldIo(VLM_VLUN_T *pstVLun);
void INTF_VLM_VLunTurnOnHoldIo(VLM_VLUN_T *pstVLun);
MPI_RESULT_E INTF_VLM_GetVLunClusterData(VLM_VLUN_T *pstVLun, LPM_DISK_CLUSTER_DATA_T *pstData);
MPI_RESULT_E INTF_VLM_SetVLunClusterData(VLM_VLUN_T *pstVLun, LPM_DISK_CLUSTER_DATA_T *pstData);
MPI_RESULT_E INTF_VLM_ExecuteForVhbaVlun(uint64_t ullVLun, uint32_t uiOp, uint64_t ullArg);
MPI_RESULT_E VLM_VlunGetSectorsForReset(VLM_VLUN_T *pstVLun, uint64_t *pullSectors);
MPI_RESULT_E VLM_VlunResetCapacity(uint32_t uiId);
void INTF_VLM_VlunUpdatePLunId(VLM_VLUN_T *pstVLun);
MPI_RESULT_E VLM_SetVLunCfgDispatch(VLM_VLUN_T *pstVLun, const char *pcKey);
void VLM_INTF_VLunSetAllConfig(VLM_VLUN_T *pstVLun);
MPI_RESULT_E VLM_VLunKCFCallbackSetCfg(uint32_t uiScope, const char *pcKey, const char *pcId);
void VLM_INTF_VLunRegisterKCFCallbackSetCfg();
void VLM_VLunSetAPDToPDLMode(VLM_VLUN_T *pstVLun, const char *pcValue);
void VLM_VLunSetAPDToPDLTimeout(VLM_VLUN_T *pstVLun, const char *pcValue);

#endif
