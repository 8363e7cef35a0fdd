// The terminal half of the interactive terminal: key codes, the key-handler table, the key
// reader, the editing keys, the terminal association and the count of interactive commands.
#ifndef MPCLI_TERM_H
#define MPCLI_TERM_H

#include <stdbool.h>
#include <stdint.h>

#include "uil_term.h"

enum MPCLI_KEY_CODE_E {
    MPCLI_KEY_NONE = 0,
    MPCLI_KEY_BACKSPACE = 8,
    MPCLI_KEY_TAB = 9,
    MPCLI_KEY_ENTER = 13,
    MPCLI_KEY_ESC = 27,
    MPCLI_KEY_DELETE = 128,
    MPCLI_KEY_INSERT = 500,
    MPCLI_KEY_UP = 1001,
    MPCLI_KEY_DOWN = 1002,
    MPCLI_KEY_LEFT = 1003,
    MPCLI_KEY_RIGHT = 1004,
    MPCLI_KEY_END_OF_INPUT = 0x0FFFFFFB,
    MPCLI_KEY_UNMATCHED = 0x0FFFFFFF,
};

struct MPCLI_KEY_HANDLER_T {
    int32_t iKeyCode;
    int32_t (*pfnHandler)(void);
};
#define MPCLI_KEY_HANDLER_ROWS 8
extern const MPCLI_KEY_HANDLER_T g_mpcliKeyHandler[MPCLI_KEY_HANDLER_ROWS];

/* The next key code, reading at most 256 bytes from standard input when the queue is empty;
 * MPCLI_KEY_END_OF_INPUT when the input has ended or cannot be read. */
int32_t MPCLI_GetKey(UIL_QUEUE_T *queue);
bool MPCLI_IsPrintableKey(int32_t code);
/* Puts a printable character at the cursor and echoes it: 1, or 0 when the line is full. */
int32_t MPCLI_KeyCharHandler(char c);
/* Stores the line in the history and clears the line: 1. */
int32_t MPCLI_KeyEnterHandler(void);
int32_t MPCLI_KeyTabHandler(void);
int32_t MPCLI_KeyLeftHandler(void);
int32_t MPCLI_KeyRightHandler(void);
int32_t MPCLI_KeyUpHandler(void);
int32_t MPCLI_KeyDownHandler(void);
int32_t MPCLI_KeyDeleteHandler(void);
int32_t MPCLI_KeyBackspaceHandler(void);
int32_t MPCLI_KeyInsertHandler(void);

int32_t MPCLI_CLIAssociationInit(void); /* 1024 */
void MPCLI_CLIAssociationFini(void);
uint32_t MPCLI_GetCmdCount(void);
void MPCLI_IncCmdCount(void);

#endif
