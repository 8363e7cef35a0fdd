// The single-controller alarm of an array: the count of controllers that still have usable
// paths, the debounced machine over it, the array-level command builder, and the test that lets
// the resend drop a create that has lost its reason.
#include <cstdlib>
#include <cstring>

#include "uil_alarm.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Only the start of the status text is compared, so longer words with the same beginning, such as
// "Faulty" or "Disabled", are refused too. Other texts, an empty one included, count as usable.
bool Usable(const UIL_ALARM_PATH_T *path)
{
    return strncmp(path->szStatus, "Fault", 5) != 0 && strncmp(path->szStatus, "Disable", 7) != 0;
}

// Sets a state together with its wait, so that the new state does not inherit the time left over
// from the previous one. A counter of 0 means that the next step finds no wait left.
void SetState(UIL_ALARM_ARRAY_T *array, uint32_t state, int32_t counter)
{
    array->uiAlarmState = state;
    array->iStableTimeLeft = counter;
}

// Takes the port type of the first path on the controller whatever that path's status, so a
// controller whose paths have all failed still yields its type. The result is 0 when the array has
// no path on it.
uint32_t PortTypeOf(const UIL_ALARM_ARRAY_T *array, uint32_t ctrl)
{
    const UIL_LIST_HEAD_T *head = &array->stPathList;
    for (const UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        // The cast holds only while the list node is the first member of the path record.
        const auto *path = reinterpret_cast<const UIL_ALARM_PATH_T *>(node);
        if (path->uiCtrlId == ctrl) {
            return path->uiPortType;
        }
    }
    return 0;
}

}  // namespace

// Counts controllers, not paths: usable paths on controllers 0, 0 and 3 give a count of 2. *ctrl
// is written only when the count is exactly 1, so callers set it beforehand.
void UIL_Alarm_GetCtrlCount(const UIL_ALARM_ARRAY_T *array, uint32_t *ctrl, uint32_t *count)
{
    uint32_t perCtrl[UIL_ALARM_CTRL_TABLE] = {0};
    const UIL_LIST_HEAD_T *head = &array->stPathList;
    for (const UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        const auto *path = reinterpret_cast<const UIL_ALARM_PATH_T *>(node);
        if (!Usable(path) || path->uiLunNum == 0) {
            continue;
        }
        // The id indexes a fixed table, so this test must come before the increment; an id equal
        // to the table size is already out of range.
        if (path->uiCtrlId >= UIL_ALARM_CTRL_TABLE) {
            UIL_LOG(KLS_LOG_WARN, "array{%u} path{%u} controller id{%u} out of range, not counted",
                    array->uiArrayId, path->uiPathId, path->uiCtrlId);
            continue;
        }
        ++perCtrl[path->uiCtrlId];
    }
    uint32_t found = 0, last = 0;
    for (uint32_t i = 0; i < UIL_ALARM_CTRL_TABLE; ++i) {
        if (perCtrl[i] != 0) {
            ++found;
            last = i;
        }
    }
    if (found == 1) {
        *ctrl = last;
    }
    *count = found;
}

// A count of 0 matches neither branch, so a pending or raised alarm stays as it is while no
// controller is usable. The steps only read the remaining stable time or set it anew; they do not
// count it down.
void UIL_Alarm_SingleCtrlProcess(UIL_ALARM_ARRAY_T *array)
{
    uint32_t ctrl = 0, count = 0;
    UIL_Alarm_GetCtrlCountFn()(array, &ctrl, &count);
    if (count > 1) {
        UIL_Alarm_SingleCtrlProcessDouble(array);
    } else if (count == 1) {
        UIL_Alarm_SingleCtrlProcessSingle(array, ctrl);
    }
}

void UIL_Alarm_SingleCtrlProcessDouble(UIL_ALARM_ARRAY_T *array)
{
    switch (array->uiAlarmState) {
        case UIL_ALARM_STATE_SINGLE_CTRL_CLEAR_PENDING:
            // If the array falls back to one controller during this wait,
            // UIL_Alarm_SingleCtrlProcessSingle takes over the state, and no clear has been sent
            // yet.
            if (array->iStableTimeLeft > 0) {
                return;
            }
            array->uiAlarmState = UIL_ALARM_STATE_NONE;
            UIL_LOG(KLS_LOG_INFO, "array{%s} recover single controller alarm",
                    VX_ESC(array->aucArraySn));
            (void)UIL_Alarm_CreateArrayAlarmCmd(array, UIL_ALARM_TYPE_SINGLE_CTRL,
                                                UIL_ALARM_OPCODE_CLEAR);
            return;
        case UIL_ALARM_STATE_SINGLE_CTRL_RAISED:
            SetState(array, UIL_ALARM_STATE_SINGLE_CTRL_CLEAR_PENDING, UIL_Alarm_GetStableTime());
            return;
        // No array-level alarm is outstanding in this state, so the pending raise is abandoned and
        // the clear goes out once for each path instead of once for the array.
        case UIL_ALARM_STATE_SINGLE_CTRL_PENDING: {
            SetState(array, UIL_ALARM_STATE_NONE, 0);
            UIL_LIST_HEAD_T *head = &array->stPathList;
            for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
                (void)UIL_Alarm_CreatePathAlarmCmd(reinterpret_cast<UIL_ALARM_PATH_T *>(node),
                                                   UIL_ALARM_TYPE_SINGLE_CTRL,
                                                   UIL_ALARM_OPCODE_CLEAR);
                UIL_LOG(KLS_LOG_INFO, "array{%s} create single controller alarm recover for each path",
                        VX_ESC(array->aucArraySn));
            }
            return;
        }
        default: return;
    }
}

void UIL_Alarm_SingleCtrlProcessSingle(UIL_ALARM_ARRAY_T *array, uint32_t ctrl)
{
    switch (array->uiAlarmState) {
        case UIL_ALARM_STATE_SINGLE_CTRL_CLEAR_PENDING:
            // The alarm already reported names this controller and still holds, so the state goes
            // back without a new command.
            if (array->uiAlarmCtrlId == ctrl) {
                SetState(array, UIL_ALARM_STATE_SINGLE_CTRL_RAISED, 0);
                return;
            }
            // The clear is built while uiAlarmCtrlId still names the old controller, because the
            // command copies the id from the array. The id is replaced only when the pending state
            // raises the next alarm.
            UIL_LOG(KLS_LOG_INFO,
                    "array{%s} single controller alarm exchange when recover, clear old single alarm",
                    VX_ESC(array->aucArraySn));
            (void)UIL_Alarm_CreateArrayAlarmCmd(array, UIL_ALARM_TYPE_SINGLE_CTRL,
                                                UIL_ALARM_OPCODE_CLEAR);
            // With a counter of 0, the next step that finds one controller raises the new alarm
            // without another stable time.
            SetState(array, UIL_ALARM_STATE_SINGLE_CTRL_PENDING, 0);
            return;
        case UIL_ALARM_STATE_SINGLE_CTRL_RAISED:
            if (array->uiAlarmCtrlId == ctrl) {
                return;
            }
            UIL_LOG(KLS_LOG_INFO, "array{%s} single controller alarm exchange, clear old single alarm",
                    VX_ESC(array->aucArraySn));
            (void)UIL_Alarm_CreateArrayAlarmCmd(array, UIL_ALARM_TYPE_SINGLE_CTRL,
                                                UIL_ALARM_OPCODE_CLEAR);
            SetState(array, UIL_ALARM_STATE_SINGLE_CTRL_PENDING, 0);
            return;
        case UIL_ALARM_STATE_SINGLE_CTRL_PENDING:
            if (array->iStableTimeLeft > 0) {
                return;
            }
            array->uiAlarmState = UIL_ALARM_STATE_SINGLE_CTRL_RAISED;
            // Must be set before the command is built, which reads it. The id comes from this
            // call, so if the remaining controller changed during the wait, the alarm names the
            // latest one.
            array->uiAlarmCtrlId = ctrl;
            array->uiAlarmSerial = UIL_Alarm_GetSerialNumber();
            UIL_Alarm_IncSerialNumber();
            UIL_LOG(KLS_LOG_INFO, "array{%s} create single controller alarm",
                    VX_ESC(array->aucArraySn));
            (void)UIL_Alarm_CreateArrayAlarmCmd(array, UIL_ALARM_TYPE_SINGLE_CTRL,
                                                UIL_ALARM_OPCODE_CREATE);
            return;
        default:
            SetState(array, UIL_ALARM_STATE_SINGLE_CTRL_PENDING, UIL_Alarm_GetStableTime());
            return;
    }
}

// The command is freed here only when a copy fails; once handed to
// UIL_Alarm_DeliverOrQueueAlarmCmd it is not touched again.
int32_t UIL_Alarm_CreateArrayAlarmCmd(UIL_ALARM_ARRAY_T *array, uint32_t type, uint32_t opcode)
{
    UIL_ALARM_CMD_T *cmd = UIL_Alarm_AllocAlarmCmd();
    if (cmd == nullptr) {
        return MPI_RET_FAIL;
    }
    cmd->uiSerial = UIL_Alarm_GetSerialNumber();
    cmd->uiOpcode = opcode;
    cmd->uiCtrlId = array->uiAlarmCtrlId;
    cmd->uiArrayId = array->uiArrayId;
    cmd->uiPortType = PortTypeOf(array, cmd->uiCtrlId);
    const bool arrayLevel =
        type == UIL_ALARM_TYPE_SINGLE_CTRL || type == UIL_ALARM_TYPE_LUN_PATH_NOT_REDUNDANT;
    // The vendor text is copied only for the two array-level types; for others the second copy is
    // skipped.
    if (memcpy_s(cmd->szArraySn, sizeof(cmd->szArraySn), array->aucArraySn, UIL_ALARM_SN_CHARS) !=
            EOK ||
        (arrayLevel && memcpy_s(cmd->szVendorText, sizeof(cmd->szVendorText), array->szVendorText,
                                UIL_ALARM_VENDOR_LEN - 1) != EOK)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "memcpy_s failed");
        free(cmd);
        return MPI_RET_FAIL;
    }
    cmd->uiAlarmType = type;
    return UIL_Alarm_DeliverOrQueueAlarmCmd(cmd);
}

// A pending clear still counts as raised, because the clear command has not been sent yet.
bool UIL_Alarm_IsSingleCtrlAlarmRaised(const UIL_ALARM_ARRAY_T *array)
{
    return array->uiAlarmState == UIL_ALARM_STATE_SINGLE_CTRL_RAISED ||
           array->uiAlarmState == UIL_ALARM_STATE_SINGLE_CTRL_CLEAR_PENDING;
}

// True tells the caller to drop the command. Clears, other alarm types and commands whose array
// cannot be found give false and are kept.
bool UIL_Alarm_IsDeleteSingleCtrlAlarm(const UIL_ALARM_CMD_T *cmd)
{
    if (cmd->uiAlarmType != UIL_ALARM_TYPE_SINGLE_CTRL || cmd->uiOpcode != UIL_ALARM_OPCODE_CREATE) {
        return false;
    }
    UIL_ALARM_ARRAY_T *array = UIL_Alarm_LookupArrayById(cmd->uiArrayId);
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "array{%u} lookup fail", cmd->uiArrayId);
        return false;
    }
    uint32_t ctrl = 0, count = 0;
    UIL_Alarm_GetCtrlCountFn()(array, &ctrl, &count);
    if (count <= 1) {
        return false;
    }
    UIL_LOG(KLS_LOG_INFO, "array{%u} has more than 1 controllers, will delete the single ctrl alarm.",
            cmd->uiArrayId);
    return true;
}
