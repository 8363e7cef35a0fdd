// The physical path adapter: the physical block devices the driver took over (one PIA_PATH_T
// each, in a list keyed by device number), their arrival, removal and change as the base module
// hands them over, the clearing of every path before the module goes, and the answers about the
// devices under a vlun that the virtual-disk layer asks for.
#ifndef PIA_EXT_H
#define PIA_EXT_H

#include <cstdint>

#include "base_intf.h"
#include "mpi.h"
#include "pia_path_hook.h"
#include "usi_list.h"

namespace kh {
struct BlockDevice;
struct QueueLimits;
}  // namespace kh

constexpr uint32_t PIA_DEV_NUMBER_LEN = 16;  // at most 15 characters and the NUL
constexpr uint32_t PIA_PROTOCOL_SCSI = 0;
constexpr uint32_t PIA_PROTOCOL_NVME = 1;

// Attributes of the device information string, by index.
constexpr int32_t PIA_ATTR_DEV_NUMBER = 1;
constexpr int32_t PIA_ATTR_PROTOCOL = 2;
constexpr int32_t PIA_ATTR_VENDOR = 3;
constexpr int32_t PIA_ATTR_PRODUCT = 4;
constexpr int32_t PIA_ATTR_HCTL = 5;

// The last failure logged for a device, to throttle repeated messages.
struct PIA_LAST_FAILURE_T {
    int32_t iResult;
    uint8_t ucSenseKey;
    uint8_t ucAsc;
    uint8_t ucAscq;
    uint8_t ucBlkStatus;
    uint64_t ullTicks;
};

struct PIA_PATH_T {
    USI_LIST_T stList;
    USI_LIST_T stHashList;     // in the bucket of its device number (lookups by number)
    MPI_SPINLOCK_T stLock;
    MPI_ATOMIC_T stUserCount;  // lookup references; freed only at 0
    char acDevNumber[PIA_DEV_NUMBER_LEN];
    kh::BlockDevice *pstBlockDevice;
    LPM_PATH_T *pstPath;       // set once the path manager accepted the path
    uint8_t ucProtocol;
    PIA_LAST_FAILURE_T stLastFail;
};

constexpr uint32_t PIA_MANAGE_NOT_STARTED = 0;
constexpr uint32_t PIA_MANAGE_RUNNING = 1;
constexpr uint32_t PIA_MANAGE_STOPPING = 2;

struct PIA_PATH_MANAGE_T {
    uint32_t uiState;
    MPI_SEMAPHORE_T stStartSem;  // raised when the thread begins and when it ends
    MPI_SEMAPHORE_T stWakeSem;
    MPI_THREAD_T *pstThread;
    MPI_ATOMIC_T stWaiting;      // 1 while the thread waits on stWakeSem
    MPI_SPINLOCK_T stLock;       // orders the clearing flag against the attach count
    uint8_t bClearing;
    MPI_ATOMIC_T stAttachCount;
};

extern USI_LIST_T g_piaPathListEntry;
extern MPI_SPINLOCK_T g_piaPathListLock;
extern MPI_SEMAPHORE_T g_piaPathMutexLock;
extern const PIA_PATH_HOOK_DRIVER_T *g_qrvPathHook;
extern PIA_PATH_MANAGE_T g_piaPathManage;

// ---- entry from the base module ----
void INTF_PIA_ExtInitBaseIntfFunc(PIA_BASE_INTF_FUNC_T *pstFunc);
int32_t PIA_ExtHandleByType(uint32_t uiType, void *pData, uint32_t uiSize);
MPI_RESULT_E INTF_PIA_ExtAttachPhyDevcie(PIA_ATTACH_INFO_T *pstInfo);
// The device number text is read within uiSize bytes (at most 16); unterminated gives 1056.
MPI_RESULT_E INTF_PIA_ExtDetachPhyDevcie(const char *pcDevNumber, uint32_t uiSize);
MPI_RESULT_E INTF_PIA_ExtChangePhyDevcie(const char *pcDevNumber, uint32_t uiSize);
MPI_RESULT_E PIA_CheckNeedAttachNewDevice(PIA_ATTACH_INFO_T *pstInfo);

// ---- start rows, unload and online upgrade ----
MPI_RESULT_E INTF_PIA_ExtInit();
void INTF_PIA_ExtFini();
MPI_RESULT_E INTF_PIA_ExtStart();
void INTF_PIA_ExtStop();
MPI_RESULT_E INTF_PIA_PathInit();
void INTF_PIA_PathFini();
void INTF_PIA_ExtClearAllPath();
void INTF_PIA_ExtWaitAllPathClear();
uint8_t INTF_PIA_ExtCheckIoZero();
bool INTF_PIA_CheckAttachAndIncCount();
void INTF_PIA_DecPathAttachCount();
void PIA_ClearAllDevPath();

// ---- the path list ----
PIA_PATH_T *PIA_LookupPathByDevNumber(const char *pcDevNumber);
void PIA_LookdownPath(PIA_PATH_T *pstPiaPath);
uint32_t INTF_PIA_GetPathNum();
MPI_RESULT_E INTF_PIA_GetPathDevNumber(char *pcBuffer, int32_t iSize);
void PIA_DeletePathInListEntry(PIA_PATH_T *pstPiaPath);
// Links a new path into the list and the device-number index, and unlinks it again; the caller
// holds g_piaPathListLock.
void PIA_LinkPathLocked(PIA_PATH_T *pstPiaPath);
void PIA_UnlinkPathLocked(PIA_PATH_T *pstPiaPath);
// Copies attribute iIndex (1..5) of the information string into pcOut (zeroed by the caller,
// at least uiMaxLen + 1 bytes): 1024, or 1030 when it is missing or longer than uiMaxLen.
MPI_RESULT_E PIA_ParseDevInfoByAttr(const char *pcInfo, char *pcOut, uint32_t uiMaxLen,
                                    int32_t iIndex);

// ---- device callbacks of the virtual-disk layer (path, output) ----
MPI_RESULT_E INTF_PIA_GetMqFlagInPhyBlkDev(LPM_PATH_T *pstPath, void *pOut);  // uint32_t
MPI_RESULT_E INTF_PIA_CheckNvmePhyBlkDev(LPM_PATH_T *pstPath, void *pOut);    // uint8_t
MPI_RESULT_E INTF_PIA_SyncPhyDevLimits(LPM_PATH_T *pstPath, void *pOut);      // kh::QueueLimits
MPI_RESULT_E INTF_PIA_SyncPhyDevQueueFlag(LPM_PATH_T *pstPath, void *pOut);   // uint64_t flags
MPI_RESULT_E INTF_PIA_CheckDevicesBusy(LPM_PATH_T *pstPath, void *pOut);      // uint8_t
MPI_RESULT_E INTF_PIA_GetMqTagSet(LPM_PATH_T *pstPath, void *pOut);           // uint32_t[4]

#endif
