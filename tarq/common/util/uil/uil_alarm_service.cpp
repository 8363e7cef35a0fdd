// The alarm service's start, its per-pass cycle and its process-wide state: the array list, the
// pending queue, the serial counter, the debounce time and the measured length of each cycle.
#include <cstdlib>
#include <cstring>

#include "../../inc/vxioc_common.h"
#include "uil_alarm.h"
#include "uil_id_list.h"
#include "uil_init.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"

namespace {

/* Used by the daemon's main thread only: the cycle owns them without locks. */
UIL_LIST_HEAD_T g_alarmArrayList = {nullptr, nullptr};
// Both heads hold null until INTF_UIL_AlarmInit links them to themselves; the release loops test
// for null for that reason.
UIL_LIST_HEAD_T g_alarmCmdQueue = {nullptr, nullptr};
// Last value read from the driver. A failed query leaves it unchanged.
uint32_t g_alarmSwitch = 0;
// Start and stop do not reset it, so serials go on counting within one process.
uint32_t g_alarmSerial = 0;
int32_t g_alarmStableTime = 0;
int32_t g_alarmElapsed = UIL_ALARM_NOMINAL_CYCLE;
// 0 means that no cycle has been timed yet.
uint64_t g_alarmPrevTime = 0;
UIL_ALARM_CTRL_COUNT_FN g_alarmCtrlCount = UIL_Alarm_GetCtrlCount;
int64_t (*g_alarmNow)(void) = UIL_GetCurrentTime;
bool g_alarmStarted = false;

constexpr char kAlarmOn[] = "alarmenable: on";
constexpr char kAlarmOff[] = "alarmenable: off";

// Takes the first node until the head points to itself, so no saved next pointer is needed.
// Freeing the node frees the whole path record, which requires the node to be its first member.
void FreePathList(UIL_ALARM_ARRAY_T *array)
{
    UIL_LIST_HEAD_T *head = &array->stPathList;
    while (head->next != nullptr && head->next != head) {
        UIL_LIST_HEAD_T *node = head->next;
        UIL_ListDel(node);
        free(node);
    }
}

}  // namespace

// Reading does not advance the counter: whoever uses the serial must also call
// UIL_Alarm_IncSerialNumber, or the next alarm gets the same one.
uint32_t UIL_Alarm_GetSerialNumber(void)
{
    return g_alarmSerial;
}

void UIL_Alarm_IncSerialNumber(void)
{
    ++g_alarmSerial; /* wraps to 0 after 4294967295 */
}

bool UIL_Alarm_ArrayListIsEmpty(void)
{
    return UIL_ListEmpty(&g_alarmArrayList);
}

UIL_LIST_HEAD_T *UIL_Alarm_GetArrayList(void)
{
    return &g_alarmArrayList;
}

UIL_LIST_HEAD_T *UIL_Alarm_GetCmdQueue(void)
{
    return &g_alarmCmdQueue;
}

int32_t UIL_Alarm_GetElapsedTime(void)
{
    return g_alarmElapsed;
}

int32_t UIL_Alarm_GetStableTime(void)
{
    return g_alarmStableTime;
}

uint32_t UIL_Alarm_GetSwitch(void)
{
    return g_alarmSwitch;
}

UIL_ALARM_CTRL_COUNT_FN UIL_Alarm_GetCtrlCountFn(void)
{
    return g_alarmCtrlCount;
}

// Null brings back the default clock, so g_alarmNow can always be called.
void UIL_Alarm_SetClockHook(int64_t (*now)(void))
{
    g_alarmNow = now != nullptr ? now : UIL_GetCurrentTime;
}

// Measures the time since the last call, at most the stable time. With a stable time of 30 and a
// previous reading of 100, a reading of 112 gives 12 and 200 gives 30. A first call, or a clock
// that stood still or went back, gives the nominal cycle.
void UIL_Alarm_UpdateElapsedTime(void)
{
    const uint64_t now = static_cast<uint64_t>(g_alarmNow());
    int32_t elapsed = UIL_ALARM_NOMINAL_CYCLE;
    if (g_alarmPrevTime != 0 && now > g_alarmPrevTime) {
        const uint64_t diff = now - g_alarmPrevTime;
        const uint64_t cap = g_alarmStableTime > 0 ? static_cast<uint64_t>(g_alarmStableTime) : 0;
        // The cap comes from an int32_t, so the cast cannot overflow however long the gap was.
        elapsed = static_cast<int32_t>(diff > cap ? cap : diff);
    }
    g_alarmElapsed = elapsed;
    // Stored even when the clock went back, so the next cycle measures from the new time.
    g_alarmPrevTime = now;
}

int32_t UIL_Alarm_GetEnable(void)
{
    VXIOC_DATA_VALUE_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_ALARM_ENABLE, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Query alarm enable fail");
        return ret;
    }
    g_alarmSwitch = rec.uiValue;
    return MPI_RET_OK;
}

// Asks the driver afresh and so also updates g_alarmSwitch. The copied length includes the
// terminator: buf needs 17 bytes for the "off" text and 16 for "on", and a smaller size makes the
// call fail.
int32_t INTF_UIL_GetAlarmEnable(char *buf, uint32_t size)
{
    if (UIL_Alarm_GetEnable() != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Query alarm enable fail");
        return MPI_RET_FAIL;
    }
    const bool on = g_alarmSwitch != 0;
    if (memcpy_s(buf, size, on ? kAlarmOn : kAlarmOff, on ? sizeof(kAlarmOn) : sizeof(kAlarmOff)) !=
        EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Frees arrays, their paths and the queued commands without sending anything. The heads end up
// empty but still linked, so the next cycle can fill them again.
void UIL_Alarm_ReleaseAllList(void)
{
    UIL_LIST_HEAD_T *arrays = &g_alarmArrayList;
    while (arrays->next != nullptr && arrays->next != arrays) {
        auto *array = reinterpret_cast<UIL_ALARM_ARRAY_T *>(arrays->next);
        // The array is unlinked first and its paths are freed before the array itself, because the
        // head of the path list lies inside it.
        UIL_ListDel(&array->stList);
        FreePathList(array);
        free(array);
    }
    UIL_LIST_HEAD_T *queue = &g_alarmCmdQueue;
    while (queue->next != nullptr && queue->next != queue) {
        UIL_LIST_HEAD_T *node = queue->next;
        UIL_ListDel(node);
        free(node);
    }
}

// Brings up the UIL layer, then the lists and settings, and the check thread last, so the thread
// starts with the takeover values already in place.
int32_t INTF_UIL_AlarmInit(void)
{
    if (g_alarmStarted) {
        /* A second start would empty the list heads and lose the records they hold. */
        return MPI_RET_OK;
    }
    g_alarmCtrlCount = UIL_Alarm_GetCtrlCount;
    if (INTF_UIL_Init() != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    UIL_ListInit(&g_alarmArrayList);
    UIL_ListInit(&g_alarmCmdQueue);
    UIL_LOG(KLS_LOG_INFO, "Alarm service start, current alarm serial number is: {%d}.",
            static_cast<int32_t>(g_alarmSerial));
    g_alarmStableTime = UIL_ALARM_STABLE_TIME;
    UIL_Alarm_SetNoTakeoverCheckCycle(UIL_ALARM_NO_TAKEOVER_PERIOD);
    UIL_Alarm_SetInTakeoverCheckCycle(UIL_ALARM_IN_TAKEOVER_PERIOD);
    UIL_Alarm_SetCommonTakeoverCheckCycle(UIL_ALARM_IN_TAKEOVER_PERIOD);
    UIL_Alarm_SetCommonTakeoverCycleCount(UIL_ALARM_FIRST_CYCLE_COUNT);
    UIL_Alarm_SetCommonTakeoverCheckResult(UIL_ALARM_TAKEOVER_UNKNOWN);
    UIL_Alarm_InitCommonTakeoverCheckStatus();
    UIL_Alarm_SetCommonTakeoverCheckStatus(UIL_ALARM_TAKEOVER_CHECK_IDLE);
    if (UIL_Alarm_StartCheckThread() != 0) {
        UIL_LOG(KLS_LOG_WARN, "%s", "fail to create pthread thread_check.");
        // Undoes INTF_UIL_Init. g_alarmStarted is still false, so a later call can try the whole
        // start again.
        INTF_UIL_Fini();
        return MPI_RET_FAIL;
    }
    g_alarmStarted = true;
    return MPI_RET_OK;
}

void INTF_UIL_AlarmFini(void)
{
    // The thread is stopped before the lists and the UIL layer are taken down.
    UIL_Alarm_StopCheckThread();
    if (g_alarmStarted) {
        UIL_Alarm_ReleaseAllList();
    }
    g_alarmStarted = false;
    INTF_UIL_Fini();
}

void UIL_Alarm_SendAllArrayInitRecoverAlarm(const uint32_t *ids, uint32_t count)
{
    for (uint32_t i = 0; ids != nullptr && i < count; ++i) {
        UIL_Alarm_SendArrayInitRecoverAlarm(ids[i]);
    }
}

// Catches up on startup clears still owed to arrays and paths in the list. The flags are kept per
// record, so a path added later gets its clear in a later cycle.
void UIL_Alarm_ReSendRecoverAlarm(void)
{
    if (UIL_Alarm_ArrayListIsEmpty()) {
        return;
    }
    const int32_t result = UIL_Alarm_GetCommonTakeoverCheckResult();
    UIL_LIST_HEAD_T *head = &g_alarmArrayList;
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        auto *array = reinterpret_cast<UIL_ALARM_ARRAY_T *>(node);
        if (array->bOnlyCommandLun == 1 || (array->uiCapability & UIL_ALARM_CAP_ALARM) == 0) {
            UIL_LOG(KLS_LOG_INFO,
                    "resend: array{%u} only have command lun{%d} or not support alarm{%u}, no init "
                    "recover alarm will create",
                    array->uiArrayId, array->bOnlyCommandLun, array->uiCapability);
            continue;
        }
        if (array->bInitRecoverSent == 0) {
            UIL_Alarm_SendArrayInitRecoverAlarm(array->uiArrayId);
            // Set whatever the call above did, so this loop makes one attempt per array record.
            array->bInitRecoverSent = 1;
        }
        // While the takeover result is anything but NO, the clear is put off and the test is
        // repeated next cycle.
        if (array->uiTakeoverState == UIL_ALARM_STATE_TAKEOVER_INITIAL &&
            array->bTakeoverInitRecoverSent == 0 && UIL_Alarm_TakeoverVersionGate(array) &&
            result == UIL_ALARM_TAKEOVER_NO) {
            UIL_Alarm_SendInitCommonTakeOverRecoverAlarm(array);
        }
        UIL_LIST_HEAD_T *paths = &array->stPathList;
        for (UIL_LIST_HEAD_T *p = paths->next; p != paths; p = p->next) {
            auto *path = reinterpret_cast<UIL_ALARM_PATH_T *>(p);
            if (path->bInitRecoverSent != 1) {
                UIL_Alarm_SendPathInitRecoverAlarm(path);
                path->bInitRecoverSent = 1;
            }
        }
    }
}

// One pass of the service: read the switch, refresh arrays and paths, send startup clears, retry
// the queue, check takeover, then run the machines on the refreshed records.
void INTF_UIL_AlarmStart(void)
{
    // Done before the early returns, so time spent in skipped cycles is not added to the next
    // measured one.
    UIL_Alarm_UpdateElapsedTime();
    if (UIL_Alarm_GetEnable() != MPI_RET_OK) {
        return;
    }
    if (g_alarmSwitch == 0) {
        // With alarms switched off, records and queued commands are dropped; switching on again
        // starts from empty lists.
        UIL_Alarm_ReleaseAllList();
        return;
    }
    // Runs before the queue is offered to the driver, so a create and its clear that cancel out
    // are not sent.
    UIL_Alarm_DeleteAlarmCreateAndRecover();
    VXIOC_DATA_ARRAY_IDS_ST *ids = nullptr;
    if (INTF_UIL_EnumerateArrayIdsStart(&ids) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "alarm query array Ids fail");
        return;
    }
    UIL_Alarm_SetCycleArrayIds(ids->auiIds, ids->uiCount);
    for (uint32_t i = 0; i < ids->uiCount; ++i) {
        UIL_Alarm_UpdateArrayInfo(ids->auiIds[i]);
        UIL_Alarm_JudgeArrayOnlyHaveCommandLun(ids->auiIds[i]);
        UIL_Alarm_UpdatePathInfo(ids->auiIds[i]);
    }
    UIL_Alarm_SendAllArrayInitRecoverAlarm(ids->auiIds, ids->uiCount);
    // The id array belongs to the enumeration, so the stored reference is withdrawn before the
    // enumeration is ended.
    UIL_Alarm_SetCycleArrayIds(nullptr, 0);
    INTF_UIL_EnumerateArrayIdsEnd(ids);
    UIL_Alarm_SendFailedAlarmCmdToKernel();
    UIL_Alarm_SetCommonTakeoverCycleCount(UIL_Alarm_GetCommonTakeoverCycleCount() + 1);
    UIL_Alarm_CheckCommonTakeOver();
    UIL_Alarm_ReSendRecoverAlarm();
    // Read after the takeover check of this cycle and only once, so all arrays are processed with
    // the same result.
    const int32_t result = UIL_Alarm_GetCommonTakeoverCheckResult();
    UIL_LIST_HEAD_T *head = &g_alarmArrayList;
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        UIL_Alarm_Process(reinterpret_cast<UIL_ALARM_ARRAY_T *>(node), result);
    }
}
