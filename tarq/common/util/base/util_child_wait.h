// Bounded wait for a child process that runs in a process group of its own: what the daemon uses
// for the installation's scripts, so that a script that hangs cannot stop the daemon's work.
#ifndef UTIL_CHILD_WAIT_H
#define UTIL_CHILD_WAIT_H

#include <stdint.h>
#include <sys/types.h>

#define UTIL_CHILD_ENDED 0     /* the child ended by itself; its wait status is written */
#define UTIL_CHILD_KILLED 1    /* it ran past the limit; its group was killed and it was reaped */
#define UTIL_CHILD_NO_WAIT -1  /* it could not be waited for */

/* Called in the child right after fork: makes it the leader of a new process group, so that a
 * kill at the limit reaches whatever it started. Async-signal-safe. */
void UTIL_ChildOwnGroup(void);

/* Called in the parent right after fork (both sides set the group, so neither order of the two
 * races). Then waits at most limitMs for the child; past it, kills the child's whole process
 * group and reaps the child. *status receives the wait status in both of the first two cases. */
int UTIL_WaitChildWithin(pid_t pid, uint32_t limitMs, int *status);

#endif
