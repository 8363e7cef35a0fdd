// Keys of the interactive prompt: the bytes of standard input queued as key codes and decoded,
// escape sequences included, one key per call; and the terminal's size.
#include <sys/ioctl.h>
#include <unistd.h>

#include "mpcli_term.h"
#include "mpi_usr.h"
#include "util_bounded.h"

// The terminal byte of the Enter key is a line feed here; a carriage return is swallowed in
// MPCLI_DecodeKey.
#define MPCLI_BYTE_LF 10
#define MPCLI_BYTE_CR 13
#define MPCLI_BYTE_DEL 127
#define MPCLI_FUNC_KEYS 8

namespace {

// The result starts as MPCLI_KEY_NONE, so it is defined even when the queue hands out nothing.
int32_t Take(UIL_QUEUE_T *queue)
{
    int32_t code = MPCLI_KEY_NONE;
    INTF_UIL_DeQueue(queue, &code);
    return code;
}

/* Gives a byte of a failed sequence back: behind everything still queued. */
int32_t GiveBack(UIL_QUEUE_T *queue, int32_t byte)
{
    (void)INTF_UIL_EnQueue(queue, byte);
    // Returning the unmatched code lets a decoder give the byte back and report failure in one
    // statement.
    return MPCLI_KEY_UNMATCHED;
}

}  // namespace

// Reads only when the queue is empty. One read may bring several keys, for example a pasted word,
// and the following calls then decode the rest without touching the input.
int32_t MPCLI_GetKey(UIL_QUEUE_T *queue)
{
    if (queue == nullptr || queue->pstHead == nullptr) {
        /* A queue that could not be set up holds no key: the input is treated as ended. */
        return MPCLI_KEY_END_OF_INPUT;
    }
    if (INTF_UIL_IsQueueEmpty(queue)) {
        char acBuf[MPCLI_READ_CHUNK];
        (void)memset_s(acBuf, sizeof(acBuf), 0, sizeof(acBuf));
        const ssize_t n = read(STDIN_FILENO, acBuf, sizeof(acBuf));
        // Zero is the end of the input and a negative result a failed read; both end the session
        // alike.
        if (n <= 0) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "read STDIN_FILENO failed");
            return MPCLI_KEY_END_OF_INPUT;
        }
        for (ssize_t i = 0; i < n; ++i) {
            // Zero bytes are dropped. The cast makes bytes above 127 negative codes: 0xC3 is
            // queued as -61, which MPCLI_IsPrintableKey refuses.
            if (acBuf[i] != '\0') {
                (void)INTF_UIL_EnQueue(queue, (int8_t)acBuf[i]);
            }
        }
    }
    return MPCLI_DecodeKey(queue);
}

int32_t MPCLI_DecodeKey(UIL_QUEUE_T *queue)
{
    const int32_t c = Take(queue);
    switch (c) {
        case MPCLI_BYTE_LF:
            return MPCLI_KEY_ENTER;
        case MPCLI_BYTE_CR:
            return MPCLI_KEY_NONE;
        case MPCLI_BYTE_DEL:
            return MPCLI_KEY_BACKSPACE;
        case MPCLI_KEY_ESC:
            break;
        default:
            return c;
    }
    // An escape with nothing queued behind it is the Escape key itself, not the start of a
    // sequence.
    if (INTF_UIL_IsQueueEmpty(queue)) {
        return MPCLI_KEY_ESC;
    }
    // The head node carries no key, so the first queued code is in the node after it. It is only
    // looked at: for a byte other than '[' or 'O' the result is Escape and that byte stays queued
    // as the next key.
    const int32_t next = queue->pstHead->pstNext->iCode;
    int32_t key = MPCLI_KEY_ESC;
    if (next == '[') {
        key = MPCLI_DecodeBracketSeq(queue);
    } else if (next == 'O') {
        key = MPCLI_DecodeOSeq(queue);
    }
    // The unmatched code is for the decoders among themselves; callers see no key instead.
    return key == MPCLI_KEY_UNMATCHED ? MPCLI_KEY_NONE : key;
}

int32_t MPCLI_DecodeBracketSeq(UIL_QUEUE_T *queue)
{
    // The '[' and one more byte must be there. With '[' alone nothing is taken, so Escape and then
    // '[' come out as two keys.
    if (INTF_UIL_GetQueueLength(queue) < 2) {
        return MPCLI_KEY_ESC;
    }
    (void)Take(queue);
    const int32_t b1 = Take(queue);
    const int32_t key = MPCLI_DecodeBracketChar(queue, b1);
    return key == MPCLI_KEY_UNMATCHED ? GiveBack(queue, b1) : key;
}

int32_t MPCLI_DecodeBracketChar(UIL_QUEUE_T *queue, int32_t b1)
{
    switch (b1) {
        case 'A':
            return MPCLI_KEY_UP;
        case 'B':
            return MPCLI_KEY_DOWN;
        case 'C':
            return MPCLI_KEY_RIGHT;
        case 'D':
            return MPCLI_KEY_LEFT;
        default:
            break;
    }
    return b1 >= '1' && b1 <= '6' ? MPCLI_DecodeDigitSeq(queue, b1) : MPCLI_KEY_UNMATCHED;
}

int32_t MPCLI_DecodeDigitSeq(UIL_QUEUE_T *queue, int32_t digit)
{
    if (INTF_UIL_IsQueueEmpty(queue)) {
        return MPCLI_KEY_UNMATCHED;
    }
    const int32_t b2 = Take(queue);
    if (b2 == '~') {
        return MPCLI_DecodeTildeKey(queue, digit);
    }
    // Function keys have two digits before the '~', so a third byte must be queued.
    if ((digit == '1' || digit == '2') && !INTF_UIL_IsQueueEmpty(queue)) {
        const int32_t key = MPCLI_DecodeFuncKey(queue, b2);
        if (key != MPCLI_KEY_UNMATCHED) {
            return key;
        }
    }
    return GiveBack(queue, b2);
}

int32_t MPCLI_DecodeTildeKey(UIL_QUEUE_T *queue, int32_t digit)
{
    (void)queue;
    static const int32_t kTilde[] = {MPCLI_KEY_NONE,   MPCLI_KEY_INSERT,  MPCLI_KEY_DELETE,
                                     MPCLI_KEY_END,    MPCLI_KEY_PAGE_UP, MPCLI_KEY_PAGE_DOWN};
    // The digit indexes the table from '1': ESC [ 3 ~ gives index 2, the delete key.
    return digit >= '1' && digit <= '6' ? kTilde[digit - '1'] : MPCLI_KEY_UNMATCHED;
}

int32_t MPCLI_DecodeFuncKey(UIL_QUEUE_T *queue, int32_t b2)
{
    // The position in this table is the offset from F1, and '6' is skipped. ESC [ 1 5 ~ finds '5'
    // at index 4 and gives F5; ESC [ 1 7 ~ finds '7' at index 5 and gives F6.
    static const char kDigits[MPCLI_FUNC_KEYS] = {'1', '2', '3', '4', '5', '7', '8', '9'};
    const int32_t b3 = Take(queue);
    if (b3 == '~') {
        for (int32_t i = 0; i < MPCLI_FUNC_KEYS; ++i) {
            if (b2 == kDigits[i]) {
                return MPCLI_KEY_F1 + i;
            }
        }
    }
    return GiveBack(queue, b3);
}

// Up and down share the codes of the '[' form, while right and left have codes of their own, so a
// caller can tell the two forms apart.
int32_t MPCLI_DecodeOSeq(UIL_QUEUE_T *queue)
{
    if (INTF_UIL_GetQueueLength(queue) < 2) {
        return MPCLI_KEY_ESC;
    }
    (void)Take(queue);
    const int32_t b1 = Take(queue);
    switch (b1) {
        case 'A':
            return MPCLI_KEY_UP;
        case 'B':
            return MPCLI_KEY_DOWN;
        case 'C':
            return MPCLI_KEY_O_RIGHT;
        case 'D':
            return MPCLI_KEY_O_LEFT;
        default:
            return GiveBack(queue, b1);
    }
}

// When the size cannot be read, both outputs keep their old values, so the caller sets defaults
// first. Either pointer may be null.
void MPCLI_GetWindowSize(int32_t *columns, int32_t *rows)
{
    struct winsize stSize {};
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &stSize) != 0) {
        return;
    }
    if (columns != nullptr) {
        *columns = stSize.ws_col;
    }
    if (rows != nullptr) {
        *rows = stSize.ws_row;
    }
}

bool MPCLI_IsPrintableKey(int32_t code)
{
    // The range runs from the blank to '~', which leaves out control bytes, DEL (127) and negative
    // codes.
    return code >= 32 && code <= 126;
}
