// The library half of the interactive terminal: raw mode of standard input for one line, the key
// queue, the line being edited (left and right of the cursor, and the whole line) with its insert
// mode, and the start and end of the terminal association.
#ifndef UIL_TERM_H
#define UIL_TERM_H

#include <stdbool.h>
#include <stdint.h>

#include "mpi_usr.h"

#define UIL_CMD_LINE_LEN 513 /* at most 512 characters and the terminator */
#define UIL_CMD_LINE_MAX 512

/* The line being typed: left of the cursor, from the cursor on, and the whole line; after every
 * change whole is left followed by right. */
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
int32_t INTF_UIL_GetQueueLength(const UIL_QUEUE_T *queue);
void INTF_UIL_DestroyQueue(UIL_QUEUE_T *queue);
/* Prints every queued code as "%d\n": 1, or 0 on an empty queue. */
int32_t INTF_UIL_PrintfQueue(const UIL_QUEUE_T *queue);

/* Raw mode of standard input (no canonical mode, no echo, one byte at a time, signals kept):
 * 1 when in force, 0 when the settings cannot be read or applied (nothing changed). */
int32_t INTF_UIL_InitDevice(void);
/* Puts back the settings saved by INTF_UIL_InitDevice: 1 when restored or nothing to restore. */
int32_t INTF_UIL_UnInitDevice(void);
/* The same from a signal handler: only async-signal-safe calls, no trace. */
void UIL_UnInitDeviceInSignal(void);

/* The three buffers themselves; writers keep within 512 characters. */
char *UIL_GetCmdLine(void);
char *UIL_GetLeftCmdLine(void);
char *UIL_GetRightCmdLine(void);
char *INTF_UIL_GetCmdLine(void);
char *INTF_UIL_GetLeftCmdLine(void);
char *INTF_UIL_GetRightCmdLine(void);
int32_t INTF_UIL_GetLeftCmdLineLen(void);
int32_t INTF_UIL_GetRightCmdLineLen(void);
int32_t INTF_UIL_GetCmdLineLen(void);
void UIL_SetLeftCmdLine(const char *text);
void UIL_SetRightCmdLine(const char *text);
void UIL_SetCmdLine(const char *text);
void UIL_ResetCmdLine(void);
void INTF_UIL_ResetLeftCmdLine(void);
void UIL_ToggleInsertMode(void);
uint8_t UIL_GetInsertMode(void); /* 1 insert, 0 overwrite */

/* Whether one more character may be put at the cursor (the line stays within 512). */
bool INTF_UIL_JudgeCmdLineLength(void);
/* Puts c at the cursor as typing does (inserting or overwriting), without the length check. */
int32_t UIL_UpdateCmdForNewChar(char c);
/* Puts the characters of text at the cursor while the length check allows; the rest is dropped. */
void INTF_UIL_UpdateCmdForNewStr(const char *text);
/* Rebuilds the whole line from left and right after a caller changed them directly. */
void INTF_UIL_UpdateCmdLine(void);

/* Empty history of 20 entries, cleared line, insert mode, the command tree read: 1024. The end
 * frees the history and the tree and restores the terminal: 1024. */
int32_t UIL_CLIAssociationInit(void);
int32_t UIL_CLIAssociationFini(void);

#endif
