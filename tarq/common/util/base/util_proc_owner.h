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

/* Whether a program of root may hold (or wait for) a lock on the regular file open on fd. A lock
 * is root's when a process that root runs (its real user id, whatever effective id it works under:
 * a setuid program another user started is that user's) holds it through a descriptor whose entry
 * in /proc/PID/fdinfo shows it, or waits for it in /proc/locks; both name the file by the device
 * of its mount and its inode. A lock that /proc/locks leaves out is still found by asking the open
 * file. A lock that no process shows, such as one whose descriptor its taker passed into a socket
 * no one reads before it ended, is not root's: root's programs never pass their lock descriptors
 * on. Only the process table and fd itself are asked, never another descriptor's file system, so
 * no file of a server that does not answer can hold the call up. */
bool UTIL_RootMayHoldLock(int fd);

#ifdef __cplusplus
}
#endif

#endif
