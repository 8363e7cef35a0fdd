// Trace log "cli_uil_log.txt": one line per statement, appended by root processes only, the file
// opened and closed for every line.
#include "uil_trace_log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include "mpi_usr.h"
#include "uil_init.h"
#include "uil_log_open.h"
#include "util_bounded.h"
#include "util_write_all.h"
#include "vx_escape.h"

namespace {

/* Fixed parts of the statement code: 0x5342, then the module, 0xC0, then the line. */
constexpr uint32_t kTraceCodeTag = 0x5342;
constexpr uint32_t kTraceCodeMark = 0xC0;
constexpr size_t kTraceCodeLen = 16;

int SystemLocalTime(struct tm *out)
{
    time_t now = time(nullptr);
    return localtime_r(&now, out) != nullptr ? 0 : -1;
}

uint32_t SystemUid(void)
{
    return (uint32_t)getuid();
}

std::atomic<UIL_LOCAL_TIME_FN> g_uilLocalTime{SystemLocalTime};
std::atomic<uint32_t (*)(void)> g_uilGetUid{SystemUid};
std::atomic<UIL_COMMON_LOG_SINK_FN> g_uilCommonSink{nullptr};

/* Set while UIL_GetDate reports its own failure, whose line needs a date again. */
thread_local bool t_uilInDateReport = false;

const char *LevelName(int level)
{
    return (level >= 0 && level < KLS_LOG_LEVEL_BUTT) ? g_acLogLevelStringList[level] : "";
}

const char *ModuleName(int module)
{
    return (module >= 0 && module < KLS_MOD_BUTT) ? g_acLogModStringList[module] : "";
}

/* Opens for a statement, or prints the module's open-failure message. */
FILE *OpenForStatement(int module)
{
    FILE *fp = UIL_OpenTraceLog();
    if (fp == nullptr) {
        (void)fputs(module == KLS_MOD_UIA ? "Open UIA trace log fail.\n" : "Open UIL trace log fail.\n",
                    stdout);
        (void)fflush(stdout);
    }
    return fp;
}

/* Appends the formatted text to out through the bounded writer, growing the room until it fits.
 * False when the format is refused. */
bool VFormatInto(std::string &out, const char *fmt, va_list ap)
{
    size_t room = 1024;
    for (;;) {
        std::vector<char> buf(room);
        va_list copy;
        va_copy(copy, ap);
        int n = vsnprintf_s(buf.data(), room, room - 1, fmt, copy);
        va_end(copy);
        if (n >= 0) {
            out.append(buf.data(), static_cast<size_t>(n));
            return true;
        }
        /* A refused format leaves the buffer empty; a text that did not fit keeps its front. */
        if (buf[0] == '\0' || room >= BOUNDED_MAX_DEST) {
            return false;
        }
        room = room > BOUNDED_MAX_DEST / 2 ? BOUNDED_MAX_DEST : room * 2;
    }
}

bool FormatInto(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool FormatInto(std::string &out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool ok = VFormatInto(out, fmt, ap);
    va_end(ap);
    return ok;
}

}  // namespace

void UIL_SetLocalTimeHook(UIL_LOCAL_TIME_FN fn)
{
    g_uilLocalTime.store(fn != nullptr ? fn : SystemLocalTime);
}

void UIL_SetCommonLogSink(UIL_COMMON_LOG_SINK_FN fn)
{
    g_uilCommonSink.store(fn);
}

void UIL_SetUidHook(uint32_t (*fn)(void))
{
    g_uilGetUid.store(fn != nullptr ? fn : SystemUid);
}

uint32_t UIL_GetRealUid(void)
{
    return g_uilGetUid.load()();
}

bool UIL_IsRoot(void)
{
    return UIL_GetRealUid() == 0;
}

FILE *UIL_OpenTraceLog(void)
{
    return UIL_OpenLogFile(UIL_GetTraceLogFilePath(), "a");
}

void UIL_TraceLogTouch(int module)
{
    if (!UIL_IsRoot()) {
        return;
    }
    FILE *fp = OpenForStatement(module);
    if (fp != nullptr) {
        (void)fclose(fp);
    }
}

char UIL_HexDigitToChar(int8_t digit)
{
    if (digit >= 0 && digit <= 9) {
        return (char)('0' + digit);
    }
    if (digit >= 10 && digit <= 15) {
        return (char)('a' + (digit - 10));
    }
    return '0';
}

void UIL_WriteHexField(uint32_t value, uint32_t width, char *buf)
{
    for (uint32_t pos = width; pos > 0; --pos) {
        buf[pos - 1] = UIL_HexDigitToChar((int8_t)(value & 0xFu));
        value >>= 4;
    }
}

void UIL_GetDate(char *buf, uint32_t size)
{
    struct tm now = {};
    if (g_uilLocalTime.load()(&now) != 0) {
        return;
    }
    char acDate[UIL_DATE_LEN] = {0};
    const char *failed = nullptr;
    if (snprintf_s(acDate, sizeof(acDate), sizeof(acDate) - 1, "%d-%02d-%02d %02d:%02d:%02d",
                   now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                   now.tm_sec) == -1) {
        failed = "iErrno == -1";
    } else if (strncpy_s(buf, size, acDate, size - 1) != EOK) {
        failed = "iErrno != EOK";
    }
    /* The report's own line asks for a date again; that inner request reports nothing. */
    if (failed != nullptr && !t_uilInDateReport) {
        t_uilInDateReport = true;
        UIL_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.\n", VX_ESC(failed));
        t_uilInDateReport = false;
    }
}

namespace {

/* Writes one statement's line to the open trace log and closes it. */
void WriteStatement(FILE *fp, int level, int module, const char *func, int line, const char *fmt,
                    va_list ap)
{
    char acCode[kTraceCodeLen + 1] = {0};
    UIL_WriteHexField(kTraceCodeTag, 8, acCode);
    UIL_WriteHexField((uint32_t)module, 2, acCode + 8);
    UIL_WriteHexField(kTraceCodeMark, 2, acCode + 10);
    UIL_WriteHexField((uint32_t)line, 4, acCode + 12);

    char acDate[UIL_DATE_LEN] = {0};
    UIL_GetDate(acDate, sizeof(acDate));

    /* The line is built whole in memory and appended with one write: the file is opened for
     * appending, so a line of any length lands in one piece between other writers' lines. */
    std::string text;
    bool ok = FormatInto(text, "[%s] [%s] [%-4s] [%-6s] [%s: %d ] ", acDate, acCode,
                         LevelName(level), ModuleName(module), func != nullptr ? func : "", line);
    if (ok) {
        /* A body the writer refuses leaves the line with its prefix only. */
        (void)VFormatInto(text, fmt, ap);

        /* A statement whose text lacks the final line feed still ends its line. */
        if (text.empty() || text.back() != '\n') {
            text.push_back('\n');
        }
        (void)UTIL_WriteAll(fileno(fp), text.data(), text.size());
    }
    (void)fclose(fp);
}

}  // namespace

void UIL_TraceLog(int level, int module, const char *func, int line, const char *fmt, ...)
{
    UIL_COMMON_LOG_SINK_FN sink = g_uilCommonSink.load();
    if (module == KLS_MOD_UIA && sink != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        sink(level, func, line, fmt, ap);
        va_end(ap);
        return;
    }
    if (!UIL_IsRoot()) {
        return;
    }
    FILE *fp = OpenForStatement(module);
    if (fp == nullptr) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    WriteStatement(fp, level, module, func, line, fmt, ap);
    va_end(ap);
}

void UIL_TraceLogAnyUser(int level, int module, const char *func, int line, const char *fmt, ...)
{
    FILE *fp = UIL_OpenTraceLog();
    if (fp == nullptr) {
        (void)printf("Open UIL trace log file (%s) fail.\n", UIL_GetTraceLogFilePath());
        (void)fflush(stdout);
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    WriteStatement(fp, level, module, func, line, fmt, ap);
    va_end(ap);
}
