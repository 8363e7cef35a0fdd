// The library half of the interactive terminal: raw mode of standard input for one line, the key
// queue, the line buffer and the command history. A plain editor: the cursor stays at the end of
// the line, so the text right of it is always empty.
#ifndef UIL_TERM_H
#define UIL_TERM_H

#include <stdbool.h>
#include <stdint.h>

#include "mpi_usr.h"

#define UIL_CMD_LINE_LEN 513 /* at most 512 characters and the terminator */
#define UIL_CMD_LINE_MAX 512
#define UIL_HISTORY_MAX 20

/* The line being typed: left and right of the cursor, and the whole line. */
struct UIL_CMD_LINE_T {
    char szLeft[UIL_CMD_LINE_LEN];
    char szRight[UIL_CMD_LINE_LEN];
    char szWhole[UIL_CMD_LINE_LEN];
};

struct UIL_QUEUE_NODE_T {
    int32_t iCode;
    UIL_QUEUE_NODE_T *pstNext;
};
/* A first-in first-out queue of key codes behind a dummy node; tail == head while empty. A queue
 * whose set-up failed has neither. */
struct UIL_QUEUE_T {
    UIL_QUEUE_NODE_T *pstHead;
    UIL_QUEUE_NODE_T *pstTail;
};
static_assert(sizeof(UIL_QUEUE_T) == 16, "the key queue record is cleared as 16 bytes");

void INTF_UIL_InitQueue(UIL_QUEUE_T *queue);
int32_t INTF_UIL_EnQueue(UIL_QUEUE_T *queue, int32_t code); /* 1, or 0 when no node */
void INTF_UIL_DeQueue(UIL_QUEUE_T *queue, int32_t *code);   /* *code untouched when empty */
bool INTF_UIL_IsQueueEmpty(const UIL_QUEUE_T *queue);
void INTF_UIL_DestroyQueue(UIL_QUEUE_T *queue);

/* Raw mode of standard input (no canonical mode, no echo, one byte at a time, signals kept):
 * 1 when in force, 0 when the settings cannot be read or applied (nothing changed). */
int32_t INTF_UIL_InitDevice(void);
/* Puts back the settings saved by INTF_UIL_InitDevice: 1 when restored or nothing to restore. */
int32_t INTF_UIL_UnInitDevice(void);
/* The same from a signal handler: only async-signal-safe calls, no trace. */
void UIL_UnInitDeviceInSignal(void);

char *INTF_UIL_GetCmdLine(void);
char *INTF_UIL_GetLeftCmdLine(void);
char *INTF_UIL_GetRightCmdLine(void);
void UIL_ResetCmdLine(void);
/* Whether one more character may be put at the cursor (the line stays within 512). */
bool INTF_UIL_JudgeCmdLineLength(void);

/* Stores an entered line (entered 1) unless it is blank or repeats the last one: 1024, or 1030
 * when the copy fails. The oldest of 20 lines makes room. */
int32_t UIL_AddHistory(const char *text, uint8_t entered);
/* The stored lines, oldest first (for tests and the history keys). */
uint32_t UIL_GetHistoryCount(void);
const char *UIL_GetHistoryLine(uint32_t index);

/* Empty history, cleared line; 1024. The end frees the history and restores the terminal. */
int32_t UIL_CLIAssociationInit(void);
int32_t UIL_CLIAssociationFini(void);

#endif
