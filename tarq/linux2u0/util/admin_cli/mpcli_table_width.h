// Column widths that pass from a table's head printer to its rows and closing rule: the total
// width of the current table and three columns of the I/O count and latency tables, and the
// record of the growing widths of the array and vlun tables.
#ifndef MPCLI_TABLE_WIDTH_H
#define MPCLI_TABLE_WIDTH_H

#include <stdint.h>

#define MPCLI_COLUMN_MAX 10

/* The widths of one table kind, kept for the whole run; each only grows (the vlun table's
 * capacity column excepted). */
struct MPCLI_COLUMN_WIDTH_T {
    uint32_t auiWidth[MPCLI_COLUMN_MAX];
    uint32_t uiTotal;
};

void MPCLI_SetTableWidth(uint32_t width);
uint32_t MPCLI_GetTableWidth(void);
void MPCLI_SetVlunIdColWidth(uint32_t width);
uint32_t MPCLI_GetVlunIdColWidth(void);
void MPCLI_SetDiskNameColWidth(uint32_t width);
uint32_t MPCLI_GetDiskNameColWidth(void);
void MPCLI_SetPathIdColWidth(uint32_t width);
uint32_t MPCLI_GetPathIdColWidth(void);

/* width = the largest of width, length and minimum. */
void MPCLI_UpdateColumnWidth(uint32_t *width, uint32_t length, uint32_t minimum);

#endif
