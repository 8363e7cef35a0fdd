// One line at the interactive prompt: the prompt, then keys in raw mode until Enter, each key
// handed to the key-handler table and, when printable, typed into the line.
#include <cstdarg>
#include <cstdio>

#include "mpcli_shell.h"
#include "mpcli_term.h"
#include "mpi_usr.h"
#include "uil_term.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

char g_mpcliLine[MPCLI_LINE_LEN];
bool g_mpcliInputEnded = false;

}  // namespace

bool MPCLI_InputEnded(void)
{
    return g_mpcliInputEnded;
}

bool MPCLI_ReadKeys(void)
{
    UIL_QUEUE_T stQueue;
    (void)memset_s(&stQueue, sizeof(stQueue), 0, sizeof(stQueue));
    INTF_UIL_InitQueue(&stQueue);
    if (stQueue.pstHead == nullptr) {
        /* No queue, no keys: the line ends as at the end of input. */
        return true;
    }
    (void)INTF_UIL_InitDevice();
    for (;;) {
        const int32_t code = MPCLI_GetKey(&stQueue);
        if (code == MPCLI_KEY_END_OF_INPUT) {
            INTF_UIL_DestroyQueue(&stQueue);
            (void)INTF_UIL_UnInitDevice();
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
        if (MPCLI_IsPrintableKey(code)) {
            (void)MPCLI_KeyCharHandler((char)code);
        }
        if (code == MPCLI_KEY_ENTER) {
            INTF_UIL_DestroyQueue(&stQueue);
            (void)INTF_UIL_UnInitDevice();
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
    if (strncpy_s(g_mpcliLine, sizeof(g_mpcliLine), INTF_UIL_GetCmdLine(), sizeof(g_mpcliLine) - 1) !=
        EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return nullptr;
    }
    (void)MPCLI_KeyEnterHandler();
    return g_mpcliLine;
}
