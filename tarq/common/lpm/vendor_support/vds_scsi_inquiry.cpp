// SCSI inquiries of a logic path: standard, 0x80, 0x83, the vendor page C0 and any other page.
#include "vds_scsi_inquiry.h"

#include <cstdio>
#include <cstring>

#include "bal_sgl.h"
#include "kls_print.h"
#include "lpm_ascii_string.h"
#include "mpi_mem.h"
#include "usi.h"
#include "vds_scsi_builders.h"
#include "vds_scsi_cmd.h"
#include "lpm_cmd.h"
#include "lpm_path.h"

// Sends SCSI INQUIRY and vendor requests down one logic path and turns the answers into fields of
// that path: identification texts, serial numbers, port names, array version and capabilities. A
// synchronous inquiry allocates a command, sends it, hands it to the parser of its page and frees
// it. An asynchronous request first takes the path's remove lock and then leaves the command to a
// completion routine, which gives both back through VDS_ScsiDecPathAndFreeCmd. Commands and paths
// are tied together by the command's private part, filled in before the send. Page C0 is read in
// stages, guarded by the array version and, further in, by the received length.
#define VDS_INQ_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 62, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// A VPD page is taken by the 0x83 and specific-page readers only if it arrived whole, so this
// length admits pages with a page length of up to 251 plus the 4-byte header.
constexpr uint16_t INQ_ALLOC_LEN = 255;
// Larger room for pages C8 and C9: a page length of up to 507 plus the 4-byte header.
constexpr uint16_t INQ_ALLOC_LEN_C8_C9 = 511;
constexpr int32_t WORK_KIND_DEFERRED = 5;

unsigned long Serial(const VLM_CMD_T *pstCmd)
{
    return static_cast<unsigned long>(pstCmd->ulSerial);
}

// Prepares a built inquiry for the path: read direction, the driver's own kind, the CDB's
// allocation length as the expected length.
void PrepareRead(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd, int32_t iRetries)
{
    pstCmd->ucDirection = VLM_CMD_DIR_READ;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    pstCmd->uiDataLen = VDS_ScsiCmdBufLen(pstCmd);
    pstCmd->uiRetryCount = iRetries;
    // A completion routine receives just the command, so the path is stored in it here;
    // VDS_ScsiCmdPath reads it back.
    if (pstCmd->pstLpmCmd != nullptr) {
        pstCmd->pstLpmCmd->pstPath = pstPath;
    }
}

// The command still belongs to the caller after the send, whether it succeeded or not, so the
// caller has to free it on both outcomes.
MPI_RESULT_E SyncSend(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd, int32_t iRetries)
{
    PrepareRead(pstPath, pstCmd, iRetries);
    return LPM_INTF_CmdSynchronousSend(pstCmd);
}

// The page length of a VPD answer plus its 4-byte header.
uint32_t ValidLen(const uint8_t *pucPage)
{
    // Bytes 2 and 3 hold the length in big-endian order: 00 18 gives 24 + 4 = 28. At least 4 bytes
    // must have arrived before this is called.
    return VDS_Be16(&pucPage[2]) + 4;
}

// Derives both port names from the SCSI address when page C0 supplies none. Host 3 gives the
// initiator name "3", so the test for empty names in LPM_INTF_ScsiC0PageInquiryDone still passes.
void WwnsFromScsiAddress(LPM_PATH_T *pstPath)
{
    std::snprintf(pstPath->szInitiatorWWN, sizeof(pstPath->szInitiatorWWN), "%u", pstPath->uiHostId);
    std::snprintf(pstPath->szTargetWWN, sizeof(pstPath->szTargetWWN), "%u%u", pstPath->uiTgtId,
                  pstPath->uiChannelId);
}

// Reads the array version and the port type, so both must already be set on the path. The version
// is tested first: a path of major version 1 gets 10 even when its port type is 4.
void SetCodeStreamUnit(LPM_PATH_T *pstPath)
{
    if (pstPath->aucArrayVersion[0] == 0 || pstPath->aucArrayVersion[0] == 1) {
        pstPath->uiCodeStreamLen = 10;
    } else if (pstPath->ucPathPortType == 4) {
        pstPath->uiCodeStreamLen = 3;
    } else {
        pstPath->uiCodeStreamLen = 8;
    }
}

}  // namespace

// Gives null for a command without a private part, so completion code has to test the result
// before using the path.
LPM_PATH_T *VDS_ScsiCmdPath(VLM_CMD_T *pstCmd)
{
    return pstCmd->pstLpmCmd == nullptr ? nullptr : pstCmd->pstLpmCmd->pstPath;
}

// ---- standard INQUIRY -------------------------------------------------------------------------------

MPI_RESULT_E LPM_ScsiParseStandardPage(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd)
{
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    // Byte 4 counts the bytes that follow it, so the whole answer is that value plus 5. A value
    // above 30 means at least 31 + 5 = 36 bytes, just enough for the revision text in bytes 32 to
    // 35. The length test comes before the read of byte 4 so that a shorter answer is not read
    // past its end.
    if (pucData != nullptr && VDS_ScsiAnsweredWell(pstCmd) && uiReal > 4 && pucData[4] > 30 &&
        uiReal >= static_cast<uint32_t>(pucData[4]) + 5 && VDS_ScsiQualifierOk(pucData)) {
        VDS_CopyText(pstPath->aucVendorId, sizeof(pstPath->aucVendorId), &pucData[8], 8);
        VDS_CopyText(pstPath->aucProductId, sizeof(pstPath->aucProductId), &pucData[16], 16);
        VDS_CopyText(pstPath->aucRevisionId, sizeof(pstPath->aucRevisionId), &pucData[32], 4);
        // Bits 4 and 5 of byte 5 are the TPGS field of the standard INQUIRY data, which tells the
        // kind of ALUA support: 0x10 gives 1, 0x30 gives 3.
        pstPath->ucAluaFlag = static_cast<uint8_t>((pucData[5] >> 4) & 0x3);
        return MPI_RET_OK;
    }
    VDS_INQ_LOG(KLS_LOG_WARN, "Cmd{%lu}, build standard page fail, pia status is {%s}, scsi status is {%u}.",
                Serial(pstCmd), VLM_DrvStatusName(pstCmd->ucDrvStatus), pstCmd->stScsi.ucScsiStatus);
    return MPI_RET_FAIL;
}

MPI_RESULT_E LPM_INTF_ScsiStandardPageInquiry(LPM_PATH_T *pstPath)
{
    VLM_CMD_T *pstCmd = LPM_ScsiInquiryCmdAlloc(0, 0, INQ_ALLOC_LEN);
    if (pstCmd == nullptr) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "%s.", "alloc INQUIRY Standard page cmd fail");
        return MPI_RET_NO_MEMORY;
    }
    MPI_RESULT_E eRet = SyncSend(pstPath, pstCmd, VDS_INQUIRY_RETRIES);
    if (eRet == MPI_RET_OK) {
        eRet = LPM_ScsiParseStandardPage(pstPath, pstCmd);
    } else {
        // Whatever the send returned is reduced to MPI_RET_FAIL, so a caller can tell apart just a
        // missing command (MPI_RET_NO_MEMORY) and a failed inquiry.
        eRet = MPI_RET_FAIL;
    }
    LPM_INTF_ScsiInquiryCmdFree(pstCmd);
    return eRet;
}

// ---- page 0x80 --------------------------------------------------------------------------------------

MPI_RESULT_E LPM_ScsiParse80Page(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd)
{
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    // Two bytes are the least needed here, because the log line and the page code check below read
    // bytes 0 and 1.
    if (pucData == nullptr || uiReal < 2) {
        VDS_INQ_LOG(KLS_LOG_WARN, "Cmd{%lu}, build page80 fail, pia status is {%s}, scsi status is {%u}.",
                    Serial(pstCmd), VLM_DrvStatusName(pstCmd->ucDrvStatus), pstCmd->stScsi.ucScsiStatus);
        return MPI_RET_FAIL;
    }
    VDS_INQ_LOG(KLS_LOG_DEBUG,
                "inquiry page 80, cmd{%lu}, real length is {%u}, page code is {x%x}, logical unit exist is{x%x} .",
                Serial(pstCmd), uiReal, pucData[1], pucData[0] & 0xE0);
    if (!VDS_ScsiAnsweredWell(pstCmd) || pucData[1] != VDS_PAGE_80 || !VDS_ScsiQualifierOk(pucData)) {
        VDS_INQ_LOG(KLS_LOG_WARN, "Cmd{%lu}, build page80 fail, pia status is {%s}, scsi status is {%u}.",
                    Serial(pstCmd), VLM_DrvStatusName(pstCmd->ucDrvStatus), pstCmd->stScsi.ucScsiStatus);
        return MPI_RET_FAIL;
    }
    uint32_t uiCopy = LPM_ARRAY_SN_LEN;
    // The serial number follows the 4-byte header, so all 20 bytes are present from 4 + 20 = 24
    // received bytes on. With 23 or fewer nothing is copied: the path ends up with an empty serial
    // number and the result is still MPI_RET_OK. Lengths 24 to 27 are logged but copied in full.
    if (uiReal <= 23) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "cmd{%lu} real length{%u} is too short.", Serial(pstCmd), uiReal);
        uiCopy = 0;
    } else if (uiReal <= 27) {
        VDS_INQ_LOG(KLS_LOG_WARN, "cmd{%lu} real length{%u} is not interface 2.2.", Serial(pstCmd), uiReal);
    }
    // A serial number is 20 bytes wide and may fill them all: keep it as bytes, then a NUL.
    std::memset(pstPath->aucArraySn, 0, sizeof(pstPath->aucArraySn));
    std::memcpy(pstPath->aucArraySn, &pucData[4], uiCopy);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_Scsi80PageInquiry(LPM_PATH_T *pstPath)
{
    VLM_CMD_T *pstCmd = LPM_ScsiInquiryCmdAlloc(1, VDS_PAGE_80, INQ_ALLOC_LEN);
    if (pstCmd == nullptr) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "%s.", "alloc INQUIRY 80page cmd fail");
        return MPI_RET_NO_MEMORY;
    }
    MPI_RESULT_E eRet = SyncSend(pstPath, pstCmd, VDS_INQUIRY_RETRIES);
    eRet = eRet == MPI_RET_OK ? LPM_ScsiParse80Page(pstPath, pstCmd) : MPI_RET_FAIL;
    LPM_INTF_ScsiInquiryCmdFree(pstCmd);
    return eRet;
}

// ---- page 0x83 --------------------------------------------------------------------------------------

uint32_t LPM_GetSnOffsetByIdentifierTypeOf83Page(uint8_t ucType)
{
    // The offset counts from the start of the page: 4 bytes of page header and 4 bytes of
    // designator header put the identifier at 8. Type 1 starts with an 8-byte vendor
    // identification, which is skipped, hence 16. Other types are logged and treated like type 0.
    if (ucType == 0) {
        return 8;
    }
    if (ucType == 1) {
        return 16;
    }
    VDS_INQ_LOG(KLS_LOG_DEBUG, "can't understand identifier type 0x%x", ucType);
    return 8;
}

// Extracts the first designator of the page and ignores those after it. The output buffer is
// written only once every check has passed, so on failure it keeps its former content.
MPI_RESULT_E LPM_ScsiTranslateInquiryVpdPage83(const uint8_t *pucPage, uint32_t uiBufLen, uint8_t *pucOut,
                                               uint32_t uiOutSize)
{
    // Eight bytes cover the page header and the first designator header; the reads up to byte 7
    // below rely on this.
    if (pucPage == nullptr || pucOut == nullptr || uiBufLen < 8) {
        return MPI_RET_INVALID_PARAM;
    }
    if (pucPage[1] != VDS_PAGE_83) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "The returned page(0x%x) is not a 0x83 page", pucPage[1]);
        return MPI_RET_INVALID_PARAM;
    }
    // The page must have arrived whole according to its own length field; an answer cut short by
    // the allocation length is refused.
    if (uiBufLen < ValidLen(pucPage)) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "Returned length(%u) is illegal.", uiBufLen);
        return MPI_RET_INVALID_INPUT;
    }
    VDS_INQ_LOG(KLS_LOG_DEBUG, "%s", "INQUIRY EVPD 0x83 page details");
    VDS_INQ_LOG(KLS_LOG_DEBUG, "code set 0x%x", pucPage[4] & 0x0F);
    VDS_INQ_LOG(KLS_LOG_DEBUG, "identifier length %d", pucPage[7]);
    uint32_t uiIdLen = pucPage[7];
    if (uiIdLen == 0) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "%s", "Returned length 0 is illegal");
        return MPI_RET_INVALID_INPUT;
    }
    const uint32_t uiOffset = LPM_GetSnOffsetByIdentifierTypeOf83Page(pucPage[5] & 0x0F);
    // Two caps apply in turn, the designator limit of 32 bytes and then the size of the output
    // buffer, so the copy at the end cannot overrun the output.
    if (uiIdLen > VDS_SN_DESIGNATOR_LEN) {
        uiIdLen = VDS_SN_DESIGNATOR_LEN;
    }
    if (uiIdLen > uiOutSize) {
        uiIdLen = uiOutSize;
    }
    // Only bytes that arrived are read; a designator that runs past them is cut there.
    if (uiOffset >= uiBufLen) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "Returned length(%u) is illegal.", uiBufLen);
        return MPI_RET_INVALID_INPUT;
    }
    // For example, 28 received bytes, offset 8 and an identifier length of 32 leave 28 - 8 = 20
    // bytes to copy. The preceding test guarantees that the subtraction does not wrap.
    if (uiOffset + uiIdLen > uiBufLen) {
        uiIdLen = uiBufLen - uiOffset;
    }
    bool bAllZero = true;
    for (uint32_t i = 0; i < uiIdLen; i++) {
        if (pucPage[uiOffset + i] != 0) {
            bAllZero = false;
            break;
        }
    }
    // An all-zero identifier would look the same on every LUN that reports one, so it is refused
    // rather than used to tell disks apart.
    if (bAllZero) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "%s", "invalid SN, it's value is null");
        return MPI_RET_FAIL;
    }
    // Clearing the whole buffer pads a short designator with zeros. Render83 relies on this,
    // because it converts 16 bytes whatever length was copied: an 8-byte identifier is followed by
    // 8 zero bytes.
    std::memset(pucOut, 0, uiOutSize);
    std::memcpy(pucOut, &pucPage[uiOffset], uiIdLen);
    return MPI_RET_OK;
}

namespace {

// The designator of a well answered page 0x83 as 32 hexadecimal characters.
MPI_RESULT_E Render83(VLM_CMD_T *pstCmd, char *pcWwn, uint32_t uiWwnSize, uint8_t *pucType)
{
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    uint8_t aucDesignator[VDS_SN_DESIGNATOR_LEN] = {};
    // A null or short answer is caught inside this call, so the read of byte 5 after it needs no
    // test of its own.
    MPI_RESULT_E eRet = LPM_ScsiTranslateInquiryVpdPage83(pucData, uiReal, aucDesignator, sizeof(aucDesignator));
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    *pucType = pucData[5] & 0x0F;
    return LPM_AsciiToString(aucDesignator, 16, pcWwn, uiWwnSize, 0);
}

// Shared gate for the two users of page 0x83. The test for 4 bytes must precede ValidLen, which
// reads bytes 2 and 3. A page length of at least 24 means 28 bytes in all, which leaves 20 after
// the page header and the first designator header.
bool Page83Usable(VLM_CMD_T *pstCmd)
{
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    return pucData != nullptr && VDS_ScsiAnsweredWell(pstCmd) && uiReal >= 4 && uiReal >= ValidLen(pucData) &&
           VDS_ScsiQualifierOk(pucData) && VDS_Be16(&pucData[2]) >= 24;
}

}  // namespace

// Sorts the outcome for the caller: MPI_RET_NOTHING_DONE for a check condition or a fast fail,
// MPI_RET_NOT_FOUND when the qualifier says there is no such logical unit, MPI_RET_FAIL for the
// rest. The order counts, as an answer in check condition returns before its data is looked at.
MPI_RESULT_E LPM_AnalyseScsi83Page(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd)
{
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && Page83Usable(pstCmd)) {
        char acWwn[LPM_DISK_SN_LEN + 1] = {};
        uint8_t ucType = 0;
        MPI_RESULT_E eRet = Render83(pstCmd, acWwn, sizeof(acWwn), &ucType);
        // Serial number and identifier type change together and only on success, so a failed
        // inquiry leaves the identity learned earlier in place.
        if (eRet == MPI_RET_OK) {
            std::memcpy(pstPath->aucSn, acWwn, sizeof(pstPath->aucSn));
            pstPath->ucIdentifierType = ucType;
        }
        return eRet;
    }
    // SCSI status 2 is CHECK CONDITION: the transport worked, but the device refused or
    // interrupted the command.
    if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && pstCmd->stScsi.ucScsiStatus == 2) {
        VDS_INQ_LOG(KLS_LOG_WARN, "Cmd{%lu}, build page83 fail, pia status is GOOD, in check condition.",
                    Serial(pstCmd));
        return MPI_RET_NOTHING_DONE;
    }
    if (pstCmd->ucDrvStatus == VX_DRVRET_FAST_FAIL) {
        VDS_INQ_LOG(KLS_LOG_WARN, "Cmd{%lu}, build page83 fail, PIA return value is {VX_DRVRET_FAST_FAIL}",
                    Serial(pstCmd));
        return MPI_RET_NOTHING_DONE;
    }
    if (pucData != nullptr && VDS_ScsiRealLen(pstCmd) > 0 && !VDS_ScsiQualifierOk(pucData)) {
        VDS_INQ_LOG(KLS_LOG_WARN, "Cmd{%lu}, build page83 fail, PIA return value is {SC_INQ_LOGICAL_UNIT_EXIST}",
                    Serial(pstCmd));
        return MPI_RET_NOT_FOUND;
    }
    VDS_INQ_LOG(KLS_LOG_WARN, "Cmd{%lu}, build page83 fail, pia status is {%s}, scsi status is {%u}.",
                Serial(pstCmd), VLM_DrvStatusName(pstCmd->ucDrvStatus), pstCmd->stScsi.ucScsiStatus);
    return MPI_RET_FAIL;
}

MPI_RESULT_E LPM_INTF_Scsi83PageInquiry(LPM_PATH_T *pstPath)
{
    VLM_CMD_T *pstCmd = LPM_ScsiInquiryCmdAlloc(1, VDS_PAGE_83, INQ_ALLOC_LEN);
    if (pstCmd == nullptr) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "%s.", "alloc INQUIRY 83page cmd fail");
        return MPI_RET_NO_MEMORY;
    }
    MPI_RESULT_E eRet = SyncSend(pstPath, pstCmd, VDS_INQUIRY_RETRIES);
    eRet = eRet == MPI_RET_OK ? LPM_AnalyseScsi83Page(pstPath, pstCmd) : MPI_RET_FAIL;
    LPM_INTF_ScsiInquiryCmdFree(pstCmd);
    return eRet;
}

void LPM_INTF_ScsiInquiryVpdPage83Done(VLM_CMD_T *pstCmd, LPM_WWN_CHECK_CALLBACK_PF pfnCallback)
{
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    char acWwn[LPM_DISK_SN_LEN + 1] = {};
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    // The path's present inconsistency flag is the default, so an unusable answer neither raises
    // nor clears it. It is replaced only when a WWN was really read and compared.
    uint8_t ucChanged = pstPath == nullptr ? 0 : pstPath->bWwnInconsistent;
    if (pstPath != nullptr && Page83Usable(pstCmd)) {
        uint8_t ucType = 0;
        eRet = Render83(pstCmd, acWwn, sizeof(acWwn), &ucType);
        if (eRet == MPI_RET_OK) {
            ucChanged = std::strncmp(acWwn, pstPath->aucSn, LPM_DISK_SN_LEN) != 0 ? 1 : 0;
        }
    }
    if (pfnCallback != nullptr) {
        // The callback runs while the remove lock is still held, so it may use the path. The WWN
        // text lives on this stack and must be copied if it is needed later. The path may be null,
        // and the callback must not free the command, as that happens right after it.
        pfnCallback(pstCmd, pstPath, eRet, acWwn, ucChanged);
    }
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

// ---- vendor page C0 --------------------------------------------------------------------------------

void LPM_UpdateArrayVersion(LPM_PATH_T *pstPath, const uint8_t *pucVersion)
{
    // Arrays above 2.4 code their version as 2, major, 4, minor.
    const bool bNewCoding = (pucVersion[1] > 2 || (pucVersion[1] == 2 && pucVersion[3] > 4)) &&
                            pucVersion[0] == 2 && pucVersion[2] == 4;
    // Both branches leave the major version in element 0 and the minor in element 2, where the
    // rest of the code reads them. Bytes 2, 2, 4, 8 become 2, 2, 8, 8, which is version 2.8; bytes
    // 2, 2, 4, 4 fail the "above 2.4" test and are copied as they are, giving 2.4.
    if (bNewCoding) {
        pstPath->aucArrayVersion[0] = pucVersion[1];
        pstPath->aucArrayVersion[1] = pucVersion[1];
        pstPath->aucArrayVersion[2] = pucVersion[3];
        pstPath->aucArrayVersion[3] = pucVersion[3];
    } else {
        std::memcpy(pstPath->aucArrayVersion, pucVersion, 4);
    }
    VDS_INQ_LOG(KLS_LOG_DEBUG, "major array version is {0x%x}, minor array version is {0x%x}.",
                pstPath->aucArrayVersion[0], pstPath->aucArrayVersion[2]);
}

// Reads the page in steps and returns at the first one the version or length does not cover, so
// later fields keep the values they had. The caller must supply at least 192 bytes, because the
// bytes up to 191 are read without a length test; C0Extended ensures this by accepting no less
// than 255.
void LPM_SyncPropertyFromC0Page(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiLen)
{
    // This has to come first: every version test below looks at what is stored here.
    LPM_UpdateArrayVersion(pstPath, &pucPage[183]);
    const uint8_t ucMajor = pstPath->aucArrayVersion[0];
    const uint8_t ucMinor = pstPath->aucArrayVersion[2];
    if (ucMajor == 0 && ucMinor == 0) {
        VDS_INQ_LOG(KLS_LOG_DEBUG,
                    "Array interface version indicates path {%p} doesn't supporting extend C0 page, version is {%d.%d}.",
                    static_cast<void *>(pstPath), ucMajor, ucMinor);
        pstPath->ucPathPortType = 7;
        pstPath->capability[0] = 1;
        WwnsFromScsiAddress(pstPath);
        return;
    }
    // Defaults for an array with the extended page; the version steps below replace or extend
    // them. Resetting the special-LUN fields keeps values of an earlier inquiry from surviving
    // when this page is too short to supply them.
    pstPath->capability[0] = 15;
    pstPath->uiSpecialLunAttr = 0;
    // Only the low 24 bits are cleared. The top byte is kept, and with it the flag 0x4000000 once
    // it has been set.
    pstPath->uiSpecialLun &= 0xFF000000u;
    std::memcpy(pstPath->aucArraySupportVXVersion, &pucPage[187], 4);
    VDS_INQ_LOG(KLS_LOG_DEBUG, "major array VX version is {0x%x}.", pstPath->aucArraySupportVXVersion[0]);
    VDS_INQ_LOG(KLS_LOG_DEBUG, "minor array VX version is {0x%x}.", pstPath->aucArraySupportVXVersion[2]);
    pstPath->ucPathPortType = pucPage[191];
    VDS_INQ_LOG(KLS_LOG_DEBUG, "array port type is {%u}.", pstPath->ucPathPortType);
    SetCodeStreamUnit(pstPath);
    VDS_INQ_LOG(KLS_LOG_DEBUG, "path {%p} is supported extend c0 page,Version {%d.%d},codestream len is {%u},uiBufferLen = %u.",
                static_cast<void *>(pstPath), ucMajor, ucMinor, pstPath->uiCodeStreamLen, uiLen - 183);
    // Port names are present when more than 693 bytes arrived (693 - 183 = 510) or exactly 674,
    // which is where the second name ends: 192 + 241 = 433 and 433 + 241 = 674. A 255-byte answer
    // falls back to the SCSI address.
    if (uiLen - 183 > 510 || uiLen == 674) {
        VDS_CopyText(pstPath->szTargetWWN, sizeof(pstPath->szTargetWWN), &pucPage[192], 241);
        VDS_CopyText(pstPath->szInitiatorWWN, sizeof(pstPath->szInitiatorWWN), &pucPage[433], 241);
    } else {
        WwnsFromScsiAddress(pstPath);
    }
    if (!VDS_ScsiPathVerAtLeast(pstPath, 2, 2)) {
        return;
    }
    // From 2.2 on the array states its own capability byte, which replaces the default 15 instead
    // of being added to it.
    pstPath->capability[0] = pucPage[11];
    pstPath->capability[1] |= 0x4000000u;
    pstPath->uiSpecialLun = (pstPath->uiSpecialLun & 0xFF000000u) | pucPage[160] | 0x4000000u;
    VDS_INQ_LOG(KLS_LOG_DEBUG, "specialLun value is {0x%x}.", pstPath->uiSpecialLun);
    if (!VDS_ScsiPathVerAtLeast(pstPath, 2, 4)) {
        return;
    }
    if (uiLen > 699) {
        pstPath->uiSpecialLunAttr = pucPage[694];
        VDS_INQ_LOG(KLS_LOG_DEBUG, "specialLun value is {0x%x}, specialLunAttr value is {0x%x}.",
                    pstPath->uiSpecialLun, pstPath->uiSpecialLunAttr);
    } else {
        // Versions 2.4 to 2.7 may send the shorter page, so only other versions log an error.
        // Either way the function stops here, and uiSpecialLunAttr stays at the 0 set above.
        if (!(ucMajor == 2 && ucMinor >= 4 && ucMinor <= 7)) {
            VDS_INQ_LOG(KLS_LOG_ERROR, "process C0 page of path {0x%p} fail, because the page length {%u} is too small.",
                        static_cast<void *>(pstPath), uiLen);
        }
        return;
    }
    if (!VDS_ScsiPathVerAtLeast(pstPath, 2, 8)) {
        return;
    }
    // Byte 712 is the last one read in this step, so at least 713 bytes are needed.
    if (uiLen <= 712) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "process C0 page of path {0x%p} fail, because the page length {%u} is too small.",
                    static_cast<void *>(pstPath), uiLen);
        return;
    }
    pstPath->uiPowerPlaneId = pucPage[712];
    // The second capability byte goes into bits 8 to 15 above the first: 0x0F in byte 11 and 0x01
    // in byte 12 give 0x010F.
    pstPath->capability[0] |= static_cast<uint32_t>(pucPage[12]) << 8;
    if (!VDS_ScsiPathVerAtLeast(pstPath, 2, 17)) {
        return;
    }
    if (uiLen <= 743) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "process C0 page of path {0x%p} fail, because the page length {%u} is too small.",
                    static_cast<void *>(pstPath), uiLen);
        return;
    }
    // Overwrites the serial number that page 0x80 stores in the same field, so the inquiry that
    // ran last decides. The 20 bytes at 716 end at 735, within the 744 bytes demanded above.
    std::memset(pstPath->aucArraySn, 0, sizeof(pstPath->aucArraySn));
    std::memcpy(pstPath->aucArraySn, &pucPage[716], LPM_ARRAY_SN_LEN);
}

namespace {

// More than 157 bytes and the right page code make it a C0 page at all; whether the extended
// fields are there is decided separately by C0Extended.
bool C0Answered(VLM_CMD_T *pstCmd)
{
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiLen = VDS_ScsiRealLen(pstCmd);
    return pucData != nullptr && VDS_ScsiAnsweredWell(pstCmd) && uiLen > 157 && pucData[1] == VDS_PAGE_C0 &&
           VDS_ScsiQualifierOk(pucData);
}

// Only these lengths count as the extended layout. An answer of 300 bytes, for instance, is a
// valid C0 page but is handled as a plain one.
bool C0Extended(uint32_t uiLen)
{
    return uiLen == 255 || uiLen == 674 || uiLen > 693;
}

}  // namespace

// Checks without changing the path or freeing the command, so a completion can test the answer
// before handing it on.
MPI_RESULT_E INTF_LPM_CheckExtendC0PageIsValid(VLM_CMD_T *pstCmd)
{
    return C0Answered(pstCmd) && C0Extended(VDS_ScsiRealLen(pstCmd)) ? MPI_RET_OK : MPI_RET_FAIL;
}

// Consumes the command: it is freed on success and on failure alike, so callers must not touch it
// afterwards. The path's remove lock is not released here, which leaves that to whoever took it
// for an asynchronous send.
MPI_RESULT_E LPM_INTF_ScsiC0PageInquiryDone(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiLen = VDS_ScsiRealLen(pstCmd);
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    if (pstPath == nullptr || !C0Answered(pstCmd)) {
        uint8_t aucHead[4] = {};
        if (pucData != nullptr) {
            // Copies no more than arrived; missing head bytes appear as 0 in the log.
            std::memcpy(aucHead, pucData, uiLen < 4 ? uiLen : 4);
        }
        VDS_INQ_LOG(KLS_LOG_WARN,
                    "Get extend C0 page fail, vxCmd{%lu} pia status {%s}, scsi status {%u}, real len {%u} buffer head is {%x %x %x %x}.",
                    Serial(pstCmd), VLM_DrvStatusName(pstCmd->ucDrvStatus), pstCmd->stScsi.ucScsiStatus, uiLen,
                    aucHead[0], aucHead[1], aucHead[2], aucHead[3]);
    } else {
        if (C0Extended(uiLen)) {
            LPM_SyncPropertyFromC0Page(pstPath, pucData, uiLen);
        } else {
            VDS_INQ_LOG(KLS_LOG_DEBUG, "path {%p} is not supported extend c0 page, realLen {0x%x}.",
                        static_cast<void *>(pstPath), uiLen);
            // A plain page gets the same minimal properties as array version 0.0: port type 7,
            // capability 1 and names from the SCSI address. The stored array version is left
            // alone.
            pstPath->ucPathPortType = 7;
            pstPath->capability[0] = 1;
            WwnsFromScsiAddress(pstPath);
        }
        char acSecure[LPM_PATH_PORT_NAME_LEN + LPM_PORT_IP_LEN + 1] = {};
        // The names pass through this conversion before logging, so the log shows the converted
        // text and not the field itself.
        LPM_ConvertPortStrToSecure(acSecure, sizeof(acSecure), pstPath->szInitiatorWWN, pstPath->ucPathPortType);
        VDS_INQ_LOG(KLS_LOG_DEBUG, "array initiator wwn is {%s}.", acSecure);
        if (pstPath->szInitiatorWWN[0] == '\0' || pstPath->szTargetWWN[0] == '\0') {
            VDS_INQ_LOG(KLS_LOG_ERROR,
                        "process C0 page of path {0x%p} fail, because InitiatorWWN or TargetWWN is NULL.",
                        static_cast<void *>(pstPath));
        } else {
            eRet = MPI_RET_OK;
        }
    }
    LPM_INTF_ScsiInquiryCmdFree(pstCmd);
    return eRet;
}

MPI_RESULT_E LPM_INTF_ScsiC0PageInquiry(LPM_PATH_T *pstPath)
{
    // Any value other than the three that SetCodeStreamUnit assigns, such as one never set, is
    // brought to 8 before the command is built. LPM_SyncPropertyFromC0Page may change it again
    // from the answer.
    if (pstPath->uiCodeStreamLen != 8 && pstPath->uiCodeStreamLen != 10 && pstPath->uiCodeStreamLen != 3) {
        pstPath->uiCodeStreamLen = 8;
    }
    VLM_CMD_T *pstCmd = LPM_ScsiInquiryC0PageCmdAlloc(1, VDS_PAGE_C0);
    if (pstCmd == nullptr) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "%s.", "alloc INQUIRY C0page cmd fail");
        return MPI_RET_NO_MEMORY;
    }
    if (SyncSend(pstPath, pstCmd, VDS_INQUIRY_RETRIES) != MPI_RET_OK) {
        // The command is freed here because LPM_INTF_ScsiC0PageInquiryDone, which frees it
        // otherwise, is not reached.
        LPM_INTF_ScsiInquiryCmdFree(pstCmd);
        return MPI_RET_FAIL;
    }
    return LPM_INTF_ScsiC0PageInquiryDone(pstCmd);
}

// ---- any page --------------------------------------------------------------------------------------

void LPM_INTF_ScsiFreeEvpdPage(uint8_t *pucPage, uint32_t uiLen)
{
    if (pucPage != nullptr) {
        MPI_MemFree(pucPage, uiLen);
    }
}

MPI_RESULT_E LPM_INTF_ScsiSpecificEvpdPageInquiry(LPM_PATH_T *pstPath, uint8_t ucPage, uint8_t **ppucPage,
                                                  uint32_t *puiLen)
{
    if (pstPath == nullptr || ppucPage == nullptr || puiLen == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    *ppucPage = nullptr;
    *puiLen = 0;
    const uint16_t usAlloc = (ucPage == VDS_PAGE_C8 || ucPage == VDS_PAGE_C9) ? INQ_ALLOC_LEN_C8_C9 : INQ_ALLOC_LEN;
    VLM_CMD_T *pstCmd = LPM_ScsiInquiryCmdAlloc(1, ucPage, usAlloc);
    if (pstCmd == nullptr) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "alloc INQUIRY page {0x%x} cmd fail.", ucPage);
        return MPI_RET_NO_MEMORY;
    }
    // Sent without retries, unlike the fixed pages, which ask for VDS_INQUIRY_RETRIES.
    if (SyncSend(pstPath, pstCmd, 0) != MPI_RET_OK) {
        LPM_INTF_ScsiInquiryCmdFree(pstCmd);
        return MPI_RET_FAIL;
    }
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    // Zero stands for "no data or no complete header". A real page has at least 4 here, so the
    // test for nonzero below also proves that pucData is not null.
    const uint32_t uiValid = (pucData != nullptr && uiReal >= 4) ? ValidLen(pucData) : 0;
    VDS_INQ_LOG(KLS_LOG_DEBUG, "build specific evpd page {0x%x}, cmd{%lu}, real length is {%u}, valid length is {%u}.",
                ucPage, Serial(pstCmd), uiReal, uiValid);
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    if (VDS_ScsiAnsweredWell(pstCmd) && uiValid != 0 && uiReal >= uiValid && VDS_ScsiQualifierOk(pucData)) {
        // The copy has the page's own length, not the received one, and belongs to the caller. The
        // atomic flag keeps the allocation from sleeping.
        auto *pucCopy = static_cast<uint8_t *>(MPI_MemAlloc(uiValid, kh::GFP_ATOMIC));
        if (pucCopy == nullptr) {
            VDS_INQ_LOG(KLS_LOG_ERROR, "build specific evpd page {0x%x} fail, memory alloc fail.", ucPage);
            eRet = MPI_RET_NO_MEMORY;
        } else {
            std::memcpy(pucCopy, pucData, uiValid);
            *ppucPage = pucCopy;
            *puiLen = uiValid;
            eRet = MPI_RET_OK;
        }
    } else if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && pstCmd->stScsi.ucScsiStatus == 2) {
        VDS_INQ_LOG(KLS_LOG_ERROR, "build specific evpd page {0x%x} fail, cmd{%lu} in check condition.", ucPage,
                    Serial(pstCmd));
        eRet = MPI_RET_NOTHING_DONE;
    } else {
        VDS_INQ_LOG(KLS_LOG_ERROR, "build specific evpd page {0x%x} fail, cmd{%lu}, pia status is {%s}, scsi status is {%u}.",
                    ucPage, Serial(pstCmd), VLM_DrvStatusName(pstCmd->ucDrvStatus), pstCmd->stScsi.ucScsiStatus);
    }
    LPM_INTF_ScsiInquiryCmdFree(pstCmd);
    return eRet;
}

// ---- asynchronous requests ----------------------------------------------------------------------------

MPI_RESULT_E VDS_ScsiAsyncSendInPath(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd, VLM_CMD_DONE_ROUTINE_T pfnDone,
                                     int32_t iRetries)
{
    PrepareRead(pstPath, pstCmd, iRetries);
    pstCmd->ullStartTicks = MPI_GetPowerOnTicks();
    // Marks that the command holds no reference; without this VDS_ScsiDecPathAndFreeCmd would give
    // back one that was never taken.
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    // From here on the command belongs to pfnDone, which may already have freed it when this call
    // returns, so nothing may touch it afterwards. MPI_RET_OK means only that it was handed over;
    // the outcome reaches pfnDone.
    LPM_INTF_CmdAsynchronousSend(pstCmd, pfnDone);
    return MPI_RET_OK;
}

namespace {

// Takes the path's remove lock, builds with pfnBuild and sends; 1030 when either fails.
template <typename BUILD>
MPI_RESULT_E AsyncInPath(LPM_PATH_T *pstPath, VLM_CMD_DONE_ROUTINE_T pfnDone, int32_t iRetries, BUILD build)
{
    if (pstPath == nullptr || pfnDone == nullptr) {
        return MPI_RET_FAIL;
    }
    // The lock is taken before the build so that the path cannot be removed while the command is
    // under way. A result of 0 means it was refused, and then there is nothing to release.
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        return MPI_RET_FAIL;
    }
    VLM_CMD_T *pstCmd = build();
    if (pstCmd == nullptr) {
        // No completion will run for a command that was never built, so the lock has to be
        // released here; otherwise removal of the path would wait for it.
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
        return MPI_RET_FAIL;
    }
    // The lock stays held on return; the completion routine releases it.
    return VDS_ScsiAsyncSendInPath(pstPath, pstCmd, pfnDone, iRetries);
}

}  // namespace

MPI_RESULT_E LPM_INTF_ScsiAsyncSpecificEvpdPageInquiryWithRetry(LPM_PATH_T *pstPath, uint8_t ucPage,
                                                                VLM_CMD_DONE_ROUTINE_T pfnDone, int32_t iRetries)
{
    const uint16_t usAlloc = (ucPage == VDS_PAGE_C8 || ucPage == VDS_PAGE_C9) ? INQ_ALLOC_LEN_C8_C9 : INQ_ALLOC_LEN;
    return AsyncInPath(pstPath, pfnDone, iRetries, [&] { return LPM_ScsiInquiryCmdAlloc(1, ucPage, usAlloc); });
}

MPI_RESULT_E LPM_INTF_ScsiAsyncSpecificEvpdPageInquiry(LPM_PATH_T *pstPath, uint8_t ucPage,
                                                       VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    return LPM_INTF_ScsiAsyncSpecificEvpdPageInquiryWithRetry(pstPath, ucPage, pfnDone, 0);
}

MPI_RESULT_E LPM_INTF_ScsiC0PageInquiryAsync(LPM_PATH_T *pstPath, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    return AsyncInPath(pstPath, pfnDone, VDS_INQUIRY_RETRIES,
                       [] { return LPM_ScsiInquiryC0PageCmdAlloc(1, VDS_PAGE_C0); });
}

MPI_RESULT_E INTF_LPM_ScsiAsyncReportView(LPM_PATH_T *pstPath, uint16_t usStartIndex, uint16_t usAllocLen,
                                          uint8_t ucViewCode, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    return AsyncInPath(pstPath, pfnDone, 0,
                       [&] { return LPM_ScsiF5CmdAlloc(usStartIndex, usAllocLen, ucViewCode); });
}

MPI_RESULT_E INTF_LPM_ScsiHostInfoSwitchAsync(LPM_PATH_T *pstPath, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    return AsyncInPath(pstPath, pfnDone, 0, [] { return LPM_ScsiOpCodeC7CmdAlloc(4096, 0x81); });
}

// Ends an asynchronous request and must run exactly once for it, since a second call would release
// the lock and free the command again.
void VDS_ScsiDecPathAndFreeCmd(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    if (pstPath != nullptr) {
        // After this release the path may go away, so the steps below use only the command.
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    }
    if (pstCmd->uiRefItem != VLM_CMD_REF_NONE) {
        MPI_Ref_PutItem(pstCmd->uiRefItem);
        pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    }
    LPM_INTF_ScsiInquiryCmdFree(pstCmd);
}

void VDS_ScsiDeferDone(VLM_CMD_T *pstCmd, void (*pfnWork)(void *))
{
    LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
    // The work item is embedded in the command, so the command must not be freed before pfnWork
    // has started. pfnWork receives the command and takes over the duty to release it.
    INTF_USI_SetWork(&pstCmd->stWork, WORK_KIND_DEFERRED, 0, pstCmd, pfnWork);
    INTF_USI_DeferredSchedule(&pstCmd->stWork, 0);
}
