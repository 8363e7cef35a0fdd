// Least forms of the services the cluster locks call before their parts are built: the action
// of a completed command is read from its statuses, with the path's vendor driver deciding on an
// error as it does for the driver's own commands.
#include "lpm_lock_pending.h"

#include "vds_driver.h"

QRV_ACT_T LPM_INTF_CmdParseDriverStatus(VLM_CMD_T *pstCmd)
{
    constexpr uint8_t SCSI_GOOD = 0x00;
    constexpr uint8_t SCSI_BUSY = 0x08;
    constexpr uint8_t SCSI_RESERVATION_CONFLICT = 0x18;
    if (pstCmd->ucDrvStatus != VX_DRVRET_SUCCESS) {
        return QRV_ACT_FAILOVER_PATH;
    }
    switch (pstCmd->stScsi.ucScsiStatus) {
    case SCSI_GOOD:
        return QRV_ACT_SUCCESS;
    case SCSI_RESERVATION_CONFLICT:
        return QRV_ACT_CMD_ERROR;
    case SCSI_BUSY:
        return QRV_ACT_BUSY_RETRY;
    default:
        break;
    }
    LPM_PRIVATE_CMD_T *pstLpm = pstCmd->pstLpmCmd;
    LPM_PATH_T *pstPath = pstLpm != nullptr ? pstLpm->pstPath : nullptr;
    if (pstPath != nullptr && pstPath->pstVendorDriver != nullptr &&
        pstPath->pstVendorDriver->HandleInternalCmdErrToAction != nullptr) {
        return pstPath->pstVendorDriver->HandleInternalCmdErrToAction(pstLpm);
    }
    return QRV_ACT_CMD_ERROR;
}
