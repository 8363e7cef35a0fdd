// Reading the operation log back: every line of oper_log as a node of a list, newest line first,
// with the English or the Chinese description as the caller asks.
#ifndef UIL_OPER_LOG_READ_H
#define UIL_OPER_LOG_READ_H

#include <stdint.h>

#include "mpi_usr.h"
#include "uil_util.h"

#define UIL_OPER_READ_LINE_LEN 512 /* a line is read in pieces of at most 511 characters */
#define UIL_OPER_READ_MAX_FIELDS 11
#define UIL_OPER_FIELDS_LONG 10 /* the writer's layout */
#define UIL_OPER_FIELDS_SHORT 9 /* an older layout without the command */

/* One line of the operation log. */
struct UIL_OPER_LOG_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiSerial;
    char szOrigin[8];
    uint32_t uiLevel;
    uint32_t uiEventId;
    char szTime[128];
    char szEnglishDsc[512]; /* language 0 only */
    char szChineseDsc[512]; /* language 1 only, GBK as in the file */
    uint32_t uiResult;
    char szUser[50];
};
static_assert(offsetof(UIL_OPER_LOG_INFO_T, stList) == 0, "list nodes are found from their links");

/* 1024 with at least one line; 1026 without a head; 25 when oper_log cannot be opened (head
 * untouched) or has no usable line; 1037 when memory is short; 1030 when the parse tables cannot
 * be cleared. The head is left empty on every failure after the file was opened. */
MPI_RESULT_E INTF_UIL_EnumerateOperLogStart(UIL_LIST_HEAD_T *head, int32_t language);
/* Frees every node and leaves the head empty. */
void INTF_UIL_EnumerateOperLogEnd(UIL_LIST_HEAD_T *head);

/* Fill one node from the fields of one line; count (10 or 9) selects the layout. */
void UIL_GetOperInfoDescription(uint32_t count, UIL_OPER_LOG_INFO_T *node, char **fields);
void UIL_GetDescription(uint32_t count, int32_t language, UIL_OPER_LOG_INFO_T *node,
                        char **fields);
void UIL_GetUserID(uint32_t count, UIL_OPER_LOG_INFO_T *node, char **fields);

#endif
