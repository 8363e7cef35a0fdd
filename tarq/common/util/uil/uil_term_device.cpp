// Raw mode of standard input for the time of one line: no canonical mode and no echo, a read
// returns at every byte, the quit, kill, flow-control and suspend characters arrive as bytes,
// and Ctrl-C still raises SIGINT.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "uil_term.h"
#include "util_bounded.h"

namespace {

struct termios g_oldTermios;
struct termios g_newTermios;
/* 1 while the raw settings are in force; read by the SIGINT handler. */
volatile sig_atomic_t g_termiosChanged = 0;

constexpr cc_t kDisabledChar = 255;

}  // namespace

int32_t INTF_UIL_InitDevice(void)
{
    if (tcgetattr(STDIN_FILENO, &g_oldTermios) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get old term param failed");
        return 0;
    }
    g_newTermios = g_oldTermios;
    g_newTermios.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    g_newTermios.c_cc[VMIN] = 1;
    g_newTermios.c_cc[VTIME] = 0;
    g_newTermios.c_cc[VQUIT] = kDisabledChar;
    g_newTermios.c_cc[VKILL] = kDisabledChar;
    g_newTermios.c_cc[VSTART] = kDisabledChar;
    g_newTermios.c_cc[VSTOP] = kDisabledChar;
    g_newTermios.c_cc[VSUSP] = kDisabledChar;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_newTermios) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "make new term param failed");
        return 0;
    }
    g_termiosChanged = 1;
    return 1;
}

int32_t INTF_UIL_UnInitDevice(void)
{
    if (g_termiosChanged == 0) {
        return 1;
    }
    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_oldTermios) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Recover old term param failed");
        return 0;
    }
    g_termiosChanged = 0;
    return 1;
}

void UIL_UnInitDeviceInSignal(void)
{
    if (g_termiosChanged != 0 && tcsetattr(STDIN_FILENO, TCSANOW, &g_oldTermios) == 0) {
        g_termiosChanged = 0;
    }
}
