// The ↑ and ↓ keys: the previous or next history line replaces the line on the screen, and the
// line left behind keeps its text as that entry's edited text.
#include <cstring>

#include "mpcli_term.h"
#include "uil_term_history.h"
#include "util_bounded.h"

namespace {

/* Shows text as the whole line with the cursor at its end. text points into a history record,
 * which stays in place meanwhile. */
void ShowRecord(const char *text)
{
    char acText[UIL_CMD_LINE_LEN] = {0};
    (void)strncpy_s(acText, sizeof(acText), text, UIL_CMD_LINE_MAX);
    MPCLI_ClearDisplayLine();
    MPCLI_PutString(acText);
    UIL_ResetCmdLine();
    UIL_SetCmdLine(acText);
    UIL_SetLeftCmdLine(acText);
}

}  // namespace

int32_t MPCLI_KeyHistoryPrevHandler(void)
{
    const char *text = UIL_GetLastRecord();
    if (text == nullptr) {
        return 1;
    }
    if (UIL_IsNewCmdLine()) {
        (void)UIL_AddHistory(INTF_UIL_GetCmdLine(), 0);
    } else {
        (void)UIL_UpdateHistory(INTF_UIL_GetCmdLine());
    }
    ShowRecord(text);
    (void)UIL_DecCurrentHistorySN();
    return 1;
}

int32_t MPCLI_KeyHistoryNextHandler(void)
{
    const char *text = UIL_GetNextRecord();
    if (text == nullptr) {
        return 1;
    }
    (void)UIL_UpdateHistory(INTF_UIL_GetCmdLine());
    ShowRecord(text);
    (void)UIL_IncCurrentHistorySN();
    return 1;
}
