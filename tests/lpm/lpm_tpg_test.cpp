// TPGs: lookup-create with the policy's answer, the final removing state, setting the state of
// all paths, the disable rules of a disk and of an array, the enable switch by physical path ids
// and the owner/working check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lpm_test_fixture.h"
#include "lpm_ping.h"

namespace {

using lpmtest::g_lbs;
using lpmtest::g_vds;
using lpmtest::LogCount;
using mpitest::KlogMark;

class TpgTest : public lpmtest::TopologyTest {};

TEST_F(TpgTest, ASecondPathOfTheSameTpgFindsItAndARefusedTpgIsFreed) {
  LPM_DISK_T* disk = NewDisk(0, "LUN0", "ARRAY", 1);
  LPM_TPG_T* tpg = AttachPath(NewPath(1, "ARRAY", 3, 1));
  ASSERT_NE(tpg, nullptr);
  KlogMark mark;
  EXPECT_EQ(AttachPath(NewPath(1, "ARRAY", 3, 2)), tpg);
  EXPECT_EQ(LogCount(mark, "INFO", "find an existed tpg {3} for path"), 1);
  EXPECT_EQ(disk->uiNumOfTpgs, 1u);
  EXPECT_EQ(tpg->uiNumOfPaths, 2u);
  // The policy is asked when a TPG is created, not for each path, so two paths leave one call.
  EXPECT_EQ(g_lbs.calls, (std::vector<std::string>{"tpg attach 3"}));

  g_lbs.tpgAttachRet = MPI_RET_FAIL;
  KlogMark refused;
  EXPECT_EQ(AttachPath(NewPath(1, "ARRAY", 4, 3)), nullptr);
  EXPECT_EQ(LogCount(refused, "INFO", "disk Id {0} LB driver attach op fail for tpg"), 1);
  // A refused TPG must leave no trace on the disk. AttachPath has already freed the path, so there
  // is nothing to clean up here.
  EXPECT_EQ(disk->uiNumOfTpgs, 1u);

  KlogMark outOfRange;
  EXPECT_EQ(AttachPath(NewPath(1, "ARRAY", 32, 4)), nullptr);
  // The policy is still set to refuse, so null alone would not show the cause; the ERROR line
  // proves that the id was rejected. AttachPath uses the id as a list index, so a bad one has to
  // be stopped in the lookup.
  EXPECT_EQ(LogCount(outOfRange, "ERROR", "tpg id {32} of path"), 1);
}

TEST_F(TpgTest, RemovingIsFinal) {
  NewDisk(0, "LUN0", "ARRAY", 1);
  LPM_TPG_T* tpg = AttachPath(NewPath(1, "ARRAY", 0, 1));
  ASSERT_NE(tpg, nullptr);
  EXPECT_EQ(MPI_AtomicRead(&tpg->stTpgState), QRV_TPG_ATTACHED);
  EXPECT_EQ(LPM_PMTpgStateSet(tpg, QRV_TPG_REMOVING), MPI_RET_OK);
  // The refused change must also leave the state as it was, which the next check reads back.
  EXPECT_EQ(LPM_PMTpgStateSet(tpg, QRV_TPG_ATTACHED), MPI_RET_FAIL);
  EXPECT_EQ(MPI_AtomicRead(&tpg->stTpgState), QRV_TPG_REMOVING);
  EXPECT_EQ(LPM_INTF_TpgIsAvailable(tpg), 0);
  // A TPG that still has paths is not detached.
  KlogMark mark;
  // The TPG still has one path, so this only logs. TearDown later unlinks that path and detaches
  // the TPG for real.
  LPM_PMTpgDetach(tpg);
  EXPECT_EQ(LogCount(mark, "INFO", "disk {0} tpg {0} have {1} pathes, the tpg is not removable."), 1);
}

TEST_F(TpgTest, SettingAllPathsFailedSparesSharedCardPathsAndStopsAt128) {
  NewDisk(0, "LUN0", "ARRAY", 1);
  std::vector<LPM_PATH_T*> paths;
  LPM_TPG_T* tpg = nullptr;
  // Links paths 0 to 128 in that order, with path 1 on a shared card.
  for (uint32_t i = 0; i < 129; ++i) {
    LPM_PATH_T* p = NewPath(1, "ARRAY", 0, i);
    p->uiSharedCardFlag = (i == 1) ? 1 : 0;
    tpg = AttachPath(p);
    ASSERT_NE(tpg, nullptr);
    paths.push_back(p);
  }
  LPM_INTF_TpgSetAllPathesState(tpg, QRV_PATH_FAILED);
  EXPECT_EQ(MPI_AtomicRead(&paths[0]->stPathState), QRV_PATH_FAILED);
  EXPECT_EQ(MPI_AtomicRead(&paths[1]->stPathState), QRV_PATH_ACTIVE);
  // Path 127 is the 128th and the last one changed. The spared path 1 uses up one of the 128
  // places; otherwise path 128 would have been reached too.
  EXPECT_EQ(MPI_AtomicRead(&paths[127]->stPathState), QRV_PATH_FAILED);
  EXPECT_EQ(MPI_AtomicRead(&paths[128]->stPathState), QRV_PATH_ACTIVE);
  // Shared card paths are spared for FAILED but not for this state, so path 1 now changes.
  LPM_INTF_TpgSetAllPathesState(tpg, QRV_PATH_ACTIVE_CHECKING);
  EXPECT_EQ(MPI_AtomicRead(&paths[1]->stPathState), QRV_PATH_ACTIVE_CHECKING);
}

// One array with TPGs 0 and 1, a disk of the array with paths on the given TPGs.
struct DisableCase {
  const char* name;
  bool tpg1Entry;          // the array has physical paths on TPG 1
  uint8_t tpg1PhyEnable;   // their enable switch
  bool diskPathOnTpg1;     // the disk also has an available path on TPG 1
  uint32_t tpg0PathState;  // state of the disk's path on TPG 0
  // The expected answer for disabling TPG 0.
  uint8_t canDisable;
  // An INFO line that must appear once; nullptr means the log is not checked, not that it must be
  // silent.
  const char* line;
};

TEST_F(TpgTest, DisablingATpgOfAnArrayFollowsTheDisableRules) {
  // TPG 0 may go only if another TPG has an enabled physical path and no disk loses its last
  // available TPG. In the last row the disk's path on TPG 0 has already failed, so disabling it
  // takes nothing away and the answer is 1.
  const DisableCase cases[] = {
      {"only enabled tpg", false, 1, false, QRV_PATH_ACTIVE, 0,
       "tpg {0} can not be disable, because there is not another enable tpg."},
      {"other tpg all disabled", true, 0, false, QRV_PATH_ACTIVE, 0, "All paths are disabled of tpg {1}."},
      {"disk has paths only here", true, 1, false, QRV_PATH_ACTIVE, 0, "tpg {0} of disk {"},
      {"disk has another tpg", true, 1, true, QRV_PATH_ACTIVE, 1, nullptr},
      {"tpg not available for the disk", true, 1, false, QRV_PATH_FAILED, 1, nullptr},
  };
  uint32_t n = 0;
  for (const DisableCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Topologies of earlier cases stay until TearDown, so each case gets its own array SN, UUID
    // byte and ids. Case 2, for instance, uses ARRAY-2, UUID byte 3 and path ids 20 and 21.
    const std::string sn = "ARRAY-" + std::to_string(n);
    const uint8_t uuid = static_cast<uint8_t>(n + 1);
    LPM_DISK_T* disk = NewDisk(n, "LUN" + std::to_string(n), sn, uuid);
    LPM_PATH_T* p0 = NewPath(uuid, sn, 0, 10 * n);
    ASSERT_NE(AttachPath(p0, c.tpg0PathState), nullptr);
    if (c.diskPathOnTpg1) {
      ASSERT_NE(AttachPath(NewPath(uuid, sn, 1, 10 * n + 1)), nullptr);
    }
    LPM_ARRAY_T* array = AttachArray(p0);
    ASSERT_NE(array, nullptr);
    // NewDisk does not fill in the array id, so the disk is tied to its array by hand.
    disk->uiArrayId = array->uiArrayId;
    NewPhyPath(array, 10 * n, 0);
    if (c.tpg1Entry) NewPhyPath(array, 10 * n + 1, 1, 1, c.tpg1PhyEnable);

    KlogMark mark;
    EXPECT_EQ(LPM_INTF_TpgIsCanDisabledOfArray(array, 0), c.canDisable);
    if (c.line != nullptr) {
      EXPECT_EQ(LogCount(mark, "INFO", c.line), 1);
    }
    ++n;
  }
}

TEST_F(TpgTest, PathsOfTheArrayOnATpgAndTheEnableSwitchByPhysicalPathIds) {
  LPM_DISK_T* disk = NewDisk(0, "LUN0", "ARRAY", 1);
  // The path ids 5 and 6 are used again for the physical paths below; the enable switch is given
  // physical path ids and has to reach these paths.
  LPM_PATH_T* plain = NewPath(1, "ARRAY", 0, 5);
  LPM_PATH_T* shared = NewPath(1, "ARRAY", 1, 6);
  ASSERT_NE(AttachPath(plain), nullptr);
  ASSERT_NE(AttachPath(shared), nullptr);
  LPM_ARRAY_T* array = AttachArray(plain);
  ASSERT_NE(array, nullptr);
  disk->uiArrayId = array->uiArrayId;
  NewPhyPath(array, 5, 0);
  // LUN number 0 leaves TPG 1 without a logical path, although a physical path on it exists.
  LPM_PHYPATH_T* sharedPhy = NewPhyPath(array, 6, 1, 0);
  sharedPhy->uiSharedCardFlag = 1;

  EXPECT_EQ(LPM_INTF_TpgIsHasPathOfArray(array, 0), 1);
  KlogMark noLun;
  EXPECT_EQ(LPM_INTF_TpgIsHasPathOfArray(array, 1), 0);
  EXPECT_EQ(LogCount(noLun, "WARN", "TPG {1} has no logical path."), 1);

  const uint32_t ids[] = {5, 6, 99};
  KlogMark mark;
  // One call covers three outcomes: 5 is switched off, 6 is skipped because its physical path is
  // on a shared card, and 99 is unknown. Neither of the last two stops the walk or turns the
  // answer into a failure.
  EXPECT_EQ(LPM_INTF_SetTpgPathState(3, ids, 0), MPI_RET_OK);
  EXPECT_EQ(plain->bIsPathEnable, 0);
  EXPECT_EQ(shared->bIsPathEnable, 1);
  EXPECT_EQ(LogCount(mark, "INFO", "the path{6} is linked to shared card and do not process."), 1);
  EXPECT_EQ(LogCount(mark, "ERROR", "can't find physical path by id {99}."), 1);
}

TEST_F(TpgTest, OwnerWorkingCheckRunsOnlyWhenWantedAndIsWantedAgainWhenNotSent) {
  LPM_DISK_T* disk = NewDisk(0, "LUN0", "ARRAY", 1);
  // The vendor double does not complete a check, so a request that was sent stays RUNNING. One
  // that could not be sent goes back to WANTED, so that a later ping can try again.
  struct Case {
    uint32_t before;
    MPI_RESULT_E answer;
    int calls;
    uint32_t after;
  } cases[] = {
      {QRV_OWN_WORK_CHECK_IDLE, MPI_RET_OK, 0, QRV_OWN_WORK_CHECK_IDLE},
      {QRV_OWN_WORK_CHECK_WANTED, MPI_RET_OK, 1, QRV_OWN_WORK_CHECK_RUNNING},
      {QRV_OWN_WORK_CHECK_WANTED, MPI_RET_FAIL, 1, QRV_OWN_WORK_CHECK_WANTED},
  };
  for (const Case& c : cases) {
    g_vds.ownWorkCalls = 0;
    g_vds.ownWorkRet = c.answer;
    MPI_AtomicSet(&disk->stOwnerWorkCheckState, static_cast<int32_t>(c.before));
    // The answer is DONE in each case, even when the vendor driver fails; only the state tells
    // whether the check was sent.
    EXPECT_EQ(LPM_PingDetectOwnWorkTpgInfo(disk), LPM_PING_DONE);
    EXPECT_EQ(g_vds.ownWorkCalls, c.calls);
    EXPECT_EQ(static_cast<uint32_t>(MPI_AtomicRead(&disk->stOwnerWorkCheckState)), c.after);
  }
}

}  // namespace
