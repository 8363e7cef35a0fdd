// Event log reader: each line of "event_log" with at least four bracketed fields becomes a record
// (time, level, array serial number, type, event serial and the description after them).
#include "uil_event_log_read.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uil_cfg_cause.h"
#include "uil_init.h"
#include "uil_log_open.h"
#include "util_bounded.h"

namespace {

enum EventField : uint32_t { kTime = 0, kLevel, kArraySn, kType, kSerial };

/* Cuts the line into at most ten pieces between runs of '[' and takes each piece's text up to
 * its first ']' as a field; the count stops at the first piece without one. pieceCount gets the
 * number of pieces. */
uint32_t CutFields(char *line, char **fields, uint32_t *pieceCount)
{
    char *pieces[UIL_EVENT_MAX_FIELDS] = {};
    char *context = nullptr;
    uint32_t count = 0;
    for (char *piece = strtok_s(line, "[", &context); piece != nullptr;
         piece = strtok_s(nullptr, "[", &context)) {
        pieces[count++] = piece;
        if (count == UIL_EVENT_MAX_FIELDS) {
            break;
        }
    }
    *pieceCount = count;
    uint32_t fieldCount = 0;
    while (fieldCount < count) {
        char *inner = nullptr;
        char *field = strtok_s(pieces[fieldCount], "]", &inner);
        if (field == nullptr) {
            break;
        }
        fields[fieldCount++] = field;
    }
    return fieldCount;
}

/* The field cut to the room of its destination, which the record's zero fill terminates. */
bool CopyText(char *dest, size_t size, const char *text)
{
    return memcpy_s(dest, size, text, strnlen(text, size - 1)) == EOK;
}

}  // namespace

MPI_RESULT_E UIL_StorageContentInLogInfo(char **fields, uint32_t count, UIL_EVENT_INFO_T *record)
{
    if (fields == nullptr || record == nullptr || count < UIL_EVENT_MIN_FIELDS) {
        return MPI_RET_FAIL;
    }
    if (!CopyText(record->acTime, sizeof(record->acTime), fields[kTime])) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    record->uiLevel = static_cast<uint32_t>(UIL_DecimalValue(fields[kLevel]));
    if (!CopyText(record->acArraySn, sizeof(record->acArraySn), fields[kArraySn])) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    record->uiType = static_cast<uint32_t>(UIL_DecimalValue(fields[kType]));
    const uint32_t last = count > kSerial ? kSerial : kType;
    record->llEventSn = count > kSerial ? UIL_DecimalValue(fields[kSerial]) : -1;
    /* The description starts behind the last field's ']', which the cut turned into the field's
     * terminator; the reader's buffer keeps a zero behind the line for a field ended by the
     * line itself. */
    const char *description = fields[last] + strlen(fields[last]) + 1;
    if (!CopyText(record->acDescription, sizeof(record->acDescription), description)) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_UIL_ShowEvent(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_WARN, "%s.", "The input log list head is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    FILE *fp = UIL_OpenLogFileRetry(UIL_GetEventLogFilePath(), "a+b");
    if (fp == nullptr) {
        const int err = errno;
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Open event log file fail.");
        /* The command that shows the log names it and why it could not be read. */
        UIL_CfgCauseSetErrno(UIL_GetEventLogFilePath(), err);
        return static_cast<MPI_RESULT_E>(UIL_RET_LOG_FILE_FAIL);
    }
    UIL_ListInit(head);
    /* One byte more than fgets fills, zeroed for every line: see the description above. */
    char line[UIL_EVENT_READ_LINE_LEN + 1];
    for (;;) {
        (void)memset_s(line, sizeof(line), 0, sizeof(line));
        if (fgets(line, UIL_EVENT_READ_LINE_LEN, fp) == nullptr) {
            break;
        }
        auto *record = static_cast<UIL_EVENT_INFO_T *>(UIL_ZMalloc(sizeof(UIL_EVENT_INFO_T)));
        if (record == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "malloc for log info fail");
            (void)fclose(fp);
            INTF_UIL_ShowEventEnd(head);
            return MPI_RET_NO_MEMORY;
        }
        char *fields[UIL_EVENT_MAX_FIELDS] = {};
        uint32_t pieces = 0;
        const uint32_t count = CutFields(line, fields, &pieces);
        if (pieces < UIL_EVENT_MIN_FIELDS || count < UIL_EVENT_MIN_FIELDS) {
            free(record);
            continue;
        }
        const MPI_RESULT_E ret = UIL_StorageContentInLogInfo(fields, count, record);
        if (ret != MPI_RET_OK) {
            free(record);
            (void)fclose(fp);
            INTF_UIL_ShowEventEnd(head);
            return ret;
        }
        UIL_ListAddTail(&record->stList, head);
    }
    (void)fclose(fp);
    return MPI_RET_OK;
}

void INTF_UIL_ShowEventEnd(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of show event list is NULL");
        return;
    }
    while (head->next != nullptr && !UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *node = head->next;
        UIL_ListDel(node);
        free(node);
    }
}
