// The LUN path redundancy alarm of an array: raised once the driver has reported LUNs without
// redundant paths for the stable time, cleared once they have been redundant for as long; and
// the test that lets the resend drop a create that has lost its reason.
#include "uil_alarm.h"
#include "vx_escape.h"

// One step of the state machine per call. The flag and the remaining time are both renewed by
// UIL_Alarm_UpdateInfoForExistArray; the steps here only start, test or reset the wait.
void UIL_Alarm_LunPathProcess(UIL_ALARM_ARRAY_T *array)
{
    if (array->lunPathNotRedundantFlag != 0) {
        UIL_Alarm_LunPathProcessNotRedundant(array);
    } else {
        UIL_Alarm_LunPathProcessRedundant(array);
    }
}

void UIL_Alarm_LunPathProcessNotRedundant(UIL_ALARM_ARRAY_T *array)
{
    switch (array->uiAlarmState) {
        case UIL_ALARM_STATE_LUN_PATH_CLEAR_PENDING:
        case UIL_ALARM_STATE_LUN_PATH_RAISED:
            // LUNs that lose redundancy again during the clearing wait fall back to raised without
            // a new create, because no clear has gone out since the first one.
            array->uiAlarmState = UIL_ALARM_STATE_LUN_PATH_RAISED;
            array->iStableTimeLeft = 0;
            return;
        case UIL_ALARM_STATE_LUN_PATH_PENDING:
            // The flag has to stay set for the whole wait; a single redundant cycle in between
            // resets the state to none, and the next loss starts again from the full time.
            if (array->iStableTimeLeft > 0) {
                return;
            }
            array->uiAlarmState = UIL_ALARM_STATE_LUN_PATH_RAISED;
            // The record stores the number before the counter is advanced, so it holds the one
            // that was current when the alarm was raised.
            array->uiAlarmSerial = UIL_Alarm_GetSerialNumber();
            UIL_Alarm_IncSerialNumber();
            UIL_LOG(KLS_LOG_INFO, "array{%s} create lun path not redundant alarm.",
                    VX_ESC(array->aucArraySn));
            (void)UIL_Alarm_CreateArrayAlarmCmd(array, UIL_ALARM_TYPE_LUN_PATH_NOT_REDUNDANT,
                                                UIL_ALARM_OPCODE_CREATE);
            return;
        default:
            // Any state outside the LUN path ones, UIL_ALARM_STATE_NONE included, starts the wait
            // here; nothing is sent yet.
            array->uiAlarmState = UIL_ALARM_STATE_LUN_PATH_PENDING;
            array->iStableTimeLeft = UIL_Alarm_GetStableTime();
            return;
    }
}

void UIL_Alarm_LunPathProcessRedundant(UIL_ALARM_ARRAY_T *array)
{
    switch (array->uiAlarmState) {
        case UIL_ALARM_STATE_LUN_PATH_CLEAR_PENDING:
            // The mirror of the raising wait: the clear goes out only after the LUNs have stayed
            // redundant for the full stable time.
            if (array->iStableTimeLeft > 0) {
                return;
            }
            array->uiAlarmState = UIL_ALARM_STATE_NONE;
            UIL_LOG(KLS_LOG_INFO, "array{%s} recover lun path not redundant alarm",
                    VX_ESC(array->aucArraySn));
            (void)UIL_Alarm_CreateArrayAlarmCmd(array, UIL_ALARM_TYPE_LUN_PATH_NOT_REDUNDANT,
                                                UIL_ALARM_OPCODE_CLEAR);
            return;
        case UIL_ALARM_STATE_LUN_PATH_RAISED:
            array->uiAlarmState = UIL_ALARM_STATE_LUN_PATH_CLEAR_PENDING;
            array->iStableTimeLeft = UIL_Alarm_GetStableTime();
            return;
        // The wait was broken off before this alarm was raised. A clear is still sent, one for
        // each path record; an array without path records sends none.
        case UIL_ALARM_STATE_LUN_PATH_PENDING: {
            array->uiAlarmState = UIL_ALARM_STATE_NONE;
            array->iStableTimeLeft = 0;
            UIL_LIST_HEAD_T *head = &array->stPathList;
            for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
                (void)UIL_Alarm_CreatePathAlarmCmd(reinterpret_cast<UIL_ALARM_PATH_T *>(node),
                                                   UIL_ALARM_TYPE_LUN_PATH_NOT_REDUNDANT,
                                                   UIL_ALARM_OPCODE_CLEAR);
                UIL_LOG(KLS_LOG_INFO,
                        "array{%s} create lun path not redundant alarm recover for each path",
                        VX_ESC(array->aucArraySn));
            }
            return;
        }
        default: return;
    }
}

// True means the queued command may be dropped. That takes a LUN path create whose array is known
// and now has redundant paths; clears and other types are always kept.
bool UIL_Alarm_IsDeleteLunPathNotRedundantAlarm(const UIL_ALARM_CMD_T *cmd)
{
    if (cmd->uiAlarmType != UIL_ALARM_TYPE_LUN_PATH_NOT_REDUNDANT ||
        cmd->uiOpcode != UIL_ALARM_OPCODE_CREATE) {
        return false;
    }
    const UIL_ALARM_ARRAY_T *array = UIL_Alarm_LookupArrayById(cmd->uiArrayId);
    // With no record there is nothing to show that the reason has gone, so the command stays.
    if (array == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "array{%u} lookup fail", cmd->uiArrayId);
        return false;
    }
    if (array->lunPathNotRedundantFlag != 0) {
        return false;
    }
    UIL_LOG(KLS_LOG_INFO,
            "array{%u} has redundancy lun paths, will delete the lun path not redundant alarm.",
            cmd->uiArrayId);
    return true;
}
