// "show array [id=<ID1,ID2,...> [verbose]]": the table of the arrays, and the detail block of each
// listed array with its controllers, LUN counts and physical paths.
#ifndef MPCLI_SHOW_ARRAY_H
#define MPCLI_SHOW_ARRAY_H

#include <stdint.h>

#include "uil_full_cfg.h"
#include "uil_object_query.h"
#include "uil_util.h"

uint8_t MPCLI_ShowArray(uint32_t argc, char **argv);
/* Raises the stored widths over the whole list and prints the top rule and the titles. */
void MPCLI_PrintArraysHead(UIL_LIST_HEAD_T *head);
void MPCLI_PrintArrayInfo(const UIL_ARRAY_INFO_T *array);
uint32_t MPCLI_GetArrayTableWidth(void);
void MPCLI_PrintArraysForDetail(const UIL_ARRAY_INFO_T *array);
void MPCLI_PrintSharedModulePaths(const UIL_ARRAY_INFO_T *array);
void MPCLI_PrintConfigForArray(const UIL_FULL_CFG_T *cfg);

#endif
