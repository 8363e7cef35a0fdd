// The limits of the attach work and its undo: the per-TPG path limit, the vlun limit that still
// takes paths of an existing LUN, the limits answer once a parked path is detached, and a path
// whose physical path cannot be attached (its array cannot be made), which is taken apart and
// attached again once it can.
#include "attach_fixture.h"

namespace lpmtest {
namespace {

VXIOC_DATA_PATH_SPEC_ST Limits() {
  VXIOC_DATA_PATH_SPEC_ST limits{};
  INTF_LPM_GetSpecificationInfo(&limits);
  return limits;
}

// The 129th path of a TPG is parked with the TPG kind; a path of a TPG the disk does not have
// yet is not held to it. Detaching the parked path leaves nothing in the limits answer.
TEST_F(AttachTest, PathOverTheTpgLimitIsParkedAndANewTpgIsNot) {
  LPM_PATH_T* a = AttachNow(Offer(40, 0));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE; }));
  LPM_TPG_T* tpg = a->pstTpg;
  tpg->uiNumOfPaths = LPM_SPEC_MAX_PATHS_PER_TPG;
  LPM_PATH_T* over = Offer(40, 0, "21000024ff3a1b02");
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(over), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return over->uiOverSpecType == LPM_OVER_SPEC_TPG_PATH; }));
  LPM_PATH_T* other = AttachNow(Offer(40, 1, "21000024ff3a1b03"));
  ASSERT_TRUE(WaitFor([&] { return State(other) == QRV_PATH_ACTIVE; })) << "a new TPG is not full";
  EXPECT_EQ(other->uiOverSpecType, LPM_OVER_SPEC_NONE);
  ASSERT_TRUE(WaitFor([&] { return LPM_GetPathOverSpecificationCount() == 1; }));
  VXIOC_DATA_PATH_SPEC_ST limits = Limits();
  EXPECT_EQ(limits.ullOverSpecPaths, 1u);
  EXPECT_EQ(limits.aucOverSpecKind[LPM_OVER_SPEC_TPG_PATH], 1);
  EXPECT_EQ(limits.aucOverSpecKind[LPM_OVER_SPEC_DISK_PATH], 0);
  EXPECT_EQ(State(over), static_cast<uint32_t>(QRV_PATH_INIT));

  EXPECT_EQ(LPM_INTF_PMPathHookDetach(over), MPI_RET_OK);
  LPM_INTF_PMPathHookFree(over);
  limits = Limits();
  EXPECT_EQ(limits.ullOverSpecPaths, 0u);
  EXPECT_EQ(limits.aucOverSpecKind[LPM_OVER_SPEC_TPG_PATH], 0);
  tpg->uiNumOfPaths = 1;
}

// A parked path queued again counts in the limits answer until its attach runs. Detached before
// that, its attach is cancelled and it counts no more; a path whose attach waits for an ordinary
// retry counts neither before nor after its detach.
TEST_F(AttachTest, DetachWhileQueuedAgainTakesThePathOutOfTheLimits) {
  LPM_PATH_T* a = AttachNow(Offer(45, 0));
  ASSERT_TRUE(WaitFor([&] { return State(a) == QRV_PATH_ACTIVE; }));
  LPM_DISK_T* disk = DiskOf(a);
  disk->uiNumOfPaths = LPM_SPEC_MAX_PATHS_PER_DISK;
  LPM_PATH_T* over = Offer(45, 1, "21000024ff3a1b02");
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(over), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return LPM_GetPathOverSpecificationCount() == 1; }));

  // Another disk's path goes: the parked path is queued again, to be attached 90 s later.
  LPM_PATH_T* c = Offer(46, 0, "21000024ff3a1b03");
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(c), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return State(c) == QRV_PATH_ACTIVE; }));
  disk->uiNumOfPaths = 1;
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(c), MPI_RET_OK);
  LPM_INTF_PMPathHookFree(c);
  ASSERT_TRUE(WaitFor([&] { return LPM_GetPathOverSpecificationCount() == 0; }));
  EXPECT_EQ(Limits().ullOverSpecPaths, 1u) << "queued again, still counted";

  // A path of a new LUN whose basic information cannot be read waits for its retry.
  g_script.basicInfo = MPI_RET_FAIL;
  g_script.basicInfoCalls = 0;
  LPM_PATH_T* waiting = Offer(47, 0, "21000024ff3a1b04");
  ASSERT_EQ(LPM_INTF_PMPathHookAttach(waiting), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([&] { return g_script.basicInfoCalls >= 1 && State(waiting) == QRV_PATH_INIT; }));
  EXPECT_EQ(Limits().ullOverSpecPaths, 1u);
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_INTF_PMPathHookDetach(waiting), MPI_RET_OK);
  LPM_INTF_PMPathHookFree(waiting);
  EXPECT_EQ(Limits().ullOverSpecPaths, 1u) << "an ordinary retry was never counted";

  EXPECT_EQ(LPM_INTF_PMPathHookDetach(over), MPI_RET_OK);
  EXPECT_EQ(LogCount(mark, "INFO", "only need to cancel attaching"), 2);
  VXIOC_DATA_PATH_SPEC_ST limits = Limits();
  EXPECT_EQ(limits.ullOverSpecPaths, 0u);
  EXPECT_EQ(limits.aucOverSpecKind[LPM_OVER_SPEC_DISK_PATH], 0);
  EXPECT_EQ(over->uiOverSpecType, LPM_OVER_SPEC_NONE);
  // The cancelled attach never runs.
  g_script.basicInfo = MPI_RET_OK;
  PassMs(LPM_OVER_SPEC_ATTACH_DELAY_MS + 1000);
  EXPECT_EQ(State(over), static_cast<uint32_t>(QRV_PATH_REMOVING));
  EXPECT_EQ(disk->uiNumOfPaths, 1u);
  EXPECT_EQ(Limits().ullOverSpecPaths, 0u);
  LPM_INTF_PMPathHookFree(over);
}

// With 16384 vluns a path of a LUN that has a vlun is still taken; a path of a new LUN is parked
// with the vlun kind; one vlun fewer and the new LUN is taken too.
TEST_F(AttachTest, AtTheVlunLimitOnlyPathsOfLunsWithAVlunAreTaken) {
  LPM_PATH_T* known = Offer(41, 0);
  g_stAttachVLun.pcVlunSn = known->aucSn;
  g_stAttachVLun.iVlunCount = static_cast<int32_t>(LPM_SPEC_MAX_VLUNS);
  AttachNow(known);
  ASSERT_TRUE(WaitFor([&] { return State(known) == QRV_PATH_ACTIVE; }));
  LPM_PATH_T* fresh = AttachNow(Offer(42, 0));
  ASSERT_TRUE(WaitFor([&] { return fresh->uiOverSpecType == LPM_OVER_SPEC_VLUN; }));
  ASSERT_TRUE(WaitFor([&] { return LPM_GetPathOverSpecificationCount() == 1; }));
  EXPECT_EQ(Limits().aucOverSpecKind[LPM_OVER_SPEC_VLUN], 1);
  EXPECT_EQ(State(fresh), static_cast<uint32_t>(QRV_PATH_INIT));

  g_stAttachVLun.iVlunCount = static_cast<int32_t>(LPM_SPEC_MAX_VLUNS) - 1;
  LPM_PATH_T* below = AttachNow(Offer(43, 0));
  ASSERT_TRUE(WaitFor([&] { return State(below) == QRV_PATH_ACTIVE; }));
  EXPECT_EQ(below->uiOverSpecType, LPM_OVER_SPEC_NONE);
}

// The physical path of a joined path cannot be attached (no array id is left): the path is taken
// off its TPG again, leaving no disk behind, and is back in INIT with its attach retried at the
// interval; once arrays can be made again it attaches.
TEST_F(AttachTest, FailedPhysicalPathAttachUndoesTheJoinAndIsRetried) {
  // The retry comes only when the test steps the clock: a slow machine cannot make it run before
  // the array id is given back.
  mpitest::FrozenClock frozen;
  mpitest::KlogMark mark;
  const uint32_t next = g_uiLPMArrayId;
  g_uiLPMArrayId = LPM_MAX_ARRAY_ID + 1;
  LPM_PATH_T* p = AttachNow(Offer(44, 0));
  ASSERT_TRUE(WaitFor([&] { return mark.Count("attach phy path for path") == 1; }));
  // The log line comes before the undo, and the path is in INIT and its work pending all through
  // the first attach: the retry is counted only once the undo is done, so wait for that count.
  ASSERT_TRUE(WaitFor([&] { return LPM_INTF_CheckPathAttachWorkStatus(0) == LPM_ATTACH_WORK_OVER_RETRIED; }));
  EXPECT_EQ(State(p), QRV_PATH_INIT);
  EXPECT_EQ(LPM_INTF_CheckPathAttachWorkStatus(1), LPM_ATTACH_WORK_PENDING);
  EXPECT_EQ(p->pstTpg, nullptr);
  EXPECT_EQ(INTF_LPM_GetDisksCount(), 0u);
  EXPECT_EQ(LPM_PMGetValidArrayNumber(), 0u);
  g_uiLPMArrayId = next;
  ASSERT_TRUE(PassUntil([&] { return State(p) == QRV_PATH_ACTIVE; }, 2 * LPM_PATH_ATTACH_RETRY_DEFAULT_MS));
  EXPECT_NE(DiskOf(p), nullptr);
  EXPECT_EQ(mark.Count("attach phy path for path"), 1);
}

}  // namespace
}  // namespace lpmtest
