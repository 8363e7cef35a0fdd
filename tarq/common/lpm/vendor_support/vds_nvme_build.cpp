// Builders of the NVMe vendor admin commands: the 0xC2 inquiries and path tests, and the 0xC1
// alarms, host information and code-stream test with their data.
#include <cstring>

#include "bal_convert.h"
#include "kcf.h"
#include "kls_print.h"
#include "vds_driver.h"
#include "vds_nvme_cmd.h"
#include "lpm_lock_base.h"
#include "lpm_alarm.h"
#include "lpm_array_capability.h"
#include "vds_scsi_builders.h"

// Builds the vendor admin commands but does not send them. Each builder fills a 64-byte template
// and has VDS_NvmeBuildVxCmd make the command from it; commands that carry data to the array then
// get their buffer filled field by field, with numbers in little-endian order. Inquiries and path
// tests carry the namespace of the path, the others carry namespace 0. A builder returns null,
// after logging, when the command could not be made or a request it needs is absent, so callers
// must check the result. The table at the end collects the builders that are chosen by command
// type.
#define VDS_BUILD_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 205, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

void SetupTemplate(VDS_NVME_CMD_TEMPLATE_T *pstTpl, uint8_t ucOpcode, uint32_t uiNsid,
                   uint8_t ucSub, uint32_t uiLen, uint32_t uiDword11)
{
    // Clearing the whole template also sets ucCmdClass to 0 and leaves every command byte not
    // written below at zero.
    std::memset(pstTpl, 0, sizeof(*pstTpl));
    pstTpl->aucCmd[0] = ucOpcode;
    VDS_PutLe32(pstTpl->aucCmd + 4, uiNsid);
    pstTpl->aucCmd[40] = ucSub;
    // Bytes 42-43 hold the data length in 16 bits: 504 is 0x01F8 and is stored as F8 01.
    VDS_PutLe16(pstTpl->aucCmd + 42, static_cast<uint16_t>(uiLen));
    VDS_PutLe32(pstTpl->aucCmd + 44, uiDword11);
}

VLM_CMD_T *BuildInquiry(LPM_PATH_T *pstPath, uint8_t ucSub, uint32_t uiLen, uint32_t uiDword11)
{
    VDS_NVME_CMD_TEMPLATE_T stTpl;
    // The low 32 bits of the LUN id serve as the namespace id.
    SetupTemplate(&stTpl, VDS_NVME_OPC_READ, static_cast<uint32_t>(pstPath->ullLunId), ucSub,
                  uiLen, uiDword11);
    return VDS_NvmeBuildVxCmd(&stTpl, VLM_CMD_DIR_READ, uiLen);
}

VLM_CMD_T *BuildToArray(uint8_t ucSub, uint32_t uiLen)
{
    VDS_NVME_CMD_TEMPLATE_T stTpl;
    SetupTemplate(&stTpl, VDS_NVME_OPC_WRITE, 0, ucSub, uiLen, 0);
    VLM_CMD_T *pstCmd = VDS_NvmeBuildVxCmd(&stTpl, VLM_CMD_DIR_WRITE, uiLen);
    if (pstCmd != nullptr) {
        // The fillers write only the fields they have and rely on this clearing: gaps, short texts
        // and unused entries must reach the array as zeros.
        std::memset(VDS_NvmeCmdData(pstCmd), 0, uiLen);
    }
    return pstCmd;
}

// Copies at most uiWidth bytes of a text that may fill its field without a NUL.
void CopyBounded(uint8_t *pucTo, const char *pcFrom, uint32_t uiWidth)
{
    // No NUL is written, so a shorter text ends properly only because the target was zeroed
    // before. A text of exactly uiWidth bytes fills the field to its end.
    std::memcpy(pucTo, pcFrom, strnlen(pcFrom, uiWidth));
}

bool IsAllZero(const uint8_t *pucBytes, uint32_t uiLen)
{
    for (uint32_t i = 0; i < uiLen; ++i) {
        if (pucBytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Bytes 0-95 of every alarm.
void VDS_NvmeBuildFillAlarmCmdHead(uint8_t *pucBuf, const uint8_t *pucVersion,
                                   const uint8_t *pucHostSn, uint32_t uiAlarmSn,
                                   uint32_t uiOpcode, uint32_t uiAlarmType)
{
    VDS_PutLe16(pucBuf, static_cast<uint16_t>(VDS_NVME_ALARM_LEN));
    // The version goes to bytes 4 and 6; bytes 5 and 7 stay zero.
    LPM_GetMinInterfaceVersion(pucVersion[0], pucVersion[1], &pucBuf[4], &pucBuf[6]);
    // A missing serial number and one of eight zero bytes are treated alike: the host key takes
    // its place, so the field still identifies the host.
    if (pucHostSn != nullptr && !IsAllZero(pucHostSn, 8)) {
        std::memcpy(pucBuf + 8, pucHostSn, 8);
    } else {
        std::memcpy(pucBuf + 8, LPM_GetPRKey(), 8);
    }
    KCF_HOST_INFO_T *pstHost = INTF_KCF_GetHostInfo();
    // The host name can be rewritten by a re-read of the host information, so it is copied under
    // the lock, which is held for this copy alone.
    INTF_KCF_WriteLockForKCFHostInfo();
    CopyBounded(pucBuf + 16, pstHost->acHostName, 64);
    INTF_KCF_UnLockForKCFHostInfo();
    // The 32-bit serial number is widened to a 64-bit field, so bytes 84-87 are zero.
    VDS_PutLe64(pucBuf + 80, uiAlarmSn);
    // Only the low byte of the operation and of the alarm type is sent.
    pucBuf[88] = static_cast<uint8_t>(uiOpcode);
    pucBuf[89] = static_cast<uint8_t>(uiAlarmType);
}

// Gives the width of the two WWN texts of a path alarm; 0 means that none are sent. The larger
// width just fits: the target text runs from 144 to 223 and the initiator text from 224 to 303,
// the last byte of the 304-byte alarm.
uint32_t WwnWidthForPortType(uint8_t ucPortType)
{
    if (ucPortType == 1) {
        return 16;
    }
    return ucPortType == 6 ? 80 : 0;
}

}  // namespace

VLM_CMD_T *VDS_NvmeBuildPrvInqNsCmd(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pArg;
    VLM_CMD_T *pstCmd = BuildInquiry(pstPath, VDS_NVME_SUB_INQ_NS, VDS_NVME_INQ_NS_LEN, 0);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private inq ns) build fail");
    }
    return pstCmd;
}

VLM_CMD_T *VDS_NvmeBuildPrvInqPathCmd(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pArg;
    VLM_CMD_T *pstCmd = BuildInquiry(pstPath, VDS_NVME_SUB_INQ_PATH, VDS_NVME_INQ_PATH_LEN, 0);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private inq path) build fail");
    }
    return pstCmd;
}

VLM_CMD_T *VDS_NvmeBuildPrvInqViewsCmd(LPM_PATH_T *pstPath, void *pArg)
{
    const auto *pstReq = static_cast<const VDS_NVME_VIEW_REQ_T *>(pArg);
    // The request is read only when it is present. Its view code becomes the sub-command unchecked
    // and its parameter goes into dword 11.
    VLM_CMD_T *pstCmd = pstReq == nullptr ? nullptr
                                          : BuildInquiry(pstPath, pstReq->ucViewCode,
                                                         VDS_NVME_VIEWS_LEN, pstReq->uiParam);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private inq views) build fail");
    }
    return pstCmd;
}

VLM_CMD_T *VDS_NvmeBuildPathTest(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pArg;
    VLM_CMD_T *pstCmd = BuildInquiry(pstPath, VDS_NVME_SUB_PATH_TEST, VDS_NVME_TEST_LEN, 0);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private inq ns) build fail");
    }
    return pstCmd;
}

VLM_CMD_T *VDS_NvmeBuildPhypathTest(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pArg;
    VLM_CMD_T *pstCmd = BuildInquiry(pstPath, VDS_NVME_SUB_PHYPATH_TEST, VDS_NVME_TEST_LEN, 0);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private inq ns) build fail");
    }
    return pstCmd;
}

VLM_CMD_T *VDS_NvmeBuildPrvPathAlarmCmd(LPM_PATH_T *pstPath, void *pArg)
{
    const auto *pstInfo = static_cast<const LPM_PATH_ALARM_INFO_T *>(pArg);
    // Without alarm information no command is allocated, and the failure is reported the same way
    // as a failed allocation.
    VLM_CMD_T *pstCmd = pstInfo == nullptr ? nullptr
                                           : BuildToArray(VDS_NVME_SUB_ALARM, VDS_NVME_ALARM_LEN);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private path alarm) build fail");
        return nullptr;
    }
    uint8_t *pucBuf = VDS_NvmeCmdData(pstCmd);
    VDS_NvmeBuildFillAlarmCmdHead(pucBuf, pstInfo->aucIntfVersion, pstInfo->aucHostSn,
                                  pstInfo->uiAlarmSn, pstInfo->uiOpcode, pstInfo->uiAlarmType);
    // Each of these numbers is cut to its low byte to fit its one-byte field.
    pucBuf[96] = static_cast<uint8_t>(pstInfo->uiControllerId);
    pucBuf[97] = static_cast<uint8_t>(pstInfo->uiBoardId);
    pucBuf[98] = static_cast<uint8_t>(pstInfo->uiPortId);
    pucBuf[99] = static_cast<uint8_t>(pstInfo->uiBoardType);
    pucBuf[100] = static_cast<uint8_t>(pstInfo->uiFrameType);
    pucBuf[101] = static_cast<uint8_t>(pstInfo->uiFrameId);
    pucBuf[102] = pstInfo->ucPortType;
    CopyBounded(pucBuf + 112, pstInfo->szBoardDesc, 16);
    CopyBounded(pucBuf + 128, pstInfo->szPortDesc, 16);
    // The path is used only for its port type. With a null path or another port type the WWN
    // fields stay zero and the alarm is still sent.
    uint32_t uiWidth = pstPath != nullptr ? WwnWidthForPortType(pstPath->ucPathPortType) : 0;
    if (uiWidth > 0) {
        CopyBounded(pucBuf + 144, pstInfo->szTargetWWN, uiWidth);
        CopyBounded(pucBuf + 224, pstInfo->szInitiatorWWN, uiWidth);
    }
    return pstCmd;
}

VLM_CMD_T *VDS_NvmeBuildPrvTpgAlarmCmd(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pstPath;
    const auto *pstInfo = static_cast<const LPM_TPG_ALARM_INFO_T *>(pArg);
    VLM_CMD_T *pstCmd = pstInfo == nullptr ? nullptr
                                           : BuildToArray(VDS_NVME_SUB_ALARM, VDS_NVME_ALARM_LEN);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private tpg alarm) build fail");
        return nullptr;
    }
    uint8_t *pucBuf = VDS_NvmeCmdData(pstCmd);
    VDS_NvmeBuildFillAlarmCmdHead(pucBuf, pstInfo->aucIntfVersion, pstInfo->aucHostSn,
                                  pstInfo->uiAlarmSn, pstInfo->uiOpcode, pstInfo->uiAlarmType);
    // Apart from the head, this alarm carries only the controller; the rest of the 304 bytes stays
    // zero.
    pucBuf[96] = static_cast<uint8_t>(pstInfo->uiControllerId);
    return pstCmd;
}

VLM_CMD_T *VDS_NvmeBuildPrvComTakeoverAlarmCmd(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pstPath;
    const auto *pstInfo = static_cast<const LPM_TPG_ALARM_INFO_T *>(pArg);
    VLM_CMD_T *pstCmd = pstInfo == nullptr ? nullptr
                                           : BuildToArray(VDS_NVME_SUB_ALARM, VDS_NVME_ALARM_LEN);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private common takeover) build fail");
        return nullptr;
    }
    // The common takeover always carries the host key.
    VDS_NvmeBuildFillAlarmCmdHead(VDS_NvmeCmdData(pstCmd), pstInfo->aucIntfVersion, nullptr,
                                  pstInfo->uiAlarmSn, pstInfo->uiOpcode, pstInfo->uiAlarmType);
    return pstCmd;
}

namespace {

// FC entries from byte 192 under the host-information lock; returns D.
uint32_t VDS_NvmeFillHostInfoFcPort(uint8_t *pucBuf)
{
    uint32_t uiCount = 0;
    INTF_KCF_WriteLockForKCFHostInfo();
    USI_LIST_T *pstHead = INTF_KCF_GetHostFcInfoList();
    // The list is circular, so reaching the head again ends the walk. The cap of 16 protects the
    // buffer: 192 + 16 * 128 = 2240, exactly the length of the host information. Further ports are
    // left out.
    for (USI_LIST_T *pstNode = pstHead->pstNext;
         pstNode != pstHead && uiCount < VDS_NVME_HOST_FC_MAX; pstNode = pstNode->pstNext) {
        const auto *pstPort = USI_LIST_ENTRY(pstNode, KCF_FC_PORT_INFO_T, stList);
        // Entries follow each other without gaps: the first starts at byte 192, the second at 320.
        uint8_t *pucEntry = pucBuf + VDS_NVME_HOST_INFO_HEAD_LEN + uiCount * VDS_NVME_HOST_FC_ENTRY_LEN;
        // The WWN and the three texts take 104 of the 128 bytes; the other 24 stay zero.
        std::memcpy(pucEntry, pstPort->aucPortWwn, 8);
        CopyBounded(pucEntry + 8, pstPort->acModel, 32);
        CopyBounded(pucEntry + 40, pstPort->acFirmwareVersion, 32);
        CopyBounded(pucEntry + 72, pstPort->acDriverVersion, 32);
        ++uiCount;
    }
    INTF_KCF_UnLockForKCFHostInfo();
    // Two ports give 192 + 2 * 128 = 448; with no port the result is the bare head length, 192.
    return VDS_NVME_HOST_INFO_HEAD_LEN + uiCount * VDS_NVME_HOST_FC_ENTRY_LEN;
}

void VDS_NvmePrintHostInfoBufferHead(const uint8_t *pucBuf)
{
    // Each text gets one byte more than its field, because a field filled to its end has no NUL
    // and could not be printed directly.
    char acKey[9] = {};
    std::memcpy(acKey, pucBuf + 20, 8);
    char acName[65] = {};
    std::memcpy(acName, pucBuf + 28, 64);
    char acOs[49] = {};
    std::memcpy(acOs, pucBuf + 112, 48);
    // Byte 161 is printed as a character, with a blank in place of zero so that no NUL gets into
    // the log line.
    VDS_BUILD_LOG(KLS_LOG_DEBUG,
                  "V{%u.%u.%u},IFV{%u.%u},CIFV{%u.%u},SN{%s},Name{%s},OV{%s},IPtpye{0x%x},NOF-INI{%c}.",
                  pucBuf[16], pucBuf[17], pucBuf[18], pucBuf[4], pucBuf[5], pucBuf[8], pucBuf[10],
                  acKey, acName, acOs, pucBuf[92], pucBuf[161] != 0 ? pucBuf[161] : ' ');
}

// Bytes 0-191. The texts are copied under the host-information lock: a re-read of the file may
// rewrite them at any time.
void VDS_NvmeFillHostInfoBufferHead(uint8_t *pucBuf, uint32_t uiUsed)
{
    VDS_PutLe16(pucBuf, static_cast<uint16_t>(uiUsed));
    pucBuf[4] = 0x02;
    pucBuf[5] = 0x11;
    uint32_t uiVersion = LPM_GetVXInterfaceVersion();
    // When no version is known, the fixed pair of bytes 4 and 5 is repeated. Otherwise bits 16-23
    // and the low byte are taken: 0x00020011 gives 2 and 0x11.
    pucBuf[8] = uiVersion == 0 ? 2 : static_cast<uint8_t>(uiVersion >> 16);
    pucBuf[10] = uiVersion == 0 ? 0x11 : static_cast<uint8_t>(uiVersion & 0xFF);
    pucBuf[16] = 31;
    pucBuf[17] = 2;
    pucBuf[18] = 48;
    std::memcpy(pucBuf + 20, LPM_GetPRKey(), 8);

    // The address texts are copied to local buffers so that they can be parsed after the lock is
    // released. At most KCF_TEXT_LEN - 1 bytes are copied, so the last byte stays NUL and strlen
    // stops inside the buffer.
    char acIpType[KCF_TEXT_LEN] = {};
    char acIp[KCF_TEXT_LEN] = {};
    KCF_HOST_INFO_T *pstHost = INTF_KCF_GetHostInfo();
    INTF_KCF_WriteLockForKCFHostInfo();
    CopyBounded(pucBuf + 28, pstHost->acHostName, 64);
    CopyBounded(pucBuf + 112, pstHost->acOsVersion, 48);
    std::memcpy(acIpType, pstHost->acIpType, strnlen(pstHost->acIpType, KCF_TEXT_LEN - 1));
    std::memcpy(acIp, pstHost->acIpAddress, strnlen(pstHost->acIpAddress, KCF_TEXT_LEN - 1));
    pucBuf[161] = pstHost->ucNofIniStatus;
    INTF_KCF_UnLockForKCFHostInfo();

    uint8_t ucType = 0;
    if (BAL_IPTypeGet(acIpType, static_cast<uint32_t>(std::strlen(acIpType)), &ucType) != MPI_RET_OK) {
        VDS_BUILD_LOG(KLS_LOG_DEBUG, "Get IP type fail");
        // An unknown type is sent as 0 and the address from byte 96 on stays zero. The reset
        // matters because the failed call was given ucType to write to.
        ucType = 0;
    } else {
        uint32_t uiCount = 0;
        (void)BAL_IPStringToNumber(ucType, acIp, static_cast<uint32_t>(std::strlen(acIp)),
                                   pucBuf + 96, &uiCount);
    }
    pucBuf[92] = ucType;
    // The port list is described by its total length and the size of one entry: with two ports 256
    // and 128, from which the count of 2 follows.
    VDS_PutLe16(pucBuf + 176, static_cast<uint16_t>(uiUsed - VDS_NVME_HOST_INFO_HEAD_LEN));
    VDS_PutLe16(pucBuf + 178, static_cast<uint16_t>(VDS_NVME_HOST_FC_ENTRY_LEN));
    VDS_NvmePrintHostInfoBufferHead(pucBuf);
}

}  // namespace

VLM_CMD_T *VDS_NvmeBuildPrvHostInfoCmd(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pstPath;
    (void)pArg;
    VLM_CMD_T *pstCmd = BuildToArray(VDS_NVME_SUB_HOST_INFO, VDS_NVME_HOST_INFO_LEN);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private send host info) build fail");
        return nullptr;
    }
    uint8_t *pucBuf = VDS_NvmeCmdData(pstCmd);
    // The ports must be filled first, because the head records the number of bytes they used. The
    // command itself is always 2240 bytes long, with zeros after the last port.
    uint32_t uiUsed = VDS_NvmeFillHostInfoFcPort(pucBuf);
    VDS_NvmeFillHostInfoBufferHead(pucBuf, uiUsed);
    return pstCmd;
}

// Writes the data of the code-stream test: a small head, a fixed pattern in the first 512 bytes,
// and repeats of that pattern. Each part is written only if uiLen has room for it, so a short
// buffer is never overrun.
void VDS_NvmeFillStreamBuffer(uint8_t *pucBuf, uint32_t uiLen, uint8_t ucMajor, uint8_t ucMinor)
{
    std::memset(pucBuf, 0, uiLen);
    if (uiLen >= 2) {
        VDS_PutLe16(pucBuf, static_cast<uint16_t>(uiLen));
    }
    if (uiLen > 6) {
        LPM_GetMinInterfaceVersion(ucMajor, ucMinor, &pucBuf[4], &pucBuf[6]);
    }
    // The pattern covers bytes 23 to 470, so the length must exceed 470. Its runs join without
    // gaps: 23 + 167 = 190, 193 + 51 = 244, 246 + 168 = 414 and 417 + 51 = 468.
    if (uiLen > 470) {
        std::memset(pucBuf + 23, 0x7E, 167);
        pucBuf[190] = 0x74;
        pucBuf[191] = 0x7E;
        pucBuf[192] = 0xAB;
        std::memset(pucBuf + 193, 0xB5, 51);
        pucBuf[244] = 0x5E;
        pucBuf[245] = 0x4A;
        std::memset(pucBuf + 246, 0x7E, 168);
        pucBuf[414] = 0x6B;
        pucBuf[415] = 0x7E;
        pucBuf[416] = 0x54;
        std::memset(pucBuf + 417, 0x4A, 51);
        pucBuf[468] = 0xBE;
        pucBuf[469] = 0xB5;
        pucBuf[470] = 0x7E;
    }
    if (uiLen > 1023) {
        // Copies bytes 23-511 to the same place in the second block (512 + 23 = 535, ending at
        // 1023). Its first 23 bytes stay zero, because length and version belong to the first
        // block only.
        std::memcpy(pucBuf + 535, pucBuf + 23, 489);
        // The second block is the source, as it has no head. A length of 4096 gets six copies, at
        // 1024 to 3584; a rest shorter than 512 bytes would stay zero.
        for (uint32_t uiOff = 1024; uiOff + 512 <= uiLen; uiOff += 512) {
            std::memcpy(pucBuf + uiOff, pucBuf + 512, 512);
        }
    }
}

VLM_CMD_T *VDS_NvmeBuildPrvSendStreamCmd(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pArg;
    // The stream length of the path is in units of 1024 bytes, so 4 means 4096. A length of 0
    // builds nothing and returns null. Unlike the alarm builders, this one needs a valid path.
    uint32_t uiLen = pstPath->uiCodeStreamLen * 1024;
    VLM_CMD_T *pstCmd = uiLen == 0 ? nullptr : BuildToArray(VDS_NVME_SUB_STREAM, uiLen);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private send stream) build fail");
        return nullptr;
    }
    // Elements 0 and 2 of the array version are passed as major and minor.
    VDS_NvmeFillStreamBuffer(VDS_NvmeCmdData(pstCmd), uiLen, pstPath->aucArrayVersion[0],
                             pstPath->aucArrayVersion[2]);
    return pstCmd;
}

VLM_CMD_T *VDS_NvmeBuildPrvReceiveStreamCmd(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pArg;
    uint32_t uiLen = pstPath->uiCodeStreamLen * 1024;
    VDS_NVME_CMD_TEMPLATE_T stTpl;
    SetupTemplate(&stTpl, VDS_NVME_OPC_WRITE, 0, VDS_NVME_SUB_STREAM, uiLen, 0);
    // The buffer is not prepared here, since the answer of the array will fill it.
    VLM_CMD_T *pstCmd = uiLen == 0 ? nullptr : VDS_NvmeBuildVxCmd(&stTpl, VLM_CMD_DIR_READ, uiLen);
    if (pstCmd == nullptr) {
        VDS_BUILD_LOG(KLS_LOG_ERROR, "nvme cmd(private receive stream) build fail");
    }
    return pstCmd;
}

// The entries are positional and share one signature, so two swapped builders would still compile
// but produce the wrong command. The inquiry builders are not in the table and have to be passed
// by name.
const VDS_BUILD_CMDS_T g_vdsNvmeBuildCmds = {{
    VDS_NvmeBuildPathTest,
    VDS_NvmeBuildPhypathTest,
    VDS_NvmeBuildPrvPathAlarmCmd,
    VDS_NvmeBuildPrvTpgAlarmCmd,
    VDS_NvmeBuildPrvComTakeoverAlarmCmd,
    VDS_NvmeBuildPrvHostInfoCmd,
    VDS_NvmeBuildPrvSendStreamCmd,
    VDS_NvmeBuildPrvReceiveStreamCmd,
}};
