// The vlun table of "show vlun" (one row per shown member of each vlun, ten centred columns whose
// widths only grow over the run) and the capacity text of a byte count.
#ifndef MPCLI_VLUN_TABLE_H
#define MPCLI_VLUN_TABLE_H

#include <stdbool.h>
#include <stdint.h>

#include "uil_disk_query.h"
#include "uil_util.h"

#define MPCLI_ALL_ARRAYS 0x7FFFFFFFu
#define MPCLI_ARRAY_NO_OWNERSHIP 0x40u /* the array reports no controller ownership */

extern const char *const g_mpcliCapacityUnit[];

void MPCLI_PrintVlunsTable(UIL_LIST_HEAD_T *head, uint32_t arrayId);
void MPCLI_PrintVlunsHead(UIL_LIST_HEAD_T *head);
void MPCLI_CalcVlunsColumnWidth(UIL_LIST_HEAD_T *head);
void MPCLI_PrintVlunsTitle(void);
void MPCLI_PrintVlunsInfo(const UIL_VLUN_PRIMARY_INFO_T *node, uint32_t arrayId);
void MPCLI_PrintVlunsInfoEach(const UIL_VLUN_PRIMARY_INFO_T *node, uint32_t member);
/* One cell; "--" for an empty text. */
void MPCLI_PrintVlunsInfoEachColumn(const char *text, int32_t length, uint32_t width);

/* "%.2f" and the largest unit, from KB up to PB, in which the value is at least 1 and exact to
 * two decimals. */
void MPCLI_PrintCapacity(char *out, int32_t size, uint64_t bytes);
uint32_t MPCLI_GetCapacityTextLen(uint64_t bytes);
void MPCLI_ScaleCapacity(uint32_t *unit, double *value);
bool MPCLI_IsWholeHundredths(double value);
uint32_t MPCLI_GetCapacityUnitNum(void);

#endif
