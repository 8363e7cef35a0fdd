// The user-space header shared by every program: result codes, log module and level numbers,
// and the trace-log statements of the management library and the common library.
#ifndef MPI_USR_H
#define MPI_USR_H

#include "../../../../../common/base/mpi/mpi_result.h"
#include "../../../../../common/base/kls/kls_log_def.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Appends one line to the trace log "cli_uil_log.txt" (root only; the file opened and closed per
 * line). module is 19 (UIL) for the management library and the command line, 18 (UIA) for the
 * common library. */
void UIL_TraceLog(int level, int module, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* Where the common library's statements (module 18) go instead of the trace log: the device
 * tools write them into their own log. NULL restores the trace log. */
typedef void (*UIL_COMMON_LOG_SINK_FN)(int level, const char *func, int line, const char *fmt,
                                       va_list ap);
void UIL_SetCommonLogSink(UIL_COMMON_LOG_SINK_FN fn);

#ifdef __cplusplus
}
#endif

#define UIL_LOG(level, fmt, ...) \
    UIL_TraceLog((level), KLS_MOD_UIL, __func__, __LINE__, fmt, ##__VA_ARGS__)
#define UIA_LOG(level, fmt, ...) \
    UIL_TraceLog((level), KLS_MOD_UIA, __func__, __LINE__, fmt, ##__VA_ARGS__)

#endif
