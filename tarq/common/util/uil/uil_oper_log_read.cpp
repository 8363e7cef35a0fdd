// Operation log reader: each line of oper_log is cut into its bracketed fields and kept as a node
// when it has the writer's ten fields or the older nine; other lines are passed over.
#include "uil_oper_log_read.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uil_init.h"
#include "uil_log_open.h"
#include "util_bounded.h"

namespace {

/* Field positions (from 0) of each layout. */
struct OperLayout {
    uint32_t serial, origin, level, eventId, time, english, chinese, result, user;
};
// Initializers follow the member order of OperLayout, not the order in the line: level is the
// third value, so a long line has it at position 4 and a short one at 2. Position 6 of the long
// layout, the writer's verb and rest, is read by nothing here; the short layout uses all of 0 to
// 8.
constexpr OperLayout kLongLayout = {0, 3, 4, 5, 1, 7, 8, 9, 2};
constexpr OperLayout kShortLayout = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// Every count except the short one gets the long layout, so callers must pass a count CutFields
// accepted: with the long layout, positions up to 9 are read.
const OperLayout &Layout(uint32_t count)
{
    return count == UIL_OPER_FIELDS_SHORT ? kShortLayout : kLongLayout;
}

/* The field cut to the room of its destination, which the node's zero fill terminates. */
bool CopyField(char *dest, size_t size, const char *field)
{
    // At most size - 1 bytes are copied and no terminator, so the last byte of a zero-filled
    // destination stays 0. A destination that held older text would keep its tail.
    return memcpy_s(dest, size, field, strnlen(field, size - 1)) == EOK;
}

/* Cuts the line into its fields: the pieces between runs of '[', each ended at its first ']'
 * after some text. The field count, or 0 when the line is not one of the two layouts. */
uint32_t CutFields(char *line, char **pieces, char **fields)
{
    char *context = nullptr;
    uint32_t count = 0;
    for (char *piece = strtok_s(line, "[", &context); piece != nullptr;
         piece = strtok_s(nullptr, "[", &context)) {
        // Tested before the store, so a surplus piece rejects the line instead of running past the
        // array.
        if (count == UIL_OPER_READ_MAX_FIELDS) {
            UIL_LOG(KLS_LOG_ERROR, "'[' beyound max number %d.", UIL_OPER_READ_MAX_FIELDS);
            return 0;
        }
        pieces[count++] = piece;
    }
    if (count != UIL_OPER_FIELDS_LONG && count != UIL_OPER_FIELDS_SHORT) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        char *inner = nullptr;
        // The fields point into the line buffer and hold only until the next line is read. An
        // empty field "[] " leaves the piece "] ", which yields " " and keeps its position; a
        // piece made of ']' alone yields NULL and drops the line.
        fields[i] = strtok_s(pieces[i], "]", &inner);
        if (fields[i] == nullptr) {
            return 0;
        }
    }
    return count;
}

void FreeList(UIL_LIST_HEAD_T *head)
{
    INTF_UIL_EnumerateOperLogEnd(head);
}

}  // namespace

void UIL_GetOperInfoDescription(uint32_t count, UIL_OPER_LOG_INFO_T *node, char **fields)
{
    if (node == nullptr || fields == nullptr) {
        return;
    }
    const OperLayout &at = Layout(count);
    node->uiSerial = static_cast<uint32_t>(UIL_DecimalValue(fields[at.serial]));
    if (!CopyField(node->szOrigin, sizeof(node->szOrigin), fields[at.origin])) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return;
    }
    node->uiLevel = static_cast<uint32_t>(UIL_DecimalValue(fields[at.level]));
    node->uiEventId = static_cast<uint32_t>(UIL_DecimalValue(fields[at.eventId]));
    if (!CopyField(node->szTime, sizeof(node->szTime), fields[at.time])) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return;
    }
    node->uiResult = static_cast<uint32_t>(UIL_DecimalValue(fields[at.result]));
}

// Fills one description at most: 0 takes the English, 1 the Chinese, and with other values both
// keep the node's zero fill.
void UIL_GetDescription(uint32_t count, int32_t language, UIL_OPER_LOG_INFO_T *node,
                        char **fields)
{
    if (node == nullptr || fields == nullptr) {
        return;
    }
    const OperLayout &at = Layout(count);
    bool copied = true;
    if (language == 0) {
        copied = CopyField(node->szEnglishDsc, sizeof(node->szEnglishDsc), fields[at.english]);
    } else if (language == 1) {
        copied = CopyField(node->szChineseDsc, sizeof(node->szChineseDsc), fields[at.chinese]);
    }
    if (!copied) {
        UIL_LOG_CONDITION("iErrno != EOK");
    }
}

void UIL_GetUserID(uint32_t count, UIL_OPER_LOG_INFO_T *node, char **fields)
{
    if (node == nullptr || fields == nullptr) {
        return;
    }
    if (!CopyField(node->szUser, sizeof(node->szUser), fields[Layout(count).user])) {
        UIL_LOG_CONDITION("iErrno != EOK");
    }
}

// On success the caller owns the nodes and releases them with INTF_UIL_EnumerateOperLogEnd. When
// the log cannot be opened, head is left untouched; the later failures leave an empty list.
MPI_RESULT_E INTF_UIL_EnumerateOperLogStart(UIL_LIST_HEAD_T *head, int32_t language)
{
    if (head == nullptr) {
        UIL_LOG_CONDITION("NULL == pstOperLogList");
        return MPI_RET_INVALID_PARAM;
    }
    FILE *fp = UIL_OpenLogFileRetry(g_uilOperLogFile, "r+");
    if (fp == nullptr) {
        UIL_LOG_CONDITION("NULL == pstOperLogFile");
        return static_cast<MPI_RESULT_E>(UIL_RET_LOG_FILE_FAIL);
    }
    // Must come before the loop: insertion goes through head->next, and the error paths walk the
    // list to free it.
    UIL_ListInit(head);
    char line[UIL_OPER_READ_LINE_LEN] = {0};
    while (fgets(line, sizeof(line), fp) != nullptr) {
        auto *node = static_cast<UIL_OPER_LOG_INFO_T *>(UIL_ZMalloc(sizeof(UIL_OPER_LOG_INFO_T)));
        if (node == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "malloc for log info fail");
            (void)fclose(fp);
            FreeList(head);
            return MPI_RET_NO_MEMORY;
        }
        char *pieces[UIL_OPER_READ_MAX_FIELDS];
        char *fields[UIL_OPER_READ_MAX_FIELDS];
        if (memset_s(pieces, sizeof(pieces), 0, sizeof(pieces)) != EOK ||
            memset_s(fields, sizeof(fields), 0, sizeof(fields)) != EOK) {
            UIL_LOG_CONDITION("iErrno != EOK");
            free(node);
            (void)fclose(fp);
            FreeList(head);
            return MPI_RET_FAIL;
        }
        const uint32_t count = CutFields(line, pieces, fields);
        if (count == 0) {
            // The node is not linked yet, so FreeList would not reach it and it is freed here.
            free(node);
            continue;
        }
        UIL_GetOperInfoDescription(count, node, fields);
        UIL_GetDescription(count, language, node, fields);
        UIL_GetUserID(count, node, fields);
        /* Right after the head: the list runs from the newest line to the oldest. */
        UIL_ListAddTail(&node->stList, head->next);
    }
    (void)fclose(fp);
    // A log without one usable line returns the same code as a log that cannot be opened.
    if (UIL_ListEmpty(head)) {
        UIL_LOG(KLS_LOG_ERROR, "no log info fail");
        return static_cast<MPI_RESULT_E>(UIL_RET_LOG_FILE_FAIL);
    }
    return MPI_RET_OK;
}

void INTF_UIL_EnumerateOperLogEnd(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Input pointer of log list is NULL");
        return;
    }
    // The NULL test lets a zeroed head that was never initialised pass as empty.
    while (head->next != nullptr && !UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *node = head->next;
        // Unlinking first moves head->next on to the following node, which ends the loop, and
        // keeps the list from pointing at freed memory.
        UIL_ListDel(node);
        // The link's address is freed as the whole node, so stList has to stay the first member of
        // UIL_OPER_LOG_INFO_T.
        free(node);
    }
}
