// Physical paths against a fake driver holding one array: the four counts taken over the logical
// paths of a physical path for hand-built logical path states, the list in ascending id with the
// paths that cannot be read left out, what the counts keep when the disk list fails, and the two
// statistics clearing requests.
#include <gmock/gmock.h>

#include "uil_fake_topology.h"
#include "uil_phypath_query.h"

namespace {

using uiltest::TopoPath;
using ::testing::Contains;
using ::testing::ElementsAre;

class PhyPathQueryTest : public uiltest::FakeTopologyEnv {
 protected:
    void SetUp() override
    {
        FakeTopologyEnv::SetUp();
        arrays_ = {{0, {0, 1, 2, 3, 4, 5, 6}}};
        tpgs_ = {{0, 0}, {0, 1}};
        phy_ = {{9, 0, 1}, {3, 0, 0}, {5, 0, 0}};
    }
    std::vector<uint32_t> Ids(UIL_LIST_HEAD_T *head)
    {
        std::vector<uint32_t> out;
        for (UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next)
            out.push_back(reinterpret_cast<UIL_PATH_INFO_T *>(n)->uiPathId);
        return out;
    }
};

struct CountCase {
    const char *name;
    std::vector<TopoPath> paths;  // over physical path 3
    uint32_t working, busy, logical, cmdDevice;
};

TEST_F(PhyPathQueryTest, CountsOverTheLogicalPathsOfAPhysicalPath)
{
    const CountCase cases[] = {
        {"all busy", {{0, 3, 11, 21}, {1, 3, 12, 21}, {2, 3, 9, 21}}, 3, 3, 3, 0},
        {"not working", {{0, 3, 11, 27}, {1, 3, 13, 19}, {2, 3, 11, 19, 0}}, 0, 0, 3, 0},
        {"mixed",
         {{0, 3, 11, 19}, {1, 3, 11, 24}, {2, 3, 11, 21}, {3, 3, 11, 22, 1, 0x10}, {4, 3, 11, 27, 1, 0x10},
          {5, 3, 11, 26}, {6, 3, 11, 25}},
         6, 1, 7, 2},
        {"no logical path", {}, 0, 0, 0, 0},
        // Disk 8 is listed on the path but its logical path cannot be read.
        {"unreadable", {{0, 3, 11, 19}, {8, 3}}, 1, 0, 1, 0},
    };
    failPathDisks_ = {8};
    phy_[1].busy = 7;  // replaced by the count over the logical paths
    for (const CountCase &c : cases) {
        SCOPED_TRACE(c.name);
        paths_ = c.paths;
        UIL_PATH_INFO_T info{};
        ASSERT_EQ(INTF_UIL_GetPhyPathInfo(3, &info), 1024);
        ClearTraceLog();
        ASSERT_EQ(UIL_GetLogicalLunForPhyPath(&info), 1024);
        EXPECT_EQ(info.uiWorkingPathNum, c.working);
        EXPECT_EQ(info.uiBusyPathNum, c.busy);
        EXPECT_EQ(info.uiLogicPathNum, c.logical);
        EXPECT_EQ(info.uiCmdDevicePathNum, c.cmdDevice);
    }
    EXPECT_THAT(Bodies(), Contains("Get path info fail, disk id {8}, path id {3}."));
}

TEST_F(PhyPathQueryTest, ListInAscendingIdWithCountsLeavingOutUnreadablePaths)
{
    paths_ = {{0, 3, 11, 21}, {1, 3, 11, 21}, {0, 5}, {1, 9, 13}};
    failPhyPaths_ = {5};
    UIL_LIST_HEAD_T head;
    ASSERT_EQ(INTF_UIL_EnumeratePhyPathStart(0, &head), 1024);
    EXPECT_THAT(Ids(&head), ElementsAre(3, 9));
    EXPECT_THAT(Bodies(), Contains("Get physical path info fail, physical path id {5}."));
    const auto &p3 = *reinterpret_cast<UIL_PATH_INFO_T *>(head.next);
    EXPECT_STREQ(p3.pcStateText, "Normal");
    EXPECT_EQ(p3.uiWorkingPathNum, 2u);
    EXPECT_EQ(p3.uiBusyPathNum, 2u);
    const auto &p9 = *reinterpret_cast<UIL_PATH_INFO_T *>(head.next->next);
    EXPECT_EQ(p9.uiWorkingPathNum, 0u);
    EXPECT_EQ(p9.uiLogicPathNum, 1u);
    INTF_UIL_EnumeratePhyPathEnd(&head);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);

    // The disk list fails: the path is listed with the driver's busy count and zeros.
    phy_[0].busy = 7;
    failCodes_ = {VXIOC_CMD_GET_PHYPATH_DISK_IDS};
    ASSERT_EQ(INTF_UIL_EnumeratePhyPathStart(0, &head), 1024);
    const auto &first = *reinterpret_cast<UIL_PATH_INFO_T *>(head.next);
    EXPECT_EQ(first.uiPathId, 3u);
    EXPECT_EQ(first.uiBusyPathNum, 0u);
    EXPECT_EQ(reinterpret_cast<UIL_PATH_INFO_T *>(head.prev)->uiBusyPathNum, 7u);
    EXPECT_EQ(first.uiWorkingPathNum + first.uiLogicPathNum, 0u);
    INTF_UIL_EnumeratePhyPathEnd(&head);
}

TEST_F(PhyPathQueryTest, EmptyAndFailingLists)
{
    UIL_LIST_HEAD_T head = {nullptr, nullptr};
    // An array the driver does not have: the list is empty.
    ASSERT_EQ(INTF_UIL_EnumeratePhyPathStart(4, &head), 19);
    EXPECT_EQ(head.next, &head);
    EXPECT_THAT(Bodies(), Contains("Get any physical pathes info fail."));
    // Every record refused: the same.
    failPhyPaths_ = {3, 5, 9};
    EXPECT_EQ(INTF_UIL_EnumeratePhyPathStart(0, &head), 19);
    INTF_UIL_EnumeratePhyPathEnd(&head);
    // The id list refused: its result, the head untouched.
    failCodes_ = {VXIOC_CMD_GET_PHYPATH_IDS};
    UIL_LIST_HEAD_T untouched = {nullptr, nullptr};
    EXPECT_EQ(INTF_UIL_EnumeratePhyPathStart(0, &untouched), 21);
    EXPECT_EQ(untouched.next, nullptr);
    EXPECT_THAT(Bodies(), Contains("Enumerate physical path ids fail."));
    EXPECT_EQ(INTF_UIL_EnumeratePhyPathStart(0, nullptr), 1026);
    INTF_UIL_EnumeratePhyPathEnd(nullptr);
    EXPECT_THAT(Bodies(), Contains("Input pointer of path list is NULL."));
}

TEST_F(PhyPathQueryTest, OneRecordAndTheClearingRequests)
{
    UIL_PATH_INFO_T info;
    memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(INTF_UIL_GetPhyPathInfo(77, &info), 21);
    EXPECT_EQ(info.uiPathId, 0x5A5A5A5Au);
    EXPECT_THAT(Bodies(), Contains("Query physical path info by ioctl fail, physical path id {77}."));
    EXPECT_EQ(INTF_UIL_GetPhyPathInfo(9, nullptr), 1024);

    sent_.clear();
    EXPECT_EQ(INTF_UIL_ClearPhyPathStatistic(9), 1024);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, VXIOC_CMD_CLEAR_PHYPATH_STAT);
    EXPECT_EQ(sent_[0].As<VXIOC_DATA_PHYPATH_INFO_ST>().uiPhyPathId, 9u);
    EXPECT_EQ(INTF_UIL_ClearIoCount(), 1024);
    failCodes_ = {VXIOC_CMD_CLEAR_PHYPATH_STAT, VXIOC_CMD_CLEAR_IO_COUNT};
    EXPECT_EQ(INTF_UIL_ClearPhyPathStatistic(4), 21);
    EXPECT_EQ(INTF_UIL_ClearIoCount(), 1031);
    EXPECT_THAT(Bodies(), Contains("Clear physical path statistic by ioctl fail, physical path id {4}."));
    EXPECT_THAT(Bodies(), Contains("clear io count failed, iRet is 1031."));
}

}  // namespace
