// The pending queue of alarm commands the driver refused: opposite commands of one alarm
// cancel out, commands of a removed path or array go with it, and every cycle offers the rest
// again unless their reason has gone.
#include <cstdlib>
#include <cstring>

#include "uil_alarm.h"
#include "vx_escape.h"

namespace {

// Valid only while stList is the first member of the command record.
UIL_ALARM_CMD_T *Cmd(UIL_LIST_HEAD_T *node)
{
    return reinterpret_cast<UIL_ALARM_CMD_T *>(node);
}

// Unlinks before freeing so the queue never points at freed memory. The command is gone
// afterwards, so a loop must have saved its next node or stop.
void Remove(UIL_ALARM_CMD_T *cmd)
{
    UIL_ListDel(&cmd->stList);
    free(cmd);
}

// The type and opcode tests come first because UIL_Alarm_JudgeAlarmCmdIsDelete checks neither, and
// it logs a match as a cancelled pair.
bool Opposite(const UIL_ALARM_CMD_T *a, const UIL_ALARM_CMD_T *b)
{
    return a->uiAlarmType == b->uiAlarmType && a->uiOpcode != b->uiOpcode &&
           UIL_Alarm_JudgeAlarmCmdIsDelete(a, b);
}

}  // namespace

// Tells whether two commands concern the same object, using only the first one's type to choose
// the key. Path alarms compare both WWNs and the controller; other types compare the array serial
// and the controller. Callers must check for equal types and differing opcodes themselves.
bool UIL_Alarm_JudgeAlarmCmdIsDelete(const UIL_ALARM_CMD_T *a, const UIL_ALARM_CMD_T *b)
{
    if (a->uiAlarmType == UIL_ALARM_TYPE_PATH_DISCONNECT ||
        a->uiAlarmType == UIL_ALARM_TYPE_PATH_DEGRADE) {
        if (strncmp(a->szInitiatorWwn, b->szInitiatorWwn, UIL_ALARM_WWN_LEN) != 0 ||
            strncmp(a->szTargetWwn, b->szTargetWwn, UIL_ALARM_WWN_LEN) != 0 ||
            a->uiCtrlId != b->uiCtrlId) {
            return false;
        }
        UIL_LOG(KLS_LOG_INFO,
                "phypath{hba:%s, target:%s} have create and recover alarm{type:%u} at same time\n}",
                VX_ESC(a->szInitiatorWwn), VX_ESC(a->szTargetWwn), a->uiAlarmType);
        return true;
    }
    if (strncmp(a->szArraySn, b->szArraySn, UIL_ALARM_SN_CHARS) != 0 || a->uiCtrlId != b->uiCtrlId) {
        return false;
    }
    UIL_LOG(KLS_LOG_INFO, "array{sn:%s} have create and recover alarm{type:%u} at same time\n}",
            VX_ESC(a->szArraySn), a->uiAlarmType);
    return true;
}

// Removes the first queued command that is the opposite of cmd and returns 1, or returns 0 if
// there is none. It works in both directions, a create against a queued clear too. The cmd passed
// in is neither queued nor freed here.
int32_t UIL_Alarm_DeleteCreateAlarmForRecoverAlarm(const UIL_ALARM_CMD_T *cmd)
{
    UIL_LIST_HEAD_T *head = UIL_Alarm_GetCmdQueue();
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        UIL_ALARM_CMD_T *queued = Cmd(node);
        if (queued->uiAlarmType != cmd->uiAlarmType || queued->uiOpcode == cmd->uiOpcode ||
            !UIL_Alarm_JudgeAlarmCmdIsDelete(cmd, queued)) {
            continue;
        }
        UIL_LOG(KLS_LOG_INFO,
                "Delete alarm cmd{type:%u opcode:%u} for create and recover exist at same time",
                queued->uiAlarmType, queued->uiOpcode);
        Remove(queued);
        // The loop has to end here, because node was just freed and its next pointer can no longer
        // be read.
        return 1;
    }
    return 0;
}

// Marks first and deletes in a second pass. With create, create, clear for one alarm, the clear is
// the opposite of both creates, so all three are marked and removed; deleting pair by pair would
// leave one create behind and free nodes the nested loops still stand on.
void UIL_Alarm_DeleteAlarmCreateAndRecover(void)
{
    UIL_LIST_HEAD_T *head = UIL_Alarm_GetCmdQueue();
    for (UIL_LIST_HEAD_T *a = head->next; a != head; a = a->next) {
        for (UIL_LIST_HEAD_T *b = head->next; b != head; b = b->next) {
            if (a != b && Opposite(Cmd(a), Cmd(b))) {
                Cmd(a)->bCancelMark = 1;
                Cmd(b)->bCancelMark = 1;
            }
        }
    }
    // The next node is saved before the body runs, since Remove frees the current one.
    for (UIL_LIST_HEAD_T *node = head->next, *next = node->next; node != head;
         node = next, next = node->next) {
        if (Cmd(node)->bCancelMark == 1) {
            UIL_LOG(KLS_LOG_INFO,
                    "Delete alarm cmd{type:%u opcode:%u} for create and recover exist at same queue",
                    Cmd(node)->uiAlarmType, Cmd(node)->uiOpcode);
            Remove(Cmd(node));
        }
    }
}

// Drops the queued commands of one path (mode 1) or one array (mode 0); another mode matches
// nothing. The key is untyped and cast according to mode, so the two must agree. A null key does
// nothing.
void UIL_Alarm_DeleteAlarmCmd(const void *key, uint8_t mode)
{
    if (key == nullptr) {
        return;
    }
    UIL_LIST_HEAD_T *head = UIL_Alarm_GetCmdQueue();
    for (UIL_LIST_HEAD_T *node = head->next, *next = node->next; node != head;
         node = next, next = node->next) {
        UIL_ALARM_CMD_T *cmd = Cmd(node);
        const bool match =
            mode == 1   ? UIL_Alarm_CmdMatchPath(cmd, static_cast<const UIL_ALARM_PATH_T *>(key))
            : mode == 0 ? UIL_Alarm_CmdMatchArray(cmd, static_cast<const UIL_ALARM_ARRAY_T *>(key))
                        : false;
        if (match) {
            UIL_LOG(KLS_LOG_INFO, "Delete alarm cmd{type:%u opcode:%u} from queue success",
                    cmd->uiAlarmType, cmd->uiOpcode);
            Remove(cmd);
        }
    }
}

// Array-level alarms never match, so removing one path does not discard an alarm that concerns the
// whole array. Unlike the cancelling test, the controller is not compared: the WWN pair is enough.
bool UIL_Alarm_CmdMatchPath(const UIL_ALARM_CMD_T *cmd, const UIL_ALARM_PATH_T *path)
{
    if (cmd->uiAlarmType == UIL_ALARM_TYPE_SINGLE_CTRL ||
        cmd->uiAlarmType == UIL_ALARM_TYPE_LUN_PATH_NOT_REDUNDANT) {
        return false;
    }
    return strncmp(cmd->szInitiatorWwn, path->szInitiatorWwn, UIL_ALARM_WWN_LEN) == 0 &&
           strncmp(cmd->szTargetWwn, path->szTargetWwn, UIL_ALARM_WWN_LEN) == 0;
}

// The counterpart for arrays: only the two array-level types can match, so queued path alarms
// survive this mode even if they carry the same array serial.
bool UIL_Alarm_CmdMatchArray(const UIL_ALARM_CMD_T *cmd, const UIL_ALARM_ARRAY_T *array)
{
    if (cmd->uiAlarmType != UIL_ALARM_TYPE_SINGLE_CTRL &&
        cmd->uiAlarmType != UIL_ALARM_TYPE_LUN_PATH_NOT_REDUNDANT) {
        return false;
    }
    return strncmp(cmd->szArraySn, array->aucArraySn, UIL_ALARM_SN_CHARS) == 0;
}

// Goes through the queue in order and either drops, sends or keeps each command. The first branch
// that applies wins, so the reasons for dropping are tested before the driver is tried.
void UIL_Alarm_SendFailedAlarmCmdToKernel(void)
{
    UIL_LIST_HEAD_T *head = UIL_Alarm_GetCmdQueue();
    for (UIL_LIST_HEAD_T *node = head->next, *next = node->next; node != head;
         node = next, next = node->next) {
        UIL_ALARM_CMD_T *cmd = Cmd(node);
        const uint32_t type = cmd->uiAlarmType, opcode = cmd->uiOpcode;
        // May be null for an array no longer known. The branches that read or reset the array
        // check for that, while the path check and the sending still apply to its commands.
        UIL_ALARM_ARRAY_T *array = UIL_Alarm_LookupArrayById(cmd->uiArrayId);
        if (array != nullptr && (array->uiCapability & UIL_ALARM_CAP_ALARM) == 0) {
            UIL_LOG(KLS_LOG_INFO, "Delete alarm cmd{type:%u opcode:%u} for array version updates.",
                    type, opcode);
            Remove(cmd);
        } else if (UIL_Alarm_IsDeletePathDisconnectAlarm(cmd)) {
            UIL_LOG(KLS_LOG_INFO,
                    "Delete path disconnect alarm cmd{type:%u opcode:%u} for path recover.", type,
                    opcode);
            Remove(cmd);
        } else if (array != nullptr && UIL_Alarm_IsDeleteSingleCtrlAlarm(cmd)) {
            UIL_LOG(KLS_LOG_INFO,
                    "Delete single controller alarm cmd{type:%u opcode:%u} for controller recover.",
                    type, opcode);
            // The array's state is reset along with the dropped command, so its machine does not
            // go on from an alarm whose command has gone.
            array->uiAlarmState = UIL_ALARM_STATE_NONE;
            array->iStableTimeLeft = 0;
            Remove(cmd);
        } else if (array != nullptr && UIL_Alarm_IsDeleteLunPathNotRedundantAlarm(cmd)) {
            UIL_LOG(KLS_LOG_INFO,
                    "Delete lun path not redundant alarm cmd{type:%u opcode:%u} for array recover.",
                    type, opcode);
            array->uiAlarmState = UIL_ALARM_STATE_NONE;
            array->iStableTimeLeft = 0;
            Remove(cmd);
        } else {
            const int32_t ret = UIL_Alarm_SendAlarmToKernel(cmd);
            if (ret == MPI_RET_OK) {
                UIL_LOG(KLS_LOG_INFO,
                        "Send alarm cmd{type:%u opcode:%u} to kernel from queue by IOCTL success",
                        type, opcode);
                Remove(cmd);
            } else {
                // The command stays in place and is offered again next cycle. The loop goes on, so
                // one refusal does not hold up the commands behind it.
                UIL_LOG(KLS_LOG_ERROR,
                        "Send alarm cmd{type:%u opcode:%u} to kernel from queue by IOCTL fail. ret "
                        "{%d}.",
                        type, opcode, ret);
            }
        }
    }
}
