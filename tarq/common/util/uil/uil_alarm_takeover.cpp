// Common takeover check: the cycle's trigger, the reading of the check script's exit status,
// and the per-array decision that raises or clears the common takeover alarm on arrays new
// enough to take it.
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "mpi_usr_local.h"
#include "uil_alarm.h"
#include "uil_array_switch.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

/* Shared with the check thread: the status behind its mutex, the result as one atomic word. */
MPI_USR_ATOMIC_T g_checkStatus = {};
// Starts as unknown, a value on which UIL_Alarm_CommonTakeOver neither raises nor clears, and
// stays so until a script run ends with one of the two recognised exit codes.
std::atomic<int32_t> g_checkResult{UIL_ALARM_TAKEOVER_UNKNOWN};
/* The cycle's own values. */
uint32_t g_cycleCount = UIL_ALARM_FIRST_CYCLE_COUNT;
// The period in force; UIL_Alarm_CommonTakeOver switches it between the two periods below as the
// result changes.
uint32_t g_checkPeriod = UIL_ALARM_IN_TAKEOVER_PERIOD;
uint32_t g_inTakeoverPeriod = UIL_ALARM_IN_TAKEOVER_PERIOD;
uint32_t g_noTakeoverPeriod = UIL_ALARM_NO_TAKEOVER_PERIOD;

// In a wait status the low seven bits hold the signal that ended the child, and are zero after a
// normal exit.
constexpr int kWaitStatusLow = 0x7F;

// One array that passes is enough, since the script runs once for the host and not once per array.
bool AnyArrayPassesGate(void)
{
    UIL_LIST_HEAD_T *head = UIL_Alarm_GetArrayList();
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        if (UIL_Alarm_TakeoverVersionGate(reinterpret_cast<UIL_ALARM_ARRAY_T *>(node))) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Accepts 2.5 and later: 2.4 fails on the minor number, 2.5 passes, and from major 3 on the minor
// number no longer matters.
bool UIL_Alarm_TakeoverVersionGate(const UIL_ALARM_ARRAY_T *array)
{
    const uint8_t major = array->aucArrayVersion[0], minor = array->aucArrayVersion[1];
    return (major == 2 && minor > 4) || major > 2;
}

// Has to run before the status is first read or set, because both check the magic number written
// here.
void UIL_Alarm_InitCommonTakeoverCheckStatus(void)
{
    (void)pthread_mutex_init(&g_checkStatus.stLock, nullptr);
    g_checkStatus.llValue = 0;
    g_checkStatus.uiMagic = MPI_USR_ATOMIC_MAGIC;
}

void UIL_Alarm_SetCommonTakeoverCheckStatus(uint64_t status)
{
    if (g_checkStatus.uiMagic != MPI_USR_ATOMIC_MAGIC) {
        (void)MPI_AtomicRead(&g_checkStatus); /* says so and ends the process */
    }
    (void)pthread_mutex_lock(&g_checkStatus.stLock);
    // Stored under the mutex because the check thread writes this status as well as the cycle.
    g_checkStatus.llValue = static_cast<int64_t>(status);
    (void)pthread_mutex_unlock(&g_checkStatus.stLock);
}

uint64_t UIL_Alarm_GetCommonTakeoverCheckStatus(void)
{
    return static_cast<uint64_t>(MPI_AtomicRead(&g_checkStatus));
}

void UIL_Alarm_SetCommonTakeoverCheckCycle(uint32_t period)
{
    g_checkPeriod = period;
}

uint32_t UIL_Alarm_GetCommonTakeoverCheckCycle(void)
{
    return g_checkPeriod;
}

void UIL_Alarm_SetInTakeoverCheckCycle(uint32_t period)
{
    g_inTakeoverPeriod = period;
}

void UIL_Alarm_SetNoTakeoverCheckCycle(uint32_t period)
{
    g_noTakeoverPeriod = period;
}

uint32_t UIL_Alarm_GetCommonTakeoverCycleCount(void)
{
    return g_cycleCount;
}

void UIL_Alarm_SetCommonTakeoverCycleCount(uint32_t count)
{
    g_cycleCount = count;
}

int32_t UIL_Alarm_GetCommonTakeoverCheckResult(void)
{
    return g_checkResult.load();
}

void UIL_Alarm_SetCommonTakeoverCheckResult(int32_t result)
{
    g_checkResult.store(result);
}

// Only places a request; the check thread polls the status and runs the script. A check is due
// when the cycle count exceeds the period, so with a period of 10 a count of 10 still waits and 11
// goes on, or when one was asked for by command.
void UIL_Alarm_CheckCommonTakeOver(void)
{
    // Must start at 0, because the switch writes the byte only on success; a failed read then
    // counts as no request. A successful read also clears a raised flag, so one command triggers
    // one check.
    uint8_t requested = 0;
    INTF_UIL_GetCommonTakeoverCheckSwitch(&requested);
    if (g_cycleCount <= g_checkPeriod && requested == 0) {
        return;
    }
    if (requested == 1) {
        UIL_LOG(KLS_LOG_INFO, "%s", "Trigger common takeover checking by running command : check status.");
    }
    // The count restarts even when no check follows, so an array list without a suitable array is
    // looked at again only after a full period or on command.
    g_cycleCount = 0;
    if (UIL_Alarm_ArrayListIsEmpty() || !AnyArrayPassesGate()) {
        return;
    }
    const uint64_t status = UIL_Alarm_GetCommonTakeoverCheckStatus();
    if (status != UIL_ALARM_TAKEOVER_CHECK_FINISHED && status != UIL_ALARM_TAKEOVER_CHECK_IDLE) {
        return; /* a check is requested or running: this request is dropped */
    }
    UIL_Alarm_SetCommonTakeoverCheckStatus(UIL_ALARM_TAKEOVER_CHECK_REQUESTED);
}

// Turns the script's wait status into the stored result. Exit code 4 arrives as 0x0400: the low
// seven bits are zero and the next byte gives 4, so the result becomes "in takeover"; 5 means
// none. In other cases the previous result is kept and MPI_RET_FAIL returned.
int32_t UIL_Alarm_MultipathIncompatibilityCheckStatus(int waitStatus)
{
    // -1 is what UIL_Alarm_RunCheckScript returns when the script could not be started or waited
    // for.
    if (waitStatus == -1) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "system error!");
        return MPI_RET_FAIL;
    }
    // A script killed at its time limit ends up here, since its status carries the signal number.
    if ((waitStatus & kWaitStatusLow) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "run shell script fail, script exit code: %d",
                (waitStatus >> 8) & 0xFF);
        return MPI_RET_FAIL;
    }
    const int code = WEXITSTATUS(waitStatus);
    if (code == 4) {
        UIL_Alarm_SetCommonTakeoverCheckResult(UIL_ALARM_TAKEOVER_IN);
        return MPI_RET_OK;
    }
    if (code == 5) {
        UIL_Alarm_SetCommonTakeoverCheckResult(UIL_ALARM_TAKEOVER_NO);
        return MPI_RET_OK;
    }
    return MPI_RET_FAIL;
}

// Sends a command only on a change of state, and records the change only after the send succeeded.
// A failed create or clear therefore leaves the old state, and the next call with the same result
// tries again.
void UIL_Alarm_CommonTakeOver(UIL_ALARM_ARRAY_T *array, int32_t result)
{
    if (!UIL_Alarm_TakeoverVersionGate(array)) {
        return;
    }
    if (result == UIL_ALARM_TAKEOVER_IN) {
        // The period is shared by all arrays and is set even when this array's alarm is already
        // raised.
        g_checkPeriod = g_inTakeoverPeriod;
        if (array->uiTakeoverState == UIL_ALARM_STATE_TAKEOVER_RAISED) {
            return;
        }
        if (UIL_Alarm_CreateCommonTakeOverAlarmCmd(array, UIL_ALARM_TYPE_COMMON_TAKEOVER,
                                                   UIL_ALARM_OPCODE_CREATE) == MPI_RET_OK) {
            UIL_LOG(KLS_LOG_INFO,
                    "common takeover check cycle value change to {%u}, status {in common takeover}.",
                    g_inTakeoverPeriod);
            UIL_LOG(KLS_LOG_INFO,
                    "Send common takeover alarm to array{%s} successful, alarm type {create}.",
                    VX_ESC(array->aucArraySn));
            array->uiTakeoverState = UIL_ALARM_STATE_TAKEOVER_RAISED;
        } else {
            UIL_LOG(KLS_LOG_WARN, "Send common takeover alarm to array{%s} failed, alarm type {create}.",
                    VX_ESC(array->aucArraySn));
        }
        return;
    }
    // An unknown result proves nothing about the array, so it neither clears an alarm nor changes
    // the period. An array still in its initial state is skipped too.
    if (result != UIL_ALARM_TAKEOVER_NO || array->uiTakeoverState == UIL_ALARM_STATE_TAKEOVER_INITIAL) {
        return;
    }
    g_checkPeriod = g_noTakeoverPeriod;
    // Only a raised alarm needs a clear; without this test each check without takeover would send
    // another one.
    if (array->uiTakeoverState != UIL_ALARM_STATE_TAKEOVER_RAISED) {
        return;
    }
    if (UIL_Alarm_CreateCommonTakeOverAlarmCmd(array, UIL_ALARM_TYPE_COMMON_TAKEOVER,
                                               UIL_ALARM_OPCODE_CLEAR) == MPI_RET_OK) {
        UIL_LOG(KLS_LOG_INFO,
                "common takeover check cycle value change to {%u}, status {no common takeover}.",
                g_noTakeoverPeriod);
        UIL_LOG(KLS_LOG_INFO,
                "Send multipath incompatible alarm to array{%s} successful, alarm type {clear}.",
                VX_ESC(array->aucArraySn));
        array->uiTakeoverState = UIL_ALARM_STATE_NONE;
    } else {
        UIL_LOG(KLS_LOG_WARN,
                "Send multipath incompatible alarm to array{%s} failed, alarm type {clear}.",
                VX_ESC(array->aucArraySn));
    }
}

// Sends at once and frees the command on every path, so the caller owns nothing afterwards. The
// result is that of the send, on which the callers base their state change.
int32_t UIL_Alarm_CreateCommonTakeOverAlarmCmd(UIL_ALARM_ARRAY_T *array, uint32_t type,
                                               uint32_t opcode)
{
    UIL_ALARM_CMD_T *cmd = UIL_Alarm_AllocAlarmCmd();
    if (cmd == nullptr) {
        return MPI_RET_FAIL;
    }
    cmd->uiSerial = UIL_Alarm_GetSerialNumber();
    // Advanced before the copy and the send, so a failed command uses up its number too.
    UIL_Alarm_IncSerialNumber();
    cmd->uiOpcode = opcode;
    cmd->uiAlarmType = type;
    cmd->uiArrayId = array->uiArrayId;
    if (memcpy_s(cmd->szArraySn, sizeof(cmd->szArraySn), array->aucArraySn, UIL_ALARM_SN_CHARS) !=
        EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "memcpy_s failed");
        free(cmd);
        return MPI_RET_FAIL;
    }
    /* Never queued: a refused takeover command is sent again by the state machine. */
    const int32_t ret = UIL_Alarm_SendAlarmToKernel(cmd);
    if (ret == MPI_RET_OK) {
        UIL_LOG(KLS_LOG_INFO, "Send alarm cmd{type:%u opcode:%u} to kernel by IOCTL success", type,
                opcode);
    } else {
        UIL_LOG(KLS_LOG_ERROR, "Send alarm cmd{type:%u opcode:%u} to kernel by IOCTL fail. ret {%d}.",
                type, opcode, ret);
    }
    free(cmd);
    return ret;
}

// Sends a clear without looking at the takeover state or the version gate. It needs an array that
// has more than a command LUN and supports alarms.
void UIL_Alarm_SendInitCommonTakeOverRecoverAlarm(UIL_ALARM_ARRAY_T *array)
{
    if (array == nullptr) {
        return;
    }
    if (array->bOnlyCommandLun != 1 && (array->uiCapability & UIL_ALARM_CAP_ALARM) != 0) {
        if (UIL_Alarm_CreateCommonTakeOverAlarmCmd(array, UIL_ALARM_TYPE_COMMON_TAKEOVER,
                                                   UIL_ALARM_OPCODE_CLEAR) == MPI_RET_OK) {
            // Set only after a successful send, so the flag never claims a clear that was refused.
            array->bTakeoverInitRecoverSent = 1;
        } else {
            UIL_LOG(KLS_LOG_INFO, "Send init common takeover recovery alarm to array{%s} failed.",
                    VX_ESC(array->aucArraySn));
        }
        return;
    }
    UIL_LOG(KLS_LOG_INFO,
            "array{%u} only have command lun{%d} or not support alarm{%u}, no init recover alarm "
            "will create",
            array->uiArrayId, array->bOnlyCommandLun, array->uiCapability);
}
