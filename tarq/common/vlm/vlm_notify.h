// Notification tasks of the vlun manager: attach and detach of a vlun's operating-system disk and
// their cancels, queued with a delay on one single-worker queue and kept on the vlun's
// outstanding-task list until they end.
#ifndef VLM_NOTIFY_H
#define VLM_NOTIFY_H

#include <cstdint>

#include "mpi.h"
#include "usi.h"

struct VLM_VLUN_T;

enum VLM_NOTIFY_EVENT_E : uint32_t {
    VLM_NOTIFY_ATTACH = 124,
    VLM_NOTIFY_DETACH = 125,
    VLM_NOTIFY_CANCEL_ATTACH = 126,
    VLM_NOTIFY_CANCEL_DETACH = 127,
    VLM_NOTIFY_DETACH_REMOVING = 128,
    VLM_NOTIFY_ATTACH_VHBA = 129,
    VLM_NOTIFY_DETACH_VHBA = 130,
};

// Attach work status.
constexpr uint32_t VLM_ATTACH_STATUS_NONE = 11;
constexpr uint32_t VLM_ATTACH_STATUS_OVER_LIMIT = 12;
constexpr uint32_t VLM_ATTACH_STATUS_IN_PROGRESS = 13;

constexpr uint64_t VLM_DEFAULT_RETRY_INTERVAL_MS = 5000;
constexpr uint64_t VLM_DETACH_RETRY_MAX_MS = 300000;
constexpr uint64_t VLM_ATTACH_VHBA_RETRY_MS = 30000;
// A Detach task that failed more often than this may be cancelled even while it runs.
constexpr uint32_t VLM_DETACH_CANCEL_FAILURES = 10;

struct VLM_VLUN_NOTIFY_T {
    USI_LIST_T stTaskNode;
    uint32_t uiVLunId;
    uint64_t ulDelayMs;
    uint32_t uiRetryCount;
    MPI_SEMAPHORE_T stWaitSem;
    MPI_EVENT_T stDoneEvent;
    uint8_t bDone;
    uint32_t uiEvent;
    USI_WORK_T stWork;
    uint8_t bResult;
    // A cancelled task whose work could not be withdrawn: its run only recycles the record.
    uint8_t bCancelled;
};

extern USI_WORKQUEUE_T *g_vlmVLunNotifyWkq;
extern uint64_t g_vlmVLunAttachRetryInterval;
extern uint64_t g_vlmVLunDetachRetryInterval;

MPI_RESULT_E VLM_VLunNotifyWorkQueueInit();
void VLM_VLunNotifyWorkQueueFini();
VLM_VLUN_NOTIFY_T *VLM_VLunNotifyPop();
void VLM_VLunNotifyPush(VLM_VLUN_NOTIFY_T *pstNotify);
uint8_t VLM_VLunNotifyStackIsEmpty();
// A record from the free list, else a new zeroed one; null when none can be had.
VLM_VLUN_NOTIFY_T *VLM_VLunNotifyGet();
void VLM_VLunNotifyInsertToWorkQueue(VLM_VLUN_NOTIFY_T *pstNotify);
void VLM_VLunNotifyDealAsynchronously(VLM_VLUN_NOTIFY_T *pstNotify);
void VLM_VLunNotifyDealSynchronously(VLM_VLUN_NOTIFY_T *pstNotify);
MPI_RESULT_E VLM_VLunNotifyRemoveFromWorkQueue(VLM_VLUN_NOTIFY_T *pstNotify);
void VLM_VLunNotifyWorkCallBack(void *pNotify);
// Sets up and runs a synchronous cancel task for the vlun; 1024 when the task reported success.
MPI_RESULT_E VLM_VLunNotifyRunCancel(uint32_t uiVLunId, uint32_t uiEvent);
MPI_RESULT_E VLM_CreateAttachVlunNotify(VLM_VLUN_T *pstVLun, uint32_t uiId);
void INTF_VLM_VLunVhbaAttach();
void INTF_VLM_VLunVhbaDetach();
uint32_t INTF_VLM_CheckVlunAttachWorkStatus(uint32_t uiLimit);
uint8_t INTF_VLM_VLunNotifyIsFinish();
const char *VLM_VLunGetEventName(uint32_t uiEvent);

// Outstanding-task lists, one per vlun id.
void VLM_InitVLunsOutstandingTaskList(uint32_t uiId);
MPI_RESULT_E VLM_OutstandingTaskListSpinLockInitialize(uint32_t uiId);
void VLM_OutstandingTaskListSpinLock(uint32_t uiId);
void VLM_OutstandingTaskListSpinUnLock(uint32_t uiId);
void VLM_OutstandingTaskListSpinLockDestroy(uint32_t uiId);
USI_LIST_T *VLM_GetVLunsOutstandingTask(uint32_t uiId);
// Moves every task of the vlun's list to pstTo (module stop).
void VLM_OutstandingTaskListTakeAll(uint32_t uiId, USI_LIST_T *pstTo);

#endif
