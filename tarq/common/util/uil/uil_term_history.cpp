// The command history: records found by serial (modulo 20), the next line's serial, the serial of
// the record on the screen, and the temporary record that keeps the new line during a walk.
#include "uil_term_history.h"

#include <cstdlib>
#include <cstring>

#include "util_bounded.h"

namespace {

// Keeps the lines entered at the prompt in one linked list of allocated records, each tagged with
// a serial from 0 to 19. Two serials drive it, the one the next line will get and the one on the
// screen, and they are equal while no walk is in progress. Storing an entered line moves both
// forward, while walking moves only the current one; text edited on the way is kept beside the
// stored line. UIL_InitHistory comes before the first line and UIL_FreeHistory after the last.
UIL_LIST_HEAD_T g_historyList = {&g_historyList, &g_historyList};
int32_t g_historyMaxNum = UIL_HISTORY_MAX;
int32_t g_historyNextSN = 0;
int32_t g_historyCurSN = 0;

int32_t Following(int32_t serial)
{
    return (serial + 1) % g_historyMaxNum;
}

int32_t Preceding(int32_t serial)
{
    // The capacity is added first because % keeps the sign of a negative operand: serial 0 gives
    // (20 + 0 - 1) % 20 = 19 instead of -1.
    return (g_historyMaxNum + serial - 1) % g_historyMaxNum;
}

char *TextOf(UIL_HISTORY_RECORD_T *record)
{
    return record->ucFlag == 1 ? record->szEdited : record->szLine;
}

bool IsBlank(const char *text)
{
    return text[strspn(text, " ")] == '\0';
}

}  // namespace

// The list is reset without freeing anything, so records still linked have to be released with
// UIL_FreeHistory first.
void UIL_InitHistory(void)
{
    UIL_ListInit(&g_historyList);
    g_historyNextSN = 0;
    g_historyCurSN = 0;
    g_historyMaxNum = UIL_HISTORY_MAX;
}

void UIL_FreeHistory(void)
{
    while (g_historyList.next != &g_historyList) {
        UIL_LIST_HEAD_T *node = g_historyList.next;
        UIL_ListDel(node);
        // stList is the first member of the record, so the node's address is the one malloc
        // returned.
        free(node);
    }
    UIL_ListInit(&g_historyList);
}

UIL_HISTORY_RECORD_T *UIL_GetHistoryBySN(int32_t serial)
{
    for (UIL_LIST_HEAD_T *pos = g_historyList.next; pos != &g_historyList; pos = pos->next) {
        auto *record = reinterpret_cast<UIL_HISTORY_RECORD_T *>(pos);
        if (record->iSerial == serial) {
            return record;
        }
    }
    return nullptr;
}

MPI_RESULT_E UIL_DelHistoryBySN(int32_t serial)
{
    UIL_HISTORY_RECORD_T *record = UIL_GetHistoryBySN(serial);
    if (record == nullptr) {
        return MPI_RET_NO_SUCH_RECORD;
    }
    UIL_ListDel(&record->stList);
    free(record);
    return MPI_RET_OK;
}

int32_t UIL_GetNextHistorySN(void)
{
    return g_historyNextSN;
}

int32_t UIL_GetCurrentHistorySN(void)
{
    return g_historyCurSN;
}

bool UIL_IsNewCmdLine(void)
{
    return g_historyCurSN == g_historyNextSN;
}

// Ends a walk. The current serial moves before the lookup, so it is right even when the old serial
// has no record; clearing the flag makes that entry show its stored line again and drops the edit.
void UIL_SyncCurrentHistorySN(void)
{
    const int32_t old = g_historyCurSN;
    g_historyCurSN = g_historyNextSN;
    UIL_HISTORY_RECORD_T *record = UIL_GetHistoryBySN(old);
    if (record == nullptr) {
        UIL_LOG(KLS_LOG_WARN, "pstHistory is null.\n");
        return;
    }
    record->ucFlag = 0;
}

int32_t UIL_IncNextHistorySN(void)
{
    g_historyNextSN = Following(g_historyNextSN);
    UIL_SyncCurrentHistorySN();
    return g_historyNextSN;
}

int32_t UIL_IncCurrentHistorySN(void)
{
    if (g_historyCurSN != g_historyNextSN) {
        g_historyCurSN = Following(g_historyCurSN);
    }
    return g_historyCurSN;
}

int32_t UIL_DecCurrentHistorySN(void)
{
    const int32_t serial = Preceding(g_historyCurSN);
    // The walk back stops at the next serial, which means it has gone all the way round, or where
    // no record exists. With next serial 3 and all 20 in use it passes 2, 1, 0, 19 and so on down
    // to 4 and stays there, because 3 belongs to the new line.
    if (serial != g_historyNextSN && UIL_GetHistoryBySN(serial) != nullptr) {
        g_historyCurSN = serial;
    }
    return g_historyCurSN;
}

char *UIL_GetLastRecord(void)
{
    const int32_t serial = Preceding(g_historyCurSN);
    if (serial == g_historyNextSN) {
        return nullptr;
    }
    UIL_HISTORY_RECORD_T *record = UIL_GetHistoryBySN(serial);
    if (record == nullptr) {
        UIL_LOG(KLS_LOG_WARN, "Last record is null.\n");
        return nullptr;
    }
    return TextOf(record);
}

char *UIL_GetNextRecord(void)
{
    if (g_historyCurSN == g_historyNextSN) {
        return nullptr;
    }
    UIL_HISTORY_RECORD_T *record = UIL_GetHistoryBySN(Following(g_historyCurSN));
    if (record == nullptr) {
        UIL_LOG(KLS_LOG_WARN, "Next record is null.\n");
        return nullptr;
    }
    return TextOf(record);
}

MPI_RESULT_E UIL_AddHistory(const char *text, uint8_t entered)
{
    if (text == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    if (entered == 1) {
        const char *last = IsBlank(text) ? nullptr : UIL_GetLastRecord();
        if (IsBlank(text) || (last != nullptr && strcmp(text, last) == 0)) {
            return MPI_RET_OK;
        }
    }
    // The new record is filled completely before the one with the same serial is deleted, so a
    // failure up to that point leaves the history as it was.
    auto *record = static_cast<UIL_HISTORY_RECORD_T *>(malloc(sizeof(UIL_HISTORY_RECORD_T)));
    if (record == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "malloc for history cmd info fail");
        return MPI_RET_NO_MEMORY;
    }
    if (memset_s(record, sizeof(*record), 0, sizeof(*record)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Running memset_s failed.\n");
        free(record);
        return MPI_RET_FAIL;
    }
    char *field = entered == 1 ? record->szLine : record->szEdited;
    if (strncpy_s(field, UIL_CMD_LINE_LEN, text, UIL_CMD_LINE_MAX) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Running strncpy_s failed.\n");
        free(record);
        return MPI_RET_FAIL;
    }
    /* The record of the next serial (the temporary one, or the oldest line once all 20 are in
     * use) makes room. */
    (void)UIL_DelHistoryBySN(g_historyNextSN);
    record->iSerial = g_historyNextSN;
    record->ucFlag = entered == 1 ? 0 : 1;
    UIL_ListAddTail(&record->stList, &g_historyList);
    // A temporary record leaves the next serial where it is, so the line entered later takes the
    // same serial and replaces it.
    if (entered == 1) {
        (void)UIL_IncNextHistorySN();
    }
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_UpdateHistory(const char *text)
{
    UIL_HISTORY_RECORD_T *record = UIL_GetHistoryBySN(g_historyCurSN);
    if (record == nullptr) {
        UIL_LOG(KLS_LOG_WARN, "pstHistory is null.\n");
        return MPI_RET_FAIL;
    }
    if (text == nullptr ||
        strncpy_s(record->szEdited, sizeof(record->szEdited), text, UIL_CMD_LINE_MAX) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "Running strncpy_s failed.\n");
        return MPI_RET_FAIL;
    }
    record->ucFlag = 1;
    return MPI_RET_OK;
}
