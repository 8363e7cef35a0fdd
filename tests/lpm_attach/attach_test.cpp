// Attach, limits and detach of logical paths through the path manager's queue, over a scripted
// vendor driver: the works run on the queue's own worker, the test waits for their effects and
// steps khost's clock for retries.
#include "lpm_path_release.h"
#include "attach_fixture.h"

namespace lpmtest {
namespace {

// Both paths belong to one LUN but sit in different TPGs, so they must end up sharing one disk and
// one array while the disk counts two TPGs.
TEST_F(AttachTest, FirstPathMakesTheTopologyAndOneVlunAndTheSecondJoinsIt) {
  mpitest::KlogMark mark;
  LPM_PATH_T* a = AttachNow(Offer(1, 0));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE; }));
  LPM_PATH_T* b = AttachNow(Offer(1, 1, "21000024ff3a1b02"));
  ASSERT_TRUE(WaitFor([&] { return State(b) == QRV_PATH_ACTIVE; }));
  // A path can be seen as ACTIVE while its attach work is still finishing. Waiting for both finish
  // lines first keeps the counts and the work list check below from being read too early.
  ASSERT_TRUE(WaitFor([&] { return LogCount(mark, "INFO", "Finish attach path") == 2; }));
  LPM_DISK_T* disk = DiskOf(a);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(DiskOf(b), disk);
  EXPECT_EQ(disk->uiNumOfPaths, 2u);
  EXPECT_EQ(disk->uiNumOfTpgs, 2u);
  EXPECT_EQ(MPI_AtomicRead(&disk->stDiskState), QRV_DISK_ACTIVE);
  // The scripted creation reports success without handing out a vlun, and the disk turns ACTIVE
  // all the same. The double counts its creation calls, so 1 shows that the second path joined
  // without asking again.
  EXPECT_EQ(g_stAttachVLun.uiCreateCalls, 1u) << "only the first path asks for a vlun";
  EXPECT_EQ(mark.Count("Add a path to disk {"), 2);
  EXPECT_EQ(mark.Count("Create virtual disk:"), 1);
  EXPECT_EQ(a->pstTpg->pstCurrentPath, a);
  EXPECT_EQ(INTF_LPM_ArraysCountGet(), 1u);
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(0), LPM_ATTACH_WORK_NONE);
  // The array's interface information is refreshed by the probing task after an attach.
  ASSERT_NE(a->pstPhyPath, nullptr);
  EXPECT_EQ(a->pstPhyPath->pstArray->bIntfUpdate, 1);
}

// The attach fails at its first step, reading the basic information, so the path stays in INIT and
// its work stays queued with one retry counted.
TEST_F(AttachTest, FailedAttachIsRetriedAtTheIntervalAndReportedByItsRetries) {
  g_script.basicInfo = MPI_RET_FAIL;
  LPM_PATH_T* p = AttachNow(Offer(2, 0));
  ASSERT_TRUE(WaitFor([&] { return g_script.basicInfoCalls == 1; }));
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_INIT));
  // The argument is the number of retries allowed, and the work is over it only when its count is
  // greater. After one failure the count is 1, so asking with 1 still answers pending.
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(1), LPM_ATTACH_WORK_PENDING);
  // The clock stops 500 ms short of the interval, and the short real sleep gives the worker time
  // to run an attach that came too early.
  PassMs(LPM_PATH_ATTACH_RETRY_DEFAULT_MS - 500);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_script.basicInfoCalls, 1u) << "not before the interval";
  ASSERT_TRUE(PassUntil([&] { return g_script.basicInfoCalls == 2; }, 5000));
  mpitest::KlogMark mark;
  // The second failure raises the count to 2, which is over the allowed 1. The mark is taken just
  // before this query, so the line counted below belongs to it.
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(1), LPM_ATTACH_WORK_OVER_RETRIED);
  EXPECT_EQ(LogCount(mark, "INFO", "attach retry count {2} over allowed count {1}"), 1);
  g_script.basicInfo = MPI_RET_OK;
  // The next retry can be a full interval away, so the bound of two intervals leaves room for it.
  ASSERT_TRUE(PassUntil([&] { return State(p) == QRV_PATH_ACTIVE; }, 2 * LPM_PATH_ATTACH_RETRY_DEFAULT_MS));
  // The work leaves the list just after the path turns active, on the queue's worker.
  EXPECT_TRUE(WaitFor([&] { return LPM_INTF_CheckPathAttachWorkStatus(0) == LPM_ATTACH_WORK_NONE; }));
}

TEST_F(AttachTest, DetachCancelsAWaitingAttachAndLeavesNoTopology) {
  g_script.basicInfo = MPI_RET_FAIL;
  LPM_PATH_T* p = Offer(3, 0);
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(p), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return g_script.basicInfoCalls == 1; }));
  // The mark is set once the first attempt has been made, so the cancel line counted below comes
  // from the detach.
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(p), MPI_RET_OK);
  EXPECT_EQ(LogCount(mark, "INFO", "only need to cancel attaching for path"), 1);
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_REMOVING));
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(0), LPM_ATTACH_WORK_NONE);
  // The clock moves well past the time the retry was due. If the detach had left the work queued,
  // the worker would now read the basic information a second time.
  StepMs(LPM_PATH_ATTACH_RETRY_DEFAULT_MS * 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_script.basicInfoCalls, 1u) << "the killed work never runs again";
  // The basic information never arrived, so no disk was made and the detach has no join to undo.
  EXPECT_EQ(INTF_LPM_GetDisksCount(), 0u);
  LPM_INTF_PMPathHookFree(p);
}

// While the driver lets go of all its paths (unload, upgrade) a waiting attach sends nothing and
// counts no retry; the release's detach cancels it as any waiting attach.
TEST_F(AttachTest, AWaitingAttachSendsNothingWhileThePathsAreLetGoOf) {
  g_script.basicInfo = MPI_RET_FAIL;
  LPM_PATH_T* p = Offer(5, 0);
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(p), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return g_script.basicInfoCalls == 1; }));
  // The flag is set after the first attempt was made, so there is already a work waiting for its
  // retry when the release begins.
  LPM_INTF_SetReleasingAllPaths(1);
  StepMs(LPM_PATH_ATTACH_RETRY_DEFAULT_MS * 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_script.basicInfoCalls, 1u);
  // Three intervals have passed. Had the held-back runs been counted as retries, the count would
  // be over 1 and the answer would be over-retried instead of pending.
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(1), LPM_ATTACH_WORK_PENDING);
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(p), MPI_RET_OK);
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(0), LPM_ATTACH_WORK_NONE);
  // The flag is global and would hold back the attaches of later tests, so it is cleared again,
  // but only after the detach has taken the waiting work off the list.
  LPM_INTF_SetReleasingAllPaths(0);
  LPM_INTF_PMPathHookFree(p);
}

TEST_F(AttachTest, LastPathDetachRemovesDiskTpgAndArray) {
  mpitest::KlogMark mark;
  LPM_PATH_T* a = AttachNow(Offer(4, 0));
  LPM_PATH_T* b = AttachNow(Offer(4, 0, "21000024ff3a1b02"));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE && State(b) == QRV_PATH_ACTIVE; }));
  // Both paths are in TPG 0. The pointer is kept now because path a leaves the TPG below, and it
  // is read again only while b is still a member.
  LPM_TPG_T* tpg = a->pstTpg;
  ASSERT_EQ(tpg->pstCurrentPath, a);
  // The test detaches and frees both paths itself, so they are taken off the fixture's list first.
  paths_.clear();
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(a), MPI_RET_OK);
  EXPECT_EQ(tpg->pstCurrentPath, b) << "the first remaining path becomes current";
  EXPECT_EQ(INTF_LPM_GetDisksCount(), 1u);
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(b), MPI_RET_OK);
  EXPECT_EQ(mark.Count("Delete a path from disk"), 2);
  // Two paths are deleted but the virtual disk is removed once, with the last of them. The
  // scripted hold-on answer is 0 by default, so the disk is let go at once.
  EXPECT_EQ(mark.Count("Remove virtual disk: LUN name"), 1);
  EXPECT_EQ(INTF_LPM_GetDisksCount(), 0u);
  EXPECT_EQ(LPM_PMGetValidArrayNumber(), 0u);
  LPM_INTF_PMPathHookFree(a);
  LPM_INTF_PMPathHookFree(b);
}

TEST_F(AttachTest, PathOverTheDiskLimitIsParkedAndComesBackAfterADetach) {
  LPM_PATH_T* a = AttachNow(Offer(5, 0));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE; }));
  LPM_DISK_T* disk = DiskOf(a);
  // The disk counts as full; one more path of its LUN is refused.
  disk->uiNumOfPaths = LPM_SPEC_MAX_PATHS_PER_DISK;
  LPM_PATH_T* over = AttachNow(Offer(5, 1, "21000024ff3a1b02"));
  ASSERT_TRUE(WaitFor([&] { return over->uiOverSpecType == LPM_OVER_SPEC_DISK_PATH; }));
  // A parked path has no work in the queue, so the attach status is idle although the path is not
  // attached. It shows up in the limits answer instead.
  ASSERT_TRUE(WaitFor([&] { return LPM_INTF_CheckPathAttachWorkStatus(0) == LPM_ATTACH_WORK_NONE; }));
  VXIOC_DATA_PATH_SPEC_ST limits{};
  INTF_LPM_GetSpecificationInfo(&limits);
  EXPECT_EQ(limits.ullOverSpecPaths, 1u);
  EXPECT_EQ(limits.aucOverSpecKind[LPM_OVER_SPEC_DISK_PATH], 1);
  EXPECT_EQ(State(over), static_cast<uint32_t>(QRV_PATH_INIT));

  // A third path is detached: the parked one is queued again and attached 90 s later.
  LPM_PATH_T* c = Offer(6, 0, "21000024ff3a1b03");
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(c), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return State(c) == QRV_PATH_ACTIVE; }));
  // The made-up count goes back to the one real path before the detach below queues the parked
  // path again. With the disk still counted as full, that path would be refused once more. Path c
  // is on another LUN, so a detach need not be on the full disk to bring the parked path back.
  disk->uiNumOfPaths = 1;
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(c), MPI_RET_OK);
  LPM_INTF_PMPathHookFree(c);
  ASSERT_TRUE(WaitFor([&] { return LPM_INTF_CheckPathAttachWorkStatus(0) == LPM_ATTACH_WORK_PENDING; }));
  limits = {};
  INTF_LPM_GetSpecificationInfo(&limits);
  EXPECT_EQ(limits.ullOverSpecPaths, 1u) << "queued again, still counted";
  // One second before the delay ends the path must still be in INIT; the wait below then covers
  // that last second with time to spare.
  PassMs(LPM_OVER_SPEC_ATTACH_DELAY_MS - 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(State(over), static_cast<uint32_t>(QRV_PATH_INIT));
  ASSERT_TRUE(PassUntil([&] { return State(over) == QRV_PATH_ACTIVE; }, 10000));
  EXPECT_EQ(over->uiOverSpecType, LPM_OVER_SPEC_NONE);
  limits = {};
  INTF_LPM_GetSpecificationInfo(&limits);
  EXPECT_EQ(limits.ullOverSpecPaths, 0u);
  EXPECT_EQ(DiskOf(over), disk);
}

TEST_F(AttachTest, DetachOfAParkedPathOnlyTakesItOffTheList) {
  LPM_PATH_T* a = AttachNow(Offer(7, 0));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE; }));
  DiskOf(a)->uiNumOfPaths = LPM_SPEC_MAX_PATHS_PER_DISK;
  LPM_PATH_T* over = Offer(7, 1, "21000024ff3a1b02");
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(over), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return over->uiOverSpecType == LPM_OVER_SPEC_DISK_PATH; }));
  // The kind set on the path does not yet prove that the path is on the parked list, and the
  // detach below must find it there, so the test waits for the list count too.
  ASSERT_TRUE(WaitFor([&] { return LPM_GetPathOverSpecificationCount() == 1; }));
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(over), MPI_RET_OK);
  EXPECT_EQ(LogCount(mark, "INFO", "only need to cancel over specification"), 1);
  EXPECT_EQ(LPM_GetPathOverSpecificationCount(), 0u);
  // The parked path never joined the disk, so its detach must not run the removal from a disk.
  EXPECT_EQ(mark.Count("Delete a path from disk"), 0);
  EXPECT_EQ(State(over), static_cast<uint32_t>(QRV_PATH_REMOVING));
  DiskOf(a)->uiNumOfPaths = 1;
  LPM_INTF_PMPathHookFree(over);
}

// A refused creation (no completion) or a refused join (completion 1052) puts the disk back to
// ALLOC without a vlun, so that the next path asks again.
TEST_F(AttachTest, RefusedVlunCreationPutsTheDiskBackToAlloc) {
  struct Case {
    MPI_RESULT_E ret;
    uint32_t done;
  };
  // In the first case the double returns the refusal without calling the completion, so its second
  // value is unused. In the other two the creation is accepted and the completion then brings the
  // failure.
  const Case cases[] = {{MPI_RET_FAIL, MPI_RET_OK}, {MPI_RET_OK, MPI_RET_NOTHING_DONE}, {MPI_RET_OK, MPI_RET_FAIL}};
  uint8_t lun = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "return " << c.ret << " done " << c.done);
    // Setting the whole script again also puts the call counter back to 0, so the wait for one
    // creation call holds in each round.
    g_stAttachVLun = {c.ret, c.done, 0, 0, nullptr, 0};
    // Each round takes a new LUN (10, 11, 12), so a new disk is made and asks for its own vlun.
    LPM_PATH_T* p = AttachNow(Offer(lun++, 0));
    ASSERT_TRUE(WaitFor([&] { return g_stAttachVLun.uiCreateCalls == 1 && State(p) == QRV_PATH_ACTIVE; }));
    ASSERT_TRUE(WaitFor([&] { return LPM_INTF_CheckPathAttachWorkStatus(0) == LPM_ATTACH_WORK_NONE; }));
    // The path itself is ACTIVE although the creation failed: only the disk goes back, and it
    // keeps its path.
    EXPECT_EQ(MPI_AtomicRead(&DiskOf(p)->stDiskState), QRV_DISK_ALLOC);
    EXPECT_EQ(DiskOf(p)->pstVLun, nullptr);
  }
}

TEST_F(AttachTest, DiskNameTakesAtMostEightyBytesAndTheAliasEndsInItsRoom) {
  // The scripted name is far longer than either field. The array name is cut at 80 characters, and
  // the alias must leave the last byte of its room for the closing zero.
  g_script.nameLen = 5000;
  LPM_PATH_T* p = AttachNow(Offer(20, 0));
  ASSERT_TRUE(WaitFor([&] { return State(p) == QRV_PATH_ACTIVE; }));
  LPM_DISK_T* disk = DiskOf(p);
  EXPECT_EQ(std::strlen(disk->szArrayName), 80u);
  EXPECT_EQ(std::strlen(disk->szDiskAlias), LPM_DISK_ALIAS_LEN - 1);
}

}  // namespace
}  // namespace lpmtest
