// Opening the library's own log files (operation log, its counter, event log): a failed open
// creates the log directory and tries again, and the open loops pause between attempts.
#ifndef UIL_LOG_OPEN_H
#define UIL_LOG_OPEN_H

#include <stdio.h>

#define UIL_LOG_OPEN_ATTEMPTS 20
#define UIL_RET_LOG_FILE_FAIL 25 /* a log cannot be opened, or holds no usable line */

#ifdef __cplusplus
extern "C" {
#endif

/* One attempt: fopen of the literal path (under the root prefix, close-on-exec); when that fails
 * and the log directory can be created (mode 0600), once more. NULL when there is no stream. */
FILE *UIL_OpenLogFile(const char *literalPath, const char *mode);

/* Up to 20 attempts of UIL_OpenLogFile with the file-open pause between them (19 pauses at
 * most). NULL when every attempt failed. */
FILE *UIL_OpenLogFileRetry(const char *literalPath, const char *mode);

#ifdef __cplusplus
}
#endif

#endif
