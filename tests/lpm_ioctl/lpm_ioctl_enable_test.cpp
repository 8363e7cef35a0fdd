// Enabling and disabling physical paths and TPGs through the common request: the last usable
// path of a disk is kept, iSCSI paths are left alone, enables under a disabled TPG are refused
// unless the path is on a shared card, concurrent disables cannot strand a disk, obsolete
// physical paths are removed only when faulty or disabled and without logical paths, and the
// reliability sub-commands.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "khost/mem.h"
#include "lpm_ioctl_fixture.h"
#include "mpi_test_env.h"
#include "lpm_codestream.h"
#include "lpm_phypath.h"

namespace {

using lpmioctltest::Common;
using lpmioctltest::Request;
using mpitest::KlogMark;

// Drives the enable, disable, clean-up and reliability requests end to end and checks that the
// state of a physical path and of the logical paths on it move together. The helpers fill a common
// request record, send it and hand back two separate outcomes: the return value of the request and
// the iResult the handler leaves in the record. A disable that would strand a disk succeeds as a
// request and is refused in iResult, while bad ids, iSCSI ports and a disabled TPG fail the
// request itself. Tests need both the logical paths from ActiveDisk and matching physical paths
// from PhyPath, tied by path id.
class EnableTest : public lpmioctltest::IoctlTest {
 protected:
  static MPI_RESULT_E SetPhyPath(uint32_t id, uint8_t enable, int32_t* result = nullptr) {
    VXIOC_DATA_COMMON_ST rec = Common(VXIOC_COMMON_SET_PHYPATH_STATE);
    // A successful request may leave iResult as it was, so it is cleared first and 0 then means
    // not refused.
    rec.iResult = 0;
    rec.unData.stPathState.uiId = id;
    rec.unData.stPathState.ucEnable = enable;
    const MPI_RESULT_E ret = Request(VXIOC_CMD_COMMON, &rec);
    if (result != nullptr) *result = rec.iResult;
    return ret;
  }
  // The whole record is handed back because the handler also fills in the array's capability and
  // driver name.
  static MPI_RESULT_E SetTpg(uint32_t arrayId, uint32_t tpgId, uint8_t enable, VXIOC_DATA_COMMON_ST* out) {
    *out = Common(VXIOC_COMMON_SET_TPG_ENABLE_STATE);
    out->iResult = 0;
    out->unData.stTpgState.uiArrayId = arrayId;
    out->unData.stTpgState.uiTpgId = tpgId;
    out->unData.stTpgState.ucEnable = enable;
    return Request(VXIOC_CMD_COMMON, out);
  }
  // Disk 0 with paths 1 (TPG 0) and 2 (TPG 1), disk 1 with path 1 only, and both physical paths.
  void TwoPathsTopology() {
    // The order fixes the indexes the tests use: myPaths_[0] and myPaths_[1] are disk 0's paths 1
    // and 2, and myPaths_[2] is disk 1's path 1. The last argument of PhyPath matches the logical
    // paths on each: two on path 1, one on path 2.
    ActiveDisk(0, {{0, 1}, {1, 2}});
    ActiveDisk(1, {{0, 1}});
    pp1_ = PhyPath(Array(), 1, 0, 2);
    pp2_ = PhyPath(Array(), 2, 1, 1);
  }
  LPM_PHYPATH_T* pp1_ = nullptr;
  LPM_PHYPATH_T* pp2_ = nullptr;
};

TEST_F(EnableTest, TheLastUsablePathOfADiskIsKept) {
  TwoPathsTopology();
  int32_t result = 0;
  KlogMark mark;
  // Physical path 1 carries disk 1's only path.
  EXPECT_EQ(SetPhyPath(1, 0, &result), MPI_RET_OK);
  // Disk 0 could spare path 1, but one disk without a replacement is enough to refuse the whole
  // physical path, and nothing is changed on either level.
  EXPECT_EQ(result, MPI_RET_NOT_ALLOWED);
  EXPECT_EQ(pp1_->bIsPhyPathEnable, 1);
  EXPECT_EQ(myPaths_[0]->bIsPathEnable, 1);
  EXPECT_EQ(mark.Count("cannot disable current path {1}."), 1);

  // Physical path 2 can go: disk 0 keeps path 1.
  EXPECT_EQ(SetPhyPath(2, 0, &result), MPI_RET_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(pp2_->bIsPhyPathEnable, 0);
  EXPECT_EQ(myPaths_[1]->bIsPathEnable, 0);
  EXPECT_EQ(mark.Count("physical path {2} set enable {0} form {1}."), 1);

  // The disk summary sees the disabled path.
  std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_DISK_INFO_ST), 0);
  // The zeroed record asks for disk 0, the one with two paths.
  auto* info = reinterpret_cast<VXIOC_DATA_DISK_INFO_ST*>(bytes.data());
  ASSERT_EQ(Request(VXIOC_CMD_GET_DISK_INFO, info), MPI_RET_OK);
  EXPECT_EQ(info->uiPathCount, 2u);
  EXPECT_EQ(info->uiUsablePathCount, 1u);

  // Now path 1 is the last of disk 0 as well; enabling 2 again makes 1 free for disk 0 only.
  EXPECT_EQ(SetPhyPath(2, 1, &result), MPI_RET_OK);
  EXPECT_EQ(myPaths_[1]->bIsPathEnable, 1);
  EXPECT_EQ(SetPhyPath(1, 0, &result), MPI_RET_OK);
  EXPECT_EQ(result, MPI_RET_NOT_ALLOWED);
}

TEST_F(EnableTest, OtherSharedCardClassIsNoReplacement) {
  ActiveDisk(0, {{0, 1}, {1, 2}});
  PhyPath(Array(), 1, 0);
  PhyPath(Array(), 2, 1);
  // Path 2 is enabled and usable, yet its shared card flag differs from path 1's, so it does not
  // count as a replacement. With equal flags it does.
  myPaths_[1]->uiSharedCardFlag = 1;
  EXPECT_EQ(LPM_INTF_PathIsCanDisabled(disks_[0], 1), 0);
  myPaths_[1]->uiSharedCardFlag = 0;
  EXPECT_EQ(LPM_INTF_PathIsCanDisabled(disks_[0], 1), 1);
  // An unknown path or one already unusable can always go.
  EXPECT_EQ(LPM_INTF_PathIsCanDisabled(disks_[0], 9), 1);
}

TEST_F(EnableTest, IscsiPathsAreNeverChanged) {
  TwoPathsTopology();
  pp2_->ucPhyPathPortType = LPM_PORT_TYPE_ISCSI;
  // Both directions are refused, even the enable that would change nothing, and the refusal comes
  // as the request's return value.
  for (uint8_t enable : {0, 1}) {
    EXPECT_EQ(SetPhyPath(2, enable), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(pp2_->bIsPhyPathEnable, 1);
  }
}

TEST_F(EnableTest, EnableUnderADisabledTpgOnlyOnASharedCard) {
  TwoPathsTopology();
  // Path 2 goes first and then its TPG. Both are allowed since path 1 in TPG 0 still serves both
  // disks.
  ASSERT_EQ(SetPhyPath(2, 0), MPI_RET_OK);
  VXIOC_DATA_COMMON_ST rec;
  ASSERT_EQ(SetTpg(Array()->uiArrayId, 1, 0, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.iResult, 0);
  KlogMark mark;
  EXPECT_EQ(SetPhyPath(2, 1), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(pp2_->bIsPhyPathEnable, 0);
  EXPECT_EQ(mark.Count("tpg {1} is in disable, but try to enable its path {2}."), 1);
  EXPECT_EQ(LPM_PMPathEnableSet(myPaths_[1], 1), MPI_RET_INVALID_PARAM);  // its physical path is off
  // The flag on the physical path lifts the TPG check, and the enable then reaches the logical
  // path too, although TPG 1 is still disabled.
  pp2_->uiSharedCardFlag = 1;
  EXPECT_EQ(SetPhyPath(2, 1), MPI_RET_OK);
  EXPECT_EQ(pp2_->bIsPhyPathEnable, 1);
  EXPECT_EQ(myPaths_[1]->bIsPathEnable, 1);
}

TEST_F(EnableTest, TpgStateRefusesTheOnlyUsableGroupAndAppliesToItsPaths) {
  ActiveDisk(0, {{0, 1}, {1, 2}});
  LPM_ARRAY_T* array = Array();
  array->scsiCapability = 0x8;
  std::strcpy(array->szVenDriverName, "kq-test");
  PhyPath(array, 1, 0);
  LPM_PHYPATH_T* pp2 = PhyPath(array, 2, 1);

  VXIOC_DATA_COMMON_ST rec;
  // Disabling the group switches off its physical path and the logical path on it, which leaves
  // TPG 0 as the last usable one.
  ASSERT_EQ(SetTpg(array->uiArrayId, 1, 0, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.iResult, 0);
  EXPECT_EQ(rec.unData.stTpgState.uiCapability, 0x8u);
  EXPECT_EQ(std::string(rec.unData.stTpgState.szVenDriverName), "kq-test");
  EXPECT_EQ(pp2->bIsPhyPathEnable, 0);
  EXPECT_EQ(myPaths_[1]->bIsPathEnable, 0);

  // TPG 0 is now the only usable group.
  ASSERT_EQ(SetTpg(array->uiArrayId, 0, 0, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.iResult, MPI_RET_NOT_ALLOWED);
  // The capability is filled in for a refused change as well, so a caller can read it whatever
  // iResult says.
  EXPECT_EQ(rec.unData.stTpgState.uiCapability, 0x8u);
  EXPECT_EQ(myPaths_[0]->bIsPathEnable, 1);

  EXPECT_EQ(SetTpg(array->uiArrayId, 7, 0, &rec), MPI_RET_INVALID_PARAM);
}

// Each disable is allowed on its own, so the check for a remaining path and the change must happen
// as one step. If both threads checked before either changed anything, both would pass and the
// disk would have no path.
TEST_F(EnableTest, TwoThreadsDisablingTheLastTwoPhysicalPathsLeaveOne) {
  ActiveDisk(0, {{0, 1}, {1, 2}});
  LPM_PHYPATH_T* pp1 = PhyPath(Array(), 1, 0);
  LPM_PHYPATH_T* pp2 = PhyPath(Array(), 2, 1);
  for (int round = 0; round < 50; ++round) {
    int32_t r1 = 0;
    int32_t r2 = 0;
    MPI_RESULT_E ret1 = MPI_RET_FAIL;
    MPI_RESULT_E ret2 = MPI_RET_FAIL;
    std::thread t1([&] { ret1 = SetPhyPath(1, 0, &r1); });
    std::thread t2([&] { ret2 = SetPhyPath(2, 0, &r2); });
    t1.join();
    t2.join();
    ASSERT_EQ(ret1, MPI_RET_OK);
    ASSERT_EQ(ret2, MPI_RET_OK);
    // Exactly one was refused and the disk keeps one usable path.
    ASSERT_EQ((r1 == MPI_RET_NOT_ALLOWED) + (r2 == MPI_RET_NOT_ALLOWED), 1);
    ASSERT_EQ(myPaths_[0]->bIsPathEnable + myPaths_[1]->bIsPathEnable, 1);
    ASSERT_EQ(pp1->bIsPhyPathEnable + pp2->bIsPhyPathEnable, 1);
    // One of the two paths is still enabled here, so enabling an enabled path has to succeed too.
    // Both must be on again before the next round.
    ASSERT_EQ(SetPhyPath(1, 1), MPI_RET_OK);
    ASSERT_EQ(SetPhyPath(2, 1), MPI_RET_OK);
  }
}

TEST_F(EnableTest, NoMemoryChangesNothing) {
  TwoPathsTopology();
  kh::mem_fail_inject(kh::MemClass::kSleeping, 0, -1);
  kh::mem_fail_inject(kh::MemClass::kLarge, 0, -1);
  // Called directly, so the failing allocation is the function's own and not one of the request
  // handling around it. The result is kept and checked after the reset, so that later allocations
  // work again.
  const MPI_RESULT_E ret = LPM_INTF_PMPathesSetEnableById(2, 0);
  kh::mem_fail_reset();
  EXPECT_EQ(ret, MPI_RET_NO_MEMORY);
  EXPECT_EQ(pp2_->bIsPhyPathEnable, 1);
  EXPECT_EQ(myPaths_[1]->bIsPathEnable, 1);
}

TEST_F(EnableTest, ObsoletePhysicalPaths) {
  ActiveDisk(0, {{0, 1}});
  LPM_ARRAY_T* array = Array();
  PhyPath(array, 1, 0, 1);
  LPM_PHYPATH_T* faulty = PhyPath(array, 3, 0, 1);
  faulty->uiPhyPathState = LPM_PHYPATH_STATUS_FAILED;
  PhyPath(array, 4, 0, 0)->uiPhyPathState = LPM_PHYPATH_STATUS_FAILED;
  struct Case {
    uint32_t id;
    int32_t result;
    bool gone;
  };
  // Path 1 is healthy and enabled. Path 3 has failed but still counts a logical path. Path 4 has
  // failed and counts none, so it is removed, and iResult then holds no result code: success
  // leaves the field alone.
  for (const Case& c : {Case{1, MPI_RET_PHYPATH_NOT_FAULTY, false}, Case{3, MPI_RET_PHYPATH_IN_USE, false},
                        Case{4, 0x5A5A5A5A, true}}) {
    SCOPED_TRACE(c.id);
    VXIOC_DATA_COMMON_ST rec = Common(VXIOC_COMMON_CLEAR_OBSOLETE_PHYPATH);
    rec.unData.stPathState.uiId = c.id;
    ASSERT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_OK);
    EXPECT_EQ(rec.iResult, c.result);
    MPI_REF_T ref{};
    LPM_PHYPATH_T* found = INTF_LPM_PhyPathLookupById(c.id, &ref);
    EXPECT_EQ(found == nullptr, c.gone);
    // The lookup takes a reference that has to be given back; for the removed path this runs with
    // a null pointer.
    LPM_PhyPathDeference(found, &ref);
  }
}

TEST_F(EnableTest, IoStateBackToNormalAndCheckStartStop) {
  TwoPathsTopology();
  // The timeout state is set on both levels and the counter raised, since one request for the
  // physical path has to reset its own state, that of the logical path and the count of 9.
  MPI_AtomicSet(&pp1_->stPhyPathIoState, QRV_PHYPATH_IO_TIMEOUT);
  MPI_AtomicSet(&myPaths_[0]->stPathIoState, QRV_PATH_IO_TIMEOUT);
  MPI_AtomicSet(&myPaths_[0]->stPathReliabilityData.stCmdTimeoutCount, 9);

  VXIOC_DATA_COMMON_ST rec = Common(VXIOC_COMMON_PHYPATH_IOSTATE_SET);
  rec.unData.stPathState.uiId = 1;
  rec.unData.stPathState.uiIoState = QRV_PHYPATH_IO_NORMAL;
  ASSERT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_OK);
  EXPECT_EQ(rec.iResult, MPI_RET_OK);
  EXPECT_EQ(MPI_AtomicRead(&pp1_->stPhyPathIoState), QRV_PHYPATH_IO_NORMAL);
  EXPECT_EQ(MPI_AtomicRead(&myPaths_[0]->stPathIoState), QRV_PATH_IO_NORMAL);
  EXPECT_EQ(MPI_AtomicRead(&myPaths_[0]->stPathReliabilityData.stCmdTimeoutCount), 0);

  // The record still asks for the normal state. A disabled physical path refuses it through the
  // return value.
  pp2_->bIsPhyPathEnable = 0;
  rec.unData.stPathState.uiId = 2;
  KlogMark mark;
  EXPECT_EQ(Request(VXIOC_CMD_COMMON, &rec), MPI_RET_WRONG_STATE);
  EXPECT_EQ(lpmtest::LogCount(mark, "WARN", "physical path {2} has been disable, can't set its iostate."), 1);

  // A manual check of a physical path whose array supports the link test, then its cancel.
  ASSERT_EQ(LPM_ReliabilityCSInit(), MPI_RET_OK);
  Array()->scsiCapability |= LPM_ARRAY_CAP_CODE_STREAM;
  VXIOC_DATA_COMMON_ST check = Common(VXIOC_COMMON_START_PHYPATH_CHECK);
  check.unData.stPathState.uiId = 1;
  // For this request ucEnable 0 starts the check and 1 cancels it, the reverse of the path state
  // request.
  check.unData.stPathState.ucEnable = 0;
  ASSERT_EQ(Request(VXIOC_CMD_COMMON, &check), MPI_RET_OK);
  EXPECT_EQ(MPI_AtomicRead(&pp1_->stPhyPathDetectStartType), 22);
  EXPECT_TRUE(LPM_ReliabilityCSOnTaskList(pp1_));
  check.unData.stPathState.ucEnable = 1;
  ASSERT_EQ(Request(VXIOC_CMD_COMMON, &check), MPI_RET_OK);
  // The cancel puts the start type back from 22 to 20, sets both step fields to 103 and takes the
  // path off the task list, all before the list is shut down below.
  EXPECT_EQ(MPI_AtomicRead(&pp1_->stPhyPathDetectStartType), 20);
  EXPECT_EQ(MPI_AtomicRead(&pp1_->stPathCheckStep), 103);
  EXPECT_EQ(MPI_AtomicRead(&pp1_->stPathCheckStepShow), 103);
  EXPECT_FALSE(LPM_ReliabilityCSOnTaskList(pp1_));
  LPM_ReliabilityCSFini();
}

}  // namespace
