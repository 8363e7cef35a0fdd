// Alarms and host information handed down by the management programs: the alarm switch, the
// alarm sub-command that sends one vendor alarm command to an array, and the names that the
// alarm prints use.
#ifndef LPM_ALARM_H
#define LPM_ALARM_H

#include <cstdint>

#include "mpi.h"

struct LPM_ARRAY_T;
struct LPM_PATH_T;
struct VLM_CMD_T;
struct VXIOC_DATA_ALARM_INFO_ST;

// Alarms may be sent while it is not 0 (1 at load; configuration key "alarmenable").
extern uint32_t g_uiLPMAlarmEnable;

constexpr uint32_t LPM_ALARM_TYPE_SINGLE_CTRL = 1;
constexpr uint32_t LPM_ALARM_TYPE_PATH_DISCONNECT = 2;
constexpr uint32_t LPM_ALARM_TYPE_PATH_DEGRADE = 3;
constexpr uint32_t LPM_ALARM_TYPE_COMMON_TAKEOVER = 4;
constexpr uint32_t LPM_ALARM_TYPE_LUN_NOT_REDUNDANT = 5;
constexpr uint32_t LPM_ALARM_OP_CREATE = 1;
constexpr uint32_t LPM_ALARM_OP_CLEAR = 2;
// A create alarm waits this long after the array's last path attach.
constexpr uint64_t LPM_ALARM_STABLE_SECONDS = 30;

// The alarm records the builders of the vendor drivers turn into alarm commands: a TPG (and
// common takeover) alarm and a path alarm.
struct LPM_TPG_ALARM_INFO_T {
    uint8_t ucPortType;
    uint8_t aucHostSn[8];
    uint32_t uiAlarmSn;
    uint32_t uiAlarmType;
    uint32_t uiOpcode;
    uint8_t aucIntfVersion[2];
    uint32_t uiControllerId;
};

struct LPM_PATH_ALARM_INFO_T {
    uint8_t ucPortType;
    uint8_t aucHostSn[8];
    uint32_t uiAlarmSn;
    uint32_t uiAlarmType;
    uint32_t uiOpcode;
    uint8_t aucIntfVersion[2];
    char szInitiatorWWN[242];
    char szTargetWWN[242];
    char szBoardDesc[17];
    char szPortDesc[17];
    uint32_t uiControllerId;
    uint32_t uiBoardType;
    uint32_t uiBoardId;
    uint32_t uiPortId;
    uint32_t uiFrameType;
    uint32_t uiFrameId;
};

constexpr uint32_t LPM_ALARM_TYPE_NAMES = 6;
constexpr uint32_t LPM_PATH_PORT_NAMES = 8;
// "unknown type" at 0; the five alarm types at 1 to 5.
extern const char *const g_vxiocAlarmTypeList[LPM_ALARM_TYPE_NAMES];
// Port type names 0 to 7.
extern const char *const g_lpmPathPortList[LPM_PATH_PORT_NAMES];

// Common sub-command 30: sends one alarm; 1024, 1030, 1037 or 1052.
MPI_RESULT_E LPM_IoctlSetAlarmInfo(void *pRecord);
// Whether the array takes the alarm now: 1024, 1030 or 1052.
MPI_RESULT_E LPM_IoctlSetAlarmInfoSupported(const VXIOC_DATA_ALARM_INFO_ST *pstAlarm,
                                            LPM_ARRAY_T *pstArray);
// The vendor alarm command of the request on the path, or null.
VLM_CMD_T *LPM_IoctlGetAlarmCmd(const VXIOC_DATA_ALARM_INFO_ST *pstAlarm, LPM_ARRAY_T *pstArray,
                                LPM_PATH_T *pstPath);
VLM_CMD_T *LPM_IoctlGetPathAlarmCmd(const VXIOC_DATA_ALARM_INFO_ST *pstAlarm,
                                    LPM_ARRAY_T *pstArray, LPM_PATH_T *pstPath);
// Request 0x62: the alarm switch.
MPI_RESULT_E LPM_IoctlGetAlarmEnableInfo(void *pRecord);
// Change callback of "alarmenable".
MPI_RESULT_E LPM_IoctlSetAlarmEnable(uint32_t uiType, const char *pcKey, const char *pcName);

// The request as it came (level 0) and the alarm data a SCSI command carried (level 1).
void LPM_DFTPrintAlarmCmd(const VXIOC_DATA_ALARM_INFO_ST *pstAlarm);
void LPM_IoctlAlarmPrint(const VLM_CMD_T *pstCmd, const LPM_PATH_T *pstPath);

#endif
