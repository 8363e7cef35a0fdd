// Handlers of the set sub-commands that change state or settings other than the path policy: the
// host-wide path degradation thresholds, physical path and controller
// state, the remote controllers of a QGW array, and the "check status" report. Each takes its
// words from its own keyword on: 1 done or stopped by "n", 0 error.
#ifndef MPCLI_STATE_CMDS_H
#define MPCLI_STATE_CMDS_H

#include <stdbool.h>
#include <stdint.h>

#include "uil_check_status.h"
#include "uil_object_query.h"
#include "uil_oper_log.h"
#include "uil_path_info.h"

/* Path degradation thresholds, one word "<keyword>=<value>" each. */
uint8_t MPCLI_SetTimeOutDegradeTime(uint32_t argc, char **argv);
uint8_t MPCLI_SetTimeOutDegradeThreshold(uint32_t argc, char **argv);
uint8_t MPCLI_SetTimeOutDegradeRecovery(uint32_t argc, char **argv);
uint8_t MPCLI_SetFrequentTimeoutDegradeTime(uint32_t argc, char **argv);
uint8_t MPCLI_SetFrequentTimeoutDegradeThreshold(uint32_t argc, char **argv);
uint8_t MPCLI_SetFrequentTimeoutDegradeRecovery(uint32_t argc, char **argv);
uint8_t MPCLI_SetInterErrorDegradeTime(uint32_t argc, char **argv);
uint8_t MPCLI_SetInterErrorDegradeMinIOCount(uint32_t argc, char **argv);
uint8_t MPCLI_SetInterErrorDegradeThreshold(uint32_t argc, char **argv);
uint8_t MPCLI_SetInterErrorDegradeRecovery(uint32_t argc, char **argv);
uint8_t MPCLI_SetInterFaultDegradeTime(uint32_t argc, char **argv);
uint8_t MPCLI_SetInterFaultDegradeThreshold(uint32_t argc, char **argv);
uint8_t MPCLI_SetInterFaultDegradeRecovery(uint32_t argc, char **argv);
uint8_t MPCLI_SetHighLatencyDegradeTime(uint32_t argc, char **argv);
uint8_t MPCLI_SetHighLatencyDegradeThreshold(uint32_t argc, char **argv);
uint8_t MPCLI_SetHighLatencyDegradeRecovery(uint32_t argc, char **argv);
uint8_t MPCLI_SetSensitiveDelayedThreshold(uint32_t argc, char **argv);
uint8_t MPCLI_SetSensitiveDelayedRecovery(uint32_t argc, char **argv);

/* Physical path state. */
uint8_t MPCLI_SetPhyPathNormal(uint32_t argc, char **argv);
uint8_t MPCLI_SetPhyPathState(uint32_t argc, char **argv);
bool MPCLI_CheckPhyPathStateSettable(uint32_t pathId, uint8_t enable);
/* 1024 settable, 1039 settable without the controller test, 1030 refused (printed). */
int32_t MPCLI_CheckArraySupportPathState(const UIL_PATH_INFO_T *path, uint8_t enable);
bool MPCLI_SetPhyPathStateSuccess(uint32_t pathId, uint8_t enable, const char *userInput);

/* Controller state and the remote controllers of a QGW array. */
uint8_t MPCLI_SetTpgState(uint32_t argc, char **argv);
uint8_t MPCLI_SetRemoteController(uint32_t argc, char **argv);
/* "AB" names: digit 0-7 and A or B into a TPG id; 255 for any other text. */
void MPCLI_TpgNameStr2TpgId(const char *text, uint32_t *tpgId);
bool MPCLI_CheckQgwTpgIds(uint32_t arrayId, uint32_t count, const uint32_t *ids);

/* The "check status" report. */
uint8_t MPCLI_CheckStatus(uint32_t argc, char **argv);
void MPCLI_PrintfCheckStatus(UIL_LIST_HEAD_T *head);
void MPCLI_FormatCheckStatus(const UIL_CHECK_STATUS_T *finding, char *type, uint32_t typeSize,
                             char *desc, uint32_t descSize);
void MPCLI_FormatCheckStatusSeverity(char *buf, uint32_t size, uint32_t severity);

#endif
