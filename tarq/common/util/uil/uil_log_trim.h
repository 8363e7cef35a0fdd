// Log file trimming: a log that the library appends to for a long time is cut to its tail once it
// grows beyond about one megabyte.
#ifndef UIL_LOG_TRIM_H
#define UIL_LOG_TRIM_H

#include <stdbool.h>

#define UIL_LOG_TRIM_LIMIT 0xFFFFFll /* a larger file is trimmed */
#define UIL_LOG_TRIM_KEEP 0xE0000ll  /* bytes kept from the end, less the partial first line */
#define UIL_LOG_TRIM_MAX_ERRORS 10   /* read or write errors one copy tolerates */

#ifdef __cplusplus
extern "C" {
#endif

/* Cuts the log to its tail through tmpPath (created afresh, then renamed over the log), so a
 * failure leaves the log as it was. A missing log is not created. Failures go to the trace log. */
void INTF_UIL_LOG_TRACE_IN(const char *logPath, const char *tmpPath);

/* Copies src from its position to its end into dst, first dropping the rest of a line when the
 * position is inside one; false when reading or writing failed more than the error budget. */
bool UIL_CopyFileTail(int srcFd, int dstFd);

#ifdef __cplusplus
}
#endif

#endif
