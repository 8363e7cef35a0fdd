// Potential-fault status, TwinSite priority and power plane of a path from vendor page C4, and
// the forwarded LUN failover.
#include "kls_print.h"
#include "vds_lib.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"
#include "lbs.h"
#include "lpm_reliab.h"
#include "lpm_status_report.h"

// Asks a path for vendor page C4 without waiting and passes three of its bytes on to the
// reliability and ping code. The request goes out only for paths that pass a version check. Its
// completion callback defers the work, and the deferred step checks the answer length, applies the
// page and then releases the command. No state is kept here between calls.
#define VDS_C4_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 67, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// The caller must pass a page with more than 30 valid bytes, because byte 30 is read unchecked.
// Bytes 40 and 42 have their own length checks: a 41-byte answer updates the fault status and the
// priority but leaves the power plane alone.
void VDS_KQApplyPotentialFaultPage(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiValidLen)
{
    if (pucPage[30] < 3) {
        LPM_INTF_ReliabilityUpdatePotentialFaultStatus(pstPath->uiPathId, pucPage[30]);
    } else {
        VDS_C4_LOG(KLS_LOG_WARN, "report page C4 with error status{%u}", pucPage[30]);
    }
    if (uiValidLen > 40) {
        if (pucPage[40] <= 2) {
            // Starts as invalid because the result of the translation is ignored.
            uint32_t uiPriority = VDS_TW_PRIORITY_INVALID;
            (void)VDS_TranslateTwPriority(&uiPriority, pucPage[40]);
            INTF_LPM_PingUpdateTwPriority(pstPath->uiPathId, uiPriority);
        } else {
            VDS_C4_LOG(KLS_LOG_WARN, "report page twinsite priority from path {%u} with error {%u}.",
                       pstPath->uiPathId, pucPage[40]);
        }
    }
    if (uiValidLen > 42) {
        INTF_LPM_PingUpdatePowerPlaneIdAttr(pstPath->uiPathId, pucPage[42]);
    }
}

namespace {

void PotentialFaultDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    const uint32_t uiValid = VDS_ScsiValidPageLen(pstCmd);
    // The valid length is 0 for a failed or truncated answer, so this one comparison rejects those
    // as well as pages that end before byte 30.
    if (pstPath != nullptr && uiValid > 30) {
        VDS_KQApplyPotentialFaultPage(pstPath, VDS_ScsiCmdData(pstCmd), uiValid);
    } else {
        const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
        const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
        VDS_C4_LOG(KLS_LOG_ERROR, "report page C4 fail, driver status is {%u}, scsi status is {%u}. reallen {%u} validlen {%u}",
                   pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus, uiReal,
                   (pucData != nullptr && uiReal >= 4) ? VDS_Be16(&pucData[2]) + 4 : 0);
    }
    // Comes last on both branches, since the path and the answer data are still read above.
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

void PotentialFaultDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, PotentialFaultDoDone);
}

}  // namespace

void VDS_KQAsyncReportPotentialFaultStatus(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        return;
    }
    if (!VDS_ScsiPathVerAbove(pstPath, 2, 3)) {
        VDS_C4_LOG(KLS_LOG_DEBUG, "plunid {%u} version is small.", static_cast<uint32_t>(pstPath->ullPLunId));
        return;
    }
    (void)LPM_INTF_ScsiAsyncSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C4, PotentialFaultDone);
}

void VDS_KQDoFailover(LPM_PATH_T *pstPath)
{
    (void)LPM_INTF_FailoverDoFailover(pstPath);
}
