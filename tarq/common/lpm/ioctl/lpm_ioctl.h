// Management requests of the path manager: the request table it registers with the driver's
// registry, the common request with its sub-command table, and the handlers of both.
#ifndef LPM_IOCTL_H
#define LPM_IOCTL_H

#include <cstdint>

#include "ioctl_registry.h"
#include "kcf_user_cfg_rec.h"
#include "mpi.h"
#include "vxioc_common.h"
#include "vxioc_perf.h"
#include "vxioc_topology.h"

struct LPM_DISK_T;
struct LPM_PATH_T;
struct LPM_PHYPATH_T;
struct LPM_ARRAY_T;

constexpr uint32_t LPM_IOCTL_EXEC_ROWS = 37;
constexpr uint32_t LPM_IOCTL_COMMON_ROWS = 13;
constexpr uint32_t LPM_IOCTL_KCF_CALLBACKS = 40;
constexpr uint32_t LPM_PATH_FAILBACK_TIME_MS = 600000;
constexpr const char *LPM_IOCTL_VENDOR_DRIVER = "kq-default";

extern const IOCTL_EXEC_HANDLE_T g_LPM_ioctlExcTable[LPM_IOCTL_EXEC_ROWS];
// Only the sub-command (uiCmd) and the handler of a row are used; a row without a handler is
// answered like an unknown sub-command.
extern const IOCTL_EXEC_HANDLE_T g_LPM_ioctlCommonExcTable[LPM_IOCTL_COMMON_ROWS];
// The configuration keys whose changes the path manager applies, in registration order.
struct LPM_IOCTL_KCF_CALLBACK_T {
    const char *pcKey;
    MPI_RESULT_E (*pfnCallback)(uint32_t uiType, const char *pcKey, const char *pcName);
};
extern const LPM_IOCTL_KCF_CALLBACK_T g_LPM_ioctlKcfCallbacks[LPM_IOCTL_KCF_CALLBACKS];

extern MPI_SPINLOCK_T g_stLPMIoctlRwLock;
extern uint8_t g_bCommonTakeoverCheckStartImmediately;
extern uint32_t g_uiLPMPathFailBackTime;
// Seconds without a performance query after which the performance record is switched off.
extern uint32_t g_uiLPMNoQueryPerfDataFreeTime;

// Start row of the path manager's requests: the lock, the configuration-change routines, then
// every row (a row that fails to register is answered 1056 later). The result is the lock's.
MPI_RESULT_E LPM_IoctlInit();
// Unregisters every row and destroys the lock; the change routines stay registered.
void LPM_IoctlFini();
void LPM_WriteLockForIoctlRwLock();
// Serialises every check-then-change of enable flags (physical paths and TPGs), so that two
// disables that each leave a usable path cannot together strand a disk.
void LPM_IoctlEnableMutexInit();
void LPM_IoctlEnableMutexEnter();
void LPM_IoctlEnableMutexLeave();
void LPM_UnLockForIoctlRwLock();
void LPM_IoctlRegisterKCFCallbackReliabilityCfg();
void LPM_IoctlRegisterKCFCallbackDiskCfg();
MPI_RESULT_E LPM_RegisterExecTable();
MPI_RESULT_E LPM_UnRegisterExecTable();

// The common request: 1069 for a sub-command of the table that a caller other than root may not
// send (nothing runs), 1028 for a sub-command without a handler, else the handler's result.
MPI_RESULT_E LPM_IoctlCommonDispatch(void *pRecord);
MPI_RESULT_E LPM_IoctlSetTimezoneOffset(void *pRecord);
MPI_RESULT_E LPM_IoctlSetLogSwitch(void *pRecord);
MPI_RESULT_E LPM_IoctlSetTpgEnableState(void *pRecord);
MPI_RESULT_E LPM_IoctlSetTpgEnableStateForArray(VXIOC_DATA_COMMON_ST *pstRecord, LPM_ARRAY_T *pstArray);
MPI_RESULT_E LPM_IoctlAddVendorInfo(void *pRecord);
MPI_RESULT_E LPM_IoctlDelVendorInfo(void *pRecord);
MPI_RESULT_E LPM_IoctlShowVendorInfo();
MPI_RESULT_E LPM_IoctlClearObsoletePhyPath(void *pRecord);
MPI_RESULT_E LPM_IoctlSetPhyPathState(void *pRecord);
MPI_RESULT_E LPM_IoctlUpdateHostInfo(void *pRecord);

// General requests.
MPI_RESULT_E LPM_IoctlGetVersion(void *pRecord);
MPI_RESULT_E LPM_IoctlSetVxBaseVersion(void *pRecord);
MPI_RESULT_E LPM_IoctlGetVxConfig(void *pRecord);
MPI_RESULT_E LPM_IoctlCommonTakeoverCheckSwitch(void *pRecord);
MPI_RESULT_E LPM_IoctlGetOrSetCommonTakeoverCheckSwitch(VXIOC_DATA_TAKEOVER_SWITCH_ST *pstSwitch);
MPI_RESULT_E LPM_IoctlCheckPathAttachState(void *pRecord);
uint32_t LPM_IoctlCheckAttachWorkStatus(uint32_t uiAllowed);
MPI_RESULT_E LPM_IoctlGetUserCfgSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize);
MPI_RESULT_E LPM_IoctlSetUserCfg(void *pRecord);
MPI_RESULT_E LPM_IoctlDelUserCfg(void *pRecord);
MPI_RESULT_E LPM_IoctlGetWorkerInfoSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize);
MPI_RESULT_E LPM_IoctlGetWorkerInfo(void *pRecord);

// Topology queries: id lists.
MPI_RESULT_E LPM_IoctlGetAllArrayIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize);
MPI_RESULT_E LPM_IoctlGetDiskIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize);
MPI_RESULT_E LPM_IoctlGetVlunIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize);
MPI_RESULT_E LPM_IoctlGetPathIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize);
MPI_RESULT_E LPM_IoctlGetPhyPathIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize);
MPI_RESULT_E LPM_IoctlGetTpgIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize);
MPI_RESULT_E LPM_IoctlGetTpgInfoSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize);
MPI_RESULT_E LPM_IoctlGetAllArrayIds(void *pRecord);
MPI_RESULT_E LPM_IoctlGetDiskIds(void *pRecord);
MPI_RESULT_E LPM_IoctlGetDiskIdsByPhyPathId(void *pRecord);
MPI_RESULT_E LPM_IoctlGetVlunIds(void *pRecord);
MPI_RESULT_E LPM_IoctlGetVlunIdsWithChangCY(VXIOC_DATA_VLUN_IDS_ST *pstRecord);
MPI_RESULT_E LPM_IoctlGetPathIds(void *pRecord);
MPI_RESULT_E LPM_IoctlGetPhyPathIds(void *pRecord);
MPI_RESULT_E LPM_IoctlGetTpgIds(void *pRecord);
MPI_RESULT_E LPM_IoctlGetTpgInfo(void *pRecord);
// The vlun of a disk as the requests report it: its id (16384 without a vlun), its member disk
// ids (at most uiMax, returns the count), its sector count and its read/write commands in flight.
uint32_t LPM_IoctlVlunIdOfDisk(LPM_DISK_T *pstDisk);
uint32_t LPM_IoctlVlunMemberDiskIds(LPM_DISK_T *pstDisk, uint32_t *puiIds, uint32_t uiMax);
uint64_t LPM_IoctlVlunSectors(LPM_DISK_T *pstDisk);
uint32_t LPM_IoctlVlunCmdCount(LPM_DISK_T *pstDisk);
// The vlun information request for a vlun with one disk (VXIOC_DATA_VLUN_INFO_ST); 1030 when no
// disk has the vlun.
MPI_RESULT_E INTF_LPM_IoctlGetVLunInfo(void *pRecord);
uint8_t LPM_OneMemberOfAgreeIsExisted(LPM_DISK_T *pstDisk, const uint32_t *puiIds, uint32_t uiCount);
uint8_t LPM_OneMemberOfAgreeIsExistedForVlun(LPM_DISK_T *pstDisk, const uint32_t *puiIds,
                                             uint32_t uiCount);

// Topology queries: information records.
MPI_RESULT_E LPM_IoctlGetArrayInfo(void *pRecord);
MPI_RESULT_E LPM_IoctlGetDiskInfo(void *pRecord);
MPI_RESULT_E LPM_IoctlDoGetDiskInfo(VXIOC_DATA_DISK_INFO_ST *pstRecord);
MPI_RESULT_E LPM_IoctlGetDiskInfoByName(void *pRecord);
MPI_RESULT_E LPM_IoctlGetPathInfo(void *pRecord);
MPI_RESULT_E LPM_IoctlGetPhyPathInfo(void *pRecord);
void LPM_IoctlGetOustandingIOByPhyPath(LPM_PHYPATH_T *pstPhyPath, VXIOC_DATA_PHYPATH_INFO_ST *pstRecord);
MPI_RESULT_E LPM_IoctlGetTpgName(void *pRecord);
MPI_RESULT_E LPM_IoctlCmpHostPRKey(void *pRecord);
MPI_RESULT_E LPM_GetPRKeyValue(char *pcKey);

// Performance, I/O count and reliability queries.
MPI_RESULT_E LPM_IoctlGetDiskPerfInfo(void *pRecord);
MPI_RESULT_E LPM_IoctlGetPathPerfInfo(void *pRecord);
MPI_RESULT_E LPM_IoctlGetPhyPathPerfInfo(void *pRecord);
MPI_RESULT_E LPM_IoctlClearPhyPathStatistic(void *pRecord);
MPI_RESULT_E LPM_IoctlGetIoReliabilityInfo(void *pRecord);
MPI_RESULT_E LPM_IoctlClearIoCount(void *pRecord);
MPI_RESULT_E LPM_IoctlGetReliabilityEnableInfo(void *pRecord);
MPI_RESULT_E LPM_IoctlGetPerfRecord(void *pRecord);
MPI_RESULT_E LPM_IoctlGetPathSize(void *pRecord);
MPI_RESULT_E LPM_IoctlGetAlignmentEnableInfo(void *pRecord);
// Cumulative statistics are collected once the programs read them.
void LPM_IoctlEnableIoPerf();

// Setting requests and configuration-change routines.
MPI_RESULT_E LPM_IoctlTurnOffIoSuspension(void *pRecord);
MPI_RESULT_E LPM_IoctlSetIoRetry(uint32_t uiType, const char *pcKey, const char *pcName);
MPI_RESULT_E LPM_IoctlSetIoRetryDelay(uint32_t uiType, const char *pcKey, const char *pcName);
MPI_RESULT_E LPM_IoctlSetIdlePathDetectTime(uint32_t uiType, const char *pcKey, const char *pcName);
MPI_RESULT_E LPM_IoctlSetFailPathDetectTime(uint32_t uiType, const char *pcKey, const char *pcName);
MPI_RESULT_E LPM_IoctlSetAlignmentEnable(uint32_t uiType, const char *pcKey, const char *pcName);
MPI_RESULT_E LPM_IoctlSetAlignmentLevel(uint32_t uiType, const char *pcKey, const char *pcName);
MPI_RESULT_E LPM_IoctlSetReliabilityEnable(uint32_t uiType, const char *pcKey, const char *pcName);
MPI_RESULT_E LPM_IoctlSetIOLatencyThreshold(uint32_t uiType, const char *pcKey, const char *pcName);
MPI_RESULT_E LPM_IoctlSetPerfRecordEnable(uint32_t uiType, const char *pcKey, const char *pcName);
MPI_RESULT_E LPM_IoctlSetPerfRecordDuration(uint32_t uiType, const char *pcKey, const char *pcName);
MPI_RESULT_E LPM_IoctlSetPerfRecordStartTimeHigh32(uint32_t uiType, const char *pcKey,
                                                   const char *pcName);
MPI_RESULT_E LPM_IoctlSetPerfRecordStartTimeLow32(uint32_t uiType, const char *pcKey,
                                                  const char *pcName);
MPI_RESULT_E LPM_IoctlSetPypathRemoveDelayTime(uint32_t uiType, const char *pcKey,
                                               const char *pcName);

// Reliability requests.
MPI_RESULT_E LPM_IoctlPhyPathIostateSet(void *pRecord);
MPI_RESULT_E LPM_INTF_ReliabilityIoctlPhyPathIostateSet(VXIOC_DATA_COMMON_ST *pstRecord);
MPI_RESULT_E LPM_IoctlStartPhyPathCheck(void *pRecord);
MPI_RESULT_E LPM_INTF_ReliabilityIoctlStartPhyPathCheck(VXIOC_DATA_COMMON_ST *pstRecord);
MPI_RESULT_E LPM_INTF_ReliabilityIoctlGetPathInfo(VXIOC_DATA_PATH_INFO_ST *pstRecord, LPM_PATH_T *pstPath,
                                                  LPM_PHYPATH_T *pstPhyPath);
MPI_RESULT_E LPM_INTF_ReliabilityIoctlGetPhyPathInfo(VXIOC_DATA_PHYPATH_INFO_ST *pstRecord,
                                                     LPM_PHYPATH_T *pstPhyPath);
MPI_RESULT_E LPM_INTF_ReliabilityIoctlGetFailbackTime(VXIOC_DATA_VX_CONFIG_ST *pstRecord);
uint32_t LPM_GetPathFailBackTime();

// Copies at most uiWidth bytes of a text and pads the field with NULs; never reads past a NUL.
void LPM_IoctlCopyText(char *pcDst, uint32_t uiWidth, const char *pcSrc, uint32_t uiSrcWidth);
// The capability word of an array as the programs see it: SCSI, NVMe and extended bits.
uint32_t LPM_IoctlArrayCapability(const LPM_ARRAY_T *pstArray);

#endif
