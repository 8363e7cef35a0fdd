// File access of the main configuration file: read-only opens under the root prefix, whole-file
// reads, atomic replacement, the writers' lock file, copies, sizes and the refill of an empty
// main file from its backup.
#ifndef UIL_CONF_IO_H
#define UIL_CONF_IO_H

#include "mpi_usr.h"
#include "uil_file_replace.h"
#include "util_fixed_open.h"

#include <stdint.h>
#include <stdio.h>

#include <string>

/* Every rewrite of the main file or of its backup holds this lock from its first read to its
 * last rename, so writers in different processes cannot lose each other's changes. */
#define UIL_CONF_LOCK_FILE_PATH "/etc/vx_plus.conf.lock"

/* Opens a literal path for reading only, never waiting on what stands there; NULL when it cannot
 * be resolved or opened, or is no regular file: then errno is UTIL_FIXED_NOT_REGULAR and the
 * cause "<path>: not a regular file" is recorded. */
FILE *UIL_ConfOpenRead(const char *path);
bool UIL_ConfReadAll(const char *path, std::string &out);
/* Replaces the file with the content: a temporary file beside it is written, synced, set to
 * mode 0600 and renamed over it, so a reader sees either the old or the whole new file. A
 * failure records the cause ("<path>: no space left on the device"). */
bool UIL_ConfWriteAtomic(const char *path, const std::string &content);

/* The backup as it was before a rewrite went through it. A rewrite writes the backup first and
 * then copies it over the main file; when that copy fails the backup gets this back, so that a
 * change the user was told failed does not wait in the backup for the next merge into the main
 * file. 1030 with the cause recorded when a backup exists but cannot be read: it could not be
 * put back. A delete keeps the main file the same way, since the driver's answer comes after both
 * files were written. */
MPI_RESULT_E UIL_ConfKeepBak(const char *bakPath, UIL_FILE_KEPT_T *kept);
/* Gives the kept backup back (UIL_FileGiveBack); a failure is only logged. The cause already
 * recorded stays: it names the write that failed. */
void UIL_ConfPutBakBack(const char *bakPath, const UIL_FILE_KEPT_T *kept);

#define UIL_CONF_LOCK_POLL_MS 10U
/* Takes the writers' lock, waiting at most waitMs (tried every UIL_CONF_LOCK_POLL_MS) while
 * another holder has it: the descriptor, or -1 with the cause recorded: "/etc/vx_plus.conf.lock: "
 * and why it cannot be opened or locked ("not a regular file", "Read-only file system"), or, with
 * errno ETIMEDOUT, "still held by another writer after N ms". */
int UIL_ConfLockAcquireWithin(uint32_t waitMs);
/* The same with the wait every writer of the main file allows another holder:
 * UTIL_WaitMs(UTIL_WAIT_CONF_LOCK), 10 s. A writer never waits without end behind a program that
 * keeps the lock. */
int UIL_ConfLockAcquire(void);
void UIL_ConfLockRelease(int fd);

/* The source's content over the destination (atomically, mode 0600); the destination stays as
 * it was when the source cannot be read. */
bool UIL_CopyCfgFile(const char *dest, const char *src);
MPI_RESULT_E UIL_GetFileSize(const char *path, uint32_t *size);
bool UIL_IsNeedCopyBakFileToSourceFile(const char *mainPath, const char *bakPath);
/* Refills an empty main file from a non-empty backup. Call with the writers' lock held. */
MPI_RESULT_E UIL_PreProcessEmptyConfigFile(const char *mainPath, const char *bakPath);

#endif
