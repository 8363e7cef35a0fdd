// Task 5 on the path checking scheduler: without a hold it keeps its 600 s interval; a hold makes
// it due at the hold's deadline in whole seconds, where it ends the hold.
#include <gtest/gtest.h>

#include "khost/clock.h"
#include "lpm_holdon.h"
#include "lpm_ping_fixture.h"

namespace {

using pingtest::PingTest;

TEST_F(PingTest, Task5RunsAtTheEarliestHoldDeadline) {
  LPM_DISK_T* d = NewDisk(0, "LUN-H", "ARRAY-SN-0005", 5);
  LPM_INTF_HoldOnDiskAlloc(d);
  MPI_AtomicSet(&d->stDiskState, QRV_DISK_ACTIVE);
  LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
  Cycle();
  EXPECT_EQ(Entry(LPM_PING_TASK_DISK_HOLDON)->iTimeInterval.load(), 600000);

  d->iHoldOnTime = 10000;
  MPI_FlagWriteLock(&d->stDiskRwLock);
  ASSERT_EQ(LPM_INTF_HoldOnStartPend(d), 1);
  MPI_FlagWriteUnlock(&d->stDiskRwLock);
  Cycle();
  const int32_t interval = Entry(LPM_PING_TASK_DISK_HOLDON)->iTimeInterval.load();
  EXPECT_GE(interval, 9000);
  EXPECT_LE(interval, 11000);
  EXPECT_EQ(LPM_HoldOnState(d), QRV_DISK_IN_HOLDON);

  for (int i = 0; i < 12 && LPM_HoldOnState(d) == QRV_DISK_IN_HOLDON; ++i) Cycle(1000);
  EXPECT_EQ(LPM_HoldOnState(d), QRV_DISK_OUT_HOLDON);
  Cycle();
  EXPECT_EQ(Entry(LPM_PING_TASK_DISK_HOLDON)->iTimeInterval.load(), 600000);
}

}  // namespace
