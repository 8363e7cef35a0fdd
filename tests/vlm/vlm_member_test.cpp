// Member operations of a vlun: listings with their holds, forwarding, path counts, capacity and
// the per-vlun configuration keys.
#include "kcf.h"
#include "vlm_fixture.h"

namespace vlmtest {
namespace {

class VlmMemberTest : public VlmTest {};

// Checks that each listed disk is entered through its remove lock and left again by
// VLM_PutMemberDisks, and that a removing disk or vlun yields an empty list.
TEST_F(VlmMemberTest, ListingsEnterTheDiskAndNothingWhileTheVlunGoesAway)
{
    FakeDisk *a = Disk("SN-MEMBER");
    VLM_VLUN_T *v = CreateActive(a);
    ASSERT_NE(v, nullptr);
    LPM_DISK_T *disks[2] = {};
    // Starts at -1 so that a count of 0 must have been written by the call.
    int32_t count = -1;
    MPI_REF_T ref{};
    mpitest::KlogMark mark;
    // An array without room gives an empty list and no log entry.
    VLM_INTF_GetAllMemberDisk(v, disks, 0, &count, &ref);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(mark.Count("vlun id {0}"), 0);
    // There is room for two but the vlun has one member, so one disk comes back with one hold on
    // it.
    VLM_INTF_GetAllMemberDisk(v, disks, 2, &count, &ref);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(disks[0], &a->stDisk);
    EXPECT_EQ(a->removeLockHeld.load(), 1);
    VLM_PutMemberDisks(v, disks, count, &ref);
    EXPECT_EQ(a->removeLockHeld.load(), 0);
    // A disk whose removal has begun is not handed out.
    a->removing = true;
    VLM_INTF_GetAllMemberDisk(v, disks, 2, &count, &ref);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(INTF_VLM_VlunIsHaveActivePath(v));
    a->removing = false;
    // Sets the state by hand, so no detach task is queued; it is put back below before the fixture
    // stops the manager.
    MPI_AtomicSet(&v->stState, VLUN_REMOVING);
    VLM_INTF_GetAllUsefulDisk(v, disks, 2, &count, &ref);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(mark.Has("sn {SN-MEMBER} is in state {14}."));
    MPI_AtomicSet(&v->stState, VLUN_ACTIVE);
}

// Uses one member disk, first with a path and then without, to show which calls depend on a usable
// path.
TEST_F(VlmMemberTest, PathCountsAddUpAndCapacityComesFromAMemberWithAPath)
{
    FakeDisk *a = Disk("SN-COUNT");
    VLM_VLUN_T *v = CreateActive(a);
    ASSERT_NE(v, nullptr);
    // Starting from 10 shows that the counts are added to: 10 + 1 gives 11 and 10 + 4 gives 14.
    uint64_t c[4] = {10, 10, 10, 10};
    EXPECT_EQ(INTF_VLM_GetVLunPathCount(0, &c[0], &c[1], &c[2], &c[3]), MPI_RET_OK);
    EXPECT_EQ(c[0], 11u);
    EXPECT_EQ(c[3], 14u);
    // No vlun was created in slot 7, so the call fails.
    EXPECT_EQ(INTF_VLM_GetVLunPathCount(7, &c[0], &c[1], &c[2], &c[3]), MPI_RET_FAIL);
    EXPECT_TRUE(INTF_VLM_VlunIsHaveActivePath(v));
    a->stDisk.ullSectors = 4096;
    INTF_VLM_VlunUpdateCapacity(v);
    EXPECT_EQ(v->ullSectors, 4096u);
    // Without a path the new size of 8192 is ignored and the vlun keeps 4096.
    a->priority = VLM_DISK_PRIORITY_NO_PATH;
    a->stDisk.ullSectors = 8192;
    EXPECT_FALSE(INTF_VLM_VlunIsHaveActivePath(v));
    INTF_VLM_VlunUpdateCapacity(v);
    EXPECT_EQ(v->ullSectors, 4096u);
    uint64_t sectors = 0;
    EXPECT_EQ(VLM_VlunGetSectorsForReset(v, &sectors), MPI_RET_FAIL);
    // No hook slot 7 in the fake hook.
    EXPECT_EQ(VLM_VlunResetCapacity(0), MPI_RET_FAIL);
    mpitest::KlogMark mark;
    EXPECT_EQ(INTF_VLM_ExecuteForVhbaVlun(0, 8961, 0), MPI_RET_FAIL);
    EXPECT_TRUE(mark.Has("get vhba hook fun fail."));
    INTF_VLM_SetDeviceNameForDisk("varnexa", v);
    EXPECT_EQ(a->deviceName, "varnexa");
    // Zero means that the enters and leaves of the calls above balance out.
    EXPECT_EQ(a->removeLockHeld.load(), 0);
}

TEST_F(VlmMemberTest, ApdToPdlSettersAndConfigurationScopes)
{
    VLM_VLUN_T *v = CreateActive(Disk("SN-CFG"));
    ASSERT_NE(v, nullptr);
    // Of these texts only "1" switches the mode on; "on" is not understood as a word and gives 0.
    for (auto [text, mode] : std::vector<std::pair<const char *, int>>{{"1", 1}, {"on", 0}, {"0", 0}}) {
        VLM_VLunSetAPDToPDLMode(v, text);
        EXPECT_EQ(Fake().apd.back(), std::make_pair(mode, 0u)) << text;
    }
    VLM_VLunSetAPDToPDLTimeout(v, "10");
    // The text is in seconds and the hook gets milliseconds: 10 becomes 10000. The mode pointer is
    // null, hence -1.
    EXPECT_EQ(Fake().apd.back(), std::make_pair(-1, 10000u));
    mpitest::KlogMark mark;
    EXPECT_EQ(VLM_VLunKCFCallbackSetCfg(101, "tw_mode", "ARRAY"), MPI_RET_FAIL);
    EXPECT_TRUE(mark.Has("invalid cfg type 101."));
    // Type 102 passes the type check and fails only at the lookup by serial number.
    EXPECT_EQ(VLM_VLunKCFCallbackSetCfg(102, "tw_mode", "SN-UNKNOWN"), MPI_RET_FAIL);
    EXPECT_TRUE(mark.Has("pstVLun{SN-UNKNOWN} lookup fail."));
    // None of the calls above, failed ones included, may leave a hold on the vlun.
    EXPECT_EQ(MPI_PercpuRead(&v->stVLunRefCnt), 0);
}

}  // namespace
}  // namespace vlmtest
