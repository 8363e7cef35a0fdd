// The Tab key: the text left of the cursor is trimmed, turned into a dotted path and matched
// against the command tree, and the match result decides what the line and the screen show. Also
// the command counter of the prompt.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_shell.h"
#include "mpcli_tab.h"
#include "mpcli_term.h"
#include "util_bounded.h"

namespace {

// Written by MPCLI_KeyTabHandler before it trims its copy of the line, because the trimmed text no
// longer shows whether a space was typed last.
uint8_t g_tabSpaceDone = 0;
// Shown in the prompt. Redrawing the prompt after a Tab reads the count without raising it, so the
// number stays the same.
uint32_t g_cmdCount = 0;

void PutBackspaces(int32_t times)
{
    for (int32_t i = 0; i < times; ++i) {
        MPCLI_PutBackspace();
    }
}

/* Passes over a value after "=" from index j (just after the "="); returns where it ends. */
size_t SkipValue(const char *line, size_t j)
{
    // An opening quote is passed together with the character after it, so a space right behind the
    // quote does not end the value. The scan below stops at the next space, quoted or not.
    if (line[j] == '"') {
        ++j;
        if (line[j] != '\0' && line[j] != '"') {
            ++j;
        }
    }
    while (line[j] != '\0' && line[j] != ' ') {
        ++j;
    }
    return j;
}

}  // namespace

uint32_t MPCLI_GetCmdCount(void)
{
    return g_cmdCount;
}

void MPCLI_IncCmdCount(void)
{
    ++g_cmdCount;
}

uint8_t MPCLI_GetTabSpaceDone(void)
{
    return g_tabSpaceDone;
}

// The line must sit in a buffer of UIL_CMD_LINE_LEN bytes, since that is the bound given to the
// move. The text shifts within its own buffer, so source and target overlap, and the extra byte
// carries the terminator along.
void MPCLI_ClearStartSpace(char *line)
{
    if (line == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return;
    }
    const size_t n = strspn(line, " ");
    if (n > 0) {
        (void)memmove_s(line, UIL_CMD_LINE_LEN, line + n, strlen(line + n) + 1);
    }
}

void MPCLI_ClearEndSpace(char *line)
{
    if (line == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return;
    }
    // The length test comes first, so an empty or all-space line ends the loop before index -1 is
    // read.
    for (size_t len = strlen(line); len > 0 && line[len - 1] == ' '; --len) {
        line[len - 1] = '\0';
    }
}

// Copies one space for each run of spaces, so "show   vlun" becomes "show vlun". No terminator is
// written: dst must be zeroed beforehand and have room for one byte more than size.
char *MPCLI_ClearMiddleSpace(const char *src, char *dst, int32_t size)
{
    if (src == nullptr || dst == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return dst;
    }
    int32_t written = 0;
    for (const char *c = src; *c != '\0' && written < size;) {
        dst[written++] = *c;
        if (*c == ' ') {
            c += strspn(c, " ");
        } else {
            ++c;
        }
    }
    return dst;
}

// Builds two texts of equal length that differ only in the separator: "set a=5 b" gives "set.a=.b"
// and "set a= b". In the spaced one a dot can only have been typed, which is how
// MPCLI_KeyTabHandler tells it from a separator. Neither output is terminated here, so both
// buffers must arrive zeroed.
bool MPCLI_NormalizeStrLeft(const char *line, char *dotted, char *spaced)
{
    if (line == nullptr || dotted == nullptr || spaced == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return false;
    }
    // i counts written characters and j read ones; they part at the first value, which is read but
    // not copied.
    size_t i = 0;
    size_t j = 0;
    while (line[j] != '\0' && i < UIL_CMD_LINE_MAX) {
        const char c = line[j];
        if (c == ' ') {
            dotted[i] = '.';
            spaced[i] = ' ';
            ++i;
            ++j;
            continue;
        }
        dotted[i] = c;
        spaced[i] = c;
        if (c != '=') {
            ++i;
            ++j;
            continue;
        }
        /* The value after "=" is not part of the path: the outputs keep the "=". */
        j = SkipValue(line, j + 1);
        if (line[j] == '\0') {
            ++i;
            break;
        }
        // A second space ends the scan as the end of the line does, and words behind it would be
        // lost, so runs of spaces must be squeezed before the call.
        if (line[j + 1] == '\0' || line[j + 1] == ' ') {
            break;
        }
        ++i;
    }
    return true;
}

// Replaces the stored text left of the cursor by its trimmed, single-spaced form. The work is done
// on copies, so a failed copy leaves the stored line as it was.
void MPCLI_NormalizeCmdLine(void)
{
    char acWork[UIL_CMD_LINE_LEN] = {0};
    char acNormal[UIL_CMD_LINE_LEN] = {0};
    if (strncpy_s(acWork, sizeof(acWork), UIL_GetLeftCmdLine(), UIL_CMD_LINE_MAX) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return;
    }
    MPCLI_ClearStartSpace(acWork);
    MPCLI_ClearEndSpace(acWork);
    (void)MPCLI_ClearMiddleSpace(acWork, acNormal, UIL_CMD_LINE_MAX);
    INTF_UIL_ResetLeftCmdLine();
    UIL_SetLeftCmdLine(acNormal);
    INTF_UIL_UpdateCmdLine();
}

void MPCLI_RedrawCmdLine(void)
{
    MPCLI_PutString(UIL_GetCmdLine());
    PutBackspaces(INTF_UIL_GetRightCmdLineLen());
}

void MPCLI_PrintNewPromptLine(void)
{
    (void)printf(MPCLI_PROMPT, MPCLI_GetCmdCount());
    (void)fflush(stdout);
    MPCLI_RedrawCmdLine();
}

void MPCLI_PrintStopIoSuspensionHint(void)
{
    MPCLI_PutString(MPCLI_STOP_IOSUSPENSION_HINT);
    MPCLI_NormalizeCmdLine();
    MPCLI_PrintNewPromptLine();
}

// Lists the candidates and always draws a fresh prompt, whatever the listing returned.
bool MPCLI_ProcessMatchMAX(UIL_LIST_HEAD_T *candidates)
{
    (void)MPCLI_PrintMatchedNode(candidates);
    MPCLI_NormalizeCmdLine();
    MPCLI_PrintNewPromptLine();
    return true;
}

bool MPCLI_ProcessMatchPrefixDoneOnlyModule(const char *line, UIL_LIST_HEAD_T *candidates)
{
    if (line == nullptr || candidates == nullptr || UIL_ListEmpty(candidates)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return false;
    }
    // The first list entry is read as a UIL_MATCHED_NODE_T through its link pointer, which relies
    // on the link being the first member of that type.
    char *fill =
        MPCLI_PrintFillCmd(line, reinterpret_cast<UIL_MATCHED_NODE_T *>(candidates->next)->text);
    // The missing part is worked out before the screen or the stored line is touched, so a Tab
    // with nothing to add changes neither.
    if (fill == nullptr) {
        return false;
    }
    MPCLI_ClearDisplayLine();
    MPCLI_NormalizeCmdLine();
    INTF_UIL_UpdateCmdForNewStr(fill);
    MPCLI_RedrawCmdLine();
    free(fill);
    return true;
}

bool MPCLI_ProcessMatchPrefixDoneNotOnlyModule(const char *line, UIL_LIST_HEAD_T *candidates)
{
    if (line == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return false;
    }
    // The shared prefix is completed before the listing, so the prompt drawn afterwards already
    // holds the longer word. MPCLI_FillSamePrefix takes over the prefix string and frees it.
    MPCLI_FillSamePrefix(line, MPCLI_GetSamePrefixForNode(candidates));
    if (!MPCLI_PrintMatchedNode(candidates)) {
        return false;
    }
    MPCLI_NormalizeCmdLine();
    MPCLI_PrintNewPromptLine();
    return true;
}

bool MPCLI_ProcessMatchAllModule(const char *line, UIL_CMD_TREE_NODE_T *node,
                                 UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    if (line == nullptr || node == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return false;
    }
    // An "=" in the last word means a parameter value is being typed, which is checked against the
    // node; otherwise the word is a complete command word.
    if (INTF_UIL_HaveEqualInLastWord(line)) {
        return MPCLI_ProcessParamForMatchAll(line, node, candidates, executable);
    }
    return MPCLI_ProcessCmdForMatchAll(candidates, executable);
}

bool MPCLI_ProcessCmdForMatchAll(UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    return MPCLI_PrintForValueIsRight(candidates, executable);
}

// Returns 1 when the key was answered on the screen and 0 when it was not. The stored line is only
// read here; the handlers called below change it.
int32_t MPCLI_KeyTabHandler(void)
{
    char acWork[UIL_CMD_LINE_LEN] = {0};
    char acNormal[UIL_CMD_LINE_LEN] = {0};
    char acDotted[UIL_CMD_LINE_LEN] = {0};
    char acSpaced[UIL_CMD_LINE_LEN] = {0};
    if (strncpy_s(acWork, sizeof(acWork), UIL_GetLeftCmdLine(), UIL_CMD_LINE_MAX) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return 0;
    }
    g_tabSpaceDone = INTF_UIL_IsLastCharSpace(acWork) ? 1 : 0;
    MPCLI_ClearStartSpace(acWork);
    MPCLI_ClearEndSpace(acWork);
    (void)MPCLI_ClearMiddleSpace(acWork, acNormal, UIL_CMD_LINE_MAX);

    /* This command takes a plain disk id, which the command tree cannot complete. */
    const char *stop = strstr(acNormal, MPCLI_STOP_IOSUSPENSION);
    if (stop != nullptr && acNormal[0] == stop[0]) {
        MPCLI_PrintStopIoSuspensionHint();
        return 1;
    }
    (void)MPCLI_NormalizeStrLeft(acNormal, acDotted, acSpaced);
    /* The dot separates the words of a tree path: a dot outside a value cannot be completed. */
    if (strchr(acSpaced, '.') != nullptr) {
        return 0;
    }
    // The list head is made valid before the query because the list is cleared below for every
    // result code, even when no candidate was added.
    UIL_TAB_MATCH_RESULT_T stResult;
    stResult.executable = 0;
    stResult.node = nullptr;
    UIL_ListInit(&stResult.candidates);
    const int32_t code = INTF_UIL_GetTabKeyMatchResult(acDotted, g_tabSpaceDone, &stResult);
    bool done = false;
    switch (code) {
        case UIL_TAB_MATCH_ALL:
            done = MPCLI_ProcessMatchAllModule(acNormal, stResult.node, &stResult.candidates,
                                               stResult.executable);
            break;
        case UIL_TAB_MATCH_PREFIX_MORE:
            done = MPCLI_ProcessMatchPrefixDoneNotOnlyModule(acNormal, &stResult.candidates);
            break;
        case UIL_TAB_MATCH_PREFIX_ONE:
            done = MPCLI_ProcessMatchPrefixDoneOnlyModule(acNormal, &stResult.candidates);
            break;
        case UIL_TAB_MATCH_MAX:
            done = MPCLI_ProcessMatchMAX(&stResult.candidates);
            break;
        // Any other code leaves the line and the screen alone and is reported as 0.
        default:
            break;
    }
    // The candidates belong to this call: the handlers above only read them and must not keep
    // pointers to them.
    INTF_UIL_ClearMatchNodeList(&stResult.candidates);
    return done ? 1 : 0;
}
