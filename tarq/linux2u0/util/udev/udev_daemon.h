// The device event monitor as a service: its start (log, misc device, single instance, binding
// refresh, configuration, event queues, worker threads), the start reconciliation, the main loop
// with its readiness report, and its orderly end.
#ifndef UDEV_DAEMON_H
#define UDEV_DAEMON_H

#include "mpi_usr.h"

#define UDEV_LOG_FILE_NAME "vx_udev_log.txt"
#define UDEV_PID_FILE "/run/vxudev.pid"
#define UDEV_RETRY_PASS_TICKS 120 /* main-loop passes between two retry passes of the handling thread */

/* The whole program: the exit status (0 is never reached while a worker thread runs: the loop
 * ends only when one of them has ended, which is a failure). */
int UDEV_Main(int argc, char **argv);

/* The start before the reconciliation; false after the cleanup of the failed step. */
bool UDEV_Init(void);
MPI_RESULT_E UDEV_InitLog(void);
/* True when this process now holds the single-instance lock on the pid file. False when another
 * process holds it, after a WARN line and a line on standard error that name it by its pid. */
bool UDEV_CheckRunning(void);
bool UDEV_TriggerAchieveBindInfo(void);
/* Refusals of the start, each with its reason in the log and on standard error: the machine's own
 * devices out of reach (an installation root without a udev test bed), and a main file that
 * could not be read or fails the verdict that every reader of it shares (the line and the cause).
 * A [vendors] section without rules is sound: no array is taken over. */
bool UDEV_CheckDevicesReachable(void);
bool UDEV_CheckRuleFile(void);
MPI_RESULT_E UDEV_CreateThreads(void);
void UDEV_DestroyThreads(void);
void UDEV_Exit(void);

/* Test seam: gives up the pid file of an earlier UDEV_Main in this process. */
void UDEV_ReleasePidFileForTest(void);

#endif
