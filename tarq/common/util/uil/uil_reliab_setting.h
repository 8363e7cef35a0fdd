// Host-wide settings of the driver's path degradation rules, each one common item of the user
// configuration (written to the file, then told to the driver), and two test requests that the
// driver has no handler for.
#ifndef UIL_RELIAB_SETTING_H
#define UIL_RELIAB_SETTING_H

#include <stdint.h>

#include "mpi_usr.h"
#include "uil_oper_log.h"

/* 1024; 1030 for a missing text or a value of 64 characters or more (nothing opened); otherwise
 * the store's code (1030, 1062). The value is passed as given. */
int32_t INTF_UIL_SetTimeOutDegradedTime(const char *origin, const char *value);
/* Also fills the caller's record with the value before the store runs (untouched when the value
 * does not fit). */
int32_t INTF_UIL_SetTimeOutDegradedThreshold(const char *origin, const char *value,
                                             UIL_OPER_LOG_PARA_T *para);
int32_t INTF_UIL_SetTimeOutDegradedRecoveryTime(const char *origin, const char *value);
int32_t INTF_UIL_SetFrequentTimeoutDegradeTime(const char *origin, const char *value);
int32_t INTF_UIL_SetFrequentTimeoutDegradeThreshold(const char *origin, const char *value);
int32_t INTF_UIL_SetFrequentTimeoutDegradeRecovery(const char *origin, const char *value);
int32_t INTF_UIL_SetIntermittentErrorTime(const char *origin, const char *value);
int32_t INTF_UIL_SetIntermittentErrorMinIOCount(const char *origin, const char *value);
int32_t INTF_UIL_SetIntermittentErrorThreshold(const char *origin, const char *value);
int32_t INTF_UIL_SetIntermittentErrorRecovery(const char *origin, const char *value);
int32_t INTF_UIL_SetIntermittentFaultTime(const char *origin, const char *value);
int32_t INTF_UIL_SetIntermittentFaultThreshold(const char *origin, const char *value);
int32_t INTF_UIL_SetIntermittentFaultRecovery(const char *origin, const char *value);
int32_t INTF_UIL_SetHighLatencyDegradeTime(const char *origin, const char *value);
int32_t INTF_UIL_SetHighLatencyDegradeThreshold(const char *origin, const char *value);
int32_t INTF_UIL_SetHighLatencyDegradeRecovery(const char *origin, const char *value);
int32_t INTF_UIL_SetSensitiveDelayedThreshold(const char *origin, const char *value);
int32_t INTF_UIL_SetSensitiveDelayedRecoverTime(const char *origin, const char *value);

/* Common sub-commands 43 and 37: the request's result (1031 against this driver) or 1030. */
int32_t INTF_UIL_SetPathIOLag(uint32_t pathId, uint32_t hostLag, uint32_t arrayLag);
int32_t INTF_UIL_SetSendioDelayTime(uint64_t unused, uint32_t first, uint32_t second);

#endif
