// What a logical path that attached in a working state sets off on its physical path: the host
// information goes out, the physical path's recover time moves on, a failed physical path is made
// active with its logical paths, and I/O held for want of a path is resumed.
#include "lpm_array.h"
#include "lpm_cmd.h"
#include "lpm_disk.h"
#include "lpm_holdon.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_phypath_status.h"
#include "lpm_reliab.h"

namespace {

// Answers of the recover-time update after which the controller start duration is reported.
constexpr int32_t LPM_RECOVER_ENTERED_FAILBACK = 11;
constexpr int32_t LPM_RECOVER_OTHER = 13;

void ResumeHeldIo(LPM_DISK_T *pstDisk, void *pArg)
{
    (void)pArg;
    (void)LPM_HandleHoldonForPathStateChange(pstDisk);
}

}  // namespace

void LPM_PMPhyPathAndDiskHoldOnHandleForActive(LPM_PATH_T *pstPath)
{
    const uint32_t uiState = LPM_PathGetState(pstPath);
    if (uiState != QRV_PATH_ACTIVE && uiState != QRV_PATH_ACTIVE_CHECKING) {
        return;
    }
    (void)LPM_INTF_CmdHostInfoSend(pstPath, 1);
    const uint32_t uiId = pstPath->uiPathId;
    const int32_t iRecover = LPM_INTF_ReliabilityUpdateRecoverTime(uiId);

    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiId, &stRef);
    if (pstPhyPath != nullptr) {
        LPM_INTF_PhyPathStateSyncLockGet();
        if (pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE) {
            LPM_INTF_PhyPathStateSyncLockPut();
            LPM_DISK_T *pstDisk = pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
            if (pstDisk != nullptr) {
                (void)LPM_HandleHoldonForPathStateChange(pstDisk);
            }
        } else {
            // The link came back before the probes noticed: every disk behind it may carry I/O.
            LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(uiId, 0, QRV_PATH_ACTIVE);
            LPM_INTF_PhyPathStateSyncLockPut();
            if (pstPhyPath->pstArray != nullptr) {
                LPM_INTF_DiskExecuteForEachOfArray(pstPhyPath->pstArray, ResumeHeldIo, nullptr);
            }
        }
        LPM_PhyPathDeference(pstPhyPath, &stRef);
    }
    if (iRecover == LPM_RECOVER_ENTERED_FAILBACK || iRecover == LPM_RECOVER_OTHER) {
        LPM_INTF_ReliabilityReportCurrTpgStartDuration(uiId);
    }
}
