// The device tools' log (vxudev, vxRescan_plus, vx_detach): one descriptor per process, numbered
// prefixed lines appended to the tool's own file or, in syslog mode, the bare message handed to
// syslog; assertion lines for failed internal checks; and the process-wide stop flag.
#ifndef UTIL_LOG_H
#define UTIL_LOG_H

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "mpi_usr.h"

#define UTIL_LOG_PATH_LEN 256
#define UTIL_LOG_DATE_LEN 40
#define UTIL_LOG_SYSLOG_LEN 1024
#define UTIL_LOG_SYSLOG_IDENT "vxudev"
#define UTIL_LOG_MODULE_SLOTS 36
#define UTIL_LOG_LEVEL_SLOTS 8

/* The one log descriptor of a tool process. The sequence number is the number the next written
 * line carries: 0 until UTIL_LogInit, then 1, raised by every line that reaches the file. */
struct UtilLogDesc {
    std::atomic<int> module{0};
    std::atomic<int> seq{0};
    char path[UTIL_LOG_PATH_LEN] = {0};
};

/* Stores the tool's log file path (a literal path, resolved under the root at every line) and
 * starts the numbering at 1: 1024; 1030 after "init log fail with err{%s}!" on standard output
 * when the path does not fit. Also sends the common library's statements into this log. */
MPI_RESULT_E UTIL_LogInit(const char *path);
/* Stores the module number of the statement in the descriptor; never NULL. */
UtilLogDesc *UTIL_LogGetDescriptor(int module);

/* Syslog mode: every statement of the monitor and of the common library goes to syslog. */
void UTIL_LogEnableSyslog(void);
void UTIL_LogDisableSyslog(void);
bool UTIL_LogIsSyslog(void);
/* One message to syslog at LOG_INFO under ident "vxudev"; a message of 1024 characters or more
 * is sent as "vsnprintf failed.". A NULL format sends nothing. */
void UTIL_SyslogPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The stop flag: set once the daemon is ending, never cleared. */
void UTIL_SetStopFlag(void);
bool UTIL_IsStopFlagSet(void);
/* Sleeps ms milliseconds or until the stop flag is set: true when it is set. */
bool UTIL_WaitStopFlag(uint32_t ms);
/* Seconds since the epoch. */
int64_t UTIL_GetCurrentTime(void);

/* Statement of the monitor and of the common library: syslog mode sends the message; in file
 * mode INFO, WARN and ERROR append a line, DEBUG writes nothing. A file that cannot be opened
 * drops the line; a symbolic link in the file's place is not followed, and is told once per
 * process on standard error: "Warn: Write log file <path> fail: <reason>.". */
void UTIL_LogPrint(int module, int level, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void UTIL_LogPrintV(int module, int level, const char *func, int line, const char *fmt,
                    va_list ap);
/* Statement of the rescan and detach tools' own code: the file only. */
void UTIL_LogFilePrint(int module, int level, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
/* A failed internal check: an ERROR line in the file, in both modes. */
void UTIL_LogAssert(int module, const char *file, const char *func, int line, const char *cond);

/* Test seams. NULL restores the system's own. */
typedef int (*UTIL_LOCAL_TIME_FN)(struct tm *out); /* 0 with out filled, -1 when unknown */
void UTIL_LogSetLocalTimeHook(UTIL_LOCAL_TIME_FN fn);
void UTIL_SetCurrentTimeHook(int64_t (*fn)(void));
typedef struct {
    void (*pfnOpenlog)(const char *ident, int option, int facility);
    void (*pfnSyslog)(int priority, const char *fmt, const char *text); /* fmt is "%s" */
    void (*pfnCloselog)(void);
} UTIL_SYSLOG_OPS_T;
void UTIL_SetSyslogOps(const UTIL_SYSLOG_OPS_T *ops);
/* Brings the descriptor, the flags and the common-library redirection back to program start. */
void UTIL_LogResetForTest(void);

#define UTIL_LOG(module, level, fmt, ...) \
    UTIL_LogPrint((module), (level), __func__, __LINE__, fmt, ##__VA_ARGS__)
#define UTIL_FILE_LOG(module, level, fmt, ...) \
    UTIL_LogFilePrint((module), (level), __func__, __LINE__, fmt, ##__VA_ARGS__)

/* Internal checks: a condition the callers guarantee. On failure the assertion line is written
 * and the function goes no further. */
#define UTIL_CHECK_RET(module, cond, ret)                                         \
    do {                                                                          \
        if (!(cond)) {                                                            \
            UTIL_LogAssert((module), __FILE__, __func__, __LINE__, #cond);        \
            return ret;                                                           \
        }                                                                         \
    } while (0)
#define UTIL_CHECK_VOID(module, cond)                                             \
    do {                                                                          \
        if (!(cond)) {                                                            \
            UTIL_LogAssert((module), __FILE__, __func__, __LINE__, #cond);        \
            return;                                                               \
        }                                                                         \
    } while (0)

#endif
