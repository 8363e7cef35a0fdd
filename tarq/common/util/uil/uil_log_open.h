// Opening the library's own log files (operation log, its counter, event log, trace log): a failed
// open creates the log directory and tries again, and the open loops pause between attempts.
#ifndef UIL_LOG_OPEN_H
#define UIL_LOG_OPEN_H

#include <stdbool.h>
#include <stdio.h>

#define UIL_LOG_OPEN_ATTEMPTS 20
#define UIL_RET_LOG_FILE_FAIL 25 /* a log cannot be opened, or holds no usable line */
#define UIL_LOG_FILE_MODE 0600   /* the logs are an audit trail: the owner alone reads them */
#define UIL_LOG_DIR_MODE 0700    /* a directory needs its search bit to be of any use */

#ifdef __cplusplus
extern "C" {
#endif

/* fopen of a path already under the root prefix, close-on-exec, modes "r", "w" and "a" with an
 * optional "+" ("b" means nothing here). A file the open creates gets mode 0600 whatever the
 * process's umask; an existing file keeps the mode it has. A symbolic link in the file's place
 * is not followed, for reading as for writing: NULL with errno ELOOP. Nor is anything but a
 * regular file with one name taken, and the open never waits on what it finds (UTIL_FixedOpen):
 * NULL with errno UTIL_FIXED_NOT_REGULAR or UTIL_FIXED_MANY_LINKS. NULL (errno set) when there
 * is no stream. */
FILE *UIL_OpenOwnerFile(const char *path, const char *mode);

/* Creates the log directory (mode 0700); true only when this call created it. */
bool UIL_MakeLogDir(void);

/* One attempt: UIL_OpenOwnerFile of the literal path under the root prefix; when that fails (not
 * for a link or another file refused in the log's place) and the log directory can be created,
 * once more. NULL (errno of the failed open) when there is no stream. */
FILE *UIL_OpenLogFile(const char *literalPath, const char *mode);

/* Up to 20 attempts of UIL_OpenLogFile with the file-open pause between them (19 pauses at
 * most); a link or another refused file in the log's place ends them at the first. NULL when
 * every attempt failed. */
FILE *UIL_OpenLogFileRetry(const char *literalPath, const char *mode);

/* UIL_OpenLogFileRetry for a log file that is also a lock (the operation log's counter): whoever
 * can open it can hold root's writers off, so root replaces one that another user could open by a
 * copy of root's alone (UTIL_FIXED_ROOTS_ALONE). */
FILE *UIL_OpenLogLockRetry(const char *literalPath, const char *mode);

#ifdef __cplusplus
}
#endif

#endif
