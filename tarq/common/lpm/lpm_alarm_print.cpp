// Log prints of alarms: the request as the alarm service sent it, and the alarm data that a
// SCSI alarm command carried to the array.
#include <cstring>

#include "bal_convert.h"
#include "kls_print.h"
#include "lpm_alarm.h"
#include "lpm_path.h"
#include "lpm_topology.h"
#include "vds_scsi_cmd.h"
#include "vlm_cmd.h"
#include "vx_escape.h"
#include "vxioc_common.h"

// Writes alarms to the log at two points of their way. The first print shows the request's fields
// before the command is sent. The second decodes the bytes a SCSI command carried, at fixed
// offsets, and chooses the message by the alarm type found in them, since the types do not fill
// the same fields. Both only read what they are given.
#define LPM_ALARM_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 91, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Indexed by the LPM_ALARM_TYPE_ constants, so the order must follow their values.
const char *const g_vxiocAlarmTypeList[LPM_ALARM_TYPE_NAMES] = {
    "unknown type",   "single controller", "path disconnect",
    "path degrade",   "common takeover",   "lun path not redundant",
};

const char *const g_lpmPathPortList[LPM_PATH_PORT_NAMES] = {
    "min", "fc", "sas", "iscsi", "fcoe", "ib", "unkown", "max",
};

namespace {

constexpr uint32_t LPM_SECURE_WWN_LEN = 256;
constexpr uint16_t LPM_CMD_FLAG_NVME = 1u << 9;
// Alarm data of the SCSI vendor page: where each field sits.
constexpr uint32_t ALARM_SN = 27;
constexpr uint32_t ALARM_ACTION = 31;
constexpr uint32_t ALARM_TYPE = 32;
constexpr uint32_t ALARM_HOST_SN = 33;
constexpr uint32_t ALARM_PORT_TYPE = 105;
// Shares offset 106 with the target WWN: a single controller alarm has its controller byte there,
// a path alarm the first WWN character. The type must be known before this byte is read.
constexpr uint32_t ALARM_CTRL = 106;
constexpr uint32_t ALARM_TARGET_WWN = 106;
// The target WWN's 32 bytes end right before this one, 106 + 32 = 138.
constexpr uint32_t ALARM_INIT_WWN = 138;
constexpr uint32_t ALARM_BOARD_TYPE = 173;
constexpr uint32_t ALARM_BOARD_ID = 171;
constexpr uint32_t ALARM_PORT_ID = 172;
constexpr uint32_t ALARM_FRAME_TYPE = 174;
constexpr uint32_t ALARM_FRAME_ID = 175;
constexpr uint32_t ALARM_BOARD_DESC = 176;
constexpr uint32_t ALARM_PORT_DESC = 192;
// One past the last field, 192 + 16 = 208. A buffer of at least this length covers every offset
// above.
constexpr uint32_t ALARM_DATA_END = 208;

const char *AlarmTypeName(uint32_t uiType)
{
    // Type 0 and anything from 6 up give "unknown type", so a byte from the command cannot index
    // past the table.
    return uiType >= 1 && uiType < LPM_ALARM_TYPE_NAMES ? g_vxiocAlarmTypeList[uiType] : "unknown type";
}

const char *PortName(uint32_t uiPort)
{
    // Port 0 gives "unknown type" and not the table's "min"; 7 still gives "max".
    return uiPort >= 1 && uiPort < LPM_PATH_PORT_NAMES ? g_lpmPathPortList[uiPort] : "unknown type";
}

// A text of the alarm data, at most uiWidth characters.
void Text(char *pcOut, const uint8_t *pucData, uint32_t uiWidth)
{
    // The output must hold uiWidth + 1 bytes; clearing them all leaves a terminator even when the
    // text fills its width.
    std::memset(pcOut, 0, uiWidth + 1);
    std::memcpy(pcOut, pucData, strnlen(reinterpret_cast<const char *>(pucData), uiWidth));
}

}  // namespace

void LPM_DFTPrintAlarmCmd(const VXIOC_DATA_ALARM_INFO_ST *pstAlarm)
{
    char szIni[LPM_SECURE_WWN_LEN] = {};
    char szTgt[LPM_SECURE_WWN_LEN] = {};
    // One byte more than the field, zeroed first, so a WWN that fills the field still ends in a
    // terminator before it is converted.
    char szIniRaw[sizeof(pstAlarm->szInitiatorWwn) + 1] = {};
    char szTgtRaw[sizeof(pstAlarm->szTargetWwn) + 1] = {};
    std::memcpy(szIniRaw, pstAlarm->szInitiatorWwn, strnlen(pstAlarm->szInitiatorWwn, sizeof(pstAlarm->szInitiatorWwn)));
    std::memcpy(szTgtRaw, pstAlarm->szTargetWwn, strnlen(pstAlarm->szTargetWwn, sizeof(pstAlarm->szTargetWwn)));
    const auto ucPort = static_cast<uint8_t>(pstAlarm->uiPortType);
    // The WWNs are logged in the form this conversion returns, not as they stand in the request.
    LPM_ConvertPortStrToSecure(szIni, sizeof(szIni), szIniRaw, ucPort);
    LPM_ConvertPortStrToSecure(szTgt, sizeof(szTgt), szTgtRaw, ucPort);
    // The serial may fill its field without a terminator, so its length is measured within the
    // field and passed to the print.
    const int iSnLen = static_cast<int>(strnlen(pstAlarm->szArraySn, sizeof(pstAlarm->szArraySn)));
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "%s", "=====================print alarm info begin===================");
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm array id[%u]", pstAlarm->uiArrayId);
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm array sn[%s]", VX_ESCL(pstAlarm->szArraySn, iSnLen));
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm port type[%u]", pstAlarm->uiPortType);
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm serial num[%u]", pstAlarm->uiSerial);
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm alarm type[%u]", pstAlarm->uiAlarmType);
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm alarm opcode[%u]", pstAlarm->uiOpcode);
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm controller id[%u]", pstAlarm->uiCtrlId);
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm board type[%u]", pstAlarm->uiBoardType);
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm board id[%u]", pstAlarm->uiBoardId);
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm port  id[%u]", pstAlarm->uiPortId);
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm hba wwn[%s]", VX_ESC(szIni));
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "alarm target wwn[%s]", VX_ESC(szTgt));
    LPM_ALARM_LOG(KLS_LOG_DEBUG, "%s", "=====================print alarm info end===================");
}

void LPM_IoctlAlarmPrint(const VLM_CMD_T *pstCmd, const LPM_PATH_T *pstPath)
{
    (void)pstPath;
    // The offsets belong to the SCSI layout, so NVMe commands are left out, whether marked by the
    // command's flag or by the path's protocol.
    if ((pstCmd->usFlags & LPM_CMD_FLAG_NVME) != 0 || pstPath->ucProtocol == 1) {
        return;
    }
    // The cast is only there because the accessor takes a non-const command; the data is not
    // changed here.
    const uint8_t *pucData = VDS_ScsiCmdData(const_cast<VLM_CMD_T *>(pstCmd));
    if (pucData == nullptr || VDS_ScsiCmdBufLen(pstCmd) < ALARM_DATA_END) {
        return;
    }
    // The serial is stored high byte first: 00 00 01 2C gives 0x12c. The casts keep the shift by
    // 24 unsigned, which matters for a first byte of 0x80 or more.
    const uint32_t uiSn = (static_cast<uint32_t>(pucData[ALARM_SN]) << 24) |
                          (static_cast<uint32_t>(pucData[ALARM_SN + 1]) << 16) |
                          (static_cast<uint32_t>(pucData[ALARM_SN + 2]) << 8) | pucData[ALARM_SN + 3];
    const uint8_t ucAction = pucData[ALARM_ACTION];
    const uint8_t ucType = pucData[ALARM_TYPE];
    const uint8_t ucPort = pucData[ALARM_PORT_TYPE];
    // Any action other than 1 is named "clear alarm"; the raw value is printed beside the name.
    const char *pcAction = ucAction == 1 ? "create alarm" : "clear alarm";
    // Room for two characters for each of the 8 serial bytes and a terminator, 17 in all.
    char szHostSn[2 * 8 + 1] = {};
    (void)BAL_AsciiToString(&pucData[ALARM_HOST_SN], 8, szHostSn, sizeof(szHostSn), 0);
    if (ucType == LPM_ALARM_TYPE_COMMON_TAKEOVER) {
        LPM_ALARM_LOG(KLS_LOG_INFO,
                      "Alarm Information: alarm type is {%s : 0x%x}, action is {%s : 0x%x}, alarm SN is {0x%x}, host SN is {%s}",
                      AlarmTypeName(ucType), ucType, pcAction, ucAction, uiSn, szHostSn);
    }
    if (ucType == LPM_ALARM_TYPE_LUN_NOT_REDUNDANT) {
        LPM_ALARM_LOG(KLS_LOG_INFO,
                      "Alarm Information: alarm type is {%s : 0x%x}, action is {%s : 0x%x}, alarm SN is {0x%x}, port type is {%s : 0x%x}, host SN is {%s}.",
                      AlarmTypeName(ucType), ucType, pcAction, ucAction, uiSn, PortName(ucPort), ucPort,
                      szHostSn);
        return;
    }
    if (ucType == LPM_ALARM_TYPE_SINGLE_CTRL) {
        // The controller byte is a character counted from '1': '2' (0x32) is logged as controller
        // 1, with the raw 0x32 beside it.
        const uint8_t ucCtrl = pucData[ALARM_CTRL];
        LPM_ALARM_LOG(KLS_LOG_INFO,
                      "Alarm Information: alarm type is {%s : 0x%x}, action is {%s : 0x%x}, alarm SN is {0x%x}, port type is {%s : 0x%x}, host SN is {%s}, controller id is {%x : 0x%x}.",
                      AlarmTypeName(ucType), ucType, pcAction, ucAction, uiSn, PortName(ucPort), ucPort,
                      szHostSn, static_cast<uint32_t>(ucCtrl - '1'), ucCtrl);
        return;
    }
    // Each buffer is one byte larger than the width given to Text below, 33 for 32 and 17 for 16,
    // as Text clears width + 1 bytes.
    char szTgt[33] = {};
    char szIni[33] = {};
    char szBoard[17] = {};
    char szPortDesc[17] = {};
    Text(szTgt, &pucData[ALARM_TARGET_WWN], 32);
    Text(szIni, &pucData[ALARM_INIT_WWN], 32);
    Text(szBoard, &pucData[ALARM_BOARD_DESC], 16);
    Text(szPortDesc, &pucData[ALARM_PORT_DESC], 16);
    LPM_ALARM_LOG(KLS_LOG_INFO,
                  "Alarm Information: type{%s : 0x%x}, action{%s : %x}, SN{0x%x}, porttype{%s : 0x%x}, hostSN{%s}, iWWN{%s}, tWWN{%s}, boardtype{%d}, boardid{%d}, portid{%d}, frametype{%d}, frameid{%d}, boarddec{%s}, portdec{%s}.",
                  AlarmTypeName(ucType), ucType, pcAction, ucAction, uiSn, PortName(ucPort), ucPort,
                  szHostSn, szIni, szTgt, pucData[ALARM_BOARD_TYPE], pucData[ALARM_BOARD_ID],
                  pucData[ALARM_PORT_ID], pucData[ALARM_FRAME_TYPE], pucData[ALARM_FRAME_ID], szBoard,
                  szPortDesc);
}
