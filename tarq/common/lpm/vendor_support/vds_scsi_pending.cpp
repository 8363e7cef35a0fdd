// Least forms of the neighbouring services the SCSI vendor driver calls (see vds_scsi_pending.h).
#include "vds_scsi_pending.h"

#include <cstring>

#include "vds_pending.h"
#include "vds_scsi_builders.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"
#include "vds_sense.h"

VDS_SCSI_PENDING_RECORD_T g_stVdsScsiPendingRecord;

void VDS_ScsiPendingReset()
{
    std::memset(&g_stVdsScsiPendingRecord, 0, sizeof(g_stVdsScsiPendingRecord));
    g_stVdsScsiPendingRecord.ucHostInfoSwitch = 0xFF;
}

namespace {
struct VdsScsiPendingInit {
    VdsScsiPendingInit() { VDS_ScsiPendingReset(); }
} g_vdsScsiPendingInit;
}  // namespace

// ---- completions ------------------------------------------------------------------------------------

namespace {

// The C0 parse frees the command; the path's remove lock taken by the send is left after it.
void C0DoDone(void *pArg, bool bArrayCapability)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    g_stVdsScsiPendingRecord.uiC0Dones++;
    MPI_RESULT_E eRet = LPM_INTF_ScsiC0PageInquiryDone(pstCmd);
    if (pstPath != nullptr) {
        if (eRet == MPI_RET_OK && bArrayCapability) {
            INTF_LPM_ArrayUpdateCapability(pstPath);
        }
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    }
}

void ArrayCapC0DoDone(void *pArg)
{
    C0DoDone(pArg, true);
}

void C7DoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    g_stVdsScsiPendingRecord.uiC7Dones++;
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    if (pucData != nullptr && VDS_ScsiAnsweredWell(pstCmd) && uiReal >= 5 && uiReal >= VDS_Be16(&pucData[2]) + 4 &&
        pucData[0] <= 31) {
        g_stVdsScsiPendingRecord.ucHostInfoSwitch = pucData[4];
    }
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

}  // namespace

void LPM_VXArrayCapInquiryC0PageDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, ArrayCapC0DoDone);
}

void LPM_ReportHostInfoOpCodeC7Done(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, C7DoDone);
}

// ---- reliability, failover, alignment, command layer ------------------------------------------------

