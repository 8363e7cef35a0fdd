// The command history of the interactive prompt: the lines entered during one run, found by a
// serial number that wraps at 20, with the text each shows while the user walks through them.
#ifndef UIL_TERM_HISTORY_H
#define UIL_TERM_HISTORY_H

#include <stdbool.h>
#include <stdint.h>

#include "mpi_usr.h"
#include "uil_term.h"
#include "uil_util.h"

#define UIL_HISTORY_MAX 20

/* One history entry. A temporary record (flag 1, line empty) holds the new line while the user
 * walks through the history. */
struct UIL_HISTORY_RECORD_T {
    UIL_LIST_HEAD_T stList;
    int32_t iSerial;
    char szLine[UIL_CMD_LINE_LEN];
    char szEdited[UIL_CMD_LINE_LEN];
    uint8_t ucFlag; /* 1: the text shown is szEdited */
};

/* Empty history of capacity 20, both serials 0. */
void UIL_InitHistory(void);
/* Unlinks and frees every record. */
void UIL_FreeHistory(void);

/* entered 1 stores an entered line (blank and repeated lines are skipped, 1024), entered 0 the
 * new line as a temporary record. 1037 without memory, 1030 when a fill or copy fails. */
MPI_RESULT_E UIL_AddHistory(const char *text, uint8_t entered);
/* The text becomes the edited text of the record on the screen: 1024, or 1030 without one. */
MPI_RESULT_E UIL_UpdateHistory(const char *text);
/* The texts that ↑ and ↓ would show; NULL when there is none. */
char *UIL_GetLastRecord(void);
char *UIL_GetNextRecord(void);
void UIL_SyncCurrentHistorySN(void);
int32_t UIL_GetNextHistorySN(void);
int32_t UIL_IncNextHistorySN(void);
int32_t UIL_IncCurrentHistorySN(void);
int32_t UIL_DecCurrentHistorySN(void);
int32_t UIL_GetCurrentHistorySN(void);
bool UIL_IsNewCmdLine(void);
UIL_HISTORY_RECORD_T *UIL_GetHistoryBySN(int32_t serial);
MPI_RESULT_E UIL_DelHistoryBySN(int32_t serial); /* 1024, or 1043 without such a record */

#endif
