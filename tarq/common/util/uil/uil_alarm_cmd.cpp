// Alarm commands: packing one command into the driver's common request (sub-command 30) and
// handing it over, and the protocol of the array and path builders (cancel, send or queue).
#include <cstdlib>
#include <cstring>

#include "../../inc/vxioc_common.h"
#include "uil_alarm.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"

namespace {

/* The controller code tells the array family: the QGW family counts from 129, all others from
 * 49. The whole text with its NUL must match, so a longer text that only begins alike does not. */
uint32_t CtrlCode(const UIL_ALARM_CMD_T *cmd)
{
    // With the bases named above, controller 1 becomes 130 for the QGW family and 50 for the
    // others.
    const bool qgw = memcmp(cmd->szVendorText, UIL_ALARM_QGW_TEXT, sizeof(UIL_ALARM_QGW_TEXT)) == 0;
    return cmd->uiCtrlId + (qgw ? UIL_ALARM_CTRL_CODE_QGW : UIL_ALARM_CTRL_CODE_OTHER);
}

// These two types are about a single path, so only they carry the WWN pair to the driver; for
// other types both fields stay zero.
bool IsPathType(uint32_t type)
{
    return type == UIL_ALARM_TYPE_PATH_DISCONNECT || type == UIL_ALARM_TYPE_PATH_DEGRADE;
}

// Clears the whole request first, so fields not set here reach the driver as zero. A false return
// can leave the request half filled, and the caller then gives it up.
bool Fill(VXIOC_DATA_COMMON_ST &req, const UIL_ALARM_CMD_T *cmd)
{
    if (memset_s(&req, sizeof(req), 0, sizeof(req)) != EOK) {
        return false;
    }
    VXIOC_DATA_ALARM_INFO_ST &a = req.unData.stAlarm;
    a.uiSerial = cmd->uiSerial;
    a.uiAlarmType = cmd->uiAlarmType;
    a.uiOpcode = cmd->uiOpcode;
    a.uiBoardType = cmd->uiBoardType;
    a.uiBoardId = cmd->uiBoardId;
    a.uiPortId = cmd->uiPortId;
    a.uiPortType = cmd->uiPortType;
    a.uiFrameType = cmd->uiFrameType;
    a.uiFrameId = cmd->uiFrameId;
    a.uiPhyPathId = cmd->uiPhyPathId;
    // One byte less than the field is copied and the last one is set by hand, so a description
    // that fills its field still ends with a NUL.
    constexpr uint32_t descChars = UIL_ALARM_DESC_LEN - 1;
    if (memcpy_s(a.szBoardDesc, sizeof(a.szBoardDesc), cmd->szBoardDesc, descChars) != EOK) {
        return false;
    }
    a.szBoardDesc[descChars] = '\0';
    if (memcpy_s(a.szPortDesc, sizeof(a.szPortDesc), cmd->szPortDesc, descChars) != EOK) {
        return false;
    }
    a.szPortDesc[descChars] = '\0';
    a.uiCtrlId = CtrlCode(cmd);
    if (IsPathType(cmd->uiAlarmType) &&
        (memcpy_s(a.szInitiatorWwn, sizeof(a.szInitiatorWwn), cmd->szInitiatorWwn,
                  UIL_ALARM_WWN_SENT) != EOK ||
         memcpy_s(a.szTargetWwn, sizeof(a.szTargetWwn), cmd->szTargetWwn, UIL_ALARM_WWN_SENT) !=
             EOK)) {
        return false;
    }
    if (memset_s(a.szHostSerial, sizeof(a.szHostSerial), 0, sizeof(a.szHostSerial)) != EOK) {
        return false;
    }
    a.uiArrayId = cmd->uiArrayId;
    return memcpy_s(a.szArraySn, sizeof(a.szArraySn), cmd->szArraySn, UIL_ALARM_SN_CHARS) == EOK;
}

}  // namespace

// Leaves the command itself untouched and with its owner, so a failed one can be queued. Any
// driver error is returned as MPI_RET_FAIL; the driver's own code appears only in the log.
int32_t UIL_Alarm_SendAlarmToKernel(const UIL_ALARM_CMD_T *cmd)
{
    if (cmd == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Parameter is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_COMMON_ST req;
    if (!Fill(req, cmd)) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    // Set after Fill, which would otherwise wipe it along with the rest of the request.
    req.uiSubCmd = UIL_ALARM_SUBCMD;
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &req, sizeof(req));
    if (ret == MPI_RET_OK) {
        return MPI_RET_OK;
    }
    UIL_LOG(KLS_LOG_ERROR, "Send alarm info to kernel array{%u} by IOCTL fail. ret {%d}.",
            cmd->uiArrayId, ret);
    return MPI_RET_FAIL;
}

// The zeroed memory matters to the builders: they leave fields that don't apply to a type unset
// and copy some texts without adding a NUL.
UIL_ALARM_CMD_T *UIL_Alarm_AllocAlarmCmd(void)
{
    auto *cmd = static_cast<UIL_ALARM_CMD_T *>(malloc(sizeof(UIL_ALARM_CMD_T)));
    if (cmd == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for Alarm Cmd fail");
        return nullptr;
    }
    if (memset_s(cmd, sizeof(*cmd), 0, sizeof(*cmd)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "memset_s failed");
        free(cmd);
        return nullptr;
    }
    UIL_ListInit(&cmd->stList);
    return cmd;
}

// Takes over any command that is not null: it is freed once cancelled or sent, and linked into the
// queue when sending fails. The caller must not touch or free it afterwards, whatever the result.
int32_t UIL_Alarm_DeliverOrQueueAlarmCmd(UIL_ALARM_CMD_T *cmd)
{
    if (cmd == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // Comes before sending: when a create and its recover cancel each other out, the driver needs
    // to hear of neither.
    if (UIL_Alarm_DeleteCreateAlarmForRecoverAlarm(cmd) == 1) {
        UIL_LOG(KLS_LOG_INFO,
                "Delete alarm cmd{type:%u opcode:%u} for create and recover exist at same time",
                cmd->uiAlarmType, cmd->uiOpcode);
        free(cmd);
        return MPI_RET_OK;
    }
    const int32_t ret = UIL_Alarm_SendAlarmToKernel(cmd);
    if (ret == MPI_RET_OK) {
        UIL_LOG(KLS_LOG_INFO, "Send alarm cmd{type:%u opcode:%u} to kernel by IOCTL success",
                cmd->uiAlarmType, cmd->uiOpcode);
        free(cmd);
        return MPI_RET_OK;
    }
    UIL_LOG(KLS_LOG_ERROR, "Send alarm cmd{type:%u opcode:%u} to kernel by IOCTL fail. ret {%d}.",
            cmd->uiAlarmType, cmd->uiOpcode, ret);
    // An error returned from here does not mean the command is lost; it waits in the queue, so
    // building it again would double it.
    UIL_ListAddTail(&cmd->stList, UIL_Alarm_GetCmdQueue());
    return ret;
}
