// Operation log "oper_log": one line per administrative change, written by the library for the
// command line. The full writer with its event tables comes later; until then each entry is
// recorded as one plain line so that callers and their tests see what was logged.
#ifndef UIL_OPER_LOG_H
#define UIL_OPER_LOG_H

#include <stddef.h>
#include <stdint.h>

#define UIL_OPER_VALUE_LEN 64

#define UIL_OPER_EVENT_GEN_PR_KEY 0x53415111u
#define UIL_OPER_EVENT_ADD_VENDOR 0x53415121u
#define UIL_OPER_EVENT_DEL_VENDOR 0x53415122u
#define UIL_OPER_EVENT_SCSI2_TO_SCSI3 0x53415133u

/* The parameters an event's description is formatted from. */
struct UIL_OPER_LOG_PARA_T {
    uint32_t uiObjType;
    uint32_t uiObjId;
    uint32_t uiParam;
    char szValue[UIL_OPER_VALUE_LEN];
};
static_assert(sizeof(UIL_OPER_LOG_PARA_T) == 76, "UIL_OPER_LOG_PARA_T size");
static_assert(offsetof(UIL_OPER_LOG_PARA_T, szValue) == 12, "operation-log value");

/* Appends one entry: the next serial number, the time, the user id, the origin, the event id, the
 * command and message texts, the event's English description and the result flag. A failure is
 * written to the trace log only. */
void INTF_UIL_WriteOperLog(const char *origin, const char *command, const char *message,
                           uint32_t eventId, uint8_t result, const UIL_OPER_LOG_PARA_T *para);

#endif
