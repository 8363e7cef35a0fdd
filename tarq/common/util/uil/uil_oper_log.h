// Operation log "oper_log": one numbered line per change made to the system, written by the
// command line, the daemon and the library itself. The counter of the next line lives in
// "serial_oper"; the event descriptions come from uil_oper_event.h.
#ifndef UIL_OPER_LOG_H
#define UIL_OPER_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "mpi_usr.h"

#define UIL_OPER_VALUE_LEN 64
#define UIL_OPER_DSC_LEN 128        /* each description buffer: at most 127 characters */
#define UIL_OPER_USER_LEN 32
#define UIL_OPER_SERIAL_PATH_LEN 128
#define UIL_OPER_SERIAL_FILE "/opt/Varnex_NVMe/log/serial_oper"
#define UIL_OPER_SERIAL_TEXT_LEN 10 /* the counter's digits read at most */

#define UIL_OPER_EVENT_WRITE_CONFIG 0x5341510fu /* takes a text in place of the record */
#define UIL_OPER_EVENT_GEN_PR_KEY 0x53415111u
#define UIL_OPER_EVENT_ADD_VENDOR 0x53415121u
#define UIL_OPER_EVENT_DEL_VENDOR 0x53415122u
#define UIL_OPER_EVENT_SCSI2_TO_SCSI3 0x53415133u

/* Object kinds of the record: the configuration scopes, a path, and the two ways of naming a
 * controller. */
#define UIL_OPER_OBJ_CTRL_BY_NUMBER 1u
#define UIL_OPER_OBJ_CTRL_BY_NAME 2u
#define UIL_OPER_OBJ_COMMON 100u
#define UIL_OPER_OBJ_ARRAY 101u
#define UIL_OPER_OBJ_VLUN 102u
#define UIL_OPER_OBJ_PATH 103u

/* The parameters an event's description is formatted from; the caller zeroes it first. */
struct UIL_OPER_LOG_PARA_T {
    uint32_t uiObjType;
    uint32_t uiObjId;
    uint32_t uiParam;
    char szValue[UIL_OPER_VALUE_LEN]; /* two values are joined by ';' */
};
static_assert(sizeof(UIL_OPER_LOG_PARA_T) == 76, "UIL_OPER_LOG_PARA_T size");
static_assert(offsetof(UIL_OPER_LOG_PARA_T, szValue) == 12, "operation-log value");

/* Appends "[serial] [time] [uid] [origin] [level] [event id] [verb rest] [English] [Chinese]
 * [result]". Nothing is returned: a line that cannot be written is dropped, after
 * "Warn: Open oper log file fail." on standard output and "Warn: Open oper log file fail: <path>:
 * <reason>." on standard error when oper_log stays closed, or "Warn: Write oper log file fail:
 * <path>: <reason>." on standard error when the counter cannot be had or the line not written.
 * A link in the place of either file is not followed. para may be NULL for events whose
 * description reads no record; event 0x5341510f takes a text in its place. */
void INTF_UIL_WriteOperLog(const char *origin, const char *verb, const char *rest,
                           uint32_t eventId, uint8_t result, const UIL_OPER_LOG_PARA_T *para);

/* Makes sure serial_oper exists. 1024 or 1030. */
MPI_RESULT_E UIL_GetOperFileNamePath(void);
/* The next serial into *serial, the file advanced by one. 1024 or 1030. */
MPI_RESULT_E UIL_IncreaseAndGetOperSN(uint32_t *serial);

#endif
