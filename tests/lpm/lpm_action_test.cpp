// The path manager's start table in-process: its rows in order, the rollback of a failing row,
// and the disk hold-on row whose stop waits in 2000 ms rounds while a disk is left.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drv_test_util.h"
#include "ioctl_registry.h"
#include "khost/clock.h"
#include "khost/mem.h"
#include "kls_log.h"
#include "lpm_action.h"
#include "lpm_disk.h"
#include "lpm_test_fixture.h"
#include "usi.h"
#include "lpm_pm.h"

namespace {

using lpmtest::LogCount;
using mpitest::KlogMark;

class LpmStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INTF_KLS_SetLevel(KLS_LOG_INFO);
    live_ = MPI_GetAllocMemory();
    ASSERT_EQ(INTF_IOCTL_Init(), MPI_RET_OK);
    // The command row creates its work queue.
    ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
  }
  void TearDown() override {
    INTF_USI_Fini();
    INTF_IOCTL_Fini();
    kh::mem_fail_reset();
    EXPECT_EQ(MPI_GetAllocMemory(), live_);
    kh::clock_set_factor(1);
  }
  static LPM_DISK_T* AddDisk(uint32_t id) {
    auto* d = static_cast<LPM_DISK_T*>(MPI_ZMemAlloc(sizeof(LPM_DISK_T), kh::GFP_KERNEL));
    EXPECT_EQ(MPI_DiyRemoveLockInit(&d->stRemoveLock), MPI_RET_OK);
    EXPECT_EQ(MPI_FlagRwLockRankedInitialize(&d->stDiskRwLock, LPM_LOCK_RANK_DISK), MPI_RET_OK);
    USI_ListInit(&d->stList);
    USI_ListInit(&d->stTpgList);
    d->uiDiskId = id;
    LPM_PMDiskAdd(d);
    return d;
  }
  static void RemoveDisk(LPM_DISK_T* d) {
    LPM_PMDiskDelete(d);
    ASSERT_EQ(MPI_DiyRemoveLockRemove(&d->stRemoveLock), MPI_RET_OK);
    MPI_DiyRemoveLockDestroy(&d->stRemoveLock);
    MPI_MemFree(d, sizeof(LPM_DISK_T));
  }
  int64_t live_ = 0;
};

TEST_F(LpmStartTest, TenRowsStartInOrderAndStopAsListed) {
  const char* names[] = {"reliability", "vsd", "lbs", "Scsi", "Array", "Disk", "PM", "Path", "Ping", "Ioctl"};
  for (uint32_t i = 0; i < LPM_ACTION_COUNT; ++i) EXPECT_STREQ(g_lpmAction[i].acName, names[i]);
  KlogMark start;
  ASSERT_EQ(INTF_LPM_Init(), MPI_RET_OK);
  EXPECT_EQ(LogCount(start, "INFO", "LPM initialized"), 1);
  KlogMark stop;
  INTF_LPM_Fini();
  EXPECT_EQ(LogCount(stop, "INFO", "LPM exited"), 1);
}

TEST_F(LpmStartTest, AFailingDiskRowUndoesTheRowsBeforeIt) {
  // With informational lines off the rows before it allocate atomically only for their worker
  // threads (the reliability row's link-test queue among them; the command row's work queue logs
  // from its own thread) and the host-key load warns twice (no configuration store here): the
  // next atomic allocation is the disk layer's first snapshot buffer.
  kh::mem_fail_inject(kh::MemClass::kAtomic, 27, 1);
  KlogMark mark;
  EXPECT_EQ(INTF_LPM_Init(), MPI_RET_FAIL);
  kh::mem_fail_reset();
  EXPECT_EQ(LogCount(mark, "ERROR", "Allocate Disk memory fail"), 1);
  EXPECT_EQ(LogCount(mark, "ERROR", "LPM Disk initializes Fail."), 1);
  EXPECT_EQ(LogCount(mark, "INFO", "LPM initialized"), 0);
  // Everything started was stopped again: a second start succeeds from scratch.
  ASSERT_EQ(INTF_LPM_Init(), MPI_RET_OK);
  INTF_LPM_Fini();
}

TEST_F(LpmStartTest, HoldOnStopWaitsInRoundsWhileADiskIsLeft) {
  ASSERT_EQ(INTF_LPM_Init(), MPI_RET_OK);
  kh::clock_set_factor(0);
  ASSERT_EQ(INTF_LPM_DiskHoldOn_Init(), MPI_RET_OK);
  LPM_DISK_T* disk = AddDisk(3);
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    INTF_LPM_DiskHoldOn_Fini();
    done.store(true);
  });
  // Several rounds pass while the disk is there, and the stop does not return.
  for (uint64_t ms = 0; ms < 3 * LPM_HOLDON_FINI_WAIT_MS && !done.load(); ms += 100) {
    drvtest::StepMs(100);
    drvtest::WaitUntil([&] { return done.load(); }, 0.002);
  }
  EXPECT_FALSE(done.load());
  RemoveDisk(disk);
  EXPECT_TRUE(drvtest::StepUntil([&] { return done.load(); }, 2 * LPM_HOLDON_FINI_WAIT_MS, 100));
  stopper.join();
  kh::clock_set_factor(1);  // work queues stop on the running clock
  INTF_LPM_Fini();
}

}  // namespace
