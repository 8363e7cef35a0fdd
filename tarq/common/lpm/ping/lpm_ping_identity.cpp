// LUN identity and capability refresh: task 41 asks the array for the LUN WWN behind a disk's
// paths and fences a disk whose paths report another WWN (every path failed and marked) until
// each path reports the disk's WWN again; task 4 refreshes the disk information and counts the
// trespass delays down; page C0 and the path's capability word update the disk's flags.
#include <cstring>

#include "kls_print.h"
#include "lpm_ascii_string.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_ping_done.h"
#include "lpm_ping_identity.h"
#include "lpm_ping_internal.h"
#include "vds_driver.h"
#include "lbs.h"
#include "lpm_cmd.h"
#include "vds_scsi_inquiry.h"
#include "lpm_view.h"
#include "vlm_aggre.h"

namespace {

// Bit 7 of the capability word has two uses: it is always the active-active flag, and on older
// array versions it is also the alignment flag. Newer versions report alignment in bit 10.
constexpr uint32_t LPM_CAP_ACTIVE_ACTIVE_BIT = 7;
constexpr uint32_t LPM_CAP_ALIGN_BIT_NEW = 10;
constexpr uint8_t LPM_VPD_PAGE_83 = 0x83;
constexpr uint32_t LPM_WWN_BYTES = 16;

// Both callers release the disk's write lock before they come here, so the selection runs without
// it.
void LPM_PingRebuildPathSets(LPM_DISK_T *pstDisk)
{
    INTF_LPM_LbSelectOptimalPathSet(pstDisk, static_cast<uint8_t>(1), static_cast<uint8_t>(0));
}

// A WWN read that is empty or all zeros says nothing about the LUN.
bool LPM_PingWwnIsKnown(const char *pcWwn)
{
    if (pcWwn == nullptr || pcWwn[0] == '\0') {
        return false;
    }
    // The scan ends at the terminator or at LPM_DISK_SN_LEN, so an unterminated buffer of that
    // size is not overrun. "0000" is unknown, while "0060" is known from its third character.
    for (uint32_t i = 0; i < LPM_DISK_SN_LEN && pcWwn[i] != '\0'; ++i) {
        if (pcWwn[i] != '0') {
            return true;
        }
    }
    return false;
}

// The comparison is case-sensitive, so both strings must use the same letter case to count as one
// LUN.
bool LPM_PingWwnEqual(const char *pcA, const char *pcB)
{
    return std::strncmp(pcA, pcB, LPM_DISK_SN_LEN) == 0;
}

// A vendor driver without this hook is skipped silently, and no answer follows from here.
void LPM_PingAskWwn(LPM_PATH_T *pstPath)
{
    VDS_DRIVER_T *pstVds = pstPath->pstVendorDriver;
    if (pstVds != nullptr && pstVds->AsyncReportDiskWwnChange != nullptr) {
        pstVds->AsyncReportDiskWwnChange(pstPath);
    }
}

}  // namespace

// The result is LPM_PING_DONE in every case, as the answers arrive later and are judged in
// LPM_AsyncGetLunWwnDoHandle. An unfenced disk asks a single path, while a fenced one asks each
// path found.
int32_t LPM_QueryDiskWWNWithNoActiveIO(LPM_DISK_T *pstDisk)
{
    LPM_PATH_T *apstPaths[LPM_MAX_PATH_IN_SET] = {};
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_PathsLookupOfDisk(pstDisk, apstPaths, LPM_MAX_PATH_IN_SET, &uiCount, &stRef);
    if (uiCount == 0) {
        LPM_PING_LOG(KLS_LOG_DEBUG, "There is no active path of disk{%u}.", pstDisk->uiDiskId);
        return LPM_PING_DONE;
    }
    bool bFenced = false;
    for (uint32_t i = 0; i < uiCount; ++i) {
        // One marked path is enough to treat the whole disk as fenced, even when others have
        // already answered correctly.
        bFenced = bFenced || apstPaths[i]->bWwnInconsistent != 0;
    }
    // A fenced disk asks every path, so that each path's mark comes off with its own answer.
    for (uint32_t i = 0; i < uiCount; ++i) {
        if (bFenced) {
            LPM_PingAskWwn(apstPaths[i]);
        }
        // Each path found by the lookup carries a reference that must be dropped whether or not
        // the path was asked. The path must not be used through this array afterwards.
        LPM_INTF_PathDeference(apstPaths[i], &stRef);
    }
    if (bFenced) {
        return LPM_PING_DONE;
    }
    LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath == nullptr) {
        // An abnormal path is asked only when no usable one exists, so a disk whose paths are all
        // in trouble can still have its WWN checked.
        pstPath = INTF_LPM_LbSelectOneAbnormalPath(pstDisk, &stRef);
    }
    if (pstPath != nullptr) {
        LPM_PingAskWwn(pstPath);
        LPM_INTF_PathDeference(pstPath, &stRef);
    }
    return LPM_PING_DONE;
}

// Puts up the fence: each path found is marked and then failed. LPM_AsyncGetLunWwnDoHandle calls
// this after it has released the disk lock.
void LPM_SetDiskAllPathToFailed(LPM_DISK_T *pstDisk)
{
    LPM_PATH_T *apstPaths[LPM_MAX_PATH_IN_SET] = {};
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_PathsLookupOfDisk(pstDisk, apstPaths, LPM_MAX_PATH_IN_SET, &uiCount, &stRef);
    if (uiCount == 0) {
        LPM_PING_LOG(KLS_LOG_DEBUG, "There is no active path of disk{%u}.", pstDisk->uiDiskId);
        return;
    }
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_PATH_T *pstPath = apstPaths[i];
        LPM_PING_LOG(KLS_LOG_DEBUG, "disk{%u} path{%u} will set to QRV_PATH_FAILED", pstDisk->uiDiskId,
                     pstPath->uiPathId);
        // The mark is set before the two state calls, so it is already visible while they run. It
        // also keeps a later wrong answer from this path from fencing the disk again.
        pstPath->bWwnInconsistent = 1;
        LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_FAULT);
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, 0);
        LPM_INTF_PathDeference(pstPath, &stRef);
    }
}

// Suppose the disk holds WWN A. Path 1 answers B while unmarked: bWwnChanged becomes 1 and all
// paths found are marked and failed. Path 2 then answers B, but it is already marked, so nothing
// happens. When path 1 answers A, the disk flag drops, the path sets are rebuilt and path 1 loses
// its mark. Path 2 stays marked until it answers A itself.
void LPM_AsyncGetLunWwnDoHandle(uint32_t uiZero, LPM_PATH_T *pstPath, MPI_RESULT_E eResult, const char *pcWwn)
{
    (void)uiZero;
    LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
    // A failed or empty answer never changes a flag: a short identity answer must not fence.
    if (eResult != MPI_RET_OK || pstDisk == nullptr || !LPM_PingWwnIsKnown(pcWwn)) {
        return;
    }
    // The lock covers only the decision. These two flags carry it out, so that the rebuild and the
    // failing of paths run after the unlock.
    bool bRebuild = false;
    bool bFence = false;
    // Fencing and unfencing of one disk are decided one at a time.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    if (LPM_PingWwnEqual(pcWwn, pstDisk->aucSn)) {
        if (pstDisk->bWwnChanged != 0) {
            pstDisk->bWwnChanged = 0;
            bRebuild = true;
        }
    } else if (pstPath->bWwnInconsistent == 0) {
        // The test before this looks at the answering path's mark, not at bWwnChanged. An unmarked
        // path with a wrong WWN therefore fences again even if the disk is already flagged.
        pstDisk->bWwnChanged = 1;
        bFence = true;
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    if (bRebuild) {
        LPM_PingRebuildPathSets(pstDisk);
        LPM_PING_LOG(KLS_LOG_INFO, "disk{%u} and path{%u} wwn{%s} is recovered.", pstDisk->uiDiskId,
                     pstPath->uiPathId, pstDisk->aucSn);
    }
    if (LPM_PingWwnEqual(pcWwn, pstDisk->aucSn) && pstPath->bWwnInconsistent != 0) {
        // Only the mark is removed here. The failed path state and the LUN fault state set by the
        // fence are not touched.
        pstPath->bWwnInconsistent = 0;
        LPM_PING_LOG(KLS_LOG_INFO, "disk{%u} path{%u} wwn{%s} is recovered.", pstDisk->uiDiskId, pstPath->uiPathId,
                     pstPath->aucSn);
    }
    if (bFence) {
        LPM_SetDiskAllPathToFailed(pstDisk);
        LPM_PING_LOG(KLS_LOG_ERROR, "disk{%u} wwn is inconsistent: old wwn{%s}, new wwn{%s}", pstDisk->uiDiskId,
                     pstDisk->aucSn, pcWwn);
    }
}

// Returns 1 for a different WWN and 0 for the same one. When the question cannot be answered, it
// returns the path's present mark, so a failed inquiry neither raises nor clears suspicion. The
// comparison is with the path's own aucSn, not the disk's, and no flag is changed here.
uint8_t LPM_SyncGetLunWwnChanged(LPM_PATH_T *pstPath)
{
    uint8_t *pucPage = nullptr;
    uint32_t uiLen = 0;
    const MPI_RESULT_E eRet = LPM_INTF_ScsiSpecificEvpdPageInquiry(pstPath, LPM_VPD_PAGE_83, &pucPage, &uiLen);
    if (eRet != MPI_RET_OK) {
        LPM_PING_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} fail. error code {%d}",
                     LPM_VPD_PAGE_83, static_cast<int32_t>(eRet));
        return pstPath->bWwnInconsistent;
    }
    // Zero-filled, with one byte more for the terminator. If no page comes back it stays empty and
    // is taken as unknown below.
    char acWwn[LPM_DISK_SN_LEN + 1] = {};
    if (pucPage != nullptr) {
        uint8_t aucDesignator[LPM_WWN_BYTES] = {};
        MPI_RESULT_E eParse = LPM_ScsiTranslateInquiryVpdPage83(pucPage, uiLen, aucDesignator, sizeof(aucDesignator));
        if (eParse == MPI_RET_OK) {
            eParse = LPM_AsciiToString(aucDesignator, LPM_WWN_BYTES, acWwn, sizeof(acWwn), 0);
        }
        // The page is freed before the parse result is checked, so the failure return does not
        // leak it. The designator has already been copied to the stack.
        MPI_MemFree(pucPage, uiLen);
        if (eParse != MPI_RET_OK) {
            LPM_PING_LOG(KLS_LOG_ERROR, "Failed to get the disk wwn form pucResult,iRet [%d].",
                         static_cast<int32_t>(eParse));
            return pstPath->bWwnInconsistent;
        }
    }
    // No page or an all-zero designator cannot tell a changed LUN.
    if (!LPM_PingWwnIsKnown(acWwn)) {
        return pstPath->bWwnInconsistent;
    }
    if (LPM_PingWwnEqual(acWwn, pstPath->aucSn)) {
        return 0;
    }
    LPM_PING_LOG(KLS_LOG_ERROR, "path{%u} wwn is inconsistent: old wwn{%s}, new wwn{%s}", pstPath->uiPathId,
                 pstPath->aucSn, acWwn);
    return 1;
}

// ---- disk information and capability ------------------------------------------------------------------

int32_t LPM_PingUpdateDiskInfo(LPM_DISK_T *pstDisk)
{
    VDS_DRIVER_T *pstVds = pstDisk->pstVendorDriver;
    if (pstVds != nullptr && pstVds->AsyncReportDiskInfo != nullptr) {
        pstVds->AsyncReportDiskInfo(pstDisk);
    }
    // The countdown takes place on every call, with or without a vendor hook, so the trespass
    // delay runs down at the pace at which this function is called.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LPM_INTF_FailoverDecreaseRemainTime(pstDisk);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    return LPM_PING_DONE;
}

// The active-active flag follows the capability word both ways, while the alignment flag is only
// ever raised here. The path sets are rebuilt only if one of them changed.
void LPM_PingUpdateDiskCapability(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    if (pstDisk == nullptr || pstPath == nullptr) {
        return;
    }
    const uint32_t uiCap = pstPath->capability[0];
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    const uint8_t ucAA = static_cast<uint8_t>((uiCap >> LPM_CAP_ACTIVE_ACTIVE_BIT) & 1u);
    const bool bAAChanged = pstDisk->bActiveActive != ucAA;
    pstDisk->bActiveActive = ucAA;
    bool bAligned = false;
    if (pstDisk->bAlignment == 0) {
        const uint8_t ucMajor = pstPath->aucArrayVersion[0];
        const uint8_t ucMinor = pstPath->aucArrayVersion[2];
        // Version bytes 2 and 9 count as new and 2 and 8 as old. With capability 0x80, an old
        // array is both active-active and aligned; a new one is only active-active, since it needs
        // 0x400 for alignment.
        const bool bNew = ucMajor > 2 || (ucMajor == 2 && ucMinor > 8);
        const uint32_t uiBit = bNew ? LPM_CAP_ALIGN_BIT_NEW : LPM_CAP_ACTIVE_ACTIVE_BIT;
        if (((uiCap >> uiBit) & 1u) != 0) {
            pstDisk->bAlignment = 1;
            bAligned = true;
        }
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    if (bAligned) {
        // The view is set up before the path sets are rebuilt. A change of the active-active flag
        // alone skips this step and goes straight to the rebuild.
        INTF_LPM_InitViewWithEnable(pstDisk);
    } else if (!bAAChanged) {
        return;
    }
    LPM_PingRebuildPathSets(pstDisk);
    LPM_PING_LOG(KLS_LOG_INFO, "Disk {%u} update the AA or align flag.", pstDisk->uiDiskId);
}

void LPM_PingTakeC0PageIntoDisk(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // The old values are saved before being overwritten, because the conversion check below
    // compares them with the path's new ones.
    const uint32_t uiOldLun = pstDisk->uiSpecialLun;
    const uint32_t uiOldAttr = pstDisk->uiSpecialLunAttr;
    pstDisk->uiSpecialLun = pstPath->uiSpecialLun;
    // Bit 0 (the aggregate attribute) follows the array only when the vlun is converted.
    pstDisk->uiSpecialLunAttr = (pstPath->uiSpecialLunAttr & ~1u) | (uiOldAttr & 1u);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_PingUpdateDiskCapability(pstDisk, pstPath);
    if (VLM_INTF_AggreOnLineTrans(pstDisk->pstVLun, uiOldLun, pstPath->uiSpecialLun, uiOldAttr,
                                  pstPath->uiSpecialLunAttr, pstDisk) != 0) {
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        // With an old attribute of 3 and a path attribute of 6, the first step stores 7, keeping
        // the old bit 0. If the vlun is converted, this line makes it 6. Only bit 0 is replaced,
        // because the lock was released in between and other bits may have changed.
        pstDisk->uiSpecialLunAttr = (pstDisk->uiSpecialLunAttr & ~1u) | (pstPath->uiSpecialLunAttr & 1u);
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
}

void LPM_PingInquiryC0PageDoDone(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_PingCmdPath(pstCmd);
    // The path and the reference item are read first, so that the command is not needed once the
    // inquiry's done routine has had it.
    const uint32_t uiRef = pstCmd->uiRefItem;
    (void)LPM_INTF_ScsiC0PageInquiryDone(pstCmd);
    if (pstPath == nullptr) {
        return;
    }
    LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
    if (pstDisk != nullptr) {
        LPM_PingTakeC0PageIntoDisk(pstDisk, pstPath);
    }
    // The remove lock is released only after the last use of the path.
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    if (uiRef != VLM_CMD_REF_NONE) {
        MPI_Ref_PutItem(uiRef);
    }
}

namespace {

void LPM_PingC0Work(void *pArg)
{
    LPM_PingInquiryC0PageDoDone(static_cast<VLM_CMD_T *>(pArg));
}

}  // namespace

// Without a deferred work queue the decision runs right here in the completion. Otherwise the work
// item inside the command is queued, so the command must stay valid until the work has run and is
// not touched here after scheduling.
void LPM_PingInquiryC0PageDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
    if (g_pstUSIDeferredWorkQueue == nullptr) {
        LPM_PingInquiryC0PageDoDone(pstCmd);
        return;
    }
    INTF_USI_SetWork(&pstCmd->stWork, LPM_PING_WORK_KIND, 0, pstCmd, LPM_PingC0Work);
    INTF_USI_DeferredSchedule(&pstCmd->stWork, 0);
}

// ---- the asynchronous WWN inquiry of SCSI paths ----------------------------------------------------------

namespace {

// The changed flag of the parser is ignored, because LPM_AsyncGetLunWwnDoHandle makes its own
// comparison with the disk's WWN under the disk lock.
void LPM_AsyncGetLunWwnCallback(VLM_CMD_T *pstCmd, LPM_PATH_T *pstPath, MPI_RESULT_E eResult, const char *pcWwn,
                                uint8_t ucChanged)
{
    (void)pstCmd;
    (void)ucChanged;
    LPM_AsyncGetLunWwnDoHandle(0, pstPath, eResult, pcWwn);
}

void LPM_AsyncGetLunWwnHandle(void *pArg)
{
    LPM_INTF_ScsiInquiryVpdPage83Done(static_cast<VLM_CMD_T *>(pArg), LPM_AsyncGetLunWwnCallback);
}

}  // namespace

// The answer travels from here through LPM_AsyncGetLunWwnHandle, which has the page parsed, and
// the callback to LPM_AsyncGetLunWwnDoHandle. Fencing thus normally runs in the deferred work, not
// in the completion.
void LPM_AsyncGetLunWwnDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
    if (g_pstUSIDeferredWorkQueue == nullptr) {
        LPM_AsyncGetLunWwnHandle(pstCmd);
        return;
    }
    INTF_USI_SetWork(&pstCmd->stWork, LPM_PING_WORK_KIND, 0, pstCmd, LPM_AsyncGetLunWwnHandle);
    INTF_USI_DeferredSchedule(&pstCmd->stWork, 0);
}
