// Work queues on the stepped clock: due-time order, equal due times in queueing order, the head
// flag, kill, destroy that runs waiting works first; the global queues and the watchdog stamp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "drv_test_util.h"
#include "khost/mem.h"
#include "khost/sched.h"
#include "mpi_test_env.h"
#include "usi.h"

namespace {

using drvtest::ClockSpeed;
using drvtest::StepMs;
using drvtest::StepUntil;
using drvtest::WaitUntil;

uint64_t NowMs() { return kh::uptime_ns() / 1000000; }

// Works that record the order in which they ran; a gate work blocks its worker until opened.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> ran;
  std::vector<uint64_t> ranAtMs;
  bool gateOpen = false;
  bool gateEntered = false;

  std::vector<int> Ran() {
    std::lock_guard<std::mutex> g(mu);
    return ran;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> g(mu);
    gateOpen = true;
    cv.notify_all();
  }
};

struct TestWork {
  USI_WORK_T stWork{};
  int id = 0;
  bool gate = false;
  Recorder* rec = nullptr;
};

void RunTestWork(void* arg) {
  auto* w = static_cast<TestWork*>(arg);
  std::unique_lock<std::mutex> lk(w->rec->mu);
  w->rec->ran.push_back(w->id);
  w->rec->ranAtMs.push_back(NowMs());
  if (w->gate) {
    w->rec->gateEntered = true;
    w->rec->cv.wait(lk, [w] { return w->rec->gateOpen; });
  }
}

class UsiQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSpeed fast(drvtest::kFastClock);  // a queue is created while time runs
    queue_ = INTF_USI_WorkQueueCreate("UsiTestWkq", 1, 1, nullptr);
    ASSERT_NE(queue_, nullptr);
  }
  void TearDown() override {
    ClockSpeed fast(drvtest::kFastClock);
    INTF_USI_WorkQueueDestroy(queue_);
  }

  TestWork& Work(int id, int64_t delayMs, int head = 0) {
    works_.push_back(std::make_unique<TestWork>());
    TestWork& w = *works_.back();
    w.id = id;
    w.rec = &rec_;
    INTF_USI_SetWork(&w.stWork, 5, delayMs, &w, RunTestWork);
    w.stWork.iHeadFlag = head;
    return w;
  }
  void Schedule(TestWork& w) { INTF_USI_WorkQueueSchedule(queue_, &w.stWork); }
  bool RanExactly(const std::vector<int>& want) {
    return WaitUntil([&] { return rec_.Ran().size() >= want.size(); }) && rec_.Ran() == want;
  }

  USI_WORKQUEUE_T* queue_ = nullptr;
  Recorder rec_;
  std::vector<std::unique_ptr<TestWork>> works_;
};

TEST_F(UsiQueueTest, WorksRunInDueOrderAndEqualDueTimesInQueueingOrder) {
  ClockSpeed frozen(0);
  uint64_t t0 = NowMs();
  const std::pair<int, int64_t> works[] = {{1, 300}, {2, 100}, {3, 100}, {4, 200}};
  for (auto [id, delay] : works) Schedule(Work(id, delay));  // 3 has 2's due time, 4 is due before 1
  EXPECT_EQ(USI_INTF_WorkQueueGetWorksCount(queue_), 4u);

  ASSERT_TRUE(StepUntil([&] { return rec_.Ran().size() == 4; }, 1000));
  EXPECT_EQ(rec_.Ran(), (std::vector<int>{2, 3, 4, 1}));
  std::lock_guard<std::mutex> g(rec_.mu);
  for (size_t i = 0; i < rec_.ran.size(); ++i) {
    int64_t delay = 0;
    for (auto [id, d] : works) delay = id == rec_.ran[i] ? d : delay;
    EXPECT_GE(rec_.ranAtMs[i], t0 + static_cast<uint64_t>(delay)) << "work " << rec_.ran[i] << " ran early";
  }
  EXPECT_EQ(USI_INTF_WorkQueueGetWorksCount(queue_), 0u);
}

TEST_F(UsiQueueTest, HeadFlagRunsBeforeEveryWaitingWork) {
  ClockSpeed frozen(0);
  TestWork& gate = Work(0, 0);
  gate.gate = true;
  Schedule(gate);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(rec_.mu);
    return rec_.gateEntered;
  }));
  Schedule(Work(1, 0));
  Schedule(Work(2, -50));  // already overdue
  Schedule(Work(3, 0, 1));
  // A work taken for a round can no longer be killed.
  EXPECT_EQ(INTF_USI_WorkKill(&gate.stWork), MPI_RET_FAIL);
  rec_.OpenGate();
  EXPECT_TRUE(RanExactly({0, 3, 2, 1}));
}

TEST_F(UsiQueueTest, KilledWorkNeverRunsAndOnlyAWaitingWorkCanBeKilled) {
  ClockSpeed frozen(0);
  mpitest::KlogMark mark;
  TestWork& killed = Work(1, 100);
  Schedule(killed);
  Schedule(Work(2, 100));
  EXPECT_EQ(INTF_USI_WorkKill(&killed.stWork), MPI_RET_OK);
  EXPECT_EQ(USI_INTF_WorkQueueGetWorksCount(queue_), 1u);
  EXPECT_EQ(INTF_USI_WorkKill(&killed.stWork), MPI_RET_FAIL);
  EXPECT_TRUE(mark.Has("succeed."));
  EXPECT_TRUE(mark.Has("from work queue {UsiTestWkq} fail."));

  TestWork& never = Work(3, 0);  // set up but never queued: it has no queue to be taken from
  EXPECT_EQ(INTF_USI_WorkKill(&never.stWork), MPI_RET_FAIL);
  EXPECT_EQ(INTF_USI_WorkKill(nullptr), MPI_RET_FAIL);

  ASSERT_TRUE(StepUntil([&] { return !rec_.Ran().empty(); }, 1000));
  EXPECT_EQ(rec_.Ran(), (std::vector<int>{2}));
  StepMs(200);
  Schedule(Work(4, 0));
  EXPECT_TRUE(RanExactly({2, 4}));  // 1 stayed killed
}

TEST(UsiDestroyTest, DestroyRunsWaitingWorksFirstAndReturnsAfterTheWorkersLeft) {
  USI_WORKQUEUE_T* queue;
  {
    ClockSpeed fast(drvtest::kFastClock);
    queue = INTF_USI_WorkQueueCreate("UsiDrainWkq", 2, 1, nullptr);
    ASSERT_NE(queue, nullptr);
  }
  ClockSpeed frozen(0);
  mpitest::KlogMark mark;
  Recorder rec;
  TestWork a, b;
  for (auto [w, id, delay] : {std::tuple{&a, 1, 500}, std::tuple{&b, 2, 1000}}) {
    w->id = id;
    w->rec = &rec;
    INTF_USI_SetWork(&w->stWork, 5, delay, w, RunTestWork);
    INTF_USI_WorkQueueSchedule(queue, &w->stWork);
  }
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    INTF_USI_WorkQueueDestroy(queue);
    destroyed = true;
  });
  // Time moves only by hand: the destroy cannot end before both works fell due and ran.
  EXPECT_FALSE(WaitUntil([&] { return destroyed.load(); }, 0.1));
  EXPECT_TRUE(rec.Ran().empty());
  for (int i = 0; i < 100 && !destroyed; ++i) {
    StepMs(100);
    WaitUntil([&] { return destroyed.load(); }, 0.02);
  }
  destroyer.join();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(rec.Ran(), (std::vector<int>{1, 2}));
  EXPECT_EQ(mark.Count("Worker {UsiDrainWkq_1} is down."), 1);
  EXPECT_EQ(mark.Count("Worker {UsiDrainWkq_2} is down."), 1);
  EXPECT_TRUE(mark.Has("Destroy work queue {UsiDrainWkq} succeed."));
}

TEST(UsiCreateTest, AQueueWhoseSecondWorkerCannotBeMadeIsTakenDownAgain) {
  ClockSpeed fast(drvtest::kFastClock);
  mpitest::KlogMark mark;
  // Sleeping allocations: the queue, worker 1, then worker 2 fails (and its fallback too).
  kh::mem_fail_inject(kh::MemClass::kSleeping, 2, 1);
  kh::mem_fail_inject(kh::MemClass::kLarge, 0, 1);
  // The worker already running stops again however its start and the destroy interleave.
  EXPECT_EQ(INTF_USI_WorkQueueCreate("UsiHalfWkq", 2, 1, nullptr), nullptr);
  kh::mem_fail_reset();
  EXPECT_TRUE(mark.Has("Allocating the {2} worker fail when Creating work queue{UsiHalfWkq}."));
  EXPECT_TRUE(mark.Has("Creating work queue {UsiHalfWkq} fail, because creating worker fail."));
  EXPECT_TRUE(mark.Has("Worker {UsiHalfWkq_1} is down."));
  EXPECT_FALSE(mark.Has("Creating work queue {UsiHalfWkq} succeed."));
}

// Holds worker 2 of "UsiLateWkq" back until its queue's failed creation has destroyed it, then
// a while longer: a destroy that does not wait for that worker has freed the queue by then.
std::atomic<const mpitest::KlogMark*> g_lateMark{nullptr};

void HoldLateWorker(const char* name) {
  const mpitest::KlogMark* mark = g_lateMark.load();
  if (mark == nullptr || std::string(name) != "UsiLateWkq_2") return;
  for (int i = 0; i < 5000 && !mark->Has("Destroy work queue {UsiLateWkq} succeed."); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(UsiCreateTest, AFailedCreationWaitsForAWorkerThatStartsLate) {
  ClockSpeed fast(drvtest::kFastClock);
  mpitest::KlogMark mark;
  g_lateMark = &mark;
  kh::set_kthread_start_hook(HoldLateWorker);
  // Sleeping allocations: the queue, workers 1 and 2, then worker 3 fails (and its fallback).
  kh::mem_fail_inject(kh::MemClass::kSleeping, 3, 1);
  kh::mem_fail_inject(kh::MemClass::kLarge, 0, 1);
  EXPECT_EQ(INTF_USI_WorkQueueCreate("UsiLateWkq", 3, 1, nullptr), nullptr);
  kh::mem_fail_reset();
  kh::set_kthread_start_hook(nullptr);
  g_lateMark = nullptr;
  EXPECT_TRUE(mark.Has("Allocating the {3} worker fail when Creating work queue{UsiLateWkq}."));
  // Both workers that were made have run and left before the creation returned.
  EXPECT_EQ(mark.Count("Worker {UsiLateWkq_1} is down."), 1);
  EXPECT_EQ(mark.Count("Worker {UsiLateWkq_2} is down."), 1);
  EXPECT_EQ(mark.Count("thread destroy.[name:UsiLateWkq_"), 2);
}

struct InnerRun {
  std::atomic<int> calls{0};
  std::atomic<uint64_t> atMs{0};
};

void CountInner(void* ctx) {
  auto* run = static_cast<InnerRun*>(ctx);
  run->atMs = NowMs();
  ++run->calls;
}

TEST(UsiGlobalQueuesTest, DefaultsNamesImmediateDeferredAndWatchdog) {
  mpitest::KlogMark mark;
  {
    ClockSpeed fast(drvtest::kFastClock);
    ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
  }
  EXPECT_TRUE(mark.Has("Not found parameter {max_usi_threads}, and using default value 6 ."));
  EXPECT_TRUE(mark.Has("Not found parameter {usi_step_size}, and using default value 3 ."));
  std::vector<std::string> names;
  INTF_USI_WriteLockForWorkQueuesRwLock();
  for (USI_LIST_T* p = INTF_USI_GetWorkQueuesListHead()->pstNext; p != INTF_USI_GetWorkQueuesListHead();
       p = p->pstNext) {
    USI_WORKQUEUE_T* q = USI_LIST_ENTRY(p, USI_WORKQUEUE_T, stQueueList);
    names.push_back(q->acName);
    EXPECT_EQ(q->uiWorkerCount, 6u);
    EXPECT_EQ(q->uiStepSize, 3u);
  }
  INTF_USI_UnLockForWorkQueuesRwLock();
  EXPECT_EQ(names, (std::vector<std::string>{"USIImmediateWkq", "USIDefererdWkq"}));
  EXPECT_EQ(g_uiUSIWorkQueuesCount, 2u);

  {
    ClockSpeed frozen(0);
    // Idle workers wake every 100 ms and stamp the local time of their round.
    kh::clock_set_wall(1772352902, 0);  // 2026-03-01 08:15:02
    EXPECT_TRUE(StepUntil([] {
      bool all = true;
      INTF_USI_WriteLockForWorkQueuesRwLock();
      for (USI_WORKQUEUE_T* q : {g_pstUSIImmediateWorkQueue, g_pstUSIDeferredWorkQueue}) {
        for (USI_LIST_T* p = q->stWorkerList.pstNext; p != &q->stWorkerList; p = p->pstNext) {
          USI_WORKER_T* w = USI_LIST_ENTRY(p, USI_WORKER_T, stList);
          MPI_SpinLockEnter(&w->stLock);
          all = all && w->usYear == 2026 && w->usMonth == 3 && w->usDay == 1 && w->usHour == 8 &&
                w->usMinute == 15;
          MPI_SpinLockLeave(&w->stLock);
        }
      }
      INTF_USI_UnLockForWorkQueuesRwLock();
      return all;
    }, 1000));

    // A self-freeing work on the immediate queue, a deferred one after its delay.
    InnerRun now, later;
    auto* once = static_cast<USI_SELF_FREE_WORK_T*>(
        MPI_ZMemAlloc(sizeof(USI_SELF_FREE_WORK_T), kh::GFP_KERNEL));
    ASSERT_NE(once, nullptr);
    once->pContext = &now;
    once->pfnInnerRoutine = CountInner;
    INTF_USI_SetWork(&once->stWork, 14, 0, once, USI_INTF_ExecuteAndFreeWork);
    INTF_USI_ImmedateSchedule(&once->stWork);
    EXPECT_TRUE(WaitUntil([&] { return now.calls == 1; }));

    USI_WORK_T deferred{};
    INTF_USI_SetWork(&deferred, 5, 0, &later, CountInner);
    uint64_t t0 = NowMs();
    INTF_USI_DeferredSchedule(&deferred, 300);
    ASSERT_TRUE(StepUntil([&] { return later.calls == 1; }, 2000));
    EXPECT_GE(later.atMs.load(), t0 + 300);
  }
  ClockSpeed fast(drvtest::kFastClock);
  INTF_USI_Fini();
  EXPECT_EQ(g_uiUSIWorkQueuesCount, 0u);
  EXPECT_TRUE(mark.Has("Exiting USI succeed."));
}

}  // namespace
