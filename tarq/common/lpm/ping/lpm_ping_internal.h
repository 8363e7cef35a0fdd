// The scheduler's records shared by its files: the task table, the run-time entries, the
// balance lists and the routines of one cycle. Only the scheduler's files include this.
#ifndef LPM_PING_INTERNAL_H
#define LPM_PING_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "lpm_ping.h"
#include "lpm_topology.h"
#include "usi.h"

// Every task routine takes its object (or nothing) and returns 3001, which nobody reads.
typedef int32_t (*LPM_PING_ROUTINE_T)(void *pObject);
typedef uint8_t (*LPM_PING_PREDICATE_T)(void *pObject);

struct LPM_PING_TASK_T {
    uint32_t uiTaskId;
    uint32_t uiType;      // LPM_PING_TASK_TYPE_E
    uint32_t uiInterval;  // ms
    LPM_PING_ROUTINE_T pfnRoutine;
};

// Interval, time count and prior are written by other threads through the setters; relaxed
// atomics keep the single-word semantics without a data race.
struct LPM_PING_TASK_EXEC_T {
    uint32_t uiTaskId;
    std::atomic<int32_t> iTimeInterval;
    std::atomic<int32_t> iTimeCount;  // due below 1
    uint32_t uiType;
    uint8_t bNeedUpdate;              // under stLock
    MPI_SPINLOCK_T stLock;
    std::atomic<uint32_t> uiPrior;    // non-zero while balanced
    LPM_PING_PREDICATE_T pfnNeedExecute;
    LPM_PING_ROUTINE_T pfnRoutine;
};

struct LPM_PING_TASK_BALANCE_T {
    uint32_t uiTaskId;
    uint32_t uiPrior;
    LPM_PING_PREDICATE_T pfnNeedExecute;
};

struct LPM_PING_BALANCE_LIST_T {
    USI_LIST_T stHead;
    uint32_t uiTotalCount;
    uint32_t uiSingleCount;
};

// One queued run of a task on one object: the object is named by ids while it waits.
struct LPM_PING_TASK_ENTRY_T {
    USI_LIST_T stList;
    uint32_t uiTaskId;
    uint32_t uiPrior;
    uint32_t uiType;
    uint32_t uiFirstId;
    uint32_t uiSecondId;
    void *pObject;  // the disk found when the entry is taken, with a reference
    LPM_PING_ROUTINE_T pfnRoutine;
};
static_assert(sizeof(LPM_PING_TASK_ENTRY_T) == 56, "ping task entry");

// The search record of the due-time recomputation: a power-on time in whole seconds, 0 for none.
struct LPM_PING_MIN_TIME_T {
    uint32_t uiTaskId;
    uint64_t ullMinTime;
};

constexpr uint32_t LPM_PING_BALANCE_TASK_NUM = 4;
constexpr uint32_t LPM_PING_BALANCE_NO_ID = 0x4000;
constexpr uint32_t LPM_PING_BALANCE_SINGLE_MIN = 64;
constexpr uint32_t LPM_PING_TRACE = 16;
constexpr uint32_t LPM_PING_FILE_ID = 55;

#define LPM_PING_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_PING_FILE_ID, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

extern const LPM_PING_TASK_T g_pingTaskTable[LPM_PING_TASK_NUM];
extern const LPM_PING_TASK_BALANCE_T g_pingTaskBalanceTable[LPM_PING_BALANCE_TASK_NUM];
extern LPM_PING_TASK_EXEC_T g_pingTaskExcuteTable[LPM_PING_TASK_EXEC_NUM];
extern std::atomic<uint32_t> g_pingTaskTotalNumber;
extern std::atomic<uint32_t> g_pingTaskDefaultInterval[LPM_PING_TASK_EXEC_NUM];
extern LPM_PING_BALANCE_LIST_T g_pingTaskBalanceList[LPM_PING_TASK_EXEC_NUM];
extern USI_WORKQUEUE_T *g_pstLPMPingWkq;
extern int64_t g_lLPMPingDiffTime;

// ---- entries ---------------------------------------------------------------------------------
LPM_PING_TASK_EXEC_T *LPM_PingGetTaskById(uint32_t uiTaskId);
uint32_t LPM_PingGetDefaultIntervalForTaskId(uint32_t uiTaskId);
void LPM_PingSetDefaultIntervalForTaskId(uint32_t uiTaskId, uint32_t uiInterval);
MPI_RESULT_E LPM_PingSubTaskInit(const LPM_PING_TASK_T *pstRow);
MPI_RESULT_E LPM_PingTaskInit();
void LPM_PingTaskFini();
// Milliseconds as a time count: 64-bit products clamped to 2^31-1, never wrapped negative.
int32_t LPM_PingClampMs(int64_t llMs);

// ---- one cycle --------------------------------------------------------------------------------
void LPM_PingWorkQueueRoutine(USI_WORKQUEUE_T *pstQueue, USI_WORKER_T *pstWorker);
MPI_RESULT_E LPM_PingSleepInit();
void LPM_PingSleepStop();  // wakes the worker's sleep for good
void LPM_PingSleepFini();
// Steps 1 to 6 of a cycle without the sleep.
void LPM_PingRunOneCycle();
void LPM_PingUpdateTaskTime();
int64_t LPM_PingGetDiffTime(const MPI_TIME_T *pstNow);
void LPM_PingUpdateTaskExecuteTime(uint32_t uiTaskId);
uint64_t LPM_PingGetTaskExecuteTime(uint32_t uiTaskId);
void LPM_PingComputePhyPathDetachTime(LPM_PHYPATH_T *pstPhyPath, LPM_PING_MIN_TIME_T *pstSearch);
uint32_t LPM_PingGetRunnableTaskTotalNumber(uint32_t uiType);
void LPM_PingResetTaskTime();
void LPM_PingResetCycleState();
// The smallest-non-zero rule: the kept value is replaced when it is 0, or by a smaller non-zero one.
uint64_t LPM_PingMinTime(uint64_t ullKept, uint64_t ullNew);

// ---- balancing -------------------------------------------------------------------------------
MPI_RESULT_E LPM_PingTaskBalanceInit();
void LPM_PingTaskBalanceFini();
void LPM_PingSetTaskBalance(LPM_PING_TASK_EXEC_T *pstEntry);
void LPM_PingResetTaskPrior(LPM_PING_TASK_EXEC_T *pstEntry);
uint8_t LPM_PingTaskIsNeedExecute(LPM_PING_TASK_EXEC_T *pstEntry, void *pObject);
void LPM_PingSetBalanceFlag(uint8_t *pucBits, uint32_t uiTaskId);
void LPM_PingClearBalanceFlag(uint8_t *pucBits, uint32_t uiTaskId);
uint8_t LPM_PingGetBalanceFlag(const uint8_t *pucBits, uint32_t uiTaskId);
uint32_t LPM_PingInsertTaskToBalance(LPM_PING_TASK_EXEC_T *pstEntry, uint8_t *pucBits,
                                     uint32_t uiFirstId, uint32_t uiSecondId);
void LPM_PingResetBalanceCount(LPM_PING_TASK_EXEC_T *pstEntry);
uint32_t LPM_PingGetTaskFromTaskList(USI_LIST_T *pstLocal, MPI_REF_T *pstRef);
void LPM_PingExcuteTaskFromTaskList();
void LPM_PingExcuteTask(LPM_PING_TASK_ENTRY_T *pstEntry, MPI_REF_T *pstRef);

// ---- start rows --------------------------------------------------------------------------------
struct LPM_PING_ACTION_T {
    const char *pcName;
    MPI_RESULT_E (*pfnStart)();
    void (*pfnStop)();
};
constexpr uint32_t LPM_PING_ACTION_NUM = 6;
extern const LPM_PING_ACTION_T g_lpmPingAction[LPM_PING_ACTION_NUM];

#endif
