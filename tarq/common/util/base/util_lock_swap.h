// The replacement of a lock file that another user could open by one of root's alone, safe among
// root's programs that meet the same old file at once: one of them replaces it, and every one
// ends on the one new file.
#ifndef UTIL_LOCK_SWAP_H
#define UTIL_LOCK_SWAP_H

#include <stdbool.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Puts a file of root's alone (mode 0600) in the place of the lock file at the resolved path,
 * open on old with the caller's flags (st its status), which another user could open. One program
 * of root does so at a time, under a guard beside the file (".NAME.swap", removed again): each
 * waits for it at most UTIL_WaitMs(UTIL_WAIT_LOCK_SWAP), never without end behind a program that
 * stopped in the middle. Under the guard the path must still name the old file, else *reopen is
 * set and -1 returned: another program has replaced it, and the caller opens the path again.
 * A file on which a program of root holds or awaits a lock (UTIL_RootMayHoldLock) is kept: old
 * itself is returned. Else the new file, given the old file's bytes unless truncate says none
 * (written first under ".NAME.new" beside it, then renamed into place), is returned; old stays
 * open for the caller to close. -1 with errno set on failure (UTIL_FIXED_SWAP_BUSY when the guard
 * was not had in time), nothing left behind. */
int UTIL_LockSwap(const char *path, int old, int flags, bool truncate, const struct stat *st, bool *reopen);

#ifdef __cplusplus
}
#endif

#endif
