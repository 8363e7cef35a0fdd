// The disconnect and degrade alarms of each physical path: debounced machines over the path's
// status ("Fault" or not) and healthy status ("Normal" or not) that share the path's one state,
// with a raised degrade alarm suspended while the path is disconnected.
#include <cstring>

#include "uil_alarm.h"
#include "vx_escape.h"

namespace {

// Text that singles out one kind of degradation: while a path's healthy status starts with it, the
// end of a disconnect sends no degrade clear.
constexpr char kIntermittent[] = "Intermittent failure degradation";
// The terminator is left out of the length, so strncmp tests a prefix and a status that goes on
// after these words still matches.
constexpr size_t kIntermittentLen = sizeof(kIntermittent) - 1; /* 32 */

bool IsIntermittent(const UIL_ALARM_PATH_T *path)
{
    return strncmp(path->szHealthStatus, kIntermittent, kIntermittentLen) == 0;
}

// Both passes skip a path that fails this test, so its state and countdown stay as they were until
// it is watched again.
bool Watched(const UIL_ALARM_PATH_T *path)
{
    return path->bIsPathEnable != 0 && path->uiPortType != UIL_ALARM_PORT_ISCSI;
}

// True while the disconnect machine owns the shared uiState. NONE and the degrade states give
// false.
bool InDisconnect(uint32_t state)
{
    return state == UIL_ALARM_STATE_DISCONNECT_RAISED ||
           state == UIL_ALARM_STATE_DISCONNECT_PENDING ||
           state == UIL_ALARM_STATE_DISCONNECT_CLEAR_PENDING;
}

// Enters a state together with its countdown. The pending states act only once iStableTime is no
// longer above 0, so entering one without a fresh counter would end its wait early.
void Set(UIL_ALARM_PATH_T *path, uint32_t state, int32_t counter)
{
    path->uiState = state;
    path->iStableTime = counter;
}

// Reads the serial before advancing it: with the counter at 7 the path takes 7 and the next alarm
// gets 8. Callers run this before Send, so the path already holds its new state and serial when
// the command is created.
void Raise(UIL_ALARM_PATH_T *path, uint32_t state)
{
    path->uiState = state;
    path->uiAlarmSn = UIL_Alarm_GetSerialNumber();
    UIL_Alarm_IncSerialNumber();
}

// The result is dropped on purpose of the machine's flow: the state has already moved on and is
// not rolled back if the command cannot be created.
void Send(UIL_ALARM_PATH_T *path, uint32_t type, uint32_t opcode)
{
    (void)UIL_Alarm_CreatePathAlarmCmd(path, type, opcode);
}

// The cast holds only while the list node is the first member of the path record. The next pointer
// is read after fn returns, so fn must not unlink or free the path it is given.
template <typename Fn>
void ForEachPath(UIL_ALARM_ARRAY_T *array, Fn fn)
{
    UIL_LIST_HEAD_T *head = &array->stPathList;
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        fn(reinterpret_cast<UIL_ALARM_PATH_T *>(node));
    }
}

}  // namespace

void UIL_Alarm_PathDisconnectProcessAll(UIL_ALARM_ARRAY_T *array)
{
    ForEachPath(array, [](UIL_ALARM_PATH_T *path) {
        if (Watched(path)) {
            UIL_Alarm_PathDisconnectProcess(path);
        }
    });
}

// Only the exact text "Fault" drives the alarm towards raised; any other status, an empty one
// included, takes the recovery route.
void UIL_Alarm_PathDisconnectProcess(UIL_ALARM_PATH_T *path)
{
    if (strcmp(path->szStatus, "Fault") != 0) {
        UIL_Alarm_PathDisconnectRecoverProcess(path);
        return;
    }
    // Must come before the switch. A raised degrade alarm is parked and the state becomes NONE,
    // which the default branch then turns into DISCONNECT_PENDING in the same call.
    UIL_Alarm_PathSuspendDegradeAlarm(path);
    switch (path->uiState) {
        case UIL_ALARM_STATE_DISCONNECT_RAISED: return;
        case UIL_ALARM_STATE_DISCONNECT_PENDING:
            if (path->iStableTime > 0) {
                return;
            }
            Raise(path, UIL_ALARM_STATE_DISCONNECT_RAISED);
            UIL_LOG(KLS_LOG_INFO, "path{%u} create disconnect alarm", path->uiPathId);
            Send(path, UIL_ALARM_TYPE_PATH_DISCONNECT, UIL_ALARM_OPCODE_CREATE);
            return;
        // The fault came back before the clear was sent, so the alarm still stands: it returns to
        // raised under its old serial, with no second create.
        case UIL_ALARM_STATE_DISCONNECT_CLEAR_PENDING:
            Set(path, UIL_ALARM_STATE_DISCONNECT_RAISED, 0);
            return;
        // Reached from NONE and also from DEGRADE_PENDING, whose countdown is simply given up
        // because no degrade alarm had been created yet.
        default: Set(path, UIL_ALARM_STATE_DISCONNECT_PENDING, UIL_Alarm_GetStableTime()); return;
    }
}

// Parks a degrade alarm that has been created and not yet cleared, keeping its serial for
// UIL_Alarm_PathRecoverAfterDisconnect. No clear is sent. A merely pending degrade alarm has no
// serial to keep and is left alone.
void UIL_Alarm_PathSuspendDegradeAlarm(UIL_ALARM_PATH_T *path)
{
    if (path->uiState != UIL_ALARM_STATE_DEGRADE_RAISED &&
        path->uiState != UIL_ALARM_STATE_DEGRADE_CLEAR_PENDING) {
        return;
    }
    path->uiSavedDegradeSn = path->uiAlarmSn;
    path->bDegradeSuspended = 1;
    Set(path, UIL_ALARM_STATE_NONE, UIL_Alarm_GetStableTime());
}

// Runs on each pass for a watched path that is not faulted, so the states outside the disconnect
// machine must fall through to the default and change nothing.
void UIL_Alarm_PathDisconnectRecoverProcess(UIL_ALARM_PATH_T *path)
{
    switch (path->uiState) {
        // The fault ended before its countdown did, so the disconnect alarm was never raised and
        // the wait is abandoned.
        case UIL_ALARM_STATE_DISCONNECT_PENDING:
            Set(path, UIL_ALARM_STATE_NONE, 0);
            UIL_LOG(KLS_LOG_INFO, "path{%u} disconnect alarm create fail, create disconnect alarm recover",
                    path->uiPathId);
            Send(path, UIL_ALARM_TYPE_PATH_DISCONNECT, UIL_ALARM_OPCODE_CLEAR);
            if (!IsIntermittent(path)) {
                UIL_LOG(KLS_LOG_INFO,
                        "path{%u} disconnect alarm create fail, healthy status{%s}, create degrade "
                        "alarm recover",
                        path->uiPathId, VX_ESC(path->szHealthStatus));
                Send(path, UIL_ALARM_TYPE_PATH_DEGRADE, UIL_ALARM_OPCODE_CLEAR);
            } else {
                UIL_LOG(KLS_LOG_INFO,
                        "path{%u} disconnect alarm create fail, healthy status{%s}, not create "
                        "degrade alarm recover",
                        path->uiPathId, VX_ESC(path->szHealthStatus));
            }
            return;
        // The recovery has to last for the stable time as well; until then no clear is sent and a
        // new fault can still take the alarm back to raised.
        case UIL_ALARM_STATE_DISCONNECT_RAISED:
            Set(path, UIL_ALARM_STATE_DISCONNECT_CLEAR_PENDING, UIL_Alarm_GetStableTime());
            return;
        case UIL_ALARM_STATE_DISCONNECT_CLEAR_PENDING:
            if (path->iStableTime > 0) {
                return;
            }
            // Must precede UIL_Alarm_PathRecoverAfterDisconnect, which may set DEGRADE_RAISED;
            // resetting the state afterwards would wipe that out.
            path->uiState = UIL_ALARM_STATE_NONE;
            UIL_LOG(KLS_LOG_INFO,
                    "path{%u} disconnect alarm recover, healthy status{%s}, create disconnect alarm "
                    "recover",
                    path->uiPathId, VX_ESC(path->szHealthStatus));
            Send(path, UIL_ALARM_TYPE_PATH_DISCONNECT, UIL_ALARM_OPCODE_CLEAR);
            UIL_LOG(KLS_LOG_INFO, "path{%u} status is %s, healthy status is %s", path->uiPathId,
                    VX_ESC(path->szStatus), VX_ESC(path->szHealthStatus));
            UIL_Alarm_PathRecoverAfterDisconnect(path);
            return;
        default: return;
    }
}

// Settles what becomes of a parked degrade alarm once the disconnect alarm is cleared. The caller
// has already set the state to NONE, and it stays so unless the parked alarm is restored.
void UIL_Alarm_PathRecoverAfterDisconnect(UIL_ALARM_PATH_T *path)
{
    // Any other text drops the parked alarm, even one that is not "Normal". In that case the
    // degrade pass of the same cycle finds NONE and starts a new countdown.
    if (!IsIntermittent(path)) {
        path->uiSavedDegradeSn = UIL_ALARM_NO_SAVED_SN;
        path->bDegradeSuspended = 0;
        UIL_LOG(KLS_LOG_INFO,
                "path{%u} disconnect alarm recover: healthy status{%s}, create degrade alarm recover",
                path->uiPathId, VX_ESC(path->szHealthStatus));
        Send(path, UIL_ALARM_TYPE_PATH_DEGRADE, UIL_ALARM_OPCODE_CLEAR);
        return;
    }
    if (path->bDegradeSuspended != 0) {
        /* The suspended alarm is still on the array: it is raised again under its own serial. */
        path->uiAlarmSn = path->uiSavedDegradeSn;
        // Goes straight to raised with neither countdown nor create command, since the alarm was
        // never cleared.
        path->uiState = UIL_ALARM_STATE_DEGRADE_RAISED;
        path->bDegradeSuspended = 0;
    }
    UIL_LOG(KLS_LOG_INFO,
            "path{%u} disconnect alarm recover: healthy status{%s}, not create degrade alarm recover",
            path->uiPathId, VX_ESC(path->szHealthStatus));
}

void UIL_Alarm_PathDegradeProcessAll(UIL_ALARM_ARRAY_T *array)
{
    ForEachPath(array, [](UIL_ALARM_PATH_T *path) {
        // The disconnect states are left to their own machine. Both degrade handlers would also
        // return on them without a change.
        if (Watched(path) && !InDisconnect(path->uiState)) {
            UIL_Alarm_PathDegradeProcess(path);
        }
    });
}

// Only the exact text "Normal" counts as healthy, so an empty or unfamiliar healthy status is
// treated as degraded.
void UIL_Alarm_PathDegradeProcess(UIL_ALARM_PATH_T *path)
{
    if (strcmp(path->szHealthStatus, "Normal") == 0) {
        UIL_Alarm_PathDegrdeNormalProcess(path);
    } else {
        UIL_Alarm_PathDegrdeNotNormalProcess(path);
    }
}

void UIL_Alarm_PathDegrdeNotNormalProcess(UIL_ALARM_PATH_T *path)
{
    switch (path->uiState) {
        case UIL_ALARM_STATE_NONE:
            Set(path, UIL_ALARM_STATE_DEGRADE_PENDING, UIL_Alarm_GetStableTime());
            return;
        case UIL_ALARM_STATE_DEGRADE_PENDING:
            // The degradation must outlast the countdown begun in NONE; a return to "Normal"
            // before that cancels it.
            if (path->iStableTime > 0) {
                return;
            }
            Raise(path, UIL_ALARM_STATE_DEGRADE_RAISED);
            UIL_LOG(KLS_LOG_INFO, "path{%u} create degrade alarm", path->uiPathId);
            Send(path, UIL_ALARM_TYPE_PATH_DEGRADE, UIL_ALARM_OPCODE_CREATE);
            return;
        // Degraded again before the clear went out: the alarm keeps its serial and no new create
        // is sent.
        case UIL_ALARM_STATE_DEGRADE_CLEAR_PENDING:
            Set(path, UIL_ALARM_STATE_DEGRADE_RAISED, 0);
            return;
        default: return;
    }
}

void UIL_Alarm_PathDegrdeNormalProcess(UIL_ALARM_PATH_T *path)
{
    switch (path->uiState) {
        case UIL_ALARM_STATE_DEGRADE_RAISED:
            Set(path, UIL_ALARM_STATE_DEGRADE_CLEAR_PENDING, UIL_Alarm_GetStableTime());
            return;
        case UIL_ALARM_STATE_DEGRADE_CLEAR_PENDING:
            if (path->iStableTime > 0) {
                return;
            }
            path->uiState = UIL_ALARM_STATE_NONE;
            UIL_LOG(KLS_LOG_INFO,
                    "path{%u} degrade alarm recover, healthy status{%s}, create degrade and "
                    "disconnect alarm recover",
                    path->uiPathId, VX_ESC(path->szHealthStatus));
            break;
        // The path recovered before the alarm was raised. Clears are still sent, by the code after
        // the switch.
        case UIL_ALARM_STATE_DEGRADE_PENDING:
            Set(path, UIL_ALARM_STATE_NONE, 0);
            UIL_LOG(KLS_LOG_INFO,
                    "path{%u} degrade alarm create fail, healthy status{%s}, create degrade and "
                    "disconnect alarm recover",
                    path->uiPathId, VX_ESC(path->szHealthStatus));
            break;
        // A healthy path in NONE leaves here, which keeps the clears below from being sent again
        // on every cycle.
        default: return;
    }
    Send(path, UIL_ALARM_TYPE_PATH_DISCONNECT, UIL_ALARM_OPCODE_CLEAR);
    Send(path, UIL_ALARM_TYPE_PATH_DEGRADE, UIL_ALARM_OPCODE_CLEAR);
}

// The clear-pending states count as raised because their clear has not been sent yet; the pending
// states do not, as their create has not.
bool UIL_Alarm_PathHasRaisedAlarm(const UIL_ALARM_PATH_T *path)
{
    const uint32_t s = path->uiState;
    return s == UIL_ALARM_STATE_DISCONNECT_RAISED || s == UIL_ALARM_STATE_DISCONNECT_CLEAR_PENDING ||
           s == UIL_ALARM_STATE_DEGRADE_RAISED || s == UIL_ALARM_STATE_DEGRADE_CLEAR_PENDING;
}
