// Least forms of the neighbouring services the vendor drivers call (see vds_pending.h) and the
// driver-status names of the command record.
#include "vds_pending.h"

#include <cstring>

#include "lpm_disk.h"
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
}

namespace {
struct VdsPendingInit {
    VdsPendingInit() { VDS_PendingReset(); }
} g_vdsPendingInit;
}  // namespace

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

MPI_RESULT_E LPM_INTF_CmdAsynchronousSend(VLM_CMD_T *pstCmd, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    VLM_CmdPushDone(pstCmd, 0, pfnDone);
    if (g_pfnVdsPendingTransport == nullptr || g_pfnVdsPendingTransport(pstCmd) != MPI_RET_OK) {
        if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS || pstCmd->ucDrvStatus == 0) {
            pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        }
    }
    VLM_CmdPopDone(pstCmd);
    return MPI_RET_OK;
}

void LPM_INTF_CmdPerfStatisticForLpm(VLM_CMD_T *pstCmd)
{
    (void)pstCmd;
}

// ---- path selection, paths, arrays -------------------------------------------------------------------

void LPM_UpdatePhypathDescriptionToAllPath(LPM_PHYPATH_T *pstPhyPath)
{
    (void)pstPhyPath;
    g_stVdsPendingRecord.uiDescToAllPaths++;
}

// ---- probing and reliability -------------------------------------------------------------------------------

void LPM_INTF_ReliabilityQuickRecoverFromFailback(LPM_DISK_T *pstDisk, uint32_t uiTpgId)
{
    (void)pstDisk;
    g_stVdsPendingRecord.uiQuickRecoverCalls++;
    g_stVdsPendingRecord.uiQuickRecoverTpg = uiTpgId;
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
