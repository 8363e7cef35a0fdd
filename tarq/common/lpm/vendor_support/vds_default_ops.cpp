// TPG ids and TPG information of a LUN from vendor page C9 (C4 on old arrays).
#include "vds_default_ops.h"

#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "vds_lib.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"
#include "vds_tpg_group.h"
#include "lbs.h"
#include "lpm_reliab.h"
#include "lpm_path.h"
#include "lpm_phypath_status.h"

// Reads a LUN's controller ownership out of vendor inquiry pages and writes it into path, disk,
// physical path and array records. Synchronous entry points fetch a page, check its length, parse
// it and free it before returning. Asynchronous ones submit the inquiry with a callback that only
// defers the command to a DoDone routine, which parses the answer and then releases the command.
// Both routes decode ids in VDS_AnalyzeTpgId, where the path's interface version decides the
// layout. The disk's vendor record has to be updated before names go to the array, because that
// step takes its ids from the record.
#define VDS_OPS_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 68, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t C9_NAME_LEN = VDS_TPG_NAME_LEN;

// An 8-character name of the page (it may fill all 8) into a 17-byte field.
void CopyTpgName(char *pcDst, const uint8_t *pucSrc)
{
    VDS_CopyText(pcDst, VDS_TPG_NAME_ROOM, pucSrc, C9_NAME_LEN);
}

// One upper bound is enough because ids are unsigned: a byte below '1' wraps in VDS_DigitTpg, so
// '0' becomes 0xFFFFFFFF and fails here.
bool TpgOk(uint32_t uiId)
{
    return uiId <= LPM_MAX_TPG_ID;
}

void LogTooSmall(uint8_t ucPage, uint32_t uiLen)
{
    VDS_OPS_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} length {%u} is too small.", ucPage, uiLen);
}

// Used when an answer arrived but could not be used, so that ids from an earlier answer do not
// linger.
void ClearIds(VDS_VENDOR_DISK_DATA_T *pstVendor)
{
    pstVendor->uiWorkTpgId = VDS_TPG_ID_NONE;
    pstVendor->uiOwnerTpgId = VDS_TPG_ID_NONE;
    pstVendor->uiMirrorTpgId = VDS_TPG_ID_NONE;
    // No ids means no valid TPG information.
    pstVendor->uiValid = 0;
}

// Assumes support unless the page says otherwise: an older interface or a page that ends before
// byte 68 gives 1, while a page that carries the byte gives 1 only for the value 1.
uint8_t TrespassSupport(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiLen)
{
    if (VDS_ScsiPathVerAbove(pstPath, 2, 1) && uiLen > 68) {
        const uint8_t ucSupport = pucPage[68] == 1 ? 1 : 0;
        VDS_OPS_LOG(KLS_LOG_DEBUG, "Inquiring C9 support lun trespass {%d}.", ucSupport);
        return ucSupport;
    }
    return 1;
}

// Gives null if the path or its TPG is null. Callers have to test the result, since the TPG's disk
// pointer is passed on as it is.
LPM_DISK_T *DiskOfPath(LPM_PATH_T *pstPath)
{
    return (pstPath == nullptr || pstPath->pstTpg == nullptr) ? nullptr : pstPath->pstTpg->pstDisk;
}

}  // namespace

// ---- TPG id of a path --------------------------------------------------------------------------------

MPI_RESULT_E VDS_ReportTpgIdFromC9(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName)
{
    // On success the inquiry hands over a page buffer that must be freed on each later exit; on an
    // inquiry error the function returns before touching the outputs.
    uint8_t *pucPage = nullptr;
    uint32_t uiLen = 0;
    MPI_RESULT_E eRet = LPM_INTF_ScsiSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C9, &pucPage, &uiLen);
    if (eRet != MPI_RET_OK) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} fail. error code {%d}", VDS_PAGE_C9,
                    static_cast<int>(eRet));
        return eRet;
    }
    // Bytes 2 and 3 hold the length of what follows the 4-byte header, so a field of 72 calls for
    // 76 received bytes. The second test covers byte 14, which is read unconditionally below.
    if (uiLen < VDS_Be16(&pucPage[2]) + 4 || uiLen < 15) {
        LogTooSmall(VDS_PAGE_C9, uiLen);
        *puiTpgId = VDS_TPG_ID_NONE;
        LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
        return MPI_RET_OVER_MAX;
    }
    // The id is a digit: '3' gives 2. It reaches the caller even if the range check below rejects
    // it, so the return code decides whether it can be used.
    const uint32_t uiId = VDS_DigitTpg(pucPage[14]);
    *puiTpgId = uiId;
    pstPath->bIsQgwDevice = 0;
    if (!TpgOk(uiId)) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "Get TPG ID(%u) invalid.", uiId);
        LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
        return MPI_RET_FAIL;
    }
    // The location block ends at byte 51, hence at least 52 bytes. An answer without it still
    // succeeds and leaves the path's location fields as they were.
    if (uiLen > 51) {
        // Unexpected board and frame types are only logged; the values are stored below all the
        // same.
        if (pucPage[49] > 3) {
            VDS_OPS_LOG(KLS_LOG_WARN, "The boardtype {%x} is not correct.", pucPage[49]);
        }
        if (pucPage[50] != 2) {
            VDS_OPS_LOG(KLS_LOG_WARN, "the frametype {%x} is not correct.", pucPage[50]);
        }
        pstPath->uiBoardId = pucPage[15];
        // The two 16-byte texts occupy bytes 16 to 31 and 33 to 48, around the number in byte 32.
        // Each is stored twice, as a description and as a location name.
        VDS_CopyText(pstPath->szBoardDesc, sizeof(pstPath->szBoardDesc), &pucPage[16], 16);
        VDS_CopyText(pstPath->szPortDesc, sizeof(pstPath->szPortDesc), &pucPage[33], 16);
        VDS_CopyText(pstPath->szLocationName1, sizeof(pstPath->szLocationName1), &pucPage[16], 16);
        VDS_CopyText(pstPath->szLocationName2, sizeof(pstPath->szLocationName2), &pucPage[33], 16);
        // Index order differs from page order: the entries come from bytes 49, 15, 32, 50 and 51,
        // and the last of them is also the frame id.
        pstPath->auiPortLocation[0] = pucPage[49];
        pstPath->auiPortLocation[1] = pucPage[15];
        pstPath->auiPortLocation[2] = pucPage[32];
        pstPath->auiPortLocation[3] = pucPage[50];
        pstPath->auiPortLocation[4] = pucPage[51];
        pstPath->uiFrameId = pucPage[51];
        VDS_OPS_LOG(KLS_LOG_DEBUG, "intf2.2 c9page [15]=%u, [32]=%u, [49]=%u, [50]=%u, [51]=%u, [16]=%s, [33]=%s",
                    pucPage[15], pucPage[32], pucPage[49], pucPage[50], pucPage[51], pstPath->szBoardDesc,
                    pstPath->szPortDesc);
    }
    // The name fills bytes 69 to 76, so the page needs 77 bytes. If it is not there, the caller's
    // buffer stays untouched and the call still succeeds.
    if (pcTpgName != nullptr && VDS_ScsiPathVerAbove(pstPath, 2, 2) && uiLen > 76) {
        CopyTpgName(pcTpgName, &pucPage[69]);
        VDS_OPS_LOG(KLS_LOG_INFO, "get tpg id(%u) with tpg name {%s}.", uiId, pcTpgName);
    }
    LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
    return MPI_RET_OK;
}

// Counterpart of VDS_ReportTpgIdFromC9 for older interfaces. The name buffer is never written
// here, so a caller that prints it must initialise it first.
MPI_RESULT_E VDS_ReportTpgIdFromC4(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName)
{
    (void)pcTpgName;
    uint8_t *pucPage = nullptr;
    uint32_t uiLen = 0;
    MPI_RESULT_E eRet = LPM_INTF_ScsiSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C4, &pucPage, &uiLen);
    if (eRet != MPI_RET_OK) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} fail. error code {%d}", VDS_PAGE_C4,
                    static_cast<int>(eRet));
        return eRet;
    }
    if (uiLen < VDS_Be16(&pucPage[2]) + 4 || uiLen < 30) {
        LogTooSmall(VDS_PAGE_C4, uiLen);
        *puiTpgId = VDS_TPG_ID_NONE;
        LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
        return MPI_RET_OVER_MAX;
    }
    const uint8_t ucByte = pucPage[29];
    // Two codings share the byte. From 0x81 up it counts from 0x81, so 0x83 is TPG 2; below that
    // it is a digit, so '3' is also TPG 2. A byte such as 0x60 gives 47 and fails the range check.
    const uint32_t uiId = ucByte >= 0x81 ? ucByte - 0x81u : VDS_DigitTpg(ucByte);
    *puiTpgId = uiId;
    // The id is already copied out, so the page can go before the range check and one free covers
    // both results.
    LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
    if (!TpgOk(uiId)) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "Get TPG ID(%u) invalid.", uiId);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Picks the page by the path's interface version. The null checks are made here and not in the two
// page functions, which write through puiTpgId directly.
MPI_RESULT_E VDS_ReportTpgId(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName)
{
    if (pstPath == nullptr || puiTpgId == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    return VDS_ScsiPathVerAbove(pstPath, 2, 1) ? VDS_ReportTpgIdFromC9(pstPath, puiTpgId, pcTpgName)
                                               : VDS_ReportTpgIdFromC4(pstPath, puiTpgId, pcTpgName);
}

// ---- TPG information ---------------------------------------------------------------------------------

MPI_RESULT_E VDS_AnalyzeTpgId(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiLen, uint32_t *puiWork,
                              uint32_t *puiOwner, uint32_t *puiMirror)
{
    // Locals keep the caller's ids unchanged when the page is too short. Once the bytes are
    // decoded, the results are written out even if the range check then fails, which lets a caller
    // log the rejected values.
    uint32_t uiWork = VDS_TPG_ID_NONE;
    uint32_t uiOwner = VDS_TPG_ID_NONE;
    uint32_t uiMirror = VDS_TPG_ID_NONE;
    if (VDS_ScsiPathVerAbove(pstPath, 2, 1)) {
        if (uiLen < 14) {
            LogTooSmall(VDS_PAGE_C9, uiLen);
            return MPI_RET_OVER_MAX;
        }
        // The newer layout has digits at fixed places: '1' in byte 12 and '2' in byte 13 mean work
        // TPG 0 and owner TPG 1.
        uiWork = VDS_DigitTpg(pucPage[12]);
        uiOwner = VDS_DigitTpg(pucPage[13]);
        if (VDS_ScsiPathVerAbove(pstPath, 2, 3)) {
            if (uiLen < 94) {
                LogTooSmall(VDS_PAGE_C9, uiLen);
                return MPI_RET_OVER_MAX;
            }
            // A zero byte means that there is no mirror TPG and is a valid answer. It has to be
            // caught before the digit conversion, which would wrap it to an id that fails the
            // range check.
            uiMirror = pucPage[93] == 0 ? VDS_TPG_ID_NONE : VDS_DigitTpg(pucPage[93]);
        }
    } else {
        // The older layout reads bytes 8 and 9 without a length test here, so callers must have
        // checked for at least 10 bytes. It can also be relative to the path, so pstPath->uiTpgId
        // has to be set before this runs.
        const uint32_t uiOwn = pstPath->uiTpgId;
        const uint8_t ucWork = pucPage[8];
        const uint8_t ucOwner = pucPage[9];
        // The work byte alone selects the coding for both bytes. Above 0x80 ids count from 0x81,
        // so 0x82 gives 1. An owner byte below 0x81 wraps here and is rejected at the end.
        if (ucWork > 0x80) {
            uiWork = ucWork - 0x81u;
            uiOwner = ucOwner - 0x81u;
        } else if (ucWork <= 0x30) {
            // Here the bytes only say whether the path's own TPG is meant; otherwise it is the
            // partner, found by flipping bit 0, which pairs 0 with 1 and 2 with 3. For a path in
            // TPG 2, work 0x00 and owner 0x01 give work 3 and owner 2. The work byte is judged by
            // its lowest bit, the owner byte by its whole low nibble.
            uiWork = (ucWork & 1) != 0 ? uiOwn : (uiOwn ^ 1u);
            uiOwner = (ucOwner & 0x0F) == 1 ? uiOwn : (uiOwn ^ 1u);
        } else {
            uiWork = VDS_DigitTpg(ucWork);
            uiOwner = VDS_DigitTpg(ucOwner);
        }
    }
    *puiWork = uiWork;
    *puiOwner = uiOwner;
    *puiMirror = uiMirror;
    // A mirror id outside 0..31 is as unusable as a bad work or owner id.
    if (TpgOk(uiWork) && TpgOk(uiOwner) && (uiMirror == VDS_TPG_ID_NONE || TpgOk(uiMirror))) {
        return MPI_RET_OK;
    }
    VDS_OPS_LOG(KLS_LOG_DEBUG, "Getting work/owner tpg id succeed. work/owner: {%u}/{%u}, path {%p}. But the id is invalid",
                uiWork, uiOwner, static_cast<void *>(pstPath));
    return MPI_RET_OVER_MAX;
}

// Refreshes both description texts together. A page under 264 bytes blanks them, so text from an
// earlier, longer answer does not survive.
void VDS_UpdatePathDescription(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiLen)
{
    if (uiLen >= 264) {
        VDS_CopyText(pstPath->szFrameIdDesc, sizeof(pstPath->szFrameIdDesc), &pucPage[102], LPM_FRAME_DESC_LEN);
        VDS_CopyText(pstPath->szPortLocationDesc, sizeof(pstPath->szPortLocationDesc), &pucPage[134],
                     LPM_PORT_LOCATION_DESC_LEN);
        VDS_OPS_LOG(KLS_LOG_INFO, "Inquiring C9 support path{%u} frame id description {%s}. Port location description {%s}.",
                    pstPath->uiPathId, pstPath->szFrameIdDesc, pstPath->szPortLocationDesc);
    } else {
        std::memset(pstPath->szFrameIdDesc, 0, sizeof(pstPath->szFrameIdDesc));
        std::memset(pstPath->szPortLocationDesc, 0, sizeof(pstPath->szPortLocationDesc));
        VDS_OPS_LOG(KLS_LOG_DEBUG, "Inquiring C9 support path{%u} port id description get failure with len {%u}.",
                    pstPath->uiPathId, uiLen);
    }
}

// Fills only the names that the interface version and the page length provide. The ids must
// already be in pstInfo, since the closing log prints them.
void VDS_UpdateTpgNameInVendor(LPM_PATH_T *pstPath, VDS_VENDOR_DISK_DATA_T *pstInfo, const uint8_t *pucPage,
                               uint32_t uiLen)
{
    // Cleared first because each copy below is conditional; otherwise a shorter answer would leave
    // old names beside new ids.
    std::memset(pstInfo->szWorkTpgName, 0, sizeof(pstInfo->szWorkTpgName));
    std::memset(pstInfo->szOwnerTpgName, 0, sizeof(pstInfo->szOwnerTpgName));
    std::memset(pstInfo->szMirrorTpgName, 0, sizeof(pstInfo->szMirrorTpgName));
    // The work name is in bytes 77 to 84 and the owner name in 85 to 92, so 93 bytes are enough
    // for both.
    if (VDS_ScsiPathVerAbove(pstPath, 2, 2) && uiLen >= 93) {
        CopyTpgName(pstInfo->szWorkTpgName, &pucPage[77]);
        CopyTpgName(pstInfo->szOwnerTpgName, &pucPage[85]);
    }
    // The mirror name follows the mirror id of byte 93 and fills bytes 94 to 101, so 102 bytes are
    // needed.
    if (VDS_ScsiPathVerAbove(pstPath, 2, 3) && uiLen > 101) {
        CopyTpgName(pstInfo->szMirrorTpgName, &pucPage[94]);
    }
    VDS_OPS_LOG(KLS_LOG_INFO, "get work/owner/Mirror tpg id(%u/%u/%u) with worktpg {%s} ownertpg {%s} mirrortpg {%s}.",
                pstInfo->uiWorkTpgId, pstInfo->uiOwnerTpgId, pstInfo->uiMirrorTpgId, pstInfo->szWorkTpgName,
                pstInfo->szOwnerTpgName, pstInfo->szMirrorTpgName);
}

// Builds a fresh record from an answer already in memory. On failure uiValid stays 0, but the ids
// may read 0, which is a legal TPG number, so check the result or uiValid before using them.
MPI_RESULT_E VDS_GetTpgInfoFromCmd(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiLen,
                                   VDS_VENDOR_DISK_DATA_T *pstInfo)
{
    std::memset(pstInfo, 0, sizeof(*pstInfo));
    MPI_RESULT_E eRet = VDS_AnalyzeTpgId(pstPath, pucPage, uiLen, &pstInfo->uiWorkTpgId, &pstInfo->uiOwnerTpgId,
                                         &pstInfo->uiMirrorTpgId);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    VDS_UpdateTpgNameInVendor(pstPath, pstInfo, pucPage, uiLen);
    pstInfo->uiValid = 1;
    return MPI_RET_OK;
}

// Synchronous refresh of a vendor record. Page C9 is queried whatever the interface version, since
// VDS_AnalyzeTpgId knows the older layout as well. Beyond the record, it updates the path's
// descriptions and the disk's trespass support.
MPI_RESULT_E VDS_ReportTpgInfo(LPM_PATH_T *pstPath, VDS_VENDOR_DISK_DATA_T *pstVendor, uint8_t ucSkipIfKnown)
{
    if (pstPath == nullptr || pstVendor == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // A caller passing 1 accepts ids read earlier and saves the inquiry; other values force a new
    // read.
    if (ucSkipIfKnown == 1 && pstVendor->uiValid == 1) {
        return MPI_RET_OK;
    }
    uint8_t *pucPage = nullptr;
    uint32_t uiLen = 0;
    MPI_RESULT_E eRet = LPM_INTF_ScsiSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C9, &pucPage, &uiLen);
    // A failed inquiry leaves the record as it was, valid flag included; only an answer that
    // arrives but cannot be used clears the ids.
    if (eRet != MPI_RET_OK) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} fail. error code {%d}", VDS_PAGE_C9,
                    static_cast<int>(eRet));
        return eRet;
    }
    // Ten bytes cover bytes 8 and 9 of the older layout; the larger minimums of the newer ones are
    // tested in VDS_AnalyzeTpgId.
    if (uiLen < VDS_Be16(&pucPage[2]) + 4 || uiLen < 10) {
        LogTooSmall(VDS_PAGE_C9, uiLen);
        ClearIds(pstVendor);
        LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
        return MPI_RET_OVER_MAX;
    }
    uint32_t uiWork = VDS_TPG_ID_NONE;
    uint32_t uiOwner = VDS_TPG_ID_NONE;
    uint32_t uiMirror = VDS_TPG_ID_NONE;
    if (VDS_AnalyzeTpgId(pstPath, pucPage, uiLen, &uiWork, &uiOwner, &uiMirror) != MPI_RET_OK) {
        VDS_OPS_LOG(KLS_LOG_INFO, "###Getting work/owner tpg id succeed. work/owner/mirror: {%u}/{%u}/{%u}", uiWork,
                    uiOwner, uiMirror);
        ClearIds(pstVendor);
        LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
        return MPI_RET_OVER_MAX;
    }
    pstVendor->uiWorkTpgId = uiWork;
    pstVendor->uiOwnerTpgId = uiOwner;
    pstVendor->uiMirrorTpgId = uiMirror;
    LPM_DISK_T *pstDisk = DiskOfPath(pstPath);
    const uint8_t ucSupport = TrespassSupport(pstPath, pucPage, uiLen);
    if (pstDisk != nullptr) {
        LPM_INTF_FailoverSetSupportTrespass(pstDisk, ucSupport);
    }
    VDS_UpdatePathDescription(pstPath, pucPage, uiLen);
    VDS_UpdateTpgNameInVendor(pstPath, pstVendor, pucPage, uiLen);
    LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
    // Raised last, once ids and names are in place, because uiValid 1 is what lets a later call
    // skip the inquiry.
    pstVendor->uiValid = 1;
    return MPI_RET_OK;
}

// Copies names from the page into the array's table, indexed by TPG id. It reads up to byte 92
// without a length parameter, so the caller must have at least 93 bytes. Work and owner ids come
// from the disk's vendor record, which therefore has to be updated from the same page first.
void VDS_UpdateTpgNameInArray(LPM_ARRAY_T *pstArray, LPM_PATH_T *pstPath, const uint8_t *pucPage)
{
    LPM_DISK_T *pstDisk = DiskOfPath(pstPath);
    auto *pstVendor = pstDisk == nullptr ? nullptr : static_cast<VDS_VENDOR_DISK_DATA_T *>(pstDisk->pVendorData);
    const uint32_t uiOwnTpg = pstPath->pstTpg == nullptr ? LPM_INVALID_ID : pstPath->pstTpg->uiTpgId;
    if (pstVendor == nullptr || pstVendor->uiValid != 1) {
        VDS_OPS_LOG(KLS_LOG_DEBUG, "param invalid {VendorData}. path id {%u}, tpg id {%u}.", pstPath->uiPathId,
                    uiOwnTpg);
        return;
    }
    struct NameSlot {
        uint32_t uiTpg;
        uint32_t uiAt;
        int iKind;
    };
    // Pairs each id with the offset of its name; iKind only selects the log wording. Two slots may
    // hold the same TPG, and they are handled in order, so if their texts differ the later one
    // stays.
    const NameSlot astSlots[3] = {{uiOwnTpg, 69, 0}, {pstVendor->uiWorkTpgId, 77, 1}, {pstVendor->uiOwnerTpgId, 85, 2}};
    for (const NameSlot &stSlot : astSlots) {
        // The id indexes aacTpgName, so one that is out of range has to be skipped before the
        // table is touched.
        if (!TpgOk(stSlot.uiTpg)) {
            continue;
        }
        char acNew[LPM_TPG_NAME_LEN + 1];
        VDS_CopyText(acNew, sizeof(acNew), &pucPage[stSlot.uiAt], C9_NAME_LEN);
        char *pcOld = pstArray->aacTpgName[stSlot.uiTpg];
        if (std::memcmp(acNew, pcOld, sizeof(acNew)) == 0) {
            continue;
        }
        if (stSlot.iKind == 0) {
            VDS_OPS_LOG(KLS_LOG_INFO, "tpg id{%u} update tpg name {%s} form old name {%.16s}.", stSlot.uiTpg, acNew,
                        pcOld);
        } else if (stSlot.iKind == 1) {
            VDS_OPS_LOG(KLS_LOG_INFO, "worker tpg id{%u} update tpg name {%s} form old name {%.16s}.", stSlot.uiTpg,
                        acNew, pcOld);
        } else {
            VDS_OPS_LOG(KLS_LOG_INFO, "owner tpg id{%u} update tpg name {%s} form old name {%.16s}.", stSlot.uiTpg,
                        acNew, pcOld);
        }
        std::memcpy(pcOld, acNew, sizeof(acNew));
    }
}

namespace {

// The asynchronous C9 answer is usable: well answered, its valid length inside what arrived,
// qualifier 0 and a length of 14 to 511.
bool AsyncC9Usable(VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk, uint32_t *puiValid)
{
    // The length is tested before the qualifier, so page bytes are examined only when there are
    // some. The output is written only on success.
    const uint32_t uiValid = VDS_ScsiValidPageLen(pstCmd);
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    if (uiValid == 0 || !VDS_ScsiQualifierOk(pucData)) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "Query C9 fail, disk {%u} cmd{%lu}, pia status is {%s}, scsi status is {%u}.",
                    pstDisk->uiDiskId, static_cast<unsigned long>(pstCmd->ulSerial),
                    VLM_DrvStatusName(pstCmd->ucDrvStatus), pstCmd->stScsi.ucScsiStatus);
        return false;
    }
    // At least 14 bytes are required so that bytes 12 and 13, the work and owner digits, are
    // present; fields further on are tested where they are read.
    if (uiValid > VDS_C9_ALLOC_LEN || uiValid <= 13) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} disk {%u} cmd{%lu} length {%u} is too small.",
                    VDS_PAGE_C9, pstDisk->uiDiskId, static_cast<unsigned long>(pstCmd->ulSerial), uiValid);
        return false;
    }
    *puiValid = uiValid;
    return true;
}

// Deferred half of VDS_AsyncReportTpgInfo. An unusable answer changes neither disk nor array.
// Whatever happens, the command is released once at the end, and pucPage must not be used after
// that because it comes from the command.
void AsyncTpgInfoDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    LPM_DISK_T *pstDisk = DiskOfPath(pstPath);
    uint32_t uiValid = 0;
    VDS_VENDOR_DISK_DATA_T stInfo{};
    if (pstDisk != nullptr && AsyncC9Usable(pstCmd, pstDisk, &uiValid)) {
        const uint8_t *pucPage = VDS_ScsiCmdData(pstCmd);
        if (VDS_GetTpgInfoFromCmd(pstPath, pucPage, uiValid, &stInfo) == MPI_RET_OK) {
            VDS_UpdateTpgInfoInDisk(pstDisk, pstPath, &stInfo);
            const uint8_t ucSupport = TrespassSupport(pstPath, pucPage, uiValid);
            // The trespass flag is changed under the disk's write lock, which is held for this one
            // call only.
            MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
            LPM_INTF_FailoverSetSupportTrespass(pstDisk, ucSupport);
            MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
            // Byte 92 is the last one the array update reads, hence more than 92 valid bytes. The
            // lookup's reference has to be dropped after use.
            if (VDS_ScsiPathVerAbove(pstPath, 2, 2) && uiValid > 92) {
                MPI_REF_T stRef{};
                LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstDisk->uiArrayId, &stRef);
                if (pstArray != nullptr) {
                    VDS_UpdateTpgNameInArray(pstArray, pstPath, pucPage);
                    LPM_ArrayDeference(pstArray, &stRef);
                }
            }
        }
    }
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

// Does no parsing itself; it passes the command on, and AsyncTpgInfoDoDone then has the duty to
// release it.
void AsyncTpgInfoDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, AsyncTpgInfoDoDone);
}

// Passes even an unusable answer on, with bValid false, so that another check can be scheduled.
// Without a disk there is nothing to check again and the command is just released.
void OwnWorkDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    LPM_DISK_T *pstDisk = DiskOfPath(pstPath);
    if (pstDisk != nullptr) {
        uint32_t uiValid = 0;
        const bool bValid = AsyncC9Usable(pstCmd, pstDisk, &uiValid);
        VDS_HandleOwnWorkTpgAnswer(pstDisk, pstPath, VDS_ScsiCmdData(pstCmd), uiValid, bValid);
    }
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

void OwnWorkDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, OwnWorkDoDone);
}

}  // namespace

// With no disk or no usable path nothing is sent. The result of the submission is dropped too, so
// a caller cannot tell whether an answer will follow.
void VDS_AsyncReportTpgInfo(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr) {
        return;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath == nullptr) {
        return;
    }
    (void)LPM_INTF_ScsiAsyncSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C9, AsyncTpgInfoDone);
    // This reference covers choosing the path and submitting; the completion side does its own
    // release through VDS_ScsiDecPathAndFreeCmd.
    LPM_INTF_PathDeference(pstPath, &stRef);
}

// Decides whether the LUN is back on its owner TPG. Equal work and owner ids end the check; an
// unusable answer or differing ids, such as work 1 and owner 0, schedule another one. With bValid
// false the page is not parsed at all.
void VDS_HandleOwnWorkTpgAnswer(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath, const uint8_t *pucPage,
                                uint32_t uiValidLen, bool bValid)
{
    uint32_t uiWork = VDS_TPG_ID_NONE;
    uint32_t uiOwner = VDS_TPG_ID_NONE;
    uint32_t uiMirror = VDS_TPG_ID_NONE;
    if (!bValid || VDS_AnalyzeTpgId(pstPath, pucPage, uiValidLen, &uiWork, &uiOwner, &uiMirror) != MPI_RET_OK) {
        VDS_TryScheduleNextCheckingOwnWorkTpg(pstDisk);
        return;
    }
    if (uiWork == uiOwner) {
        MPI_AtomicSet(&pstDisk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_IDLE);
        LPM_INTF_ReliabilityQuickRecoverFromFailback(pstDisk, uiWork);
        return;
    }
    VDS_OPS_LOG(KLS_LOG_INFO, "work tpg{%u} not switch to owner tpg{%u},then disk{%u} will retry check.", uiWork, uiOwner,
                pstDisk->uiDiskId);
    VDS_TryScheduleNextCheckingOwnWorkTpg(pstDisk);
}

// Unlike VDS_AsyncReportTpgInfo, it returns the result of the submission. Without a disk or a
// usable path nothing is sent and no further check is scheduled from here.
MPI_RESULT_E VDS_AsyncReportOwnWorkTpg(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr) {
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath == nullptr) {
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = LPM_INTF_ScsiAsyncSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C9, OwnWorkDone);
    LPM_INTF_PathDeference(pstPath, &stRef);
    return eRet;
}

// ---- physical path attributes ----------------------------------------------------------------------

MPI_RESULT_E VDS_ReportSharedCardAndPowerPlaneFlag(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiLen)
{
    // Byte 41 is the shared card flag, so 42 bytes are the minimum; the power plane id in byte 42
    // is expected only from newer interfaces.
    if (uiLen < 42) {
        LogTooSmall(VDS_PAGE_C4, uiLen);
        return MPI_RET_FAIL;
    }
    pstPath->uiSharedCardFlag = pucPage[41];
    VDS_OPS_LOG(KLS_LOG_INFO, "path {%p}, shared card flag {%u}.", static_cast<void *>(pstPath), pucPage[41]);
    if (!VDS_ScsiPathVerAbove(pstPath, 2, 7)) {
        return MPI_RET_OK;
    }
    // A newer interface whose page stops at exactly 42 bytes fails below, although the shared card
    // flag has already been stored.
    if (uiLen > 42) {
        pstPath->uiPowerPlaneId = pucPage[42];
        return MPI_RET_OK;
    }
    LogTooSmall(VDS_PAGE_C4, uiLen);
    return MPI_RET_FAIL;
}

// Collects the priority and the card and power plane attributes with one C4 inquiry. An inquiry
// error is returned as it is, while each later failure becomes MPI_RET_FAIL.
MPI_RESULT_E VDS_ReportPhyPathSpecialAttr(LPM_PATH_T *pstPath, uint32_t *puiTwPriority)
{
    if (pstPath == nullptr || puiTwPriority == nullptr) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    uint8_t *pucPage = nullptr;
    uint32_t uiLen = 0;
    MPI_RESULT_E eRet = LPM_INTF_ScsiSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C4, &pucPage, &uiLen);
    if (eRet != MPI_RET_OK) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} fail. error code {%d}", VDS_PAGE_C4,
                    static_cast<int>(eRet));
        return eRet;
    }
    if (uiLen < 41) {
        LogTooSmall(VDS_PAGE_C4, uiLen);
        LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
        return MPI_RET_FAIL;
    }
    if (VDS_TranslateTwPriority(puiTwPriority, pucPage[40]) != MPI_RET_OK) {
        *puiTwPriority = VDS_TW_PRIORITY_INVALID;
        VDS_OPS_LOG(KLS_LOG_WARN, "invalid twinsite priority value {%u} path {%u}.", pucPage[40], pstPath->uiPathId);
        LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
        return MPI_RET_FAIL;
    }
    // A failure here makes the whole call fail, but the priority translated above stays in the
    // caller's variable.
    eRet = VDS_ReportSharedCardAndPowerPlaneFlag(pstPath, pucPage, uiLen);
    LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
    return eRet == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

void VDS_ApplyPhypathDescription(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiValidLen)
{
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstPhy == nullptr) {
        LPM_DISK_T *pstDisk = DiskOfPath(pstPath);
        VDS_OPS_LOG(KLS_LOG_ERROR, "Query C9 success but not exit phypath, disk {%u} path {%u}.",
                    pstDisk == nullptr ? LPM_INVALID_ID : pstDisk->uiDiskId, pstPath->uiPathId);
        return;
    }
    // Same limit as the 264 bytes in VDS_UpdatePathDescription. The two must change together, or
    // blanked texts could be copied to the physical path.
    if (uiValidLen > 263) {
        VDS_UpdatePathDescription(pstPath, pucPage, uiValidLen);
        // The lock covers only the copy and is released before the texts are spread further. The
        // copy lengths come from the physical path's fields, so the path's own fields must be at
        // least as large.
        LPM_WriteLockForArraysListRwLock();
        std::memcpy(pstPhy->szFrameIdDesc, pstPath->szFrameIdDesc, sizeof(pstPhy->szFrameIdDesc));
        std::memcpy(pstPhy->szPortLocationDesc, pstPath->szPortLocationDesc, sizeof(pstPhy->szPortLocationDesc));
        LPM_UnLockForArraysListRwLock();
        LPM_UpdatePhypathDescriptionToAllPath(pstPhy);
        return;
    }
    // A short answer blanks the path's own texts, leaves those of the physical path alone and
    // counts one more try.
    VDS_UpdatePathDescription(pstPath, pucPage, uiValidLen);
    LPM_WriteLockForArraysListRwLock();
    pstPhy->uiDescInquiryTryCount++;
    LPM_UnLockForArraysListRwLock();
}

namespace {

// Deferred half of VDS_AsyncReportPhypathDescription. A command without valid data is only logged,
// so neither the texts nor the try counter change; the command is released at the end in either
// case.
void PhypathDescriptionDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    const uint32_t uiValid = VDS_ScsiValidPageLen(pstCmd);
    if (pstPath != nullptr) {
        if (uiValid == 0) {
            LPM_DISK_T *pstDisk = DiskOfPath(pstPath);
            VDS_OPS_LOG(KLS_LOG_ERROR, "Query C9 fail, disk {%u} cmd{%lu}, pia status is {%s}, scsi status is {%u}.",
                        pstDisk == nullptr ? LPM_INVALID_ID : pstDisk->uiDiskId,
                        static_cast<unsigned long>(pstCmd->ulSerial), VLM_DrvStatusName(pstCmd->ucDrvStatus),
                        pstCmd->stScsi.ucScsiStatus);
        } else {
            VDS_ApplyPhypathDescription(pstPath, VDS_ScsiCmdData(pstCmd), uiValid);
        }
    }
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

void PhypathDescriptionDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, PhypathDescriptionDoDone);
}

}  // namespace

void VDS_AsyncReportPhypathDescription(LPM_PATH_T *pstPath)
{
    (void)LPM_INTF_ScsiAsyncSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C9, PhypathDescriptionDone);
}

// ---- array conformation ------------------------------------------------------------------------------

MPI_RESULT_E VDS_ReportArrayConformation(LPM_PATH_T *pstPath, uint8_t *pucSingleTpg)
{
    if (pstPath == nullptr || pucSingleTpg == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // The remove lock is held for the whole synchronous inquiry; if it cannot be acquired, the
    // path is not queried.
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} fail. acquire error.", VDS_PAGE_C9);
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    MPI_Ref_GetItem(&stRef);
    uint8_t *pucPage = nullptr;
    uint32_t uiLen = 0;
    MPI_RESULT_E eRet = LPM_INTF_ScsiSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C9, &pucPage, &uiLen);
    // Lock and reference item are given back before the result is examined, so the returns below
    // have at most the page to free.
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    MPI_Ref_PutItem(stRef.uiSno);
    if (eRet != MPI_RET_OK) {
        VDS_OPS_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} fail. error code {%d}", VDS_PAGE_C9,
                    static_cast<int>(eRet));
        return eRet;
    }
    if (uiLen < VDS_Be16(&pucPage[2]) + 4 || uiLen < 12) {
        LogTooSmall(VDS_PAGE_C9, uiLen);
        LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
        return MPI_RET_OVER_MAX;
    }
    const uint8_t ucValue = pucPage[11];
    LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
    // Only 1 and 0 are answers. Another value, for example 2, returns MPI_RET_OVER_MAX and leaves
    // the caller's variable unwritten.
    if (ucValue == 1) {
        *pucSingleTpg = 1;
        VDS_OPS_LOG(KLS_LOG_INFO, "%s", "Array is single tpg.");
        return MPI_RET_OK;
    }
    if (ucValue == 0) {
        *pucSingleTpg = 0;
        VDS_OPS_LOG(KLS_LOG_DEBUG, "%s", "Array is not single tpg.");
        return MPI_RET_OK;
    }
    VDS_OPS_LOG(KLS_LOG_INFO, "%s", "Get array conformation fail.");
    return MPI_RET_OVER_MAX;
}

// ---- forwarders ----------------------------------------------------------------------------------------

void VDS_FailOver(LPM_PATH_T *pstPath)
{
    // This and the functions below add no checks of their own: arguments go straight to the
    // callee, and results come back unchanged.
    VDS_KQDoFailover(pstPath);
}

MPI_RESULT_E VDS_ReportDiskInfo(VDS_DISK_BASIC_INFO_T *pstInfo, LPM_PATH_T *pstPath)
{
    return VDS_KQReportDiskInfo(pstInfo, pstPath);
}

void VDS_AsyncReportPotentialFaultStatus(LPM_PATH_T *pstPath)
{
    VDS_KQAsyncReportPotentialFaultStatus(pstPath);
}

void VDS_AsyncReportPhyPathIoDelayInfo(LPM_PATH_T *pstPath)
{
    LPM_INTF_ReliabilityAsyncReportPhyPathIoDelayInfo(pstPath);
}

MPI_RESULT_E VDS_ReportArrayUUID(LPM_PATH_T *pstPath, uint8_t *pucUuid)
{
    return VDS_KQReportArrayUUID(pstPath, pucUuid);
}

MPI_RESULT_E VDS_ReportArrayErrConsult(LPM_PATH_T *pstPath, LPM_ARRAY_T *pstArray)
{
    return VDS_KQReportArrayErrConsult(pstPath, pstArray);
}

void VDS_AsyncReportArrayErrConsult(LPM_PATH_T *pstPath)
{
    VDS_KQAsyncReportArrayErrConsult(pstPath);
}

void VDS_AsyncReportDiskAndArrayName(LPM_DISK_T *pstDisk)
{
    VDS_KQAsyncReportDiskAndArrayName(pstDisk);
}
