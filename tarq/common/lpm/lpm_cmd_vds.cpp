// The vendor driver slots the command layer calls, each with the answer of a driver without
// the slot.
#include "lpm_cmd.h"
#include "vds_driver.h"
#include "vlm_vlun.h"

// Lets the vendor driver of a disk or path judge a command or build one, and answers itself when
// the owner is null, has no driver, or leaves that function pointer null. Both pointers are tested
// before a hook runs, so a null disk or path is acceptable, while a command passed in must be
// valid. The error hooks just choose an action; running it is left to the caller.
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
    // The fallback judges by the status alone, zero being good for both protocols; sense data
    // plays no part.
    const bool bGood = VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.uiNvmeStatus == 0 : pstCmd->stScsi.ucScsiStatus == 0;
    return bGood ? QRV_ACT_SUCCESS : QRV_ACT_CMD_ERROR;
}

void LPM_VdsHandleClusterForSuccCmd(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd)
{
    VDS_DRIVER_T *pstVds = pstPath != nullptr ? pstPath->pstVendorDriver : nullptr;
    // There is no fallback here: without the hook a successful command gets no cluster handling.
    if (pstVds != nullptr && pstVds->HandleClusterForSuccCmd != nullptr) {
        pstVds->HandleClusterForSuccCmd(pstCmd->pstLpmCmd);
    }
}

void LPM_VdsParseSpecificCmdErr(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd, QRV_ACT_T *peAction)
{
    VDS_DRIVER_T *pstVds = pstDisk != nullptr ? pstDisk->pstVendorDriver : nullptr;
    if (pstVds != nullptr && pstVds->ParseSpecificCmdErr != nullptr) {
        pstVds->ParseSpecificCmdErr(pstCmd->pstLpmCmd, peAction);
        // The hook has written its verdict through peAction, so returning keeps the fallback from
        // overwriting it.
        return;
    }
    *peAction = pstCmd->stScsi.ucScsiStatus == 0 ? QRV_ACT_SUCCESS : QRV_ACT_CMD_ERROR;
}

VLM_CMD_T *LPM_VdsBuildSpecificCmdWithType(LPM_PATH_T *pstPath, uint32_t uiType)
{
    VDS_DRIVER_T *pstVds = pstPath != nullptr ? pstPath->pstVendorDriver : nullptr;
    if (pstVds == nullptr || pstVds->BuildSpecificCmdWithType == nullptr) {
        // Null means that no command was built.
        return nullptr;
    }
    return pstVds->BuildSpecificCmdWithType(uiType, pstPath, nullptr);
}
