// The configuration setters through which the command line changes user configuration items:
// each names its object by an object key ("", "array_id" or "vlun_id") and an id text, and hands
// the value unchanged to the object handler of that key, which stores it in the user
// configuration XML and tells the driver. The setters with a record fill it from object key, id
// text and value on every outcome after their argument tests, for the operation log.
#ifndef UIL_CFG_SETTER_H
#define UIL_CFG_SETTER_H

#include <stdint.h>

#include "uil_oper_log.h"

/* 1024; 1030 for a missing origin (where tested), an object key without handler or a failed
 * fill; 1026 for a missing value, object key, id text or record; otherwise the handler's code. */
uint32_t INTF_UIL_SetLbPolicy(const char *origin, const char *value, const char *objKey,
                              const char *idText, UIL_OPER_LOG_PARA_T *para);
uint32_t INTF_UIL_SetLbController(const char *origin, const char *value, const char *objKey,
                                  const char *idText, UIL_OPER_LOG_PARA_T *para);
uint32_t INTF_UIL_SetLUNTrespass(const char *origin, const char *value, const char *objKey,
                                 const char *idText, UIL_OPER_LOG_PARA_T *para);
uint32_t INTF_UIL_SetLbIOThreshold(const char *origin, const char *value, const char *objKey,
                                   const char *idText, UIL_OPER_LOG_PARA_T *para);
uint32_t INTF_UIL_SetIoHoldonTime(const char *origin, const char *value, const char *objKey,
                                  const char *idText, UIL_OPER_LOG_PARA_T *para);
uint32_t INTF_UIL_SetIoRetryTimeOut(const char *origin, const char *value, const char *objKey,
                                    const char *idText, UIL_OPER_LOG_PARA_T *para);
/* On a vlun these two also need a TwinSite pair: 1039 when the vlun does not exist, 1063 when it
 * is not a pair. */
uint32_t INTF_UIL_SetTwSpliteSize(const char *origin, const char *value, const char *objKey,
                                  const char *idText, UIL_OPER_LOG_PARA_T *para);
uint32_t INTF_UIL_SetTwLBMode(const char *origin, const char *value, const char *objKey,
                              const char *idText, UIL_OPER_LOG_PARA_T *para);
uint32_t INTF_UIL_SetTwMode(const char *origin, const char *value, const char *objKey,
                            const char *idText);
uint32_t INTF_UIL_SetTwMaster(const char *origin, const char *value, const char *objKey,
                              const char *idText);

/* Common scope only. The interval setters: 1030 for a value of 64 characters or more, 1026 for
 * a missing value, else the store's code. */
uint32_t INTF_UIL_SetFaultPathCheckInterval(const char *origin, const char *value);
uint32_t INTF_UIL_SetIdlePathCheckInterval(const char *origin, const char *value);
uint32_t INTF_UIL_SetReliabilityEnable(const char *origin, const char *value);
/* The timeout (when given) first, then the mode; a stored timeout stays when the mode fails. */
uint32_t INTF_UIL_SetLUNAPDToPDL(const char *origin, const char *mode, const char *timeout,
                                 UIL_OPER_LOG_PARA_T *para);

/* Any key on any object: 1024, or 1030 for every failure. */
uint32_t INTF_UIL_SetConfigHandle(const char *key, const char *objKey, const char *value,
                                  const char *idText);

#endif
