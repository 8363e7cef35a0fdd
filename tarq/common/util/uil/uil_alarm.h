// Host alarm service of the management daemon: the array and path alarm records, the alarm
// command with its pending queue, the service's cycle and the common takeover check. Every
// routine of the service is declared here, for its definer and its callers alike.
#ifndef UIL_ALARM_H
#define UIL_ALARM_H

#include <stddef.h>
#include <stdint.h>

#include "mpi_usr.h"
#include "uil_util.h"

#define UIL_ALARM_WWN_LEN 281        /* WWN texts of a command, NUL included */
#define UIL_ALARM_PATH_WWN_LEN 282   /* WWN fields of a path record */
#define UIL_ALARM_WWN_SENT 241       /* WWN bytes the request carries */
#define UIL_ALARM_SN_LEN 21
#define UIL_ALARM_SN_CHARS 20
#define UIL_ALARM_NAME_LEN 81
#define UIL_ALARM_NAME_CHARS 80
#define UIL_ALARM_VENDOR_LEN 129
#define UIL_ALARM_DESC_LEN 17
#define UIL_ALARM_STATUS_LEN 256
#define UIL_ALARM_STABLE_TIME 60     /* seconds of every debounce */
#define UIL_ALARM_NOMINAL_CYCLE 10   /* seconds a cycle counts when it cannot measure */
#define UIL_ALARM_CAP_ALARM 0x2u     /* capability bit: the array takes alarms */
#define UIL_ALARM_COMMAND_LUN 0x10u  /* special-LUN attribute bit of a command LUN */
#define UIL_ALARM_QGW_TEXT "Vendor-specific(QGW)"
#define UIL_ALARM_DEFAULT_TEXT "Vendor-specific(DEFAULT)"
#define UIL_ALARM_CTRL_CODE_QGW 129u
#define UIL_ALARM_CTRL_CODE_OTHER 49u
#define UIL_ALARM_SUBCMD 30u
#define UIL_ALARM_CTRL_TABLE 32u      /* target port group ids run from 0 to 31 */
#define UIL_ALARM_PORT_ISCSI 3u
#define UIL_ALARM_NO_SAVED_SN 0xffffu /* uiSavedDegradeSn of a path without a suspended alarm */
/* The installation's check script and where it runs (a literal path, resolved under the root). */
#define UIL_ALARM_CHECK_DIR "/Varnex_NVMe/install/otherTools/"
#define UIL_ALARM_CHECK_SCRIPT "check_status.sh"
#define UIL_ALARM_CHECK_ARG "-ct"
#define UIL_ALARM_NO_TAKEOVER_PERIOD 8640u
#define UIL_ALARM_IN_TAKEOVER_PERIOD 180u
#define UIL_ALARM_FIRST_CYCLE_COUNT 179u

typedef enum {
    UIL_ALARM_TYPE_SINGLE_CTRL = 1,
    UIL_ALARM_TYPE_PATH_DISCONNECT = 2,
    UIL_ALARM_TYPE_PATH_DEGRADE = 3,
    UIL_ALARM_TYPE_COMMON_TAKEOVER = 4,
    UIL_ALARM_TYPE_LUN_PATH_NOT_REDUNDANT = 5,
} UIL_ALARM_TYPE_E;

typedef enum {
    UIL_ALARM_OPCODE_CREATE = 1,
    UIL_ALARM_OPCODE_CLEAR = 2,
} UIL_ALARM_OPCODE_E;

typedef enum {
    UIL_ALARM_STATE_NONE = 34,
    UIL_ALARM_STATE_SINGLE_CTRL_RAISED = 35,
    UIL_ALARM_STATE_SINGLE_CTRL_PENDING = 36,
    UIL_ALARM_STATE_SINGLE_CTRL_CLEAR_PENDING = 37,
    UIL_ALARM_STATE_DISCONNECT_RAISED = 38,
    UIL_ALARM_STATE_DISCONNECT_PENDING = 39,
    UIL_ALARM_STATE_DISCONNECT_CLEAR_PENDING = 40,
    UIL_ALARM_STATE_DEGRADE_RAISED = 41,
    UIL_ALARM_STATE_DEGRADE_PENDING = 42,
    UIL_ALARM_STATE_DEGRADE_CLEAR_PENDING = 43,
    UIL_ALARM_STATE_TAKEOVER_RAISED = 47,
    UIL_ALARM_STATE_TAKEOVER_INITIAL = 48,
    UIL_ALARM_STATE_LUN_PATH_RAISED = 49,
    UIL_ALARM_STATE_LUN_PATH_PENDING = 50,
    UIL_ALARM_STATE_LUN_PATH_CLEAR_PENDING = 51,
} UIL_ALARM_STATE_E;

typedef enum {
    UIL_ALARM_TAKEOVER_CHECK_IDLE = 1,
    UIL_ALARM_TAKEOVER_CHECK_REQUESTED = 2,
    UIL_ALARM_TAKEOVER_CHECK_RUNNING = 3,
    UIL_ALARM_TAKEOVER_CHECK_FINISHED = 4,
} UIL_ALARM_TAKEOVER_CHECK_STATUS_E;

typedef enum {
    UIL_ALARM_TAKEOVER_UNKNOWN = 0,
    UIL_ALARM_TAKEOVER_IN = 1,
    UIL_ALARM_TAKEOVER_NO = 2,
} UIL_ALARM_TAKEOVER_RESULT_E;

/* One alarm command: a create or a clear of one alarm on one array. */
struct UIL_ALARM_CMD_T {
    UIL_LIST_HEAD_T stList; /* the pending queue's links */
    uint8_t bCancelMark;
    uint32_t uiSerial;
    uint32_t uiAlarmType;
    uint32_t uiOpcode;
    uint32_t uiCtrlId;
    char szInitiatorWwn[UIL_ALARM_WWN_LEN];
    char szTargetWwn[UIL_ALARM_WWN_LEN];
    uint32_t uiPhyPathId;
    uint32_t uiArrayId;
    char szArraySn[UIL_ALARM_SN_LEN];
    char szVendorText[UIL_ALARM_VENDOR_LEN];
    uint32_t uiBoardType;
    uint32_t uiBoardId;
    uint32_t uiPortId;
    uint32_t uiFrameType;
    uint32_t uiFrameId;
    uint32_t uiPortType;
    char szBoardDesc[UIL_ALARM_DESC_LEN];
    char szPortDesc[UIL_ALARM_DESC_LEN];
};

/* The service's record of one array. */
struct UIL_ALARM_ARRAY_T {
    UIL_LIST_HEAD_T stList; /* the array list's links */
    uint32_t uiArrayId;
    char szArrayName[UIL_ALARM_NAME_LEN];
    char aucArraySn[UIL_ALARM_SN_LEN];
    uint32_t uiAlarmSerial;
    uint32_t uiAlarmCtrlId;
    int32_t iStableTimeLeft;
    uint32_t uiAlarmState;
    uint32_t uiCapability;
    uint8_t bIsSingleTpgMode;
    char szVendorText[UIL_ALARM_VENDOR_LEN];
    uint8_t bIsQgwDevice;
    uint8_t bOnlyCommandLun;
    uint8_t bInitRecoverSent;
    UIL_LIST_HEAD_T stPathList; /* UIL_ALARM_PATH_T */
    uint8_t aucArrayVersion[2]; /* major, minor */
    uint32_t uiTakeoverState;
    uint8_t bTakeoverInitRecoverSent;
    uint8_t lunPathNotRedundantFlag;
};

/* The service's record of one physical path of an array. */
struct UIL_ALARM_PATH_T {
    UIL_LIST_HEAD_T stList; /* links in the owning array's stPathList */
    uint32_t uiPathId;
    uint32_t uiAlarmSn;
    uint32_t uiCtrlId;
    int32_t iStableTime;
    uint32_t uiState;
    char szStatus[UIL_ALARM_STATUS_LEN];
    char szHealthStatus[UIL_ALARM_STATUS_LEN];
    uint32_t uiLunNum;
    char szInitiatorWwn[UIL_ALARM_PATH_WWN_LEN];
    char szTargetWwn[UIL_ALARM_PATH_WWN_LEN];
    uint8_t bIsPathEnable;
    char acWwnKey[2 * (UIL_ALARM_PATH_WWN_LEN - 1)];
    UIL_ALARM_ARRAY_T *pstArray;
    uint32_t uiPortType;
    uint32_t uiBoardType;
    uint32_t uiBoardId;
    uint32_t uiPortId;
    uint32_t uiFrameType;
    uint32_t uiFrameId;
    char szBoardDesc[UIL_ALARM_DESC_LEN];
    char szPortDesc[UIL_ALARM_DESC_LEN];
    uint8_t bInitRecoverSent;
    uint32_t uiSavedDegradeSn;
    uint8_t aucIntfVersion[2];
    uint8_t bUpdated;
    /* uiSavedDegradeSn holds a suspended degrade alarm: every serial number, 0xffff included,
     * can be one. */
    uint8_t bDegradeSuspended;
    /* Another record of the array has taken uiPathId since: lookups by id pass this one by. */
    uint8_t bIdReleased;
};

static_assert(offsetof(UIL_ALARM_CMD_T, stList) == 0 && offsetof(UIL_ALARM_ARRAY_T, stList) == 0 &&
                  offsetof(UIL_ALARM_PATH_T, stList) == 0,
              "alarm records are found from their links");

/* Counts the controllers of an array that have usable paths; *ctrl is written only when there
 * is exactly one. */
typedef void (*UIL_ALARM_CTRL_COUNT_FN)(const UIL_ALARM_ARRAY_T *array, uint32_t *ctrl,
                                        uint32_t *count);

/* ---- service start and cycle ------------------------------------------------------------- */
/* 1024 when started (also when it already was: the lists stay as they are), 1030 otherwise. */
int32_t INTF_UIL_AlarmInit(void);
void INTF_UIL_AlarmStart(void);
/* Stops and joins the takeover check thread, frees every record and queued command, and ends
 * the library. */
void INTF_UIL_AlarmFini(void);
/* "alarmenable: on" or "alarmenable: off" with its NUL: 1024, else 1030. */
int32_t INTF_UIL_GetAlarmEnable(char *buf, uint32_t size);
int32_t UIL_Alarm_GetEnable(void);
void UIL_Alarm_ReleaseAllList(void);
void UIL_Alarm_UpdateElapsedTime(void);
void UIL_Alarm_SendAllArrayInitRecoverAlarm(const uint32_t *ids, uint32_t count);
void UIL_Alarm_ReSendRecoverAlarm(void);

uint32_t UIL_Alarm_GetSerialNumber(void);
void UIL_Alarm_IncSerialNumber(void);
bool UIL_Alarm_ArrayListIsEmpty(void);
UIL_LIST_HEAD_T *UIL_Alarm_GetArrayList(void);
UIL_LIST_HEAD_T *UIL_Alarm_GetCmdQueue(void);
int32_t UIL_Alarm_GetElapsedTime(void);
int32_t UIL_Alarm_GetStableTime(void);
uint32_t UIL_Alarm_GetSwitch(void);
UIL_ALARM_CTRL_COUNT_FN UIL_Alarm_GetCtrlCountFn(void);
/* Seconds since the epoch as the service reads them; NULL restores UIL_GetCurrentTime. */
void UIL_Alarm_SetClockHook(int64_t (*now)(void));

/* ---- alarm commands and the pending queue ----------------------------------------------- */
/* 1024 delivered, 1026 for no command, 1030 otherwise; the command stays the caller's. */
int32_t UIL_Alarm_SendAlarmToKernel(const UIL_ALARM_CMD_T *cmd);
/* A freshly built command of the array or path builders: cancelled against a queued opposite
 * command (both freed, 1024), else sent (freed on 1024) or queued at the tail (the send result). */
int32_t UIL_Alarm_DeliverOrQueueAlarmCmd(UIL_ALARM_CMD_T *cmd);
/* A zero-filled command linked to itself, or NULL (logged). */
UIL_ALARM_CMD_T *UIL_Alarm_AllocAlarmCmd(void);
bool UIL_Alarm_JudgeAlarmCmdIsDelete(const UIL_ALARM_CMD_T *a, const UIL_ALARM_CMD_T *b);
int32_t UIL_Alarm_DeleteCreateAlarmForRecoverAlarm(const UIL_ALARM_CMD_T *cmd);
void UIL_Alarm_DeleteAlarmCreateAndRecover(void);
/* mode 1: the key is a UIL_ALARM_PATH_T, mode 0: a UIL_ALARM_ARRAY_T. */
void UIL_Alarm_DeleteAlarmCmd(const void *key, uint8_t mode);
void UIL_Alarm_SendFailedAlarmCmdToKernel(void);
bool UIL_Alarm_CmdMatchPath(const UIL_ALARM_CMD_T *cmd, const UIL_ALARM_PATH_T *path);
bool UIL_Alarm_CmdMatchArray(const UIL_ALARM_CMD_T *cmd, const UIL_ALARM_ARRAY_T *array);
/* Tests of the resend whether a queued create has lost its reason. */
bool UIL_Alarm_IsDeletePathDisconnectAlarm(const UIL_ALARM_CMD_T *cmd);
bool UIL_Alarm_IsDeleteSingleCtrlAlarm(const UIL_ALARM_CMD_T *cmd);
bool UIL_Alarm_IsDeleteLunPathNotRedundantAlarm(const UIL_ALARM_CMD_T *cmd);

/* ---- array records ---------------------------------------------------------------------- */
void UIL_Alarm_UpdateArrayInfo(uint32_t arrayId);
int32_t UIL_Alarm_GetArraySN(uint32_t arrayId, char *buf, uint32_t size);
bool UIL_Alarm_ArrayIsExist(const char *sn, uint32_t len);
int32_t UIL_Alarm_CreateNewArray(uint32_t arrayId);
struct UIL_ARRAY_INFO_T;
int32_t UIL_Alarm_NewArrayInit(const UIL_ARRAY_INFO_T *info);
void UIL_Alarm_FillNewArray(UIL_ALARM_ARRAY_T *array, const UIL_ARRAY_INFO_T *info);
void UIL_Alarm_AddArrayToList(UIL_ALARM_ARRAY_T *array);
UIL_ALARM_ARRAY_T *UIL_Alarm_LookupArrayById(uint32_t arrayId);
void UIL_Alarm_UpdateInfoForExistArray(uint32_t arrayId);
bool UIL_Alarm_IsPhyPathVersionSame(const UIL_ARRAY_INFO_T *info);
void UIL_Alarm_ClearAlarmInfo(UIL_ALARM_ARRAY_T *array);
int32_t UIL_Alarm_CompareVersion(const uint8_t *a, const uint8_t *b);
void UIL_Alarm_JudgeArrayOnlyHaveCommandLun(uint32_t arrayId);
/* The array ids of the running cycle, so that a record whose array came back under a new id can
 * tell whether its old id is gone; NULL outside a cycle. */
void UIL_Alarm_SetCycleArrayIds(const uint32_t *ids, uint32_t count);

/* ---- per-array processing and the single-controller alarm -------------------------------- */
void UIL_Alarm_Process(UIL_ALARM_ARRAY_T *array, int32_t takeoverResult);
bool UIL_Alarm_IsSupportLunPathNotRedundantAlarm(const UIL_ALARM_ARRAY_T *array);
/* Controllers with usable paths (ids 0 to 31; a larger id is logged and not counted). */
void UIL_Alarm_GetCtrlCount(const UIL_ALARM_ARRAY_T *array, uint32_t *ctrl, uint32_t *count);
void UIL_Alarm_SingleCtrlProcess(UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_SingleCtrlProcessDouble(UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_SingleCtrlProcessSingle(UIL_ALARM_ARRAY_T *array, uint32_t ctrl);
/* An array-level command (types 1 and 5): cancelled, sent or queued as the path builder does. */
int32_t UIL_Alarm_CreateArrayAlarmCmd(UIL_ALARM_ARRAY_T *array, uint32_t type, uint32_t opcode);
bool UIL_Alarm_IsSingleCtrlAlarmRaised(const UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_SendArrayInitRecoverAlarm(uint32_t arrayId);
bool UIL_Alarm_IsNeedSendSingleCtrlRecoverAlarm(UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_SendSingleCtlRecoveryInfo(UIL_ALARM_ARRAY_T *array);

/* ---- path records ------------------------------------------------------------------------ */
struct UIL_PATH_INFO_T;
void UIL_Alarm_UpdatePathInfo(uint32_t arrayId);
/* One refresh of the array's records from an enumerated node list: known paths refreshed, new
 * ones built, unreported iSCSI records dropped. */
void UIL_Alarm_RefreshPathRecords(UIL_ALARM_ARRAY_T *array, const UIL_LIST_HEAD_T *nodes);
/* The record's WWN key and controller equal the node's. */
bool UIL_Alarm_PathIsSame(const UIL_ALARM_PATH_T *path, const UIL_PATH_INFO_T *node);
/* Refreshes the record from the node: texts, numbers, flags, version and the countdown. */
void UIL_Alarm_UpdatePathState(UIL_ALARM_PATH_T *path, const UIL_PATH_INFO_T *node);
/* Builds the node's record at the tail of the array's list and sends its startup clears; NULL
 * when it could not be built. */
UIL_ALARM_PATH_T *UIL_Alarm_AddPathToArray(UIL_ALARM_ARRAY_T *array, const UIL_PATH_INFO_T *node);
void UIL_Alarm_AddPathToList(UIL_ALARM_ARRAY_T *array, UIL_ALARM_PATH_T *path);
void UIL_Alarm_DeleteNonUpdateIscsiAlarmPath(UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_DeleteAlarmPath(UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_SendPathInitRecoverAlarm(UIL_ALARM_PATH_T *path);
int32_t UIL_Alarm_CreatePathAlarmCmd(UIL_ALARM_PATH_T *path, uint32_t type, uint32_t opcode);
UIL_ALARM_PATH_T *UIL_Alarm_LookupPathById(uint32_t arrayId, uint32_t pathId);

/* ---- path disconnect and degrade alarms -------------------------------------------------- */
void UIL_Alarm_PathDisconnectProcessAll(UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_PathDisconnectProcess(UIL_ALARM_PATH_T *path);
void UIL_Alarm_PathSuspendDegradeAlarm(UIL_ALARM_PATH_T *path);
void UIL_Alarm_PathDisconnectRecoverProcess(UIL_ALARM_PATH_T *path);
void UIL_Alarm_PathRecoverAfterDisconnect(UIL_ALARM_PATH_T *path);
void UIL_Alarm_PathDegradeProcessAll(UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_PathDegradeProcess(UIL_ALARM_PATH_T *path);
void UIL_Alarm_PathDegrdeNotNormalProcess(UIL_ALARM_PATH_T *path);
void UIL_Alarm_PathDegrdeNormalProcess(UIL_ALARM_PATH_T *path);
bool UIL_Alarm_PathHasRaisedAlarm(const UIL_ALARM_PATH_T *path);

/* ---- LUN path redundancy alarm ----------------------------------------------------------- */
void UIL_Alarm_LunPathProcess(UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_LunPathProcessNotRedundant(UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_LunPathProcessRedundant(UIL_ALARM_ARRAY_T *array);

/* ---- common takeover check --------------------------------------------------------------- */
bool UIL_Alarm_TakeoverVersionGate(const UIL_ALARM_ARRAY_T *array);
void UIL_Alarm_InitCommonTakeoverCheckStatus(void);
void UIL_Alarm_SetCommonTakeoverCheckStatus(uint64_t status);
uint64_t UIL_Alarm_GetCommonTakeoverCheckStatus(void);
void UIL_Alarm_SetCommonTakeoverCheckCycle(uint32_t period);
uint32_t UIL_Alarm_GetCommonTakeoverCheckCycle(void);
void UIL_Alarm_SetInTakeoverCheckCycle(uint32_t period);
void UIL_Alarm_SetNoTakeoverCheckCycle(uint32_t period);
uint32_t UIL_Alarm_GetCommonTakeoverCycleCount(void);
void UIL_Alarm_SetCommonTakeoverCycleCount(uint32_t count);
int32_t UIL_Alarm_GetCommonTakeoverCheckResult(void);
void UIL_Alarm_SetCommonTakeoverCheckResult(int32_t result);
void UIL_Alarm_CheckCommonTakeOver(void);
int32_t UIL_Alarm_MultipathIncompatibilityCheckStatus(int waitStatus);
void UIL_Alarm_CommonTakeOver(UIL_ALARM_ARRAY_T *array, int32_t result);
int32_t UIL_Alarm_CreateCommonTakeOverAlarmCmd(UIL_ALARM_ARRAY_T *array, uint32_t type,
                                               uint32_t opcode);
void UIL_Alarm_SendInitCommonTakeOverRecoverAlarm(UIL_ALARM_ARRAY_T *array);
/* Runs the check script once and returns its wait status, -1 when it could not be started or
 * waited for. A script past the script limit of the wait table is killed with its process group
 * (the status then says killed). */
int UIL_Alarm_RunCheckScript(void);
/* The check thread's body: polls the status and runs a requested check until it is stopped. */
void *UIL_Alarm_AsynCheckCommonTakeOver(void *arg);
/* Starts the check thread: 0, or the error of the thread creation. */
int UIL_Alarm_StartCheckThread(void);
/* Ends the check thread's wait and joins it; nothing when none runs. */
void UIL_Alarm_StopCheckThread(void);

#endif
