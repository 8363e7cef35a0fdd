// Least forms of the neighbouring services the vendor drivers call (see vds_pending.h) and the
// driver-status names of the command record.
#include "vds_pending.h"

#include <cstring>

#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_path_pending.h"
#include "mpi_mem.h"
#include "vds_driver.h"
#include "vds_tpg_group.h"
#include "vds_vendor_data.h"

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

// ---- path selection, paths, arrays -------------------------------------------------------------------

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
