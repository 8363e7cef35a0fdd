// The plain line editor of the interactive prompt: keys are read from standard input and
// decoded, printable characters are typed at the end of the line and echoed, Backspace removes
// the last one, and every escape sequence is swallowed. Tab, the arrows, Delete and Insert have
// their rows but change nothing: the cursor always stays at the end of the line.
#include "mpcli_term.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "mpi_usr.h"
#include "util_bounded.h"

namespace {

// Turns bytes from standard input into key codes and applies them to the line buffers.
// MPCLI_GetKey refills the caller's queue only when it is empty, then decodes one key per call, so
// a chunk holding several keys is used up over several calls. Since editing happens only at the
// end, the left buffer and the whole line hold the same text, and the character and Backspace
// handlers must change both alike.
constexpr size_t kReadChunk = 256;
constexpr int32_t kByteLf = 10;
constexpr int32_t kByteCr = 13;
constexpr int32_t kByteDel = 127;

uint32_t g_mpcliCmdCount = 0;

void PutText(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

int32_t Take(UIL_QUEUE_T *queue)
{
    int32_t code = MPCLI_KEY_NONE;
    INTF_UIL_DeQueue(queue, &code);
    return code;
}

int32_t Peek(const UIL_QUEUE_T *queue)
{
    // The list head carries no key, so the first waiting code is in the node after it. The -1 for
    // an empty queue equals neither "[" nor "O", so a lone ESC is decoded as the ESC key.
    return INTF_UIL_IsQueueEmpty(queue) ? -1 : queue->pstHead->pstNext->iCode;
}

/* ESC [ ...: the parameter bytes up to the final byte (0x40 to 0x7E), all taken. */
int32_t DecodeBracket(UIL_QUEUE_T *queue)
{
    char acSeq[8] = {0};
    size_t len = 0;
    while (!INTF_UIL_IsQueueEmpty(queue)) {
        const int32_t b = Take(queue);
        // Bytes beyond the seventh are taken but not stored, so a long sequence is still swallowed
        // to its end. The last element is never written and keeps the text terminated.
        if (len + 1 < sizeof(acSeq)) {
            acSeq[len++] = (char)b;
        }
        if (b >= 0x40 && b <= 0x7E) {
            break;
        }
    }
    static const struct {
        const char *seq;
        int32_t code;
    } kKeys[] = {
        {"A", MPCLI_KEY_UP},      {"B", MPCLI_KEY_DOWN},     {"C", MPCLI_KEY_RIGHT},
        {"D", MPCLI_KEY_LEFT},    {"2~", MPCLI_KEY_INSERT},  {"3~", MPCLI_KEY_DELETE},
    };
    for (const auto &key : kKeys) {
        // The whole sequence has to match: "3~" is Delete, while "1;5C" is not taken for "C" and
        // gives MPCLI_KEY_NONE.
        if (strcmp(acSeq, key.seq) == 0) {
            return key.code;
        }
    }
    return MPCLI_KEY_NONE;
}

int32_t DecodeKey(UIL_QUEUE_T *queue)
{
    const int32_t c = Take(queue);
    if (c == kByteLf) {
        return MPCLI_KEY_ENTER;
    }
    // A carriage return is dropped and the line feed alone means Enter, so a CR LF pair counts as
    // one Enter and not two.
    if (c == kByteCr) {
        return MPCLI_KEY_NONE;
    }
    if (c == kByteDel) {
        return MPCLI_KEY_BACKSPACE;
    }
    if (c != MPCLI_KEY_ESC) {
        return c;
    }
    const int32_t next = Peek(queue);
    if (next == '[') {
        (void)Take(queue);
        return DecodeBracket(queue);
    }
    if (next == 'O') {
        (void)Take(queue);
        // The byte after "O" is taken even if it is unknown, so it does not turn up as a typed
        // letter on the next call.
        const int32_t b = INTF_UIL_IsQueueEmpty(queue) ? 0 : Take(queue);
        return b == 'A' ? MPCLI_KEY_UP : b == 'B' ? MPCLI_KEY_DOWN : MPCLI_KEY_NONE;
    }
    return MPCLI_KEY_ESC;
}

int32_t KeyInert(void)
{
    return 1;
}

}  // namespace

int32_t MPCLI_GetKey(UIL_QUEUE_T *queue)
{
    if (queue == nullptr || queue->pstHead == nullptr) {
        /* A queue that could not be set up holds no key: the input is treated as ended. */
        return MPCLI_KEY_END_OF_INPUT;
    }
    if (INTF_UIL_IsQueueEmpty(queue)) {
        char acBuf[kReadChunk] = {0};
        // Waits for input when none is ready. Zero bytes and a failed read are treated alike: both
        // end the input.
        const ssize_t n = read(STDIN_FILENO, acBuf, sizeof(acBuf));
        if (n <= 0) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "read STDIN_FILENO fail");
            return MPCLI_KEY_END_OF_INPUT;
        }
        for (ssize_t i = 0; i < n; ++i) {
            // NUL bytes are dropped, so a read that brings nothing else leaves the queue empty and
            // the call ends in MPCLI_KEY_NONE. The signed cast makes bytes from 0x80 up negative,
            // outside the printable range.
            if (acBuf[i] != '\0') {
                (void)INTF_UIL_EnQueue(queue, (int8_t)acBuf[i]);
            }
        }
    }
    return INTF_UIL_IsQueueEmpty(queue) ? MPCLI_KEY_NONE : DecodeKey(queue);
}

bool MPCLI_IsPrintableKey(int32_t code)
{
    return code >= 32 && code <= 126;
}

int32_t MPCLI_KeyCharHandler(char c)
{
    if (!INTF_UIL_JudgeCmdLineLength()) {
        return 0;
    }
    char *left = INTF_UIL_GetLeftCmdLine();
    char *whole = INTF_UIL_GetCmdLine();
    // One index serves both buffers, which holds only while the cursor is at the end. The length
    // check above comes first because two bytes are written: the character and the terminator.
    const size_t len = strlen(whole);
    left[len] = c;
    left[len + 1] = '\0';
    whole[len] = c;
    whole[len + 1] = '\0';
    (void)putchar(c);
    (void)fflush(stdout);
    return 1;
}

int32_t MPCLI_KeyBackspaceHandler(void)
{
    char *left = INTF_UIL_GetLeftCmdLine();
    char *whole = INTF_UIL_GetCmdLine();
    const size_t len = strlen(whole);
    if (len == 0) {
        return 1;
    }
    left[len - 1] = '\0';
    whole[len - 1] = '\0';
    // Steps back, covers the character with a space and steps back again, as a backspace by itself
    // only moves the cursor.
    PutText("\b \b");
    return 1;
}

// The line goes into the history before the reset clears it; the other way round the text would be
// lost.
int32_t MPCLI_KeyEnterHandler(void)
{
    (void)UIL_AddHistory(INTF_UIL_GetCmdLine(), 1);
    UIL_ResetCmdLine();
    return 1;
}

int32_t MPCLI_KeyTabHandler(void)
{
    return KeyInert();
}

int32_t MPCLI_KeyLeftHandler(void)
{
    return KeyInert();
}

int32_t MPCLI_KeyRightHandler(void)
{
    return KeyInert();
}

int32_t MPCLI_KeyUpHandler(void)
{
    return KeyInert();
}

int32_t MPCLI_KeyDownHandler(void)
{
    return KeyInert();
}

int32_t MPCLI_KeyDeleteHandler(void)
{
    return KeyInert();
}

int32_t MPCLI_KeyInsertHandler(void)
{
    return KeyInert();
}

int32_t MPCLI_CLIAssociationInit(void)
{
    return UIL_CLIAssociationInit();
}

void MPCLI_CLIAssociationFini(void)
{
    (void)UIL_CLIAssociationFini();
}

uint32_t MPCLI_GetCmdCount(void)
{
    return g_mpcliCmdCount;
}

void MPCLI_IncCmdCount(void)
{
    ++g_mpcliCmdCount;
}

// Enter and printable characters have no row here, so a caller has to send them to their handlers
// without this table.
const MPCLI_KEY_HANDLER_T g_mpcliKeyHandler[MPCLI_KEY_HANDLER_ROWS] = {
    {MPCLI_KEY_TAB, MPCLI_KeyTabHandler},
    {MPCLI_KEY_LEFT, MPCLI_KeyLeftHandler},
    {MPCLI_KEY_RIGHT, MPCLI_KeyRightHandler},
    {MPCLI_KEY_UP, MPCLI_KeyUpHandler},
    {MPCLI_KEY_DOWN, MPCLI_KeyDownHandler},
    {MPCLI_KEY_DELETE, MPCLI_KeyDeleteHandler},
    {MPCLI_KEY_BACKSPACE, MPCLI_KeyBackspaceHandler},
    {MPCLI_KEY_INSERT, MPCLI_KeyInsertHandler},
};
