// The driver's work-queue scheduler: works ordered by due time, queues with a fixed number of
// worker threads, the two global queues and the list of all queues with each worker's last round.
#ifndef USI_H
#define USI_H

#include <cstdint>

#include "mpi.h"
#include "usi_list.h"

struct USI_WORKQUEUE_T;
struct USI_WORKER_T;

typedef void (*USI_WORK_ROUTINE_T)(void *pArg);
// Called by every worker once per round.
typedef void (*USI_QUEUE_ROUTINE_T)(USI_WORKQUEUE_T *pstQueue, USI_WORKER_T *pstWorker);
typedef void (*USI_WATCHDOG_ROUTINE_T)(USI_WORKER_T *pstWorker, uint32_t uiArg);

// Embedded by its owner in the owner's record; the owner keeps it alive until it has run or
// been killed.
struct USI_WORK_T {
    USI_LIST_T stList;
    USI_WORKQUEUE_T *pstWorkQueue;  // set when queued, kept afterwards
    int32_t iKind;                  // the owner's tag; not read by the scheduler
    void *pArg;
    MPI_TIME_T stQueueTime;
    MPI_TIME_T stDueTime;
    int64_t llDelayMs;
    int32_t iHeadFlag;              // 1: at the front of the queue, due at once
    USI_WORK_ROUTINE_T pfnRoutine;
};

// A one-shot work that frees itself after its inner routine ran. Callers allocate it
// zero-filled with MPI_ZMemAlloc(sizeof(USI_SELF_FREE_WORK_T)).
typedef void (*USI_INNER_ROUTINE_T)(void *pContext);
struct USI_SELF_FREE_WORK_T {
    void *pContext;
    USI_WORK_T stWork;
    USI_INNER_ROUTINE_T pfnInnerRoutine;
};

constexpr uint32_t USI_QUEUE_NAME_LEN = 129;  // at most 128 characters
constexpr uint32_t USI_WORKER_NAME_LEN = 132;
constexpr uint32_t USI_WAIT_MS = 100;

enum USI_QUEUE_STATE_E : int32_t {
    USI_QUEUE_CREATED = 11,
    USI_QUEUE_RUNNING = 12,
    USI_QUEUE_STOPPING = 13,
    USI_QUEUE_STOPPED = 14,
};

struct USI_WORKQUEUE_T {
    char acName[USI_QUEUE_NAME_LEN];
    USI_LIST_T stWorkerList;
    uint32_t uiWorkerCount;
    MPI_ATOMIC_T stRunningWorkers;
    USI_LIST_T stQueueList;  // link in the global list of queues
    USI_QUEUE_ROUTINE_T pfnQueueRoutine;
    USI_WATCHDOG_ROUTINE_T pfnWatchDog;
    MPI_ATOMIC_T stState;
    MPI_SEMAPHORE_T stSem;   // guards the event wait, the running count and the state
    uint32_t uiStepSize;
    uint32_t uiWaitMs;
    MPI_EVENT_T stEvent;
    USI_LIST_T stWorkList;
    MPI_SPINLOCK_T stWorkLock;
    uint32_t uiWorkCount;
};

struct USI_WORKER_T {
    USI_LIST_T stList;
    char acName[USI_WORKER_NAME_LEN];
    MPI_THREAD_T *pstThread;
    USI_WORKQUEUE_T *pstWorkQueue;
    MPI_SPINLOCK_T stLock;
    // Local time of the last round, without microseconds.
    uint16_t usYear;
    uint16_t usMonth;
    uint16_t usDay;
    uint16_t usHour;
    uint16_t usMinute;
    uint16_t usSecond;
};

// Global state.
extern USI_LIST_T g_stUSIWorkQueuesListHead;
extern MPI_SPINLOCK_T g_stUSIWorkQueuesRwLock;
extern uint32_t g_uiUSIWorkQueuesCount;
extern USI_WORKQUEUE_T *g_pstUSIImmediateWorkQueue;
extern USI_WORKQUEUE_T *g_pstUSIDeferredWorkQueue;
extern uint32_t g_uiUSIThreads;
extern uint32_t g_uiUSIStepSize;

constexpr uint32_t USI_DEFAULT_THREADS = 6;
constexpr uint32_t USI_DEFAULT_STEP_SIZE = 3;

// Start and stop row.
MPI_RESULT_E INTF_USI_Init();
void INTF_USI_Fini();

// Queues. No routine means the default (due-time) routine.
USI_WORKQUEUE_T *INTF_USI_WorkQueueCreate(const char *pcName, uint32_t uiWorkers, uint32_t uiStep,
                                          USI_QUEUE_ROUTINE_T pfnRoutine);
void INTF_USI_WorkQueueDestroy(USI_WORKQUEUE_T *pstQueue);
void USI_ImmediateRoutine(USI_WORKQUEUE_T *pstQueue, USI_WORKER_T *pstWorker);
void USI_DefaultRoutine(USI_WORKQUEUE_T *pstQueue, USI_WORKER_T *pstWorker);

// Works.
void INTF_USI_SetWork(USI_WORK_T *pstWork, int32_t iKind, int64_t llDelayMs, void *pArg,
                      USI_WORK_ROUTINE_T pfnRoutine);
void INTF_USI_SetCallback(USI_WORK_T *pstWork, void *pArg, USI_WORK_ROUTINE_T pfnRoutine);
void INTF_USI_WorkQueueSchedule(USI_WORKQUEUE_T *pstQueue, USI_WORK_T *pstWork);
void INTF_USI_ImmedateSchedule(USI_WORK_T *pstWork);
void INTF_USI_DeferredSchedule(USI_WORK_T *pstWork, int64_t llDelayMs);
MPI_RESULT_E INTF_USI_WorkKill(USI_WORK_T *pstWork);
uint32_t USI_INTF_WorkQueueGetWorksCount(USI_WORKQUEUE_T *pstQueue);
void USI_INTF_ExecuteAndFreeWork(void *pSelfFreeWork);

// The list of queues, for the worker-information request.
USI_LIST_T *INTF_USI_GetWorkQueuesListHead();
void INTF_USI_WriteLockForWorkQueuesRwLock();
void INTF_USI_UnLockForWorkQueuesRwLock();
void USI_WatchDogTimer(USI_WORKER_T *pstWorker, uint32_t uiArg);

// A [common] key of the configuration store as a non-negative number, else uiDefault.
uint32_t USI_NumericParaGet(const char *pcKey, uint32_t uiDefault);
// Looks a [common] key up in the configuration store: 1024 with the value, else 1056.
MPI_RESULT_E USI_KcfCommonLookup(const char *pcKey, char *pcValue, uint32_t uiValueSize);

#endif
