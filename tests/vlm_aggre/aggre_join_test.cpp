// Joining and leaving an aggregated vlun, and the transitions between a common vlun and an
// aggregate when a LUN's special-LUN value changes.
#include "aggre_fixture.h"
#include "drv_test_util.h"

namespace aggretest {
namespace {

using vlmtest::FakeDisk;

class AggreJoinTest : public AggreTest {
 protected:
    static bool Members(VLM_VLUN_T *v, LPM_DISK_T *m0, LPM_DISK_T *m1)
    {
        VLM_AGGRE_INFO_T *a = v->pstAggreInfo;
        return a != nullptr && a->apstMembers[0] == m0 && a->apstMembers[1] == m1 &&
               a->ucMemberCount == (m0 != nullptr) + (m1 != nullptr);
    }
};

// The kind of the aggregate follows the members' special-LUN words.
TEST_F(AggreJoinTest, KindOfTheJoinFollowsTheMembersSpecialLunWords)
{
    struct Case {
        const char *name;
        uint32_t specialA, attrA, specialB, attrB;
        uint32_t result;  // join result of disk B
        uint32_t type;    // vlun type afterwards
    };
    const Case cases[] = {
        {"twinsite pair", 0x40, 0, 0x40, 0, 1024, VLM_VLUN_TYPE_TW},
        {"one member reports the twinsite bit", 0, 0, 0x40, 0, 1024, VLM_VLUN_TYPE_TW},
        {"migration source and image target", 0, 0, 0x80, 1, 1024, VLM_VLUN_TYPE_MIGRATE},
        {"image bit without a target", 0, 0, 0x80, 0, 1052, VLM_VLUN_TYPE_COMMON},
        {"both targets", 0x80, 1, 0x80, 1, 1052, VLM_VLUN_TYPE_COMMON},
        {"two common disks", 0, 0, 0, 0, 1052, VLM_VLUN_TYPE_COMMON},
    };
    char last = 'A';
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string sn = std::string("SN-KIND-") + last;
        FakeDisk *a = LunDisk(sn, 'A', c.specialA, c.attrA);
        FakeDisk *b = LunDisk(sn, 'B', c.specialB, c.attrB);
        ++last;
        VLM_VLUN_T *v = Create(a);
        ASSERT_NE(v, nullptr);
        mpitest::KlogMark mark;
        EXPECT_EQ(Join(b), c.result);
        EXPECT_EQ(v->ucType, c.type);
        EXPECT_EQ(VLM_INTF_AggreGetVlunType(v), c.type);
        if (c.type == VLM_VLUN_TYPE_COMMON) {
            EXPECT_EQ(v->pstAggreInfo, nullptr);
            EXPECT_TRUE(mark.Has("is common lun, but may be an err."));
            continue;
        }
        ASSERT_NE(v->pstAggreInfo, nullptr);
        EXPECT_EQ(v->pstAggreInfo->ucMemberCount, 2);
        EXPECT_EQ(v->pstAggreInfo->ucType, c.type);
        // The joining disk gets the vlun's device name, hold-on and reservation data.
        EXPECT_EQ(Extra(&b->stDisk).syncedFrom, 1);
        EXPECT_TRUE(mark.Has("attach AggreLun"));
    }
}

TEST_F(AggreJoinTest, AThirdDiskAndAKindConflictAreRefusedWithMembersUnchanged)
{
    FakeDisk *a = LunDisk("SN-THIRD", 'B', 0x40);
    FakeDisk *b = LunDisk("SN-THIRD", 'A', 0x40);
    VLM_VLUN_T *v = TwPair(a, b);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(Members(v, &a->stDisk, &b->stDisk));  // array B's number is the greater: stays first
    mpitest::KlogMark mark;
    EXPECT_EQ(Join(LunDisk("SN-THIRD", 'C', 0x40)), 1030u);
    EXPECT_TRUE(mark.Has("already have 2 member disk."));
    EXPECT_TRUE(Members(v, &a->stDisk, &b->stDisk));

    // A migration pair that lost its target: a TwinSite disk does not turn it into a pair.
    FakeDisk *src = LunDisk("SN-CONFLICT", 'A', 0);
    FakeDisk *dst = LunDisk("SN-CONFLICT", 'B', 0x80, 1);
    VLM_VLUN_T *m = Create(src);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(Join(dst), 1024u);
    ASSERT_EQ(VLM_INTF_AggreDettach(m, &dst->stDisk), MPI_RET_OK);
    EXPECT_EQ(Join(LunDisk("SN-CONFLICT", 'C', 0x40)), 1030u);
    EXPECT_TRUE(mark.Has("type {39} changed to {38}, but may be an err."));
    EXPECT_TRUE(Members(m, &src->stDisk, nullptr));
    EXPECT_EQ(m->ucType, VLM_VLUN_TYPE_MIGRATE);
}

TEST_F(AggreJoinTest, LeavingMovesTheOtherMemberFirstAndTheLastLeaveMakesTheVlunCommon)
{
    FakeDisk *a = LunDisk("SN-LEAVE", 'B', 0x40);
    FakeDisk *b = LunDisk("SN-LEAVE", 'A', 0x40);
    VLM_VLUN_T *v = TwPair(a, b);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(Members(v, &a->stDisk, &b->stDisk));
    EXPECT_EQ(VLM_INTF_AggreDettach(v, &a->stDisk), MPI_RET_OK);
    EXPECT_TRUE(Members(v, &b->stDisk, nullptr));
    EXPECT_EQ(v->pstDiskCtx, &b->stDisk);
    EXPECT_EQ(v->pstAggreInfo->ucPriorGroupCount, 1);
    EXPECT_EQ(v->pstAggreInfo->apstPriorGroup[0], &b->stDisk);
    EXPECT_EQ(Select(v, 0), &b->stDisk);
    mpitest::KlogMark mark;
    EXPECT_EQ(VLM_INTF_AggreDettach(v, &b->stDisk), MPI_RET_NOT_PRESENT);
    EXPECT_EQ(v->ucType, VLM_VLUN_TYPE_COMMON);
    EXPECT_EQ(v->pstAggreInfo, nullptr);
    EXPECT_TRUE(mark.Has("clear AggreLun 0 Successfully."));
    // A common vlun has nothing to leave.
    EXPECT_EQ(VLM_INTF_AggreDettach(v, &b->stDisk), MPI_RET_NOT_PRESENT);
    EXPECT_EQ(Select(v, 0), nullptr);
}

TEST_F(AggreJoinTest, ListingsEnterEachMemberAndTheTwinSiteMembersAreAllUseful)
{
    FakeDisk *a = LunDisk("SN-LIST", 'B', 0x40);
    FakeDisk *b = LunDisk("SN-LIST", 'A', 0x40);
    VLM_VLUN_T *v = TwPair(a, b);
    ASSERT_NE(v, nullptr);
    LPM_DISK_T *disks[2] = {};
    int32_t count = 0;
    MPI_REF_T ref{};
    VLM_INTF_GetAllMemberDisk(v, disks, 2, &count, &ref);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(a->removeLockHeld.load(), 1);
    EXPECT_EQ(b->removeLockHeld.load(), 1);
    VLM_PutMemberDisks(v, disks, count, &ref);
    EXPECT_EQ(b->removeLockHeld.load(), 0);
    VLM_INTF_GetAllUsefulDisk(v, disks, 1, &count, &ref);
    EXPECT_EQ(count, 1);
    VLM_PutMemberDisks(v, disks, count, &ref);
}

TEST_F(AggreJoinTest, OnlineTransitionsTurnACommonVlunIntoAnAggregateAndBack)
{
    FakeDisk *a = LunDisk("SN-ONLINE", 'A', 0);
    VLM_VLUN_T *v = Create(a);
    ASSERT_NE(v, nullptr);
    // No TwinSite bit: nothing to do.
    EXPECT_EQ(VLM_INTF_AggreOnLineTrans(v, 0, 0x2, 0, 0, &a->stDisk), 0);
    // The array now reports the TwinSite bit: a one-member TwinSite aggregate.
    a->special = 0x40;
    EXPECT_EQ(VLM_INTF_AggreOnLineTrans(v, 0, 0x40, 0, 0, &a->stDisk), 1);
    ASSERT_TRUE(drvtest::StepUntil([&] { return v->ucType == VLM_VLUN_TYPE_TW; }));
    EXPECT_TRUE(Members(v, &a->stDisk, nullptr));
    EXPECT_EQ(Tw(v)->ucWorkMode, VLM_TW_MODE_AUTO);
    // The bit goes away again: back to common once the work has run.
    a->special = 0;
    EXPECT_EQ(VLM_INTF_AggreOnLineTrans(v, 0x40, 0, 0, 0, &a->stDisk), 1);
    ASSERT_TRUE(drvtest::StepUntil([&] { return v->ucType == VLM_VLUN_TYPE_COMMON && v->pstAggreInfo == nullptr; }));

    // With two members the pair stays aggregated.
    FakeDisk *c = LunDisk("SN-ONLINE2", 'B', 0x40);
    FakeDisk *d = LunDisk("SN-ONLINE2", 'A', 0x40);
    VLM_VLUN_T *w = TwPair(c, d);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(VLM_INTF_AggreOnLineTrans(w, 0x40, 0, 0, 0, &c->stDisk), 0);
    EXPECT_EQ(w->ucType, VLM_VLUN_TYPE_TW);

    // A vlun being removed is left alone when the work runs.
    a->special = 0x40;
    int64_t refs = MPI_PercpuRead(&v->stVLunRefCnt);
    MPI_AtomicSet(&v->stState, VLUN_REMOVING);
    EXPECT_EQ(VLM_INTF_AggreOnLineTrans(v, 0, 0x40, 0, 0, &a->stDisk), 1);
    ASSERT_TRUE(drvtest::StepUntil([&] { return MPI_PercpuRead(&v->stVLunRefCnt) == refs; }));
    EXPECT_EQ(v->pstAggreInfo, nullptr);
    EXPECT_EQ(v->ucType, VLM_VLUN_TYPE_COMMON);
    MPI_AtomicSet(&v->stState, VLUN_ACTIVE);
}

}  // namespace
}  // namespace aggretest
