// The screen side of "show iostat": measured passes over vluns or arrays, their tables with
// totals, member-disk, controller and shared-module groups, and the loop that repeats them.
#ifndef MPCLI_IOSTAT_PRINT_H
#define MPCLI_IOSTAT_PRINT_H

#include <stdint.h>

#include "uil_path_perf.h"
#include "uil_util.h"

#define MPCLI_IOSTAT_RULE_LEN 85
#define MPCLI_IOSTAT_MARK_COUNT 16384 /* one mark per vlun or array id */

/* Marks of the ids seen in a printed list. */
enum MPCLI_IOSTAT_MARK_E {
    MPCLI_IOSTAT_MARK_NONE = 0,
    MPCLI_IOSTAT_MARK_SHOWN = 1,
    MPCLI_IOSTAT_MARK_OTHER_TYPE = 2,
};

/* Passes until Ctrl-C: a one-second pass, then one per interval. 1 when Ctrl-C ended it; 0 for
 * no ids, when a pass failed, or at once (with the warning of each id) when the driver knows none
 * of the ids. */
uint8_t MPCLI_GetIoStatusBySeconds(const uint32_t *ids, uint32_t count, uint32_t interval,
                                   uint32_t kind, int32_t filter);
/* One measured pass, printed: 1, or 0 when it could not be measured. */
uint8_t MPCLI_ShowVlunsIoPerfInfo(const uint32_t *ids, uint32_t count, uint32_t seconds, int32_t filter);
uint8_t MPCLI_ShowArraysIoPerfInfo(const uint32_t *ids, uint32_t count, uint32_t seconds);
/* The table of a list the caller keeps, with the warnings for ids not shown. */
uint8_t MPCLI_PrintVlunsIoPerfInfo(UIL_LIST_HEAD_T *list, const uint32_t *ids, uint32_t count,
                                   int32_t filter);
uint8_t MPCLI_PrintArraysIoPerfInfo(UIL_LIST_HEAD_T *list, const uint32_t *ids, uint32_t count);

void MPCLI_PrintIoPerfHead(void);
void MPCLI_PrintPathIoPerfLine(const UIL_IO_PERF_T *perf, uint32_t pathId);
uint8_t MPCLI_HasVlunPerfOfType(UIL_LIST_HEAD_T *list, int32_t filter);
void MPCLI_PrintVlunsIoPerfRows(UIL_LIST_HEAD_T *list, uint32_t *marks, int32_t filter);
uint8_t MPCLI_PrintVlunsPerfWarning(const uint32_t *ids, uint32_t count, const uint32_t *marks,
                                    int32_t filter);

#endif
