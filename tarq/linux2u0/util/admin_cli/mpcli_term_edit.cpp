// Line editing at the interactive prompt. The handlers write only characters, spaces and
// backspaces, and each leaves the terminal cursor right after the text left of the cursor, so the
// prompt is never redrawn.
#include <cstdio>
#include <cstring>

#include "mpcli_term.h"
#include "uil_term_history.h"
#include "util_bounded.h"

namespace {

// Edits the line at any cursor position while keeping screen and buffers in step. The whole line
// is always meant to equal left followed by right, and the terminal cursor stands between the two
// halves. Handlers that change one half rebuild the whole line, rewrite what lies right of the
// cursor and step back over it. The number of spaces and backspaces comes from the buffer lengths,
// so each length must be read at the right moment, before or after the change.
void PutTimes(void (*put)(void), int32_t times)
{
    for (int32_t i = 0; i < times; ++i) {
        put();
    }
}

/* whole is left then right; the cursor stands after the first n characters of whole. */
void SplitWholeAt(int32_t n)
{
    // The left part needs a buffer of its own because whole has no terminator at n; the zeroed
    // array supplies it. n must lie between 0 and the length of the line.
    char acLeft[UIL_CMD_LINE_LEN] = {0};
    const char *whole = INTF_UIL_GetCmdLine();
    (void)memcpy_s(acLeft, sizeof(acLeft), whole, (size_t)n);
    UIL_SetRightCmdLine(whole + n);
    UIL_SetLeftCmdLine(acLeft);
}

}  // namespace

void MPCLI_PutBackspace(void)
{
    MPCLI_PutChar('\b');
}

void MPCLI_PutSpace(void)
{
    MPCLI_PutChar(' ');
}

void MPCLI_PutChar(char c)
{
    (void)putchar(c);
    (void)fflush(stdout);
}

void MPCLI_PutString(const char *text)
{
    if (text == nullptr) {
        return;
    }
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

void MPCLI_ClearDisplayLine(void)
{
    // With "ab" left and "cd" right of the cursor: two spaces cover "cd", four backspaces reach
    // the start, two spaces cover "ab" and two backspaces return to the prompt.
    PutTimes(MPCLI_PutSpace, INTF_UIL_GetRightCmdLineLen());
    PutTimes(MPCLI_PutBackspace, INTF_UIL_GetCmdLineLen());
    PutTimes(MPCLI_PutSpace, INTF_UIL_GetLeftCmdLineLen());
    PutTimes(MPCLI_PutBackspace, INTF_UIL_GetLeftCmdLineLen());
    (void)fflush(stdout);
}

int32_t MPCLI_KeyCharHandler(char c)
{
    if (!INTF_UIL_JudgeCmdLineLength()) {
        return 0;
    }
    // Outside insert mode only the character itself is written, and the columns after it stay as
    // shown.
    const bool insert = UIL_GetInsertMode() == 1;
    (void)UIL_UpdateCmdForNewChar(c);
    MPCLI_PutChar(c);
    if (insert) {
        /* The rest of the line moves one column right; the cursor comes back behind c. */
        MPCLI_PutString(INTF_UIL_GetRightCmdLine());
        PutTimes(MPCLI_PutBackspace, INTF_UIL_GetRightCmdLineLen());
    }
    return 1;
}

int32_t MPCLI_KeyLeftHandler(void)
{
    const int32_t n = INTF_UIL_GetLeftCmdLineLen();
    if (n == 0) {
        return 1;
    }
    MPCLI_PutBackspace();
    // The text stays the same and only the split moves: "abc" and "d" become "ab" and "cd".
    SplitWholeAt(n - 1);
    return 1;
}

int32_t MPCLI_KeyRightHandler(void)
{
    const int32_t n = INTF_UIL_GetLeftCmdLineLen();
    if (n == INTF_UIL_GetCmdLineLen()) {
        return 1;
    }
    // Writing the character under the cursor again moves the cursor one column right without
    // changing the display.
    MPCLI_PutChar(INTF_UIL_GetCmdLine()[n]);
    SplitWholeAt(n + 1);
    return 1;
}

int32_t MPCLI_KeyBackspaceHandler(void)
{
    const int32_t n = INTF_UIL_GetLeftCmdLineLen();
    if (n == 0) {
        return 1;
    }
    MPCLI_PutBackspace();
    INTF_UIL_GetLeftCmdLine()[n - 1] = '\0';
    const int32_t r = INTF_UIL_GetRightCmdLineLen();
    // At the end of the line no text has to move, so the last character is blanked and cut from
    // the whole line directly.
    if (r == 0) {
        MPCLI_PutSpace();
        MPCLI_PutBackspace();
        char *whole = INTF_UIL_GetCmdLine();
        whole[strlen(whole) - 1] = '\0';
        return 1;
    }
    // With "ab" left and "cd" right, the cursor is now after "a": "cd" is written one column
    // earlier, the space covers the old "d", and three backspaces in total return to behind "a".
    INTF_UIL_UpdateCmdLine();
    MPCLI_PutString(INTF_UIL_GetRightCmdLine());
    MPCLI_PutSpace();
    MPCLI_PutBackspace();
    PutTimes(MPCLI_PutBackspace, r);
    return 1;
}

int32_t MPCLI_KeyDeleteHandler(void)
{
    char *right = INTF_UIL_GetRightCmdLine();
    const size_t r = strlen(right);
    if (r == 0) {
        return 1;
    }
    (void)memmove_s(right, UIL_CMD_LINE_LEN, right + 1, r);
    INTF_UIL_UpdateCmdLine();
    MPCLI_PutString(right);
    MPCLI_PutSpace();
    MPCLI_PutBackspace();
    // The length is read after the removal, so the cursor steps back over the shortened text only.
    PutTimes(MPCLI_PutBackspace, INTF_UIL_GetRightCmdLineLen());
    return 1;
}

int32_t MPCLI_KeyInsertHandler(void)
{
    UIL_ToggleInsertMode();
    return 1;
}

int32_t MPCLI_KeyEnterHandler(void)
{
    (void)UIL_AddHistory(INTF_UIL_GetCmdLine(), 1);
    UIL_ResetCmdLine();
    return 1;
}

int32_t MPCLI_CLIAssociationInit(void)
{
    return UIL_CLIAssociationInit();
}

void MPCLI_CLIAssociationFini(void)
{
    (void)UIL_CLIAssociationFini();
}

// Up and Down lead to the history handlers; Enter and printable characters have no row and must be
// handled apart from this table.
const MPCLI_KEY_HANDLER_T g_mpcliKeyHandler[MPCLI_KEY_HANDLER_ROWS] = {
    {MPCLI_KEY_TAB, MPCLI_KeyTabHandler},
    {MPCLI_KEY_LEFT, MPCLI_KeyLeftHandler},
    {MPCLI_KEY_RIGHT, MPCLI_KeyRightHandler},
    {MPCLI_KEY_UP, MPCLI_KeyHistoryPrevHandler},
    {MPCLI_KEY_DOWN, MPCLI_KeyHistoryNextHandler},
    {MPCLI_KEY_DELETE, MPCLI_KeyDeleteHandler},
    {MPCLI_KEY_BACKSPACE, MPCLI_KeyBackspaceHandler},
    {MPCLI_KEY_INSERT, MPCLI_KeyInsertHandler},
};
