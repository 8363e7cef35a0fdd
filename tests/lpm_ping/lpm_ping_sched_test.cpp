// The scheduler: the task table, the setters, the cycle's time keeping and order, the due-time
// recomputation of the dynamic tasks, and the start rows with their rollback and the worker.
#include <gtest/gtest.h>

#include <climits>

#include "khost/clock.h"
#include "khost/mem.h"
#include "khost/sched.h"
#include "lpm_path_release.h"
#include "lpm_ping_fixture.h"

namespace pingtest {
namespace {

using lpmtest::LogCount;
using mpitest::KlogMark;

TEST_F(PingTest, TheTableRegistersItsRowsInOrderAndUnknownIdsAreRefused) {
  const uint32_t order[] = {1, 2, 3, 24, 4, 41, 21, 5, 6, 33, 20, 8, 9, 10, 25, 26, 30,
                            31, 32, 34, 11, 12, 13, 14, 16, 15, 17, 18, 19, 27, 29, 38, 39, 43};
  ASSERT_EQ(g_pingTaskTotalNumber.load(), LPM_PING_TASK_NUM);
  for (uint32_t i = 0; i < LPM_PING_TASK_NUM; ++i) {
    EXPECT_EQ(g_pingTaskExcuteTable[i].uiTaskId, order[i]) << i;
    EXPECT_EQ(g_pingTaskExcuteTable[i].iTimeCount.load(), g_pingTaskExcuteTable[i].iTimeInterval.load());
  }
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(7), -1);
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(24), 61000);
  EXPECT_EQ(Entry(3)->uiPrior.load(), 2u);
  EXPECT_NE(Entry(3)->pfnNeedExecute, nullptr);
  EXPECT_EQ(Entry(4)->pfnNeedExecute, nullptr);
  EXPECT_EQ(Entry(1)->uiPrior.load(), 0u);
  EXPECT_EQ(LPM_PingGetDefaultIntervalForTaskId(39), 86400000u);
  EXPECT_EQ(LPM_PingGetDefaultIntervalForTaskId(64), 60000u);

  // Before registration every setter answers as for a missing id.
  g_pingTaskTotalNumber.store(0);
  EXPECT_EQ(LPM_INTF_PingSetTaskTimeCount(1, 0), MPI_RET_FAIL);
  EXPECT_EQ(LPM_INTF_PingSetTaskTimeInterval(1, 10), MPI_RET_FAIL);
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(1), -1);
  ASSERT_EQ(LPM_PingTaskInit(), MPI_RET_OK);
}

TEST_F(PingTest, SettersChangeCountIntervalAndPriorAsAsked) {
  struct Case {
    const char* what;
    uint32_t id;
    int32_t countBefore;
    int op;  // 0 count, 1 largest, 2 interval
    uint32_t ms;
    MPI_RESULT_E ret;
    int64_t count;
    int32_t interval;  // -1: unchanged
    uint32_t prior;
    const char* line;
  };
  const Case cases[] = {
      {"count 0 means one cycle", 3, 10000, 0, 0, MPI_RET_OK, 100, -1, 0, nullptr},
      {"count given", 1, 60000, 0, 5000, MPI_RET_OK, 5000, -1, 0, nullptr},
      {"count above the clamp", 1, 60000, 0, 0xFFFFFFFFu, MPI_RET_OK, INT32_MAX, -1, 0, nullptr},
      {"count of an unknown id", 7, 0, 0, 10, MPI_RET_FAIL, -1, -1, 0, nullptr},
      {"largest brings forward", 24, 61000, 1, 10000, MPI_RET_OK, 10000, -1, 0,
       "Execute the task of {24} after {10000} milliseconds."},
      {"largest keeps an earlier run", 24, 3000, 1, 10000, MPI_RET_OK, 3000, -1, 2, nullptr},
      {"largest leaves a due task", 24, -50, 1, 100, MPI_RET_OK, -50, -1, 2, nullptr},
      {"largest with 0", 3, 10000, 1, 0, MPI_RET_OK, 100, -1, 0, "Execute the task of {3} after {0}"},
      {"largest of an unknown id", 7, 0, 1, 10, MPI_RET_FAIL, -1, -1, 0, "Task 7 not exist."},
      {"interval runs next cycle", 24, 61000, 2, 31000, MPI_RET_OK, 0, 31000, 2,
       "task{24} exec interval is updated to{31000}"},
      {"interval clamped", 1, 60000, 2, 0xFFFFFFFFu, MPI_RET_OK, 0, INT32_MAX, 0, nullptr},
      {"interval of an unknown id", 7, 0, 2, 10, MPI_RET_FAIL, -1, -1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LPM_INTF_PingResetTaskTimes();
    LPM_PING_TASK_EXEC_T* e = Entry(c.id);
    if (e != nullptr) e->iTimeCount.store(c.countBefore);
    const int32_t intervalBefore = e != nullptr ? e->iTimeInterval.load() : 0;
    KlogMark mark;
    MPI_RESULT_E ret = c.op == 0   ? LPM_INTF_PingSetTaskTimeCount(c.id, c.ms)
                       : c.op == 1 ? LPM_INTF_PingSetLargestTaskTimeCount(c.id, c.ms)
                                   : LPM_INTF_PingSetTaskTimeInterval(c.id, c.ms);
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(c.id), c.count);
    if (e == nullptr) continue;
    EXPECT_EQ(e->iTimeInterval.load(), c.interval < 0 ? intervalBefore : c.interval);
    if (c.interval >= 0) {
      EXPECT_EQ(LPM_PingGetDefaultIntervalForTaskId(c.id), static_cast<uint32_t>(c.interval));
    }
    EXPECT_EQ(e->uiPrior.load(), c.prior);
    if (c.line != nullptr) {
      EXPECT_EQ(LogCount(mark, "INFO", c.line), 1);
    }
  }
  KlogMark mark;
  EXPECT_EQ(LPM_INTF_PingSetLargestTaskTimeCount(7, 1), MPI_RET_FAIL);
  EXPECT_EQ(LogCount(mark, "INFO", "Task 7 not exist."), 1);
  LPM_INTF_PingNeedUpdateTaskTime(7);  // silently ignored
  LPM_INTF_PingNeedUpdateTaskTime(9);
  uint8_t marked = 0;
  ASSERT_TRUE(LPM_INTF_PingGetTaskTime(9, nullptr, &marked));
  EXPECT_EQ(marked, 1);
}

TEST_F(PingTest, CountsFollowTheMeasuredCycleWithHundredOnTheFirstAndOnZero) {
  kh::clock_step_ns(5000000000ull);  // a slow start counts as one cycle
  LPM_PingRunOneCycle();
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(1), 60000 - 100);
  EXPECT_EQ(g_lLPMPingDiffTime, 100);
  Cycle(250);
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(1), 60000 - 350);
  Cycle(0);
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(1), 60000 - 450);
  // A clock moved far ahead makes every task due instead of wrapping the counts.
  Cycle(365ull * 24 * 3600 * 1000);
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(1), 60000);  // due, run and reset in that cycle
}

TEST_F(PingTest, DueTasksRunInTableOrderDiskBeforeItsPaths) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  NewDisk(1, "LUN-B", "ARRAY-SN-0001", 2);
  LPM_PATH_T* a = AttachedPath(1, "ARRAY-SN-0001", 0);
  lpmtest::PortSpec other;
  other.ini = "21000024ff3a1b02";
  LPM_PATH_T* b = AttachedPath(2, "ARRAY-SN-0001", 0, other);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Cycle();  // the first cycle
  for (uint32_t id : {5u, 21u, 26u, 30u, 6u, 31u, 10u}) {
    Record(id);
    ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(id, 0), MPI_RET_OK);
  }
  Cycle();
  const std::string fa = "f" + std::to_string(a->uiPathId), fb = "f" + std::to_string(b->uiPathId);
  const std::string pa = "p0." + std::to_string(a->uiPathId), pb = "p1." + std::to_string(b->uiPathId);
  const uint32_t arrayId = a->pstPhyPath->uiArrayId;
  const std::vector<std::string> want = {
      "21:d0", "5:d0", "26:" + pa, "30:" + pa, "21:d1", "5:d1", "26:" + pb, "30:" + pb,
      "6:a" + std::to_string(arrayId), "31:" + fa, "31:" + fb, "10:-"};
  EXPECT_EQ(g_calls, want);
  g_calls.clear();
  Cycle();
  EXPECT_TRUE(g_calls.empty()) << "each expiry runs once, then the interval counts again";
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(21), 60000 - 100);
}

// While the driver lets go of all its paths (unload, or its I/O handed to its other build) the
// paths' devices may be gone: nothing is sent over them any more, only what the release needs runs.
TEST_F(PingTest, WhileThePathsAreLetGoOfOnlyTheReleaseTasksRun) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* a = AttachedPath(1, "ARRAY-SN-0001", 0);
  ASSERT_NE(a, nullptr);
  Cycle();  // the first cycle
  const uint32_t arrayId = a->pstPhyPath->uiArrayId;
  const std::string d = "d0", p = "p0." + std::to_string(a->uiPathId), f = "f" + std::to_string(a->uiPathId);
  const std::string ar = "a" + std::to_string(arrayId);
  const uint32_t ids[] = {5u, 21u, 26u, 30u, 6u, 9u, 31u, 10u, 17u};
  auto dueAll = [&] {
    g_calls.clear();
    for (uint32_t id : ids) {
      Record(id);
      ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(id, 0), MPI_RET_OK);
    }
  };
  dueAll();
  LPM_INTF_SetReleasingAllPaths(1);
  Cycle();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"5:" + d, "9:" + ar, "10:-"}));

  // Called off (the adapter starts again): everything runs as before.
  LPM_INTF_SetReleasingAllPaths(0);
  dueAll();
  Cycle();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"21:" + d, "5:" + d, "26:" + p, "30:" + p, "6:" + ar, "9:" + ar,
                                               "31:" + f, "10:-", "17:-"}));
}

TEST_F(PingTest, AnIntervalSetRunsNextCycleAndThenEveryInterval) {
  Record(10);
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeInterval(10, 300), MPI_RET_OK);
  std::vector<int> ran;
  for (int i = 0; i < 7; ++i) {
    g_calls.clear();
    Cycle();
    ran.push_back(static_cast<int>(g_calls.size()));
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 0, 0, 1, 0, 0, 1}));
}

// Task 9 follows the physical paths that carry no LUN: their removal time decides its interval.
TEST_F(PingTest, DynamicTaskIntervalFollowsTheEarliestNeededTime) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* p = AttachedPath(1, "ARRAY-SN-0001", 0);
  ASSERT_NE(p, nullptr);
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  kh::clock_step_ns(20ull * 1000000000ull);
  Cycle();
  Record(9);
  struct Case {
    const char* what;
    uint32_t lunNum;
    int64_t goneFromNow;  // seconds, relative to the current second
    uint64_t delay;
    int64_t interval;     // -1: the default
  };
  const Case cases[] = {
      {"future", 0, 0, 30, 30000},
      {"past", 0, -10, 5, 0},
      {"carries LUNs: none", 1, 0, 30, -1},
      {"thirty days clamp", 0, 0, 2592000, INT32_MAX},
      {"delay at the top saturates", 0, 0, ~0ull, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MPI_TIME_T now;
    MPI_GetPowerOnTime(&now);
    LPM_WriteLockForArraysListRwLock();
    phy->uiLunNum = c.lunNum;
    phy->stDetachStartTime = {static_cast<uint64_t>(static_cast<int64_t>(now.ullSeconds) + c.goneFromNow), 0};
    phy->ulRemoveDelayTime = c.delay;
    LPM_UnLockForArraysListRwLock();
    LPM_INTF_PingNeedUpdateTaskTime(9);
    LPM_PingUpdateTaskTime();  // the clock is frozen: the current second is the one above
    const int32_t want = c.interval < 0 ? 600000 : static_cast<int32_t>(c.interval);
    EXPECT_EQ(Entry(9)->iTimeInterval.load(), want);
    EXPECT_EQ(Entry(9)->iTimeCount.load(), want);
  }
  // Past: interval 0 runs the task every cycle until a new mark finds a later time or none.
  LPM_WriteLockForArraysListRwLock();
  phy->uiLunNum = 0;
  phy->stDetachStartTime = {1, 0};
  phy->ulRemoveDelayTime = 1;
  LPM_UnLockForArraysListRwLock();
  LPM_INTF_PingNeedUpdateTaskTime(9);
  g_calls.clear();
  for (int i = 0; i < 3; ++i) Cycle();
  EXPECT_EQ(Calls("9:"), 3);
  // A default changed through the interval setter is the one a task without need returns to.
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeInterval(9, 123000), MPI_RET_OK);
  LPM_WriteLockForArraysListRwLock();
  phy->uiLunNum = 1;
  LPM_UnLockForArraysListRwLock();
  LPM_INTF_PingNeedUpdateTaskTime(9);
  g_calls.clear();
  Cycle();
  EXPECT_EQ(Entry(9)->iTimeInterval.load(), 123000);
  EXPECT_EQ(Calls("9:"), 0) << "the recomputation comes before the run of its cycle";
  LPM_WriteLockForArraysListRwLock();
  phy->uiLunNum = 1;
  LPM_UnLockForArraysListRwLock();
}

TEST_F(PingTest, AnUnmarkedDynamicTaskKeepsItsInterval) {
  LPM_INTF_PingNeedUpdateTaskTime(9);
  Cycle();
  EXPECT_EQ(Entry(9)->iTimeInterval.load(), 600000);
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(9, 5000), MPI_RET_OK);
  Cycle();
  EXPECT_EQ(Entry(9)->iTimeCount.load(), 4900) << "no mark: no recomputation";
}

// ---- start and stop ------------------------------------------------------------------------------------

class PingStartTest : public lpmtest::PathTest {};

TEST_F(PingStartTest, AFailingBalanceRowRollsBackTheRowsBeforeIt) {
  // A live cache with the entry cache's name makes the balancing row fail.
  kh::KmemCache* blocker = kh::kmem_cache_create("MemCache_404e4950", 8, 0);
  ASSERT_NE(blocker, nullptr);
  KlogMark mark;
  EXPECT_EQ(LPM_INTF_PingInit(), MPI_RET_FAIL);
  EXPECT_EQ(LogCount(mark, "ERROR", "Initializing ping balance fail."), 1);
  EXPECT_EQ(LogCount(mark, "ERROR", "Initializing ping task entry cache fail."), 1);
  EXPECT_EQ(LogCount(mark, "INFO", "Finishing path status checker succeed"), 1);
  EXPECT_EQ(LogCount(mark, "INFO", "initializing ping succeed"), 0);
  kh::kmem_cache_destroy(blocker);
  LPM_INTF_PingFini();  // nothing started: nothing to stop
  EXPECT_EQ(LogCount(mark, "INFO", "exiting ping succeed"), 0);
}

TEST_F(PingStartTest, AFailingCheckerBufferFreesTheOthers) {
  // The disk buffers are large allocations; the small ones fall back to large ones when the heap
  // refuses, so both classes are made to fail for those.
  struct Case {
    int largeAfter;
    int smallAfter;
    const char* line;
  };
  const Case cases[] = {{0, -1, "Allocating memory for disks fail"},
                        {1, -1, "Allocating memory for disks fail"},
                        {2, 0, "Allocating memory for tpgs fail"},
                        {2, 1, "Allocating memory for paths fail"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    kh::mem_fail_reset();
    kh::mem_fail_inject(kh::MemClass::kLarge, c.largeAfter, 1);
    if (c.smallAfter >= 0) kh::mem_fail_inject(kh::MemClass::kSleeping, c.smallAfter, 1);
    KlogMark mark;
    EXPECT_EQ(LPM_INTF_PingInit(), MPI_RET_NO_MEMORY);
    kh::mem_fail_reset();
    EXPECT_EQ(LogCount(mark, "ERROR", c.line), 1);
    EXPECT_EQ(LogCount(mark, "ERROR", "Initializing path status checker fail."), 1);
  }
}

TEST_F(PingStartTest, TheWorkerRunsOneCycleForEachClockStep) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* p = AttachedPath(1, "ARRAY-SN-0001", 0);
  ASSERT_NE(p, nullptr);
  KlogMark start;
  ASSERT_EQ(LPM_INTF_PingInit(), MPI_RET_OK);
  EXPECT_EQ(LogCount(start, "INFO", "ping init task complete, and total task is {34}."), 1);
  EXPECT_EQ(LogCount(start, "INFO", "Creating ping work queue succeed {number of threads is 1, step size is 1}, "
                                    "and initializing ping succeed."), 1);
  ASSERT_TRUE(kh::clock_step_sleeper("PingWorkQueue"));  // the first cycle ran at start
  const int64_t before = LPM_INTF_PingGetTaskTimeCount(1);
  ASSERT_TRUE(kh::clock_step_sleeper("PingWorkQueue"));
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(1), before - 100);
  // The idle-path test brought forward reaches the path at once; without a command road its
  // send fails and the path goes back to active.
  KlogMark probe;
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(24, 0), MPI_RET_OK);
  ASSERT_TRUE(kh::clock_step_sleeper("PingWorkQueue"));
  EXPECT_EQ(LogCount(probe, "WARN", "Sending test unit ready cmd fail"), 1);
  EXPECT_EQ(LPM_PathGetState(p), static_cast<uint32_t>(QRV_PATH_ACTIVE));
  KlogMark stop;
  LPM_INTF_PingFini();
  EXPECT_EQ(LogCount(stop, "INFO", "exiting ping succeed"), 1);
  EXPECT_EQ(LogCount(stop, "INFO", "Finishing path status checker succeed"), 1);
}

}  // namespace
}  // namespace pingtest
