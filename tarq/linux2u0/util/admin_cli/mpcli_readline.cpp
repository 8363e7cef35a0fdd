// One line at the interactive prompt: the prompt, then keys in raw mode until Enter, each key
// handed to the key-handler table and, when printable, typed into the line. A read may bring more
// than one line (a paste, a pipe): what follows the Enter is kept for the next line.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "mpcli_dispatch.h"
#include "mpcli_shell.h"
#include "mpcli_term.h"
#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_term.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

char g_mpcliLine[MPCLI_LINE_LEN];
bool g_mpcliInputEnded = false;
/* Bytes read with a line but behind its Enter, for the next line. A queue is filled only when it
 * is empty, so what is left of it is never more than one read. */
int8_t g_mpcliAhead[MPCLI_READ_CHUNK];
int32_t g_mpcliAheadLen = 0;
/* A character of the line being read was refused because the line was full. */
bool g_mpcliLineOverflow = false;

void TakeAhead(UIL_QUEUE_T *queue)
{
    for (int32_t i = 0; i < g_mpcliAheadLen; ++i) {
        if (g_mpcliAhead[i] != 0) {
            (void)INTF_UIL_EnQueue(queue, g_mpcliAhead[i]);
        }
    }
    g_mpcliAheadLen = 0;
}

void KeepAhead(UIL_QUEUE_T *queue)
{
    while (!INTF_UIL_IsQueueEmpty(queue) && g_mpcliAheadLen < MPCLI_READ_CHUNK) {
        int32_t code = 0;
        INTF_UIL_DeQueue(queue, &code);
        g_mpcliAhead[g_mpcliAheadLen++] = (int8_t)code;
    }
    if (!INTF_UIL_IsQueueEmpty(queue)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Keys read ahead do not fit, the rest is dropped");
    }
}

void EndLine(UIL_QUEUE_T *queue)
{
    KeepAhead(queue);
    INTF_UIL_DestroyQueue(queue);
    (void)INTF_UIL_UnInitDevice();
}

}  // namespace

void MPCLI_DropKeysAhead(void)
{
    g_mpcliAheadLen = 0;
}

int MPCLI_GetInputChar(void)
{
    if (g_mpcliAheadLen == 0) {
        char acBuf[MPCLI_READ_CHUNK];
        const ssize_t n = read(STDIN_FILENO, acBuf, sizeof(acBuf));
        if (n <= 0) {
            return EOF;
        }
        (void)memcpy_s(g_mpcliAhead, sizeof(g_mpcliAhead), acBuf, (size_t)n);
        g_mpcliAheadLen = (int32_t)n;
    }
    const auto c = (unsigned char)g_mpcliAhead[0];
    --g_mpcliAheadLen;
    (void)memmove_s(g_mpcliAhead, sizeof(g_mpcliAhead), g_mpcliAhead + 1, (size_t)g_mpcliAheadLen);
    return c;
}

bool MPCLI_InputEnded(void)
{
    return g_mpcliInputEnded;
}

bool MPCLI_ReadKeys(void)
{
    UIL_QUEUE_T stQueue;
    (void)memset_s(&stQueue, sizeof(stQueue), 0, sizeof(stQueue));
    INTF_UIL_InitQueue(&stQueue);
    g_mpcliLineOverflow = false;
    if (stQueue.pstHead == nullptr) {
        /* No queue, no keys: the line ends as at the end of input. */
        return true;
    }
    TakeAhead(&stQueue);
    (void)INTF_UIL_InitDevice();
    for (;;) {
        const int32_t code = MPCLI_GetKey(&stQueue);
        if (code == MPCLI_KEY_END_OF_INPUT) {
            /* Keys typed without Enter are dropped: a line cut short by its writer's end (a
             * killed producer, a pipe closed part way) must not run as a shorter command. */
            EndLine(&stQueue);
            return true;
        }
        if (code == MPCLI_KEY_NONE || code == MPCLI_KEY_UNMATCHED) {
            continue;
        }
        for (const MPCLI_KEY_HANDLER_T &row : g_mpcliKeyHandler) {
            if (row.iKeyCode == code) {
                (void)row.pfnHandler();
            }
        }
        if (MPCLI_IsPrintableKey(code) && MPCLI_KeyCharHandler((char)code) == 0) {
            g_mpcliLineOverflow = true;
        }
        if (code == MPCLI_KEY_ENTER) {
            EndLine(&stQueue);
            return false;
        }
    }
}

char *MPCLI_Readline(const char *format, ...)
{
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        const int written = vsprintf_s(g_mpcliLine, sizeof(g_mpcliLine), format, ap);
        va_end(ap);
        if (written == -1) {
            return nullptr;
        }
        g_mpcliLine[sizeof(g_mpcliLine) - 1] = '\0';
        (void)fputs(g_mpcliLine, stdout);
        (void)fflush(stdout);
    }
    if (memset_s(g_mpcliLine, sizeof(g_mpcliLine), 0, sizeof(g_mpcliLine)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return nullptr;
    }
    g_mpcliInputEnded = MPCLI_ReadKeys();
    if (g_mpcliInputEnded) {
        return g_mpcliLine;
    }
    (void)fputs("\n", stdout);
    (void)fflush(stdout);
    if (g_mpcliLineOverflow) {
        /* What the editor kept is not the line that was sent: it is refused as bad input, not
         * run cut short, and not kept in the history. */
        UIL_ResetCmdLine();
        (void)fputs(MPCLI_MSG_NOT_ALLOWED_INPUT, stdout);
        (void)fflush(stdout);
        MPCLI_PrintUsage();
        return g_mpcliLine;
    }
    if (strncpy_s(g_mpcliLine, sizeof(g_mpcliLine), INTF_UIL_GetCmdLine(), sizeof(g_mpcliLine) - 1) !=
        EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return nullptr;
    }
    (void)MPCLI_KeyEnterHandler();
    return g_mpcliLine;
}
