// The health check against a fake driver holding a small topology: which findings each state of a
// physical path, a disk and its logical paths, an array's controllers and the over-limit record
// give, in the order of the list, and what each failing step leaves in the list. Findings are
// shown through the descriptions the status printer formats from them, so a field a description
// reads and the check leaves empty shows.
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>

#include "uil_check_status.h"
#include "uil_fake_topology.h"
#include "uil_id_list.h"

namespace {

using uiltest::TopoPath;
using uiltest::TopoPhyPath;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The status printer's description of each code, as the command line shows it; the controller is
// "c<id>" here, or "--" through a shared interface module.
std::string Describe(const UIL_CHECK_STATUS_T &f)
{
    char buf[1024];
    const std::string ctrl = f.uiSharedCard == 1 ? "--" : "c" + std::to_string(f.uiTpgId);
    const char *ini = f.szInitiatorWwn, *tgt = f.szTargetWwn, *wwn = f.szLunWwn;
    switch (f.uiType) {
        case 101: snprintf(buf, sizeof(buf), "The path (initiator wwn:%s, controller:%s, target wwn:%s) is down.\n", ini, ctrl.c_str(), tgt); break;
        case 102: snprintf(buf, sizeof(buf), "The path (initiator wwn:%s, controller:%s, target wwn:%s) is in the unstable state.\n", ini, ctrl.c_str(), tgt); break;
        case 103: snprintf(buf, sizeof(buf), "All paths of LUN (wwn:%s) are down.\n", wwn); break;
        case 104: snprintf(buf, sizeof(buf), "The LUN (wwn:%s) is abnormal.\n", wwn); break;
        case 105: snprintf(buf, sizeof(buf), "The path (initiator wwn:%s, controller:%s, target wwn:%s) is in the disabled state.\n", ini, ctrl.c_str(), tgt); break;
        case 106: snprintf(buf, sizeof(buf), "No redundant controllers.\n"); break;
        case 107: snprintf(buf, sizeof(buf), "The path (id:%u, initiator wwn:%s, controller:%s, target wwn:%s) of LUN (wwn:%s) is in the unstable state.\n", f.uiPathId, ini, ctrl.c_str(), tgt, wwn); break;
        case 108: snprintf(buf, sizeof(buf), "The LUN (wwn:%s) cannot be accessed through a redundant controller.\n", wwn); break;
        case 109: snprintf(buf, sizeof(buf), "Number of LUNs exceeds Varnex specifications(%d).\n", static_cast<int>(f.uiLimit)); break;
        case 110: snprintf(buf, sizeof(buf), "Number of arrays exceeds Varnex specifications(%d).\n", static_cast<int>(f.uiLimit)); break;
        case 111: snprintf(buf, sizeof(buf), "Number of disk paths exceeds Varnex specifications(%d).\n", static_cast<int>(f.uiLimit)); break;
        case 112: snprintf(buf, sizeof(buf), "Number of controller paths exceeds Varnex specifications(%d).\n", static_cast<int>(f.uiLimit)); break;
        case 113: snprintf(buf, sizeof(buf), "Specifications are being updated.Check the specifications later.\n"); break;
        default: snprintf(buf, sizeof(buf), "code %u\n", f.uiType); break;
    }
    std::string line = std::to_string(f.uiSeverity) + " " + f.szArraySn + " " + buf;
    line.pop_back();
    return line;
}

class CheckStatusTest : public uiltest::FakeTopologyEnv {
 protected:
    void SetUp() override
    {
        FakeTopologyEnv::SetUp();
        // One array, two controllers with two physical paths each, one disk over all four.
        arrays_ = {{0, {0}, "SN0", "arr0"}};
        tpgs_ = {{0, 0}, {0, 1}};
        phy_ = {{1, 0, 0}, {2, 0, 0}, {3, 0, 1}, {4, 0, 1}};
        paths_ = {{0, 1}, {0, 2}, {0, 3}, {0, 4}};
        UIL_ListInit(&head_);
    }
    void TearDown() override
    {
        INTF_UIL_CheckStatusEnd(&head_);
        FakeTopologyEnv::TearDown();
    }
    std::vector<std::string> Findings()
    {
        std::vector<std::string> out;
        for (UIL_LIST_HEAD_T *n = head_.next; n != &head_; n = n->next)
            out.push_back(Describe(*reinterpret_cast<UIL_CHECK_STATUS_T *>(n)));
        return out;
    }
    std::vector<std::string> Check(int32_t expected = 1024)
    {
        INTF_UIL_CheckStatusEnd(&head_);
        EXPECT_EQ(INTF_UIL_CheckArrayPathDiskStatus(&head_), expected);
        return Findings();
    }
    const UIL_CHECK_STATUS_T &First() { return *reinterpret_cast<UIL_CHECK_STATUS_T *>(head_.next); }
    UIL_LIST_HEAD_T head_;
};

constexpr char kDown4[] = "24 SN0 The path (initiator wwn:ini4, controller:c1, target wwn:tgt4) is down.";
constexpr char kAllDown[] = "23 SN0 All paths of LUN (wwn:wwn0) are down.";
constexpr char kSingle[] = "24 SN0 The LUN (wwn:wwn0) cannot be accessed through a redundant controller.";
constexpr char kNoRedundant[] = "24 SN0 No redundant controllers.";
constexpr char kLunFault[] = "23 SN0 The LUN (wwn:wwn0) is abnormal.";

TEST_F(CheckStatusTest, AHealthyArrayPassesWithNoFindingAndNothingPrinted)
{
    testing::internal::CaptureStdout();
    EXPECT_THAT(Check(), IsEmpty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The check only reads: no request but queries.
    for (const uiltest::SentRequest &r : sent_) EXPECT_NE(r.code, static_cast<uint32_t>(VXIOC_CMD_COMMON));
}

struct PhyCase {
    const char *name;
    TopoPhyPath path4;
    std::vector<std::string> findings;
};

TEST_F(CheckStatusTest, PhysicalPathStateTextsGiveTheirFindings)
{
    const std::string unstable =
        "24 SN0 The path (initiator wwn:ini4, controller:c1, target wwn:tgt4) is in the unstable state.";
    const std::string disabled =
        "25 SN0 The path (initiator wwn:ini4, controller:c1, target wwn:tgt4) is in the disabled state.";
    const PhyCase cases[] = {
        {"normal", {4, 0, 1, 4, 1, 19}, {}},
        {"failback", {4, 0, 1, 4, 1, 20}, {}},
        {"timeout checking", {4, 0, 1, 4, 1, 21}, {}},
        {"fault", {4, 0, 1, 4, 0, 19}, {kDown4}},
        {"disabled", {4, 0, 1, 4, 1, 19, 0, 0, 0}, {disabled}},
        {"disabled wins over fault", {4, 0, 1, 4, 0, 19, 0, 0, 0}, {disabled}},
        {"discrete", {4, 0, 1, 4, 1, 22}, {unstable}},
        {"intermittent", {4, 0, 1, 4, 1, 23}, {unstable}},
        {"timeout", {4, 0, 1, 4, 1, 24}, {unstable}},
        {"high latency", {4, 0, 1, 4, 1, 25}, {unstable}},
        {"potential fault", {4, 0, 1, 4, 1, 27}, {unstable}},
        {"sensitive delayed is plain Degraded", {4, 0, 1, 4, 1, 26}, {}},
        {"not ready is plain Degraded", {4, 0, 1, 4, 1, 28}, {}},
        {"shared module", {4, 0, 1, 4, 0, 19, 0, 1}, {"24 SN0 The path (initiator wwn:ini4, controller:--, target wwn:tgt4) is down."}},
    };
    arrays_[0].capability = 0x40;
    for (const PhyCase &c : cases) {
        SCOPED_TRACE(c.name);
        phy_[3] = c.path4;
        EXPECT_THAT(Check(), ElementsAreArray(c.findings));
        if (!c.findings.empty()) {
            EXPECT_EQ(First().uiArrayId, 0u);
            EXPECT_EQ(First().uiCapability, 0x40u);
            EXPECT_STREQ(First().szArrayName, "arr0");
        }
    }
    ClearTraceLog();
    phy_[3] = {4, 0, 1, 4, 0, 19};
    Check();
    EXPECT_THAT(Bodies(), Contains("Physical path 4 for array id 0 is fault."));
}

struct DiskCase {
    const char *name;
    std::vector<TopoPath> paths;  // of disk 0
    std::vector<std::string> findings;
    uint8_t wwnChanged = 0;
};

TEST_F(CheckStatusTest, DiskFindingsFromItsLogicalPaths)
{
    // Logical path states: 11 active, 13 failed; io state 24 is timeout degradation.
    const std::string unstable1 =
        "25 SN0 The path (id:1, initiator wwn:ini1, controller:c0, target wwn:tgt1) of LUN (wwn:wwn0) is in the "
        "unstable state.";
    const DiskCase cases[] = {
        {"no logical path", {}, {kAllDown}},
        {"every path failed", {{0, 1, 13}, {0, 2, 13}, {0, 3, 13}, {0, 4, 13}}, {kAllDown}},
        {"WWN changed counts every path faulty", {{0, 1}, {0, 2}, {0, 3, 13, 24}, {0, 4}}, {kAllDown}, 1},
        {"usable paths through one controller", {{0, 1}, {0, 2}, {0, 3, 13}, {0, 4, 13}}, {kSingle}},
        {"disabled paths are usable, not down", {{0, 1, 11, 19, 0}, {0, 2, 11, 19, 0}, {0, 3, 13}, {0, 4, 13}}, {kSingle}},
        {"a degraded path over a normal physical path", {{0, 1, 11, 24}, {0, 2}, {0, 3}, {0, 4}}, {unstable1}},
        {"single controller then unstable", {{0, 1, 11, 24}, {0, 2}, {0, 3, 13}, {0, 4, 13}}, {kSingle, unstable1}},
        {"each degradation text", {{0, 1, 11, 21}, {0, 2, 11, 26}, {0, 3, 11, 28}, {0, 4, 11, 19}},
         {"25 SN0 The path (id:1, initiator wwn:ini1, controller:c0, target wwn:tgt1) of LUN (wwn:wwn0) is in the unstable state.",
          "25 SN0 The path (id:2, initiator wwn:ini2, controller:c0, target wwn:tgt2) of LUN (wwn:wwn0) is in the unstable state.",
          "25 SN0 The path (id:3, initiator wwn:ini3, controller:c1, target wwn:tgt3) of LUN (wwn:wwn0) is in the unstable state."}},
        {"two LUN faults give one finding",
         {{0, 1, 13, 19, 1, 0, 12}, {0, 2}, {0, 3, 13, 19, 1, 0, 12}, {0, 4}}, {kLunFault}},
        {"a LUN fault without Fault text is none", {{0, 1, 11, 19, 1, 0, 12}, {0, 2}, {0, 3}, {0, 4}}, {}},
    };
    for (const DiskCase &c : cases) {
        SCOPED_TRACE(c.name);
        paths_ = c.paths;
        diskInfo_[0] = {"wwn0", "SN0", c.wwnChanged};
        EXPECT_THAT(Check(), ElementsAreArray(c.findings));
    }
}

// A disk whose usable paths all name one controller gets the single-controller finding only for a
// real controller id, 0 to 31; any larger id, or two ids, says nothing of redundancy.
TEST_F(CheckStatusTest, SingleControllerFindingOnlyForControllerIdsUpTo31)
{
    const struct {
        uint32_t first, second;  // controllers of the disk's two usable paths
        bool single;
    } cases[] = {
        {0, 0, true}, {30, 30, true}, {31, 31, true}, {32, 32, false}, {253, 253, false},
        {254, 254, false}, {255, 255, false}, {31, 30, false}, {30, 31, false}, {31, 32, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
        tpgs_ = {{0, c.first}, {0, 1}};
        if (c.second != c.first) tpgs_.push_back({0, c.second});
        phy_ = {{1, 0, c.first}, {2, 0, c.second}, {3, 0, 1}, {4, 0, 1}};
        paths_ = {{0, 1}, {0, 2}, {0, 3, 13}, {0, 4, 13}};
        ClearTraceLog();
        if (c.single) {
            EXPECT_THAT(Check(), ElementsAre(kSingle));
            EXPECT_EQ(First().uiSeverity, 24u);
            EXPECT_THAT(Bodies(), Contains("vlun{wwn0} is sigle tpg."));
        } else {
            EXPECT_THAT(Check(), IsEmpty());
            EXPECT_THAT(Bodies(), ::testing::Not(Contains("vlun{wwn0} is sigle tpg.")));
        }
    }
}

TEST_F(CheckStatusTest, APhysicalPathThatIsNotNormalSpeaksForItsLogicalPaths)
{
    // Path 1 degraded over a failed physical path: 101 only. LUN faults over a failed physical
    // path: no 104. Path 4 usable through a shared module: no 108 and no 106.
    phy_[0].status = 0;
    paths_ = {{0, 1, 13, 24, 1, 0, 12}, {0, 2, 11, 24}, {0, 3}, {0, 4}};
    EXPECT_THAT(Check(),
                ElementsAre("24 SN0 The path (initiator wwn:ini1, controller:c0, target wwn:tgt1) is down.",
                            "25 SN0 The path (id:2, initiator wwn:ini2, controller:c0, target wwn:tgt2) of LUN "
                            "(wwn:wwn0) is in the unstable state."));

    phy_[0].status = 1;
    phy_[3].shared = 1;
    paths_ = {{0, 1, 13}, {0, 2, 13}, {0, 3, 13}, {0, 4}};
    phy_[0].status = phy_[1].status = phy_[2].status = 0;
    EXPECT_THAT(Check(), ElementsAre("24 SN0 The path (initiator wwn:ini1, controller:c0, target wwn:tgt1) is down.",
                                     "24 SN0 The path (initiator wwn:ini2, controller:c0, target wwn:tgt2) is down.",
                                     "24 SN0 The path (initiator wwn:ini3, controller:c1, target wwn:tgt3) is down."));
}

TEST_F(CheckStatusTest, OneControllerForTheArrayReplacesItsDiskFindingsOnly)
{
    // Array 0 reaches only controller 0; array 1 has both, but its disk 5 only controller 1.
    arrays_ = {{0, {0, 1}, "SN0", "arr0"}, {1, {5}, "SN1", "arr1"}};
    tpgs_ = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    phy_ = {{1, 0, 0}, {2, 0, 0}, {3, 0, 1, 4, 0}, {7, 1, 0}, {8, 1, 1}};
    paths_ = {{0, 1}, {0, 2}, {0, 3, 13}, {1, 1}, {1, 3, 13}, {5, 7, 13}, {5, 8}};
    const std::string down3 = "24 SN0 The path (initiator wwn:ini3, controller:c1, target wwn:tgt3) is down.";
    EXPECT_THAT(Check(), ElementsAre(down3, kNoRedundant,
                                     "24 SN1 The LUN (wwn:wwn5) cannot be accessed through a redundant controller."));
    EXPECT_THAT(Bodies(), Contains("The storage device has only one controller connected to the host."));

    // A path without LUNs does not count for the controllers.
    phy_[2] = {3, 0, 1, 0};
    paths_ = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 3}, {5, 7}, {5, 8}};
    EXPECT_THAT(Check(), ElementsAre(kNoRedundant));
    // An array whose only usable paths carry no LUN gets none; a disabled path counts.
    phy_[0].lunNum = phy_[1].lunNum = 0;
    EXPECT_THAT(Check(), IsEmpty());
    phy_[0].lunNum = phy_[1].lunNum = 4;
    phy_[2] = {3, 0, 1, 4, 1, 19, 0, 0, 0};
    EXPECT_THAT(Check(), ElementsAre("25 SN0 The path (initiator wwn:ini3, controller:c1, target wwn:tgt3) is in the "
                                     "disabled state."));
    // A usable path through a shared interface module: no array-wide finding, though every
    // usable path names controller 0.
    phy_[2] = {3, 0, 0, 4, 1, 19, 0, 1};
    EXPECT_THAT(Check(), IsEmpty());
}

struct SpecCase {
    const char *name;
    uint64_t count;
    std::vector<uint8_t> flagBytes;  // indexes 9, 10, 11, 13 of the record
    std::vector<std::string> findings;
};

TEST_F(CheckStatusTest, OverLimitFindingsComeLast)
{
    const std::string luns = "25 -- Number of LUNs exceeds Varnex specifications(16384).";
    const std::string arrays = "25 -- Number of arrays exceeds Varnex specifications(16384).";
    const std::string disk = "25 -- Number of disk paths exceeds Varnex specifications(128).";
    const std::string ctrl = "25 -- Number of controller paths exceeds Varnex specifications(128).";
    const SpecCase cases[] = {
        {"nothing held", 0, {9, 10, 11, 13}, {}},
        {"held, no kind flagged", 3, {}, {"25 -- Specifications are being updated.Check the specifications later."}},
        {"LUNs and controller paths", 1, {9, 13}, {luns, ctrl}},
        {"every kind", 1, {13, 11, 10, 9}, {luns, arrays, disk, ctrl}},
        {"other flag bytes are not read", 1, {8, 12, 14, 15}, {"25 -- Specifications are being updated.Check the specifications later."}},
    };
    phy_[3].status = 0;  // an array finding first
    for (const SpecCase &c : cases) {
        SCOPED_TRACE(c.name);
        spec_ = {};
        spec_.ullOverSpecPaths = c.count;
        for (uint8_t b : c.flagBytes) reinterpret_cast<uint8_t *>(&spec_)[b] = 1;
        std::vector<std::string> expected = {kDown4};
        expected.insert(expected.end(), c.findings.begin(), c.findings.end());
        EXPECT_THAT(Check(), ElementsAreArray(expected));
    }
    EXPECT_STREQ(reinterpret_cast<UIL_CHECK_STATUS_T *>(head_.prev)->szArrayName, "--");
    EXPECT_EQ(reinterpret_cast<UIL_CHECK_STATUS_T *>(head_.prev)->uiLimit, 0u);  // 113 names no limit
    // A refused request adds nothing.
    failCodes_ = {VXIOC_CMD_GET_PATH_SPEC};
    EXPECT_THAT(Check(), ElementsAre(kDown4));
}

TEST_F(CheckStatusTest, FailuresLeaveTheListAsTheirStepSays)
{
    // No array at all.
    arrays_.clear();
    EXPECT_THAT(Check(2), IsEmpty());

    // An array without physical paths is skipped whole, even with a disk whose paths are down.
    arrays_ = {{0, {0}, "SN0", "arr0"}, {1, {5}, "SN1", "arr1"}};
    tpgs_ = {{0, 0}, {0, 1}, {1, 0}};
    phy_ = {{7, 1, 0, 4, 0}};
    paths_ = {{0, 1, 13}, {5, 7, 13}};
    EXPECT_THAT(Check(), ElementsAre("24 SN1 The path (initiator wwn:ini7, controller:c0, target wwn:tgt7) is down.",
                                     "23 SN1 All paths of LUN (wwn:wwn5) are down."));
    EXPECT_THAT(Bodies(), Contains("There is no physical path for array id 0. ret {19}."));

    // A physical path list that fails otherwise ends the check; earlier arrays' findings stay.
    phy_ = {{1, 0, 0, 4, 0}, {7, 1, 0}};
    paths_ = {{0, 1}, {5, 7}};
    failPhyPathIdArrays_ = {1};
    EXPECT_THAT(Check(21), ElementsAre("24 SN0 The path (initiator wwn:ini1, controller:c0, target wwn:tgt1) is down.",
                                         "24 SN0 The LUN (wwn:wwn0) cannot be accessed through a redundant controller."));
    failPhyPathIdArrays_.clear();

    // A disk record refused: that disk is skipped with its line, the others checked.
    arrays_ = {{0, {0, 1}, "SN0", "arr0"}};
    phy_ = {{1, 0, 0}, {3, 0, 1}};
    paths_ = {{0, 1, 13}, {0, 3, 13}, {1, 1, 13}, {1, 3, 13}};
    failDisks_ = {0};
    ClearTraceLog();
    EXPECT_THAT(Check(), ElementsAre("23 SN0 All paths of LUN (wwn:wwn1) are down."));
    EXPECT_THAT(Bodies(), Contains("Failed to get disk information for vlun id {0}."));
    failDisks_.clear();

    // A logical path list that fails with anything but "no path" empties the list.
    phy_[0].status = 0;
    pathIdsAnswer_ = 1031;
    EXPECT_THAT(Check(1031), IsEmpty());
    pathIdsAnswer_ = 0;
}

TEST_F(CheckStatusTest, TheDiskWalkStaysInsideTheIdBuffer)
{
    // A count word above the buffer's room: only the ids the buffer can hold are asked for.
    const size_t bytes = sizeof(VXIOC_DATA_DISK_IDS_ST) + (UIL_DISK_IDS_MAX - 1) * sizeof(uint32_t);
    auto *ids = static_cast<VXIOC_DATA_DISK_IDS_ST *>(calloc(1, bytes));
    ASSERT_NE(ids, nullptr);
    ids->uiCount = 20000;
    for (uint32_t i = 0; i < UIL_DISK_IDS_MAX; ++i) ids->auiIds[i] = 100000 + i;  // no such disk
    UIL_ARRAY_INFO_T array{};
    UIL_LIST_HEAD_T phyPaths;
    UIL_ListInit(&phyPaths);
    sent_.clear();
    EXPECT_EQ(UIL_CheckDiskProcess(&array, ids, &phyPaths, &head_), 1024);
    size_t asked = 0;
    for (const uiltest::SentRequest &r : sent_) asked += r.code == VXIOC_CMD_GET_DISK_INFO;
    EXPECT_EQ(asked, UIL_DISK_IDS_MAX);
    EXPECT_THAT(Findings(), IsEmpty());
    free(ids);
}

TEST_F(CheckStatusTest, DiskTextsAreTakenWithinTheirFields)
{
    // A WWN filling its 32 bytes and an SN its 20, with no terminator in the record.
    paths_ = {{0, 1}, {0, 2}, {0, 3, 13, 24}, {0, 4, 13}};
    paths_[1].ioState = 24;
    const std::string wwn(32, 'w'), sn(20, 's');
    diskInfo_[0] = {wwn, sn, 0};
    Check();
    ASSERT_EQ(Findings().size(), 2u);
    const auto &unstable = *reinterpret_cast<UIL_CHECK_STATUS_T *>(head_.prev);
    EXPECT_EQ(unstable.uiType, 107u);
    EXPECT_EQ(std::string(unstable.szLunWwn), wwn);
    EXPECT_EQ(std::string(unstable.szArraySn), sn);
}

TEST_F(CheckStatusTest, EndFreesEveryFindingAndRefusesNoList)
{
    phy_[3].status = 0;
    spec_.ullOverSpecPaths = 1;
    ASSERT_EQ(Check().size(), 2u);
    INTF_UIL_CheckStatusEnd(&head_);
    EXPECT_TRUE(UIL_ListEmpty(&head_));
    ClearTraceLog();
    INTF_UIL_CheckStatusEnd(nullptr);
    EXPECT_THAT(Bodies(), ElementsAre("Input pointer of check status list is NULL."));
}

}  // namespace
