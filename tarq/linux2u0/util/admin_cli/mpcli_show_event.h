// "show event [count=<number>]": the newest key events of the event log as a table.
#ifndef MPCLI_SHOW_EVENT_H
#define MPCLI_SHOW_EVENT_H

#include <stdint.h>

#include "uil_event_log_read.h"

#define MPCLI_EVENT_COUNT_DEFAULT 1000u
#define MPCLI_EVENT_COUNT_MAX 10000u
#define MPCLI_EVENT_LEVEL_TEXT_LEN 17
#define MPCLI_EVENT_TYPE_ROWS 12

/* One row of the event type texts. */
struct MPCLI_EVENT_TYPE_T {
    uint32_t uiType;
    const char *pcText;
};
extern const MPCLI_EVENT_TYPE_T g_mpcliEventTypeTable[MPCLI_EVENT_TYPE_ROWS];

/* 1 when the events (or that there are none) were printed, 0 otherwise. */
uint8_t MPCLI_ShowEvent(uint32_t argc, char **argv);
/* The table of the last count records of the list, in log order. */
void MPCLI_PrintEventList(UIL_LIST_HEAD_T *head, uint32_t count);
/* Widens the process-wide columns for every record of the list; prints the rule and titles. */
void MPCLI_PrintEventHead(UIL_LIST_HEAD_T *head);
void MPCLI_PrintEventDetail(uint32_t number, const UIL_EVENT_INFO_T *event);
/* The severity text in a static buffer that the next call overwrites. */
const char *MPCLI_ConvertLevel(uint32_t level);
/* The type text, or NULL for a number without a row. */
const char *MPCLI_ConvertEventType(uint32_t type);
/* The type text as the table prints it: never NULL, "(null)" for a number without a row. */
const char *MPCLI_EventTypeText(uint32_t type);

#endif
