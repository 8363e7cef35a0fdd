// Operation log writer: one line per operation, numbered from the counter in "serial_oper".
// The command line and the daemon write at the same time, so the counter file is held under an
// exclusive lock from its read until the line is out: serials stay unique and in line order.
// A line that cannot be written (a full log directory, a counter file that cannot be opened) is
// said so on standard error and in the trace log, and leaves neither a torn line nor a used-up
// serial behind.
#include "uil_oper_log.h"

#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "uil_init.h"
#include "uil_log_open.h"
#include "uil_oper_event.h"
#include "uil_trace_log.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

char g_uilOperSerialFile[UIL_OPER_SERIAL_PATH_LEN] = {0};
std::mutex g_uilOperSerialPathLock; /* the path buffer is shared by the process */

/* A logged text with its control characters escaped: none can end or forge a line of the log. */
std::string Printable(const char *text)
{
    const size_t len = text != nullptr ? strlen(text) : 0;
    std::string out(4 * len + 1, '\0');
    out.resize(VX_EscapeText(out.data(), out.size(), text != nullptr ? text : "", len));
    return out;
}

/* The same in place, within the field's size (an escape that does not fit is left out). */
void MakePrintable(char *text, size_t size)
{
    std::string copy(text, strnlen(text, size));
    (void)VX_EscapeText(text, size, copy.c_str(), copy.size());
}

/* Waits for the counter file's exclusive lock; it is released when the file is closed. A file
 * system without locks still gets its line. */
void LockSerialFile(FILE *fp)
{
    int rc;
    do {
        rc = flock(fileno(fp), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        UIL_LOG(KLS_LOG_WARN, "Lock file [%s] failed.", UIL_OPER_SERIAL_FILE);
    }
}

/* The operation's line is lost: the caller's result stands, but the user hears of it, with the
 * file that lost it (the log or its counter). */
void ReportLostLine(const char *path, int err)
{
    const char *reason = UTIL_FixedOpenCause(err != 0 ? err : EIO);
    UIL_LOG(KLS_LOG_ERROR, "Write %s failed: %s.", VX_ESC(path), VX_ESC(reason));
    (void)fprintf(stderr, "Warn: Write oper log file fail: %s: %s.\n", path, reason);
    (void)fflush(stderr);
}

/* The counter's text from the start of the file, the file cut after it. */
bool PutCounter(FILE *fp, uint32_t value)
{
    if (fseek(fp, 0, SEEK_SET) != 0) {
        return false;
    }
    const int written = fprintf(fp, "%u", value);
    return written > 0 && fflush(fp) == 0 && ftruncate(fileno(fp), written) == 0;
}

/* Opens and locks the counter file, takes its number and writes back the next one, leaving the
 * file open (and so locked) for the caller. NULL when the counter cannot be had, which is
 * reported: without a serial the line is lost, and a counter that cannot be advanced would give
 * its number out twice. */
FILE *TakeSerial(uint32_t *serial)
{
    FILE *fp = UIL_OpenLogLockRetry(UIL_OPER_SERIAL_FILE, "r+");
    if (fp == nullptr) {
        ReportLostLine(UIL_OPER_SERIAL_FILE, errno);
        return nullptr;
    }
    LockSerialFile(fp);
    if (fseek(fp, 0, SEEK_SET) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "move file [%s] pointer failed.", UIL_OPER_SERIAL_FILE);
        (void)fclose(fp);
        return nullptr;
    }
    char text[UIL_OPER_SERIAL_TEXT_LEN + 1] = {0};
    uint32_t current = 0;
    if (fgets(text, sizeof(text), fp) != nullptr) {
        /* strtoul keeps the whole ten digits in range; the counter is their 32-bit value. */
        current = static_cast<uint32_t>(strtoul(text, nullptr, 10));
    }
    if (fseek(fp, 0, SEEK_SET) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "fseek file [%s] seek set failed.", UIL_OPER_SERIAL_FILE);
        (void)fclose(fp);
        return nullptr;
    }
    /* The file is cut after the number, so a counter that wrapped to a shorter text does not
     * keep the old number's tail. */
    errno = 0;
    if (!PutCounter(fp, current + 1)) {
        ReportLostLine(UIL_OPER_SERIAL_FILE, errno);
        __fpurge(fp);
        (void)fclose(fp);
        return nullptr;
    }
    *serial = current;
    return fp;
}

/* The size of the log before the line, -1 when it is no plain file whose size can be read. */
off_t SizeOf(FILE *log)
{
    struct stat st = {};
    return fstat(fileno(log), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

/* A line that could not be written leaves nothing of itself in the log, and its serial is given
 * back while the counter is still locked. */
void UndoLine(FILE *log, FILE *counter, uint32_t serial, off_t before, int err)
{
    /* What is still buffered is dropped, not written after the cut. */
    __fpurge(log);
    const off_t after = SizeOf(log);
    if (before >= 0 && after > before) {
        (void)ftruncate(fileno(log), before);
    }
    if (!PutCounter(counter, serial)) {
        UIL_LOG(KLS_LOG_ERROR, "Give back serial %u of file [%s] failed.", serial, UIL_OPER_SERIAL_FILE);
    }
    ReportLostLine(g_uilOperLogFile, err);
}

}  // namespace

MPI_RESULT_E UIL_GetOperFileNamePath(void)
{
    std::lock_guard<std::mutex> guard(g_uilOperSerialPathLock);
    if (memset_s(g_uilOperSerialFile, sizeof(g_uilOperSerialFile), 0,
                 sizeof(g_uilOperSerialFile)) != EOK ||
        strncat_s(g_uilOperSerialFile, sizeof(g_uilOperSerialFile), UIL_OPER_SERIAL_FILE,
                  sizeof(g_uilOperSerialFile) - 1 - strlen(g_uilOperSerialFile)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    std::string path;
    if (vxroot::resolve(g_uilOperSerialFile, path) != 0) {
        return MPI_RET_FAIL;
    }
    /* Mode "a" creates a missing file (owner only) and leaves an existing one as it is. */
    FILE *fp = UIL_OpenOwnerFile(path.c_str(), "a");
    if (fp == nullptr) {
        return MPI_RET_FAIL;
    }
    (void)fclose(fp);
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_IncreaseAndGetOperSN(uint32_t *serial)
{
    if (serial == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "The input parameter is null");
        return MPI_RET_FAIL;
    }
    FILE *fp = TakeSerial(serial);
    if (fp == nullptr) {
        return MPI_RET_FAIL;
    }
    (void)fclose(fp);
    return MPI_RET_OK;
}

void INTF_UIL_WriteOperLog(const char *origin, const char *verb, const char *rest,
                           uint32_t eventId, uint8_t result, const UIL_OPER_LOG_PARA_T *para)
{
    FILE *log = UIL_OpenLogFileRetry(g_uilOperLogFile, "a");
    if (log == nullptr) {
        const std::string reason = UTIL_FixedOpenCause(errno != 0 ? errno : EIO);
        (void)fputs("Warn: Open oper log file fail.\n", stdout);
        (void)fflush(stdout);
        UIL_LOG(KLS_LOG_ERROR, "Open %s failed: %s.", VX_ESC(g_uilOperLogFile), VX_ESC(reason.c_str()));
        (void)fprintf(stderr, "Warn: Open oper log file fail: %s: %s.\n", g_uilOperLogFile, reason.c_str());
        (void)fflush(stderr);
        return;
    }
    char user[UIL_OPER_USER_LEN] = {0};
    UIL_GetUserIdStr(user, sizeof(user));

    /* The value reaches the descriptions through a copy with its control characters escaped;
     * event 0x5341510f carries a text of its own in place of the record. */
    UIL_OPER_LOG_PARA_T record = {};
    char configText[UIL_OPER_DSC_LEN] = {0};
    const UIL_OPER_LOG_PARA_T *described = para;
    if (para != nullptr && eventId == UIL_OPER_EVENT_WRITE_CONFIG) {
        (void)strncpy_s(configText, sizeof(configText), reinterpret_cast<const char *>(para),
                        sizeof(configText) - 1);
        MakePrintable(configText, sizeof(configText));
        described = reinterpret_cast<const UIL_OPER_LOG_PARA_T *>(configText);
    } else if (para != nullptr) {
        record = *para;
        MakePrintable(record.szValue, sizeof(record.szValue));
        described = &record;
    }
    char english[UIL_OPER_DSC_LEN] = {0};
    char chinese[UIL_OPER_DSC_LEN] = {0};
    uint32_t row = 0;
    UIL_GetOperDscByEventID(eventId, described, english, chinese, &row);

    char date[UIL_DATE_LEN] = {0};
    UIL_GetDate(date, sizeof(date));

    uint32_t serial = 0;
    FILE *counter = nullptr;
    if (UIL_GetOperFileNamePath() != MPI_RET_OK) {
        ReportLostLine(UIL_OPER_SERIAL_FILE, errno);
        (void)fclose(log);
        return;
    }
    if ((counter = TakeSerial(&serial)) == nullptr) {
        (void)fclose(log);
        return;
    }
    const off_t before = SizeOf(log);
    errno = 0;
    const int written = fprintf(log, "[%u] [%s] [%s] [%s] [%u] [%u] [%s%s] [%s] [%s] [%u]\n", serial, date,
                                user, Printable(origin).c_str(), g_UIL_operEventTable[row].uiLevel,
                                eventId, Printable(verb).c_str(), Printable(rest).c_str(), english,
                                chinese, static_cast<unsigned>(result));
    if (written < 0 || fflush(log) != 0) {
        UndoLine(log, counter, serial, before, errno);
    }
    (void)fclose(log);
    /* Only now may the next writer take a serial. */
    (void)fclose(counter);
}
