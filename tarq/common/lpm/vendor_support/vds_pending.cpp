// Least forms of the neighbouring services the vendor drivers call (see vds_pending.h), the
// driver-status names of the command record, and the SCSI driver record with the slots the two
// drivers share, until the SCSI vendor driver fills the rest.
#include "vds_pending.h"

#include <cstring>

#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_path_pending.h"
#include "mpi_mem.h"
#include "vds_driver.h"
#include "vds_tpg_group.h"
#include "vds_vendor_data.h"

VDS_PENDING_TRANSPORT_PF g_pfnVdsPendingTransport = nullptr;
VDS_PENDING_RECORD_T g_stVdsPendingRecord;

void VDS_PendingReset()
{
    std::memset(&g_stVdsPendingRecord, 0, sizeof(g_stVdsPendingRecord));
    g_stVdsPendingRecord.uiPotentialFault = 0xFFFFFFFF;
    g_stVdsPendingRecord.uiTwPriority = 0xFFFFFFFF;
    g_stVdsPendingRecord.uiPowerPlane = 0xFFFFFFFF;
    g_stVdsPendingRecord.eUpdateViewsVersion = MPI_RET_OK;
    g_stVdsPendingRecord.eFillResult = MPI_RET_OK;
    g_stVdsPendingRecord.ucAggreOnLineAnswer = 1;
    for (int64_t &llMs : g_stVdsPendingRecord.allTaskTimeMs) {
        llMs = 60000;
    }
}

namespace {
struct VdsPendingInit {
    VdsPendingInit() { VDS_PendingReset(); }
} g_vdsPendingInit;
}  // namespace

// ---- driver-status names ------------------------------------------------------------------------------

const char *const g_vxDriverErrList[VX_DRVRET_NAMED_COUNT] = {
    "success", "insufficient resource", "illegal parameter", "phba timeout", "phba error",
    "phba busy", "no path", "bus reset", "cmd aborted", "cmd timeout", "lpm error", "fast fail",
    "phypath error", "need retry", "unknown", "link down", "driver noexist", "aix path busy",
    "aix device not open", "aix cmdlist full", "dev path error", "sensitive delayed", "busy retry"};

const char *VLM_DrvStatusName(uint8_t ucDrvStatus)
{
    if (ucDrvStatus >= 1 && ucDrvStatus <= VX_DRVRET_NAMED_COUNT) {
        return g_vxDriverErrList[ucDrvStatus - 1];
    }
    return "unknown driver status";
}

// ---- command layer ----------------------------------------------------------------------------------

VLM_CMD_T *LPM_INTF_CmdNonVlunAlloc()
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(MPI_ZMemAlloc(sizeof(VLM_CMD_T), kh::GFP_ATOMIC));
    if (pstCmd == nullptr) {
        return nullptr;
    }
    auto *pstPriv = static_cast<LPM_PRIVATE_CMD_T *>(
        MPI_ZMemAlloc(sizeof(LPM_PRIVATE_CMD_T), kh::GFP_ATOMIC));
    if (pstPriv == nullptr) {
        MPI_MemFree(pstCmd, sizeof(VLM_CMD_T));
        return nullptr;
    }
    pstPriv->pstCmd = pstCmd;
    pstPriv->uiPathBind = 115;
    pstPriv->uiRetryPathId = 16384;
    pstPriv->usTpgKey = 32;
    pstPriv->usCpuKey = 0xFFFF;
    pstCmd->pstLpmCmd = pstPriv;
    pstCmd->uiRetryCount = 10;
    pstCmd->iRetryTimeLimit = 30;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    return pstCmd;
}

void LPM_INTF_CmdNonVlunFree(VLM_CMD_T *pstCmd)
{
    if (pstCmd == nullptr) {
        return;
    }
    if (pstCmd->pstLpmCmd != nullptr) {
        MPI_MemFree(pstCmd->pstLpmCmd, sizeof(LPM_PRIVATE_CMD_T));
    }
    MPI_MemFree(pstCmd, sizeof(VLM_CMD_T));
}

MPI_RESULT_E LPM_INTF_CmdSynchronousSend(VLM_CMD_T *pstCmd)
{
    if (g_pfnVdsPendingTransport == nullptr) {
        pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        return MPI_RET_FAIL;
    }
    return g_pfnVdsPendingTransport(pstCmd);
}

void LPM_INTF_CmdAsynchronousSend(VLM_CMD_T *pstCmd, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    VLM_CmdPushDone(pstCmd, 0, pfnDone);
    if (g_pfnVdsPendingTransport == nullptr || g_pfnVdsPendingTransport(pstCmd) != MPI_RET_OK) {
        if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS || pstCmd->ucDrvStatus == 0) {
            pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        }
    }
    VLM_CmdPopDone(pstCmd);
}

void LPM_INTF_CmdPerfStatisticForLpm(VLM_CMD_T *pstCmd)
{
    (void)pstCmd;
}

// ---- path selection, paths, arrays -------------------------------------------------------------------

void INTF_LPM_LbSelectOptimalPathSet(LPM_DISK_T *pstDisk, uint8_t ucPreferOwner, uint8_t ucInfoLog)
{
    (void)pstDisk;
    (void)ucInfoLog;
    g_stVdsPendingRecord.uiOptimalRebuilds++;
    g_stVdsPendingRecord.ucLastPreferOwner = ucPreferOwner;
}

namespace {
LPM_PATH_T *EnterChosen(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    if (pstPath == nullptr || !MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock)) {
        return nullptr;
    }
    MPI_Ref_GetItem(pstRef);
    return pstPath;
}

typedef void (*PATHS_OF_DISK_PF)(LPM_DISK_T *, LPM_PATH_T **, uint32_t, uint32_t *, MPI_REF_T *);
LPM_PATH_T *FirstOf(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef, PATHS_OF_DISK_PF pfnLookup)
{
    if (pstDisk == nullptr) {
        return nullptr;
    }
    LPM_PATH_T *apstPaths[LPM_MAX_PATH_IN_SET] = {};
    uint32_t uiCount = 0;
    pfnLookup(pstDisk, apstPaths, LPM_MAX_PATH_IN_SET, &uiCount, pstRef);
    for (uint32_t i = 1; i < uiCount; ++i) {
        LPM_INTF_PathDeference(apstPaths[i], pstRef);
    }
    return uiCount > 0 ? apstPaths[0] : nullptr;
}
}  // namespace

// A path the test chose, else the disk's first active (or failed) path.
LPM_PATH_T *INTF_LPM_LbSelectOneUseablePath(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    if (g_stVdsPendingRecord.pstUsablePath != nullptr) {
        return EnterChosen(g_stVdsPendingRecord.pstUsablePath, pstRef);
    }
    return FirstOf(pstDisk, pstRef, LPM_INTF_PathsLookupActiveOfDisk);
}

LPM_PATH_T *INTF_LPM_LbSelectOneAbnormalPath(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    if (g_stVdsPendingRecord.pstAbnormalPath != nullptr) {
        return EnterChosen(g_stVdsPendingRecord.pstAbnormalPath, pstRef);
    }
    return FirstOf(pstDisk, pstRef, LPM_INTF_PathsLookupFailedOfDisk);
}

void INTF_LPM_ArrayUpdateCapability(LPM_PATH_T *pstPath)
{
    (void)pstPath;
    g_stVdsPendingRecord.uiCapabilityUpdates++;
}

uint32_t LPM_INTF_GetArrayCapabilityByPathId(uint32_t uiPhyPathId)
{
    (void)uiPhyPathId;
    return g_stVdsPendingRecord.uiArrayCapability;
}

uint32_t LPM_GetVXInterfaceVersion()
{
    return 0;
}

// ---- failover flags -------------------------------------------------------------------------------------

void LPM_INTF_FailoverSetSupportTrespass(LPM_DISK_T *pstDisk, uint8_t ucValue)
{
    pstDisk->bSupportTrespass = ucValue;
}

uint8_t LPM_INTF_FailoverGetForceFailoverTag(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
    return g_stVdsPendingRecord.ucForceFailoverTag;
}

uint8_t LPM_INTF_FailoverGetNeedTrespass(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
    return g_stVdsPendingRecord.ucNeedTrespass;
}

void LPM_INTF_FailoverFailUpdate(LPM_DISK_T *pstDisk)
{
    pstDisk->bNeedTrespass = 1;
    g_stVdsPendingRecord.uiFailUpdateCalls++;
}

// ---- probing and reliability -------------------------------------------------------------------------------

void LPM_INTF_ReliabilityQuickRecoverFromFailback(LPM_DISK_T *pstDisk, uint32_t uiTpgId)
{
    (void)pstDisk;
    g_stVdsPendingRecord.uiQuickRecoverCalls++;
    g_stVdsPendingRecord.uiQuickRecoverTpg = uiTpgId;
}

// The remaining time the probing scheduler was last given for the task; -1 for an unknown task.
int64_t LPM_INTF_PingGetTaskTimeCount(uint32_t uiTaskId)
{
    uint32_t uiMs = 0;
    return LPM_INTF_PingGetTaskTime(uiTaskId, &uiMs, nullptr) ? static_cast<int64_t>(uiMs) : -1;
}

void LPM_ReliabilityHandleCurrTpgStartDuration(LPM_PATH_T *pstPath, uint64_t ullDuration)
{
    (void)pstPath;
    g_stVdsPendingRecord.uiStartDurationCalls++;
    g_stVdsPendingRecord.ullStartDuration = ullDuration;
}

void LPM_PingUpdateDiskCapability(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    (void)pstDisk;
    (void)pstPath;
    g_stVdsPendingRecord.uiDiskCapabilityUpdates++;
}

void LPM_AsyncGetLunWwnDoHandle(uint32_t uiZero, LPM_PATH_T *pstPath, MPI_RESULT_E eResult,
                                const char *pcWwn)
{
    (void)uiZero;
    (void)pstPath;
    g_stVdsPendingRecord.uiWwnHandleCalls++;
    g_stVdsPendingRecord.eWwnHandleResult = eResult;
    std::strncpy(g_stVdsPendingRecord.szWwnHandled, pcWwn != nullptr ? pcWwn : "",
                 LPM_DISK_SN_LEN);
}

void LPM_PingTURPathPostDoneActiveDoHandle(LPM_PATH_T *pstPath, uint8_t ucWwnChanged)
{
    (void)pstPath;
    g_stVdsPendingRecord.uiActiveDoneCalls++;
    g_stVdsPendingRecord.ucActiveDoneFlag = ucWwnChanged;
}

void LPM_INTF_ReliabilityUpdatePotentialFaultStatus(uint32_t uiPhyPathId, uint32_t uiStatus)
{
    (void)uiPhyPathId;
    g_stVdsPendingRecord.uiPotentialFault = uiStatus;
}

void INTF_LPM_PingUpdateTwPriority(uint32_t uiPhyPathId, uint32_t uiPriority)
{
    (void)uiPhyPathId;
    g_stVdsPendingRecord.uiTwPriority = uiPriority;
}

void INTF_LPM_PingUpdatePowerPlaneIdAttr(uint32_t uiPhyPathId, uint32_t uiPlaneId)
{
    (void)uiPhyPathId;
    g_stVdsPendingRecord.uiPowerPlane = uiPlaneId;
}

// ---- vluns and views -------------------------------------------------------------------------------------------

uint8_t VLM_INTF_AggreOnLineTrans(VLM_VLUN_T *pstVLun, uint32_t uiOldLun, uint32_t uiNewLun,
                                  uint32_t uiOldAttr, uint32_t uiNewAttr, LPM_DISK_T *pstDisk)
{
    (void)pstVLun;
    (void)uiOldLun;
    (void)uiNewLun;
    (void)uiOldAttr;
    (void)uiNewAttr;
    (void)pstDisk;
    g_stVdsPendingRecord.uiAggreOnLineCalls++;
    return g_stVdsPendingRecord.ucAggreOnLineAnswer;
}

MPI_RESULT_E INTF_LPM_UpdateViewsVersion(const char *pcArraySn, uint64_t ullViewVersion,
                                         uint32_t uiAlgVersion)
{
    (void)pcArraySn;
    g_stVdsPendingRecord.uiUpdateViewsCalls++;
    g_stVdsPendingRecord.ullViewVersion = ullViewVersion;
    g_stVdsPendingRecord.uiAlgVersion = uiAlgVersion;
    return g_stVdsPendingRecord.eUpdateViewsVersion;
}

void INTF_LPM_UpdateAllViews(LPM_PATH_T *pstPath)
{
    (void)pstPath;
    g_stVdsPendingRecord.uiUpdateAllViews++;
}

void INTF_LPM_DecreFlushViewCnt(LPM_PATH_T *pstPath)
{
    (void)pstPath;
    g_stVdsPendingRecord.iFlushViewCnt--;
}

namespace {
MPI_RESULT_E RecordFill(uint32_t uiType, uint32_t uiCount, uint32_t uiFirst)
{
    g_stVdsPendingRecord.auiFillCalls[uiType]++;
    g_stVdsPendingRecord.auiFillCount[uiType] = uiCount;
    g_stVdsPendingRecord.auiFillFirst[uiType] = uiFirst;
    return g_stVdsPendingRecord.eFillResult;
}
}  // namespace

MPI_RESULT_E INTF_LPM_FillShardViewInfo(LPM_PATH_T *pstPath, const uint16_t *pusItems,
                                        uint32_t uiTotal, uint32_t uiCount)
{
    (void)pstPath;
    (void)uiTotal;
    return RecordFill(0, uiCount, pusItems[0]);
}

MPI_RESULT_E INTF_LPM_FillVnodeViewInfo(LPM_PATH_T *pstPath, const LPM_VNODE_ITEM_T *pstItems,
                                        uint32_t uiTotal, uint32_t uiCount)
{
    (void)pstPath;
    (void)uiTotal;
    return RecordFill(1, uiCount, pstItems[0].usTpgId);
}

MPI_RESULT_E INTF_LPM_FillUnitViewInfo(LPM_PATH_T *pstPath, const uint32_t *puiItems,
                                       uint32_t uiTotal, uint32_t uiCount)
{
    (void)pstPath;
    (void)uiTotal;
    return RecordFill(2, uiCount, puiItems[0]);
}

void INTF_LPM_ReportViewRetry(LPM_PATH_T *pstPath, uint32_t uiViewType)
{
    (void)pstPath;
    if (uiViewType < 3) {
        g_stVdsPendingRecord.auiViewRetries[uiViewType]++;
    }
}

// ---- host key and interface version cap ----------------------------------------------------------------------

const uint8_t *LPM_GetPRKey()
{
    static const uint8_t s_aucKey[8] = {'9', '0', '8', '1', '7', '2', '6', '3'};
    return s_aucKey;
}

void LPM_GetMinInterfaceVersion(uint8_t ucMajor, uint8_t ucMinor, uint8_t *pucMajor,
                                uint8_t *pucMinor)
{
    if (ucMajor > 2 || (ucMajor == 2 && ucMinor > 16)) {
        *pucMajor = 2;
        *pucMinor = 17;
        return;
    }
    *pucMajor = ucMajor;
    *pucMinor = ucMinor;
}

// ---- the SCSI driver record: the shared slots until the SCSI vendor driver fills the rest -----------------------

VDS_DRIVER_T g_vdsScsiDriver = [] {
    VDS_DRIVER_T stDriver{};
    stDriver.ucProtocol = VDS_PROTOCOL_SCSI;
    stDriver.IsInOwnTpgGroup = VDS_IsInOwnTpgGroup;
    stDriver.GetTheOtherTpgIDInGroup = VDS_GetTheOtherTpgIDInGroup;
    stDriver.DiskAttach = VDS_DiskAttach;
    stDriver.DiskDetach = VDS_DiskDetach;
    stDriver.GetVendorData = VDS_GetVendorData;
    stDriver.BuildSpecificCmdWithType = VDS_ScsiBuildSpecificCmdWithType;
    return stDriver;
}();

const VDS_BUILD_CMDS_T g_vdsBuildCmds = {};
