// Physical path status: its events, the state rule that carries it into the logical paths, the
// order of link-down flags and states, the reported status, and the walk over an array.
#include <gtest/gtest.h>

#include <cstring>

#include "lpm_array.h"
#include "lpm_path_fixture.h"
#include "lpm_phypath_status.h"
#include "mpi_test_env.h"

namespace lpmtest {
namespace {

class PhyStatusTest : public PathTest {
 protected:
  // Three logical paths of three LUNs on one physical path.
  void ThreePaths() {
    for (uint8_t lun = 1; lun <= 3; ++lun) {
      LPM_PATH_T* p = AttachedPath(lun, "ARRAY-SN-0001", 0);
      ASSERT_NE(p, nullptr);
      paths[lun - 1] = p;
    }
    ASSERT_EQ(paths[0]->uiPathId, paths[2]->uiPathId);
    id = paths[0]->uiPathId;
  }
  LPM_PATH_T* paths[3] = {};
  uint32_t id = 0;
};

TEST_F(PhyStatusTest, StatusChangeWritesItsEventOnlyOnAChange) {
  ThreePaths();
  mpitest::KlogMark mark;
  LPM_INTF_PhyPathStatusSet(id, LPM_PHYPATH_STATUS_ACTIVE);
  EXPECT_EQ(mark.Count("Physical path becomes"), 0) << "already active";
  LPM_INTF_PhyPathStatusSet(id, LPM_PHYPATH_STATUS_FAILED);
  EXPECT_EQ(mark.Count("[3][ARRAY-SN-0001][7]"), 1);
  EXPECT_EQ(mark.Count("Physical path becomes failed: Initiator WWN {21000024ff3a1b01}"), 1);
  EXPECT_EQ(PhyPath(id)->uiPhyPathState, LPM_PHYPATH_STATUS_FAILED);
  LPM_INTF_PhyPathStatusSet(id, LPM_PHYPATH_STATUS_ACTIVE);
  EXPECT_EQ(mark.Count("[1][ARRAY-SN-0001][6]"), 1);
  EXPECT_EQ(LogCount(mark, "INFO", "physical path {" + std::to_string(id) + "} status become {active}."), 1);
  LPM_INTF_PhyPathStatusSet(9999, LPM_PHYPATH_STATUS_ACTIVE);
  EXPECT_EQ(LogCount(mark, "ERROR", "looking for physical path{9999} fail"), 1);
}

// The state rule: INIT stays; a CHECKING state stays when the target is its own side; LUN-fault
// paths never change; every other path takes the target.
TEST_F(PhyStatusTest, StateRuleCarriesTheStatusIntoTheLogicalPaths) {
  ThreePaths();
  struct Case {
    uint32_t from;
    uint32_t target;
    bool lunFault;
    uint32_t expect;
  };
  const Case cases[] = {
      {QRV_PATH_INIT, QRV_PATH_ACTIVE, false, QRV_PATH_INIT},
      {QRV_PATH_ACTIVE_CHECKING, QRV_PATH_ACTIVE, false, QRV_PATH_ACTIVE_CHECKING},
      {QRV_PATH_FAILED, QRV_PATH_ACTIVE, false, QRV_PATH_ACTIVE},
      {QRV_PATH_FAILED_CHECKING, QRV_PATH_FAILED, false, QRV_PATH_FAILED_CHECKING},
      {QRV_PATH_ACTIVE, QRV_PATH_FAILED, false, QRV_PATH_FAILED},
      {QRV_PATH_ACTIVE, QRV_PATH_FAILED, true, QRV_PATH_ACTIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.target << " fault " << c.lunFault);
    MPI_AtomicSet(&paths[0]->stPathState, static_cast<int32_t>(c.from));
    MPI_AtomicSet(&paths[0]->stLunState, c.lunFault ? QRV_PATH_LUN_STATE_FAULT : QRV_PATH_LUN_STATE_NORMAL);
    LPM_INTF_PhyPathSyncStateToLogicPath(id, c.target);
    EXPECT_EQ(LPM_PathGetState(paths[0]), c.expect);
  }
}

TEST_F(PhyStatusTest, LinkDownFlagsComeBeforeTheStatesAndLinkUpClearsThemAfter) {
  ThreePaths();
  LPM_INTF_PhyPathStateSyncLockGet();
  LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(id, 1, QRV_PATH_FAILED);
  LPM_INTF_PhyPathStateSyncLockPut();
  for (LPM_PATH_T* p : paths) {
    EXPECT_EQ(p->bLinkDownFlag, 1);
    EXPECT_EQ(LPM_PathGetState(p), static_cast<uint32_t>(QRV_PATH_FAILED));
  }
  EXPECT_EQ(PhyPath(id)->uiPhyPathState, LPM_PHYPATH_STATUS_FAILED);
  EXPECT_EQ(INTF_LPM_PhypathGetStatusByLogicPath(PhyPath(id)), LPM_PHYPATH_STATUS_FAILED);
  EXPECT_EQ(INTF_LPM_BadPhyPathCountGet(), 1u);

  LPM_INTF_PhyPathStateSyncLockGet();
  LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(id, 0, QRV_PATH_ACTIVE);
  LPM_INTF_PhyPathStateSyncLockPut();
  for (LPM_PATH_T* p : paths) {
    EXPECT_EQ(p->bLinkDownFlag, 0);
    EXPECT_EQ(LPM_PathGetState(p), static_cast<uint32_t>(QRV_PATH_ACTIVE));
  }
  EXPECT_EQ(INTF_LPM_BadPhyPathCountGet(), 0u);
}

// A logical path that attaches in a working state while its physical path is failed (its last
// LUN went and came back before the probes looked): the physical path becomes active at once and
// its other logical paths follow. A path that attached failed changes nothing.
TEST_F(PhyStatusTest, APathAttachedActiveMakesItsFailedPhysicalPathActive) {
  ThreePaths();
  LPM_INTF_PhyPathStateSyncLockGet();
  LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(id, 1, QRV_PATH_FAILED);
  LPM_INTF_PhyPathStateSyncLockPut();
  LPM_PMPhyPathAndDiskHoldOnHandleForActive(paths[0]);
  EXPECT_EQ(PhyPath(id)->uiPhyPathState, LPM_PHYPATH_STATUS_FAILED) << "the path itself is failed";

  MPI_AtomicSet(&paths[0]->stPathState, QRV_PATH_ACTIVE);
  mpitest::KlogMark mark;
  LPM_PMPhyPathAndDiskHoldOnHandleForActive(paths[0]);
  EXPECT_EQ(PhyPath(id)->uiPhyPathState, LPM_PHYPATH_STATUS_ACTIVE);
  EXPECT_EQ(mark.Count("Physical path becomes normal"), 1);
  for (LPM_PATH_T* p : paths) {
    EXPECT_EQ(LPM_PathGetState(p), static_cast<uint32_t>(QRV_PATH_ACTIVE));
    EXPECT_EQ(p->bLinkDownFlag, 0);
  }
  // Already active: nothing more to do.
  LPM_PMPhyPathAndDiskHoldOnHandleForActive(paths[1]);
  EXPECT_EQ(mark.Count("Physical path becomes"), 1);
}

TEST_F(PhyStatusTest, ReportedStatusNeedsAnActiveLogicalPath) {
  ThreePaths();
  for (LPM_PATH_T* p : paths) MPI_AtomicSet(&p->stPathState, QRV_PATH_FAILED);
  EXPECT_EQ(PhyPath(id)->uiPhyPathState, LPM_PHYPATH_STATUS_ACTIVE);
  EXPECT_EQ(INTF_LPM_PhypathGetStatusByLogicPath(PhyPath(id)), LPM_PHYPATH_STATUS_FAILED)
      << "active link, all paths failed";
  MPI_AtomicSet(&paths[2]->stPathState, QRV_PATH_ACTIVE_CHECKING);
  EXPECT_EQ(INTF_LPM_PhypathGetStatusByLogicPath(PhyPath(id)), LPM_PHYPATH_STATUS_ACTIVE);
}

MPI_RESULT_E CountPhy(LPM_PHYPATH_T*, void* data) {
  ++*static_cast<int*>(data);
  return MPI_RET_OK;
}

TEST_F(PhyStatusTest, WalkOverAnArrayAndTheOnlyEnabledPhysicalPath) {
  ThreePaths();
  LPM_ARRAY_T* array = PhyPath(id)->pstArray;
  ASSERT_NE(array, nullptr);
  int n = 0;
  EXPECT_EQ(INTF_LPM_PhypathExecuteEachInArray(array, &n, CountPhy), MPI_RET_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(INTF_LPM_PhysicalPathsCountGet(array), 1u);
  EXPECT_EQ(LPM_INTF_PhyPathIsCanDisabled(array, PhyPath(id)), 0) << "no other enabled physical path";
  EXPECT_EQ(LPM_INTF_PhyPathIsCanDisabled(nullptr, PhyPath(id)), 0);

  LPM_ARRAY_T empty{};
  USI_ListInit(&empty.stPhyPathList);
  n = 0;
  EXPECT_EQ(INTF_LPM_PhypathExecuteEachInArray(&empty, &n, CountPhy), MPI_RET_NO_USABLE_PATH);
  EXPECT_EQ(n, 0);
}

void CountEach(LPM_PHYPATH_T*, void* data) { ++*static_cast<int*>(data); }

// The walks over an array see its physical paths whatever their status and switch: the check of
// failed physical paths runs through them.
TEST_F(PhyStatusTest, WalksSeeFailedAndDisabledPhysicalPaths) {
  ThreePaths();
  LPM_PHYPATH_T* phy = PhyPath(id);
  LPM_ARRAY_T* array = phy->pstArray;
  struct Case {
    uint32_t status;
    uint8_t enable;
  };
  for (const Case& c : {Case{LPM_PHYPATH_STATUS_FAILED, 1}, Case{LPM_PHYPATH_STATUS_ACTIVE, 0},
                        Case{LPM_PHYPATH_STATUS_FAILED, 0}}) {
    SCOPED_TRACE(::testing::Message() << "status " << c.status << " enable " << int(c.enable));
    phy->uiPhyPathState = c.status;
    phy->bIsPhyPathEnable = c.enable;
    int n = 0;
    INTF_LPM_ExecuteFuncForEachPhyPath(array, CountEach, &n);
    EXPECT_EQ(n, 1);
    n = 0;
    EXPECT_EQ(INTF_LPM_PhypathExecuteEachInArray(array, &n, CountPhy), MPI_RET_OK);
    EXPECT_EQ(n, 1);
  }
  phy->bIsPhyPathEnable = 1;
  phy->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE;
}

TEST_F(PhyStatusTest, DescriptionsReachEveryLogicalPath) {
  ThreePaths();
  LPM_PHYPATH_T* phy = PhyPath(id);
  std::strcpy(phy->szFrameIdDesc, "frame-7");
  std::strcpy(phy->szPortLocationDesc, "CTE0.A.IOM1.P2");
  LPM_UpdatePhypathDescriptionToAllPath(phy);
  for (LPM_PATH_T* p : paths) {
    EXPECT_STREQ(p->szFrameIdDesc, "frame-7");
    EXPECT_STREQ(p->szPortLocationDesc, "CTE0.A.IOM1.P2");
  }
}

}  // namespace
}  // namespace lpmtest
