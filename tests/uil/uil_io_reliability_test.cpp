// I/O reliability figures against a fake driver: path and whole-disk nodes of each information
// type, the average latency, aggregated vluns member by member, failures that only leave nodes
// out, and the two stable sorts for any key.
#include <gmock/gmock.h>

#include <string>

#include "uil_io_reliability.h"
#include "uil_perf_fake_driver.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// The library hangs its result nodes on the fixture's list, and the tests walk that list and turn
// each link back into its record here. The cast holds only while the link sits at the very start
// of UIL_IO_RELIABILITY_INFO_T.
UIL_IO_RELIABILITY_INFO_T *Rel(UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<UIL_IO_RELIABILITY_INFO_T *>(n);
}

class IoReliabilityTest : public uiltest::PerfFakeEnv {
 protected:
    void SetUp() override
    {
        PerfFakeEnv::SetUp();
        UIL_ListInit(&list_);
        // Pairs of disk id and path id. Disk 4's paths are listed as 2, 1, 3 so that ascending
        // nodes show an ordering step; the indexes below follow this listing, so paths_[1] is path
        // 1.
        paths_ = {{4, 2}, {4, 1}, {4, 3}, {8, 6}};
        paths_[0].errorIo = 5;
        paths_[0].queued = 2;
        paths_[1].latest = 20;
        paths_[1].maxLatency = 31;
        paths_[1].latencySum = 1999;
        paths_[1].latencyCount = 1000;
        paths_[2].maxLatency = 40;
    }
    void TearDown() override
    {
        // Runs on whatever a test left, including a list it has already emptied, so End has to
        // work repeatedly on the same head.
        INTF_UIL_GetIoReliabilityEnd(&list_);
        PerfFakeEnv::TearDown();
    }
    // Gives "disk/path" for each node in list order; a whole-disk node shows path 0.
    std::vector<std::string> Order()
    {
        std::vector<std::string> out;
        for (UIL_LIST_HEAD_T *n = list_.next; n != &list_; n = n->next)
            out.push_back(std::to_string(Rel(n)->uiDiskId) + "/" + std::to_string(Rel(n)->uiPathId));
        return out;
    }
    UIL_VLUN_INFO_T Vlun(uint8_t type, std::vector<uint32_t> disks)
    {
        UIL_VLUN_INFO_T v{};
        v.uiVlunId = 11;
        v.ucVlunType = type;
        v.uiDiskCount = static_cast<uint32_t>(disks.size());
        // The order of the disks is kept, since it decides which member is the first one.
        for (size_t i = 0; i < disks.size(); ++i) v.uiDiskId[i] = disks[i];
        return v;
    }
    // Type 1 asks for the error and queue counts, type 0 for the latencies.
    UIL_IO_RELIABILITY_INFO_T Template(uint32_t type)
    {
        UIL_IO_RELIABILITY_INFO_T t{};
        t.uiVlunId = 11;
        t.uiInfoType = type;
        return t;
    }
    UIL_LIST_HEAD_T list_;
};

TEST_F(IoReliabilityTest, PathNodesCarryOnlyTheFiguresOfTheirType)
{
    const UIL_IO_RELIABILITY_INFO_T counts = Template(1);
    INTF_UIL_GetIoReliabilityByVlun(1, &counts, &list_, Vlun(37, {4}));
    ASSERT_THAT(Order(), ElementsAre("4/1", "4/2", "4/3"));
    // The second node is path 2, the one SetUp gave 5 errors and 2 queued I/Os.
    const UIL_IO_RELIABILITY_INFO_T *n = Rel(list_.next->next);
    EXPECT_EQ(n->uiVlunId, 11u);
    EXPECT_EQ(n->bPerPath, 1);
    EXPECT_STREQ(n->szDiskName, "disk4");
    EXPECT_EQ(n->ullErrorIoCount, 5u);
    EXPECT_EQ(n->ullQueueIoCount, 2u);
    EXPECT_EQ(n->ullMaxLatency, 0u);
    // Empties the list so that the next query's nodes are not mixed with these.
    INTF_UIL_GetIoReliabilityEnd(&list_);

    const UIL_IO_RELIABILITY_INFO_T latency = Template(0);
    INTF_UIL_GetIoReliabilityByVlun(1, &latency, &list_, Vlun(37, {4}));
    n = Rel(list_.next);  // the id list comes in ascending path id
    ASSERT_EQ(n->uiPathId, 1u);
    EXPECT_EQ(n->ullLatestLatency, 20u);
    EXPECT_EQ(n->ullMaxLatency, 31u);
    // Integer division drops the fraction: 1999 / 1000 gives 1, not 2.
    EXPECT_EQ(n->ullAverageLatency, 1u) << "1999 ms over 1000 I/O";
    EXPECT_EQ(n->ullErrorIoCount, 0u);
    // With no I/O counted the average has to be 0 instead of a division by zero.
    EXPECT_EQ(Rel(list_.next->next)->ullAverageLatency, 0u) << "no I/O, no average";
}

TEST_F(IoReliabilityTest, WholeDisksAndAggregatedVlunsMemberByMember)
{
    const UIL_IO_RELIABILITY_INFO_T latency = Template(0);
    INTF_UIL_GetIoReliabilityByVlun(0, &latency, &list_, Vlun(38, {8, 4}));
    // One node per disk, in the vlun's member order rather than by ascending id.
    ASSERT_THAT(Order(), ElementsAre("8/0", "4/0"));
    const UIL_IO_RELIABILITY_INFO_T *disk4 = Rel(list_.prev);
    EXPECT_EQ(disk4->bPerPath, 0);
    // The largest maximum among the disk's paths: 40 from path 3 over 31 from path 1.
    EXPECT_EQ(disk4->ullMaxLatency, 40u);
    EXPECT_EQ(disk4->ullAverageLatency, 1u);
    INTF_UIL_GetIoReliabilityEnd(&list_);

    // A common vlun answers for its first member only; other aggregated kinds for every member.
    INTF_UIL_GetIoReliabilityByVlun(1, &latency, &list_, Vlun(37, {8, 4}));
    EXPECT_THAT(Order(), ElementsAre("8/6"));
    INTF_UIL_GetIoReliabilityEnd(&list_);
    INTF_UIL_GetIoReliabilityByVlun(1, &latency, &list_, Vlun(39, {8, 4}));
    // One path of disk 8 plus three of disk 4.
    EXPECT_EQ(Order().size(), 4u);
    INTF_UIL_GetIoReliabilityEnd(&list_);

    // Failures leave nodes out: a member whose disk record cannot be read, a path that does not
    // answer.
    failDiskInfo_ = {8};
    failPaths_ = {{4, 3}};
    INTF_UIL_GetIoReliabilityByVlun(1, &latency, &list_, Vlun(40, {8, 4}));
    // Disk 8 comes first and fails, yet disk 4 is still queried, and only its path 3 is absent.
    EXPECT_THAT(Order(), ElementsAre("4/1", "4/2"));
    EXPECT_THAT(Bodies(), Contains("Get disk info fail, disk id {8}."));
    EXPECT_THAT(Bodies(), Contains("Get reliability info fail, disk id {4}, path id {3}."));
}

// A list of nodes whose path ids (and vlun ids) are the keys, sorted, read back as indexes.
std::vector<int> Sorted(const std::vector<uint32_t> &keys, void (*sort)(UIL_LIST_HEAD_T *), bool byVlun)
{
    // Sized once up front, because the list links point into the vector and a reallocation would
    // break them.
    std::vector<UIL_IO_RELIABILITY_INFO_T> nodes(keys.size());
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    for (size_t i = 0; i < keys.size(); ++i) {
        (byVlun ? nodes[i].uiVlunId : nodes[i].uiPathId) = keys[i];
        UIL_ListAddTail(&nodes[i].stList, &head);
    }
    sort(&head);
    std::vector<int> order;
    // The index comes from the node's address, so it shows how the links moved and can tell equal
    // keys apart.
    for (UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next)
        order.push_back(static_cast<int>(Rel(n) - nodes.data()));
    return order;
}

TEST(IoReliabilitySortTest, StableAscendingForAnyKey)
{
    for (bool byVlun : {false, true}) {
        SCOPED_TRACE(byVlun);
        auto sort = byVlun ? INTF_UIL_SortIoReliabilityByVlunId : INTF_UIL_SortIoReliabilityByPathId;
        // Keys 1 and 2 come from indexes 3 and 1; the two 5s keep their original order, 0 before
        // 2.
        EXPECT_THAT(Sorted({5, 2, 5, 1}, sort, byVlun), ElementsAre(3, 1, 0, 2));
        // 0xFFFFFFFF must end up last, which a signed comparison would put first as -1. The equal
        // 5s at indexes 1 and 5 stay in order even with other keys between them.
        EXPECT_THAT(Sorted({20000, 5, 16384, 2, 0xFFFFFFFFu, 5, 1}, sort, byVlun), ElementsAre(6, 3, 1, 5, 2, 0, 4));
        EXPECT_TRUE(Sorted({}, sort, byVlun).empty());
    }
    INTF_UIL_SortIoReliabilityByPathId(nullptr);
}

}  // namespace
