// Per-array processing of the alarm cycle and the controller count of an array. The path
// records, the single-controller, path and LUN-path machines are not built yet: until then
// their cycle steps do nothing, their startup clears send nothing, and their queue tests keep
// every queued command.
#include <cstring>

#include "uil_alarm.h"

namespace {

bool Usable(const UIL_ALARM_PATH_T *path)
{
    return strncmp(path->szStatus, "Fault", 5) != 0 && strncmp(path->szStatus, "Disable", 7) != 0;
}

}  // namespace

void UIL_Alarm_Process(UIL_ALARM_ARRAY_T *array, int32_t takeoverResult)
{
    if ((array->uiCapability & UIL_ALARM_CAP_ALARM) == 0) {
        UIL_LOG(KLS_LOG_INFO, "Array{%u} does not support alarm", array->uiArrayId);
        return;
    }
    if (array->bOnlyCommandLun == 1) {
        UIL_LOG(KLS_LOG_INFO, "array{%u} only have command lun, alarm will not create or recover.",
                array->uiArrayId);
        return;
    }
    UIL_Alarm_CommonTakeOver(array, takeoverResult);
}

void UIL_Alarm_GetCtrlCount(const UIL_ALARM_ARRAY_T *array, uint32_t *ctrl, uint32_t *count)
{
    uint32_t perCtrl[UIL_ALARM_CTRL_TABLE] = {0};
    const UIL_LIST_HEAD_T *head = &array->stPathList;
    for (const UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        const auto *path = reinterpret_cast<const UIL_ALARM_PATH_T *>(node);
        if (Usable(path) && path->uiLunNum != 0 && path->uiCtrlId < UIL_ALARM_CTRL_TABLE) {
            ++perCtrl[path->uiCtrlId];
        }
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

void UIL_Alarm_UpdatePathInfo(uint32_t arrayId)
{
    (void)arrayId;
}

void UIL_Alarm_SendArrayInitRecoverAlarm(uint32_t arrayId)
{
    (void)arrayId;
}

void UIL_Alarm_SendPathInitRecoverAlarm(UIL_ALARM_PATH_T *path)
{
    (void)path;
}

bool UIL_Alarm_IsDeletePathDisconnectAlarm(const UIL_ALARM_CMD_T *cmd)
{
    (void)cmd;
    return false;
}

bool UIL_Alarm_IsDeleteSingleCtrlAlarm(const UIL_ALARM_CMD_T *cmd)
{
    (void)cmd;
    return false;
}

bool UIL_Alarm_IsDeleteLunPathNotRedundantAlarm(const UIL_ALARM_CMD_T *cmd)
{
    (void)cmd;
    return false;
}
