// Activation of the volume groups on new virtual disks: a request starts a delay counted in
// main-loop ticks, so that a burst of new disks leads to one activation, and a thread of its own
// runs the activation once the delay is over, asking again after a failure a bounded number of
// times in a row.
#ifndef UDEV_ACTIVATE_LVM_H
#define UDEV_ACTIVATE_LVM_H

#include "mpi_usr.h"

#define UDEV_LVM_COMMAND "/usr/sbin/lvm"
#define UDEV_LVM_COMMAND_TEXT "/usr/sbin/lvm pvscan --cache --activate ay"
#define UDEV_LVM_MAX_RETRIES 5 /* repeats of a failing activation before it is given up */

void UDEV_RequestActivateLvm(void);
void UDEV_ClearActivateLvm(void);
/* A request is pending and UTIL_WAIT_UDEV_LVM_DELAY worth of ticks (5 by default) have passed. */
bool UDEV_IsActivateLvmDue(void);
/* One main-loop tick: counts while a request is pending. */
void UDEV_TickActivateLvm(void);
/* Whether a request is pending (not yet taken by the activation). */
bool UDEV_IsActivateLvmRequested(void);

/* Runs the activation (the program under the root, output discarded): 1024 on exit status 0,
 * else 1030 after "run command{%s} failed.". */
MPI_RESULT_E UDEV_RunActivateLvmCommand(void);
void *UDEV_ActivateLvmThr(void *arg);
/* 1024 once the thread runs (or has already ended); 1030 when it cannot be started. */
MPI_RESULT_E UDEV_CreateActivateLvm(void);
/* Sets the stop flag, wakes the thread and joins it. */
void UDEV_DestroyActivateLvm(void);
int UDEV_GetActivateLvmThreadState(void);

#endif
