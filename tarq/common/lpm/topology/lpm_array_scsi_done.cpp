// Completions of the two SCSI requests the array part sends through a path's vendor driver: the
// capability inquiry (vendor page C0) and the host-information switch query (opcode 0xC7). Both
// count the command and finish on the deferred work queue, where the answer may be parsed at
// leisure; the path's remove lock taken by the send is left there.
#include "lpm_array_capability.h"
#include "lpm_disk.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"

namespace {

void CapabilityC0DoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    // The C0 parse frees the command.
    const MPI_RESULT_E eRet = LPM_INTF_ScsiC0PageInquiryDone(pstCmd);
    if (pstPath != nullptr) {
        if (eRet == MPI_RET_OK) {
            INTF_LPM_ArrayUpdateCapability(pstPath);
        }
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    }
}

void HostInfoSwitchDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    if (pstPath != nullptr) {
        LPM_DISK_T *pstDisk = pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
        LPM_ReportHostInfoSwitchAnswer(pstPath, pstDisk != nullptr ? pstDisk->uiDiskId : 0, pstCmd->ucDrvStatus,
                                       pstCmd->stScsi.ucScsiStatus, VDS_ScsiCmdData(pstCmd),
                                       VDS_ScsiRealLen(pstCmd));
    }
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

}  // namespace

void LPM_VXArrayCapInquiryC0PageDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, CapabilityC0DoDone);
}

void LPM_ReportHostInfoOpCodeC7Done(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, HostInfoSwitchDoDone);
}
