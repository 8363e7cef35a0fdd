// Migration pairs: which side carries the I/O by the two flags and the sides' path health, and
// when the pair may turn back into a common vlun.
#include "aggre_fixture.h"

namespace aggretest {
namespace {

using vlmtest::FakeDisk;

// The source is a plain disk on array A; the destination, on array B, carries special word 0x80
// and attribute 1, which marks it as the target.
class AggreMigrateTest : public AggreTest {
 protected:
    // The source must create the vlun and the destination join it, so that a new pair starts on
    // the source. Each call replaces src_ and dst_; null means that the creation or the join
    // failed.
    VLM_VLUN_T *Pair(const std::string &sn)
    {
        src_ = LunDisk(sn, 'A', 0);
        dst_ = LunDisk(sn, 'B', 0x80, 1);
        VLM_VLUN_T *v = Create(src_);
        if (v == nullptr || Join(dst_) != MPI_RET_OK) {
            return nullptr;
        }
        return v;
    }
    // Sets both flags under the vlun's lock, then rebuilds the preferred group after releasing it.
    // Without the rebuild, Select would still answer from the group chosen for the old flags.
    void Flags(VLM_VLUN_T *v, uint8_t dstIsPrior, uint8_t rollBack)
    {
        MPI_SpinLockEnter(&v->stVLunLock);
        EXPECT_EQ(VLM_INTF_MigrateSetPteInfo(v->pstAggreInfo, &dstIsPrior, &rollBack), MPI_RET_OK);
        MPI_SpinLockLeave(&v->stVLunLock);
        VLM_INTF_AggreUpdateDiskPriorGroup(v);
    }
    FakeDisk *src_ = nullptr;
    FakeDisk *dst_ = nullptr;
};

TEST_F(AggreMigrateTest, TheFlagsAndThePathHealthChooseTheSide)
{
    VLM_VLUN_T *v = Pair("SN-MIG");
    ASSERT_NE(v, nullptr);
    VLM_AGGRE_INFO_T *ag = v->pstAggreInfo;
    // A new pair sends everything to the source.
    uint8_t dstIsPrior = 9, rollBack = 9;
    // Both variables start at 9, a value neither flag takes here, so a getter that wrote nothing
    // would be noticed.
    ASSERT_EQ(VLM_INTF_MigrateGetPteInfo(ag, &dstIsPrior, &rollBack), MPI_RET_OK);
    EXPECT_EQ(dstIsPrior, 0);
    EXPECT_EQ(rollBack, 0);
    EXPECT_EQ(Select(v, 0), &src_->stDisk);
    EXPECT_EQ(VLM_INTF_MigrateGetDirDisk(ag, 1), &dst_->stDisk);
    EXPECT_EQ(VLM_INTF_MigrateGetDirDisk(ag, 0), &src_->stDisk);
    struct Case {
        const char *name;
        uint8_t dstIsPrior, rollBack;
        uint32_t srcClass, dstClass;
        bool toDst;
    };
    // Roll back matters only when the preferred side has no path, class 3. With flags 1 and 1, a
    // destination of class 3 gives way to the source, but one of class 2 keeps the I/O. With flags
    // 1 and 0, even class 3 leaves the I/O on the destination.
    const Case cases[] = {
        {"flags 0", 0, 0, 1, 1, false},
        {"flags 0, source without paths", 0, 0, 3, 1, false},
        {"destination preferred", 1, 0, 1, 1, true},
        {"destination preferred without paths, no roll back", 1, 0, 1, 3, true},
        {"destination preferred with roll back", 1, 1, 1, 1, true},
        {"roll back while the destination has no path", 1, 1, 1, 3, false},
        {"roll back, degraded destination stays", 1, 1, 1, 2, true},
        {"source preferred with roll back", 0, 1, 1, 1, false},
        {"source without paths rolls over to the destination", 0, 1, 3, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        src_->priority = c.srcClass;
        dst_->priority = c.dstClass;
        Flags(v, c.dstIsPrior, c.rollBack);
        EXPECT_EQ(ag->ucPriorGroupCount, 1);
        EXPECT_EQ(ag->apstPriorGroup[1], nullptr);
        // Offsets 0 and 1 GiB must give the same disk: a migration pair does not stripe its I/O
        // across the members.
        for (uint64_t off : {uint64_t{0}, uint64_t{1} << 30}) {
            EXPECT_EQ(Select(v, off), c.toDst ? &dst_->stDisk : &src_->stDisk);
        }
        LPM_DISK_T *useful[2] = {};
        int32_t count = 0;
        VLM_INTF_AggreGetAllUsefulDisks(v, useful, 2, &count);
        EXPECT_EQ(count, 1);
    }
}

// Covers a pair whose sides cannot be told apart, then a destination left alone, and last the
// creation and reset of the private record.
TEST_F(AggreMigrateTest, UnclearSidesKeepTheGroupAndALoneDestinationMayCarryNothing)
{
    VLM_VLUN_T *v = Pair("SN-MIG-EDGE");
    ASSERT_NE(v, nullptr);
    VLM_AGGRE_INFO_T *ag = v->pstAggreInfo;
    // Both members claim the target bit: no sides, the previous group stays.
    Extra(&src_->stDisk).attr = 1;
    mpitest::KlogMark mark;
    VLM_INTF_AggreUpdateDiskPriorGroup(v);
    EXPECT_TRUE(mark.Has("get src and dst disk fail for aggre id {0}."));
    EXPECT_EQ(ag->apstPriorGroup[0], &src_->stDisk);
    EXPECT_EQ(VLM_INTF_MigrateGetDirDisk(ag, 1), nullptr);
    Extra(&src_->stDisk).attr = 0;
    // Only the destination left and flags 0: nothing carries I/O.
    ASSERT_EQ(VLM_INTF_AggreDettach(v, &src_->stDisk), MPI_RET_OK);
    EXPECT_EQ(ag->ucPriorGroupCount, 0);
    LPM_DISK_T *useful[2] = {};
    // Starts at 5 so that the 0 expected below has to be written by the call.
    int32_t count = 5;
    VLM_INTF_AggreGetAllUsefulDisks(v, useful, 2, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Select(v, 0), nullptr);
    // With roll back the destination takes it.
    Flags(v, 0, 1);
    // The source is still the preferred side but has left, so only roll back lets the destination
    // into the group.
    EXPECT_EQ(Select(v, 0), &dst_->stDisk);
    // A second creation keeps the record.
    void *before = ag->pPrivate;
    EXPECT_EQ(g_vlmMigrateDriver.pfnCreate(ag), MPI_RET_OK);
    EXPECT_EQ(ag->pPrivate, before);
    EXPECT_TRUE(mark.Has("MigrateInfo is not NULL for VlunID{0}."));
    // Roll back was set to 1 above, so reading 0 afterwards shows that the reset reached the
    // existing record.
    VLM_INTF_MigrateInfoInit(ag);
    uint8_t dstIsPrior = 0, rollBack = 1;
    VLM_INTF_MigrateGetPteInfo(ag, &dstIsPrior, &rollBack);
    EXPECT_EQ(rollBack, 0);
}

// When a member's special-LUN words change, may the pair turn back into a common vlun?
TEST_F(AggreMigrateTest, CanTurnCommonByFlagsMembersAndTargetBit)
{
    struct Case {
        const char *name;
        uint8_t members, dstIsPrior, rollBack, clearedBefore;
        uint32_t oldAttr, newAttr;
        uint8_t answer, clearedAfter;
    };
    // The mark follows the target bit: 1 to 0 sets it, 0 to 1 clears it, and an unchanged bit
    // keeps it. It is updated even when the answer is no, as the two-member row shows. A lone
    // member may turn common with the mark set and the destination preferred, or with both flags 0
    // and a target bit that was and stays 0.
    const Case cases[] = {
        {"two members never", 2, 1, 0, 0, 1, 0, 0, 1},
        {"target bit cleared, destination preferred", 1, 1, 0, 0, 1, 0, 1, 1},
        {"target bit cleared, source preferred", 1, 0, 0, 0, 1, 0, 0, 1},
        {"target bit set again clears the mark", 1, 1, 0, 1, 0, 1, 0, 0},
        {"source left, flags 0", 1, 0, 0, 0, 0, 0, 1, 0},
        {"source left, roll back", 1, 0, 1, 0, 0, 0, 0, 0},
        {"destination left, flags 0", 1, 0, 0, 0, 1, 1, 0, 0},
        {"mark kept from an earlier change", 1, 1, 1, 1, 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The initialisers are positional and start with roll back, unlike the order in Case. The
        // record lives on the stack and is only lent to the aggregate through pPrivate.
        VLM_MIGRATE_INFO_T info{c.rollBack, c.dstIsPrior, c.clearedBefore};
        VLM_AGGRE_INFO_T ag{};
        ag.pPrivate = &info;
        ag.ucType = VLM_VLUN_TYPE_MIGRATE;
        ag.ucMemberCount = c.members;
        EXPECT_EQ(VLM_MigrateCanTransToCommon(&ag, 0, 0, c.oldAttr, c.newAttr), c.answer);
        EXPECT_EQ(info.bDstAttrCleared, c.clearedAfter);
    }
    VLM_AGGRE_INFO_T none{};
    // An aggregate without a private record gets the answer 0, even though the target bit goes
    // from 1 to 0.
    EXPECT_EQ(VLM_MigrateCanTransToCommon(&none, 0, 0, 1, 0), 0);
}

// Runs a whole migration to its end: I/O moves to the destination, the source leaves, and the
// cleared target bit ends the aggregate.
TEST_F(AggreMigrateTest, UnmappedSourceAndClearedTargetBitTurnTheVlunCommon)
{
    VLM_VLUN_T *v = Pair("SN-MIG-DONE");
    ASSERT_NE(v, nullptr);
    Flags(v, 1, 0);
    ASSERT_EQ(Select(v, 0), &dst_->stDisk);
    // The source goes away: the destination alone carries the vlun.
    ASSERT_EQ(VLM_INTF_AggreDettach(v, &src_->stDisk), MPI_RET_OK);
    EXPECT_EQ(v->pstDiskCtx, &dst_->stDisk);
    // The array clears the target bit: the migration is over.
    Extra(&dst_->stDisk).attr = 0;
    // The special word goes from 0x80 to 0 and the attribute from 1 to 0. With one member left and
    // the destination preferred, this is the table's case that may turn common. The 1 returned
    // only says that a transition was started, hence the wait for the record to disappear.
    EXPECT_EQ(VLM_INTF_AggreOnLineTrans(v, 0x80, 0, 1, 0, &dst_->stDisk), 1);
    ASSERT_TRUE(drvtest::StepUntil([&] { return v->pstAggreInfo == nullptr; }));
    EXPECT_EQ(v->ucType, VLM_VLUN_TYPE_COMMON);
    EXPECT_EQ(v->pstDiskCtx, &dst_->stDisk);
}

}  // namespace
}  // namespace aggretest
