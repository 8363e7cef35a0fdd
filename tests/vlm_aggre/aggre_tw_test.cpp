// TwinSite pairs: master election, automatic working mode, preferred group, member choice and the
// four per-vlun settings.
#include <cstring>

#include "aggre_fixture.h"
#include "lpm_topology.h"

namespace aggretest {
namespace {

using vlmtest::FakeDisk;

constexpr uint64_t MiB = 1024ull * 1024ull;
constexpr uint64_t KiB = 1024ull;

class AggreTwTest : public AggreTest {
 protected:
    // A pair whose first disk is on array "A" and second on array "B" unless told otherwise.
    VLM_VLUN_T *Pair(const std::string &sn, uint32_t priA = 1, uint32_t priB = 1, char lastA = 'A', char lastB = 'B')
    {
        a_ = LunDisk(sn, lastA, 0x40, 0, priA);
        b_ = LunDisk(sn, lastB, 0x40, 0, priB);
        return TwPair(a_, b_);
    }
    FakeDisk *a_ = nullptr;
    FakeDisk *b_ = nullptr;
};

TEST_F(AggreTwTest, RecordStartsWithTheDefaults)
{
    VLM_VLUN_T *v = Pair("SN-DEF");
    ASSERT_NE(v, nullptr);
    VLM_TW_INFO_T *tw = Tw(v);
    EXPECT_EQ(tw->ucWorkMode, 2);
    EXPECT_EQ(tw->ucAutoWorkMode, 8);
    EXPECT_EQ(tw->ucLbMode, 71);
    EXPECT_EQ(tw->uiSplitShift, 18u);
    EXPECT_EQ(tw->ucRRIndex, 2);
    EXPECT_EQ(tw->bMasterSetByUser, 0);
    EXPECT_STREQ(VLM_INTF_TWGetLoadBalanceMode(v->pstAggreInfo), "round-robin");
    EXPECT_EQ(VLM_INTF_TWGetWorkMode(v->pstAggreInfo), 2);
    // No member reports a TwinSite priority: the automatic mode reads as none.
    EXPECT_EQ(VLM_INTF_TWGetAutoWorkMode(v->pstAggreInfo), 8);
}

// Master election and automatic working mode from the arrays' TwinSite priorities.
TEST_F(AggreTwTest, MasterElectionAndAutomaticWorkingMode)
{
    struct Case {
        const char *name;
        uint32_t priA, priB;
        char lastA, lastB;
        char master;     // last character of the master's serial number
        uint8_t autoMode;
    };
    const Case cases[] = {
        {"equal priorities, member 1's number greater", 2, 2, '1', '2', '2', 9},
        {"equal priorities, member 0's number greater", 2, 2, '2', '1', '2', 9},
        {"greater priority wins over the serial number", 3, 2, '1', '2', '1', 10},
        {"member 1's greater priority", 2, 3, '2', '1', '1', 10},
        {"no priority reported", 1, 1, '1', '2', '2', 10},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VLM_VLUN_T *v = Pair("SN-ELECT-" + std::to_string(n++), c.priA, c.priB, c.lastA, c.lastB);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(VLM_INTF_TWGetMasterArraySn(v->pstAggreInfo)), ArraySn(c.master));
        // Member 0 is always on the master.
        EXPECT_EQ(Extra(v->pstAggreInfo->apstMembers[0]).arraySn, ArraySn(c.master));
        INTF_VLM_AggreUpdateTwAutoWorkingmode(v);
        EXPECT_EQ(Tw(v)->ucAutoWorkMode, c.autoMode);
    }
    // One member: the master array only.
    VLM_VLUN_T *v = Create(LunDisk("SN-ELECT-ONE", 'A', 0x40, 0, 2));
    ASSERT_NE(v, nullptr);
    INTF_VLM_AggreUpdateTwAutoWorkingmode(v);
    EXPECT_EQ(Tw(v)->ucAutoWorkMode, 10);
    EXPECT_EQ(std::string(Tw(v)->aucMasterSn), ArraySn('A'));
}

TEST_F(AggreTwTest, APriorityChangeMovesTheMasterAndItsIoUnlessTheUserChoseIt)
{
    VLM_VLUN_T *v = Pair("SN-REELECT", 2, 2, 'A', 'B');
    ASSERT_NE(v, nullptr);
    INTF_VLM_AggreUpdateTwAutoWorkingmode(v);
    ASSERT_EQ(Tw(v)->ucAutoWorkMode, 9);
    ASSERT_EQ(v->pstAggreInfo->ucPriorGroupCount, 2);
    // Array A's priority rises: it becomes the master and carries all I/O.
    Extra(&a_->stDisk).twPriority = 3;
    INTF_VLM_AggreUpdateTwAutoWorkingmode(v);
    EXPECT_EQ(std::string(Tw(v)->aucMasterSn), ArraySn('A'));
    EXPECT_EQ(v->pstAggreInfo->apstMembers[0], &a_->stDisk);
    EXPECT_EQ(Tw(v)->ucAutoWorkMode, 10);
    for (uint64_t off : {uint64_t{0}, 128 * MiB, 256 * MiB}) {
        EXPECT_EQ(Select(v, off), &a_->stDisk);
    }
    // A master the user named stays.
    VLM_INTF_TWSetMaster(v, ArraySn('B').c_str());
    Extra(&b_->stDisk).twPriority = 1;
    INTF_VLM_AggreUpdateTwAutoWorkingmode(v);
    EXPECT_EQ(std::string(Tw(v)->aucMasterSn), ArraySn('B'));
    EXPECT_EQ(v->pstAggreInfo->apstMembers[0], &b_->stDisk);
}

// The preferred group by the members' health classes and the working mode.
TEST_F(AggreTwTest, PreferredGroupByHealthClass)
{
    struct Case {
        const char *name;
        uint32_t classA, classB;
        const char *mode;
        int count;
        int first;  // 0: member A, 1: member B
    };
    const Case cases[] = {
        {"better class alone in balance mode", 2, 1, "balance", 1, 1},
        {"better class alone in priority mode", 1, 2, "priority", 1, 0},
        {"no usable path on either", 3, 3, "balance", 0, -1},
        {"equal good classes, both arrays", 2, 2, "balance", 2, 0},
        {"equal good classes, master only", 1, 1, "priority", 1, 0},
        {"equal good classes, auto without priorities", 1, 1, "auto", 1, 0},
    };
    VLM_VLUN_T *v = Pair("SN-GROUP", 1, 1, 'B', 'A');  // array B is the master: member A first
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->pstAggreInfo->apstMembers[0], &a_->stDisk);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        a_->priority = c.classA;
        b_->priority = c.classB;
        VLM_INTF_TWSetMode(v, c.mode);
        VLM_INTF_AggreUpdateDiskPriorGroup(v);
        VLM_AGGRE_INFO_T *ag = v->pstAggreInfo;
        EXPECT_EQ(ag->ucPriorGroupCount, c.count);
        if (c.first >= 0) {
            EXPECT_EQ(ag->apstPriorGroup[0], c.first == 0 ? &a_->stDisk : &b_->stDisk);
        }
        if (c.count == 0) {
            // Nothing usable: commands go to the vlun's own disk.
            EXPECT_EQ(Select(v, 0), v->pstDiskCtx);
        }
    }
}

TEST_F(AggreTwTest, SplitSizeStripesAlternateBetweenTheArrays)
{
    VLM_VLUN_T *v = Pair("SN-SPLIT", 1, 1, 'B', 'A');
    ASSERT_NE(v, nullptr);
    VLM_INTF_TWSetMode(v, "balance");
    VLM_INTF_TWSetLBMode(v, "split-size");
    ASSERT_EQ(v->pstAggreInfo->ucPriorGroupCount, 2);
    LPM_DISK_T *m0 = v->pstAggreInfo->apstMembers[0];
    LPM_DISK_T *m1 = v->pstAggreInfo->apstMembers[1];
    struct Case {
        const char *size;  // "tw_split_size", or none for the default
        uint32_t shift;
        uint64_t offset;
        int member;
    };
    const Case cases[] = {
        {nullptr, 18, 0, 0},         {nullptr, 18, 128 * MiB - 1, 0},
        {nullptr, 18, 128 * MiB, 1}, {nullptr, 18, 256 * MiB, 0},
        {"256", 8, 0, 0},            {"256", 8, 128 * KiB - 1, 0},
        {"256", 8, 128 * KiB, 1},    {"256", 8, 256 * KiB, 0},
        {"1", 0, 511, 0},            {"1", 0, 512, 1},
        {"1", 0, 1024, 0},           {"768", 8, 128 * KiB, 1},  // not a power of two: trailing zeros
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.size != nullptr ? c.size : "default") + " @" + std::to_string(c.offset));
        if (c.size != nullptr) {
            VLM_INTF_TWSetSplitSize(v, c.size);
        }
        EXPECT_EQ(Tw(v)->uiSplitShift, c.shift);
        EXPECT_EQ(Select(v, c.offset), c.member == 0 ? m0 : m1);
    }
    // No stripe size in 0 or in a text that is not a number: refused, the shift kept.
    for (const char *bad : {"0", "abc", "", "12k", "-4"}) {
        SCOPED_TRACE(bad);
        VLM_INTF_TWSetSplitSize(v, "256");
        mpitest::KlogMark mark;
        VLM_INTF_TWSetSplitSize(v, bad);
        EXPECT_EQ(Tw(v)->uiSplitShift, 8u);
        EXPECT_TRUE(mark.Has(std::string("invalid ") + bad + " for twinsite"));
    }
    // A member whose WWN changed never carries I/O while the other is present.
    m1->bWwnChanged = 1;
    EXPECT_EQ(Select(v, 128 * KiB), m0);
    m1->bWwnChanged = 0;
}

TEST_F(AggreTwTest, RoundRobinAlternatesAndKeepsARunningStream)
{
    VLM_VLUN_T *v = Pair("SN-RR", 1, 1, 'B', 'A');
    ASSERT_NE(v, nullptr);
    VLM_INTF_TWSetMode(v, "balance");
    LPM_DISK_T *m0 = v->pstAggreInfo->apstMembers[0];
    LPM_DISK_T *m1 = v->pstAggreInfo->apstMembers[1];
    std::vector<LPM_DISK_T *> seen;
    for (int i = 0; i < 4; ++i) {
        seen.push_back(Select(v, 0));
    }
    EXPECT_EQ(seen, (std::vector<LPM_DISK_T *>{m0, m1, m0, m1}));
    EXPECT_EQ(Select(v, 0), m0);
    // Member 0's stream has not reached its threshold: it keeps the next commands.
    m0->ulLBStreamThreshold = 4;
    MPI_AtomicSet(&m0->stLBStreamCount, 1);
    EXPECT_EQ(Select(v, 0), m0);
    EXPECT_EQ(Select(v, 0), m0);
    MPI_AtomicSet(&m0->stLBStreamCount, 4);  // reached: move on
    EXPECT_EQ(Select(v, 0), m1);
    // A changed WWN sends the turn to the other member.
    MPI_AtomicSet(&m0->stLBStreamCount, 0);
    m0->bWwnChanged = 1;
    EXPECT_EQ(Select(v, 0), m1);
    EXPECT_EQ(Select(v, 0), m1);
    m0->bWwnChanged = 0;
    // Any other setting than the two modes is refused.
    mpitest::KlogMark mark;
    VLM_INTF_TWSetLBMode(v, "random");
    EXPECT_EQ(Tw(v)->ucLbMode, 71);
    EXPECT_TRUE(mark.Has("invalid random for twinsite"));
    VLM_INTF_TWSetMode(v, "fast");
    EXPECT_EQ(Tw(v)->ucWorkMode, 0);
    EXPECT_TRUE(mark.Has("invalid fast for twinsite"));
}

TEST_F(AggreTwTest, PrimarySettingNamesAWholeSerialNumberOrGivesTheElectionBack)
{
    VLM_VLUN_T *v = Pair("SN-PRIMARY", 1, 1, 'B', 'A');  // elected: array B
    ASSERT_NE(v, nullptr);
    mpitest::KlogMark mark;
    // Neither array and no user master: nothing changes.
    VLM_INTF_TWSetMaster(v, ArraySn('Z').c_str());
    EXPECT_TRUE(mark.Has("not found array sn {" + ArraySn('Z') + "}"));
    EXPECT_EQ(std::string(Tw(v)->aucMasterSn), ArraySn('B'));
    // A longer text starting with a member's number names no member.
    VLM_INTF_TWSetMaster(v, (ArraySn('A') + "-and-more").c_str());
    EXPECT_EQ(Tw(v)->bMasterSetByUser, 0);
    // The whole number of array A: user master, members reordered.
    VLM_INTF_TWSetMaster(v, ArraySn('A').c_str());
    EXPECT_EQ(Tw(v)->bMasterSetByUser, 1);
    EXPECT_EQ(std::string(Tw(v)->aucMasterSn), ArraySn('A'));
    EXPECT_EQ(v->pstAggreInfo->apstMembers[0], &b_->stDisk);
    EXPECT_TRUE(mark.Has("master sn is {" + ArraySn('A') + "}"));
    // The elected default is only reported while no user master is set.
    char sn[VLM_TW_SN_LEN + 1] = {};
    EXPECT_EQ(VLM_INTF_AggreGetDefaultMasterSN(sn), 0);
    // An empty text gives the election back.
    VLM_INTF_TWSetMaster(v, "");
    EXPECT_EQ(Tw(v)->bMasterSetByUser, 0);
    EXPECT_EQ(std::string(Tw(v)->aucMasterSn), ArraySn('B'));
    EXPECT_EQ(v->pstAggreInfo->apstMembers[0], &a_->stDisk);
    EXPECT_EQ(VLM_INTF_AggreGetDefaultMasterSN(sn), 1);
    EXPECT_EQ(std::string(sn), ArraySn('B'));
}

TEST_F(AggreTwTest, DefaultAutomaticModeNeedsAReportedPriority)
{
    VLM_VLUN_T *v = Pair("SN-DEFAUTO", 1, 1);
    ASSERT_NE(v, nullptr);
    uint32_t mode = 0;
    INTF_VLM_AggreUpdateTwAutoWorkingmode(v);
    EXPECT_EQ(VLM_INTF_AggreGetDefaultTwAutoMode(&mode), 0);
    Extra(&a_->stDisk).twPriority = 2;
    Extra(&b_->stDisk).twPriority = 2;
    INTF_VLM_AggreUpdateTwAutoWorkingmode(v);
    EXPECT_EQ(VLM_INTF_AggreGetDefaultTwAutoMode(&mode), 1);
    EXPECT_EQ(mode, 9u);
    EXPECT_EQ(VLM_INTF_TWGetAutoWorkMode(v->pstAggreInfo), 9);
    // Setters of a vlun that is no pair do nothing.
    VLM_VLUN_T *c = Create(LunDisk("SN-PLAIN", 'A', 0));
    ASSERT_NE(c, nullptr);
    mpitest::KlogMark mark;
    VLM_INTF_TWSetMode(c, "balance");
    EXPECT_TRUE(mark.Has("is not tw lun."));
}

}  // namespace
}  // namespace aggretest

#include "lpm_array_capability.h"

namespace aggretest {
namespace {

TEST_F(AggreTwTest, HostInformationCommandsGoToTheChosenArray)
{
    for (uint8_t op : {0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB}) {
        const uint8_t cdb[16] = {op};
        EXPECT_EQ(INTF_VLM_IsSpecialHostInfoCollectCdb(cdb), op >= 0xC7 && op <= 0xCA ? 1 : 0) << int(op);
    }
    VLM_VLUN_T *v = Pair("SN-HOSTINFO", 1, 1, 'B', 'A');  // member 0 on array B
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(LPM_UpdateGlobalArraySnFlagBySwitchStatus(1, ArraySn('A').c_str()), 0);
    EXPECT_EQ(INTF_VLM_TWSelectDiskForSpecialHostInfoCollectCdb(v->pstAggreInfo), &b_->stDisk);
    ASSERT_EQ(LPM_UpdateGlobalArraySnFlagBySwitchStatus(0, ArraySn('A').c_str()), 0);
    mpitest::KlogMark mark;
    EXPECT_EQ(INTF_VLM_TWSelectDiskForSpecialHostInfoCollectCdb(v->pstAggreInfo), &a_->stDisk);
    EXPECT_TRUE(mark.Has("cannot be found, selected disk member 0."));
}

}  // namespace
}  // namespace aggretest
