// Least forms of the neighbours the vlun manager calls before they are built: a failed-over command
// cannot be restarted without the command layer and ends with "no path", and the vlun
// information of a common vlun comes from its disk's operations.
#include <cstring>

#include "kls_print.h"
#include "vlm_cmd.h"
#include "vlm_pending.h"
#include "vlm_vlun.h"
#include "vxioc_common.h"

// Weak: the command layer's restart replaces it wherever that layer is linked.
__attribute__((weak)) void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd)
{
    pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
    VLM_CmdPopDone(pstCmd);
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
