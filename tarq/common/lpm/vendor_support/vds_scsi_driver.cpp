// The SCSI vendor driver: its routine table, its builder table and its own slot routines.
#include "vds_scsi_driver.h"

#include <cstring>

#include "kls_print.h"
#include "mpi_mem.h"
#include "vds_default_ops.h"
#include "vds_driver.h"
#include "vds_lib.h"
#include "vds_scsi_builders.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"
#include "lpm_path_basic_info.h"
#include "vds_sense.h"
#include "vds_tpg_group.h"
#include "lpm_lock.h"
#include "lbs.h"
#include "lpm_cmd.h"
#include "lpm_ping_done.h"
#include "lpm_ping_identity.h"
#include "lpm_ping_probe.h"
#include "lpm_reliab.h"
#include "lpm_array_capability.h"
#include "lpm_path.h"
#include "lpm_view.h"
#include "lpm_view_rec.h"

#define VDS_DRV_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 69, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// ---- byte offset of a CDB ------------------------------------------------------------------------------

MPI_RESULT_E VDS_INTF_ScsiAnalysisLbaByCdb(const uint8_t *pucCdb, uint32_t uiLen, uint64_t *pullOffset)
{
    (void)uiLen;
    // The length argument is not consulted, so the caller must supply as many CDB bytes as the
    // opcode implies: the branches below read up to byte 3, 5 or 9.
    uint64_t ullLba = 0;
    switch (pucCdb[0]) {
        // READ(6) and WRITE(6) hold a 21-bit address: the low five bits of byte 1, then bytes 2
        // and 3. CDB 08 01 00 10 gives block 0x10010, or 65552, and a byte offset of 33562624
        // after the shift by 9.
        case 0x08:
        case 0x0A:
            ullLba = (static_cast<uint64_t>(pucCdb[1] & 0x1F) << 16) | VDS_Be16(&pucCdb[2]);
            break;
        // The 10-byte and 12-byte reads and writes both keep a 32-bit address in bytes 2 to 5, so
        // they share a branch.
        case 0x28:
        case 0x2A:
        case 0xA8:
        case 0xAA:
            ullLba = VDS_Be32(&pucCdb[2]);
            break;
        // READ(16) and WRITE(16) carry a 64-bit address in bytes 2 to 9.
        case 0x88:
        case 0x8A:
            ullLba = VDS_Be64(&pucCdb[2]);
            break;
        default:
            *pullOffset = ~0ULL;
            // Other opcodes yield an all-ones offset together with this code, so a caller can tell
            // them from a real offset of 0.
            return MPI_RET_NOTHING_DONE;
    }
    *pullOffset = ullLba << 9;
    return MPI_RET_OK;
}

// ---- asynchronous requests -------------------------------------------------------------------------------

void VDS_ScsiAsyncReportDiskInfo(LPM_DISK_T *pstDisk)
{
    // Each request below is independent: a failure to start one does not stop the next, and the
    // results arrive through their own completions.
    if (pstDisk == nullptr) {
        return;
    }
    VDS_AsyncReportDiskAndArrayName(pstDisk);
    VDS_AsyncReportTpgInfo(pstDisk);
    (void)LPM_INTF_ScsiShortCapacityInquiry(pstDisk);
    // Page C0 is requested only for a disk that has a pstVLun, and only if a useable path can be
    // selected.
    if (pstDisk->pstVLun == nullptr) {
        return;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath != nullptr) {
        (void)LPM_INTF_ScsiC0PageInquiryAsync(pstPath, LPM_PingInquiryC0PageDone);
        // The selection reference covers just the start of the inquiry and is dropped without
        // waiting for the answer.
        LPM_INTF_PathDeference(pstPath, &stRef);
    }
}

void VDS_ScsiAsyncReportDiskWwnChange(LPM_PATH_T *pstPath)
{
    (void)LPM_INTF_ScsiAsyncSpecificEvpdPageInquiry(pstPath, VDS_PAGE_83, LPM_AsyncGetLunWwnDone);
}

MPI_RESULT_E VDS_ScsiAsyncReportDiskSpecial(LPM_PATH_T *pstPath)
{
    return LPM_INTF_ScsiC0PageInquiryAsync(pstPath, LPM_PingInquiryC0PageDone);
}

// A path may join an existed disk only if its protocol equals that of the disk's vendor driver. A
// disk with no vendor driver yet counts as a mismatch.
MPI_RESULT_E VDS_ScsiDiskMatchAttachPath(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    if (pstDisk->pstVendorDriver != nullptr && pstPath->ucProtocol == pstDisk->pstVendorDriver->ucProtocol) {
        return MPI_RET_OK;
    }
    VDS_DRV_LOG(KLS_LOG_DEBUG, "find an existed disk{%u} for path{0x%p} but protocol is not match.", pstDisk->uiDiskId,
                static_cast<void *>(pstPath));
    return MPI_RET_WRONG_STATE;
}

// Sends the same page C0 inquiry as VDS_ScsiAsyncReportDiskSpecial; only the completion differs,
// and it decides what is taken from the page.
MPI_RESULT_E VDS_ScsiAsyncReportArrayCapability(LPM_PATH_T *pstPath)
{
    return LPM_INTF_ScsiC0PageInquiryAsync(pstPath, LPM_VXArrayCapInquiryC0PageDone);
}

MPI_RESULT_E VDS_ScsiAsyncHostInfoSwitchStatus(LPM_PATH_T *pstPath)
{
    return INTF_LPM_ScsiHostInfoSwitchAsync(pstPath, LPM_ReportHostInfoOpCodeC7Done);
}

QRV_ACT_T VDS_ScsiHandleInternalCmdErrToAction(LPM_PRIVATE_CMD_T *pstCmd)
{
    // Status 0x02 is CHECK CONDITION, meaning the device answered and reported an error. It is
    // passed to the LUN error handler and the command ends as failed, whereas other statuses ask
    // for a retry.
    if (pstCmd->pstCmd->stScsi.ucScsiStatus == 0x02) {
        LPM_CmdOfLpmHandleLunError(pstCmd->pstCmd);
        return QRV_ACT_CMD_ERROR;
    }
    return QRV_ACT_RETRY_DEC;
}

// After a successful path test, page 83 is read so that the completion can check the WWN behind
// the path.
MPI_RESULT_E VDS_ScsiHandlePathTestDoneActive(LPM_PATH_T *pstPath)
{
    return LPM_INTF_ScsiAsyncSpecificEvpdPageInquiry(pstPath, VDS_PAGE_83, LPM_PingTURPathActCheckWwnDone);
}

void VDS_ScsiHandleClusterForSuccCmd(LPM_PRIVATE_CMD_T *pstCmd)
{
    VLM_CMD_T *pstVxCmd = pstCmd->pstCmd;
    // Opcode 0x00 is TEST UNIT READY. The NVMe test comes first because a CDB opcode has a meaning
    // only for a SCSI command.
    if (!VLM_CmdIsNvme(pstVxCmd) && pstVxCmd->stScsi.aucCdb[0] == 0x00) {
        LPM_CmdDealTurDone(pstVxCmd);
    }
}

VLM_CMD_T *VDS_ScsiBuildPhypathTestCmd(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pstPath;
    (void)pArg;
    // A standard INQUIRY (EVPD 0, page 0) asking for up to 255 bytes serves as the probe.
    return LPM_ScsiInquiryCmdAlloc(0, 0, 255);
}

// ---- views ------------------------------------------------------------------------------------------------

MPI_RESULT_E VDS_ScsiGetViewsVersion(const uint8_t *pucPage, uint32_t uiLen, uint32_t *puiAlgVersion,
                                     uint64_t *pullViewVersion)
{
    // The two fields occupy bytes 700 to 703 and 704 to 711, so 712 bytes are needed twice over:
    // in the page's own length and in what was received. The page length excludes its 4-byte
    // header, so bytes 2 and 3 must hold at least 708, as 708 + 4 = 712. The first 4 bytes must be
    // present before that length can be read.
    if (pucPage == nullptr || uiLen < 4 || VDS_Be16(&pucPage[2]) + 4 <= 711 || uiLen < 712) {
        return MPI_RET_FAIL;
    }
    *puiAlgVersion = VDS_Be32(&pucPage[700]);
    *pullViewVersion = VDS_Be64(&pucPage[704]);
    return MPI_RET_OK;
}

namespace {

void DecPathAndFreeCmd(VLM_CMD_T *pstCmd)
{
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

// Validates the 20-byte header common to the view answers and returns two counts: the total, from
// bytes 8 and 9, and the number in this answer, from bytes 10 and 11. A caller may read uiCount
// items from offset 20 only after MPI_RET_OK; on failure the outputs may already have been
// overwritten.
MPI_RESULT_E GetItemsCnt(VLM_CMD_T *pstCmd, uint32_t uiItemSize, uint32_t *puiTotal, uint32_t *puiCount)
{
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    // Stays 0 when there is no buffer or fewer than 4 bytes came back. The test on uiAnswer below
    // then fails first, before the qualifier check can touch the data.
    const uint32_t uiAnswer = (pucData != nullptr && uiReal >= 4) ? VDS_Be16(&pucData[2]) + 4 : 0;
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    if (uiAnswer <= 19 || !VDS_ScsiAnsweredWell(pstCmd) || uiReal < uiAnswer || !VDS_ScsiQualifierOk(pucData)) {
        VDS_DRV_LOG(KLS_LOG_ERROR, "Failed to inq unit view through path{%u}, pia status {%s}, scsi status {%u}.",
                    pstPath == nullptr ? LPM_INVALID_ID : pstPath->uiPathId, VLM_DrvStatusName(pstCmd->ucDrvStatus),
                    pstCmd->stScsi.ucScsiStatus);
        return MPI_RET_FAIL;
    }
    *puiTotal = VDS_Be16(&pucData[8]);
    *puiCount = VDS_Be16(&pucData[10]);
    // The claimed items must fit in the claimed length. Ten unit items of 4 bytes need 20 + 40 =
    // 60 bytes, so bytes 2 and 3 must hold at least 56. The counts are 16-bit values, so the
    // product cannot overflow 32 bits.
    if (*puiCount == 0 || *puiTotal < *puiCount || uiAnswer < 20 + *puiCount * uiItemSize) {
        VDS_DRV_LOG(KLS_LOG_ERROR, "Invalid view items number, buf len {%u}, total cnt {%u}, cur cnt {%u}.", uiAnswer,
                    *puiTotal, *puiCount);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// This and the three callbacks after it do no parsing; they pass the command to VDS_ScsiDeferDone
// with the routine that will parse and free it.
void ShardViewDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, VDS_ScsiAsyncReportShardViewToDo);
}

void VnodeViewDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, VDS_ScsiAsyncReportVnodeViewToDo);
}

void UnitViewDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, VDS_ScsiAsyncReportUnitViewToDo);
}

void AllViewsDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, VDS_ScsiAsyncInqViewVersionDone);
}

}  // namespace

MPI_RESULT_E VDS_ScsiGetShardItemsCnt(VLM_CMD_T *pstCmd, uint32_t *puiTotal, uint32_t *puiCount)
{
    // The item size passed here must match the stride of the loop that later reads the items: 2
    // bytes for shards, 6 for vnodes and 4 for units.
    return GetItemsCnt(pstCmd, 2, puiTotal, puiCount);
}

MPI_RESULT_E VDS_ScsiGetVnodeItemsCnt(VLM_CMD_T *pstCmd, uint32_t *puiTotal, uint32_t *puiCount)
{
    return GetItemsCnt(pstCmd, 6, puiTotal, puiCount);
}

MPI_RESULT_E VDS_ScsiGetUnitItemsCnt(VLM_CMD_T *pstCmd, uint32_t *puiTotal, uint32_t *puiCount)
{
    return GetItemsCnt(pstCmd, 4, puiTotal, puiCount);
}

// Converts the shard items to host order in a temporary array and hands them over with both
// counts. A rejected answer or a failed allocation asks for a retry of this view, while a failed
// fill is only logged.
void VDS_ScsiAsyncReportShardViewToDo(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    uint32_t uiTotal = 0;
    uint32_t uiCount = 0;
    if (VDS_ScsiGetShardItemsCnt(pstCmd, &uiTotal, &uiCount) != MPI_RET_OK) {
        INTF_LPM_ReportViewRetry(pstPath, VDS_VIEW_SHARD);
    } else {
        // The size is not zero, because GetItemsCnt refuses an empty answer. GFP_ATOMIC keeps the
        // allocation from sleeping.
        auto *pusItems = static_cast<uint16_t *>(MPI_ZMemAlloc(uiCount * sizeof(uint16_t), kh::GFP_ATOMIC));
        if (pusItems == nullptr) {
            VDS_DRV_LOG(KLS_LOG_ERROR, "%s", "Alloct memory for shard ids failed.");
            INTF_LPM_ReportViewRetry(pstPath, VDS_VIEW_SHARD);
        } else {
            const uint8_t *pucItems = VDS_ScsiCmdData(pstCmd) + 20;
            for (uint32_t i = 0; i < uiCount; i++) {
                pusItems[i] = static_cast<uint16_t>(VDS_Be16(&pucItems[2 * i]));
            }
            if (INTF_LPM_FillShardViewInfo(pstPath, pusItems, uiTotal, uiCount) != MPI_RET_OK) {
                VDS_DRV_LOG(KLS_LOG_ERROR, "%s", "Fill shard view failed.");
            }
            // Runs whether or not the fill succeeded, with the same byte count that was allocated.
            MPI_MemFree(pusItems, uiCount * sizeof(uint16_t));
        }
    }
    // Reached on success and failure alike, so each completed shard request lowers the flush count
    // once. It needs pstPath, which came from the command, so the command is released after it.
    INTF_LPM_DecreFlushViewCnt(pstPath);
    DecPathAndFreeCmd(pstCmd);
}

// Follows the same steps as the shard routine, but with items made of three 16-bit fields.
void VDS_ScsiAsyncReportVnodeViewToDo(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    uint32_t uiTotal = 0;
    uint32_t uiCount = 0;
    if (VDS_ScsiGetVnodeItemsCnt(pstCmd, &uiTotal, &uiCount) != MPI_RET_OK) {
        INTF_LPM_ReportViewRetry(pstPath, VDS_VIEW_VNODE);
    } else {
        const uint32_t uiBytes = uiCount * sizeof(LPM_VNODE_ITEM_T);
        auto *pstItems = static_cast<LPM_VNODE_ITEM_T *>(MPI_ZMemAlloc(uiBytes, kh::GFP_ATOMIC));
        if (pstItems == nullptr) {
            VDS_DRV_LOG(KLS_LOG_ERROR, "%s", "Alloc mem for unit item failed.");
            INTF_LPM_ReportViewRetry(pstPath, VDS_VIEW_VNODE);
        } else {
            const uint8_t *pucItems = VDS_ScsiCmdData(pstCmd) + 20;
            for (uint32_t i = 0; i < uiCount; i++) {
                // Bytes 00 05 00 02 00 11 become vnode index 5, TPG 2 and CPU 17. The fields are
                // read by offset, so the layout of LPM_VNODE_ITEM_T need not match the 6-byte wire
                // item.
                pstItems[i].usVnodeIndex = static_cast<uint16_t>(VDS_Be16(&pucItems[6 * i]));
                pstItems[i].usTpgId = static_cast<uint16_t>(VDS_Be16(&pucItems[6 * i + 2]));
                pstItems[i].usCpuId = static_cast<uint16_t>(VDS_Be16(&pucItems[6 * i + 4]));
            }
            if (INTF_LPM_FillVnodeViewInfo(pstPath, pstItems, uiTotal, uiCount) != MPI_RET_OK) {
                VDS_DRV_LOG(KLS_LOG_ERROR, "%s", "Fill vnode view failed.");
            }
            MPI_MemFree(pstItems, uiBytes);
        }
    }
    INTF_LPM_DecreFlushViewCnt(pstPath);
    DecPathAndFreeCmd(pstCmd);
}

// Unit items are single 32-bit values, converted into a temporary array that is freed after the
// fill call.
void VDS_ScsiAsyncReportUnitViewToDo(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    uint32_t uiTotal = 0;
    uint32_t uiCount = 0;
    if (VDS_ScsiGetUnitItemsCnt(pstCmd, &uiTotal, &uiCount) != MPI_RET_OK) {
        INTF_LPM_ReportViewRetry(pstPath, VDS_VIEW_UNIT);
    } else {
        auto *puiItems = static_cast<uint32_t *>(MPI_ZMemAlloc(uiCount * sizeof(uint32_t), kh::GFP_ATOMIC));
        if (puiItems == nullptr) {
            VDS_DRV_LOG(KLS_LOG_INFO, "%s", "Alloc mem for unit items failed.");
        } else {
            const uint8_t *pucItems = VDS_ScsiCmdData(pstCmd) + 20;
            for (uint32_t i = 0; i < uiCount; i++) {
                puiItems[i] = VDS_Be32(&pucItems[4 * i]);
            }
            if (INTF_LPM_FillUnitViewInfo(pstPath, puiItems, uiTotal, uiCount) != MPI_RET_OK) {
                VDS_DRV_LOG(KLS_LOG_ERROR, "%s", "Fill unit info failed.");
            }
            MPI_MemFree(puiItems, uiCount * sizeof(uint32_t));
        }
    }
    DecPathAndFreeCmd(pstCmd);
}

void VDS_ScsiAsyncInqViewVersionDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    // Three gates follow in order: the page must be valid, both versions must parse, and the
    // version update for this array's serial number must return MPI_RET_OK. Only then are the
    // views themselves requested.
    if (INTF_LPM_CheckExtendC0PageIsValid(pstCmd) != MPI_RET_OK) {
        LPM_DISK_T *pstDisk = (pstPath != nullptr && pstPath->pstTpg != nullptr) ? pstPath->pstTpg->pstDisk : nullptr;
        VDS_DRV_LOG(KLS_LOG_ERROR, "Inq extend C0 failed. path{%u} disk{%u} driver_status{0x%x} scsi_status{0x%x} reallen{%u}.",
                    pstPath == nullptr ? LPM_INVALID_ID : pstPath->uiPathId,
                    pstDisk == nullptr ? LPM_INVALID_ID : pstDisk->uiDiskId, pstCmd->ucDrvStatus,
                    pstCmd->stScsi.ucScsiStatus, VDS_ScsiRealLen(pstCmd));
    } else {
        uint32_t uiAlg = 0;
        uint64_t ullVersion = 0;
        if (VDS_ScsiGetViewsVersion(VDS_ScsiCmdData(pstCmd), VDS_ScsiRealLen(pstCmd), &uiAlg, &ullVersion) !=
            MPI_RET_OK) {
            VDS_DRV_LOG(KLS_LOG_WARN, "%s.", "Parse the view verison and alg version of page C0 failed");
        } else if (INTF_LPM_UpdateViewsVersion(pstPath->aucArraySn, ullVersion, uiAlg) == MPI_RET_OK) {
            INTF_LPM_UpdateAllViews(pstPath);
        } else {
            VDS_DRV_LOG(KLS_LOG_ERROR, "%s", "Update views version failed.");
        }
    }
    // Lowered here for the version inquiry itself, whichever branch was taken above.
    INTF_LPM_DecreFlushViewCnt(pstPath);
    DecPathAndFreeCmd(pstCmd);
}

// Requests page C0 only; the views follow from VDS_ScsiAsyncInqViewVersionDone once the version
// has been accepted.
MPI_RESULT_E VDS_INTF_ScsiAsyncUpdateAllView(LPM_PATH_T *pstPath)
{
    return LPM_INTF_ScsiC0PageInquiryAsync(pstPath, AllViewsDone);
}

MPI_RESULT_E VDS_INTF_ScsiAsyncReportView(LPM_PATH_T *pstPath, uint32_t uiViewType, uint32_t uiStartIndex)
{
    switch (uiViewType) {
        case VDS_VIEW_SHARD:
            // Item totals come from a 16-bit header field, so a start index below such a total
            // survives the narrowing cast.
            return INTF_LPM_ScsiAsyncReportView(pstPath, static_cast<uint16_t>(uiStartIndex), VDS_VIEW_ALLOC_LEN,
                                                VDS_VIEW_CODE_SHARD, ShardViewDone);
        case VDS_VIEW_VNODE:
            return INTF_LPM_ScsiAsyncReportView(pstPath, static_cast<uint16_t>(uiStartIndex), VDS_VIEW_ALLOC_LEN,
                                                VDS_VIEW_CODE_VNODE, VnodeViewDone);
        case VDS_VIEW_UNIT:
            // The unit view is requested from index 0 whatever start index the caller passed.
            return INTF_LPM_ScsiAsyncReportView(pstPath, 0, VDS_VIEW_ALLOC_LEN, VDS_VIEW_CODE_UNIT, UnitViewDone);
        default:
            return MPI_RET_FAIL;
    }
}

// ---- tables -------------------------------------------------------------------------------------------------

const VDS_BUILD_CMDS_T g_vdsBuildCmds = {{
    LPM_TURCmdBuild,
    VDS_ScsiBuildPhypathTestCmd,
    LPM_INTF_ScsiPathAlarmBuild,
    LPM_INTF_ScsiTpgAlarmBuild,
    LPM_INTF_ScsiCommonTakeOverAlarmBuild,
    LPM_INTF_ScsiHostInfoBuild,
    LPM_INTF_ScsiSendCodeStreamCmdAlloc,
    LPM_INTF_ScsiReceiveCodeStreamCmdAlloc,
}};

// Filled by a lambda that runs once when the variable is initialised. Because stDriver starts
// value-initialised, a slot not assigned here holds null, so a new slot in VDS_DRIVER_T needs a
// line here before it can be called. Another file's static initialiser should not rely on the
// table, as the order between files is not fixed.
VDS_DRIVER_T g_vdsScsiDriver = [] {
    VDS_DRIVER_T stDriver{};
    stDriver.ucProtocol = VDS_PROTOCOL_SCSI;
    stDriver.ReportPathBasicInfo = LPM_INTF_PMPathGetBasicInfo;
    // This slot takes the page C0 inquiry without the Async suffix, while the asynchronous slots
    // further down use the callback variant.
    stDriver.ReportPathSundryInfo = LPM_INTF_ScsiC0PageInquiry;
    stDriver.ReportTpgId = VDS_ReportTpgId;
    stDriver.ReportTpgInfo = VDS_ReportTpgInfo;
    stDriver.AsyncReportOwnWorkTpg = VDS_AsyncReportOwnWorkTpg;
    stDriver.AsyncFailoverWorkTpg = VDS_FailOver;
    stDriver.AsyncReportTpgStartDuration = LPM_INTF_ReliabilityAsyncReportCurrTpgStartDuration;
    stDriver.IsInOwnTpgGroup = VDS_IsInOwnTpgGroup;
    stDriver.GetTheOtherTpgIDInGroup = VDS_GetTheOtherTpgIDInGroup;
    stDriver.AsyncReportDiskInfo = VDS_ScsiAsyncReportDiskInfo;
    stDriver.ReportDiskBasicInfo = VDS_ReportDiskInfo;
    // The table exposes the blocking capacity read; the callback variant is started from
    // VDS_ScsiAsyncReportDiskInfo instead.
    stDriver.ReportDiskCapacity = LPM_INTF_SynReadCapacity;
    stDriver.ReportDiskWwnChange = LPM_SyncGetLunWwnChanged;
    stDriver.AsyncReportDiskWwnChange = VDS_ScsiAsyncReportDiskWwnChange;
    stDriver.AsyncReportDiskSpecial = VDS_ScsiAsyncReportDiskSpecial;
    stDriver.DiskAttach = VDS_DiskAttach;
    stDriver.DiskDetach = VDS_DiskDetach;
    stDriver.DiskMatchAttachPath = VDS_ScsiDiskMatchAttachPath;
    stDriver.GetVendorData = VDS_GetVendorData;
    stDriver.ReportPhypathSpecialAttr = VDS_ReportPhyPathSpecialAttr;
    stDriver.AsyncReportPhypathStatus = VDS_AsyncReportPotentialFaultStatus;
    stDriver.AsyncReportPhypathDescription = VDS_AsyncReportPhypathDescription;
    stDriver.AsyncReportPhypathIoDelayInfo = VDS_AsyncReportPhyPathIoDelayInfo;
    stDriver.ReportArrayUUID = VDS_ReportArrayUUID;
    stDriver.ReportArrayConformation = VDS_ReportArrayConformation;
    stDriver.ReportArrayErrConsult = VDS_ReportArrayErrConsult;
    stDriver.AsyncReportArrayErrConsult = VDS_AsyncReportArrayErrConsult;
    stDriver.AsyncReportArrayCapability = VDS_ScsiAsyncReportArrayCapability;
    stDriver.AsyncReportHostInfoSwitchStatus = VDS_ScsiAsyncHostInfoSwitchStatus;
    stDriver.BuildSpecificCmdWithType = VDS_ScsiBuildSpecificCmdWithType;
    stDriver.ParseSpecificCmdErr = VDS_SpecificCmdError;
    stDriver.ParseTestCmdErrToAction = LPM_PingParseErrorStatusToActiveForTUR;
    stDriver.ParseTestCmdErrToPingAction = LPM_ParsePingPathStatusToAction;
    stDriver.HandleInternalCmdErrToAction = VDS_ScsiHandleInternalCmdErrToAction;
    stDriver.HandleVhbaCmdErrToAction = LPM_CmdParseErrorStatusToActive;
    stDriver.HandlePathTestDoneActive = VDS_ScsiHandlePathTestDoneActive;
    stDriver.HandleClusterForNewPath = LPM_INTF_LockCheckPRRegistration;
    // Success and error results of cluster handling go to different places: the local routine acts
    // on TEST UNIT READY alone, and errors go to the lock code.
    stDriver.HandleClusterForSuccCmd = VDS_ScsiHandleClusterForSuccCmd;
    stDriver.HandleClusterForErrCmd = LPM_INTF_LockProcessCmdConflictError;
    stDriver.AsyncUpdateAllView = VDS_INTF_ScsiAsyncUpdateAllView;
    stDriver.AsyncReportView = VDS_INTF_ScsiAsyncReportView;
    stDriver.AnalysisLbaByCdb = VDS_INTF_ScsiAnalysisLbaByCdb;
    return stDriver;
}();
