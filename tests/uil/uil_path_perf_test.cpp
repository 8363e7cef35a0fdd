// Path I/O statistics against a fake driver: the logical paths of a vlun in their order with their
// display fields, the two-sample measurement with paths that appear and vanish between samples,
// the checks before a measurement, the physical-path record and order, and the sum of logical
// paths into a physical path.
#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <string>

#include "uil_perf_fake_driver.h"

namespace {

using uiltest::PerfPath;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The cast from a link to its record holds only while the link is the record's first member.
UIL_PATH_PERF_INFO_T *Perf(UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<UIL_PATH_PERF_INFO_T *>(n);
}

class PathPerfTest : public uiltest::PerfFakeEnv {
 protected:
    void SetUp() override
    {
        PerfFakeEnv::SetUp();
        // TearDown ends this list after each test, even one that never starts a measurement, so
        // the head must be linked to itself from the beginning.
        UIL_ListInit(&list_);
    }
    void TearDown() override
    {
        INTF_UIL_EnumeratePathPerfEnd(&list_);
        PerfFakeEnv::TearDown();
    }
    // "disk/path" of every node in list order.
    std::vector<std::string> Order()
    {
        std::vector<std::string> out;
        for (UIL_LIST_HEAD_T *n = list_.next; n != &list_; n = n->next)
            out.push_back(std::to_string(Perf(n)->uiDiskId) + "/" + std::to_string(Perf(n)->uiPathId));
        return out;
    }
    // Looks up by disk and path together, since the same path id can occur on several disks; null
    // when the pair is not in the list.
    UIL_PATH_PERF_INFO_T *Node(uint32_t disk, uint32_t path)
    {
        for (UIL_LIST_HEAD_T *n = list_.next; n != &list_; n = n->next)
            if (Perf(n)->uiDiskId == disk && Perf(n)->uiPathId == path) return Perf(n);
        return nullptr;
    }
    UIL_LIST_HEAD_T list_;
};

TEST_F(PathPerfTest, MemberDisksInOrderEachByControllerWithSharedPathsLast)
{
    vluns_[3] = {38, {7, 2}};
    vluns_[4] = {37, {9}};
    // A row begins with disk, path, controller and shared mark. Disk 7 gives 12 on controller 0,
    // then 10 and 13 on controller 1, then 11, which is last because it is shared although its
    // controller is 0. Disk 2 follows as the vlun's second member, with 21 before 20; 22 is left
    // out because its query fails. Disk 9 belongs to vlun 4.
    paths_ = {{7, 10, 1}, {7, 11, 0, 1}, {7, 12, 0}, {7, 13, 1}, {2, 20, 1}, {2, 21, 0}, {2, 22, 0}, {9, 5, 0}};
    failPaths_ = {{2, 22}};
    ASSERT_EQ(INTF_UIL_EnumeratePathIoStatisticStart(3, VXIOC_PERF_QUERY_PLAIN, &list_), 1024);
    EXPECT_THAT(Order(), ElementsAre("7/12", "7/10", "7/13", "7/11", "2/21", "2/20"));
    const UIL_PATH_PERF_INFO_T *n = Node(7, 11);
    EXPECT_STREQ(n->szVenDriverName, "Vendor-specific(DEFAULT)");
    EXPECT_STREQ(n->aucArraySn, "2102354VXS10N7000001");
    EXPECT_EQ(n->uiVlunType, 38u);
    EXPECT_EQ(n->uiVlunId, 3u);
    EXPECT_EQ(n->uiArrayId, 4u);
    EXPECT_EQ(n->uiCapability, 0x1000000u);
    EXPECT_EQ(n->uiSharedCard, 1u);
    EXPECT_EQ(n->stExtremes.ullMaxIops, 0u) << "a plain query carries no extremes";

    // The head is set empty without releasing what it held: the caller ends its lists itself.
    UIL_LIST_HEAD_T other;
    ASSERT_EQ(INTF_UIL_EnumeratePathIoStatisticStart(4, VXIOC_PERF_QUERY_PATH_EXTREMES, &other), 1024);
    // One node makes both links of the head equal: disk 9 of vlun 4 has the single path 5.
    ASSERT_EQ(other.next, other.prev);
    EXPECT_EQ(Perf(other.next)->stExtremes.ullMaxIops, 77u);
    EXPECT_EQ(Perf(other.next)->uiVlunType, 37u);
    INTF_UIL_EnumeratePathIoStatisticEnd(&other);
    EXPECT_EQ(other.next, &other);
    INTF_UIL_EnumeratePathIoStatisticEnd(&other);  // an empty list stays as it is
}

TEST_F(PathPerfTest, CollectionFailures)
{
    vluns_[1] = {37, {5, 6}};
    paths_ = {{5, 1}, {6, 2}};
    // Disk 5 cannot list its paths, but that costs only its own: disk 6 still delivers path 2 and
    // the call succeeds.
    failIdDisks_ = {5};
    ASSERT_EQ(INTF_UIL_EnumeratePathIoStatisticStart(1, 2, &list_), 1024);
    EXPECT_THAT(Order(), ElementsAre("6/2"));
    EXPECT_THAT(Bodies(), Contains("Enumerate path ids fail, disk id {5}"));
    // Ended before the next start, because a start sets the head empty without releasing the nodes
    // it held.
    INTF_UIL_EnumeratePathIoStatisticEnd(&list_);

    // With disk 5 still failing and the one path of disk 6 failing too, nothing is collected, and
    // that is an error with an empty list.
    failPaths_ = {{6, 2}};
    EXPECT_EQ(INTF_UIL_EnumeratePathIoStatisticStart(1, 2, &list_), 1030);
    EXPECT_EQ(list_.next, &list_);
    EXPECT_THAT(Bodies(), Contains("Get any pathes io statistic info fail"));
    EXPECT_THAT(Bodies(), Contains("Query path performance info by ioctl fail, disk id {6}, path id {2}."));

    EXPECT_NE(INTF_UIL_EnumeratePathIoStatisticStart(8, 2, &list_), 1024);
    EXPECT_THAT(Bodies(), Contains("The VLUN whose ID is 8 does not exist."));
    UIL_PATH_PERF_INFO_T one;
    EXPECT_EQ(INTF_UIL_GetPathIoStatisticInfo(6, 2, 2, &one), 1031);
}

// A request carries its keys and nothing else: the driver reads every other field as zero.
TEST_F(PathPerfTest, RequestsAreZeroApartFromTheirKeys)
{
    paths_ = {{6, 2}};
    phy_ = {{8, 2, 1}};
    UIL_PATH_PERF_INFO_T info;
    ASSERT_EQ(INTF_UIL_GetPathIoStatisticInfo(6, 2, VXIOC_PERF_QUERY_PATH_EXTREMES, &info), 1024);
    // The expected request is zero-initialised and given just its keys, so the byte compare also
    // covers each field that is not named here.
    VXIOC_DATA_PATH_PERF_ST path{};
    path.uiDiskId = 6;
    path.uiPathId = 2;
    path.uiQueryType = VXIOC_PERF_QUERY_PATH_EXTREMES;
    ASSERT_EQ(sent_.size(), 1u);
    ASSERT_EQ(sent_[0].record.size(), sizeof(path));
    EXPECT_EQ(std::memcmp(sent_[0].record.data(), &path, sizeof(path)), 0);
    EXPECT_EQ(info.uiSharedCard, 0u);
    EXPECT_EQ(info.stExtremes.ullMinIops, 0u);

    UIL_PHY_PATH_PERF_INFO_T rec;
    ASSERT_EQ(UIL_GetPhyPathPerfInfo(8, VXIOC_PHYPATH_PERF_QUERY_EXTREMES, &rec), 1024);
    VXIOC_DATA_PHYPATH_PERF_ST phy{};
    phy.uiPhyPathId = 8;
    phy.ucQueryType = VXIOC_PHYPATH_PERF_QUERY_EXTREMES;
    ASSERT_EQ(sent_.size(), 2u);
    ASSERT_EQ(sent_[1].record.size(), sizeof(phy));
    EXPECT_EQ(std::memcmp(sent_[1].record.data(), &phy, sizeof(phy)), 0);
}

TEST_F(PathPerfTest, ARecordOrAnswerAloneFillsNothing)
{
    VXIOC_DATA_PATH_PERF_ST path{};
    path.uiPathId = 3;
    VXIOC_DATA_PHYPATH_PERF_ST phy{};
    phy.uiPhyPathId = 3;
    UIL_PATH_PERF_INFO_T info;
    // Pattern-filled targets and the copies taken before the calls show that a call without a
    // record leaves its target as it was, not even cleared.
    std::memset(&info, 0x5A, sizeof(info));
    UIL_PHY_PATH_PERF_INFO_T rec;
    std::memset(&rec, 0x5A, sizeof(rec));
    const UIL_PATH_PERF_INFO_T infoBefore = info;
    const UIL_PHY_PATH_PERF_INFO_T recBefore = rec;
    UIL_TransPathPerfInfo(&info, nullptr);
    UIL_TransPathPerfInfo(nullptr, &path);
    UIL_TrasPhyPathPerfInfo(&rec, nullptr);
    UIL_TrasPhyPathPerfInfo(nullptr, &phy);
    EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof(info)), 0);
    EXPECT_EQ(std::memcmp(&rec, &recBefore, sizeof(rec)), 0);
    EXPECT_THAT(Bodies(), ElementsAre("Invalid parameters.", "Invalid parameters.", "Invalid parameters.",
                                      "Invalid parameters."));
}

// Two samples, with the model changed between them by the measurement's wait.
struct SampleCase {
    const char *name;
    std::vector<PerfPath> first;
    std::vector<PerfPath> second;
    uint32_t seconds;
    std::vector<std::string> order;
    // readIops and readRt run parallel to order: entry i belongs to the i-th node.
    std::vector<uint64_t> readIops;  // per node of the result
    std::vector<uint64_t> readRt;
};

TEST_F(PathPerfTest, MeasurementMatchesPathsByDiskAndPath)
{
    // A row's fifth value counts reads and its ninth is the time spent on them. "steady" goes from
    // 100 to 900 reads in 2 seconds, so 800 / 2 = 400 IOPS; the time grows by 850 - 50 = 800, and
    // 800 / 800 reads gives a response time of 1. In the next case 30 / 3 = 10 and 60 / 30 = 2. A
    // path seen only in the second sample has nothing to subtract and shows 0.
    const SampleCase cases[] = {
        {"steady", {{0, 1, 0, 0, 100, 0, 4096, 0, 50}}, {{0, 1, 0, 0, 900, 0, 3280896, 0, 850}}, 2, {"0/1"}, {400}, {1}},
        {"a path gone by the second sample is dropped",
         {{0, 1, 0, 0, 0}, {0, 2, 1, 0, 50, 0, 50000, 0, 10}},
         {{0, 1, 0, 0, 30, 0, 30000, 0, 60}},
         3, {"0/1"}, {10}, {2}},
        {"a path new in the second sample has no rates",
         {{0, 1, 0}},
         {{0, 1, 0, 0, 10, 0, 10000, 0, 20}, {0, 3, 0, 0, 5000, 0, 5000000, 0, 900}},
         1, {"0/1", "0/3"}, {10, 0}, {2, 0}},
        {"the same path id on another disk is another path",
         {{0, 1, 0, 0, 10}, {1, 1, 0, 0, 0}},
         {{0, 1, 0, 0, 20, 0, 10000, 0, 10}, {1, 1, 0, 0, 40, 0, 40000, 0, 80}},
         1, {"0/1", "1/1"}, {10, 40}, {1, 2}},
    };
    vluns_[0] = {37, {0}};
    vluns_[5] = {37, {1}};
    for (const SampleCase &c : cases) {
        SCOPED_TRACE(c.name);
        paths_ = c.first;
        between_ = [&] { paths_ = c.second; };
        slept_.clear();
        const uint32_t ids[] = {0, 5, 9};  // vlun 9 does not exist and adds nothing
        ASSERT_EQ(INTF_UIL_EnumeratePathPerfStart(ids, 3, c.seconds, &list_), 1024);
        // One wait for the whole call, although three vlun ids are passed: the vluns share the
        // same pair of samples.
        EXPECT_THAT(slept_, ElementsAre(c.seconds));
        EXPECT_EQ(Order(), c.order);
        std::vector<uint64_t> iops, rt;
        for (UIL_LIST_HEAD_T *n = list_.next; n != &list_; n = n->next) {
            iops.push_back(Perf(n)->stPerf.ullReadIops);
            rt.push_back(Perf(n)->stPerf.ullReadResponseTime);
            EXPECT_EQ(Perf(n)->stPerf.ullWriteIops, 0u);
        }
        EXPECT_EQ(iops, c.readIops);
        EXPECT_EQ(rt, c.readRt);
        // Ended inside the loop, since the next start drops whatever the list still holds.
        INTF_UIL_EnumeratePathPerfEnd(&list_);
    }
}

TEST_F(PathPerfTest, MeasurementRefusesBeforeAnyRequestAndIsNeverAFailureOtherwise)
{
    const uint32_t ids[] = {0};
    // All three arguments are bad here but just the first is reported: the vlun ids are checked
    // before the list, and the list before the time.
    EXPECT_EQ(INTF_UIL_EnumeratePathPerfStart(nullptr, 1, 0, nullptr), 1026);
    EXPECT_EQ(INTF_UIL_EnumeratePathPerfStart(ids, 1, 0, nullptr), 1026);
    EXPECT_EQ(INTF_UIL_EnumeratePathPerfStart(ids, 1, 0, &list_), 1026);
    EXPECT_THAT(Bodies(), ElementsAre("input pointer of vlun ids is NULL",
                                      "input pointer of path performance list is NULL",
                                      "Io statistic time is zero"));
    EXPECT_THAT(sent_, IsEmpty());
    EXPECT_THAT(slept_, IsEmpty());
    // Nothing readable: 1024 with an empty list.
    EXPECT_EQ(INTF_UIL_EnumeratePathPerfStart(ids, 1, 1, &list_), 1024);
    EXPECT_EQ(list_.next, &list_);
}

TEST_F(PathPerfTest, MeasurementStartsTheCallersListEmptyAndLeavesWhatItHeld)
{
    vluns_[0] = {37, {0}};
    paths_ = {{0, 1}};
    UIL_PATH_PERF_INFO_T held{};
    held.uiPathId = 77;
    // held lives on the stack, so it must be out of the list by the time TearDown ends it; the
    // start sees to that by setting the head empty.
    UIL_ListAddTail(&held.stList, &list_);
    const uint32_t ids[] = {0};
    ASSERT_EQ(INTF_UIL_EnumeratePathPerfStart(ids, 1, 1, &list_), 1024);
    EXPECT_THAT(Order(), ElementsAre("0/1"));
}

TEST_F(PathPerfTest, PhysicalPathRecordByQueryType)
{
    // Path 6 has array 2, controller 1, the shared mark, 33 reads and 4 retries, as the checks
    // below read them back.
    phy_ = {{6, 2, 1, 1, 33, 4}, {8, 2, 1, 0, 0, 0, 282}};
    UIL_PHY_PATH_PERF_INFO_T whole;
    std::memset(&whole, 0x7F, sizeof(whole));
    ASSERT_EQ(UIL_GetPhyPathPerfInfo(8, 0, &whole), 1024);
    EXPECT_EQ(whole.szTargetWWN[sizeof(whole.szTargetWWN) - 2], 't');
    EXPECT_EQ(whole.szTargetWWN[sizeof(whole.szTargetWWN) - 1], '\0') << "a full target name is terminated";
    // The query type decides which part is filled: type 0 brings the retry count and the shared
    // mark with zero extremes, type 1 the extremes with zero in those two.
    for (uint8_t type : {0, 1}) {
        SCOPED_TRACE(type);
        UIL_PHY_PATH_PERF_INFO_T rec;
        std::memset(&rec, 0x7F, sizeof(rec));
        ASSERT_EQ(UIL_GetPhyPathPerfInfo(6, type, &rec), 1024);
        EXPECT_EQ(rec.uiPhyPathId, 6u);
        EXPECT_EQ(rec.uiArrayId, 2u);
        EXPECT_EQ(rec.uiTpgId, 1u);
        EXPECT_EQ(rec.stPerf.ullNumOfReadsSuccess, 33u);
        // One reading of a counter gives no rate; rates need the two samples of a measurement.
        EXPECT_EQ(rec.stPerf.ullReadIops, 0u);
        EXPECT_EQ(rec.stPerf.ullRetrytimes, type == 1 ? 0u : 4u);
        EXPECT_EQ(rec.uiSharedCard, type == 1 ? 0u : 1u);
        EXPECT_EQ(rec.stExtremes.ullMinIops, type == 1 ? 3u : 0u);
        // Fields the driver filled to their end are read within their widths and terminated.
        EXPECT_EQ(strlen(rec.szVenDriverName), 128u);
        EXPECT_EQ(strlen(rec.szInitiatorWWN), 281u);
        EXPECT_EQ(strlen(rec.szTargetWWN), 241u);
    }
    UIL_PHY_PATH_PERF_INFO_T rec;
    EXPECT_EQ(UIL_GetPhyPathPerfInfo(7, 0, &rec), 1031);
    EXPECT_THAT(Bodies(), Contains("Query physical path performance info by ioctl fail, physical path id {7}."));
}

// A physical-path list built from (array, controller, shared) and read back as node indexes.
std::vector<int> PhySorted(const std::vector<std::array<uint32_t, 3>> &keys)
{
    // The list links and the index arithmetic below both depend on the nodes staying where they
    // are, so the vector gets its full size first and never grows.
    std::vector<UIL_PHY_PATH_PERF_INFO_T> nodes(keys.size());
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    for (size_t i = 0; i < keys.size(); ++i) {
        nodes[i].uiArrayId = keys[i][0];
        nodes[i].uiTpgId = keys[i][1];
        nodes[i].uiSharedCard = keys[i][2];
        UIL_ListAddTail(&nodes[i].stList, &head);
    }
    UIL_SortPhyPathPerfList(&head);
    std::vector<int> order;
    for (UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next) {
        order.push_back(static_cast<int>(reinterpret_cast<UIL_PHY_PATH_PERF_INFO_T *>(n) - nodes.data()));
        EXPECT_EQ(n->next->prev, n);
    }
    return order;
}

// Shared paths of one array are not ordered by controller: {0, 9, 1} stays before {0, 2, 1}
// because it was given first. An array id of 0xFFFFFFFF sorts after 20000, so ids compare as
// unsigned.
TEST(PhyPathPerfSortTest, ArraysThenControllersThenSharedPathsForAnyKey)
{
    // Arrays 7, 3, 3: array 3 first, its controllers ascending, its shared path last.
    EXPECT_THAT(PhySorted({{7, 0, 0}, {3, 1, 0}, {3, 0, 1}, {3, 0, 0}}), ElementsAre(3, 1, 2, 0));
    // Keys 5, 2, 5, 1, 20000 as controllers of one array: stable among equals.
    EXPECT_THAT(PhySorted({{0, 5, 0}, {0, 2, 0}, {0, 5, 0}, {0, 1, 0}, {0, 20000, 0}}), ElementsAre(3, 1, 0, 2, 4));
    // An array id of all ones still takes its place; shared paths keep their order.
    EXPECT_THAT(PhySorted({{0xFFFFFFFFu, 0, 0}, {0, 9, 1}, {0xFFFFFFFFu, 0, 0}, {0, 2, 1}, {20000, 0, 0}}),
                ElementsAre(1, 3, 4, 0, 2));
    EXPECT_THAT(PhySorted({}), IsEmpty());
}

TEST(PathPerToPhyPathTest, AddsIntoTheTargetWithIopsWeightedResponseTimes)
{
    UIL_PATH_PERF_INFO_T a{}, b{};
    a.stPerf.ullReadIops = 4;
    a.stPerf.ullReadResponseTime = 10;
    a.stPerf.ullNumOfReadsSuccess = 100;
    a.stPerf.ullReadKBps = 16;
    b.stPerf.ullReadIops = 8;
    b.stPerf.ullReadResponseTime = 30;
    b.stPerf.ullWriteIops = 2;
    b.stPerf.ullWriteResponseTime = 7;
    b.uiPathId = 12;
    b.uiTpgId = 1;
    b.uiArrayId = 3;
    b.uiCapability = 5;
    std::strcpy(b.szVenDriverName, "kq-default");
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    UIL_PHY_PATH_PERF_INFO_T target{};
    UIL_TransPathPerToPhypathPer(&target, &head);
    const UIL_PHY_PATH_PERF_INFO_T empty{};
    EXPECT_EQ(std::memcmp(&target, &empty, sizeof(target)), 0) << "an empty list changes nothing";

    UIL_ListAddTail(&a.stList, &head);
    UIL_ListAddTail(&b.stList, &head);
    target.stPerf.ullNumOfReadsSuccess = 1;
    UIL_TransPathPerToPhypathPer(&target, &head);
    EXPECT_EQ(target.stPerf.ullNumOfReadsSuccess, 101u) << "added to what the target held";
    EXPECT_EQ(target.stPerf.ullReadIops, 12u);
    EXPECT_EQ(target.stPerf.ullReadKBps, 16u);
    // Each path weighs in with its own IOPS: 10 * 4 + 30 * 8 = 280 over 12 reads a second is 23 in
    // whole numbers. A plain mean of 10 and 30 would give 20.
    EXPECT_EQ(target.stPerf.ullReadResponseTime, (10u * 4 + 30u * 8) / 12);
    EXPECT_EQ(target.stPerf.ullWriteResponseTime, 7u);
    // The total weighs reads and writes together: 280 plus 7 * 2 is 294, over 12 + 2 = 14, which
    // is 21.
    EXPECT_EQ(target.stPerf.ullTotalResponseTime, (10u * 4 + 30u * 8 + 7u * 2) / 14);
    // The identity comes from b here, the second node and the one with ids set; a leaves them 0.
    EXPECT_EQ(target.uiPhyPathId, 12u);
    EXPECT_EQ(target.uiTpgId, 1u);
    EXPECT_EQ(target.uiArrayId, 3u);
    EXPECT_EQ(target.uiCapability, 5u);
    EXPECT_STREQ(target.szVenDriverName, "Vendor-specific(DEFAULT)");

    // One path writing once a second: its response time is taken whole, with nothing from reads.
    UIL_PATH_PERF_INFO_T w{};
    w.stPerf.ullWriteIops = 1;
    w.stPerf.ullWriteResponseTime = 7;
    // Resetting the head takes a and b out of the list, so the next sum sees w alone.
    UIL_ListInit(&head);
    UIL_ListAddTail(&w.stList, &head);
    UIL_PHY_PATH_PERF_INFO_T one{};
    UIL_TransPathPerToPhypathPer(&one, &head);
    // With no reads the read response time is 0, and there must be no division by the zero IOPS.
    EXPECT_EQ(one.stPerf.ullReadResponseTime, 0u);
    EXPECT_EQ(one.stPerf.ullWriteResponseTime, 7u);
    EXPECT_EQ(one.stPerf.ullTotalResponseTime, 7u);
}

}  // namespace
