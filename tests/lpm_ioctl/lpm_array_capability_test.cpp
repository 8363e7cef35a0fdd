// Array capability: the words taken from a path's answer, the lookups, interface version
// reconciliation over physical paths, alarm support by version, redundancy of a disk's paths,
// the special host-information array and the domain ids of an array.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lpm_array_capability.h"
#include "lpm_ioctl_fixture.h"
#include "mpi_test_env.h"
#include "lpm_ping.h"

namespace {

using mpitest::KlogMark;

// Checks how an array's capability words, interface version, path redundancy flag and special
// host-information role follow from what its paths report. Each test builds disks and paths
// through the fixture, writes version bytes or capability bits straight into them, calls one
// update function and reads the array back. The serial number of the array that holds the
// host-information role is global rather than part of the topology. TearDown therefore reports the
// switch as closed for whichever array holds the role, before the base fixture goes, so that no
// test starts with the choice of the one before.
class CapabilityTest : public lpmioctltest::IoctlTest {
 protected:
  void TearDown() override {
    (void)LPM_UpdateGlobalArraySnFlagBySwitchStatus(0, INTF_LPM_GetArraySnForSpecialHostInfoWithTw());
    IoctlTest::TearDown();
  }
};

// The two alarm bits have their own minimum versions, 2.8 for 0x100 and 2.18 for 0x800, and one
// supported bit is enough. The major number is compared first: 3.0 passes for 0x800 although its
// minor is below 18, and 1.30 fails with both bits set.
TEST_F(CapabilityTest, AlarmSupportByInterfaceVersion) {
  struct Case {
    uint8_t major, minor;
    uint32_t cap;
    bool supported;
  };
  const Case cases[] = {{2, 7, 0x100, false}, {2, 8, 0x100, true},  {2, 17, 0x800, false},
                        {2, 18, 0x800, true}, {3, 0, 0x800, true},  {1, 30, 0x900, false},
                        {2, 18, 0x100, true}, {2, 8, 0x800, false}};
  LPM_ARRAY_T array{};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    array.aucIntfVersion[0] = c.major;
    array.aucIntfVersion[1] = c.minor;
    array.scsiCapability = 0;
    array.nvmeCapability = c.cap;  // either word counts
    EXPECT_EQ(LPM_IsArraySupportLunPathNotRedundantAlarm(&array), c.supported);
  }
}

TEST_F(CapabilityTest, RedundancyOfADisksPaths) {
  struct Case {
    const char* name;
    std::vector<uint32_t> tpgs;
    uint8_t mode;
    std::vector<uint32_t> planes;  // power plane id per path (mode 2)
    bool notRedundant;
    int warnInvalid;
  };
  // Without power planes the TPG decides: 0 and 2 do not back each other up, 0 and 1 do. In mode 2
  // only the planes count, so TPGs 0 and 1 both on plane '1' are not redundant, while one TPG on
  // planes '1' and '2' is. Plane ids are character codes, and a numeric 0 is logged as invalid and
  // skipped.
  const Case cases[] = {
      {"tpg 0 and 2", {0, 2}, 0, {}, true, 0},
      {"tpg 0 and 1", {0, 1}, 0, {}, false, 0},
      {"plane 1 only", {0, 1}, 2, {'1', '1'}, true, 0},
      {"plane 1 and 2", {0, 0}, 2, {'1', '2'}, false, 0},
      {"plane 0 does not count", {0, 1}, 2, {'1', 0}, true, 1},
  };
  uint32_t diskId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<uint32_t, uint32_t>> paths;
    // Disks pile up over the loop, so each case needs path ids of its own: disk 0 gets 100 and
    // 101, disk 4 gets 500 and 501. The 900 used after the loop is free as well.
    for (size_t i = 0; i < c.tpgs.size(); ++i) paths.push_back({c.tpgs[i], 100 * (diskId + 1) + i});
    const size_t first = myPaths_.size();
    LPM_DISK_T* disk = ActiveDisk(diskId++, paths);
    for (size_t i = 0; i < c.planes.size(); ++i) myPaths_[first + i]->uiPowerPlaneId = c.planes[i];
    KlogMark mark;
    EXPECT_EQ(LPM_IsDiskPathNotRedundant(disk, c.mode), c.notRedundant);
    EXPECT_EQ(lpmtest::LogCount(mark, "WARN", "Invalid parameter {powerPlaneId:0}"), c.warnInvalid);
  }
  // Paths that are all being removed flag nothing.
  LPM_DISK_T* removing = ActiveDisk(diskId, {{0, 900}});
  MPI_AtomicSet(&myPaths_.back()->stPathState, QRV_PATH_REMOVING);
  EXPECT_FALSE(LPM_IsDiskPathNotRedundant(removing, 0));
  MPI_AtomicSet(&myPaths_.back()->stPathState, QRV_PATH_ACTIVE);
}

TEST_F(CapabilityTest, RedundancyFlagOfTheArray) {
  // TPGs 0 and 2 are the pair that is not redundant, so the flag depends on the version alone
  // until a path in TPG 1 is added below and clears it.
  ActiveDisk(0, {{0, 1}, {2, 2}});
  LPM_ARRAY_T* array = Array();
  array->aucIntfVersion[0] = 2;
  array->aucIntfVersion[1] = 7;
  array->scsiCapability = 0x100;
  EXPECT_EQ(INTF_LPM_ArrayRedundancyFlagUpdate(array), LPM_PING_DONE);
  EXPECT_EQ(array->lunPathNotRedundantFlag, 0) << "2.7 does not support the alarm";
  array->aucIntfVersion[1] = 8;
  EXPECT_EQ(INTF_LPM_ArrayRedundancyFlagUpdate(array), LPM_PING_DONE);
  EXPECT_EQ(array->lunPathNotRedundantFlag, 1);
  AddPath(disks_[0], 1, 3);
  EXPECT_EQ(INTF_LPM_ArrayRedundancyFlagUpdate(array), LPM_PING_DONE);
  EXPECT_EQ(array->lunPathNotRedundantFlag, 0);
}

TEST_F(CapabilityTest, PathAnswerUpdatesItsProtocolWordAndAsksForARedundancyCheck) {
  ActiveDisk(0, {{0, 1}});
  LPM_ARRAY_T* array = Array();
  LPM_PATH_T* path = myPaths_[0];
  path->capability[0] = 0x8;
  // With protocol 1 the path's word goes to nvmeCapability; scsiCapability is the other protocol's
  // word.
  path->ucProtocol = 1;
  path->ucRedundancyMode = LPM_REDUNDANCY_BY_POWER_PLANE;
  // Bytes 0 and 2 of the path's version are compared with the array's major and minor. They are
  // made equal here so that bIntfUpdate stays 0; changing byte 2 to 20 further down raises it.
  array->aucIntfVersion[0] = path->aucArrayVersion[0];
  array->aucIntfVersion[1] = path->aucArrayVersion[2];
  // The task starts a day away, so the 5000 ms read back can only come from the changed redundancy
  // mode pulling it forward.
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_REDUNDANCY, 86400000), MPI_RET_OK);
  KlogMark mark;
  INTF_LPM_ArrayUpdateCapability(path);
  EXPECT_EQ(array->nvmeCapability, 0x8u);
  EXPECT_EQ(array->ucRedundancyMode, LPM_REDUNDANCY_BY_POWER_PLANE);
  EXPECT_EQ(array->bIntfUpdate, 0);
  uint32_t ms = 0;
  ASSERT_TRUE(LPM_INTF_PingGetTaskTime(LPM_PING_TASK_REDUNDANCY, &ms, nullptr));
  EXPECT_EQ(ms, 5000u);
  EXPECT_EQ(lpmtest::LogCount(mark, "INFO", "The power plane flag of array{sn:ARRAY} become {2} from {0}."), 1);
  path->aucArrayVersion[2] = 20;
  INTF_LPM_ArrayUpdateCapability(path);
  EXPECT_EQ(array->bIntfUpdate, 1);

  uint32_t ext = 0;
  array->capabilityExt = 0x2000000;
  EXPECT_EQ(INTF_LPM_ArrayCapabilityLookupByArrayId(array->uiArrayId, &ext), MPI_RET_OK);
  EXPECT_EQ(ext, 0x2000000u);
  EXPECT_EQ(INTF_LPM_ArrayCapabilityLookupByArrayId(array->uiArrayId, nullptr), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(INTF_LPM_ArrayCapabilityLookupByArrayId(array->uiArrayId + 5, &ext), MPI_RET_FAIL);
  PhyPath(array, 1, 0);
  // The lookup by path id finds the array through the physical path and joins both protocol words:
  // 0x3 | 0x8 = 0xB. An id without a physical path gets the base capability.
  array->scsiCapability = 0x3;
  EXPECT_EQ(LPM_INTF_GetArrayCapabilityByPathId(1), 0xBu);
  EXPECT_EQ(LPM_INTF_GetArrayCapabilityByPathId(77), VX_ARRAY_CAPABILITY_BASE);
}

TEST_F(CapabilityTest, InterfaceVersionFollowsThePhysicalPathsWhenTheyAgree) {
  ActiveDisk(0, {{0, 1}, {1, 2}});
  LPM_ARRAY_T* array = Array();
  array->aucIntfVersion[0] = 2;
  array->aucIntfVersion[1] = 6;
  // The old word is replaced and not masked: 0x103 & 0x101 gives 0x101, whose bit 0x100 was not in
  // 0xFF. Capabilities are updated even while the versions disagree.
  array->scsiCapability = 0xFF;
  PhyPath(array, 1, 0);
  PhyPath(array, 2, 1);
  myPaths_[0]->aucArrayVersion[0] = 2;
  myPaths_[0]->aucArrayVersion[2] = 7;
  myPaths_[0]->capability[0] = 0x103;
  myPaths_[1]->aucArrayVersion[0] = 2;
  myPaths_[1]->aucArrayVersion[2] = 8;
  myPaths_[1]->capability[0] = 0x101;
  KlogMark mark;
  LPM_UpdateOneArrayInterfaceVersion(array);
  EXPECT_EQ(array->aucIntfVersion[1], 6) << "the paths disagree: the version stays";
  EXPECT_EQ(array->scsiCapability, 0x101u) << "only the bits both report";
  EXPECT_EQ(lpmtest::LogCount(mark, "INFO", "phypath interface is different{2.8} {2.7}"), 1);

  myPaths_[0]->aucArrayVersion[2] = 8;
  LPM_UpdateOneArrayInterfaceVersion(array);
  EXPECT_EQ(array->aucIntfVersion[0], 2);
  EXPECT_EQ(array->aucIntfVersion[1], 8);
}

TEST_F(CapabilityTest, SpecialHostInformationArray) {
  ActiveDisk(0, {{0, 1}}, "ARRAY-A");
  LPM_PATH_T* path = myPaths_[0];
  // The defaults, adapter status 1 and SCSI status 0, are the values of a usable answer. The
  // answer counts for the array whose serial number the path carries at that moment.
  auto answer = [&](std::vector<uint8_t> data, uint32_t adapter = 1, uint8_t scsi = 0) {
    LPM_ReportHostInfoSwitchAnswer(path, 0, adapter, scsi, data.data(), static_cast<uint32_t>(data.size()));
  };
  char sn[LPM_ARRAY_SN_LEN + 1];
  // Byte 1 is the page code, byte 3 the length of what follows and byte 4 the switch. An open
  // switch gives the role to the array if no other holds it.
  answer({0, 0xC7, 0, 1, 1});
  LPM_GetArraySnForSpecialHostInfoCopy(sn);
  EXPECT_EQ(std::string(sn), "ARRAY-A");
  EXPECT_TRUE(IsValidToUpdateHostInfoArraySn("ARRAY-A"));
  EXPECT_FALSE(IsValidToUpdateHostInfoArraySn("ARRAY-B"));

  // Another array reporting the switch open does not take the role.
  std::strcpy(path->aucArraySn, "ARRAY-B");
  answer({0, 0xC7, 0, 1, 1});
  LPM_GetArraySnForSpecialHostInfoCopy(sn);
  EXPECT_EQ(std::string(sn), "ARRAY-A");

  // Unusable answers change nothing.
  std::strcpy(path->aucArraySn, "ARRAY-A");
  KlogMark mark;
  // A length of 0 leaves no switch byte to read. The answers after it each break one other
  // condition: length beyond the data, a wrong first byte, a bad adapter status and a bad SCSI
  // status. Their switch byte is 0, so taking any of them as valid would clear the role.
  answer({0, 0xC7, 0, 0});
  EXPECT_EQ(lpmtest::LogCount(mark, "ERROR", "because the page length {4} is too small."), 1);
  answer({0, 0xC7, 0, 9, 0});  // shorter than its page length
  answer({0x20, 0xC7, 0, 1, 0});
  answer({0, 0xC7, 0, 1, 0}, 3);
  answer({0, 0xC7, 0, 1, 0}, 1, 2);
  EXPECT_EQ(lpmtest::LogCount(mark, "DEBUG", "Query hostinfo switch status fail"), 4);
  LPM_GetArraySnForSpecialHostInfoCopy(sn);
  EXPECT_EQ(std::string(sn), "ARRAY-A");

  // The same closed switch in a well-formed answer from the holder does clear the role.
  answer({0, 0xC7, 0, 1, 0});
  LPM_GetArraySnForSpecialHostInfoCopy(sn);
  EXPECT_EQ(std::string(sn), "");

  // A failed query for the chosen array clears it.
  (void)LPM_UpdateGlobalArraySnFlagBySwitchStatus(1, "ARRAY-A");
  (void)CheckAndClearHostInfoArraySn(LPM_HOSTINFO_NOT_ASKED, "ARRAY-A");
  LPM_GetArraySnForSpecialHostInfoCopy(sn);
  EXPECT_EQ(std::string(sn), "");
}

// Disk, role and topology stay the same over both calls and only the minor version moves from 6 to
// 7, so the different outcome comes from the version check alone.
TEST_F(CapabilityTest, TwinSiteTaskBelowInterface27DoesNothing) {
  LPM_DISK_T* disk = ActiveDisk(0, {{0, 1}}, "ARRAY-A");
  disk->uiSpecialLun = 0x40;
  LPM_ARRAY_T* array = Array("ARRAY-A");
  (void)LPM_UpdateGlobalArraySnFlagBySwitchStatus(1, "ARRAY-A");
  array->aucIntfVersion[0] = 2;
  array->aucIntfVersion[1] = 6;
  EXPECT_EQ(INTF_LPM_HostInfoForTwFlagUpdate(array), LPM_PING_DONE);
  char sn[LPM_ARRAY_SN_LEN + 1];
  LPM_GetArraySnForSpecialHostInfoCopy(sn);
  EXPECT_EQ(std::string(sn), "ARRAY-A");
  // From 2.7 on, a TwinSite disk that cannot be asked (no vlun) gives the role up.
  array->aucIntfVersion[1] = 7;
  EXPECT_EQ(INTF_LPM_HostInfoForTwFlagUpdate(array), LPM_PING_DONE);
  LPM_GetArraySnForSpecialHostInfoCopy(sn);
  EXPECT_EQ(std::string(sn), "");
}

TEST_F(CapabilityTest, DomainIdsOfAnArrayAreListedOnce) {
  // Domain 7 appears twice and is listed once, and 3 belongs to the disk whose bAlignment is
  // cleared below, so 7 and 9 remain, in disk order.
  const uint16_t domains[] = {7, 9, 7, 3};
  for (uint32_t i = 0; i < 4; ++i) {
    LPM_DISK_T* disk = ActiveDisk(i, {{0, i + 1}});
    disk->bAlignment = 1;
    disk->usDomainId = domains[i];
  }
  disks_[3]->bAlignment = 0;
  uint16_t ids[8] = {};
  uint32_t count = 0;
  ASSERT_EQ(INTF_LPM_DomainIdsLookupByArray(Array(), 8, ids, &count), MPI_RET_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids[1], 9);
  // With room for one id the call still succeeds, and the count tells how many were written, not
  // how many exist.
  ASSERT_EQ(INTF_LPM_DomainIdsLookupByArray(Array(), 1, ids, &count), MPI_RET_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(INTF_LPM_DomainIdsLookupByArray(nullptr, 1, ids, &count), MPI_RET_INVALID_PARAM);
}

}  // namespace
