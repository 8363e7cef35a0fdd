// Services of neighbouring parts that the vendor drivers call but that are not built yet: the
// command layer's private part and sends, path selection, failover flags, probing and
// reliability hooks, views, alarm records and the host key. Each has its real name and a least
// form that answers as a driver without those parts would, recording what it was asked so that
// tests can see it.
#ifndef VDS_PENDING_H
#define VDS_PENDING_H

#include <cstdint>

#include "lpm_topology.h"
#include "../view/lpm_view_rec.h"
#include "mpi.h"
#include "vlm_cmd.h"

// ---- command layer --------------------------------------------------------------------------------

#include "lpm_cmd.h"

// ---- path selection, paths, arrays -----------------------------------------------------------------

void INTF_LPM_LbSelectOptimalPathSet(LPM_DISK_T *pstDisk, uint8_t ucPreferOwner, uint8_t ucInfoLog);
LPM_PATH_T *INTF_LPM_LbSelectOneUseablePath(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
LPM_PATH_T *INTF_LPM_LbSelectOneAbnormalPath(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
LPM_PATH_T *LPM_INTF_PathLookupInPathSet(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef);
void LPM_INTF_PathSetLunState(LPM_PATH_T *pstPath, uint32_t uiLunState);
void INTF_LPM_ArrayUpdateCapability(LPM_PATH_T *pstPath);
uint32_t LPM_INTF_GetArrayCapabilityByPathId(uint32_t uiPhyPathId);
void LPM_UpdatePhypathDescriptionToAllPath(LPM_PHYPATH_T *pstPhyPath);
uint32_t LPM_GetVXInterfaceVersion();

// ---- failover flags of a disk -----------------------------------------------------------------------

void LPM_INTF_FailoverSetSupportTrespass(LPM_DISK_T *pstDisk, uint8_t ucValue);
uint8_t LPM_INTF_FailoverGetForceFailoverTag(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_FailoverGetNeedTrespass(LPM_DISK_T *pstDisk);
void LPM_INTF_FailoverFailUpdate(LPM_DISK_T *pstDisk);

// ---- probing and reliability -------------------------------------------------------------------------

constexpr uint32_t LPM_PING_TASK_OWN_WORK_TPG = 34;
void LPM_INTF_ReliabilityQuickRecoverFromFailback(LPM_DISK_T *pstDisk, uint32_t uiTpgId);
int64_t LPM_INTF_PingGetTaskTimeCount(uint32_t uiTaskId);
MPI_RESULT_E LPM_INTF_PingSetTaskTimeCount(uint32_t uiTaskId, uint32_t uiMs);
void LPM_ReliabilityHandleCurrTpgStartDuration(LPM_PATH_T *pstPath, uint64_t ullDuration);
void LPM_PingUpdateDiskCapability(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
void LPM_AsyncGetLunWwnDoHandle(uint32_t uiZero, LPM_PATH_T *pstPath, MPI_RESULT_E eResult,
                                const char *pcWwn);
void LPM_PingTURPathPostDoneActiveDoHandle(LPM_PATH_T *pstPath, uint8_t ucWwnChanged);
void LPM_INTF_ReliabilityUpdatePotentialFaultStatus(uint32_t uiPhyPathId, uint32_t uiStatus);
void INTF_LPM_PingUpdateTwPriority(uint32_t uiPhyPathId, uint32_t uiPriority);
void INTF_LPM_PingUpdatePowerPlaneIdAttr(uint32_t uiPhyPathId, uint32_t uiPlaneId);

// ---- vluns and views -----------------------------------------------------------------------------------

uint8_t VLM_INTF_AggreOnLineTrans(VLM_VLUN_T *pstVLun, uint32_t uiOldLun, uint32_t uiNewLun,
                                  uint32_t uiOldAttr, uint32_t uiNewAttr, LPM_DISK_T *pstDisk);
#include "../view/lpm_view.h"

// ---- alarms, host key, interface version cap ------------------------------------------------------------

struct LPM_TPG_ALARM_INFO_T {
    uint8_t ucPortType;
    uint8_t aucHostSn[8];
    uint32_t uiAlarmSn;
    uint32_t uiAlarmType;
    uint32_t uiOpcode;
    uint8_t aucIntfVersion[2];
    uint32_t uiControllerId;
};

struct LPM_PATH_ALARM_INFO_T {
    uint8_t ucPortType;
    uint8_t aucHostSn[8];
    uint32_t uiAlarmSn;
    uint32_t uiAlarmType;
    uint32_t uiOpcode;
    uint8_t aucIntfVersion[2];
    char szInitiatorWWN[242];
    char szTargetWWN[242];
    char szBoardDesc[17];
    char szPortDesc[17];
    uint32_t uiControllerId;
    uint32_t uiBoardType;
    uint32_t uiBoardId;
    uint32_t uiPortId;
    uint32_t uiFrameType;
    uint32_t uiFrameId;
};

const uint8_t *LPM_GetPRKey();
void LPM_GetMinInterfaceVersion(uint8_t ucMajor, uint8_t ucMinor, uint8_t *pucMajor,
                                uint8_t *pucMinor);

// ---- what the least forms were asked (tests read and reset it) -------------------------------------------

struct VDS_PENDING_RECORD_T {
    uint32_t uiQuickRecoverCalls;
    uint32_t uiQuickRecoverTpg;
    uint32_t uiFailUpdateCalls;
    uint8_t ucForceFailoverTag;    // answered by LPM_INTF_FailoverGetForceFailoverTag
    uint8_t ucNeedTrespass;        // answered by LPM_INTF_FailoverGetNeedTrespass
    uint64_t ullStartDuration;
    uint32_t uiStartDurationCalls;
    uint32_t uiCapabilityUpdates;
    uint32_t uiDiskCapabilityUpdates;
    uint32_t uiWwnHandleCalls;
    MPI_RESULT_E eWwnHandleResult;
    char szWwnHandled[LPM_DISK_SN_LEN + 1];
    uint32_t uiActiveDoneCalls;
    uint8_t ucActiveDoneFlag;
    uint32_t uiPotentialFault;     // all ones: not called
    uint32_t uiTwPriority;
    uint32_t uiPowerPlane;
    uint8_t ucAggreOnLineAnswer;
    uint32_t uiAggreOnLineCalls;
    uint32_t uiArrayCapability;    // answered by LPM_INTF_GetArrayCapabilityByPathId
    uint32_t uiDescToAllPaths;
    MPI_RESULT_E eUpdateViewsVersion;
    uint32_t uiUpdateViewsCalls;
    uint64_t ullViewVersion;
    uint32_t uiAlgVersion;
    uint32_t uiUpdateAllViews;
    int32_t iFlushViewCnt;         // lowered by INTF_LPM_DecreFlushViewCnt
    MPI_RESULT_E eFillResult;
    uint32_t auiFillCalls[3];
    uint32_t auiFillCount[3];
    uint32_t auiFillFirst[3];
    uint32_t auiViewRetries[3];
};
extern VDS_PENDING_RECORD_T g_stVdsPendingRecord;
void VDS_PendingReset();

#endif
