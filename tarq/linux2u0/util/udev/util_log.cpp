// The device tools' log statements: a file line is built whole and appended with one open, one
// write and one close, so lines of several threads never mix; syslog gets the bare message. A log
// the first line creates is its owner's alone (0600) whatever the umask. A link in the file's place
// is not followed: what it names is neither written nor made; nor is anything but a regular file
// with one name written, and the open never waits on what it finds.
#include "util_log.h"

#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util_bounded.h"
#include "uil_log_open.h"
#include "util_fixed_open.h"
#include "util_write_all.h"
#include "vx_root.h"

namespace {

/* Fixed parts of the statement code: 0x5342, the module, 0, then the source line. */
constexpr uint32_t kLogCodeTag = 0x5342;

UtilLogDesc g_utilLogDesc;
std::atomic<int> g_utilSyslogFlag{0};
std::atomic<int> g_utilStopFlag{0};
std::atomic<bool> g_utilRefusalReported{false};

const char *const g_utilLogLevelNames[UTIL_LOG_LEVEL_SLOTS] = {"DEBUG", "INFO", "WARN", "ERROR",
                                                              "FATAL", "",     "",     ""};

int SystemLocalTime(struct tm *out)
{
    time_t now = time(nullptr);
    return localtime_r(&now, out) != nullptr ? 0 : -1;
}

int64_t SystemTime(void)
{
    return static_cast<int64_t>(time(nullptr));
}

void SystemSyslog(int priority, const char *fmt, const char *text)
{
    syslog(priority, fmt, text);
}

const UTIL_SYSLOG_OPS_T kSystemSyslogOps = {openlog, SystemSyslog, closelog};

std::atomic<UTIL_LOCAL_TIME_FN> g_utilLocalTime{SystemLocalTime};
std::atomic<int64_t (*)(void)> g_utilCurrentTime{SystemTime};
std::atomic<const UTIL_SYSLOG_OPS_T *> g_utilSyslogOps{&kSystemSyslogOps};

const char *ModuleName(int module)
{
    /* The 34 module names of the driver's log in a table of 36 slots. */
    return (module >= 0 && module < KLS_MOD_BUTT) ? g_acLogModStringList[module] : "";
}

const char *LevelName(int level)
{
    return (level >= 0 && level < UTIL_LOG_LEVEL_SLOTS) ? g_utilLogLevelNames[level] : "";
}

/* Appends the formatted text; false when the format is refused. */
bool VAppend(std::string &out, const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) {
        return false;
    }
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    va_copy(copy, ap);
    (void)vsnprintf(buf.data(), buf.size(), fmt, copy);
    va_end(copy);
    out.append(buf.data(), static_cast<size_t>(n));
    return true;
}

bool Append(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool Append(std::string &out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool ok = VAppend(out, fmt, ap);
    va_end(ap);
    return ok;
}

void LocalDate(char *buf, size_t size)
{
    struct tm now = {};
    buf[0] = '\0';
    if (g_utilLocalTime.load()(&now) != 0) {
        return;
    }
    if (snprintf_s(buf, size, size - 1, "%d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900,
                   now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec) == -1) {
        buf[0] = '\0';
    }
}

/* A log that cannot be opened loses its lines without a word, but a link, a second name or
 * another kind of file in its place is put there by someone: the user hears of it once per
 * process, not once per line. */
void ReportRefusedLog(const char *literalPath, int err)
{
    if (!g_utilRefusalReported.exchange(true)) {
        (void)fprintf(stderr, "Warn: Write log file %s fail: %s.\n", literalPath, UTIL_FixedOpenCause(err));
        (void)fflush(stderr);
    }
}

/* One line in the descriptor's file. endLine adds a line end that the message lacks (the common
 * library's statements are shared with the trace log, whose writer ends every line). */
void FileLine(UtilLogDesc *desc, int level, const char *func, int line, bool endLine,
              const char *fmt, va_list ap)
{
    std::string path;
    if (desc->path[0] == '\0' || vxroot::resolve(desc->path, path) != 0) {
        return;
    }
    /* Opened as the management library's own logs are. The stream only holds the descriptor:
     * the line goes out through the descriptor in one write. */
    FILE *fp = UIL_OpenOwnerFile(path.c_str(), "a");
    if (fp == nullptr) {
        if (errno == ELOOP || errno == UTIL_FIXED_NOT_REGULAR || errno == UTIL_FIXED_MANY_LINKS) {
            ReportRefusedLog(desc->path, errno);
        }
        return;
    }
    const int fd = fileno(fp);
    char date[UTIL_LOG_DATE_LEN];
    LocalDate(date, sizeof(date));
    const int module = desc->module.load();
    const int seq = desc->seq.fetch_add(1);
    std::string text;
    bool ok = Append(text, "[%d][%s][%08x%02x%02x%04x][%-4s][%-6s][%s: %d]", seq, date,
                     kLogCodeTag, static_cast<uint32_t>(module), 0u, static_cast<uint32_t>(line),
                     LevelName(level), ModuleName(module), func != nullptr ? func : "", line);
    if (ok && fmt != nullptr) {
        ok = VAppend(text, fmt, ap);
    }
    if (ok && endLine && (text.empty() || text.back() != '\n')) {
        text.push_back('\n');
    }
    if (ok) {
        (void)UTIL_WriteAll(fd, text.data(), text.size());
    }
    (void)fclose(fp);
}

void FileLineF(UtilLogDesc *desc, int level, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void FileLineF(UtilLogDesc *desc, int level, const char *func, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    FileLine(desc, level, func, line, false, fmt, ap);
    va_end(ap);
}

void SyslogPrintV(const char *fmt, va_list ap)
{
    if (fmt == nullptr) {
        return;
    }
    char text[UTIL_LOG_SYSLOG_LEN] = {0};
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf_s(text, sizeof(text), sizeof(text), fmt, copy);
    va_end(copy);
    const char *sent = n == -1 ? "vsnprintf failed." : text;
    const UTIL_SYSLOG_OPS_T *ops = g_utilSyslogOps.load();
    ops->pfnOpenlog(UTIL_LOG_SYSLOG_IDENT, LOG_CONS | LOG_PID, 0);
    ops->pfnSyslog(LOG_INFO, "%s", sent);
    ops->pfnCloselog();
}

/* The common library's statements inside a tool: module 22, as the monitor's own. */
void CommonLibrarySink(int level, const char *func, int line, const char *fmt, va_list ap)
{
    if (UTIL_LogIsSyslog()) {
        SyslogPrintV(fmt, ap);
        return;
    }
    UtilLogDesc *desc = UTIL_LogGetDescriptor(KLS_MOD_UDEV);
    if (level == KLS_LOG_DEBUG) {
        return;
    }
    FileLine(desc, level, func, line, true, fmt, ap);
}

}  // namespace

MPI_RESULT_E UTIL_LogInit(const char *path)
{
    UIL_SetCommonLogSink(CommonLibrarySink);
    size_t len = path != nullptr ? strlen(path) : 0;
    int err = strncpy_s(g_utilLogDesc.path, sizeof(g_utilLogDesc.path), path, len);
    if (err != EOK) {
        (void)printf("init log fail with err{%s}!\n", strerror(err));
        (void)fflush(stdout);
        return MPI_RET_FAIL;
    }
    g_utilLogDesc.seq.store(1);
    return MPI_RET_OK;
}

UtilLogDesc *UTIL_LogGetDescriptor(int module)
{
    g_utilLogDesc.module.store(module);
    return &g_utilLogDesc;
}

void UTIL_LogEnableSyslog(void)
{
    UIL_SetCommonLogSink(CommonLibrarySink);
    g_utilSyslogFlag.store(1);
}

void UTIL_LogDisableSyslog(void)
{
    UIL_SetCommonLogSink(CommonLibrarySink);
    g_utilSyslogFlag.store(0);
}

bool UTIL_LogIsSyslog(void)
{
    return g_utilSyslogFlag.load() != 0;
}

void UTIL_SyslogPrint(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SyslogPrintV(fmt, ap);
    va_end(ap);
}

namespace {

/* Wakes the sleepers of UTIL_WaitStopFlag when the flag is set. */
std::mutex g_utilStopMu;
std::condition_variable g_utilStopCv;

}  // namespace

void UTIL_SetStopFlag(void)
{
    std::lock_guard<std::mutex> lock(g_utilStopMu);
    g_utilStopFlag.store(1);
    g_utilStopCv.notify_all();
}

bool UTIL_WaitStopFlag(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(g_utilStopMu);
    return g_utilStopCv.wait_for(lock, std::chrono::milliseconds(ms),
                                 [] { return g_utilStopFlag.load() != 0; });
}

bool UTIL_IsStopFlagSet(void)
{
    return g_utilStopFlag.load() != 0;
}

int64_t UTIL_GetCurrentTime(void)
{
    return g_utilCurrentTime.load()();
}

void UTIL_LogPrintV(int module, int level, const char *func, int line, const char *fmt,
                    va_list ap)
{
    if (UTIL_LogIsSyslog()) {
        SyslogPrintV(fmt, ap);
        return;
    }
    UtilLogDesc *desc = UTIL_LogGetDescriptor(module);
    if (level == KLS_LOG_DEBUG) {
        return;
    }
    FileLine(desc, level, func, line, false, fmt, ap);
}

void UTIL_LogPrint(int module, int level, const char *func, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    UTIL_LogPrintV(module, level, func, line, fmt, ap);
    va_end(ap);
}

void UTIL_LogFilePrint(int module, int level, const char *func, int line, const char *fmt, ...)
{
    UtilLogDesc *desc = UTIL_LogGetDescriptor(module);
    if (level == KLS_LOG_DEBUG) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    FileLine(desc, level, func, line, false, fmt, ap);
    va_end(ap);
}

void UTIL_LogAssert(int module, const char *file, const char *func, int line, const char *cond)
{
    const char *base = file != nullptr ? strrchr(file, '/') : nullptr;
    base = base != nullptr ? base + 1 : (file != nullptr ? file : "");
    FileLineF(UTIL_LogGetDescriptor(module), KLS_LOG_ERROR, func, line,
              "*** Assertion on file \"%s\" function \"%s\" line %d exception \"%s\"\n", base,
              func != nullptr ? func : "", line, cond != nullptr ? cond : "");
}

void UTIL_LogSetLocalTimeHook(UTIL_LOCAL_TIME_FN fn)
{
    g_utilLocalTime.store(fn != nullptr ? fn : SystemLocalTime);
}

void UTIL_SetCurrentTimeHook(int64_t (*fn)(void))
{
    g_utilCurrentTime.store(fn != nullptr ? fn : SystemTime);
}

void UTIL_SetSyslogOps(const UTIL_SYSLOG_OPS_T *ops)
{
    g_utilSyslogOps.store(ops != nullptr ? ops : &kSystemSyslogOps);
}

void UTIL_LogResetForTest(void)
{
    UIL_SetCommonLogSink(nullptr);
    g_utilLogDesc.module.store(0);
    g_utilLogDesc.seq.store(0);
    memset(g_utilLogDesc.path, 0, sizeof(g_utilLogDesc.path));
    g_utilSyslogFlag.store(0);
    g_utilStopFlag.store(0);
    g_utilRefusalReported.store(false);
}
