// Opening a file that the programs keep at a fixed path (configuration files, their backups and
// locks, pid files, logs): whatever stands in the file's place, the open never waits on it, and
// only a regular file (for a file written in place, one with a single name) is handed back.
#ifndef UTIL_FIXED_OPEN_H
#define UTIL_FIXED_OPEN_H

#include <errno.h>
#include <stdio.h>
#include <sys/types.h>

/* errno of an open refused because a FIFO, a directory, a device, a socket (or a symbolic link
 * to one of them) stands in the file's place. A value no open of a file path gives on its own,
 * so that it always means this; UTIL_FixedOpenCause says it in words. */
#define UTIL_FIXED_NOT_REGULAR EMEDIUMTYPE
/* errno of an open refused for a file with more than one name (UTIL_FIXED_ONE_LINK): what is
 * written to it would land in a file elsewhere too. */
#define UTIL_FIXED_MANY_LINKS EMLINK
/* errno of a root's open of a lock file that another program of root was still replacing when the
 * wait for it ran out (UTIL_FIXED_ROOTS_ALONE): a value no open gives on its own. */
#define UTIL_FIXED_SWAP_BUSY ETIME

/* Checks besides "a regular file". */
#define UTIL_FIXED_ONE_LINK 0x1u /* exactly one link: logs and files written in place */
/* A lock (a lock file, a pid file, the operation log's counter): whoever can open the file can
 * take a lock on it that shuts root's programs out, since a lock does not ask how the file was
 * opened. The path is never followed through a symbolic link (O_NOFOLLOW is implied). Opened by
 * root, a file that another user could open (owned by another user, or with any bit for group or
 * others) is replaced before it is handed back by a file of root's alone (mode 0600) holding the
 * old one's bytes however the caller opened it (none when it truncates), renamed into its place
 * (UTIL_LockSwap): a descriptor another user kept of the old file then locks nothing that stands
 * at the path. Programs of root that open the old file at once replace it one at a time and all
 * end on the one new file. A file on which a program of root holds or awaits a lock
 * (UTIL_RootMayHoldLock) is handed back as it is: its replacement would void that lock. Another
 * user gets the file as it is. */
#define UTIL_FIXED_ROOTS_ALONE 0x2u

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a resolved path: what already stands there and is no regular file is refused without
 * being opened; else open(2) with O_NONBLOCK, O_NOCTTY and O_CLOEXEC added, then fstat on the
 * descriptor. The descriptor (O_NONBLOCK cleared again) when it is a regular file that passes the
 * checks; else -1 with errno set, UTIL_FIXED_NOT_REGULAR or UTIL_FIXED_MANY_LINKS when the file
 * was found but refused (also when the open itself failed on a file that is not regular, a FIFO
 * without a reader or a socket). O_TRUNC truncates only a file that passed. The caller's O_NOFOLLOW
 * keeps its ELOOP for a symbolic link; without it a link is followed and its target judged. */
int UTIL_FixedOpen(const char *path, int flags, mode_t mode, unsigned int checks);

/* A stream reading the regular file at the resolved path (UTIL_FixedOpen with O_RDONLY); NULL
 * with errno set as there. */
FILE *UTIL_FixedOpenRead(const char *path, unsigned int checks);

/* The words for an errno of a failed open: "not a regular file", "has more than one link", "still
 * being replaced by another program", or the system's text. */
const char *UTIL_FixedOpenCause(int err);

#ifdef __cplusplus
}
#endif

#endif
