// The path checking scheduler: ping task ids and object kinds, the setters through which the
// rest of the driver brings a task forward or changes its interval, and the scheduler's start
// and stop (the "Ping" row of the path manager's start table).
#ifndef LPM_PING_H
#define LPM_PING_H

#include <cstdint>

#include "mpi.h"

// Object kind of a ping task: what its routine is called for.
enum LPM_PING_TASK_TYPE_E : uint32_t {
    LPM_PING_TASK_TYPE_DISK = 1001,
    LPM_PING_TASK_TYPE_PATH = 1002,
    LPM_PING_TASK_TYPE_ARRAY = 1003,
    LPM_PING_TASK_TYPE_PHYPATH = 1004,
    LPM_PING_TASK_TYPE_INDEPENDENT = 1005,
};

// Task ids the scheduler itself and its neighbours name.
constexpr uint32_t LPM_PING_TASK_ACTIVE_PHYPATH = 1;
constexpr uint32_t LPM_PING_TASK_FAILED_PHYPATH = 2;
constexpr uint32_t LPM_PING_TASK_LUN_FAULT = 3;
constexpr uint32_t LPM_PING_TASK_DISK_INFO = 4;
constexpr uint32_t LPM_PING_TASK_HOLDON = 5;
constexpr uint32_t LPM_PING_TASK_HOST_INFO = 8;
constexpr uint32_t LPM_PING_TASK_DETACH_PHYPATH = 9;
constexpr uint32_t LPM_PING_TASK_CLOSE_IO_STAT = 10;
constexpr uint32_t LPM_PING_TASK_RECOVER_FAILBACK = 11;
constexpr uint32_t LPM_PING_TASK_RECOVER_NOT_STEADY = 12;
constexpr uint32_t LPM_PING_TASK_RECOVER_BUSY = 13;
constexpr uint32_t LPM_PING_TASK_RECOVER_TIMEOUT = 14;
constexpr uint32_t LPM_PING_TASK_CREATE_INTERMITTENT = 15;
constexpr uint32_t LPM_PING_TASK_RECOVER_INTERMITTENT = 16;
constexpr uint32_t LPM_PING_TASK_LINK_TEST = 17;
constexpr uint32_t LPM_PING_TASK_RECOVER_HIGH_LATENCY = 19;
constexpr uint32_t LPM_PING_TASK_FAILOVER_CHECK = 21;
constexpr uint32_t LPM_PING_TASK_IDLE_PATH = 24;
constexpr uint32_t LPM_PING_TASK_SENSITIVE_DELAY = 27;
constexpr uint32_t LPM_PING_TASK_OWN_WORK_TPG = 34;
constexpr uint32_t LPM_PING_TASK_VIEWS = 38;
constexpr uint32_t LPM_PING_TASK_DISK_WWN = 41;

// Task routines end with this; nobody acts on it.
constexpr int32_t LPM_PING_DONE = 3001;

constexpr uint32_t LPM_PING_TASK_NUM = 34;        // rows of the task table
constexpr uint32_t LPM_PING_TASK_EXEC_NUM = 64;   // run-time entries, and ids a list exists for
constexpr uint32_t LPM_PING_CYCLE_MS = 100;
constexpr uint32_t LPM_PING_DEFAULT_INTERVAL_MS = 60000;  // of ids above 63

// The task's time count in milliseconds; -1 when no entry has the id.
int64_t LPM_INTF_PingGetTaskTimeCount(uint32_t uiTaskId);
// Time count := uiMs (100 for 0) and the task reaches every object at once on its next run;
// 1024, or 1030 for an unknown id.
MPI_RESULT_E LPM_INTF_PingSetTaskTimeCount(uint32_t uiTaskId, uint32_t uiMs);
// As above, but only when uiMs is below the time count (a due task is left alone); 1024 either
// way, 1030 for an unknown id.
MPI_RESULT_E LPM_INTF_PingSetLargestTaskTimeCount(uint32_t uiTaskId, uint32_t uiMs);
// Interval and default interval := uiMs (clamped to 2^31-1); the task runs in the next cycle.
MPI_RESULT_E LPM_INTF_PingSetTaskTimeInterval(uint32_t uiTaskId, uint32_t uiMs);
// Marks a task whose due time depends on the objects' states for recomputation in the next cycle.
void LPM_INTF_PingNeedUpdateTaskTime(uint32_t uiTaskId);

MPI_RESULT_E LPM_INTF_PingInit();
void LPM_INTF_PingFini();

// Tests and the path tests' fixture: the time count and need-update mark of a task (false for
// an unknown id), and every registered task back to its registration interval and prior with
// time count 0 and no mark (the table is registered when it is not yet).
bool LPM_INTF_PingGetTaskTime(uint32_t uiTaskId, uint32_t *puiMs, uint8_t *pucNeedUpdate);
void LPM_INTF_PingResetTaskTimes();

#endif
