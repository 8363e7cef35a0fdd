// The line buffer of the interactive terminal and the history of entered lines, created and
// released with the terminal association of the administration program.
#include <cstring>

#include "uil_term.h"
#include "util_bounded.h"

namespace {

UIL_CMD_LINE_T g_cmdLine;

/* Entered lines in a ring: g_historyCount of them, the oldest at g_historyFirst. */
char g_history[UIL_HISTORY_MAX][UIL_CMD_LINE_LEN];
uint32_t g_historyFirst = 0;
uint32_t g_historyCount = 0;

bool IsBlank(const char *text)
{
    return text[strspn(text, " ")] == '\0';
}

}  // namespace

char *INTF_UIL_GetCmdLine(void)
{
    return g_cmdLine.szWhole;
}

char *INTF_UIL_GetLeftCmdLine(void)
{
    return g_cmdLine.szLeft;
}

char *INTF_UIL_GetRightCmdLine(void)
{
    return g_cmdLine.szRight;
}

void UIL_ResetCmdLine(void)
{
    if (memset_s(&g_cmdLine, sizeof(g_cmdLine), 0, sizeof(g_cmdLine)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Running memset_s failed.\n");
    }
}

bool INTF_UIL_JudgeCmdLineLength(void)
{
    if (strlen(g_cmdLine.szWhole) < UIL_CMD_LINE_MAX) {
        return true;
    }
    UIL_LOG(KLS_LOG_WARN, "bInsertMode is true,iCmdLen is max, can not append new char.\n");
    return false;
}

int32_t UIL_AddHistory(const char *text, uint8_t entered)
{
    if (text == nullptr || entered != 1 || IsBlank(text)) {
        return MPI_RET_OK;
    }
    if (g_historyCount > 0 &&
        strcmp(text, g_history[(g_historyFirst + g_historyCount - 1) % UIL_HISTORY_MAX]) == 0) {
        return MPI_RET_OK;
    }
    uint32_t slot = (g_historyFirst + g_historyCount) % UIL_HISTORY_MAX;
    if (g_historyCount == UIL_HISTORY_MAX) {
        g_historyFirst = (g_historyFirst + 1) % UIL_HISTORY_MAX;
    } else {
        ++g_historyCount;
    }
    if (strncpy_s(g_history[slot], UIL_CMD_LINE_LEN, text, UIL_CMD_LINE_MAX) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Running strncpy_s failed.\n");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

uint32_t UIL_GetHistoryCount(void)
{
    return g_historyCount;
}

const char *UIL_GetHistoryLine(uint32_t index)
{
    if (index >= g_historyCount) {
        return nullptr;
    }
    return g_history[(g_historyFirst + index) % UIL_HISTORY_MAX];
}

int32_t UIL_CLIAssociationInit(void)
{
    g_historyFirst = 0;
    g_historyCount = 0;
    UIL_ResetCmdLine();
    return MPI_RET_OK;
}

int32_t UIL_CLIAssociationFini(void)
{
    g_historyFirst = 0;
    g_historyCount = 0;
    if (INTF_UIL_UnInitDevice() == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "recover termios failed");
    }
    return MPI_RET_OK;
}
