// The line being edited at the interactive prompt: the text left of the cursor, the text from the
// cursor on and the whole line, the insert mode, and the changes that put text at the cursor.
#include <cstring>

#include "uil_term.h"
#include "util_bounded.h"

namespace {

UIL_CMD_LINE_T g_cmdLine;
uint8_t g_insertMode = 1;

int32_t Len(const char *text)
{
    return (int32_t)strlen(text);
}

void SetBuffer(char *buffer, const char *text)
{
    if (text == nullptr || strncpy_s(buffer, UIL_CMD_LINE_LEN, text, UIL_CMD_LINE_MAX) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Running strncpy_s failed.\n");
    }
}

}  // namespace

char *UIL_GetCmdLine(void)
{
    return g_cmdLine.szWhole;
}

char *UIL_GetLeftCmdLine(void)
{
    return g_cmdLine.szLeft;
}

char *UIL_GetRightCmdLine(void)
{
    return g_cmdLine.szRight;
}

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

int32_t INTF_UIL_GetLeftCmdLineLen(void)
{
    return Len(g_cmdLine.szLeft);
}

int32_t INTF_UIL_GetRightCmdLineLen(void)
{
    return Len(g_cmdLine.szRight);
}

int32_t INTF_UIL_GetCmdLineLen(void)
{
    return Len(g_cmdLine.szWhole);
}

void UIL_SetLeftCmdLine(const char *text)
{
    SetBuffer(g_cmdLine.szLeft, text);
}

void UIL_SetRightCmdLine(const char *text)
{
    SetBuffer(g_cmdLine.szRight, text);
}

void UIL_SetCmdLine(const char *text)
{
    SetBuffer(g_cmdLine.szWhole, text);
}

void UIL_ResetCmdLine(void)
{
    if (memset_s(&g_cmdLine, sizeof(g_cmdLine), 0, sizeof(g_cmdLine)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Running memset_s failed.\n");
    }
}

void INTF_UIL_ResetLeftCmdLine(void)
{
    if (memset_s(g_cmdLine.szLeft, sizeof(g_cmdLine.szLeft), 0, sizeof(g_cmdLine.szLeft)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Running memset_s failed.\n");
    }
}

void UIL_ToggleInsertMode(void)
{
    g_insertMode = g_insertMode == 1 ? 0 : 1;
}

uint8_t UIL_GetInsertMode(void)
{
    return g_insertMode;
}

bool INTF_UIL_JudgeCmdLineLength(void)
{
    const int32_t whole = Len(g_cmdLine.szWhole);
    if (whole < UIL_CMD_LINE_MAX) {
        return true;
    }
    if (g_insertMode == 1) {
        UIL_LOG(KLS_LOG_WARN, "bInsertMode is true,iCmdLen is max, can not append new char.\n");
        return false;
    }
    /* Overwriting a character under the cursor does not lengthen the line. */
    if (g_cmdLine.szRight[0] != '\0') {
        return true;
    }
    UIL_LOG(KLS_LOG_WARN, "bInsertMode is false,iCmdLen is max, can not append new char.\n");
    return false;
}

int32_t UIL_UpdateCmdForNewChar(char c)
{
    const int32_t left = Len(g_cmdLine.szLeft);
    const bool overwrite = g_insertMode != 1 && g_cmdLine.szRight[0] != '\0';
    /* A character that would make the line longer than 512 is not put: the whole line must
     * always be able to hold left and right. */
    if (!overwrite && left + Len(g_cmdLine.szRight) >= UIL_CMD_LINE_MAX) {
        return 1;
    }
    g_cmdLine.szLeft[left] = c;
    g_cmdLine.szLeft[left + 1] = '\0';
    if (overwrite) {
        (void)memmove_s(g_cmdLine.szRight, sizeof(g_cmdLine.szRight), g_cmdLine.szRight + 1,
                        strlen(g_cmdLine.szRight));
    }
    INTF_UIL_UpdateCmdLine();
    return 1;
}

void INTF_UIL_UpdateCmdForNewStr(const char *text)
{
    if (text == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "In param is null");
        return;
    }
    for (const char *c = text; *c != '\0' && INTF_UIL_JudgeCmdLineLength(); ++c) {
        (void)UIL_UpdateCmdForNewChar(*c);
    }
}

void INTF_UIL_UpdateCmdLine(void)
{
    /* Measured on the two halves, not on the old whole line: the halves are what the caller
     * changed, and a stale whole line must never survive a change that still fits. */
    if (Len(g_cmdLine.szLeft) + Len(g_cmdLine.szRight) > UIL_CMD_LINE_MAX) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Cmd length is more than 256");
        return;
    }
    char acLeft[UIL_CMD_LINE_LEN] = {0};
    char acRight[UIL_CMD_LINE_LEN] = {0};
    char acWhole[UIL_CMD_LINE_LEN] = {0};
    if (strncpy_s(acLeft, sizeof(acLeft), g_cmdLine.szLeft, UIL_CMD_LINE_MAX) != EOK ||
        strncpy_s(acRight, sizeof(acRight), g_cmdLine.szRight, UIL_CMD_LINE_MAX) != EOK ||
        strncpy_s(acWhole, sizeof(acWhole), g_cmdLine.szLeft, UIL_CMD_LINE_MAX) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Running strncpy_s failed.\n");
        return;
    }
    if (strncat_s(acWhole, sizeof(acWhole), acRight, UIL_CMD_LINE_MAX) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Running strncat_s failed.\n");
        return;
    }
    UIL_ResetCmdLine();
    UIL_SetLeftCmdLine(acLeft);
    UIL_SetRightCmdLine(acRight);
    UIL_SetCmdLine(acWhole);
}
