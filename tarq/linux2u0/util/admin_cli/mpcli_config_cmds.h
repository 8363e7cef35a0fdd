// Handlers of the configuration commands: the set sub-commands of path policy, host-wide path
// settings and function switches, and genprkey, clear vxconfig, start/stop iosuspension and start
// diskdriverupdate. Each takes its words from its own keyword on: 1 done or stopped by "n", 0 error.
#ifndef MPCLI_CONFIG_CMDS_H
#define MPCLI_CONFIG_CMDS_H

#include <stdbool.h>
#include <stdint.h>

#include "uil_oper_log.h"

/* Path policy, for the host, an array or chosen vluns. */
uint8_t MPCLI_SetLbController(uint32_t argc, char **argv);
uint8_t MPCLI_SetLbPolicy(uint32_t argc, char **argv);
uint8_t MPCLI_SetLunTrespass(uint32_t argc, char **argv);
uint8_t MPCLI_SetLBIOThreshold(uint32_t argc, char **argv);
uint8_t MPCLI_SetIoRetryTimeOut(uint32_t argc, char **argv);
/* The load-balance algorithm of one object with its operation-log line; with single 1 also its
 * result line. The setter's code. */
int32_t MPCLI_SetLbPolicyForEach(const char *objKey, const char *idText, const char *value,
                                 const char *userInput, uint8_t single);

/* Host-wide path settings (the I/O suspension time also per array and vlun). */
uint8_t MPCLI_SetIoRetryConf(uint32_t argc, char **argv);
uint8_t MPCLI_SetFaultyPathCheckInterval(uint32_t argc, char **argv);
uint8_t MPCLI_SetIdlePathCheckInterval(uint32_t argc, char **argv);
uint8_t MPCLI_SetFailbackTime(uint32_t argc, char **argv);
uint8_t MPCLI_SetHoldonTime(uint32_t argc, char **argv);
uint8_t MPCLI_SetObsoletePathClearDelaytime(uint32_t argc, char **argv);
uint8_t MPCLI_SetPerformanceRecord(uint32_t argc, char **argv);
/* "performance_record={on|off} [duration=<n>]": the switch and the duration (0 when absent). */
bool MPCLI_CheckPerfRecordArgv(uint32_t argc, char **argv, uint8_t *on, uint32_t *duration);

/* Function switches and the end of a disk's I/O suspension. */
uint8_t MPCLI_SetAlarmEnable(uint32_t argc, char **argv);
uint8_t MPCLI_SetReliabilityEnable(uint32_t argc, char **argv);
uint8_t MPCLI_SetAlignmentEnable(uint32_t argc, char **argv);
uint8_t MPCLI_SetStopIoSuspension(uint32_t argc, char **argv);
bool MPCLI_CheckAlignmentArgs(uint32_t argc, char **argv, uint8_t *on, char *level, uint32_t size);
bool MPCLI_ParseSwitchWord(const char *word, uint8_t *on);
bool MPCLI_ParseAlignmentLevel(const char *word, char *level, uint32_t size);

/* Reservation key, configuration clearing, I/O suspension of a vlun. */
uint8_t MPCLI_GenPRKey(uint32_t argc, char **argv);
uint8_t MPCLI_StartDiskDriverUpdate(uint32_t argc, char **argv);
uint8_t MPCLI_ClearVxconfig(uint32_t argc, char **argv);
bool MPCLI_ClearArrayVxconfig(uint32_t arrayId, const char *userInput);
bool MPCLI_ClearVlunVxconfig(uint32_t vlunId, const char *userInput);
uint8_t MPCLI_StartIOSus(uint32_t argc, char **argv);
uint8_t MPCLI_StopIOSus(uint32_t argc, char **argv);
/* The request of "start" (timeSec) or "stop" iosuspension with its log and result lines. */
uint8_t MPCLI_CtrlIOSus(const char *action, uint32_t vlunId, uint32_t timeSec,
                        const char *userInput, UIL_OPER_LOG_PARA_T para);
void MPCLI_PrintStartIOSusUsage(void);
void MPCLI_PrintStopIOSusUsage(void);

#endif
