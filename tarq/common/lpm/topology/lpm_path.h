// Logical paths: allocation and release, the path hook operations, path states and their
// setter, the snapshot pool and iteration, and the lookups of paths by disk, TPG, id and state.
#ifndef LPM_PATH_H
#define LPM_PATH_H

#include <cstdint>

#include "lpm_topology.h"

// Gives the rest of the program its view of logical paths, in groups that build on each other. The
// hook operations create a path, attach it, change it and free it, while the state functions read
// and change its condition. Code that works on many paths either passes a routine to one of the
// iteration functions or collects pointers with a lookup. The lookups hand out held paths, so they
// carry a reference record through pstRef, whereas the counting functions return bare numbers.
struct LBS_DRIVER_T;

// Port types of paths and physical paths.
constexpr uint8_t LPM_PORT_TYPE_FC = 1;
constexpr uint8_t LPM_PORT_TYPE_ISCSI = 3;
constexpr uint8_t LPM_PORT_TYPE_ROCE = 6;
// The value a new path carries from LPM_INTF_PMPathHookAlloc until its real port type is stored.
constexpr uint8_t LPM_PORT_TYPE_DEFAULT = 7;

constexpr uint8_t LPM_PROTOCOL_SCSI = 0;
constexpr uint8_t LPM_PROTOCOL_NVME = 1;

// 1,800,000 ms is 30 minutes. It is copied into each new path as its own reset interval.
constexpr int64_t LPM_PATH_TIMEOUT_COUNT_RESET_MS = 1800000;
constexpr int32_t LPM_PATH_DEFAULT_RETRIES = 3;
// Bits 24 and 25 of capability[1]. LPM_PMGetPathDevType sets one and clears the other in a single
// step, so code that changes one of them must keep the pair exclusive.
constexpr uint32_t LPM_PATH_CAP_ARRAY_DEVICE = 1u << 24;  // second capability word
constexpr uint32_t LPM_PATH_CAP_QGW_DEVICE = 1u << 25;
constexpr uint32_t LPM_SPECIAL_LUN_COMMAND = 0x10;
// Made up of 8 bytes of vendor id, 16 of product id, 4 that stay zero and 40 of room for the
// serial number.
constexpr uint32_t LPM_UUID_BLOCK_LEN = 68;
// Room for the text of an initiator IP address in events.
constexpr uint32_t LPM_IP_TEXT_LEN = 41;

// Probing tasks the path code asks for.
constexpr uint32_t LPM_PING_TASK_LUN_FAULT_PATH = 3;
constexpr uint32_t LPM_PING_TASK_PHYPATH_DETACH = 9;
constexpr uint32_t LPM_PING_TASK_ACTIVE_PATH = 24;
constexpr uint32_t LPM_PING_TASK_REDUNDANCY = 39;
// 5000 ms, so five seconds.
constexpr uint32_t LPM_REDUNDANCY_CHECK_DELAY_MS = 5000;

// Key event levels and numbers.
constexpr uint32_t LPM_EVENT_LEVEL_NORMAL = 1;
constexpr uint32_t LPM_EVENT_LEVEL_ALL_FAILED = 2;
constexpr uint32_t LPM_EVENT_LEVEL_FAILED = 3;
constexpr uint32_t LPM_EVENT_VDISK_CREATED = 2;
constexpr uint32_t LPM_EVENT_LUN_ALL_FAILED = 4;
constexpr uint32_t LPM_EVENT_PHYPATH_FAILED = 7;
constexpr uint32_t LPM_EVENT_PATH_NORMAL = 10;
constexpr uint32_t LPM_EVENT_PATH_FAILED = 11;

// ---- snapshot pool -------------------------------------------------------------------------------

constexpr uint32_t LPM_PATH_MEM_NUM = 1024;
// The length is in bytes, not in entries: with 8-byte pointers, 1024 / 8 gives the 128 paths. A
// limit passed along with such a buffer must be the number of pointers.
constexpr uint32_t LPM_PATH_MEM_BUF_LEN = 1024;  // 128 path pointers
// Neither state is zero, so an entry that is merely zeroed counts as neither free nor in use until
// its state is set.
constexpr uint32_t LPM_PATH_MEM_FREE = 20;
constexpr uint32_t LPM_PATH_MEM_IN_USE = 21;

// Pairs a buffer of path pointers with its state. The buffer is a separate allocation; the entry
// holds just the pointer to it.
struct LPM_PATH_MEM_T {
    LPM_PATH_T **ppstBuffer;
    uint32_t uiState;
};

// One lock for the whole table. With 8-byte pointers an entry takes 16 bytes, so the table takes
// 16 KB, and 1024 buffers of 1024 bytes would add 1 MB.
struct LPM_PATH_MEM_POOL_T {
    MPI_SPINLOCK_T stLock;
    LPM_PATH_MEM_T astEntry[LPM_PATH_MEM_NUM];
};

extern LPM_PATH_MEM_POOL_T g_lpmPathMem;

MPI_RESULT_E LPM_INTF_PathInit();
void LPM_INTF_PathFini();
LPM_PATH_MEM_T *LPM_INTF_PathMemGet();
void LPM_INTF_PathMemPut(LPM_PATH_MEM_T *pstEntry);
// Also hands out the pool entry through ppstEntry, because LPM_INTF_PathMemPut takes the entry and
// not the pointer array.
LPM_PATH_T **LPM_GetPathSets(LPM_PATH_MEM_T **ppstEntry);

// pArg reaches the routine untyped, so the caller and the routine must agree on what it points to;
// the compiler cannot check it.
typedef MPI_RESULT_E (*LPM_PATH_ROUTINE_T)(LPM_PATH_T *pstPath, void *pArg);
// Returns nothing, so the caller does not learn of a failing routine through a return value,
// unlike with the two functions below. Results have to travel through pArg.
void LPM_INTF_PathExecuteForEachOfDisk(LPM_DISK_T *pstDisk, LPM_PATH_ROUTINE_T pfnRoutine,
                                       void *pArg);
MPI_RESULT_E LPM_INTF_PathExecuteForEachOfDevice(LPM_DISK_T *pstDisk,
                                                 LPM_PATH_ROUTINE_T pfnRoutine, void *pArg);
MPI_RESULT_E LPM_INTF_PathExecuteForEachInPathSet(LPM_DISK_T *pstDisk,
                                                  LPM_PATH_ROUTINE_T pfnRoutine, void *pArg);
MPI_RESULT_E INTF_LPM_UpdatePathPowerPlaneIdByPhypath(uint32_t uiPhyPathId,
                                                      uint32_t uiPowerPlaneId);
void LPM_SetPathesPowerPlaneIdByPhyPath(LPM_PATH_T **ppstPaths, uint32_t uiCount,
                                        uint32_t uiPowerPlaneId);
LPM_PATH_T *LPM_SelectPathByPriority(uint32_t uiCount, LPM_DISK_T **ppstDisks,
                                     uint32_t uiPriority, MPI_REF_T *pstRef);
LPM_PATH_T *LPM_SelectAbnormalPath(uint32_t uiCount, LPM_DISK_T **ppstDisks, MPI_REF_T *pstRef);
void LPM_ReleaseDiskResoure(uint32_t uiCount, LPM_DISK_T **ppstDisks, MPI_REF_T *pstRef);

// ---- object and hook operations --------------------------------------------------------------------

LPM_PATH_T *LPM_INTF_PMPathHookAlloc();
void LPM_INTF_PMPathHookFree(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_PMPathHookAttach(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_PMPathHookDetach(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_PMPathHookRemoving(LPM_PATH_T *pstPath);
uint8_t LPM_INTF_PMPathHookIsOnlyOne(LPM_PATH_T *pstPath);
uint8_t LPM_INTF_PMPathHookIsOnlyGood(LPM_PATH_T *pstPath);
// Either output pointer may be null if the caller does not need that value.
uint8_t LPM_INTF_PMPathHookIsNoGood(LPM_PATH_T *pstPath, uint8_t *pucEnabled,
                                    uint8_t *pucRemoving);
uint8_t LPM_INTF_PMPathHookSetEnableState(LPM_PATH_T *pstPath, uint8_t ucEnable);
// 1 stands for no I/O in flight.
uint8_t LPM_INTF_PMPathHookCheckIOCount(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_PMPathHookExecuteForVLun(LPM_PATH_T *pstPath, uint32_t uiCommand,
                                               uint64_t ullArg);

// A failed call leaves none of its six counter arrays allocated, so the release below is needed
// only after a success.
MPI_RESULT_E LPM_INTF_ReliabilityPathAttachAlloc(LPM_PATH_T *pstPath);
void LPM_INTF_ReliabilityPathDetachFree(LPM_PATH_T *pstPath);
// Reads the vendor id, product id and serial number from the path, so these must be filled in
// before the call.
void LPM_PMPathGenerateUUID(LPM_PATH_T *pstPath);
// Reads the product id and the array version from the path, so it too must come after they are
// known.
void LPM_PMGetPathDevType(LPM_PATH_T *pstPath);

// Declared without a bound, so sizeof cannot be applied to it through this header; loops over the
// list need the count below.
extern const char *const g_lpmProductQgwList[];
extern const uint32_t g_lpmProductQgwListNum;

// ---- states -------------------------------------------------------------------------------------------

extern const char *const g_lpmPathStateList[QRV_PATH_STATE_MAX - QRV_PATH_STATE_MIN];
// "unknown path state" outside 9..16.
const char *LPM_GetPathStateName(uint32_t uiState);
uint32_t LPM_PathGetState(const LPM_PATH_T *pstPath);
// Takes a state value rather than a path, so a caller can read the state once and run several
// tests on the same value.
bool LPM_PathStateIsGood(uint32_t uiState);

// The result can be ignored where the change is a best effort, as LPM_INTF_PMPathHookRemoving
// does.
MPI_RESULT_E LPM_INTF_PathSetState(LPM_PATH_T *pstPath, uint32_t uiState, uint8_t ucFlag);
void LPM_INTF_PathSetLunState(LPM_PATH_T *pstPath, uint32_t uiLunState);
void LPM_INTF_RevertPathState(LPM_PATH_T *pstPath);
// Has the shape of LPM_PATH_ROUTINE_T, so it can be passed to the iteration functions above.
MPI_RESULT_E LPM_INTF_PathSyncFailed(LPM_PATH_T *pstPath, void *pArg);
// The record handed to LPM_INTF_PathSyncLinkdown.
struct LPM_LINKDOWN_SYNC_T {
    uint32_t uiPhyPathId;
    uint8_t ucLinkDown;
};
// Also fits LPM_PATH_ROUTINE_T. pArg must point to an LPM_LINKDOWN_SYNC_T that stays valid until
// the whole iteration is done, since the same pointer is given for each path.
MPI_RESULT_E LPM_INTF_PathSyncLinkdown(LPM_PATH_T *pstPath, void *pArg);
MPI_RESULT_E LPM_INTF_PathDetectSpecialFlag(LPM_PATH_T *pstPath, void *pArg);
MPI_RESULT_E LPM_INTF_PathBeEnableProcess(LPM_PATH_T *pstPath, uint8_t ucFlag);
uint8_t LPM_INTF_PathIsAvailable(LPM_PATH_T *pstPath);
uint8_t INTF_LPM_PathCanSelectForInbandCommand(LPM_PATH_T *pstPath);
void LPM_ConvertPortStrToSecure(char *pcOut, uint32_t uiSize, const char *pcWwn,
                                uint8_t ucPortType);
// uiSize is the room in pcOut. LPM_IP_TEXT_LEN (41) is enough for a full IPv6 address, which takes
// 39 characters and a terminator.
void LPM_GetIPfromInitiatorWwn(const char *pcWwn, char *pcOut, uint32_t uiSize);
void LPM_PrintAllPathFailed(LPM_TPG_T *pstTpg);
void LPM_ExecuteLunPathNotRedundantCheckByState(uint32_t uiOld, uint32_t uiNew);
int32_t LPM_PingDetectActiveLogicPath(LPM_PATH_T *pstPath);
uint8_t LPM_PingIsDetectActiveLogicPath(LPM_PATH_T *pstPath);
int32_t LPM_PingDetectLunFaultLogicPath(LPM_PATH_T *pstPath);
uint8_t LPM_PingIsDetectLunFaultLogicPath(LPM_PATH_T *pstPath);
struct VLM_CMD_T;

// ---- lookups ---------------------------------------------------------------------------------------------
// Every path handed out has its remove lock entered and a reference taken through pstRef; give it
// back with LPM_INTF_PathDeference.

void LPM_INTF_PathDeference(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
LPM_PATH_T *LPM_INTF_PathLookupByIdOfDisk(LPM_DISK_T *pstDisk, uint32_t uiId, MPI_REF_T *pstRef);
LPM_PATH_T *LPM_INTF_PathLookupByIdOfDiskWithIndex(LPM_DISK_T *pstDisk, uint32_t uiId,
                                                   uint32_t uiIndex, MPI_REF_T *pstRef);
// Gives a number without holding any path, so the count may have changed by the time it is used.
// Do not size an array by it and then fill the array without a limit.
uint32_t LPM_INTF_PathsGetCountOfTpg(LPM_TPG_T *pstTpg);
uint32_t LPM_INTF_PathsGetCountOfDisk(LPM_DISK_T *pstDisk);
// ppstPaths needs room for uiMax pointers. The hold is on each returned path separately, so a
// caller that stops early still has to give back the rest.
void LPM_INTF_PathsLookupById(uint32_t uiId, LPM_PATH_T **ppstPaths, uint32_t uiMax,
                              uint32_t *puiCount, MPI_REF_T *pstRef);
void LPM_INTF_PathsLookupOfTpg(LPM_TPG_T *pstTpg, LPM_PATH_T **ppstPaths, uint32_t uiMax,
                               uint32_t *puiCount, MPI_REF_T *pstRef);
// Gives the number of paths as its return value, where the neighbouring lookups use puiCount.
uint32_t LPM_INTF_NonRemovingPathsLookupOfTpg(LPM_TPG_T *pstTpg, LPM_PATH_T **ppstPaths,
                                              uint32_t uiMax, MPI_REF_T *pstRef);
void LPM_INTF_PathsLookupOfDisk(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t uiMax,
                                uint32_t *puiCount, MPI_REF_T *pstRef);
// Has the same parameters as LPM_INTF_PathsLookupOfDisk and differs by one letter in its name, so
// the compiler will not notice if the two are swapped. The active lookups below form such a pair
// as well.
void LPM_INTF_PathsLookupOfDisks(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t uiMax,
                                 uint32_t *puiCount, MPI_REF_T *pstRef);
void LPM_INTF_PathsLookupInPathSet(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t uiMax,
                                   uint32_t *puiCount, MPI_REF_T *pstRef);
void LPM_INTF_PathsLookupActiveOfDisk(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths,
                                      uint32_t uiMax, uint32_t *puiCount, MPI_REF_T *pstRef);
void LPM_INTF_PathsLookupActiveOfDisks(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths,
                                       uint32_t uiMax, uint32_t *puiCount, MPI_REF_T *pstRef);
void LPM_INTF_PathsLookupFailedOfDisk(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths,
                                      uint32_t uiMax, uint32_t *puiCount, MPI_REF_T *pstRef);
LPM_PATH_T *LPM_INTF_PathLookupWithStateById(uint32_t uiId, uint32_t uiState, uint8_t ucLunFault,
                                             MPI_REF_T *pstRef);
LPM_PATH_T *LPM_INTF_PathLookupWithStateById_2(uint32_t uiId, uint32_t uiState,
                                               MPI_REF_T *pstRef);
LPM_PATH_T *LPM_INTF_PathLookupWithStateByIdAndChoseFlag(uint32_t uiId, uint32_t uiState,
                                                         uint8_t ucLunFault, uint8_t ucChose,
                                                         MPI_REF_T *pstRef);
LPM_PATH_T *LPM_INTF_PathLookupGoodById(uint32_t uiId, MPI_REF_T *pstRef);
LPM_PATH_T *INTF_LPM_PathLookupFailedByPhyPathId(uint32_t uiId, MPI_REF_T *pstRef);
LPM_PATH_T *LPM_INTF_PathLookupInPathSet(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
LPM_PATH_T *LPM_INTF_PathLookupAnyOneOfDisk(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
LPM_PATH_T *LPM_INTF_PathLookupActiveOfArray(uint32_t uiArrayId, uint32_t uiMode,
                                             MPI_REF_T *pstRef);
LPM_PATH_T *LPM_PathLookupByDiskSet(uint32_t uiCount, LPM_DISK_T **ppstDisks, void *pUnused,
                                    MPI_REF_T *pstRef);
LPM_PATH_T *INTF_LPM_PathLookupOfArrayIdByAlign(LPM_ARRAY_T *pstArray, MPI_REF_T *pstRef);
LPM_PATH_T *INTF_LPM_PathLookupOfDiskDomain(uint32_t uiDomainId, uint16_t usValue,
                                            MPI_REF_T *pstRef);
struct LPM_DISK_MEM_T;
// Keeps the pool entry beside the disk array, so that whoever finishes with the disks still knows
// which entry the array belongs to.
struct LPM_DISK_MEM_INFO_T {
    uint32_t uiDiskCount;
    LPM_DISK_T **ppstDisks;
    LPM_DISK_MEM_T *pstPoolEntry;
};
MPI_RESULT_E LPM_CreateDiskMemInfo(LPM_DISK_MEM_INFO_T *pstInfo);
LBS_DRIVER_T *LPM_PMPathLBDriverLookup(LPM_PATH_T *pstPath);

#endif
