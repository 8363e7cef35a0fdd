// Counters, locks, events with the semaphore pattern, and the lock-rank check.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "khost/clock.h"
#include "khost/context.h"
#include "khost/log.h"
#include "mpi_lock.h"
#include "mpi_test_env.h"
#include "mpi_time.h"

namespace {

using mpitest::FrozenClock;
using mpitest::KlogMark;

// Runs fn on its own thread and reports whether it finished within a generous real-time bound.
template <class F>
bool FinishesSoon(F fn) {
  // The async policy forces a thread of its own. A deferred call would not run during wait_for,
  // and the result would never be ready.
  auto done = std::async(std::launch::async, fn);
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(MpiAtomicTest, ReadModifyWriteReturnsTheNewValue) {
  MPI_ATOMIC_T a;
  ASSERT_EQ(MPI_AtomicInitialize(&a), MPI_RET_OK);
  EXPECT_EQ(a.uiMagic, 0xBEEFu);
  // The recorded site is that of the caller: googletest places the body of a TEST in a method
  // named TestBody.
  EXPECT_STREQ(a.stSite.pcFunc, "TestBody");
  // The counter starts at zero and the call returns the value after the change, so the first
  // increase gives 1.
  EXPECT_EQ(MPI_AtomicReadIncrease(&a), 1);
  EXPECT_EQ(MPI_AtomicReadIncrease(&a), 2);
  EXPECT_EQ(MPI_AtomicDecreaseRead(&a), 1);
  MPI_AtomicSet(&a, INT32_MAX);
  EXPECT_EQ(MPI_AtomicReadIncrease(&a), INT32_MIN);  // wraps like the kernel's counter
  EXPECT_EQ(MPI_AtomicReadIncrease(nullptr), 0);
  EXPECT_EQ(MPI_AtomicDecreaseRead(nullptr), 0);
  EXPECT_EQ(MPI_AtomicInitialize(nullptr), MPI_RET_INVALID_PARAM);
}

TEST(MpiSpinLockTest, HeldLocksMaskInterruptsAndRankedOnesKeepTheirRank) {
  MPI_SPINLOCK_T lock{};
  ASSERT_EQ(MPI_SpinLockRankedInitialize(&lock, 99), MPI_RET_OK);
  EXPECT_EQ(lock.usRank, 99);
  EXPECT_EQ(lock.uiMagic, 0x9876u);
  // The site of a ranked lock is the ranked initialiser's own.
  EXPECT_STREQ(lock.stSite.pcFunc, "MPI_SpinLockRankedInitialize");

  EXPECT_FALSE(kh::in_atomic());
  MPI_SpinLockEnter(&lock);
  EXPECT_TRUE(kh::in_atomic());
  MPI_SpinLockLeave(&lock);
  EXPECT_FALSE(kh::in_atomic());
  MPI_SpinLockDestroy(&lock);
  // Destroying inverts the magic, so a destroyed lock no longer passes for a live one.
  EXPECT_EQ(lock.uiMagic, ~0x9876u);

  MPI_FLAG_RWLOCK_T rw{};
  ASSERT_EQ(MPI_FlagRwLockRankedInitialize(&rw, 3), MPI_RET_OK);
  EXPECT_EQ(rw.usRank, 3);
  MPI_FlagReadLock(&rw);
  EXPECT_TRUE(kh::in_atomic());
  MPI_FlagReadUnlock(&rw);
  MPI_FlagWriteLock(&rw);
  MPI_FlagWriteUnlock(&rw);
  EXPECT_FALSE(kh::in_atomic());
}

TEST(MpiSemaphoreTest, CountsAndSleepingLocks) {
  MPI_SEMAPHORE_T sem;
  ASSERT_EQ(MPI_SemaphareInitialize(&sem, 1), MPI_RET_OK);
  EXPECT_EQ(sem.uiMagic, 0xAABBu);
  // Held before the thread starts, so the check that it has not entered holds however the two
  // threads are scheduled.
  MPI_MutexEnter(&sem);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EXPECT_EQ(MPI_MutexInterruptibleEnter(&sem), MPI_RET_OK);
    entered = true;
    MPI_MutexLeave(&sem);
  });
  EXPECT_FALSE(entered.load());
  MPI_MutexLeave(&sem);
  other.join();
  EXPECT_TRUE(entered.load());

  MPI_RWMUTEX_T rw;
  MPI_RwMutexInitialize(&rw);
  EXPECT_EQ(rw.uiMagic, 4660u);
  // Two readers hold the lock together. Both must leave before the write enter below, which would
  // otherwise wait for ever on this same thread.
  MPI_RwMutexReadEnter(&rw);
  MPI_RwMutexReadEnter(&rw);
  MPI_RwMutexReadLeave(&rw);
  MPI_RwMutexReadLeave(&rw);
  MPI_RwMutexWriteEnter(&rw);
  MPI_RwMutexWriteLeave(&rw);
}

class MpiEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts with an event that is not signalled and a semaphore of count 1, used as a
    // mutex. The waiter enters the semaphore, waits on the event with it, and leaves it
    // afterwards.
    ASSERT_EQ(MPI_EventInitialize(&event_), MPI_RET_OK);
    ASSERT_EQ(MPI_SemaphareInitialize(&sem_, 1), MPI_RET_OK);
  }
  void TearDown() override { MPI_EventDestroy(&event_); }

  MPI_EVENT_T event_;
  MPI_SEMAPHORE_T sem_;
};

TEST_F(MpiEventTest, SignalledBeforeTheWaitReturnsAtOnceAndClears) {
  FrozenClock frozen;  // a wait that slept would never end
  MPI_EventSignal(&event_);
  EXPECT_EQ(event_.uiSignalled, 1u);
  EXPECT_TRUE(FinishesSoon([this] {
    MPI_MutexEnter(&sem_);
    MPI_EventWaitWithMutex(&event_, &sem_, 60000);
    MPI_MutexLeave(&sem_);
  }));
  // The wait consumes the signal, so a second wait would not return on the strength of the first
  // one.
  EXPECT_EQ(event_.uiSignalled, 0u);
}

TEST_F(MpiEventTest, WaitBelowOneTickDoesNotSleep) {
  FrozenClock frozen;
  EXPECT_TRUE(FinishesSoon([this] {
    MPI_MutexEnter(&sem_);
    // A tick is 10 ms here, as 100 ms make 10 ticks in the next test, so 9 ms come to zero ticks.
    // With the clock frozen, even a sleep of one tick would never end.
    MPI_EventWaitWithMutex(&event_, &sem_, 9);
    MPI_MutexLeave(&sem_);
  }));
}

TEST_F(MpiEventTest, TimeoutCountsTicksOfTheKhostClock) {
  FrozenClock frozen;
  std::atomic<bool> waiting{false};
  std::atomic<bool> returned{false};
  uint64_t start = 0;
  uint64_t end = 0;
  std::thread waiter([&] {
    MPI_MutexEnter(&sem_);
    start = MPI_GetPowerOnTicks();
    // Set after the start tick is read: the main thread steps the clock only once it sees this
    // flag, so no step is missed in the difference.
    waiting = true;
    MPI_EventWaitWithMutex(&event_, &sem_, 100);  // 10 ticks
    end = MPI_GetPowerOnTicks();
    returned = true;
    MPI_MutexLeave(&sem_);
  });
  while (!waiting.load()) std::this_thread::yield();
  // Step tick by tick; the wait can only end once 10 ticks have passed on the khost clock.
  while (!returned.load()) {
    kh::clock_step_ticks(1);
    // Gives the waiter a chance to run between steps, so the clock does not race far ahead of it.
    for (int i = 0; i < 1000 && !returned.load(); ++i) std::this_thread::yield();
  }
  waiter.join();
  // At least 10, not exactly 10, because the clock may be stepped again before the waiter reads
  // the end tick.
  EXPECT_GE(end - start, 10u);
  EXPECT_EQ(event_.uiSignalled, 0u);
}

TEST_F(MpiEventTest, SignalWakesASleepingWaiter) {
  FrozenClock frozen;
  std::thread waiter([&] {
    MPI_MutexEnter(&sem_);
    MPI_EventWaitWithMutex(&event_, &sem_, 60000);
    MPI_MutexLeave(&sem_);
  });
  // If the waiter already holds the semaphore, this blocks until its wait gives the semaphore up,
  // so the signal finds it waiting. If the main thread comes first, the signal is set before the
  // wait and is still seen. Both orders end with the event cleared.
  MPI_MutexEnter(&sem_);
  MPI_MutexLeave(&sem_);
  MPI_EventSignal(&event_);
  waiter.join();
  EXPECT_EQ(event_.uiSignalled, 0u);
}

TEST(MpiEventDeathTest, BrokenMagicStopsTheKernel) {
  EXPECT_DEATH(
      {
        MPI_EVENT_T ev;
        MPI_EventInitialize(&ev);
        MPI_EventDestroy(&ev);
        MPI_EventSignal(&ev);
      },
      "System panic at file .* function \"MPI_EventSignal\"");
}

// The rank table is keyed by thread and processor; the test stays on one processor so that
// its rows match each other.
class MpiRankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_set_t one;
    CPU_ZERO(&one);
    // Pins the thread to the processor it is running on; a thread started from it later inherits
    // the same mask.
    CPU_SET(static_cast<int>(kh::smp_processor_id()), &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
    // The tests below count rows and look at rows 0 and 1 directly, so they need the table empty
    // at this point.
    ASSERT_EQ(INTF_MPI_RankLock_Init(), MPI_RET_OK);
  }

  static int RowsOfThisThread() {
    int n = 0;
    for (const MPI_RANK_INFO_T& row : g_stRankInfo) n += (row.lThreadId == kh::current().tid);
    return n;
  }
};

TEST_F(MpiRankTest, TakingALowerRankIsReportedAndNotRecorded) {
  MPI_LockRankCheck(1);
  MPI_LockRankCheck(2);
  MPI_LockRankCheck(3);
  ASSERT_EQ(RowsOfThisThread(), 3);
  KlogMark mark;
  // Ranks 1, 2 and 3 fill rows 0, 1 and 2. Rank 2 is below the 3 held in row 2, so the message
  // names index 2, held rank 3 and wanted rank 2.
  MPI_LockRankCheck(2);
  auto lines = mark.Records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("panic i {2}, rank of info is {3}, rank of rwlock is {2}, iThreadID {" +
                               std::to_string(kh::current().tid) + "}."),
            std::string::npos);
  EXPECT_EQ(RowsOfThisThread(), 3);
}

TEST_F(MpiRankTest, EqualRanksAreRecordedTwiceAndRemovedOneAtATime) {
  MPI_LockRankCheck(4);
  MPI_LockRankCheck(4);
  EXPECT_EQ(g_stRankInfo[0].usRank, 4);
  EXPECT_EQ(g_stRankInfo[1].usRank, 4);
  MPI_LockRankRemove(4);
  // A removed row is marked free by thread id -1 and the rows after it do not move up, so the
  // second rank 4 stays in row 1.
  EXPECT_EQ(g_stRankInfo[0].lThreadId, -1);  // the first of them
  EXPECT_EQ(g_stRankInfo[1].usRank, 4);
  MPI_LockRankRemove(7);  // not held: nothing happens
  EXPECT_EQ(RowsOfThisThread(), 1);
  // Another thread's ranks are its own.
  std::thread([] { MPI_LockRankCheck(1); }).join();
  EXPECT_EQ(RowsOfThisThread(), 1);
}

TEST_F(MpiRankTest, AFullTableRecordsNothingMore) {
  // Equal ranks are in order, so nothing is reported as a violation. The last five calls find no
  // free row, and the count stays at the size of the table.
  for (uint32_t i = 0; i < MPI_RANK_TABLE_ROWS + 5; ++i) MPI_LockRankCheck(10);
  EXPECT_EQ(RowsOfThisThread(), static_cast<int>(MPI_RANK_TABLE_ROWS));
}

}  // namespace
