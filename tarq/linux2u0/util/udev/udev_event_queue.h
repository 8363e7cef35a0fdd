// The monitor's event queue and handling thread: sources queue event nodes (the udev monitor one
// at a time, the start reconciliation one prepared list at the head), and one thread completes,
// filters and merges them and sends attach, detach and change requests to the misc device,
// keeping a refused request for a retry at least UTIL_WAIT_UDEV_RETRY later.
#ifndef UDEV_EVENT_QUEUE_H
#define UDEV_EVENT_QUEUE_H

#include <libudev.h>

#include <atomic>

#include "mpi_usr.h"
#include "udev_event_node.h"

#define UDEV_VLUN_MAJOR_LEN 32
#define UDEV_THREAD_WAIT_MS 100    /* start and stop of the thread are polled at this pace */
#define UDEV_THREAD_WAIT_ROUNDS 300 /* and given up after more polls than this */

enum {
    UDEV_THREAD_CREATING = 0,
    UDEV_THREAD_ENTERED = 1,
    UDEV_THREAD_RUNNING = 2,
    UDEV_THREAD_ENDED = 3,
};

/* Polls a worker thread's state every UDEV_THREAD_WAIT_MS: true once the thread runs or has
 * already ended, false after more than UDEV_THREAD_WAIT_ROUNDS polls. */
bool UDEV_WaitThreadStarted(const std::atomic<int> &state);

/* The nodes the handling thread works on, including those waiting for a retry. Only the
 * handling thread touches it once the thread runs. */
extern UdevEventNode g_udevWorkList;

/* Queue operations. A node is handed over whole; NULL is a pure wakeup. Before the start
 * reconciliation has queued its list nothing wakes the handling thread. */
void UDEV_QueueEventNode(UdevEventNode *node);
/* Moves the list to the head of the incoming queue and lets the handling thread run. */
void UDEV_QueueEventList(UdevEventNode *list);
void UDEV_DeleteIncomingEvents(void);
bool UDEV_InitEventQueues(void);
void UDEV_UninitEventQueues(void);

/* The handling thread. */
MPI_RESULT_E UDEV_CreateHandleThread(void);
void UDEV_DestoryHandleThread(void);
void *UDEV_HandleThr(void *arg);
bool UDEV_HandleEventLoop(void);
/* One pass over the work list. */
void UDEV_HandleEvent(void);
int UDEV_GetHandleThreadState(void);

/* Node processing. */
MPI_RESULT_E UDEV_EnrichAndFilterEventNode(UdevEventNode *node);
MPI_RESULT_E UDEV_InitEventNodeBasicInfo(struct udev_device *dev, UdevEventNode *node);
MPI_RESULT_E UDEV_InitDevt(struct udev_device *dev, UdevEventNode *node);
MPI_RESULT_E UDEV_InitAddEventNode(struct udev_device *dev, UdevEventNode *node);
MPI_RESULT_E UDEV_InitRemoveEventNode(UdevEventNode *node);
MPI_RESULT_E UDEV_InitChangeEventNode(UdevEventNode *node);
/* True: take the device over (no WWN, no boot LUN, or the boot LUN itself). */
bool UDEV_FilterDeviceByWwn(const char *wwn);
/* True: the node is to be dropped in favour of another add or remove of its device. */
bool UDEV_FindUdevEvent(UdevEventNode *head, UdevEventNode *node);
/* True: the node's retry wait is not over. */
bool UDEV_CheckEventRetry(UdevEventNode *node);
/* True: done (accepted, or nothing to send). */
bool UDEV_DispatchEventNode(UdevEventNode *node);
bool UDEV_IsAddSuccess(int result);
bool UDEV_IsRemoveSuccess(int result);

/* Virtual disks of the base module. */
bool UDEV_IsVlunAddEvent(UdevEventNode *node);
/* The block major registered as "varnex" in /proc/devices, cached once found; "" while not
 * registered; NULL when the file cannot be read. */
const char *UDEV_GetVlunMajorFromFile(void);
void UDEV_ClearVlunMajorCache(void);

#endif
