// The terminal half of the interactive terminal: key codes and their decoding, the terminal's
// size, the output primitives of line editing, the key handlers with their table, the terminal
// association and the count of interactive commands.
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
    MPCLI_KEY_PAGE_UP = 1005,
    MPCLI_KEY_PAGE_DOWN = 1006,
    MPCLI_KEY_O_RIGHT = 1009,
    MPCLI_KEY_O_LEFT = 1010,
    MPCLI_KEY_END = 1021,
    MPCLI_KEY_F1 = 0x0F000001, /* to MPCLI_KEY_F1 + 7 */
    MPCLI_KEY_END_OF_INPUT = 0x0FFFFFFB,
    MPCLI_KEY_UNMATCHED = 0x0FFFFFFF,
};

struct MPCLI_KEY_HANDLER_T {
    int32_t iKeyCode;
    int32_t (*pfnHandler)(void);
};
#define MPCLI_KEY_HANDLER_ROWS 8
extern const MPCLI_KEY_HANDLER_T g_mpcliKeyHandler[MPCLI_KEY_HANDLER_ROWS];

/* The next key code, reading at most MPCLI_READ_CHUNK bytes from standard input only when the
 * queue is empty; MPCLI_KEY_END_OF_INPUT when the input has ended or cannot be read. A queue
 * therefore never holds more than one read's bytes. */
#define MPCLI_READ_CHUNK 256
int32_t MPCLI_GetKey(UIL_QUEUE_T *queue);
/* One key from the queue; the decoders of escape sequences give MPCLI_KEY_UNMATCHED for a
 * sequence they do not know, with the bytes taken after ESC and its "[" or "O" put back at the
 * tail, innermost first. */
int32_t MPCLI_DecodeKey(UIL_QUEUE_T *queue);
int32_t MPCLI_DecodeBracketSeq(UIL_QUEUE_T *queue);
int32_t MPCLI_DecodeBracketChar(UIL_QUEUE_T *queue, int32_t b1);
int32_t MPCLI_DecodeDigitSeq(UIL_QUEUE_T *queue, int32_t digit);
int32_t MPCLI_DecodeTildeKey(UIL_QUEUE_T *queue, int32_t digit);
int32_t MPCLI_DecodeFuncKey(UIL_QUEUE_T *queue, int32_t b2);
int32_t MPCLI_DecodeOSeq(UIL_QUEUE_T *queue);
/* The terminal's columns and rows; both left as they are when the size cannot be read. */
void MPCLI_GetWindowSize(int32_t *columns, int32_t *rows);
bool MPCLI_IsPrintableKey(int32_t code);

/* Output primitives: standard output, flushed after every write. */
void MPCLI_PutBackspace(void);
void MPCLI_PutSpace(void);
void MPCLI_PutChar(char c);
void MPCLI_PutString(const char *text);
/* Erases the shown line and leaves the cursor right after the prompt; call it before the line
 * buffers change. */
void MPCLI_ClearDisplayLine(void);

/* Puts a printable character at the cursor and shows it: 1, or 0 when the line is full. */
int32_t MPCLI_KeyCharHandler(char c);
/* Stores the line in the history and clears the line: 1. */
int32_t MPCLI_KeyEnterHandler(void);
int32_t MPCLI_KeyTabHandler(void);
int32_t MPCLI_KeyLeftHandler(void);
int32_t MPCLI_KeyRightHandler(void);
int32_t MPCLI_KeyHistoryPrevHandler(void);
int32_t MPCLI_KeyHistoryNextHandler(void);
int32_t MPCLI_KeyDeleteHandler(void);
int32_t MPCLI_KeyBackspaceHandler(void);
int32_t MPCLI_KeyInsertHandler(void);

int32_t MPCLI_CLIAssociationInit(void); /* 1024 */
void MPCLI_CLIAssociationFini(void);
uint32_t MPCLI_GetCmdCount(void);
void MPCLI_IncCmdCount(void);

#endif
