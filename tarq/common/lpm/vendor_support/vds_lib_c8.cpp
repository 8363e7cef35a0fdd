// Disk and array identity from vendor page C8: the disk's name on the array, the array's name,
// the device LUN id, the array UUID and the alignment basics.
#include <cstdio>
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "vds_lib.h"
#include "vds_scsi_builders.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"
#include "lbs.h"
#include "lpm_path.h"
#include "lpm_view.h"

// Reads vendor page C8 and spreads its fields over caller buffers, disks and arrays. The
// synchronous calls fetch the page, copy out what was asked for and free it. The asynchronous
// route picks a usable path of a disk, sends the inquiry, and its deferred completion writes names
// and LUN id into the disk and array before comparing the alignment values. How much of the page
// is read depends on both its valid length and the version of the path, so a short or older answer
// can yield some fields and not others.
#define VDS_C8_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 66, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t C8_SHORT_NAME_AT = 29;
constexpr uint32_t C8_SHORT_NAME_LEN = 40;
constexpr uint32_t C8_LONG_NAME_AT = 208;
constexpr uint32_t C8_LONG_NAME_LEN = 256;
// The name is 64 or 80 bytes wide, so it ends before byte 171 or byte 187.
constexpr uint32_t C8_ARRAY_NAME_AT = 107;
// Despite its name, this minimum also applies to the synchronous fetch in VDS_KQGetC8Page.
constexpr uint32_t C8_MIN_ASYNC_LEN = 174;
// Exclusive end of the id: an answer of 196 bytes is the shortest that carries it whole.
constexpr uint32_t C8_LUN_ID_END = 196;

// Copies the bytes of [uiAt, uiAt + uiLen) that lie inside the answer; the field is cleared first
// so nothing of an older, longer value stays behind.
void CopyInside(void *pDst, uint32_t uiRoom, const uint8_t *pucPage, uint32_t uiPageLen, uint32_t uiAt,
                uint32_t uiLen)
{
    std::memset(pDst, 0, uiRoom);
    // Must precede the subtraction below, which is unsigned and would wrap to a huge count if the
    // field began past the end of the page.
    if (uiAt >= uiPageLen) {
        return;
    }
    // The copy is the smaller of the field width and what the page still holds. A 256-byte field
    // at 208 in a 300-byte page gives 92 bytes, and the rest of the destination stays zero.
    uint32_t uiCopy = uiPageLen - uiAt < uiLen ? uiPageLen - uiAt : uiLen;
    if (uiCopy > uiRoom) {
        uiCopy = uiRoom;
    }
    std::memcpy(pDst, &pucPage[uiAt], uiCopy);
}

bool HasLongName(const uint8_t *pucPage, uint32_t uiLen)
{
    // A length above 208 also proves that bytes 206 and 207 exist. Their value is tested for
    // non-zero only; it does not limit how much of the name is copied.
    return uiLen > C8_LONG_NAME_AT && VDS_Be16(&pucPage[206]) != 0;
}

// Disk name into a 256-byte field: the long name (its last byte 0) or the 40-byte short name.
void CopyDiskName(char *pcDst, const uint8_t *pucPage, uint32_t uiLen)
{
    if (HasLongName(pucPage, uiLen)) {
        CopyInside(pcDst, C8_LONG_NAME_LEN, pucPage, uiLen, C8_LONG_NAME_AT, C8_LONG_NAME_LEN);
        // A long name can fill all 256 bytes, so its last byte gives way to the terminator. The
        // short name needs no such step: 40 bytes in a cleared 256-byte field leave zeros behind
        // them.
        pcDst[C8_LONG_NAME_LEN - 1] = '\0';
    } else {
        CopyInside(pcDst, C8_LONG_NAME_LEN, pucPage, uiLen, C8_SHORT_NAME_AT, C8_SHORT_NAME_LEN);
    }
}

const char *ErrPrefix()
{
    return "Inquiring";
}

}  // namespace

// Writes three characters per byte, with a space in place of a leading zero: 0x05 becomes " 5.".
// Callers therefore size the text as three times the byte count plus one.
void VDS_KQTranslateHexToStr(uint32_t uiCount, uint32_t uiTextSize, const uint8_t *pucBytes, char *pcText)
{
    if (pcText == nullptr || uiTextSize == 0) {
        return;
    }
    // Gives the caller an empty string when the count is zero or the bytes are null.
    pcText[0] = '\0';
    uint32_t uiUsed = 0;
    for (uint32_t i = 0; i < uiCount && pucBytes != nullptr; i++) {
        int iWrote = std::snprintf(pcText + uiUsed, uiTextSize - uiUsed, "%2x.", pucBytes[i]);
        // snprintf returns the length it wanted to write, so a sum that reaches the buffer size
        // means truncation. With 7 characters of room, two bytes fit and the third ends the loop;
        // the text stays terminated.
        if (iWrote < 0 || uiUsed + static_cast<uint32_t>(iWrote) >= uiTextSize) {
            break;
        }
        uiUsed += static_cast<uint32_t>(iWrote);
    }
}

// Fills the fields in page order and stops at the first one the answer is too short for, so a
// failed call can leave earlier fields set. The path version decides how far it goes: without 2, 6
// it ends after the LUN id, without 2, 18 it uses fixed shift values, otherwise it needs bytes 464
// and 465. pucAlignPresent may be null. It is set to 1 only when the alignment fields were filled,
// so the caller must clear it first; MPI_RET_OK alone does not prove they are there.
MPI_RESULT_E VDS_KQParseDiskInfo(VDS_DISK_BASIC_INFO_T *pstInfo, const uint8_t *pucPage, uint32_t uiLen,
                                 LPM_PATH_T *pstPath, uint8_t *pucAlignPresent)
{
    (void)ErrPrefix;
    if (uiLen <= 69) {
        VDS_C8_LOG(KLS_LOG_ERROR, "Inquiring disk alias of data page {%2.2x} length {%u} is too small.", VDS_PAGE_C8,
                   uiLen);
        return MPI_RET_FAIL;
    }
    CopyDiskName(pstInfo->szDiskName, pucPage, uiLen);
    // The wide name occupies bytes 107 to 186, which any length above 187 covers. The value stored
    // as uiArrayNameLen below is this field width, not the length of the string.
    const uint32_t uiNameLen = uiLen > 187 ? 80 : 64;
    CopyInside(pstInfo->szArrayName, sizeof(pstInfo->szArrayName) - 1, pucPage, uiLen, C8_ARRAY_NAME_AT, uiNameLen);
    pstInfo->szArrayName[sizeof(pstInfo->szArrayName) - 1] = '\0';
    pstInfo->uiArrayNameLen = uiNameLen;
    // The LUN id is bytes 192-195: an answer that ends inside them does not carry it.
    if (uiLen < C8_LUN_ID_END) {
        VDS_C8_LOG(KLS_LOG_ERROR, "Inquiring devlun id of data page {%2.2x} length {%u} is too small.", VDS_PAGE_C8,
                   uiLen);
        return MPI_RET_FAIL;
    }
    pstInfo->uiDevLunId = VDS_Be32(&pucPage[192]);
    pstInfo->bDevLunIdValid = 1;
    // Success without alignment data: pucAlignPresent stays as the caller set it.
    if (!VDS_ScsiPathVerAbove(pstPath, 2, 6)) {
        return MPI_RET_OK;
    }
    // The hash factor is bytes 196 to 199, so a length of 199 still lacks its last byte. The
    // checks below follow the same pattern, each against the last byte it is about to read.
    if (uiLen <= 199) {
        VDS_C8_LOG(KLS_LOG_ERROR, "Inquiring hashFactor of data page {%2.2x} length {%u} is too small.", VDS_PAGE_C8,
                   uiLen);
        return MPI_RET_FAIL;
    }
    pstInfo->hashFactor = VDS_Be32(&pucPage[196]);
    if (uiLen <= 201) {
        VDS_C8_LOG(KLS_LOG_ERROR, "Inquiring diskdomain id of data page {%2.2x} length {%u} is too small.",
                   VDS_PAGE_C8, uiLen);
        return MPI_RET_FAIL;
    }
    pstInfo->domainid = static_cast<uint16_t>(VDS_Be16(&pucPage[200]));
    if (uiLen <= 203) {
        VDS_C8_LOG(KLS_LOG_ERROR, "Inquiring Granularity id of data page {%2.2x} length {%u} is too small.",
                   VDS_PAGE_C8, uiLen);
        return MPI_RET_FAIL;
    }
    pstInfo->granularity = pucPage[202];
    pstInfo->skipStep = pucPage[203];
    if (!VDS_ScsiPathVerAbove(pstPath, 2, 18)) {
        pstInfo->sliceSizeShiftInByte = 26;
        pstInfo->sliceIdShift = 8;
        if (pucAlignPresent != nullptr) {
            *pucAlignPresent = 1;
        }
        return MPI_RET_OK;
    }
    // Reaching byte 465 takes at least 466 valid bytes, far more than the fields before it.
    if (uiLen <= 465) {
        VDS_C8_LOG(KLS_LOG_ERROR,
                   "Inquiring sliceSizeShiftInByte and sliceIdShift of data page {%2.2x} length {%u} is too small.",
                   VDS_PAGE_C8, uiLen);
        return MPI_RET_FAIL;
    }
    pstInfo->sliceSizeShiftInByte = pucPage[464];
    pstInfo->sliceIdShift = pucPage[465];
    if (pucAlignPresent != nullptr) {
        *pucAlignPresent = 1;
    }
    return MPI_RET_OK;
}

// Copies the domain id and hash factor into the disk where they differ and reports whether
// anything changed, including the granularity values. pstInfo must come from a parse that filled
// the alignment fields, as zeros would count as a change.
bool VDS_KQSyncAlignInfo(const VDS_DISK_BASIC_INFO_T *pstInfo, LPM_DISK_T *pstDisk)
{
    bool bChanged = false;
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    if (pstDisk->usDomainId != pstInfo->domainid) {
        VDS_C8_LOG(KLS_LOG_INFO, "Disk{%u} change diskDomainId id {%u} to {%u} succeed.", pstDisk->uiDiskId,
                   pstDisk->usDomainId, pstInfo->domainid);
        pstDisk->usDomainId = pstInfo->domainid;
        bChanged = true;
    }
    if (pstDisk->uiHashFactor != pstInfo->hashFactor) {
        VDS_C8_LOG(KLS_LOG_INFO, "Disk{%u} change hashFactor {%u} to {%u} succeed.", pstDisk->uiDiskId,
                   pstDisk->uiHashFactor, pstInfo->hashFactor);
        pstDisk->uiHashFactor = pstInfo->hashFactor;
        bChanged = true;
    }
    // Clears the first 64 bits behind pAlignInfo while the write lock is still held, so holders of
    // that lock cannot see the new domain id or hash factor next to the old contents.
    if (bChanged && pstDisk->pAlignInfo != nullptr) {
        *static_cast<uint64_t *>(pstDisk->pAlignInfo) = 0;
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // Runs after the disk lock has been released, and a change it reports counts even when the two
    // fields above were equal.
    if (INTF_LPM_GetGranularityInfo(pstInfo, pstDisk)) {
        bChanged = true;
    }
    return bChanged;
}

// Returns true only when the disk has alignment switched on, its array is found, the page parses
// with alignment data and a value differs. False therefore covers both no change and nothing to
// compare.
bool VDS_KQFlushBasicAlignmentInfo(LPM_DISK_T *pstDisk, const uint8_t *pucPage, uint32_t uiLen, LPM_PATH_T *pstPath)
{
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    // Taken as a copy so that the lock is not held during the array lookup and the parse.
    const uint8_t ucAlign = pstDisk->bAlignment;
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (ucAlign != 1) {
        return false;
    }
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pstDisk->aucArraySn, &stRef);
    if (pstArray == nullptr) {
        return false;
    }
    VDS_DISK_BASIC_INFO_T stInfo{};
    uint8_t ucPresent = 0;
    bool bChanged = false;
    // The order of the conditions matters. A path that fails the 2, 6 check parses with MPI_RET_OK
    // but leaves ucPresent at 0; syncing then would overwrite the disk's domain id and hash factor
    // with the zeros of stInfo.
    if (VDS_KQParseDiskInfo(&stInfo, pucPage, uiLen, pstPath, &ucPresent) == MPI_RET_OK && ucPresent == 1 &&
        VDS_KQSyncAlignInfo(&stInfo, pstDisk)) {
        INTF_LPM_NextPeriodRetry(pstArray);
        VDS_C8_LOG(KLS_LOG_INFO, "%s.", "Detect alignment basic info change, need to update all views");
        bChanged = true;
    }
    // Balances the lookup by serial number, whichever way the comparison went.
    LPM_ArrayDeference(pstArray, &stRef);
    return bChanged;
}

// Works on a complete or partial page: null arguments return at once, and the fields are bounded
// by uiValidLen. The disk gets the names and LUN id, the array gets its name, and the alignment
// comparison comes last.
void VDS_AnalysePageC8Buf(const uint8_t *pucPage, uint32_t uiValidLen, LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    if (pucPage == nullptr || pstDisk == nullptr || pstPath == nullptr) {
        return;
    }
    char acHex[C8_SHORT_NAME_LEN * 3 + 1];
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    CopyDiskName(pstDisk->szDiskAlias, pucPage, uiValidLen);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // A page that does not reach past the short name gives a count of 0, so the hex text is empty
    // and no byte beyond the page is read. The hex shows the short name even when the alias came
    // from the long one.
    VDS_KQTranslateHexToStr(uiValidLen > C8_SHORT_NAME_AT + C8_SHORT_NAME_LEN ? C8_SHORT_NAME_LEN : 0, sizeof(acHex),
                            &pucPage[C8_SHORT_NAME_AT], acHex);
    VDS_C8_LOG(KLS_LOG_DEBUG, "Inquiring disk alias succeed. {%s}", acHex);
    if (uiValidLen >= C8_LUN_ID_END) {
        pstDisk->uiDevLunId = static_cast<int32_t>(VDS_Be32(&pucPage[192]));
        pstDisk->bDevLunIdValid = 1;
        VDS_C8_LOG(KLS_LOG_DEBUG, "Inquiring disk {%u} dev lun id {%u} succeed.", pstDisk->uiDiskId,
                   static_cast<uint32_t>(pstDisk->uiDevLunId));
    } else {
        // The old number stays in uiDevLunId; clearing the flag is what marks it as not valid.
        pstDisk->bDevLunIdValid = 0;
        VDS_C8_LOG(KLS_LOG_DEBUG, "%s.", "Unsupport to Inquiring dev lun id");
    }
    // Unlike VDS_KQParseDiskInfo, the wide name here also needs the 2, 1 version check; length
    // alone is not enough.
    const uint32_t uiNameLen = (VDS_ScsiPathVerAbove(pstPath, 2, 1) && uiValidLen > 187) ? 80 : 64;
    // An 80-byte name fills its field to the brim: the field has one more byte for the NUL.
    char acName[LPM_ARRAY_NAME_LEN + 1];
    CopyInside(acName, LPM_ARRAY_NAME_LEN, pucPage, uiValidLen, C8_ARRAY_NAME_AT, uiNameLen);
    acName[LPM_ARRAY_NAME_LEN] = '\0';
    std::memcpy(pstDisk->szArrayName, acName, sizeof(acName));
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstDisk->uiArrayId, &stRef);
    // An array that cannot be found is no error: the disk already has the name and only the
    // array's own copy is skipped.
    if (pstArray != nullptr) {
        std::memcpy(pstArray->szArrayName, acName, sizeof(acName));
        LPM_ArrayDeference(pstArray, &stRef);
    }
    VDS_C8_LOG(KLS_LOG_DEBUG, "Inquiring array name len {%u},RealLength{%u} succeed. {%.80s}", uiNameLen, uiValidLen,
               acName);
    (void)VDS_KQFlushBasicAlignmentInfo(pstDisk, pucPage, uiValidLen, pstPath);
}

// Synchronous variant that fills a caller structure and leaves the disk untouched. On failure the
// structure may be partly filled: a 190-byte answer sets the disk name and the 80-byte array name,
// then fails at the LUN id.
MPI_RESULT_E VDS_KQReportDiskInfo(VDS_DISK_BASIC_INFO_T *pstInfo, LPM_PATH_T *pstPath)
{
    if (pstInfo == nullptr || pstPath == nullptr) {
        VDS_C8_LOG(KLS_LOG_ERROR, "%s.", "Parameters are invalid");
        return MPI_RET_FAIL;
    }
    uint8_t *pucPage = nullptr;
    uint32_t uiLen = 0;
    MPI_RESULT_E eRet = LPM_INTF_ScsiSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C8, &pucPage, &uiLen);
    if (eRet != MPI_RET_OK) {
        VDS_C8_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} fail. error code {%d}", VDS_PAGE_C8,
                   static_cast<int>(eRet));
        return MPI_RET_FAIL;
    }
    eRet = VDS_KQParseDiskInfo(pstInfo, pucPage, uiLen, pstPath, nullptr);
    // The parse copies values out of the page, so it can be freed before the result is checked.
    LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
    return eRet;
}

// On success the page belongs to the caller, who must release it with LPM_INTF_ScsiFreeEvpdPage. A
// page rejected for its length is freed here and the outputs are reset, so the caller has nothing
// to release.
MPI_RESULT_E VDS_KQGetC8Page(LPM_PATH_T *pstPath, uint8_t **ppucPage, uint32_t *puiLen)
{
    MPI_RESULT_E eRet = LPM_INTF_ScsiSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C8, ppucPage, puiLen);
    if (eRet != MPI_RET_OK) {
        VDS_C8_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} fail. error code {%d}", VDS_PAGE_C8,
                   static_cast<int>(eRet));
        return MPI_RET_FAIL;
    }
    // The first test guarantees that the header bytes exist before the second reads them. The
    // second rejects truncated answers: a header length of 300 requires 304 bytes.
    if (*puiLen < C8_MIN_ASYNC_LEN || *puiLen < VDS_Be16(&(*ppucPage)[2]) + 4) {
        VDS_C8_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} length {%u} is too small.", VDS_PAGE_C8,
                   *puiLen);
        LPM_INTF_ScsiFreeEvpdPage(*ppucPage, *puiLen);
        *ppucPage = nullptr;
        *puiLen = 0;
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// pucUuid must have room for LPM_UUID_LEN raw bytes. It is written only when the whole page was
// accepted.
MPI_RESULT_E VDS_KQReportArrayUUID(LPM_PATH_T *pstPath, uint8_t *pucUuid)
{
    if (pstPath == nullptr || pucUuid == nullptr) {
        return MPI_RET_FAIL;
    }
    uint8_t *pucPage = nullptr;
    uint32_t uiLen = 0;
    if (VDS_KQGetC8Page(pstPath, &pucPage, &uiLen) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    // Has to happen before the page is freed; the log below reads the caller's copy instead.
    std::memcpy(pucUuid, &pucPage[90], LPM_UUID_LEN);
    LPM_INTF_ScsiFreeEvpdPage(pucPage, uiLen);
    char acHex[LPM_UUID_LEN * 3 + 1];
    VDS_KQTranslateHexToStr(LPM_UUID_LEN, sizeof(acHex), pucUuid, acHex);
    VDS_C8_LOG(KLS_LOG_DEBUG, "Inquiring array UUID {%s} succeed.", acHex);
    return MPI_RET_OK;
}

namespace {

void AsyncDiskNameDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    const uint32_t uiValid = VDS_ScsiValidPageLen(pstCmd);
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    LPM_DISK_T *pstDisk = (pstPath != nullptr && pstPath->pstTpg != nullptr) ? pstPath->pstTpg->pstDisk : nullptr;
    // A length of at least 174 also implies that the data pointer is not null, as
    // VDS_ScsiValidPageLen gives 0 for a null one. That is why the qualifier check comes last.
    if (pstDisk != nullptr && uiValid >= C8_MIN_ASYNC_LEN && VDS_ScsiQualifierOk(pucData)) {
        VDS_AnalysePageC8Buf(pucData, uiValid, pstDisk, pstPath);
    }
    // Runs whether or not the answer was used, and after the last access to the path and the data.
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

void AsyncDiskNameDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, AsyncDiskNameDoDone);
}

}  // namespace

// Refreshes the names through one usable path of the disk. It returns nothing and does not wait,
// so the disk still shows its old names when this call ends.
void VDS_KQAsyncReportDiskAndArrayName(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr) {
        return;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath == nullptr) {
        VDS_C8_LOG(KLS_LOG_DEBUG, "select one useable path of disk {%u} is not existed", pstDisk->uiDiskId);
        return;
    }
    // The state is read again after the selection, and an inquiry is sent only in the two active
    // states.
    const uint32_t uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
    if (uiState == QRV_PATH_ACTIVE || uiState == QRV_PATH_ACTIVE_CHECKING) {
        (void)LPM_INTF_ScsiAsyncSpecificEvpdPageInquiry(pstPath, VDS_PAGE_C8, AsyncDiskNameDone);
    } else {
        VDS_C8_LOG(KLS_LOG_DEBUG, "The current pathstate {%u} of disk {%u} is not good", uiState, pstDisk->uiDiskId);
    }
    // Gives back the reference from the selection on both branches, sent or not; it is not handed
    // to the completion.
    LPM_INTF_PathDeference(pstPath, &stRef);
}
