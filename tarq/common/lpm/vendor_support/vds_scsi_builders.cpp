// SCSI command builders of the driver's own commands.
#include "vds_scsi_builders.h"

#include <cstring>

#include "bal_convert.h"
#include "bal_sgl.h"
#include "kcf.h"
#include "kls_print.h"
#include "vds_scsi_cmd.h"
#include "lpm_lock_base.h"
#include "lpm_alarm.h"
#include "lpm_cmd.h"
#include "lpm_array_capability.h"

// Builds the SCSI commands that the driver issues itself: inquiries, capacity reads, vendor
// reports, and mode selects that carry host information, alarms or a test pattern. A builder takes
// a command from the pool with a zero-filled buffer, writes the CDB and, for outgoing data, fills
// the payload at fixed offsets, so payload bytes it does not write stay zero. Nothing is sent
// here: the caller gets the command, or null on failure, and gives it back through one of the free
// functions. Host texts and the port list are read under the host information lock.
#define VDS_BUILD_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 61, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Copies up to the first NUL, uiMax characters or uiRoom - 1, whichever comes first. The source
// needs no terminator if uiMax stays within it. With uiRoom 8 and uiMax 20 at most 7 characters
// are copied.
void VDS_CopyText(char *pcDst, uint32_t uiRoom, const void *pSrc, uint32_t uiMax)
{
    if (uiRoom == 0) {
        return;
    }
    uint32_t uiLen = 0;
    const auto *pcSrc = static_cast<const char *>(pSrc);
    uint32_t uiLimit = uiMax < uiRoom - 1 ? uiMax : uiRoom - 1;
    while (uiLen < uiLimit && pcSrc[uiLen] != '\0') {
        uiLen++;
    }
    std::memcpy(pcDst, pcSrc, uiLen);
    // Clearing the whole rest terminates the text, as uiLen is at most uiRoom - 1, and leaves no
    // old bytes behind it.
    std::memset(pcDst + uiLen, 0, uiRoom - uiLen);
}

namespace {

// A pool command with a zero-filled buffer of uiLen bytes; on a buffer failure the command goes
// back to the pool and uiSerialOut tells the caller which serial number failed.
VLM_CMD_T *AllocWithBuffer(uint32_t uiLen, uint64_t *pullSerial, bool *pbNoCmd)
{
    *pbNoCmd = false;
    // When the pool is empty *pullSerial is left untouched, so callers look at the flag before
    // they log a serial number.
    VLM_CMD_T *pstCmd = LPM_INTF_CmdNonVlunAlloc();
    if (pstCmd == nullptr) {
        *pbNoCmd = true;
        return nullptr;
    }
    *pullSerial = pstCmd->ulSerial;
    // The serial number has to be saved before this call, because on failure the command returns
    // to the pool and may no longer be read.
    if (BAL_CmdSglBufferAlloc(&pstCmd->stSgl, uiLen) != MPI_RET_OK) {
        LPM_INTF_CmdNonVlunFree(pstCmd);
        return nullptr;
    }
    return pstCmd;
}

// Accepts null. The buffer goes first, since its list is a member of the command and must not be
// touched once the pool has the command back.
void FreeWithBuffer(VLM_CMD_T *pstCmd)
{
    if (pstCmd == nullptr) {
        return;
    }
    BAL_CmdSglBufferFree(&pstCmd->stSgl);
    LPM_INTF_CmdNonVlunFree(pstCmd);
}

// ucLen must not exceed the size of aucCdb. The full field is cleared first, so bytes of an
// earlier use of the pooled command cannot remain behind a shorter CDB.
void SetCdb(VLM_CMD_T *pstCmd, const uint8_t *pucCdb, uint8_t ucLen)
{
    std::memset(pstCmd->stScsi.aucCdb, 0, sizeof(pstCmd->stScsi.aucCdb));
    std::memcpy(pstCmd->stScsi.aucCdb, pucCdb, ucLen);
    pstCmd->stScsi.ucCdbLen = ucLen;
}

// Array versions of the vendor page: above 2.16 the driver speaks 2.17; 2.2 to 2.16 as they are;
// anything older gets the two letters of the driver's name.
void AlarmVersion(const uint8_t *pucVersion, uint8_t *pucOut)
{
    if (VDS_VerAbove(pucVersion[0], pucVersion[1], 2, 16)) {
        pucOut[0] = 2;
        pucOut[1] = 17;
    } else if (pucVersion[0] == 2 && pucVersion[1] >= 2 && pucVersion[1] <= 16) {
        pucOut[0] = 2;
        pucOut[1] = pucVersion[1];
    } else {
        pucOut[0] = 'V';
        pucOut[1] = 'X';
    }
}

}  // namespace

// usAllocLen sizes the buffer and also goes into CDB bytes 3 and 4, high byte first, so the device
// is never offered more room than there is. A length of 0x0124, for example, gives 0x01 and 0x24.
VLM_CMD_T *LPM_ScsiInquiryCmdAlloc(uint8_t ucEvpd, uint8_t ucPage, uint16_t usAllocLen)
{
    uint64_t ullSerial = 0;
    bool bNoCmd = false;
    VLM_CMD_T *pstCmd = AllocWithBuffer(usAllocLen, &ullSerial, &bNoCmd);
    if (pstCmd == nullptr) {
        if (bNoCmd) {
            VDS_BUILD_LOG(KLS_LOG_ERROR, "Inquiry Cmd alloc Fail, Evpd {0x%x} PageCode {0x%x}.", ucEvpd,
                          ucPage);
        } else {
            VDS_BUILD_LOG(KLS_LOG_ERROR, "sgl cmd {%lu} alloc Fail, Evpd {0x%x} PageCode {0x%x}.",
                          static_cast<unsigned long>(ullSerial), ucEvpd, ucPage);
        }
        return nullptr;
    }
    const uint8_t aucCdb[6] = {VDS_SCSI_OP_INQUIRY, ucEvpd, ucPage, static_cast<uint8_t>(usAllocLen >> 8),
                               static_cast<uint8_t>(usAllocLen), 0};
    SetCdb(pstCmd, aucCdb, sizeof(aucCdb));
    return pstCmd;
}

VLM_CMD_T *LPM_ScsiInquiryC0PageCmdAlloc(uint8_t ucEvpd, uint8_t ucPage)
{
    return LPM_ScsiInquiryCmdAlloc(ucEvpd, ucPage, VDS_C0_PAGE_ALLOC_LEN);
}

// Any type other than the opcode of the 10-byte form selects the 16-byte form.
VLM_CMD_T *LPM_ScsiReadCapacityCmdAlloc(uint8_t ucType)
{
    const bool bShort = ucType == VDS_SCSI_OP_READ_CAPACITY10;
    uint64_t ullSerial = 0;
    bool bNoCmd = false;
    // The short answer is 8 bytes, a 4-byte last block address and a 4-byte block length; the long
    // form gets room for 32.
    VLM_CMD_T *pstCmd = AllocWithBuffer(bShort ? 8 : 32, &ullSerial, &bNoCmd);
    if (pstCmd == nullptr) {
        if (bNoCmd) {
            VDS_BUILD_LOG(KLS_LOG_ERROR, "Allocating read capacity cmd fail, read capacity type is {0x%x}.",
                          ucType);
        } else {
            VDS_BUILD_LOG(KLS_LOG_ERROR, "Allocating sgl cmd {%lu} fail, read capacity type is {0x%x}.",
                          static_cast<unsigned long>(ullSerial), ucType);
        }
        return nullptr;
    }
    uint8_t aucCdb[16] = {};
    if (bShort) {
        aucCdb[0] = VDS_SCSI_OP_READ_CAPACITY10;
    } else {
        aucCdb[0] = VDS_SCSI_OP_READ_CAPACITY16;
        // The 16-byte form shares its opcode with other commands, and service action 0x10 in byte
        // 1 selects read capacity. Byte 13 is the low byte of the allocation length, 0x20 = 32,
        // and must match the buffer size above.
        aucCdb[1] = 0x10;
        aucCdb[13] = 0x20;
    }
    SetCdb(pstCmd, aucCdb, sizeof(aucCdb));
    return pstCmd;
}

// uiParamLen must fit in 16 bits, as the CDB carries only its two low bytes. The caller fills the
// parameter data afterwards; until then the buffer is zero.
VLM_CMD_T *LPM_ScsiModeSelectAlloc(uint32_t uiParamLen, uint8_t ucPf, uint8_t ucSp)
{
    uint64_t ullSerial = 0;
    bool bNoCmd = false;
    VLM_CMD_T *pstCmd = AllocWithBuffer(uiParamLen, &ullSerial, &bNoCmd);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "%s.",
                      bNoCmd ? "Mode select cmd alloc fail" : "Allocating cmd sgl buffer for mode select fail");
        return nullptr;
    }
    // Byte 1 holds the page format flag in bit 4 and the save pages flag in bit 0. The callers in
    // this file pass 0 and 1, which gives 0x01.
    const uint8_t aucCdb[10] = {VDS_SCSI_OP_MODE_SELECT10,
                                static_cast<uint8_t>(((ucPf & 1) << 4) | (ucSp & 1)),
                                0, 0, 0, 0, 0,
                                static_cast<uint8_t>(uiParamLen >> 8), static_cast<uint8_t>(uiParamLen), 0};
    SetCdb(pstCmd, aucCdb, sizeof(aucCdb));
    // The transfer length and direction are set here, so the host information and alarm builders
    // only have to fill in data.
    pstCmd->uiDataLen = uiParamLen;
    pstCmd->ucDirection = VLM_CMD_DIR_WRITE;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    return pstCmd;
}

// usValue goes to CDB bytes 8 and 9, the allocation length to bytes 12 and 13 and the sub-code to
// byte 14. The allocation length equals the buffer size.
VLM_CMD_T *LPM_ScsiF5CmdAlloc(uint16_t usValue, uint16_t usAllocLen, uint8_t ucSubCode)
{
    uint64_t ullSerial = 0;
    bool bNoCmd = false;
    VLM_CMD_T *pstCmd = AllocWithBuffer(usAllocLen, &ullSerial, &bNoCmd);
    if (pstCmd == nullptr) {
        if (bNoCmd) {
            VDS_BUILD_LOG(KLS_LOG_ERROR, "%s.", "Report AA scsi cmd alloc Fail");
        } else {
            VDS_BUILD_LOG(KLS_LOG_ERROR, "sgl cmd {%lu} subcode {%u} alloc Fail.",
                          static_cast<unsigned long>(ullSerial), ucSubCode);
        }
        return nullptr;
    }
    uint8_t aucCdb[16] = {};
    aucCdb[0] = VDS_SCSI_OP_VIEW_REPORT;
    VDS_PutBe16(&aucCdb[8], usValue);
    VDS_PutBe16(&aucCdb[12], usAllocLen);
    aucCdb[14] = ucSubCode;
    SetCdb(pstCmd, aucCdb, sizeof(aucCdb));
    return pstCmd;
}

// Same layout as LPM_ScsiF5CmdAlloc with another opcode, except that bytes 8 and 9 stay zero.
VLM_CMD_T *LPM_ScsiOpCodeC7CmdAlloc(uint16_t usAllocLen, uint8_t ucSubCode)
{
    uint64_t ullSerial = 0;
    bool bNoCmd = false;
    VLM_CMD_T *pstCmd = AllocWithBuffer(usAllocLen, &ullSerial, &bNoCmd);
    if (pstCmd == nullptr) {
        if (bNoCmd) {
            VDS_BUILD_LOG(KLS_LOG_ERROR, "%s.", "Report opcode 0xC7 scsi cmd alloc Fail");
        } else {
            VDS_BUILD_LOG(KLS_LOG_ERROR, "sgl cmd {%lu} subcode {%u} alloc Fail.",
                          static_cast<unsigned long>(ullSerial), ucSubCode);
        }
        return nullptr;
    }
    uint8_t aucCdb[16] = {};
    aucCdb[0] = VDS_SCSI_OP_HOST_INFO_SWITCH;
    VDS_PutBe16(&aucCdb[12], usAllocLen);
    aucCdb[14] = ucSubCode;
    SetCdb(pstCmd, aucCdb, sizeof(aucCdb));
    return pstCmd;
}

// This and the next three free functions do the same work: they accept null and give back both the
// buffer and the command.
void LPM_INTF_ScsiInquiryCmdFree(VLM_CMD_T *pstCmd)
{
    FreeWithBuffer(pstCmd);
}

void LPM_ScsiReadCapacityCmdFree(VLM_CMD_T *pstCmd)
{
    FreeWithBuffer(pstCmd);
}

void LPM_INTF_ScsiCodeStreamCmdFree(VLM_CMD_T *pstCmd)
{
    FreeWithBuffer(pstCmd);
}

void LPM_INTF_ScsiPathAlarmFree(VLM_CMD_T *pstCmd)
{
    FreeWithBuffer(pstCmd);
}

// ---- vendor mode page -----------------------------------------------------------------------------

void LPM_ScsiFillModePageHeader(uint8_t *pucData, uint32_t uiDataLen)
{
    // Only the first 20 bytes are cleared; what follows relies on the zero-filled buffer.
    // uiDataLen must be at least 20, or the page length below wraps.
    std::memset(pucData, 0, 20);
    pucData[3] = 0x10;
    // A block descriptor of 8 bytes follows the 8-byte mode parameter header, so the page itself
    // starts at byte 16.
    pucData[7] = 8;
    pucData[14] = 0x02;
    // Page code 0x31 with bit 0x40 set, which marks the subpage format: byte 17 is the subpage and
    // bytes 18 and 19 are the page length.
    pucData[16] = 0x71;
    pucData[17] = 0x01;
    // The length counts what follows the 8-byte header, the 8-byte descriptor and the 4-byte page
    // header, hence minus 20.
    VDS_PutBe16(&pucData[18], uiDataLen - 20);
}

// Without host information the field is left all zero. A name that fills uiLen completely has no
// terminator, so the field is a fixed-width one.
void LPM_ScsiFillBufferHostName(uint8_t *pucDst, uint32_t uiLen, KCF_HOST_INFO_T *pstHostInfo)
{
    std::memset(pucDst, 0, uiLen);
    if (pstHostInfo == nullptr) {
        return;
    }
    INTF_KCF_WriteLockForKCFHostInfo();
    size_t uiCopy = strnlen(pstHostInfo->acHostName, sizeof(pstHostInfo->acHostName));
    std::memcpy(pucDst, pstHostInfo->acHostName, uiCopy < uiLen ? uiCopy : uiLen);
    INTF_KCF_UnLockForKCFHostInfo();
}

// Writes at most uiCount entries, and fewer if the list or the room ends sooner; the return value
// is the number written. It takes the host information lock itself, so the caller must not hold
// it.
uint32_t LPM_INTF_ScsiHostFCPortInfoBuild(uint8_t *pucList, uint32_t uiCount, uint32_t uiRoom)
{
    uint32_t uiDone = 0;
    INTF_KCF_WriteLockForKCFHostInfo();
    USI_LIST_T *pstHead = INTF_KCF_GetHostFcInfoList();
    for (USI_LIST_T *pstNode = pstHead->pstNext; pstNode != pstHead && uiDone < uiCount;
         pstNode = pstNode->pstNext) {
        // The test covers the end of the entry about to be written, so a partial entry is never
        // started.
        if ((uiDone + 1) * VDS_HOST_INFO_FC_ENTRY > uiRoom) {
            break;
        }
        // The cast is valid only while the list node is the first member of KCF_FC_PORT_INFO_T.
        auto *pstPort = reinterpret_cast<KCF_FC_PORT_INFO_T *>(pstNode);
        uint8_t *pucEntry = pucList + uiDone * VDS_HOST_INFO_FC_ENTRY;
        std::memset(pucEntry, 0, VDS_HOST_INFO_FC_ENTRY);
        // An entry is 8 bytes of port name followed by three 32-byte texts at 8, 40 and 72, 104
        // bytes in use. A text of 32 characters has no terminator.
        std::memcpy(pucEntry, pstPort->aucPortWwn, 8);
        std::memcpy(pucEntry + 8, pstPort->acModel, strnlen(pstPort->acModel, 32));
        std::memcpy(pucEntry + 40, pstPort->acFirmwareVersion, strnlen(pstPort->acFirmwareVersion, 32));
        std::memcpy(pucEntry + 72, pstPort->acDriverVersion, strnlen(pstPort->acDriverVersion, 32));
        uiDone++;
    }
    INTF_KCF_UnLockForKCFHostInfo();
    return uiDone;
}

// ---- host information -------------------------------------------------------------------------------

VLM_CMD_T *LPM_INTF_ScsiHostInfoBuild(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pArg;
    if (pstPath == nullptr) {
        return nullptr;
    }
    KCF_HOST_INFO_T *pstHost = INTF_KCF_GetHostInfo();
    // The port list is added only for paths whose version is above 2.3; others get the fixed base
    // length.
    const bool bFcList = VDS_ScsiPathVerAbove(pstPath, 2, 3);
    uint32_t uiFcCount = 0;
    // The ports are counted first because the buffer size depends on them. The count stops at
    // VDS_HOST_INFO_FC_MAX, which bounds the command length.
    if (bFcList && pstHost != nullptr) {
        INTF_KCF_WriteLockForKCFHostInfo();
        USI_LIST_T *pstHead = INTF_KCF_GetHostFcInfoList();
        for (USI_LIST_T *pstNode = pstHead->pstNext; pstNode != pstHead && uiFcCount < VDS_HOST_INFO_FC_MAX;
             pstNode = pstNode->pstNext) {
            uiFcCount++;
        }
        INTF_KCF_UnLockForKCFHostInfo();
    }
    const uint32_t uiLen = bFcList ? VDS_HOST_INFO_FC_BASE + VDS_HOST_INFO_FC_ENTRY * uiFcCount
                                   : VDS_HOST_INFO_BASE_LEN;
    VLM_CMD_T *pstCmd = LPM_ScsiModeSelectAlloc(uiLen, 0, 1);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "%s.", "Host information cmd alloc fail");
        return nullptr;
    }
    uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    LPM_ScsiFillModePageHeader(pucData, uiLen);
    pucData[20] = 0x02;
    pucData[21] = 0x11;
    pucData[22] = 0xC1;
    uint32_t uiVersion = LPM_GetVXInterfaceVersion();
    // The major version is taken from bits 16 to 23 and the minor from the low byte, so 0x00020010
    // gives 2 and 16. If no version is known, 2 and 0x11 are sent, that is 2.17.
    pucData[23] = uiVersion == 0 ? 2 : static_cast<uint8_t>(uiVersion >> 16);
    pucData[25] = uiVersion == 0 ? 0x11 : static_cast<uint8_t>(uiVersion);
    VDS_BUILD_LOG(KLS_LOG_DEBUG, "Hostinfo, VX support interface version page[20,21] is {0x%x,0x%x}",
                  pucData[20], pucData[21]);
    VDS_BUILD_LOG(KLS_LOG_DEBUG, "Hostinfo, VX interface version page[23,25] is {0x%x,0x%x}", pucData[23],
                  pucData[25]);
    pucData[31] = 0x1F;
    pucData[32] = 0x02;
    pucData[33] = 0x30;
    const uint8_t *pucKey = LPM_GetPRKey();
    if (pucKey != nullptr) {
        // The key fills bytes 35 to 42 and the host name starts right behind it at 43. Without a
        // key the bytes stay zero.
        std::memcpy(&pucData[35], pucKey, 8);
    }
    if (pstHost != nullptr) {
        // The texts can be re-read from the host file at any time: copy them under its lock.
        char acIp[sizeof(pstHost->acIpAddress)];
        char acIpType[sizeof(pstHost->acIpType)];
        INTF_KCF_WriteLockForKCFHostInfo();
        // The fields adjoin: 64 bytes of name end at 106, the address type is at 107, the address
        // takes 108 to 123 and the OS version 124 to 171. The limits 64 and 48 keep each text out
        // of its neighbour.
        std::memcpy(&pucData[43], pstHost->acHostName, strnlen(pstHost->acHostName, 64));
        std::memcpy(&pucData[124], pstHost->acOsVersion, strnlen(pstHost->acOsVersion, 48));
        // Local copies let the address be parsed after the lock is released. VDS_CopyText
        // terminates them, which the strlen calls below need.
        VDS_CopyText(acIp, sizeof(acIp), pstHost->acIpAddress, sizeof(acIp) - 1);
        VDS_CopyText(acIpType, sizeof(acIpType), pstHost->acIpType, sizeof(acIpType) - 1);
        INTF_KCF_UnLockForKCFHostInfo();
        uint8_t ucType = 0;
        if (BAL_IPTypeGet(acIpType, static_cast<uint32_t>(strlen(acIpType)), &ucType) != MPI_RET_OK) {
            // Type 0 stands for an unknown address type and makes the code below skip the parsing,
            // so the address bytes stay zero.
            ucType = 0;
            VDS_BUILD_LOG(KLS_LOG_DEBUG, "%s", "Getting IP type fail");
        }
        pucData[107] = ucType;
        if (ucType != 0) {
            uint8_t aucIp[16] = {};
            uint32_t uiCount = 0;
            // If the text does not parse, byte 107 keeps the type while the address stays zero.
            if (BAL_IPStringToNumber(ucType, acIp, static_cast<uint32_t>(strlen(acIp)), aucIp, &uiCount) ==
                MPI_RET_OK) {
                std::memcpy(&pucData[108], aucIp, 16);
            }
        }
    }
    if (VDS_ScsiPathVerAbove(pstPath, 2, 0)) {
        VDS_BUILD_LOG(KLS_LOG_DEBUG, "Host OS type is %u.", pucData[172]);
    }
    if (bFcList) {
        // Takes the smaller of the room behind byte 176 and the size of the counted entries, so
        // the announced list cannot run past the buffer. The entries themselves start at byte 192,
        // and the list is walked again there: the count and the room passed to that call keep it
        // inside the buffer even if ports were added since the count.
        uint32_t uiListLen = uiLen - 176 < VDS_HOST_INFO_FC_ENTRY * uiFcCount ? uiLen - 176
                                                                                : VDS_HOST_INFO_FC_ENTRY * uiFcCount;
        VDS_PutBe16(&pucData[176], uiListLen);
        pucData[178] = 0x00;
        pucData[179] = 0x80;
        (void)LPM_INTF_ScsiHostFCPortInfoBuild(&pucData[192], uiFcCount, uiLen - 192);
    }
    return pstCmd;
}

// ---- alarms -------------------------------------------------------------------------------------------

namespace {

// 188 bytes behind the 20 bytes of headers end at byte 208, which is where the last field of the
// path alarm ends: a 16-byte text at 192.
constexpr uint32_t VDS_ALARM_PAGE_LEN = 0xBC;

// Selects what the shared code fills in: TPG and PATH carry the host name and may carry the
// caller's host serial number, COMMON_TAKEOVER has neither.
enum class AlarmKind { TPG, PATH, COMMON_TAKEOVER };

// Common part: header, version, function code, serial number, opcode, type and host identity.
void FillAlarmCommon(uint8_t *pucData, const uint8_t *pucVersion, uint32_t uiAlarmSn, uint32_t uiOpcode,
                     uint32_t uiType, const uint8_t *pucHostSn, AlarmKind eKind)
{
    // This writes a page length derived from the full transfer, so it must run before the alarm's
    // own length is stored over it.
    LPM_ScsiFillModePageHeader(pucData, VDS_ALARM_DATA_LEN);
    // The alarm page announces the length of its defined part, not the whole transfer.
    VDS_PutBe16(&pucData[18], VDS_ALARM_PAGE_LEN);
    AlarmVersion(pucVersion, &pucData[20]);
    pucData[22] = 0xC0;
    if (eKind == AlarmKind::COMMON_TAKEOVER) {
        VDS_BUILD_LOG(KLS_LOG_DEBUG, "Path alarm, page[20,21] is {0x%x,0x%x}", pucData[20], pucData[21]);
    } else {
        VDS_BUILD_LOG(KLS_LOG_DEBUG, "alarm, page[20,21] is {0x%x,0x%x}", pucData[20], pucData[21]);
    }
    VDS_PutBe32(&pucData[27], uiAlarmSn);
    // Opcode and type have one byte each on the wire; only the low 8 bits are sent.
    pucData[31] = static_cast<uint8_t>(uiOpcode);
    pucData[32] = static_cast<uint8_t>(uiType);
    static const uint8_t aucZero[8] = {};
    const uint8_t *pucKey = LPM_GetPRKey();
    // An all-zero serial number counts as not given, and the host key takes its place. The
    // takeover alarm uses the key in any case. If there is no key either, bytes 33 to 40 stay
    // zero.
    if (eKind != AlarmKind::COMMON_TAKEOVER && std::memcmp(pucHostSn, aucZero, 8) != 0) {
        std::memcpy(&pucData[33], pucHostSn, 8);
    } else if (pucKey != nullptr) {
        std::memcpy(&pucData[33], pucKey, 8);
    }
    if (eKind != AlarmKind::COMMON_TAKEOVER) {
        // The name takes bytes 41 to 104, directly before the port type at 105. The call takes the
        // host information lock itself.
        LPM_ScsiFillBufferHostName(&pucData[41], 64, INTF_KCF_GetHostInfo());
    }
}

VLM_CMD_T *TpgAlarmBuild(const LPM_TPG_ALARM_INFO_T *pstInfo, AlarmKind eKind)
{
    VLM_CMD_T *pstCmd = LPM_ScsiModeSelectAlloc(VDS_ALARM_DATA_LEN, 0, 1);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "%s.",
                      eKind == AlarmKind::TPG ? "Allocating mode select cmd for tpg alarm cmd fail"
                                              : "Allocating mode select cmd for path alarm cmd fail");
        return nullptr;
    }
    uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    FillAlarmCommon(pucData, pstInfo->aucIntfVersion, pstInfo->uiAlarmSn, pstInfo->uiOpcode,
                    pstInfo->uiAlarmType, pstInfo->aucHostSn, eKind);
    // A takeover alarm ends with the common part, so bytes 105 and 106 remain zero.
    if (eKind == AlarmKind::TPG) {
        pucData[105] = pstInfo->ucPortType;
        // The controller is reported for alarm type 1 only; for other types byte 106 stays zero.
        if (pstInfo->uiAlarmType == 1) {
            pucData[106] = static_cast<uint8_t>(pstInfo->uiControllerId);
        }
    }
    return pstCmd;
}

}  // namespace

// pArg must point to an LPM_TPG_ALARM_INFO_T. The cast cannot check this, and the path alarm
// expects a different structure through the same kind of pointer.
VLM_CMD_T *LPM_INTF_ScsiTpgAlarmBuild(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pstPath;
    if (pArg == nullptr) {
        return nullptr;
    }
    return TpgAlarmBuild(static_cast<const LPM_TPG_ALARM_INFO_T *>(pArg), AlarmKind::TPG);
}

VLM_CMD_T *LPM_INTF_ScsiCommonTakeOverAlarmBuild(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pstPath;
    if (pArg == nullptr) {
        return nullptr;
    }
    // Takes the same structure as the TPG alarm, but its host serial number, port type and
    // controller are not sent.
    return TpgAlarmBuild(static_cast<const LPM_TPG_ALARM_INFO_T *>(pArg), AlarmKind::COMMON_TAKEOVER);
}

VLM_CMD_T *LPM_INTF_ScsiPathAlarmBuild(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pstPath;
    if (pArg == nullptr) {
        return nullptr;
    }
    // Here pArg is an LPM_PATH_ALARM_INFO_T, whose members differ from the TPG structure behind
    // the opcode and version.
    const auto *pstInfo = static_cast<const LPM_PATH_ALARM_INFO_T *>(pArg);
    VLM_CMD_T *pstCmd = LPM_ScsiModeSelectAlloc(VDS_ALARM_DATA_LEN, 0, 1);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "%s.", "Allocating mode select cmd for path alarm cmd fail");
        return nullptr;
    }
    uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    FillAlarmCommon(pucData, pstInfo->aucIntfVersion, pstInfo->uiAlarmSn, pstInfo->uiOpcode,
                    pstInfo->uiAlarmType, pstInfo->aucHostSn, AlarmKind::PATH);
    pucData[105] = pstInfo->ucPortType;
    // At most 16 characters of each port name are sent, though the source arrays hold 242. The
    // fields start 32 bytes apart, at 106 and 138, so the second half of each stays zero.
    std::memcpy(&pucData[106], pstInfo->szTargetWWN, strnlen(pstInfo->szTargetWWN, 16));
    std::memcpy(&pucData[138], pstInfo->szInitiatorWWN, strnlen(pstInfo->szInitiatorWWN, 16));
    // The location fields are sent only above version 2.1, so from 2.2 on. Older arrays get zeros
    // from byte 170, while the announced page length stays the same.
    if (VDS_VerAbove(pstInfo->aucIntfVersion[0], pstInfo->aucIntfVersion[1], 2, 1)) {
        pucData[170] = static_cast<uint8_t>(pstInfo->uiControllerId);
        pucData[171] = static_cast<uint8_t>(pstInfo->uiBoardId);
        pucData[172] = static_cast<uint8_t>(pstInfo->uiPortId);
        pucData[173] = static_cast<uint8_t>(pstInfo->uiBoardType);
        pucData[174] = static_cast<uint8_t>(pstInfo->uiFrameType);
        pucData[175] = static_cast<uint8_t>(pstInfo->uiFrameId);
        std::memcpy(&pucData[176], pstInfo->szBoardDesc, strnlen(pstInfo->szBoardDesc, 16));
        std::memcpy(&pucData[192], pstInfo->szPortDesc, strnlen(pstInfo->szPortDesc, 16));
    }
    return pstCmd;
}

// ---- code-stream test -----------------------------------------------------------------------------------

void LPM_ScsiFillFirst512BytesOfCodeStream(uint8_t *pucBlock, uint32_t uiUnitKb)
{
    std::memset(pucBlock, 0, VDS_CODE_STREAM_BLOCK);
    pucBlock[3] = 0x10;
    pucBlock[7] = 0x08;
    pucBlock[14] = 0x28;
    pucBlock[16] = 0x71;
    pucBlock[17] = 0x01;
    // Together with byte 19 this is the page length, the transfer size minus 20: 10 kilobytes give
    // 10240 - 20 = 0x27EC, 8 give 0x1FEC and 3 give 0x0BEC. It must change along with
    // CodeStreamLenByte.
    pucBlock[18] = uiUnitKb == 10 ? 0x27 : (uiUnitKb == 8 ? 0x1F : 0x0B);
    pucBlock[19] = 0xEC;
    pucBlock[20] = 0x02;
    pucBlock[21] = 0x02;
    pucBlock[22] = 0xC2;
    // The pattern starts at byte 23, behind the headers. The runs and single bytes adjoin without
    // gaps, for example 23 + 167 = 190, and end at byte 470; the rest of the block stays zero.
    std::memset(&pucBlock[23], 0x7E, 167);
    pucBlock[190] = 0x74;
    pucBlock[191] = 0x7E;
    pucBlock[192] = 0xAB;
    std::memset(&pucBlock[193], 0xB5, 51);
    pucBlock[244] = 0x5E;
    pucBlock[245] = 0x4A;
    std::memset(&pucBlock[246], 0x7E, 168);
    pucBlock[414] = 0x6B;
    pucBlock[415] = 0x7E;
    pucBlock[416] = 0x54;
    std::memset(&pucBlock[417], 0x4A, 51);
    pucBlock[468] = 0xBE;
    pucBlock[469] = 0xB5;
    pucBlock[470] = 0x7E;
}

// pucData must have room for uiUnitKb kilobytes, and for at least one block even when the unit is
// 0.
void LPM_ScsiFillSendData(uint8_t *pucData, uint32_t uiUnitKb)
{
    // Two blocks make a kilobyte, so a unit of 3 gives 6 blocks: one with headers and five with
    // the pattern alone.
    const uint32_t uiBlocks = 2 * uiUnitKb;
    LPM_ScsiFillFirst512BytesOfCodeStream(pucData, uiUnitKb);
    if (uiBlocks < 2) {
        return;
    }
    uint8_t *pucSecond = pucData + VDS_CODE_STREAM_BLOCK;
    // The second block repeats the pattern at the same offsets but has zeros where the first has
    // its 23 header bytes. The remaining blocks are copies of it.
    std::memset(pucSecond, 0, 23);
    std::memcpy(pucSecond + 23, pucData + 23, VDS_CODE_STREAM_BLOCK - 23);
    for (uint32_t i = 2; i < uiBlocks; i++) {
        std::memcpy(pucData + i * VDS_CODE_STREAM_BLOCK, pucSecond, VDS_CODE_STREAM_BLOCK);
    }
}

namespace {

uint8_t CodeStreamLenByte(uint32_t uiUnitKb)
{
    // This is the high byte of the transfer length, with a low byte of 0: 0x28 stands for 0x2800 =
    // 10240 bytes, 0x20 for 8192 and 0x0C for 3072. It has to agree with the buffer of uiUnit *
    // 1024 bytes.
    return uiUnitKb == 10 ? 0x28 : (uiUnitKb == 8 ? 0x20 : 0x0C);
}

// Units other than 10 and 8 are sent as 3 kilobytes.
uint32_t CodeStreamUnit(const LPM_PATH_T *pstPath)
{
    return (pstPath->uiCodeStreamLen == 10 || pstPath->uiCodeStreamLen == 8) ? pstPath->uiCodeStreamLen : 3;
}

VLM_CMD_T *CodeStreamAlloc(uint32_t uiLen)
{
    uint64_t ullSerial = 0;
    bool bNoCmd = false;
    VLM_CMD_T *pstCmd = AllocWithBuffer(uiLen, &ullSerial, &bNoCmd);
    if (pstCmd == nullptr) {
        if (bNoCmd) {
            VDS_BUILD_LOG(KLS_LOG_ERROR, "%s.", "Allocate MODE SELECT cmd fail");
        } else {
            VDS_BUILD_LOG(KLS_LOG_ERROR, "Alloc sql of MODE SELECT cmd {%lu} fail.",
                          static_cast<unsigned long>(ullSerial));
        }
        return nullptr;
    }
    pstCmd->uiDataLen = uiLen;
    return pstCmd;
}

}  // namespace

VLM_CMD_T *LPM_INTF_ScsiSendCodeStreamCmdAlloc(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pArg;
    if (pstPath == nullptr) {
        return nullptr;
    }
    // The buffer size, the length in the CDB and the one in the page are all derived from this one
    // value, so they cannot disagree.
    const uint32_t uiUnit = CodeStreamUnit(pstPath);
    VLM_CMD_T *pstCmd = CodeStreamAlloc(uiUnit * 1024);
    if (pstCmd == nullptr) {
        return nullptr;
    }
    const uint8_t aucCdb[10] = {VDS_SCSI_OP_MODE_SELECT10, 0, 0, 0, 0, 0, 0, CodeStreamLenByte(uiUnit), 0, 0};
    SetCdb(pstCmd, aucCdb, sizeof(aucCdb));
    LPM_ScsiFillSendData(VDS_ScsiCmdData(pstCmd), uiUnit);
    return pstCmd;
}

VLM_CMD_T *LPM_INTF_ScsiReceiveCodeStreamCmdAlloc(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pArg;
    if (pstPath == nullptr) {
        return nullptr;
    }
    const uint32_t uiUnit = CodeStreamUnit(pstPath);
    VLM_CMD_T *pstCmd = CodeStreamAlloc(uiUnit * 1024);
    if (pstCmd == nullptr) {
        return nullptr;
    }
    // Asks for the page that the send command writes: 0x31 with subpage 0x01, the same codes
    // without the subpage flag in 0x71. The 0x08 in byte 1 asks for an answer without block
    // descriptors.
    const uint8_t aucCdb[10] = {VDS_SCSI_OP_MODE_SENSE10, 0x08, 0x31, 0x01, 0, 0, 0, CodeStreamLenByte(uiUnit), 0, 0};
    SetCdb(pstCmd, aucCdb, sizeof(aucCdb));
    return pstCmd;
}

void LPM_GetMinInterfaceVersion(uint8_t ucMajor, uint8_t ucMinor, uint8_t *pucMajor,
                                uint8_t *pucMinor)
{
    if (ucMajor > 2 || (ucMajor == 2 && ucMinor > 16)) {
        *pucMajor = 2;
        *pucMinor = 17;
        return;
    }
    *pucMajor = ucMajor;
    *pucMinor = ucMinor;
}
