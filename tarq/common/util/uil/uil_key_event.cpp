// Key-event collection: the driver's current log file is read line by line, and each key-event
// line after the one the event log ended with becomes "[time]" plus the event's own fields in
// "event_log". When the driver has moved to a file without that event, all of its key events are
// copied.
#include "uil_key_event.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "uil_init.h"
#include "uil_log_open.h"
#include "uil_log_trim.h"
#include "uil_trace_log.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_root.h"

namespace {

constexpr uint32_t kDriverTimeField = 2;
constexpr uint32_t kDriverModuleField = 5;
constexpr uint32_t kDriverSerialField = 11;
constexpr uint32_t kEventTimeField = 1;
constexpr uint32_t kEventSerialField = 5;
constexpr const char *kEventMarker = "[EVENT]";
constexpr const char *kEventModule = "EVENT";
constexpr const char *kFieldJoint = "][";
constexpr uint32_t kLineBufferLen = UIL_KEY_LINE_LEN + 1;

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

/* The next piece of the driver file into buf. A last piece without its line end is still being
 * written: it is left for the next call, which finds it whole. */
bool NextDriverLine(FILE *fp, char *buf)
{
    if (fgets(buf, UIL_KEY_LINE_LEN, fp) == nullptr) {
        return false;
    }
    buf[UIL_KEY_LINE_LEN] = '\0';
    const size_t len = strlen(buf);
    if (len > 0 && buf[len - 1] == '\n') {
        return true;
    }
    const int next = fgetc(fp);
    if (next == EOF) {
        return false;
    }
    (void)ungetc(next, fp);
    return true;
}

/* One pass from the driver file's position; with found false, lines up to and including the
 * last copied event are passed over. */
void CopyPass(FILE *driverFile, FILE *eventFile, char *buf, const char *time, const char *serial,
              bool *found)
{
    while (NextDriverLine(driverFile, buf)) {
        if (!UIL_IsKeyEventLine(buf)) {
            continue;
        }
        if (!*found) {
            *found = UIL_IsLastCopiedEvent(buf, time, serial);
            continue;
        }
        if (UIL_WriteEventLog(buf, eventFile) != MPI_RET_OK) {
            /* The trace keeps to one line. */
            buf[strcspn(buf, "\n")] = '\0';
            UIL_LOG(KLS_LOG_ERROR, "Write event log (%s) failed", buf);
        }
    }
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

MPI_RESULT_E UIL_GetEventTimeId(const char *line, uint32_t timeField, char *time,
                                uint32_t serialField, char *serial)
{
    if (UIL_GetStrStr(line, timeField, time, UIL_KEY_TIME_LEN) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    if (UIL_GetStrStr(line, serialField, serial, UIL_KEY_SERIAL_LEN) == MPI_RET_OK) {
        return MPI_RET_OK;
    }
    if (memset_s(time, UIL_KEY_TIME_LEN, 0, UIL_KEY_TIME_LEN) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
    }
    return MPI_RET_FAIL;
}

bool UIL_IsKeyEventLine(const char *line)
{
    /* Only the module field marks a key event: "[EVENT]" inside a name or a description of
     * another line does not. */
    char module[sizeof("EVENT")] = {0};
    return UIL_GetStrStr(line, kDriverModuleField, module, sizeof(module)) == MPI_RET_OK &&
           strcmp(module, kEventModule) == 0;
}

bool UIL_IsLastCopiedEvent(const char *line, const char *time, const char *serial)
{
    char lineTime[UIL_KEY_TIME_LEN] = {0};
    char lineSerial[UIL_KEY_SERIAL_LEN] = {0};
    return time != nullptr && serial != nullptr &&
           UIL_GetEventTimeId(line, kDriverTimeField, lineTime, kDriverSerialField,
                              lineSerial) == MPI_RET_OK &&
           strcmp(lineTime, time) == 0 && strcmp(lineSerial, serial) == 0;
}

void UIL_GetLogTime(const char *line, char *time)
{
    if (time == nullptr) {
        return;
    }
    time[0] = '\0';
    const char *joint = line != nullptr ? strstr(line, kFieldJoint) : nullptr;
    if (joint == nullptr) {
        return;
    }
    const char *start = joint + strlen(kFieldJoint);
    const char *end = strchr(start, ']');
    if (end == nullptr || static_cast<size_t>(end - start) > UIL_KEY_TIME_LEN - 1) {
        return;
    }
    if (memset_s(time, UIL_KEY_TIME_LEN, 0, UIL_KEY_TIME_LEN) != EOK ||
        memcpy_s(time, UIL_KEY_TIME_LEN, start, static_cast<size_t>(end - start)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        time[0] = '\0';
    }
}

char *UIL_GetKeyEventContent(char *line)
{
    char *marker = line != nullptr ? strstr(line, kEventMarker) : nullptr;
    if (marker == nullptr) {
        return nullptr;
    }
    /* The function and the line number stand between the marker and the event's fields. */
    char *first = strstr(marker + strlen(kEventMarker), kFieldJoint);
    char *second = first != nullptr ? strstr(first + 2, kFieldJoint) : nullptr;
    if (second == nullptr) {
        return nullptr;
    }
    char *content = second + 1;
    const size_t len = strlen(content);
    if (len > 0 && content[len - 1] == '\n') {
        content[len - 1] = '\0';
    }
    return content;
}

MPI_RESULT_E UIL_WriteEventLog(char *line, FILE *eventFile)
{
    char time[UIL_KEY_TIME_LEN] = {0};
    UIL_GetLogTime(line, time);
    const char *content = UIL_GetKeyEventContent(line);
    if (content == nullptr || eventFile == nullptr) {
        return MPI_RET_FAIL;
    }
    /* An event line is never cut: one that does not fit is not written at all. */
    char out[UIL_KEY_LINE_LEN] = {0};
    if (snprintf_s(out, sizeof(out), sizeof(out) - 1, "[%s]%s\n", time, content) == -1) {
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
    char *line = static_cast<char *>(UIL_ZMalloc(UIL_KEY_LINE_LEN));
    if (line == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Alloc line buffer failed");
        return MPI_RET_FAIL;
    }
    if (UIL_ReadLastLine(eventFile, line, UIL_KEY_LINE_LEN) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Read last event line failed");
        free(line);
        return MPI_RET_FAIL;
    }
    /* Without a readable position no driver line can match, and everything is copied. */
    if (line[0] == '\0' || UIL_GetEventTimeId(line, kEventTimeField, time, kEventSerialField,
                                              serial) != MPI_RET_OK) {
        time[0] = '\0';
    }
    free(line);
    return fseek(eventFile, 0, SEEK_END) == 0 ? MPI_RET_OK : MPI_RET_FAIL;
}

MPI_RESULT_E UIL_AppendEventLog(FILE *driverFile, FILE *eventFile)
{
    char time[UIL_KEY_TIME_LEN] = {0};
    char serial[UIL_KEY_SERIAL_LEN] = {0};
    if (UIL_GetLastEventTime(eventFile, time, serial) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get last event time from event file failed");
        return MPI_RET_FAIL;
    }
    char *buf = static_cast<char *>(UIL_ZMalloc(kLineBufferLen));
    if (buf == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Alloc log line buffer failed");
        return MPI_RET_FAIL;
    }
    bool found = false;
    CopyPass(driverFile, eventFile, buf, time, serial, &found);
    if (!found) {
        /* The last copied event is not in this file: every key event of it is new. */
        if (fseek(driverFile, 0, SEEK_SET) != 0) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "Move to file pointer fail");
        } else {
            found = true;
            CopyPass(driverFile, eventFile, buf, time, serial, &found);
        }
    }
    free(buf);
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_FilterKeyEvent(const char *driverPath, const char *eventPath,
                                const char *tmpPath)
{
    INTF_UIL_LOG_TRACE_IN(eventPath, tmpPath);
    FILE *driverFile = OpenLogForRead(driverPath);
    if (driverFile == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Open kernel log file (%s) failed", driverPath);
        return MPI_RET_FAIL;
    }
    FILE *eventFile = UIL_OpenLogFileRetry(eventPath, "a+b");
    if (eventFile == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Open event file (%s) failed", eventPath);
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
        UIL_LOG(KLS_LOG_ERROR, "Open log index file (%s) failed", indexPath);
        return MPI_RET_FAIL;
    }
    char digit = 0;
    const size_t got = fread(&digit, 1, 1, fp);
    (void)fclose(fp);
    if (got != 1) {
        UIL_LOG(KLS_LOG_ERROR, "read log index file (%s) failed", indexPath);
        return MPI_RET_FAIL;
    }
    if (digit < '0' || digit > '2') {
        UIL_LOG(KLS_LOG_ERROR, "Log index (%c) invalid", digit);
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
