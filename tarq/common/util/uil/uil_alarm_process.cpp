// Per-array processing of the alarm cycle: which machines run for an array and in what order,
// which array-level alarm the array takes, and the startup clears of its array-level alarm.
#include "uil_alarm.h"
#include "vx_escape.h"

namespace {

// Each capability bit counts only together with its own minimum version, as tested in
// UIL_Alarm_IsSupportLunPathNotRedundantAlarm.
constexpr uint32_t kCapLunPathV8 = 0x100u;  /* LUN-path alarm from interface 2.8 */
constexpr uint32_t kCapLunPathV18 = 0x800u; /* LUN-path alarm from interface 2.18 */

// Sends to every path in the list, including disabled and iSCSI ones, which the path machines
// skip. Results are ignored, so one failure does not stop the rest.
void ClearEveryPath(UIL_ALARM_ARRAY_T *array, uint32_t type)
{
    UIL_LIST_HEAD_T *head = &array->stPathList;
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        (void)UIL_Alarm_CreatePathAlarmCmd(reinterpret_cast<UIL_ALARM_PATH_T *>(node), type,
                                           UIL_ALARM_OPCODE_CLEAR);
    }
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
    // The two array-level alarms exclude each other: an array that supports the LUN-path alarm
    // never runs the single-controller machine here, whatever its TPG mode.
    if (UIL_Alarm_IsSupportLunPathNotRedundantAlarm(array)) {
        UIL_Alarm_LunPathProcess(array);
    } else if (array->bIsSingleTpgMode == 0) {
        UIL_Alarm_SingleCtrlProcess(array);
    } else {
        UIL_LOG(KLS_LOG_INFO, "array{%u} is in singletpg mode, not create single alarm",
                array->uiArrayId);
    }
    // Disconnect goes first. A newly faulted path is then already in a disconnect state when the
    // degrade pass looks at it, and a degrade alarm restored after a disconnect is seen as raised
    // in the same cycle.
    UIL_Alarm_PathDisconnectProcessAll(array);
    UIL_Alarm_PathDegradeProcessAll(array);
    UIL_Alarm_CommonTakeOver(array, takeoverResult);
}

// Major and minor are compared as numbers, not as text. Version 2.10 meets the first minimum but
// not the second, so with only bit 0x800 set the answer is false; 3.0 meets both and needs just
// one of the bits.
bool UIL_Alarm_IsSupportLunPathNotRedundantAlarm(const UIL_ALARM_ARRAY_T *array)
{
    const uint32_t major = array->aucArrayVersion[0], minor = array->aucArrayVersion[1];
    const bool from8 = (major == 2 && minor > 7) || major > 2;
    const bool from18 = (major == 2 && minor > 17) || major > 2;
    return (from8 && (array->uiCapability & kCapLunPathV8) != 0) ||
           (from18 && (array->uiCapability & kCapLunPathV18) != 0);
}

// Not a pure query: with one controller or none it also marks the startup clear as done, so
// UIL_Alarm_SendArrayInitRecoverAlarm will not ask again for this array.
bool UIL_Alarm_IsNeedSendSingleCtrlRecoverAlarm(UIL_ALARM_ARRAY_T *array)
{
    uint32_t ctrl = 0, count = 0;
    UIL_Alarm_GetCtrlCountFn()(array, &ctrl, &count);
    if (count <= 1) {
        array->bInitRecoverSent = 1;
        return false;
    }
    UIL_LOG(KLS_LOG_INFO,
            "service detect one array{%s}: create single controller alarm recover for each path",
            VX_ESC(array->aucArraySn));
    return true;
}

void UIL_Alarm_SendSingleCtlRecoveryInfo(UIL_ALARM_ARRAY_T *array)
{
    ClearEveryPath(array, UIL_ALARM_TYPE_SINGLE_CTRL);
    UIL_LOG(KLS_LOG_INFO, "Send single controller recovery alarm info to per path of array{sn:%s}.",
            VX_ESC(array->aucArraySn));
}

// Sends an array's startup clears once, guarded by bInitRecoverSent. An unknown id is ignored.
void UIL_Alarm_SendArrayInitRecoverAlarm(uint32_t arrayId)
{
    UIL_ALARM_ARRAY_T *array = UIL_Alarm_LookupArrayById(arrayId);
    if (array == nullptr) {
        return;
    }
    if (array->bOnlyCommandLun == 1 || (array->uiCapability & UIL_ALARM_CAP_ALARM) == 0) {
        UIL_LOG(KLS_LOG_INFO,
                "array{%u} only have command lun{%d} or not support alarm{%u}, no init recover "
                "alarm will create",
                array->uiArrayId, array->bOnlyCommandLun, array->uiCapability);
        return;
    }
    if (array->bInitRecoverSent == 1) {
        return;
    }
    uint32_t type = UIL_ALARM_TYPE_SINGLE_CTRL;
    if (UIL_Alarm_IsSupportLunPathNotRedundantAlarm(array)) {
        // An array using the LUN-path alarm first has its single-controller alarm cleared, since
        // that machine will not run for it and could not clear it later.
        UIL_Alarm_SendSingleCtlRecoveryInfo(array);
        // The LUN-path condition is flagged as present, so its clear is withheld and the array's
        // alarm state is left untouched.
        if (array->lunPathNotRedundantFlag == 1) {
            array->bInitRecoverSent = 1;
            return;
        }
        UIL_LOG(KLS_LOG_INFO,
                "service detect one array{%s}: create lun path not redundant alarm recover for "
                "each path",
                VX_ESC(array->aucArraySn));
        type = UIL_ALARM_TYPE_LUN_PATH_NOT_REDUNDANT;
    } else if (!UIL_Alarm_IsNeedSendSingleCtrlRecoverAlarm(array)) {
        return;
    }
    ClearEveryPath(array, type);
    // With the clears sent, the array-level machine starts from NONE without a leftover countdown.
    array->uiAlarmState = UIL_ALARM_STATE_NONE;
    array->iStableTimeLeft = 0;
    array->bInitRecoverSent = 1;
}
