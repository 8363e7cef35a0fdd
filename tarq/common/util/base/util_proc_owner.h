// Who runs a process and who holds the locks on a file, read from the process table (/proc): the
// user ids of a process, and whether a program of root may hold a lock on an open file.
#ifndef UTIL_PROC_OWNER_H
#define UTIL_PROC_OWNER_H

#include <stdbool.h>
#include <sys/types.h>

/* The user ids of a process: real, effective, saved and file system, in that order. */
#define UTIL_PROC_UID_COUNT 4

#ifdef __cplusplus
extern "C" {
#endif

/* The user ids of the process whose process-table entry is procEntry ("/proc/1234"), from the
 * "Uid:" line of its status. False when the process is gone or the line cannot be read. */
bool UTIL_ProcessUids(const char *procEntry, uid_t ids[UTIL_PROC_UID_COUNT]);

/* Whether a program of root may hold (or wait for) a lock on the regular file open on fd: every
 * lock on it is looked up in /proc/locks by the file's device and inode, and its holder judged by
 * its user ids; since the process a line names may have ended and left its lock to a process that
 * inherited the descriptor, the processes whose descriptors of the file show a lock are judged
 * too. A holder any of whose ids is root's, or a lock whose holder is found nowhere (no pid shown
 * and no descriptor, a lock the file's entries do not explain), counts as root's: only a lock that
 * is plainly another user's is not. */
bool UTIL_RootMayHoldLock(int fd);

#ifdef __cplusplus
}
#endif

#endif
