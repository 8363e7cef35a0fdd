// Array capability words and interface version as the arrays report them per path, the
// capability lookups, the not-redundant alarm support and the redundancy flag, the array chosen
// for the special host-information collection, the driver's own interface version and the
// domain ids of an array's disks.
#ifndef LPM_ARRAY_CAPABILITY_H
#define LPM_ARRAY_CAPABILITY_H

#include <cstdint>

#include "lpm_topology.h"

struct VLM_CMD_T;

constexpr uint32_t VX_ARRAY_CAPABILITY_BASE = 1;
constexpr uint32_t LPM_CAP_ALARM_OLD = 0x100;  // not-redundant alarm, interface 2.8 and later
constexpr uint32_t LPM_CAP_ALARM_NEW = 0x800;  // not-redundant alarm, interface 2.18 and later
constexpr uint8_t LPM_REDUNDANCY_BY_POWER_PLANE = 2;
constexpr uint32_t LPM_PATH_SIDE_ODD = 1;
constexpr uint32_t LPM_PATH_SIDE_EVEN = 2;
constexpr uint32_t LPM_PATH_SIDE_NONE = 1025;
constexpr int32_t LPM_HOSTINFO_NOT_ASKED = 1023;
constexpr uint32_t LPM_INTF_THREAD_IDLE = 10;
constexpr uint32_t LPM_INTF_THREAD_RUNNING = 11;

extern MPI_ATOMIC_T g_stLPMIsUpdateInterfaceThreadRunning;

// Capability words.
uint32_t LPM_ArraySetCapabitity(LPM_ARRAY_T *pstArray, LPM_PATH_T *pstPath);
// Caller holds the arrays-list lock.
void LPM_ArrayFirstSetCapabitity(LPM_ARRAY_T *pstArray, LPM_PATH_T *pstPath);
void INTF_LPM_ArrayUpdateCapability(LPM_PATH_T *pstPath);
MPI_RESULT_E INTF_LPM_ArrayCapabilityLookupByArrayId(uint32_t uiArrayId, uint32_t *puiCapability);
uint32_t LPM_INTF_GetArrayCapabilityByPathId(uint32_t uiPhyPathId);
MPI_RESULT_E LPM_UpdateArrayCapabilityByPhyPath(LPM_PHYPATH_T *pstPhyPath);
// Task 33: asks the array's capability again through its usable physical paths.
int32_t LPM_INTF_ArrayCapabilityInfoPingUpdate(LPM_ARRAY_T *pstArray);

// Interface version reconciliation (task 6 and its work).
int32_t LPM_INTF_ArrayInfoPingUpdate(LPM_ARRAY_T *pstArray);
// Flags the array's interface information for task 6; the caller holds the arrays-list lock.
void LPM_ArraySetInfoRefreshMark(LPM_ARRAY_T *pstArray);
void LPM_UpdateArraysInterfaceVersion(void *pArray);
void LPM_UpdateOneArrayInterfaceVersion(LPM_ARRAY_T *pstArray);
struct LPM_INTF_VERSION_CTX_T {
    uint8_t bFirst;
    uint8_t bDiffers;
    uint32_t uiScsiCapability;
    uint32_t uiNvmeCapability;
    uint8_t aucVersion[2];
    uint8_t ucRedundancyMode;
};
MPI_RESULT_E LPM_HandleUpdateArrayIntfVersion(LPM_PHYPATH_T *pstPhyPath, LPM_INTF_VERSION_CTX_T *pstCtx);

// Redundancy.
bool LPM_IsArraySupportLunPathNotRedundantAlarm(const LPM_ARRAY_T *pstArray);
uint32_t LPM_JudgePathBelongOddOrEven(LPM_PATH_T *pstPath, LPM_TPG_T *pstTpg, uint8_t ucMode);
bool LPM_IsDiskPathNotRedundant(LPM_DISK_T *pstDisk, uint8_t ucMode);
// Task 39.
int32_t INTF_LPM_ArrayRedundancyFlagUpdate(LPM_ARRAY_T *pstArray);

// The array chosen for the special host-information collection of TwinSite LUNs.
const char *INTF_LPM_GetArraySnForSpecialHostInfoWithTw();
// A copy taken under the lock (20 characters and a NUL).
void LPM_GetArraySnForSpecialHostInfoCopy(char *pcOut);
int32_t LPM_UpdateGlobalArraySnFlagBySwitchStatus(uint8_t ucStatus, const char *pcSn);
int32_t CheckAndClearHostInfoArraySn(int32_t iResult, const char *pcSn);
bool IsValidToUpdateHostInfoArraySn(const char *pcSn);
int32_t LPM_CheckHostCollectSwitchAndUpdateFlag(LPM_DISK_T *pstDisk);
// The answer of the host-information switch query (vendor command 0xC7) through a path.
// Completions of the SCSI capability inquiry (page C0) and host-information switch query (0xC7).
void LPM_VXArrayCapInquiryC0PageDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_ReportHostInfoOpCodeC7Done(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_ReportHostInfoSwitchAnswer(LPM_PATH_T *pstPath, uint32_t uiDiskId, uint32_t uiAdapterStatus,
                                    uint8_t ucScsiStatus, const uint8_t *pucData, uint32_t uiLen);
// Task 43.
int32_t INTF_LPM_HostInfoForTwFlagUpdate(LPM_ARRAY_T *pstArray);

// The driver's own interface version: high 16 bits major, low 16 bits minor.
uint32_t LPM_GetVXInterfaceVersion();
void LPM_SetVXInterfaceVersion(uint32_t uiVersion);

MPI_RESULT_E INTF_LPM_DomainIdsLookupByArray(LPM_ARRAY_T *pstArray, uint32_t uiMax, uint16_t *pusIds,
                                             uint32_t *puiCount);
uint32_t LPM_GetDomainIdNum(LPM_DISK_T **ppstDisks, uint32_t uiCount, uint16_t *pusIds, uint32_t uiMax,
                            MPI_REF_T *pstRef);

// Least form: refreshes a physical path's interface version and redundancy byte from one of its
// paths and puts that path's capability word into the word of its protocol.
void LPM_INTF_PhyPathUpdateInterfaceVersion(LPM_PHYPATH_T *pstPhyPath, uint32_t *puiScsi, uint32_t *puiNvme);

#endif
