// Trace log "cli_uil_log.txt" of the management library: the line helpers and the seams that
// let tests fix the clock and the user id. The statement itself is UIL_TraceLog (mpi_usr.h).
#ifndef UIL_TRACE_LOG_H
#define UIL_TRACE_LOG_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#define UIL_LOG_DIR "/opt/Varnex_NVMe/log/"
#define UIL_DATE_LEN 40

#ifdef __cplusplus
extern "C" {
#endif

/* Local time now: 0 with out filled, or -1 when it cannot be read. */
typedef int (*UIL_LOCAL_TIME_FN)(struct tm *out);
/* NULL restores the system clock. */
void UIL_SetLocalTimeHook(UIL_LOCAL_TIME_FN fn);
/* NULL restores the process's real user id. */
void UIL_SetUidHook(uint32_t (*fn)(void));
/* The process's real user id as the library sees it (the hook when one is set). */
uint32_t UIL_GetRealUid(void);
/* Whether the process runs as root: only root writes the trace log. */
bool UIL_IsRoot(void);

/* Opens the trace log for appending, creating the log directory (mode 0700) once when the first
 * open fails. NULL when it stays closed. */
FILE *UIL_OpenTraceLog(void);
/* A statement without text: opens and closes the trace log so a root process still creates it
 * and still reports an open failure. */
void UIL_TraceLogTouch(int module);

/* The statement of a program whose own lines are written whoever runs it (the upgrade tool):
 * the line of UIL_TraceLog without its root test; when the file stays closed it prints
 * "Open UIL trace log file (%s) fail.\n" with the log path instead. */
void UIL_TraceLogAnyUser(int level, int module, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* "%d-%02d-%02d %02d:%02d:%02d" local time, at most size - 1 characters; buffer left as it is
 * when the time cannot be read. */
void UIL_GetDate(char *buf, uint32_t size);
/* value as exactly width lower-case hexadecimal digits, zero-padded, no terminator. */
void UIL_WriteHexField(uint32_t value, uint32_t width, char *buf);
char UIL_HexDigitToChar(int8_t digit);

#ifdef __cplusplus
}
#endif

#endif
