// A disk's life against the works of the path manager's queue: the detach that the end of a hold
// queues names the disk, so a detach that frees the disk first withdraws it, and nothing runs on
// a freed disk.
#include <thread>

#include "attach_fixture.h"
#include "queue_gate.h"

namespace lpmtest {
namespace {

// The hold of a disk whose only path went has ended and queued its detach, behind the attach of
// a new path of the same LUN; that path's detach (at the head of the queue) then takes the disk
// away before the queued detach runs.
TEST_F(AttachTest, ADiskThatGoesBeforeItsQueuedDetachLeavesNoWorkOnIt) {
  LPM_PATH_T* a = AttachNow(Offer(30, 0));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE; }));
  LPM_DISK_T* disk = DiskOf(a);
  ASSERT_NE(disk, nullptr);
  const std::string id = "{" + std::to_string(disk->uiDiskId) + "}";
  paths_.clear();
  g_ucAttachHoldOnStarts = 1;
  ASSERT_EQ(LPM_INTF_PMPathHookDetach(a), MPI_RET_OK);
  LPM_INTF_PMPathHookFree(a);
  ASSERT_EQ(INTF_LPM_GetDisksCount(), 1u) << "held, the disk stays without a path";
  USI_WORKQUEUE_T* queue = INTF_LPM_GetPathManagerWkq();

  QueueGate first, second;
  first.Queue();
  ASSERT_TRUE(first.WaitHeld());
  LPM_PATH_T* b = AttachNow(Offer(30, 1, "21000024ff3a1b02"));
  second.Queue();
  LPM_INTF_PMDiskDoDetachInPathMgtWq(disk);  // the hold's end
  ASSERT_EQ(USI_INTF_WorkQueueGetWorksCount(queue), 3u) << "attach, gate, detach of the disk";
  first.Open();
  ASSERT_TRUE(second.WaitHeld());
  ASSERT_EQ(DiskOf(b), disk) << "the new path joined the held disk";

  mpitest::KlogMark mark;
  g_ucAttachHoldOnStarts = 0;
  paths_.clear();
  std::thread detach([b] { EXPECT_EQ(LPM_INTF_PMPathHookDetach(b), MPI_RET_OK); });
  ASSERT_TRUE(WaitFor([&] { return USI_INTF_WorkQueueGetWorksCount(queue) == 2; }));
  second.Open();
  detach.join();
  LPM_INTF_PMPathHookFree(b);
  QueueGate last;  // queued behind whatever the detach left
  last.Queue();
  last.Open();
  ASSERT_TRUE(last.WaitDone());

  EXPECT_EQ(mark.Count("Remove virtual disk: LUN name"), 1);
  EXPECT_EQ(INTF_LPM_GetDisksCount(), 0u);
  // Nothing looked at the disk once it was gone.
  EXPECT_EQ(mark.Count("start to detach a disk " + id), 1);
  EXPECT_EQ(mark.Count("the disk is not removable"), 0);
  EXPECT_EQ(mark.Count("is left to its queued detach"), 0);
}

}  // namespace
}  // namespace lpmtest
