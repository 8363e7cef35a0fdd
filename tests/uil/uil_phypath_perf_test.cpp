// Physical path measurement of named arrays and the performance report against a fake driver: the
// entry point's refusals and id buffer, the three modes, paths that fail either pass, the weighted
// response time of an interval record; running lists, summaries of objects named twice, the
// controller text, the report lines and the report file writer.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "uil_perf_record_fake.h"
#include "uil_perf_report.h"
#include "uil_phypath_perf.h"

namespace {

using uiltest::Block;
using uiltest::RecPhy;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// The cast holds only while stList is the first member of the record: a node pointer is then the
// record's own address. A member placed before it would shift every field read through this
// helper.
UIL_PHY_PATH_PERF_INFO_T *PhyRec(UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<UIL_PHY_PATH_PERF_INFO_T *>(n);
}

// Each test gets one list head, list_, valid and empty before the test body runs and ended after
// it. Whatever a Start call left there is released even when an assertion stops the test early.
class PhyPathPerfTest : public uiltest::PerfRecordEnv {
 protected:
    void SetUp() override
    {
        PerfRecordEnv::SetUp();
        UIL_ListInit(&list_);
    }
    void TearDown() override
    {
        // Runs before the base class goes down. Some tests have already ended the list themselves,
        // so this may be a second End on the same head; it relies on the first having left an
        // empty, still linked head.
        INTF_UIL_EnumeratePhyPathPerfEnd(&list_);
        PerfRecordEnv::TearDown();
    }
    // "array/phypath" of every record in list order.
    std::vector<std::string> Order()
    {
        std::vector<std::string> out;
        // The list is circular and the head is not a record, so the walk stops when it comes back
        // to the head. An empty list gives an empty vector.
        for (UIL_LIST_HEAD_T *n = list_.next; n != &list_; n = n->next)
            out.push_back(std::to_string(PhyRec(n)->uiArrayId) + "/" + std::to_string(PhyRec(n)->uiPhyPathId));
        return out;
    }
    // Query types of the physical path requests sent so far.
    std::vector<uint32_t> PhyQueries() const
    {
        std::vector<uint32_t> out;
        // The code is checked first because As() reads the payload as the given structure, which
        // fits only requests of this one code.
        for (const auto &s : sent_)
            if (s.code == VXIOC_CMD_GET_PHYPATH_PERF) out.push_back(s.As<VXIOC_DATA_PHYPATH_PERF_ST>().ucQueryType);
        return out;
    }
    UIL_LIST_HEAD_T list_;
};

TEST_F(PhyPathPerfTest, EntryPointRefusesInOrderAndSleepsWhenNoPathExists)
{
    const uint32_t ids[] = {3};
    // Rows carry several faults at once to pin the order of the checks. The first has no ids, no
    // head and zero seconds, yet only the ids are reported. The zero time is refused in modes 0
    // and 1 alike. The last row is good but for its count of zero, which is refused without a
    // trace; the null text stands for that.
    struct Case {
        const uint32_t *ids;
        bool head;
        uint32_t seconds, mode, count;
        const char *trace;
    } cases[] = {
        {nullptr, false, 0, 0, 0, "input pointer of array ids is NULL"},
        {ids, false, 0, 0, 1, "input pointer of physical path performance list is NULL"},
        {ids, true, 0, 0, 1, "Io statistic time is zero"},
        {ids, true, 0, 1, 1, "Io statistic time is zero"},
        {ids, true, 1, 2, 0, nullptr},
    };
    for (const Case &c : cases) {
        // The comparison below is with the whole trace, so messages of the previous row have to go
        // first.
        ClearTraceLog();
        EXPECT_EQ(INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(c.ids, c.count, c.seconds, c.mode,
                                                                c.head ? &list_ : nullptr),
                  1026);
        // ElementsAre wants exactly one message: a second check that also fired on the same row
        // would fail here.
        if (c.trace != nullptr) EXPECT_THAT(Bodies(), ElementsAre(c.trace)) << c.trace;
        else EXPECT_TRUE(Bodies().empty());
    }
    // Holds for all five rows together: a refused call returns before any request goes to the
    // driver.
    EXPECT_TRUE(sent_.empty());

    // Arrays without physical paths: the full interval is slept and the head is left alone.
    AddArray(3);
    // The two pointer values are markers that must not be followed. They sit in a local head and
    // not in list_, because TearDown hands list_ to End, which would walk them.
    UIL_LIST_HEAD_T untouched{reinterpret_cast<UIL_LIST_HEAD_T *>(0x10), reinterpret_cast<UIL_LIST_HEAD_T *>(0x20)};
    EXPECT_EQ(INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(ids, 1, 4, UIL_PHYPATH_PERF_MODE_SINGLE, &untouched), 1024);
    // Single mode does not wait when there are paths to sample, as the id buffer test shows, but
    // with no path at all it still sleeps the 4 seconds asked for.
    EXPECT_THAT(slept_, ElementsAre(4u));
    EXPECT_EQ(untouched.next, reinterpret_cast<UIL_LIST_HEAD_T *>(0x10));
}

TEST_F(PhyPathPerfTest, IdBufferTakesWholeArraysUpTo4096Ids)
{
    // 4000 + 200 do not fit: the second array contributes none, the third still does.
    for (uint32_t a : {1u, 2u, 3u}) AddArray(a);
    uint32_t id = 0;
    // The ids run on across the arrays: array 1 gets 0 to 3999, array 2 gets 4000 to 4199 and
    // array 3 gets 4200 to 4295. After array 1 there is room for 96 ids, so array 2's 200 are
    // refused whole and array 3's 96 fill the buffer to exactly 4096.
    for (auto [array, n] : {std::pair{1u, 4000u}, {2u, 200u}, {3u, 96u}})
        for (uint32_t i = 0; i < n; ++i) recPhy_.push_back({id++, array, 0, "ini"});
    // Array 9 was not added to the fake; asking for it must neither fail the call nor add a
    // record.
    const uint32_t arrays[] = {1, 2, 3, 9};
    ASSERT_EQ(INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(arrays, 4, 1, UIL_PHYPATH_PERF_MODE_SINGLE, &list_), 1024);
    size_t n = 0;
    bool second = false;
    // Counts the records and notes in the same walk whether one of them belongs to array 2.
    for (UIL_LIST_HEAD_T *p = list_.next; p != &list_; p = p->next, ++n) second |= PhyRec(p)->uiArrayId == 2;
    EXPECT_EQ(n, 4096u);
    EXPECT_FALSE(second);
    EXPECT_THAT(Bodies(), Contains("Running memcpy_s failed."));
    EXPECT_TRUE(slept_.empty()) << "a single sample does not wait";
}

TEST_F(PhyPathPerfTest, ModesAndPathsThatFailEitherPass)
{
    AddArray(7);
    AddArray(3);
    // Array 7 is added and asked for first but must be listed last, after array 3. Within array 3,
    // paths 4, 2 and 5 follow their third values 0, 1 and 2, while path 3 has third value 0 but
    // goes to the end because of its fifth value, 1.
    recPhy_ = {{1, 7, 0, "iniA"}, {2, 3, 1, "iniA"}, {3, 3, 0, "iniB", 1}, {4, 3, 0, "iniB"}, {5, 3, 2, "iniC"}};
    // Every path gets a nonzero maximum, so a mode that copied the extremes when it should not
    // would show 9 instead of 0.
    for (RecPhy &p : recPhy_) p.c.snap.stExtremes.ullMaxIops = 9;
    const uint32_t arrays[] = {7, 3};

    ASSERT_EQ(INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(arrays, 2, 1, UIL_PHYPATH_PERF_MODE_SINGLE, &list_), 1024);
    EXPECT_THAT(Order(), ElementsAre("3/4", "3/2", "3/5", "3/3", "7/1"));
    EXPECT_EQ(PhyRec(list_.next)->stExtremes.ullMaxIops, 0u) << "a plain sample has no extremes";
    // Query type 1 is what the extremes mode sends; a plain sample must not send it even once.
    EXPECT_THAT(PhyQueries(), Contains(1u).Times(0));
    // list_ is the only handle on these records, so they are released before the next Start reuses
    // the head.
    INTF_UIL_EnumeratePhyPathPerfEnd(&list_);

    // Without this the requests of the first run would be counted in the exact comparison below.
    sent_.clear();
    ASSERT_EQ(INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(arrays, 2, 1, UIL_PHYPATH_PERF_MODE_EXTREMES, &list_), 1024);
    // Five paths, five requests of type 1: the extremes mode does not take a plain sample
    // beforehand.
    EXPECT_THAT(PhyQueries(), ElementsAre(1u, 1u, 1u, 1u, 1u));
    EXPECT_EQ(PhyRec(list_.next)->stExtremes.ullMaxIops, 9u);
    INTF_UIL_EnumeratePhyPathPerfEnd(&list_);

    // Interval mode: path 2 fails the first pass and path 5 the second; neither is reported.
    failPhyPerf_ = {2};
    // The swap also lifts the failure of path 2, which could therefore answer in the second pass.
    // That it is still missing from the list shows that a record needs both samples, not just the
    // later one.
    between_ = [this] { failPhyPerf_ = {5}; };
    sent_.clear();
    ASSERT_EQ(INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(arrays, 2, 2, UIL_PHYPATH_PERF_MODE_INTERVAL, &list_), 1024);
    // slept_ is not cleared in this test, so a single entry of 2 also proves that the single and
    // extremes runs before it did not wait.
    EXPECT_THAT(slept_, ElementsAre(2u));
    EXPECT_THAT(PhyQueries(), Not(Contains(1u)));
    EXPECT_THAT(Order(), ElementsAre("3/4", "3/3", "7/1"));
    EXPECT_THAT(Bodies(), Contains("Enumerate phypath {2} io statistic info fail."));
    EXPECT_THAT(Bodies(), Contains("SecondTime: Enumerate phypath {5} logic path io statistic info fail."));
}

// Called on their own, the single-sample forms start the caller's list empty and leave what it held.
TEST_F(PhyPathPerfTest, SingleSamplesStartTheCallersListEmpty)
{
    AddArray(3);
    recPhy_ = {{4, 3, 1, "ini"}, {2, 3, 0, "ini"}};
    const uint32_t ids[] = {4, 2};
    for (bool extremes : {false, true}) {
        SCOPED_TRACE(extremes);
        // This record lives on the stack and is linked into list_ as if the caller still held it.
        // The call must drop it from the list without releasing it; otherwise it would show up in
        // Order() and be handed to End, which is meant for records the library allocated.
        UIL_PHY_PATH_PERF_INFO_T held{};
        held.uiPhyPathId = 77;
        UIL_ListInit(&list_);
        UIL_ListAddTail(&held.stList, &list_);
        // Both single-sample forms go through the same steps, so they must agree on the fresh list
        // and on the sorting: the ids are given as 4, 2 and come back as 2, 4.
        ASSERT_EQ(extremes ? INTF_UIL_EnumeratePhyPathPerfSingleAndClearMaxmin(ids, 2, &list_)
                           : INTF_UIL_EnumeratePhyPathPerfByPhyPathIdsSingle(ids, 2, &list_),
                  1024);
        EXPECT_THAT(Order(), ElementsAre("3/2", "3/4"));
        INTF_UIL_EnumeratePhyPathPerfEnd(&list_);
    }
}

TEST_F(PhyPathPerfTest, IntervalRecordWeighsResponseTimesByIops)
{
    AddArray(0, 0x1000000);
    recPhy_ = {{1, 0, 1, "ini"}};
    // Over 3 seconds: 31 reads of 124 ms in all (10 a second, 4 ms each) and 90 writes of 720 ms
    // (30 a second, 8 ms each). Weighted by the rates the total is 7; by the counts it would be 6.
    between_ = [this] { Phy(1)->c.live = Block(31, 90, 31 * 4096, 90 * 4096, 124, 720); };
    const uint32_t arrays[] = {0};
    ASSERT_EQ(INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(arrays, 1, 3, 2, &list_), 1024);
    // On an empty list next is the head itself, and the cast below would read the fixture's memory
    // as a record, so the test has to stop here.
    ASSERT_NE(list_.next, &list_);
    const UIL_PHY_PATH_PERF_INFO_T *r = PhyRec(list_.next);
    // 31 reads over 3 seconds divide to 10 because the division drops the remainder.
    EXPECT_EQ(r->stPerf.ullReadIops, 10u);
    EXPECT_EQ(r->stPerf.ullWriteIops, 30u);
    EXPECT_EQ(r->stPerf.ullReadResponseTime, 4u);
    EXPECT_EQ(r->stPerf.ullWriteResponseTime, 8u);
    // By rates: (4 * 10 + 8 * 30) / 40 = 7. By counts: (124 + 720) / 121 drops to 6. The odd 31st
    // read makes the difference: with 30 reads of 120 ms both ways would give 7 and the test would
    // prove nothing.
    EXPECT_EQ(r->stPerf.ullTotalResponseTime, 7u);
    // The success count stays the total of the interval; unlike the rates it is not divided by the
    // 3 seconds.
    EXPECT_EQ(r->stPerf.ullNumOfWritesSuccess, 90u);
    EXPECT_STREQ(r->szVenDriverName, "Vendor-specific(DEFAULT)");
    EXPECT_EQ(r->uiCapability, 0x1000000u);
    EXPECT_EQ(r->szInitiatorWWN[0], '\0') << "an interval record carries no port names";
}

// ---- The report ----

UIL_PATH_PERF_INFO_T PathRec(uint32_t vlun, uint32_t disk, uint32_t path, uint32_t type, uint64_t rIops,
                             uint64_t wIops, uint64_t rRt, uint64_t wRt)
{
    UIL_PATH_PERF_INFO_T p{};
    p.uiVlunId = vlun;
    p.uiDiskId = disk;
    p.uiPathId = path;
    p.uiVlunType = type;
    p.uiSharedCard = 1;  // "--": no controller lookup
    // Eleven bytes are the ten characters of the text and its terminator.
    std::memcpy(p.aucArraySn, "SN-OF-DISK", 11);
    p.stPerf.ullReadIops = rIops;
    p.stPerf.ullWriteIops = wIops;
    // Throughput is fixed at 4 KB per request, so rates of 10 and 30 appear in the report lines as
    // 40 and 120, with 160 in total.
    p.stPerf.ullReadKBps = rIops * 4;
    p.stPerf.ullWriteKBps = wIops * 4;
    p.stPerf.ullReadResponseTime = rRt;
    p.stPerf.ullWriteResponseTime = wRt;
    // The mean weighted by the rates: 10 reads of 4 ms and 30 writes of 8 ms give 280 / 40 = 7.
    // With both rates zero the divisor becomes 1 and the result is 0.
    p.stPerf.ullTotalResponseTime = (rRt * rIops + wRt * wIops) / (rIops + wIops == 0 ? 1 : rIops + wIops);
    return p;
}

class PerfReportTest : public uiltest::PerfRecordEnv {
 protected:
    void SetUp() override
    {
        PerfRecordEnv::SetUp();
        UIL_ListInit(&list_);
    }
    void TearDown() override
    {
        INTF_UIL_EnumeratePathPerfEnd(&list_);
        PerfRecordEnv::TearDown();
    }
    void Add(const UIL_PATH_PERF_INFO_T &p)
    {
        // Taken from the C heap because the list is released by INTF_UIL_EnumeratePathPerfEnd in
        // TearDown; a stack record could not be handed to it.
        auto *n = static_cast<UIL_PATH_PERF_INFO_T *>(calloc(1, sizeof(p)));
        *n = p;
        // Linking comes after the copy, since assigning the whole record overwrites its stList
        // too.
        UIL_ListAddTail(&n->stList, &list_);
    }
    static std::vector<std::string> Lines(const std::string &text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        // getline strips the newline and the loop puts it back, so sizes measured on these lines
        // include it. A text that ends in a newline gives no extra empty line.
        for (std::string l; std::getline(in, l);) out.push_back(l + "\n");
        return out;
    }
    UIL_LIST_HEAD_T list_;
};

TEST_F(PerfReportTest, RunningListsAddEveryMatchAndAverageEveryField)
{
    Add(PathRec(0, 1, 10, 37, 4, 0, 2, 0));
    Add(PathRec(0, 1, 11, 37, 6, 0, 2, 0));
    UIL_LIST_HEAD_T running;
    UIL_ListInit(&running);
    // Sample number 1 fills the empty running list with a record for path 10 and one for path 11.
    ASSERT_EQ(INTF_UIL_AccumulatePerfList(&running, &list_, UIL_PERF_OBJ_VLUN, 1), 1);
    // The second sample names path 10 twice: both records add into the running one.
    Add(PathRec(0, 1, 10, 37, 4, 0, 2, 0));
    // list_ now holds paths 10, 11 and 10 again. Path 10 grows from 4 to 4 + 4 + 4 = 12 and path
    // 11 from 6 to 12; no third running record may appear, and both average to 6 over two samples.
    ASSERT_EQ(INTF_UIL_AccumulatePerfList(&running, &list_, UIL_PERF_OBJ_VLUN, 2), 1);
    INTF_UIL_AveragePerfList(&running, UIL_PERF_OBJ_VLUN, 2);
    const auto *first = reinterpret_cast<UIL_PATH_PERF_INFO_T *>(running.next);
    EXPECT_EQ(first->stPerf.ullReadIops, (4u + 4u + 4u) / 2);
    EXPECT_EQ(first->stPerf.ullReadKBps, (16u + 16u + 16u) / 2);
    EXPECT_EQ(reinterpret_cast<UIL_PATH_PERF_INFO_T *>(running.next->next)->stPerf.ullReadIops, 6u);
    INTF_UIL_AveragePerfList(&running, UIL_PERF_OBJ_VLUN, 0);  // no division by zero
    EXPECT_EQ(INTF_UIL_EnumerateObjectPerfStart(nullptr, 0, 1, 5, &running), 1030);
    // The running list has records of its own, apart from those in list_ that TearDown releases,
    // so it needs its own End.
    INTF_UIL_EnumeratePathPerfEnd(&running);

    // Physical paths add by array and path: another path of the same array, or the same path id
    // in another array, stays apart.
    UIL_LIST_HEAD_T phy;
    UIL_ListInit(&phy);
    // The vector gets its final size before linking: the list points into its elements, and a
    // later growth would move them. It also owns them, which is why phy is not ended while runPhy
    // is.
    std::vector<UIL_PHY_PATH_PERF_INFO_T> recs(3);
    // The first two keys share the array and the first and third share the path id, so matching on
    // either part alone would merge records.
    const uint32_t keys[][2] = {{3, 1}, {3, 2}, {4, 1}};
    for (size_t i = 0; i < recs.size(); ++i) {
        recs[i].uiArrayId = keys[i][0];
        recs[i].uiPhyPathId = keys[i][1];
        recs[i].stPerf.ullReadIops = 10 * (i + 1);
        UIL_ListAddTail(&recs[i].stList, &phy);
    }
    UIL_LIST_HEAD_T runPhy;
    UIL_ListInit(&runPhy);
    ASSERT_EQ(INTF_UIL_AccumulatePerfList(&runPhy, &phy, UIL_PERF_OBJ_ARRAY, 1), 1);
    ASSERT_EQ(INTF_UIL_AccumulatePerfList(&runPhy, &phy, UIL_PERF_OBJ_ARRAY, 2), 1);
    INTF_UIL_AveragePerfList(&runPhy, UIL_PERF_OBJ_ARRAY, 2);
    std::vector<uint64_t> iops;
    for (UIL_LIST_HEAD_T *n = runPhy.next; n != &runPhy; n = n->next)
        iops.push_back(reinterpret_cast<UIL_PHY_PATH_PERF_INFO_T *>(n)->stPerf.ullReadIops);
    // Each rate is added to itself and halved, which gives back 10, 20 and 30; records merged by
    // mistake would change the values or the length.
    EXPECT_EQ(iops, (std::vector<uint64_t>{10, 20, 30}));
    INTF_UIL_EnumeratePhyPathPerfEnd(&runPhy);
}

TEST_F(PerfReportTest, SummariesCountATwiceNamedObjectsPathsOnce)
{
    // Vlun 5 named twice: its two paths stand twice in a row.
    for (int i = 0; i < 2; ++i) {
        Add(PathRec(5, 1, 10, 37, 10, 0, 4, 0));
        Add(PathRec(5, 1, 11, 37, 0, 30, 0, 8));
    }
    UIL_PERF_SUMMARY_T s;
    UIL_GetVLUNPerfInfo(&list_, 5, &s);
    // Adding all four records would give 20 reads and 60 writes.
    EXPECT_EQ(s.stPerf.ullReadIops, 10u);
    EXPECT_EQ(s.stPerf.ullWriteIops, 30u);
    EXPECT_EQ(s.stPerf.ullTotalResponseTime, 7u);
    UIL_GetVLUNPerfInfo(&list_, 6, &s);
    // s still holds the summary of vlun 5, with a total of 7. The zero shows that the call resets
    // the output when no record matches.
    EXPECT_EQ(s.stPerf.ullTotalResponseTime, 0u) << "no I/O, no division";
    // A rate of 1 is the smallest that must still count as I/O: a guard that skipped rates up to 1
    // would lose both times.
    Add(PathRec(7, 2, 12, 37, 1, 1, 3, 5));
    UIL_GetVLUNPerfInfo(&list_, 7, &s);
    EXPECT_EQ(s.stPerf.ullReadResponseTime, 3u) << "one read a second";
    EXPECT_EQ(s.stPerf.ullWriteResponseTime, 5u) << "one write a second";

    // Array 2 named twice: interleaved by the sort (same controller: 1,2,1,2; two controllers: 1,1,2,2).
    for (const std::vector<std::pair<uint32_t, uint32_t>> &order :
         {std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {2, 0}, {1, 0}, {2, 0}}, {{1, 0}, {1, 0}, {2, 1}, {2, 1}}}) {
        UIL_LIST_HEAD_T phy;
        UIL_ListInit(&phy);
        std::vector<UIL_PHY_PATH_PERF_INFO_T> recs(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            recs[i].uiArrayId = 2;
            recs[i].uiPhyPathId = order[i].first;
            recs[i].uiTpgId = order[i].second;
            recs[i].stPerf.ullReadIops = order[i].first == 1 ? 10 : 30;
            UIL_ListAddTail(&recs[i].stList, &phy);
        }
        UIL_GetArrayPerfInfo(&phy, 2, &s);
        // Path 1 gives 10 and path 2 gives 30. Comparing each record only with the one before it
        // would yield 80 for 1,2,1,2, and stopping at the first repeat would yield 10 for 1,1,2,2,
        // so both orders are needed.
        EXPECT_EQ(s.stPerf.ullReadIops, 40u);
    }
}

TEST_F(PerfReportTest, ControllerText)
{
    AddArray(4);
    tpgs_ = {{4, 5, 1, 0, "ctrl-north"}};
    // Id 3 prints as "1B" or "3" depending on the capability alone. Id 5 is the one with a name in
    // tpgs_, and the name wins over the number. Id 40 and the array that was not added, 9, both
    // end as a dash.
    struct Case {
        uint32_t array, tpg, capability;
        const char *text;
    } cases[] = {
        {4, 3, 0x1000000, "1B"}, {4, 0, 0x1000000, "0A"}, {4, 3, 0, "3"},
        {4, 40, 0x1000000, "-"}, {4, 5, 0, "ctrl-north"}, {9, 1, 0, "-"},
    };
    for (const Case &c : cases) {
        char text[UIL_PERF_CTRL_TEXT_LEN];
        UIL_strFormatControllerId(c.array, c.tpg, c.capability, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.tpg;
    }
    EXPECT_THAT(Bodies(), Contains("Contriller ID {40} is unnormal!"));
    // Filled without a terminator, so the comparison holds only if the call writes both the dash
    // and the ending zero into the two bytes.
    char two[2] = {'x', 'x'};
    UIL_strFormatControllerId(4, 40, 0, two, sizeof(two));
    EXPECT_STREQ(two, "-") << "the smallest text still gets its dash";
}

TEST_F(PerfReportTest, VlunLinesFilterAndBuffer)
{
    Add(PathRec(0, 1, 10, 37, 10, 30, 4, 8));
    Add(PathRec(3, 7, 20, 38, 5, 0, 2, 0));
    Add(PathRec(3, 8, 21, 38, 0, 0, 0, 0));
    char buf[UIL_PERF_REPORT_BUF_LEN];
    ASSERT_EQ(INTF_UIL_FormatVlunsIoPerfInfo(&list_, UIL_PERF_VLUN_TYPE_ALL, buf, sizeof(buf)), 1);
    const std::vector<std::string> lines = Lines(buf);
    // Vlun 0 takes two lines, its summary and its path. Vlun 3 takes five: the summary, then an
    // array line and a path line for each of its two disks.
    ASSERT_EQ(lines.size(), 7u) << buf;
    EXPECT_EQ(lines[0], "[2024-03-05 07:08:09],VLUN    0,-           ,-       ,40      ,10      ,30      ,160     ,40      ,"
                        "120     ,7                 ,4                 ,8                 \n");
    EXPECT_EQ(lines[1], "[2024-03-05 07:08:09],-        ,--          ,10      ,40      ,10      ,30      ,160     ,40      ,"
                        "120     ,7                 ,4                 ,8                 \n");
    EXPECT_EQ(lines[3], "Lun  Array SN-OF-DISK\n");
    EXPECT_EQ(lines[5], "Lun  Array SN-OF-DISK\n");
    for (size_t i : {0u, 1u, 2u, 4u, 6u}) EXPECT_EQ(lines[i].size(), 165u) << lines[i];

    // TwinSite only: the common vlun gives no line at all.
    ASSERT_EQ(INTF_UIL_FormatVlunsIoPerfInfo(&list_, 38, buf, sizeof(buf)), 1);
    EXPECT_EQ(Lines(buf).size(), 5u);
    // The bracketed time takes 21 characters and its comma one, so the object column starts at 22
    // and is 9 wide.
    EXPECT_EQ(Lines(buf)[0].substr(22, 9), "VLUN    3");

    // Room for two lines: the rest are dropped and the call still succeeds.
    char small[2 * 165 + 1];
    // The buffer has 330 bytes for two lines and one for the terminator, so the third line no
    // longer fits.
    ASSERT_EQ(INTF_UIL_FormatVlunsIoPerfInfo(&list_, UIL_PERF_VLUN_TYPE_ALL, small, sizeof(small)), 1);
    EXPECT_EQ(Lines(small).size(), 2u);
    EXPECT_THAT(Bodies(), Contains("Buffer is small."));
    EXPECT_EQ(INTF_UIL_FormatVlunsIoPerfInfo(nullptr, 36, buf, sizeof(buf)), 0);
}

TEST_F(PerfReportTest, ArrayLinesAndHeader)
{
    UIL_LIST_HEAD_T phy;
    UIL_ListInit(&phy);
    UIL_PHY_PATH_PERF_INFO_T rec{};
    rec.uiArrayId = 12;
    rec.uiPhyPathId = 3;
    rec.uiSharedCard = 1;
    rec.stPerf.ullWriteIops = 10;
    rec.stPerf.ullWriteKBps = 40;
    UIL_ListAddTail(&rec.stList, &phy);
    char buf[UIL_PERF_REPORT_BUF_LEN];
    ASSERT_EQ(INTF_UIL_FormatArraysIoPerfInfo(&phy, buf, sizeof(buf)), 1);
    EXPECT_EQ(std::string(buf),
              "[2024-03-05 07:08:09],Array  12,-           ,-       ,10      ,0       ,10      ,40      ,0       ,40      ,"
              "0                 ,0                 ,0                 \n"
              "[2024-03-05 07:08:09],-        ,--          ,3       ,10      ,0       ,10      ,40      ,0       ,40      ,"
              "0                 ,0                 ,0                 \n");

    INTF_UIL_InitPerfFileHead("/perf", "/perf/a.csv", UIL_PERF_OBJ_ARRAY);
    INTF_UIL_InitPerfFileHead("/perf", "/perf/b.csv", 2);
    const std::string head = ReadFile("/perf/a.csv");
    EXPECT_EQ(head,
              "-                    ,-        ,-           ,-       ,IOPS    ,IOPS    ,IOPS    ,KB/S    ,KB/S    ,KB/S    ,"
              "response time(ms) ,response time(ms) ,response time(ms) \n"
              "Time                 ,ArrayID  ,Controller  ,PathId  ,Total   ,Read    ,Write   ,Total   ,Read    ,Write   ,"
              "Total             ,Read              ,Write             \n");
    // Object type 2 gets only the first of the two heading lines, which is as wide as a report
    // line: 165 characters with its newline.
    EXPECT_EQ(ReadFile("/perf/b.csv"), head.substr(0, 165));
}

TEST_F(PerfReportTest, ReportFileIsCreatedOnceAndNeverFollowsALink)
{
    // The library is given the path without the test root; Under() gives the real place, which the
    // direct file system calls need.
    const std::string dir = Under("/perf");
    // Creation is exclusive with mode 0600; the directory is made (0700) when it is missing.
    ASSERT_EQ(INTF_UIL_WriteFileByPath("/perf", "/perf/r.csv", nullptr), 1);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/r.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(INTF_UIL_WriteFileByPath("/perf", "/perf/r.csv", nullptr), 0) << "an existing file is not taken over";
    // A null text creates the file and refuses an existing one; a real text appends, so the same
    // path that was just refused is accepted here.
    ASSERT_EQ(INTF_UIL_WriteFileByPath("/perf", "/perf/r.csv", "a\n"), 1);
    ASSERT_EQ(INTF_UIL_WriteFileByPath("/perf", "/perf/r.csv", "b\n"), 1);
    EXPECT_EQ(ReadFile("/perf/r.csv"), "a\nb\n");

    // A link or a second name in the file's place is not written through.
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link.csv").c_str()), 0);
    EXPECT_EQ(INTF_UIL_WriteFileByPath("/perf", "/perf/link.csv", "x\n"), 0);
    // The link points to a name that does not exist, so opening through it with creation allowed
    // would have made the target.
    EXPECT_FALSE(std::filesystem::exists(dir + "/target"));
    ASSERT_EQ(link((dir + "/r.csv").c_str(), (dir + "/hard.csv").c_str()), 0);
    // The path itself is unchanged and still a regular file; the second name made just above is
    // what gets the append refused.
    EXPECT_EQ(INTF_UIL_WriteFileByPath("/perf", "/perf/r.csv", "c\n"), 0);
    EXPECT_EQ(ReadFile("/perf/r.csv"), "a\nb\n");

    // The directory removed while a report runs is made again by the next append.
    std::filesystem::remove_all(dir);
    // No creating call comes first: the append alone has to bring back both the directory and the
    // file.
    ASSERT_EQ(INTF_UIL_WriteFileByPath("/perf", "/perf/r.csv", "d\n"), 1);
    EXPECT_EQ(ReadFile("/perf/r.csv"), "d\n");
    EXPECT_THAT(Bodies(), Contains("The directory{/perf} recreate success."));
    EXPECT_EQ(INTF_UIL_WriteFileByPath(nullptr, "/perf/r.csv", "e\n"), 0);
}

}  // namespace
