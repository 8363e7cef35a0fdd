// Least forms of the neighbours the vlun manager calls before they are built: a common vlun has
// no aggregate part, a failed-over command cannot be restarted without the command layer and ends
// with "no path", the aggregate getters answer as for a common vlun, and the vlun information of a common vlun
// comes from its disk's operations.
#include <cstring>

#include "kls_print.h"
#include "vlm_cmd.h"
#include "vlm_pending.h"
#include "vlm_vlun.h"
#include "vxioc_common.h"

void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd)
{
    pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
    VLM_CmdPopDone(pstCmd);
}

MPI_RESULT_E INTF_VLM_AggreInit()
{
    return MPI_RET_OK;
}

void INTF_VLM_AggreFini() {}

// The disk the vlun already holds joins without change; any other disk would need an aggregate.
MPI_RESULT_E VLM_INTF_AggreAttach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk)
{
    return pstVLun->pstDiskCtx == pstDisk ? MPI_RET_OK : MPI_RET_NOTHING_DONE;
}

// No other member keeps the vlun.
MPI_RESULT_E VLM_INTF_AggreDettach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk)
{
    (void)pstVLun;
    (void)pstDisk;
    return MPI_RET_FAIL;
}

void VLM_AgreeSetAllMemberCfg(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
}

void VLM_INTF_AggreInfoClear(VLM_VLUN_T *pstVLun)
{
    pstVLun->pstAggreInfo = nullptr;
}

void VLM_INTF_AggreGetAllMemberDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                                     int32_t *piCount, MPI_REF_T *pstRef)
{
    (void)pstVLun;
    (void)ppstDisks;
    (void)iMax;
    (void)pstRef;
    *piCount = 0;
}

void VLM_INTF_AggreGetAllUsefulDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                                     int32_t *piCount)
{
    (void)pstVLun;
    (void)ppstDisks;
    (void)iMax;
    *piCount = 0;
}

void VLM_INTF_TWSetMode(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    (void)pstVLun;
    (void)pcValue;
}

void VLM_INTF_TWSetMaster(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    (void)pstVLun;
    (void)pcValue;
}

void VLM_INTF_TWSetSplitSize(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    (void)pstVLun;
    (void)pcValue;
}

void VLM_INTF_TWSetLBMode(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    (void)pstVLun;
    (void)pcValue;
}

uint8_t VLM_INTF_AggreGetVlunType(VLM_VLUN_T *pstVLun)
{
    return pstVLun->pstAggreInfo == nullptr ? static_cast<uint8_t>(VLM_VLUN_TYPE_COMMON)
                                            : static_cast<uint8_t>(pstVLun->ucType);
}

void VLM_INTF_AggreGetDefaultMasterSN(char *pcSn)
{
    (void)pcSn;
}

void VLM_INTF_AggreGetDefaultTwAutoMode(uint32_t *puiMode)
{
    (void)puiMode;
}

void VLM_INTF_AggreUpdateDiskPriorGroup(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
}

void *VLM_AggreGetPrivateData(VLM_AGGRE_INFO_T *pstAggre)
{
    (void)pstAggre;
    return nullptr;
}

uint32_t VLM_AggreGetMemberNum(VLM_AGGRE_INFO_T *pstAggre)
{
    (void)pstAggre;
    return 0;
}

uint8_t VLM_INTF_TWGetWorkMode(VLM_AGGRE_INFO_T *pstAggre)
{
    (void)pstAggre;
    return 0;
}

uint32_t VLM_INTF_TWGetAutoWorkMode(VLM_AGGRE_INFO_T *pstAggre)
{
    (void)pstAggre;
    return 8;
}

const char *VLM_INTF_TWGetLoadBalanceMode(VLM_AGGRE_INFO_T *pstAggre)
{
    (void)pstAggre;
    return "split-size";
}

const char *VLM_INTF_TWGetMasterArraySn(VLM_AGGRE_INFO_T *pstAggre)
{
    (void)pstAggre;
    static const char s_acNone[20] = {};
    return s_acNone;
}

void VLM_INTF_MigrateGetPteInfo(VLM_AGGRE_INFO_T *pstAggre, uint8_t *pucDstIsPrior, uint8_t *pucRollBack)
{
    (void)pstAggre;
    *pucDstIsPrior = 0;
    *pucRollBack = 0;
}

void VLM_INTF_MigrateSetPteInfo(VLM_AGGRE_INFO_T *pstAggre, uint8_t *pucDstIsPrior, uint8_t *pucRollBack)
{
    (void)pstAggre;
    (void)pucDstIsPrior;
    (void)pucRollBack;
}

LPM_DISK_T *VLM_INTF_MigrateGetDirDisk(VLM_AGGRE_INFO_T *pstAggre, uint8_t ucToDestination)
{
    (void)pstAggre;
    (void)ucToDestination;
    return nullptr;
}

// The disk of the vlun answers through the operations the path manager handed in.
MPI_RESULT_E INTF_LPM_IoctlGetVLunInfo(void *pRecord)
{
    auto *pstRec = static_cast<VXIOC_DATA_VLUN_INFO_ST *>(pRecord);
    VLM_VLUN_T *pstVLun = VLM_GetVLMVLunsById(pstRec->uiVlunId);
    LPM_DISK_T *pstDisk = pstVLun != nullptr ? pstVLun->pstDiskCtx : nullptr;
    if (pstDisk == nullptr || pstVLun->pstOps == nullptr) {
        KLS_LOG(KLS_MOD_LPM, 93, KLS_LOG_ERROR, "LPM can't find vlun id {%u}.", pstRec->uiVlunId);
        return MPI_RET_FAIL;
    }
    VLM_VLUN_OPS_T *pstOps = pstVLun->pstOps;
    const char *pcSn = pstOps->pfnGetSnByDisk != nullptr ? pstOps->pfnGetSnByDisk(pstDisk) : nullptr;
    const char *pcArraySn =
        pstOps->pfnGetDiskArraySn != nullptr ? pstOps->pfnGetDiskArraySn(pstDisk) : nullptr;
    if (pcSn != nullptr) {
        std::memcpy(pstRec->szWwn, pcSn, strnlen(pcSn, sizeof(pstRec->szWwn)));
    }
    if (pcArraySn != nullptr) {
        std::memcpy(pstRec->szArraySn, pcArraySn, strnlen(pcArraySn, sizeof(pstRec->szArraySn)));
    }
    pstRec->uiDiskCount = 1;
    pstRec->auiDiskId[0] = pstOps->pfnGetIdByDisk != nullptr ? pstOps->pfnGetIdByDisk(pstDisk) : 0;
    pstRec->uiHoldOnTime = 0;
    pstRec->uiHoldOnRemain = 0;
    if (pstOps->pfnGetHoldOnTimeInfoForCmd != nullptr) {
        pstOps->pfnGetHoldOnTimeInfoForCmd(pstDisk, &pstRec->uiHoldOnTime, &pstRec->uiHoldOnRemain);
    }
    return MPI_RET_OK;
}
