// Least forms of the services the command layer calls before their parts exist: busy answers are retried on the same path,
// the timeout, intermittent-error, sensitive-delay and LUN-not-ready rules fail the command over
// to another path, statistics and probing setters do nothing, and the vendor driver slots are
// reached by name.
#include "kls_print.h"
#include "lpm_cmd.h"
#include "lpm_cmd_pending.h"
#include "lpm_pending.h"
#include "vds_driver.h"
#include "vlm_vlun.h"

QRV_ACT_T LPM_VdsHandleVhbaCmdErr(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd)
{
    VDS_DRIVER_T *pstVds = pstDisk != nullptr ? pstDisk->pstVendorDriver : nullptr;
    if (pstVds != nullptr && pstVds->HandleVhbaCmdErrToAction != nullptr) {
        return pstVds->HandleVhbaCmdErrToAction(pstCmd->pstLpmCmd);
    }
    // SCSI disks decide through the array's error consult.
    return VLM_CmdIsNvme(pstCmd) ? QRV_ACT_CMD_ERROR : LPM_CmdParseErrorStatusToActive(pstCmd->pstLpmCmd);
}

QRV_ACT_T LPM_VdsHandleInternalCmdErr(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd)
{
    VDS_DRIVER_T *pstVds = pstPath != nullptr ? pstPath->pstVendorDriver : nullptr;
    if (pstVds != nullptr && pstVds->HandleInternalCmdErrToAction != nullptr) {
        return pstVds->HandleInternalCmdErrToAction(pstCmd->pstLpmCmd);
    }
    const bool bGood = VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.uiNvmeStatus == 0 : pstCmd->stScsi.ucScsiStatus == 0;
    return bGood ? QRV_ACT_SUCCESS : QRV_ACT_CMD_ERROR;
}

void LPM_VdsHandleClusterForSuccCmd(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd)
{
    VDS_DRIVER_T *pstVds = pstPath != nullptr ? pstPath->pstVendorDriver : nullptr;
    if (pstVds != nullptr && pstVds->HandleClusterForSuccCmd != nullptr) {
        pstVds->HandleClusterForSuccCmd(pstCmd->pstLpmCmd);
    }
}

void LPM_VdsParseSpecificCmdErr(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd, QRV_ACT_T *peAction)
{
    VDS_DRIVER_T *pstVds = pstDisk != nullptr ? pstDisk->pstVendorDriver : nullptr;
    if (pstVds != nullptr && pstVds->ParseSpecificCmdErr != nullptr) {
        pstVds->ParseSpecificCmdErr(pstCmd->pstLpmCmd, peAction);
        return;
    }
    *peAction = pstCmd->stScsi.ucScsiStatus == 0 ? QRV_ACT_SUCCESS : QRV_ACT_CMD_ERROR;
}

VLM_CMD_T *LPM_VdsBuildSpecificCmdWithType(LPM_PATH_T *pstPath, uint32_t uiType)
{
    VDS_DRIVER_T *pstVds = pstPath != nullptr ? pstPath->pstVendorDriver : nullptr;
    if (pstVds == nullptr || pstVds->BuildSpecificCmdWithType == nullptr) {
        return nullptr;
    }
    return pstVds->BuildSpecificCmdWithType(uiType, pstPath, nullptr);
}
