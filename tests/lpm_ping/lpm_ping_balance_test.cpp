// Balancing of the heavy tasks: queued once per object, drained by the per-cycle count, objects
// gone while queued, a brought-forward task reaching all objects at once.
#include <gtest/gtest.h>

#include <cstring>

#include "lpm_disk.h"
#include "lpm_ping_fixture.h"

namespace pingtest {
namespace {

using lpmtest::LogCount;
using mpitest::KlogMark;

class PingBalanceTest : public PingTest {
 protected:
  // Disk i gets the number i and the uuid i + 1, so the recorded calls "4:d0", "4:d1" show the
  // order in which the disks were served.
  void Disks(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      NewDisk(i, "LUN-" + std::to_string(i), "ARRAY-SN-0001", static_cast<uint8_t>(i + 1));
    }
  }
  // Task 4 due in the next cycle with the given interval (its prior stays).
  void Expire4(uint32_t interval) {
    Record(LPM_PING_TASK_DISK_INFO);
    ASSERT_EQ(LPM_INTF_PingSetTaskTimeInterval(LPM_PING_TASK_DISK_INFO, interval), MPI_RET_OK);
  }
};

TEST_F(PingBalanceTest, SixtyFourQueuedEntriesRunInTheCycleTheyWereQueued) {
  Disks(64);
  Expire4(10000);
  Cycle();
  EXPECT_EQ(Calls("4:"), 64);
  // Up to 64 entries are taken in a single cycle, whatever the interval. One more switches to the
  // rate worked out from the interval, as the next test shows.
  EXPECT_EQ(g_pingTaskBalanceList[4].uiSingleCount, 64u);
  EXPECT_EQ(g_pingTaskBalanceList[4].uiTotalCount, 0u);
  // The flag is cleared when an entry runs; a flag left set would keep the disk out of the queue
  // at the next expiry.
  for (LPM_DISK_T* d : disks_) EXPECT_EQ(LPM_PingGetBalanceFlag(d->aucPendingPingTask, 4), 0);
}

TEST_F(PingBalanceTest, SixtyFiveEntriesDrainOnePerCycleAndAreNeverQueuedTwice) {
  Disks(65);
  Expire4(10000);
  KlogMark mark;
  Cycle();
  // In whole numbers 6500 / 10000 is 0, and the added 1 keeps the queue moving.
  EXPECT_EQ(g_pingTaskBalanceList[4].uiSingleCount, 1u);  // 65 x 100 / 10000 + 1
  EXPECT_EQ(LogCount(mark, "DEBUG", "Ping task id {4}, current total count {65}, single count {1}."), 1);
  EXPECT_EQ(g_calls, std::vector<std::string>{"4:d0"});
  // With the first cycle this makes 11 runs, d0 to d10, and leaves 54 of the 65 queued.
  for (int i = 0; i < 10; ++i) Cycle();
  EXPECT_EQ(Calls("4:"), 11);
  EXPECT_EQ(g_calls.back(), "4:d10") << "oldest first";
  // The next expiry finds 54 disks still queued: only the 11 that ran are queued again.
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeInterval(LPM_PING_TASK_DISK_INFO, 10000), MPI_RET_OK);
  Cycle();
  // The 54 waiting disks are skipped, the 11 that ran are queued again, and this cycle already
  // takes one: 64 remain.
  EXPECT_EQ(g_pingTaskBalanceList[4].uiTotalCount, 54u + 11u - 1u);
}

TEST_F(PingBalanceTest, ARemovedDiskIsReportedOnceAndItsEntryFreed) {
  Disks(66);
  Expire4(10000);
  Cycle();  // d0 ran, 65 wait
  LPM_DISK_T* gone = disks_[1];
  disks_.erase(disks_.begin() + 1);
  FreeDisk(gone);
  KlogMark mark;
  Cycle();
  EXPECT_EQ(LogCount(mark, "WARN", "Ping task {4} with prior {2} do not find the disk {1}."), 1);
  // The entry of the missing disk used up the only place in the cycle before, so d2 runs one cycle
  // later.
  Cycle();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"4:d0", "4:d2"}));
}

TEST_F(PingBalanceTest, EntriesOfGonePathsArraysAndPhysicalPathsAreDropped) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* p = AttachedPath(1, "ARRAY-SN-0001", 0);
  ASSERT_NE(p, nullptr);
  const uint32_t arrayId = p->pstPhyPath->uiArrayId;
  uint8_t bits[8] = {};
  LPM_PING_TASK_EXEC_T* e3 = Entry(3);
  ASSERT_EQ(LPM_PingInsertTaskToBalance(e3, bits, 0, 77), 1u);
  // The bit set by the first call is still there, so this call queues nothing although it returns
  // 1. Path 78 is queued by the call after the bits are cleared, which is why it is reported only
  // once below.
  ASSERT_EQ(LPM_PingInsertTaskToBalance(e3, bits, 0, 78), 1u) << "the bit set is the caller's";
  EXPECT_EQ(LPM_PingGetBalanceFlag(bits, 3), 1);
  std::memset(bits, 0, sizeof(bits));
  ASSERT_EQ(LPM_PingInsertTaskToBalance(e3, bits, 0, 78), 1u);
  // Array and physical path kinds, queued through a balanced entry of that kind.
  LPM_PING_TASK_EXEC_T arrayTask{};
  arrayTask.uiTaskId = 40;
  arrayTask.uiType = LPM_PING_TASK_TYPE_ARRAY;
  arrayTask.uiPrior.store(2);
  arrayTask.pfnRoutine = e3->pfnRoutine;
  LPM_PING_TASK_EXEC_T phyTask{};
  phyTask.uiTaskId = 42;
  phyTask.uiType = LPM_PING_TASK_TYPE_PHYPATH;
  phyTask.uiPrior.store(2);
  phyTask.pfnRoutine = e3->pfnRoutine;
  uint8_t other[8] = {};
  ASSERT_EQ(LPM_PingInsertTaskToBalance(&arrayTask, other, arrayId + 5, LPM_PING_BALANCE_NO_ID), 1u);
  ASSERT_EQ(LPM_PingInsertTaskToBalance(&phyTask, other, arrayId, 9999), 1u);
  // A normal cycle works out this count when it queues; here entries were inserted by hand, so it
  // is set high enough to empty each queue in one run.
  for (uint32_t id : {3u, 40u, 42u}) g_pingTaskBalanceList[id].uiSingleCount = 64;
  KlogMark mark;
  LPM_PingExcuteTaskFromTaskList();
  EXPECT_EQ(LogCount(mark, "WARN", "Ping task {3} with prior {2} do not find the path {77} of disk {0}."), 1);
  EXPECT_EQ(LogCount(mark, "WARN", "Ping task {3} with prior {2} do not find the path {78} of disk {0}."), 1);
  EXPECT_EQ(LogCount(mark, "WARN", "do not find the array {" + std::to_string(arrayId + 5) + "}."), 1);
  EXPECT_EQ(LogCount(mark, "WARN", "Ping task {42} with prior {2} do not find the phypath {9999}."), 1);
  for (uint32_t id : {3u, 40u, 42u}) EXPECT_EQ(g_pingTaskBalanceList[id].uiTotalCount, 0u);
}

TEST_F(PingBalanceTest, ABroughtForwardTaskRunsOnAllObjectsAtOnceThenBalancesAgain) {
  Disks(70);
  Expire4(10000);
  Cycle();                                // queued 70, ran d0
  // Setting the time count to 0 brings the task forward, and the next run then goes straight to
  // all objects instead of filling the queue.
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_DISK_INFO, 0), MPI_RET_OK);
  g_calls.clear();
  Cycle();                                // all 70 at once, plus one from the queue
  // All 70 disks run directly, and the queue still gives up its one entry: 71. The last call is
  // d1, the oldest one waiting, so the queue is served after the direct run.
  EXPECT_EQ(Calls("4:"), 71);
  EXPECT_EQ(Entry(4)->uiPrior.load(), 2u) << "balanced again after that run";
  EXPECT_EQ(g_calls.back(), "4:d1");
}

TEST_F(PingBalanceTest, AnEveryCycleTaskDrainsItsWholeQueueEachCycle) {
  Disks(65);
  // An interval of 0 cannot be used as a divisor for the per-cycle count, so the queue is emptied
  // completely: 65 calls after one cycle, 130 after two.
  Expire4(0);
  KlogMark mark;
  Cycle();
  EXPECT_EQ(Calls("4:"), 65);
  Cycle();
  EXPECT_EQ(Calls("4:"), 130);
  EXPECT_EQ(LogCount(mark, "WARN", "single execute task count equal zero"), 0);
}

TEST_F(PingBalanceTest, ThePredicateKeepsObjectsOutOfTheQueue) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* active = AttachedPath(1, "ARRAY-SN-0001", 0);
  ASSERT_NE(active, nullptr);
  // The recorder replaces only the routine here; the task's own predicate stays and decides which
  // paths are queued.
  Record(3, /*keepPredicate=*/true);
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeInterval(3, 10000), MPI_RET_OK);
  Cycle();
  EXPECT_EQ(Calls("3:"), 0) << "an active path needs no lun-fault test";
  MPI_AtomicSet(&active->stPathState, QRV_PATH_FAILED);
  MPI_AtomicSet(&active->stLunState, QRV_PATH_LUN_STATE_FAULT);
  // The first cycle used up the expiry, so the interval is set again to make task 3 due with the
  // path now FAILED and its LUN in FAULT.
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeInterval(3, 10000), MPI_RET_OK);
  Cycle();
  EXPECT_EQ(Calls("3:"), 1);
  MPI_AtomicSet(&active->stPathState, QRV_PATH_ACTIVE);
  MPI_AtomicSet(&active->stLunState, QRV_PATH_LUN_STATE_NORMAL);
}

}  // namespace
}  // namespace pingtest
