// Key-event collection: the driver's current log file is read line by line, and each key-event
// record after the one the event log's last row holds becomes "[time]" plus the record's own
// fields in "event_log". A line is a record only when it is whole and well formed; the copy
// resumes after the last record of the file with the position's time and serial, so no line of
// the file can move it back to records already copied. When the file holds no such record (the
// driver moved to its next file), its records are copied but for those the event log holds.
#include "uil_key_event.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "uil_init.h"
#include "uil_log_open.h"
#include "uil_log_trim.h"
#include "uil_trace_log.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

constexpr size_t kEventLogTailMax = 64 * 1024; /* where the position's row is looked for */

/* The log directory followed by name. */
bool LogDirPath(const char *name, char (&out)[UIL_LOG_PATH_LEN])
{
    return strcpy_s(out, sizeof(out), UIL_LOG_DIR) == EOK &&
           strcat_s(out, sizeof(out), name) == EOK;
}

/* The driver's log files are read only as the logs they are: a regular file with one name. */
FILE *OpenLogForRead(const char *literalPath)
{
    std::string path;
    if (vxroot::resolve(literalPath, path) != 0) {
        return nullptr;
    }
    return UTIL_FixedOpenRead(path.c_str(), UTIL_FIXED_ONE_LINK);
}

/* A record's key: its time and serial, as the event log's rows keep them. */
std::string KeyOf(const char *time, size_t timeLen, const char *serial, size_t serialLen)
{
    return std::string(time, timeLen) + '|' + std::string(serial, serialLen);
}

std::string KeyOf(const UIL_KEY_EVENT_REC_T &rec)
{
    return KeyOf(rec.time, rec.timeLen, rec.serial, rec.serialLen);
}

/* Reads the driver file from its start, handing each whole line (its line end included) to fn.
 * A last line without its line end is still being written: it is left for a later copy. */
template <typename Fn>
void ForEachDriverLine(FILE *fp, Fn fn)
{
    if (fseek(fp, 0, SEEK_SET) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Move to file pointer fail");
        return;
    }
    char *line = nullptr;
    size_t room = 0;
    for (ssize_t len; (len = getline(&line, &room, fp)) > 0;) {
        if (line[len - 1] != '\n') {
            break;
        }
        fn(line, static_cast<size_t>(len));
    }
    free(line);
}

/* The keys of every row of the event log that is one as this part writes it. */
std::unordered_set<std::string> EventLogKeys(FILE *eventFile)
{
    std::unordered_set<std::string> keys;
    if (fseek(eventFile, 0, SEEK_SET) != 0) {
        return keys;
    }
    char *line = nullptr;
    size_t room = 0;
    char time[UIL_KEY_TIME_LEN];
    char serial[UIL_KEY_SERIAL_LEN];
    for (ssize_t len; (len = getline(&line, &room, eventFile)) > 0;) {
        const size_t n = static_cast<size_t>(len) - (line[len - 1] == '\n' ? 1 : 0);
        if (UIL_ParseEventLogRow(line, n, time, serial)) {
            keys.insert(KeyOf(time, strlen(time), serial, strlen(serial)));
        }
    }
    free(line);
    (void)fseek(eventFile, 0, SEEK_END);
    return keys;
}

/* A last row cut short (by a crash while it was written) is ended, so that the next row starts a
 * line of its own. */
void EndLastRow(FILE *eventFile)
{
    if (fseek(eventFile, 0, SEEK_END) != 0 || ftell(eventFile) <= 0 || fseek(eventFile, -1, SEEK_END) != 0) {
        return;
    }
    const int last = fgetc(eventFile);
    (void)fseek(eventFile, 0, SEEK_END);
    if (last != '\n' && last != EOF) {
        (void)fputc('\n', eventFile);
    }
}

/* A line marked as a key event that is no whole record is passed over and named in the trace. */
void TraceRefused(const char *line, size_t len)
{
    UIL_LOG(KLS_LOG_ERROR, "Write event log (%s) failed", VX_ESCL(line, len - 1));
}

}  // namespace

const char *UIL_GetNthCharPos(const char *text, uint32_t n, char c)
{
    if (text == nullptr || n == 0) {
        return nullptr;
    }
    for (const char *p = strchr(text, c); p != nullptr; p = strchr(p + 1, c)) {
        if (--n == 0) {
            return p;
        }
    }
    return nullptr;
}

MPI_RESULT_E UIL_GetStrStr(const char *line, uint32_t n, char *out, uint32_t size)
{
    const char *open = UIL_GetNthCharPos(line, n, '[');
    if (open == nullptr || out == nullptr || size == 0) {
        return MPI_RET_FAIL;
    }
    const char *close = strchr(open + 1, ']');
    if (close == nullptr) {
        return MPI_RET_FAIL;
    }
    const auto len = static_cast<size_t>(close - open - 1);
    if (len > size - 1) {
        return MPI_RET_FAIL;
    }
    if (memset_s(out, size, 0, size) != EOK || memcpy_s(out, size, open + 1, len) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    out[size - 1] = '\0';
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_WriteEventLog(const UIL_KEY_EVENT_REC_T *rec, FILE *eventFile)
{
    if (rec == nullptr || eventFile == nullptr) {
        return MPI_RET_FAIL;
    }
    /* An event row is never cut: one that does not fit is not written at all. */
    char out[UIL_KEY_LINE_LEN] = {0};
    if (snprintf_s(out, sizeof(out), sizeof(out) - 1, "[%.*s]%.*s\n", static_cast<int>(rec->timeLen),
                   rec->time, static_cast<int>(rec->contentLen), rec->content) == -1) {
        UIL_LOG_CONDITION("iErrno == -1");
        return MPI_RET_FAIL;
    }
    (void)fputs(out, eventFile);
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_ReadLastLine(FILE *fp, char *line, uint32_t size)
{
    if (fp == nullptr || line == nullptr || size == 0) {
        return MPI_RET_FAIL;
    }
    char *buf = static_cast<char *>(UIL_ZMalloc(static_cast<int32_t>(size)));
    if (buf == nullptr) {
        return MPI_RET_FAIL;
    }
    if (fseek(fp, 0, SEEK_END) != 0) {
        free(buf);
        return MPI_RET_FAIL;
    }
    const long length = ftell(fp);
    if (length <= 0) {
        free(buf);
        return length == 0 ? MPI_RET_OK : MPI_RET_FAIL;
    }
    const size_t n = static_cast<unsigned long>(length) < size ? static_cast<size_t>(length)
                                                               : static_cast<size_t>(size) - 1;
    if (fseek(fp, -static_cast<long>(n), SEEK_END) != 0 || fread(buf, 1, n, fp) != n) {
        free(buf);
        return MPI_RET_FAIL;
    }
    buf[n] = '\0';
    /* Back over the line ends at the end, then back to the line end before the last line. */
    size_t end = n - 1;
    while (end > 0 && buf[end] == '\n') {
        --end;
    }
    buf[end + 1] = '\0';
    size_t start = end;
    while (start > 0 && buf[start] != '\n') {
        --start;
    }
    if (buf[start] == '\n') {
        ++start;
    }
    const size_t len = strlen(buf + start);
    const MPI_RESULT_E ret =
        memcpy_s(line, size, buf + start, len + 1) == EOK ? MPI_RET_OK : MPI_RET_FAIL;
    if (ret != MPI_RET_OK) {
        UIL_LOG_CONDITION("iErrno != EOK");
    }
    free(buf);
    return ret;
}

MPI_RESULT_E UIL_GetLastEventTime(FILE *eventFile, char *time, char *serial)
{
    if (eventFile == nullptr || time == nullptr || serial == nullptr) {
        return MPI_RET_FAIL;
    }
    time[0] = '\0';
    serial[0] = '\0';
    if (fseek(eventFile, 0, SEEK_END) != 0) {
        return MPI_RET_FAIL;
    }
    const long size = ftell(eventFile);
    if (size < 0) {
        return MPI_RET_FAIL;
    }
    /* The rows at the end are read back to the last one as this part writes it: a row cut short or
     * any other line after it does not hide it. */
    const size_t n = static_cast<size_t>(size) < kEventLogTailMax ? static_cast<size_t>(size) : kEventLogTailMax;
    std::string tail(n, '\0');
    if (n > 0 && (fseek(eventFile, -static_cast<long>(n), SEEK_END) != 0 ||
                  fread(tail.data(), 1, n, eventFile) != n)) {
        UIL_LOG(KLS_LOG_ERROR, "Read last event line failed");
        return MPI_RET_FAIL;
    }
    /* The first line of a tail that starts inside the file may be a piece of one. */
    size_t from = n < static_cast<size_t>(size) ? tail.find('\n') : 0;
    from = from == std::string::npos ? n : from + (n < static_cast<size_t>(size) ? 1 : 0);
    std::vector<std::pair<size_t, size_t>> rows;
    for (size_t at = from; at < n;) {
        const size_t lineEnd = std::min(tail.find('\n', at), n);
        rows.emplace_back(at, lineEnd);
        at = lineEnd + 1;
    }
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (UIL_ParseEventLogRow(tail.data() + row->first, row->second - row->first, time, serial)) {
            break;
        }
    }
    return fseek(eventFile, 0, SEEK_END) == 0 ? MPI_RET_OK : MPI_RET_FAIL;
}

MPI_RESULT_E UIL_AppendEventLog(FILE *driverFile, FILE *eventFile)
{
    if (driverFile == nullptr || eventFile == nullptr) {
        return MPI_RET_FAIL;
    }
    EndLastRow(eventFile);
    char time[UIL_KEY_TIME_LEN] = {0};
    char serial[UIL_KEY_SERIAL_LEN] = {0};
    if (UIL_GetLastEventTime(eventFile, time, serial) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get last event time from event file failed");
        return MPI_RET_FAIL;
    }
    const std::string position = time[0] != '\0' ? KeyOf(time, strlen(time), serial, strlen(serial)) : "";
    /* First pass: the last record that holds the position. */
    uint64_t records = 0;
    uint64_t resumeAfter = 0; /* records passed over, the position's included */
    bool found = false;
    ForEachDriverLine(driverFile, [&](const char *line, size_t len) {
        UIL_KEY_EVENT_REC_T rec;
        if (!UIL_ParseKeyEventLine(line, len, &rec)) {
            return;
        }
        ++records;
        if (!position.empty() && KeyOf(rec) == position) {
            found = true;
            resumeAfter = records;
        }
    });
    /* Without the position the driver moved on to this file: what the event log already holds
     * of it is not copied again. */
    std::unordered_set<std::string> copied;
    if (!found) {
        copied = EventLogKeys(eventFile);
    }
    copied.insert(position);
    uint64_t index = 0;
    ForEachDriverLine(driverFile, [&](const char *line, size_t len) {
        UIL_KEY_EVENT_REC_T rec;
        if (!UIL_ParseKeyEventLine(line, len, &rec)) {
            if (index >= resumeAfter && UIL_IsKeyEventLine(line)) {
                TraceRefused(line, len);
            }
            return;
        }
        if (++index <= resumeAfter || !copied.insert(KeyOf(rec)).second) {
            return;
        }
        if (UIL_WriteEventLog(&rec, eventFile) != MPI_RET_OK) {
            TraceRefused(line, len);
        }
    });
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_FilterKeyEvent(const char *driverPath, const char *eventPath,
                                const char *tmpPath)
{
    INTF_UIL_LOG_TRACE_IN(eventPath, tmpPath);
    FILE *driverFile = OpenLogForRead(driverPath);
    if (driverFile == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Open kernel log file (%s) failed", VX_ESC(driverPath));
        return MPI_RET_FAIL;
    }
    FILE *eventFile = UIL_OpenLogFileRetry(eventPath, "a+b");
    if (eventFile == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Open event file (%s) failed", VX_ESC(eventPath));
        (void)fclose(driverFile);
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E ret = MPI_RET_OK;
    if (UIL_AppendEventLog(driverFile, eventFile) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Append event log failed");
        ret = MPI_RET_FAIL;
    }
    (void)fclose(eventFile);
    (void)fclose(driverFile);
    return ret;
}

MPI_RESULT_E UIL_GetKernelLogFilePath(char *path, uint32_t size)
{
    char indexPath[UIL_LOG_PATH_LEN] = {0};
    if (!LogDirPath(UIL_KEY_INDEX_FILE, indexPath)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get kernel log index file failed");
        return MPI_RET_FAIL;
    }
    FILE *fp = OpenLogForRead(indexPath);
    if (fp == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Open log index file (%s) failed", VX_ESC(indexPath));
        return MPI_RET_FAIL;
    }
    char digit = 0;
    const size_t got = fread(&digit, 1, 1, fp);
    (void)fclose(fp);
    if (got != 1) {
        UIL_LOG(KLS_LOG_ERROR, "read log index file (%s) failed", VX_ESC(indexPath));
        return MPI_RET_FAIL;
    }
    if (digit < '0' || digit > '2') {
        UIL_LOG(KLS_LOG_ERROR, "Log index (%s) invalid", VX_ESCL(&digit, 1));
        return MPI_RET_FAIL;
    }
    char base[UIL_LOG_PATH_LEN] = {0};
    if (!LogDirPath(UIL_KEY_DRIVER_LOG, base)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get kernel log file path failed");
        return MPI_RET_FAIL;
    }
    if (path == nullptr || size == 0 ||
        snprintf_s(path, size, size - 1, "%s%c%s", base, digit, ".txt") == -1) {
        UIL_LOG_CONDITION("iErrno == -1");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_GetEventFilePath(char *path, uint32_t size, const char *name)
{
    char built[UIL_LOG_PATH_LEN] = {0};
    if (name == nullptr || !LogDirPath(name, built)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get event file path failed");
        return MPI_RET_FAIL;
    }
    const size_t len = strlen(built);
    if (size < len + 1) {
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    if (path == nullptr || memcpy_s(path, size, built, len + 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_UIL_AnalyzeKeyEvent(void)
{
    char driverPath[UIL_KEY_PATH_LEN] = {0};
    char eventPath[UIL_KEY_PATH_LEN] = {0};
    char tmpPath[UIL_KEY_PATH_LEN] = {0};
    if (UIL_GetKernelLogFilePath(driverPath, sizeof(driverPath)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get kernel log file path failed");
        return MPI_RET_FAIL;
    }
    if (UIL_GetEventFilePath(eventPath, sizeof(eventPath), UIL_KEY_EVENT_LOG) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get kernel event file path failed");
        return MPI_RET_FAIL;
    }
    if (UIL_GetEventFilePath(tmpPath, sizeof(tmpPath), UIL_KEY_EVENT_LOG_TMP) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get kernel tmp event file path failed");
        return MPI_RET_FAIL;
    }
    if (UIL_FilterKeyEvent(driverPath, eventPath, tmpPath) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Analyze event log failed");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}
