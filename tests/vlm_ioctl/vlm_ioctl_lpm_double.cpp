// The path manager's side of the vlun requests, for the vlun manager's tests with a path manager
// of fakes: the vlun information of a common vlun answers from its disk through the operations the
// fake path manager handed in, and a failed-over command ends with "no path".
#include <cstring>

#include "kls_print.h"
#include "lpm_cmd.h"
#include "lpm_ioctl.h"
#include "vlm_cmd.h"
#include "vlm_vlun.h"
#include "vxioc_common.h"

// The fake path manager makes no private part, so there is nothing to reset.
void LPM_PrivateCmdReset(LPM_PRIVATE_CMD_T *pstLpm)
{
    (void)pstLpm;
}

void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd)
{
    pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
    VLM_CmdPopDone(pstCmd);
}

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
