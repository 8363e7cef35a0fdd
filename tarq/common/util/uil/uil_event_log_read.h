// Reading the key-event log back: every usable line of "event_log" as a record of a list, in file
// order, for "show event".
#ifndef UIL_EVENT_LOG_READ_H
#define UIL_EVENT_LOG_READ_H

#include <stdint.h>

#include "mpi_usr.h"
#include "uil_util.h"

#define UIL_EVENT_READ_LINE_LEN 512 /* a line is read in pieces of at most 511 characters */
#define UIL_EVENT_MAX_FIELDS 10
#define UIL_EVENT_MIN_FIELDS 4      /* time, level, array serial number, type */
#define UIL_EVENT_ARRAY_SN_LEN 21
#define UIL_EVENT_TIME_LEN 41
#define UIL_EVENT_DSC_LEN 513

/* One key event. */
struct UIL_EVENT_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiType;  /* 1 to 12 */
    uint32_t uiLevel; /* 1 info, 2 error, 3 warn */
    int64_t llEventSn; /* -1 when the line has no serial field */
    char acArraySn[UIL_EVENT_ARRAY_SN_LEN];
    char acTime[UIL_EVENT_TIME_LEN];
    char acDescription[UIL_EVENT_DSC_LEN]; /* keeps the line's "\n" */
};
static_assert(offsetof(UIL_EVENT_INFO_T, stList) == 0, "list nodes are found from their links");

/* 1024 with the list filled (perhaps empty); 1026 without a head; 25 when the event log cannot
 * be opened (head untouched); 1037 or 1030 when a record cannot be made (list left empty). */
MPI_RESULT_E INTF_UIL_ShowEvent(UIL_LIST_HEAD_T *head);
/* Frees every record and leaves the head empty. */
void INTF_UIL_ShowEventEnd(UIL_LIST_HEAD_T *head);
/* Fills the record from a line's 4 to 10 fields. 1024 or 1030. */
MPI_RESULT_E UIL_StorageContentInLogInfo(char **fields, uint32_t count, UIL_EVENT_INFO_T *record);

#endif
