// The HBA enable list: entries shared by physical paths, ids in creation order, enable states,
// the physical path ids of an HBA and the rules that refuse disabling an HBA.
#include <cstring>

#include "lpm_path_fixture.h"

namespace lpmtest {
namespace {

using HbaTest = PathTest;

// kHba1 has the same text as the default initiator in PortSpec, so a path built with a default
// port would land on the entry of kHba1 as well.
const char* kHba1 = "21000024ff3a1b01";
const char* kHba2 = "21000024ff3a1b02";

// Sets only the two port names and the shared card flag; host 1, target 0, port type 1 and SCSI
// stay at the PortSpec defaults.
PortSpec Port(const char* ini, const char* tgt, uint32_t shared = 0) {
  PortSpec p;
  p.ini = ini;
  p.tgt = tgt;
  p.shared = shared;
  return p;
}

TEST_F(HbaTest, EntriesAreSharedAcrossArraysAndNumberedInCreationOrder) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  NewDisk(1, "LUN-B", "ARRAY-SN-0002", 2);
  NewDisk(2, "LUN-C", "ARRAY-SN-0001", 3);
  // The first attach creates the entry of kHba1, the second reuses it from another array, and the
  // third creates the entry of kHba2. That order gives ids 0 and 1, and a path count of 2 for
  // kHba1.
  ASSERT_NE(AttachedPath(1, "ARRAY-SN-0001", 0, Port(kHba1, "t1")), nullptr);
  ASSERT_NE(AttachedPath(2, "ARRAY-SN-0002", 0, Port(kHba1, "t2")), nullptr);
  LPM_PATH_T* c = AttachedPath(3, "ARRAY-SN-0001", 0, Port(kHba2, "t1"));
  ASSERT_NE(c, nullptr);
  MPI_REF_T ref{};
  // Both lookups take a reference, given back by the two LPM_HbaDeference calls further down.
  LPM_HBA_ENABLE_T* h1 = LPM_PMHBALookup(kHba1, LPM_PHYPATH_PORT_NAME_LEN, &ref);
  LPM_HBA_ENABLE_T* h2 = LPM_PMHBALookup(kHba2, LPM_PHYPATH_PORT_NAME_LEN, &ref);
  ASSERT_NE(h1, nullptr);
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(h1->uiHbaId, 0u);
  EXPECT_EQ(h2->uiHbaId, 1u);
  EXPECT_EQ(h1->uiPathNum, 2u);
  EXPECT_EQ(LPM_GetHbaEnableListNum(), 2u);
  // Disabling an unknown id changes nothing and answers 0, like a known one.
  EXPECT_EQ(LPM_INTF_SetHbaStateById(0, 99), 0);
  uint32_t disabled = 0;
  EXPECT_FALSE(LPM_FirstDisabledHbaId(&disabled));
  // The first argument is the new state and the second the HBA id, so this disables kHba2, the
  // only disabled entry from here on.
  EXPECT_EQ(LPM_INTF_SetHbaStateById(0, 1), 0);
  EXPECT_TRUE(LPM_FirstDisabledHbaId(&disabled));
  EXPECT_EQ(disabled, 1u);
  // An entry whose physical paths are gone keeps its number; a new path on it counts again.
  const uint32_t id = c->uiPathId;
  // DropPath frees c, which is why its id was read beforehand; the physical path detach then works
  // from the id alone.
  DropPath(c);
  LPM_INTF_PMPhyPathDetach(id, 0);
  EXPECT_EQ(h2->uiPathNum, 0u);
  LPM_HbaDeference(h1, &ref);
  LPM_HbaDeference(h2, &ref);
  NewDisk(3, "LUN-D", "ARRAY-SN-0001", 4);
  // A new target name on the same initiator: a new physical path must find the old kHba2 entry,
  // still disabled from the earlier call, instead of creating a third one.
  LPM_PATH_T* d = AttachedPath(4, "ARRAY-SN-0001", 0, Port(kHba2, "t9"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->pstPhyPath->bIsPhyPathEnable, 0) << "takes the disabled state of its HBA";
  h2 = LPM_PMHBALookup(kHba2, LPM_PHYPATH_PORT_NAME_LEN, &ref);
  EXPECT_EQ(h2->uiHbaId, 1u);
  EXPECT_EQ(h2->uiPathNum, 1u);
  LPM_HbaDeference(h2, &ref);
  EXPECT_EQ(LPM_GetHbaEnableListNum(), 2u);
}

TEST_F(HbaTest, PhysicalPathIdsOfAnHbaSkipSharedCardsAndRespectTheRoom) {
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  LPM_PATH_T* a = AttachedPath(1, "ARRAY-SN-0001", 0, Port(kHba1, "t1"));
  LPM_PATH_T* b = AttachedPath(1, "ARRAY-SN-0001", 1, Port(kHba1, "t2"));
  LPM_PATH_T* s = AttachedPath(1, "ARRAY-SN-0001", 2, Port(kHba1, "t3", 1));
  ASSERT_TRUE(a && b && s);
  uint32_t ids[4] = {};
  // 77 is a value the call could not produce here, so the test can tell a written count from an
  // untouched one.
  uint32_t count = 77;
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_INTF_GetHbaPhyPathIds(kHba1, 4, ids, &count), MPI_RET_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ids[0], a->uiPathId);
  EXPECT_EQ(ids[1], b->uiPathId);
  EXPECT_EQ(LogCount(mark, "INFO", "is linked to shared card and not process."), 1);
  // Two ids match but there is room for one: the call fails as a whole and leaves the count alone
  // instead of handing out a partial list.
  count = 77;
  EXPECT_EQ(LPM_INTF_GetHbaPhyPathIds(kHba1, 1, ids, &count), MPI_RET_FAIL);
  EXPECT_EQ(count, 77u);
  // No path uses kHba2 in this test, and that is a success with count 0, not a failure.
  EXPECT_EQ(LPM_INTF_GetHbaPhyPathIds(kHba2, 4, ids, &count), MPI_RET_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(HbaTest, LastEnabledHbaOfAnyArrayCannotBeDisabled) {
  EXPECT_EQ(LPM_IsLastEnableHba(kHba1), 0) << "no array";
  NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  NewDisk(1, "LUN-B", "ARRAY-SN-0002", 2);
  // kHba1 serves both arrays while kHba2 serves only the first, so disabling kHba1 would leave the
  // second array without an HBA. One such array is enough for the answer 1.
  LPM_PATH_T* a1 = AttachedPath(1, "ARRAY-SN-0001", 0, Port(kHba1, "t1"));
  LPM_PATH_T* a2 = AttachedPath(1, "ARRAY-SN-0001", 0, Port(kHba2, "t1"));
  LPM_PATH_T* b1 = AttachedPath(2, "ARRAY-SN-0002", 0, Port(kHba1, "u1"));
  ASSERT_TRUE(a1 && a2 && b1);
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_IsLastEnableHba(kHba1), 1) << "the second array has no other HBA";
  EXPECT_EQ(LPM_INTF_HbaCanBeDisabled(kHba1), 0);
  EXPECT_EQ(LogCount(mark, "INFO", "can not be disable, because there is no other enabled hba."), 1);
  LPM_PATH_T* b2 = AttachedPath(2, "ARRAY-SN-0002", 0, Port(kHba2, "u1"));
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(LPM_IsLastEnableHba(kHba1), 0);
  EXPECT_EQ(LPM_INTF_HbaCanBeDisabled(kHba1), 1) << "every disk keeps a path on the other HBA";
  // Switching off the physical path of a2 takes kHba2 out of the first array's choice, so kHba1
  // becomes the last enabled HBA there although the second array still has both.
  a2->pstPhyPath->bIsPhyPathEnable = 0;
  EXPECT_EQ(LPM_IsLastEnableHba(kHba1), 1);
  a2->pstPhyPath->bIsPhyPathEnable = 1;
  // Here the physical path is enabled again and only the logical path has failed. The refusal now
  // comes from the per-disk condition: a1 on kHba1 is the one usable path left to the disk.
  MPI_AtomicSet(&a2->stPathState, QRV_PATH_FAILED);
  EXPECT_EQ(LPM_INTF_HbaCanBeDisabled(kHba1), 0) << "disk A would lose its last available path";
}

TEST_F(HbaTest, DiskWithOnlySharedCardPathsOnTheHbaNeedsAnotherHba) {
  LPM_DISK_T* disk = NewDisk(0, "LUN-A", "ARRAY-SN-0001", 1);
  // These paths are hooked without a physical path, so the per-disk checks are exercised on
  // logical paths alone.
  LPM_PATH_T* shared = HookPath(1, "ARRAY-SN-0001", 0, Port(kHba1, "t1", 1));
  LPM_PATH_T* other = HookPath(1, "ARRAY-SN-0001", 1, Port(kHba2, "t2"));
  (void)shared;
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_INTF_CurrentHBACanBeDisabled(disk, kHba1, 1), 1);
  EXPECT_EQ(LogCount(mark, "INFO", "because all the path is linked to shared card."), 1);
  EXPECT_EQ(LPM_INTF_HbaCanBeDisabledOfDisk(disk, kHba1), 1);
  // Once the path on kHba2 has failed, the disk has no usable path outside kHba1 and the answer
  // turns from 1 to 0, shared card or not.
  MPI_AtomicSet(&other->stPathState, QRV_PATH_FAILED);
  EXPECT_EQ(LPM_INTF_HbaCanBeDisabledOfDisk(disk, kHba1), 0);
}

}  // namespace
}  // namespace lpmtest
