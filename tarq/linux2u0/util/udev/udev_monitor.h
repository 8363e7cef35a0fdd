// The udev monitor thread: listens on the udev netlink socket for whole block disks and queues
// one raw event node per received device for the handling thread; after a quiet period it queues
// an empty wakeup so that nodes waiting for a retry are looked at again. Its end, whatever the
// reason, sets the stop flag and so ends the daemon.
#ifndef UDEV_MONITOR_H
#define UDEV_MONITOR_H

#include <libudev.h>
#include <poll.h>

#include "mpi_usr.h"

/* 1024 once the thread listens or has already ended; 1030 when it cannot be started. */
MPI_RESULT_E UDEV_CreateMonitorThread(void);
/* Sets the stop flag, wakes the thread out of its wait and joins it. */
void UDEV_DestoryMonitorThread(void);
void *UDEV_MonitorThr(void *arg);
/* Prepares the monitor and runs the receive loop; returns only false. */
bool UDEV_Listen(void);
bool UDEV_MonitorInit(struct udev *udev, struct udev_monitor **monitor, int *fd);
void UDEV_MonitorRelease(struct udev *udev, struct udev_monitor *monitor);
/* One wait of at most UTIL_WAIT_UDEV_MONITOR_IDLE and what follows it: 1024, or 1030 when the
 * wait itself failed. */
MPI_RESULT_E UDEV_WaitAndSendEvent(int fd, struct udev_monitor *monitor);
void UDEV_MonitorObtainEvent(struct udev_monitor *monitor);
void UDEV_MonitorSendEvent(struct udev_device *dev);
/* UDEV_THREAD_* of udev_event_queue.h. */
int UDEV_GetMonitorThreadState(void);

/* Test seam: the poll the wait uses; NULL restores the system's. */
typedef int (*UDEV_POLL_FN)(struct pollfd *fds, nfds_t count, int timeoutMs);
void UDEV_SetMonitorPollHook(UDEV_POLL_FN fn);

#endif
