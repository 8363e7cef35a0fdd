// The daemon's performance record against a fake driver: interval records of paths that appear
// and vanish, equal and wrapped snapshot times, sums of a repeated run, groups over one initiator
// across arrays, a refresh without a previous sample, the round's states with the record file
// compared byte for byte, and the file's cap.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "uil_perf_record_fake.h"
#include "util_waits.h"

namespace {

using uiltest::Block;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

template <typename T>
std::vector<T *> Nodes(UIL_LIST_HEAD_T *head)
{
    std::vector<T *> out;
    for (UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next) out.push_back(reinterpret_cast<T *>(n));
    return out;
}

// A physical path sample record: snapshot totals of writes with their time.
UIL_PHY_PATH_PERF_INFO_T *PhySample(UIL_LIST_HEAD_T *list, uint32_t array, uint32_t id, uint64_t writes,
                                    uint64_t statMs, const char *ini = "ini")
{
    auto *r = static_cast<UIL_PHY_PATH_PERF_INFO_T *>(calloc(1, sizeof(UIL_PHY_PATH_PERF_INFO_T)));
    r->uiArrayId = array;
    r->uiPhyPathId = id;
    std::snprintf(r->szInitiatorWWN, sizeof(r->szInitiatorWWN), "%s", ini);
    r->stPerf.ullNumOfWritesSuccess = writes;
    r->stPerf.ullBytesOfWritesSuccess = writes * 4096;
    r->stPerf.ullTotalResonseTimeOfWrites = writes * 2;
    r->stExtremes.ullStatTime = statMs;
    UIL_ListAddTail(&r->stList, list);
    return r;
}

class PerfRecordTest : public uiltest::PerfRecordEnv {
 protected:
    void SetUp() override
    {
        PerfRecordEnv::SetUp();
        for (UIL_LIST_HEAD_T *l : {&prev_, &cur_, &result_}) UIL_ListInit(l);
        INTF_UIL_PerfListInit(&ctx_);
        std::snprintf(ctx_.szRecordDir, sizeof(ctx_.szRecordDir), "/opt/Varnex_NVMe/log");
        std::snprintf(ctx_.szRecordFile, sizeof(ctx_.szRecordFile), "/opt/Varnex_NVMe/log/perf_record.log");
    }
    void TearDown() override
    {
        for (UIL_LIST_HEAD_T *l : {&prev_, &cur_, &result_}) INTF_UIL_EnumeratePhyPathPerfEnd(l);
        INTF_UIL_PerfListRelease(&ctx_);
        UTIL_SetPerfRecordCapBytes(0);
        PerfRecordEnv::TearDown();
    }
    std::string Record() const { return ReadFile("/opt/Varnex_NVMe/log/perf_record.log"); }

    UIL_LIST_HEAD_T prev_, cur_, result_;
    UIL_PERF_RECORD_CTX_T ctx_{};
};

TEST_F(PerfRecordTest, IntervalRecordsOfPathsInBothSamples)
{
    struct Case {
        const char *name;
        uint64_t prevMs, curMs;
        uint64_t writeIops;
    } cases[] = {
        {"300 s between the snapshots", 30000, 330000, 10},
        {"equal snapshot times give no rate", 30000, 30000, 0},
        {"a wrapped low 32-bit time", 0x1FFFFF000ull, 0x1FFFFF000ull + 300000, 10},  // across 2^33
    };
    for (const Case &c : cases) {
        PhySample(&prev_, 0, 1, 1000, c.prevMs);
        PhySample(&prev_, 0, 2, 1000, c.prevMs);  // vanishes
        UIL_PHY_PATH_PERF_INFO_T *cur = PhySample(&cur_, 0, 1, 4000, c.curMs);
        cur->stExtremes.ullMaxIops = 12;
        cur->stExtremes.ullMinIops = 0;  // the driver reports an unset minimum as 0
        PhySample(&cur_, 0, 3, 500, c.curMs);  // appears
        PhySample(&cur_, 1, 1, 500, c.curMs);  // same id, other array
        ASSERT_EQ(INTF_UIL_CalculPhyPahtPerf(&prev_, &cur_, &result_), 1024) << c.name;
        auto recs = Nodes<UIL_PHY_PATH_PERF_INFO_T>(&result_);
        ASSERT_EQ(recs.size(), 1u) << c.name;
        EXPECT_EQ(recs[0]->stPerf.ullWriteIops, c.writeIops) << c.name;
        EXPECT_EQ(recs[0]->stExtremes.ullMaxIops, 12u) << c.name;
        EXPECT_EQ(recs[0]->stExtremes.ullMinIops, 0u) << c.name;
        EXPECT_EQ(recs[0]->stPerf.ullNumOfWritesSuccess, 0u) << "an interval record carries no totals";
        EXPECT_STREQ(recs[0]->szInitiatorWWN, "ini");
        for (UIL_LIST_HEAD_T *l : {&prev_, &cur_, &result_}) INTF_UIL_EnumeratePhyPathPerfEnd(l);
    }
    EXPECT_EQ(INTF_UIL_CalculPhyPahtPerf(&prev_, &cur_, &result_), 1026);
    EXPECT_THAT(Bodies(), Contains("the preperflist is empty."));
}

TEST_F(PerfRecordTest, SumsCountARepeatedRunOnceAndGroupAnInitiatorAcrossArrays)
{
    // A disk whose two paths stand twice in a row.
    UIL_LIST_HEAD_T logic;
    UIL_ListInit(&logic);
    std::vector<UIL_PATH_PERF_INFO_T> paths(5);
    const uint32_t disks[] = {4, 4, 4, 4, 5};
    const uint32_t ids[] = {1, 2, 1, 2, 1};
    for (size_t i = 0; i < paths.size(); ++i) {
        paths[i].uiDiskId = disks[i];
        paths[i].uiPathId = ids[i];
        paths[i].stPerf.ullReadIops = ids[i] == 1 ? 10 : 30;
        paths[i].stPerf.ullReadResponseTime = ids[i] == 1 ? 4 : 8;
        paths[i].stPerf.ullTotalResponseTime = paths[i].stPerf.ullReadResponseTime;
        UIL_ListAddTail(&paths[i].stList, &logic);
    }
    UIL_IO_PERF_T disk{};
    UIL_SumDiskPathPerf(&logic, 4, &disk);
    EXPECT_EQ(disk.ullReadIops, 40u);
    EXPECT_EQ(disk.ullReadResponseTime, 7u);
    EXPECT_EQ(disk.ullTotalResponseTime, 7u);

    // One initiator port over two arrays is one group; an array is its own group.
    PhySample(&cur_, 0, 1, 10, 0, "portA");
    PhySample(&cur_, 3, 2, 20, 0, "portA");
    PhySample(&cur_, 3, 3, 40, 0, "portB");
    UIL_LIST_HEAD_T inits, arrays;
    ASSERT_EQ(INTF_UIL_GetAndCreateInitiatorsPerfByPhyPath(&cur_, &cur_, &cur_, &inits), 1024);
    ASSERT_EQ(INTF_UIL_GetAndCreateArrayPerfByPhyPath(&cur_, &cur_, &cur_, &arrays), 1024);
    auto groups = Nodes<UIL_INITIATOR_PERF_INFO_T>(&inits);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_STREQ(groups[0]->szInitiatorWWN, "portA");
    EXPECT_EQ(groups[0]->stPerf.ullNumOfWritesSuccess, 30u);
    EXPECT_EQ(groups[0]->stExtremes.ullMinIops, UIL_PERF_RECORD_UNSET_MIN);
    EXPECT_EQ(groups[0]->stExtremes.ullStatTime, steady_);
    auto arrayGroups = Nodes<UIL_ARRAY_PERF_INFO_T>(&arrays);
    ASSERT_EQ(arrayGroups.size(), 2u);
    EXPECT_EQ(arrayGroups[1]->stPerf.ullNumOfWritesSuccess, 60u);

    // Sums of interval records: the twice-named array's paths counted once.
    for (auto *r : Nodes<UIL_PHY_PATH_PERF_INFO_T>(&cur_)) r->stPerf.ullWriteIops = r->stPerf.ullNumOfWritesSuccess;
    PhySample(&cur_, 3, 2, 0, 0, "portA")->stPerf.ullWriteIops = 20;
    PhySample(&cur_, 3, 3, 0, 0, "portB")->stPerf.ullWriteIops = 40;
    UIL_SumArrayPerfList(&cur_, &arrays);
    UIL_SumInitiatorPerfList(&cur_, &inits);
    EXPECT_EQ(arrayGroups[1]->stPerf.ullWriteIops, 60u);
    EXPECT_EQ(groups[0]->stPerf.ullWriteIops, 10u + 20u + 20u) << "the initiator sum's repeat test looks in array 0";
    UIL_FreeInitiatorPerfList(&inits);
    UIL_FreeArrayPerfList(&arrays);

    // A port whose first path is in array 0 and comes again: the repeat counts once.
    UIL_LIST_HEAD_T twice;
    UIL_ListInit(&twice);
    for (uint32_t id : {1u, 2u, 1u, 2u}) PhySample(&twice, 0, id, 0, 0, "portC")->stPerf.ullWriteIops = id * 10;
    ASSERT_EQ(INTF_UIL_GetAndCreateInitiatorsPerfByPhyPath(&twice, &twice, &twice, &inits), 1024);
    UIL_SumInitiatorPerfList(&twice, &inits);
    ASSERT_EQ(Nodes<UIL_INITIATOR_PERF_INFO_T>(&inits).size(), 1u);
    EXPECT_EQ(Nodes<UIL_INITIATOR_PERF_INFO_T>(&inits)[0]->stPerf.ullWriteIops, 30u);
    UIL_FreeInitiatorPerfList(&inits);
    INTF_UIL_EnumeratePhyPathPerfEnd(&twice);
}

TEST_F(PerfRecordTest, SumsOfOneIoPerSecondStillGetTheirResponseTimes)
{
    UIL_PATH_PERF_INFO_T one{};
    one.uiDiskId = 6;
    one.stPerf.ullWriteIops = 1;
    one.stPerf.ullWriteResponseTime = 9;
    one.stPerf.ullTotalResponseTime = 9;
    UIL_LIST_HEAD_T logic;
    UIL_ListInit(&logic);
    UIL_ListAddTail(&one.stList, &logic);
    UIL_IO_PERF_T disk{};
    UIL_SumDiskPathPerf(&logic, 6, &disk);
    EXPECT_EQ(disk.ullWriteIops, 1u);
    EXPECT_EQ(disk.ullWriteResponseTime, 9u);
    EXPECT_EQ(disk.ullTotalResponseTime, 9u);
}

TEST_F(PerfRecordTest, RefreshWithoutAPreviousSampleBuildsNoGroup)
{
    AddArray(0);
    recPhy_ = {{1, 0, 0, "iniA"}, {2, 0, 1, "iniA"}};
    INTF_UIL_EnumerateInitAndArrayPerfMaxMin(&ctx_);
    EXPECT_TRUE(UIL_ListEmpty(&ctx_.stArrayPerfList));
    EXPECT_THAT(Bodies(), Contains("The phypath ID {1} is not in the old list."));
    EXPECT_EQ(Nodes<UIL_PHY_PATH_PERF_INFO_T>(&ctx_.stMaxMinPhyPathPerfList).size(), 2u) << "kept for the next refresh";

    // A failed refresh sample empties the groups.
    PhySample(&ctx_.stPhyPathPerfList, 0, 1, 0, 0);
    PhySample(&ctx_.stPhyPathPerfList, 0, 2, 0, 0);
    INTF_UIL_EnumerateInitAndArrayPerfMaxMin(&ctx_);
    ASSERT_EQ(Nodes<UIL_ARRAY_PERF_INFO_T>(&ctx_.stArrayPerfList).size(), 1u);
    failCodes_ = {VXIOC_CMD_GET_ARRAY_IDS};
    INTF_UIL_EnumerateInitAndArrayPerfMaxMin(&ctx_);
    EXPECT_TRUE(UIL_ListEmpty(&ctx_.stArrayPerfList));
    EXPECT_TRUE(UIL_ListEmpty(&ctx_.stInitiatorPerfList));
}

void SetExtremes(VXIOC_PERF_EXTREMES_ST *e, uint64_t maxIops, uint64_t minIops, uint64_t maxBw, uint64_t minBw,
                 uint64_t maxRt, uint64_t minRt)
{
    e->ullMaxIops = maxIops;
    e->ullMinIops = minIops;
    e->ullMaxBandwidth = maxBw;
    e->ullMinBandwidth = minBw;
    e->ullMaxResponseTime = maxRt;
    e->ullMinResponseTime = minRt;
}

// The round's states on a host of one array with two physical paths and one vlun over them.
class PerfRoundTest : public PerfRecordTest {
 protected:
    void SetUp() override
    {
        PerfRecordTest::SetUp();
        AddArray(0);
        recPhy_ = {{1, 0, 0, "iniA"}, {2, 0, 1, "iniA"}};
        vluns_[0] = {37, {1}};
        recPaths_ = {{1, 1, 0, 0}, {1, 2, 0, 1}};
        record_.ucEnable = 1;
    }
    // steady seconds pass; path 1 (physical and logical) writes rate_ 4 KiB blocks a second at 2 ms,
    // its live totals at once and its snapshot as the driver's 30-second run takes it.
    void Pass(uint64_t seconds)
    {
        for (uint64_t i = 0; i < seconds; ++i) {
            ++t_;
            writes_ += rate_;
            if (t_ % 30 == 0) {
                snapT_ = t_;
                snapWrites_ = writes_;
            }
        }
        steady_ += seconds;
        wall_ += static_cast<int64_t>(seconds);
        for (auto *c : {&Phy(1)->c, &Path(1, 1)->c}) {
            c->live = Block(0, writes_, 0, 4096 * writes_, 0, 2 * writes_);
            const auto ext = c->snap.stExtremes;
            c->snap = Block(0, snapWrites_, 0, 4096 * snapWrites_, 0, 2 * snapWrites_);
            c->snap.stExtremes = ext;
            c->snap.stExtremes.ullStatTime = 30000 + snapT_ * 1000;
        }
        if (Phy(2) != nullptr) Phy(2)->c.snap.stExtremes.ullStatTime = 30000 + snapT_ * 1000;
        Path(1, 2)->c.snap.stExtremes.ullStatTime = 30000 + snapT_ * 1000;
    }
    void Round()
    {
        INTF_UIL_PerformanceRecord(&ctx_);
    }
    // Rounds every 10 s up to the next write, 300 s after the last.
    void WritePeriod()
    {
        for (int i = 0; i < 30; ++i) {
            Pass(10);
            Round();
        }
    }

    uint64_t rate_ = 10;
    uint64_t t_ = 0, writes_ = 0, snapT_ = 0, snapWrites_ = 0;
};

TEST_F(PerfRoundTest, FirstRoundLaysBaselinesAndTheWriteAfterFiveMinutesPrintsEveryLine)
{
    Pass(0);
    Round();
    EXPECT_EQ(Record(), "") << "the first round writes no line";
    EXPECT_FALSE(UIL_ListEmpty(&ctx_.stPhyPathPerfList));
    EXPECT_FALSE(UIL_ListEmpty(&ctx_.stPathPerfList));
    EXPECT_EQ(diskQueries_[1], 1u) << "the first logical write restarts the disk's extremes";
    // The driver's extremes since this write, as its 30-second runs see them.
    for (auto *c : {&Phy(1)->c, &Path(1, 1)->c}) SetExtremes(&c->snap.stExtremes, 12, 8, 48, 32, 3, 1);
    SetExtremes(&diskSnap_[1].stExtremes, 11, 9, 44, 36, 3, 1);

    for (int i = 0; i < 29; ++i) {
        Pass(10);
        Round();
        EXPECT_EQ(Record(), "") << "before 295 seconds: round " << i;
    }
    Pass(10);
    Round();
    const std::string head = "[2024-03-05 07:08:09] {Max,Min,Total,Read,Write}:";
    EXPECT_EQ(Record(),
              "[0]" + head + "IOPS{10,10,10,0,10},KB/S{40,40,40,0,40},delay(ms){2,2,2,0,2}||<ArrayID 0>\n" +
              "[1]" + head + "IOPS{10,10,10,0,10},KB/S{40,40,40,0,40},delay(ms){2,2,2,0,2}||<Initiator WWN: iniA>\n" +
              "[2]" + head + "IOPS{12,8,10,0,10},KB/S{48,32,40,0,40},delay(ms){3,1,2,0,2}||<ArrayID 0,pathID 1>\n" +
              "[3]" + head + "IOPS{0,0,0,0,0},KB/S{0,0,0,0,0},delay(ms){0,0,0,0,0}||<ArrayID 0,pathID 2>\n" +
              "[4]" + head + "IOPS{11,9,10,0,10},KB/S{44,36,40,0,40},delay(ms){3,1,2,0,2}||<VlunID 0,DiskID 1>\n" +
              "[5]" + head + "IOPS{12,8,10,0,10},KB/S{48,32,40,0,40},delay(ms){3,1,2,0,2}||<VlunID 0,DiskID 1,pathID 1>\n" +
              "[6]" + head + "IOPS{0,0,0,0,0},KB/S{0,0,0,0,0},delay(ms){0,0,0,0,0}||<VlunID 0,DiskID 1,pathID 2>\n");
    EXPECT_TRUE(UIL_ListEmpty(&ctx_.stArrayPerfList)) << "the groups start again after a write";
    EXPECT_EQ(ctx_.uiRecordSeq, 7u);
}

TEST_F(PerfRoundTest, SwitchQueryStopTimeAndOff)
{
    Pass(0);
    Round();
    ASSERT_FALSE(UIL_ListEmpty(&ctx_.stPhyPathPerfList));

    // A failed switch query skips the round: lists and times stay.
    recordAnswer_ = 1031;
    const uint64_t lastWrite = ctx_.ullLastWriteTime;
    Pass(400);
    Round();
    EXPECT_THAT(Bodies(), Contains("Get performance record switch failed:1031."));
    EXPECT_EQ(ctx_.ullLastWriteTime, lastWrite);
    EXPECT_FALSE(UIL_ListEmpty(&ctx_.stPhyPathPerfList));
    recordAnswer_ = 1024;

    // The stop time: one hour after the start with a duration of 1.
    record_.uiDuration = 1;
    record_.ullStart = static_cast<uint64_t>(wall_) - 3600;
    sent_.clear();
    Round();
    EXPECT_THAT(Bodies(), Contains("performance_record arrive at the stop time."));
    EXPECT_THAT(ReadFile("/opt/Varnex_NVMe/log/oper_log"),
                HasSubstr("[setVarnex Service]"));
    EXPECT_THAT(ReadFile("/opt/Varnex_NVMe/log/oper_log"), HasSubstr("[" + std::to_string(0x53415163u) + "]"));
    EXPECT_FALSE(UIL_ListEmpty(&ctx_.stPhyPathPerfList)) << "released only once the switch reads off";

    // Off: everything released, the line number kept.
    record_ = {};
    ctx_.uiRecordSeq = 41;
    Round();
    EXPECT_TRUE(UIL_ListEmpty(&ctx_.stPhyPathPerfList));
    EXPECT_TRUE(UIL_ListEmpty(&ctx_.stPathPerfList));
    EXPECT_TRUE(UIL_ListEmpty(&ctx_.stMaxMinPhyPathPerfList));
    EXPECT_EQ(ctx_.ullLastWriteTime, 0u);
    EXPECT_EQ(ctx_.uiRecordSeq, 41u);
}

TEST_F(PerfRoundTest, AWallClockStepNeitherStallsNorZeroesTheRecord)
{
    Pass(0);
    Round();
    wall_ -= 86400;  // the wall clock set back a day
    for (int i = 0; i < 30; ++i) {
        Pass(10);
        Round();
    }
    EXPECT_THAT(Record(), HasSubstr("IOPS{10,0,10,0,10},KB/S{40,0,40,0,40},delay(ms){2,0,2,0,2}||<ArrayID 0,pathID 1>"))
        << "written on the steady clock's time, with the rate of the whole period";
}

TEST_F(PerfRoundTest, DiskWithoutAnswerGetsNoLineButItsPathsDo)
{
    Pass(0);
    Round();
    failDiskPerf_ = {1};
    for (int i = 0; i < 30; ++i) {
        Pass(10);
        Round();
    }
    const std::string rec = Record();
    EXPECT_THAT(rec, Not(HasSubstr("<VlunID 0,DiskID 1>")));
    EXPECT_THAT(rec, HasSubstr("<VlunID 0,DiskID 1,pathID 1>"));
    EXPECT_THAT(Bodies(), Contains(HasSubstr("Query disk {1} performance fail")));
}

TEST_F(PerfRoundTest, RecordFileKeepsBelowItsCap)
{
    const std::string old(40, 'o');
    std::string start;
    for (int i = 0; i < 30; ++i) start += old + std::to_string(i % 10) + "\n";  // 30 lines of 42 bytes
    {
        std::ofstream(Under("/opt/Varnex_NVMe/log/perf_record.log")) << start;
    }
    UTIL_SetPerfRecordCapBytes(1500);
    Pass(0);
    Round();
    for (int i = 0; i < 30; ++i) {
        Pass(10);
        Round();
    }
    const std::string rec = Record();
    EXPECT_LE(rec.size(), 1500u);
    EXPECT_THAT(rec, HasSubstr("<VlunID 0,DiskID 1,pathID 2>\n")) << "the newest lines are kept";
    EXPECT_EQ(rec.find("o0\n"), std::string::npos) << "the oldest lines were dropped";
    std::istringstream in(rec);
    for (std::string line; std::getline(in, line);)
        EXPECT_TRUE(line.rfind(old, 0) == 0 || line.rfind("[", 0) == 0) << "whole lines only: " << line;
}

TEST_F(PerfRoundTest, WriteAndStopTimesAtTheirLimits)
{
    // The first write after a baseline comes 295 s later; a steady clock read as 0 is stored as 1,
    // so that the next round does not take it for "never written".
    struct Case {
        const char *name;
        uint64_t start;
        uint64_t notYet, due;
    } cases[] = {
        {"a steady clock of 1000", 1000, 294, 295},
        {"a steady clock starting at 0", 0, 295, 296},
    };
    for (const Case &c : cases) {
        INTF_UIL_PerfListRelease(&ctx_);
        std::remove(Under("/opt/Varnex_NVMe/log/perf_record.log").c_str());
        steady_ = c.start;
        Round();
        steady_ = c.start + 10;
        Round();
        EXPECT_EQ(Record(), "") << c.name << ": ten seconds after the baseline";
        steady_ = c.start + c.notYet;
        Round();
        EXPECT_EQ(Record(), "") << c.name;
        steady_ = c.start + c.due;
        Round();
        EXPECT_THAT(Record(), HasSubstr("||<ArrayID 0,pathID 1>\n")) << c.name;
    }

    // The stop time is start + duration hours of the wall clock: one second before it the round
    // still runs; a duration of 0 never stops.
    struct Stop {
        const char *name;
        uint32_t hours;
        int64_t startBefore;
        bool stops;
    } stops[] = {
        {"one second before one hour", 1, 3599, false},
        {"a year with no duration", 0, 365 * 86400, false},
        {"at one hour", 1, 3600, true},
        {"at two hours", 2, 7200, true},
    };
    for (const Stop &c : stops) {
        record_.ucEnable = 1;
        record_.uiDuration = c.hours;
        record_.ullStart = static_cast<uint64_t>(wall_ - c.startBefore);
        std::remove(Under("/opt/Varnex_NVMe/log/oper_log").c_str());
        const uint64_t lastWrite = ctx_.ullLastWriteTime;
        steady_ += 295;
        Round();
        EXPECT_EQ(ReadFile("/opt/Varnex_NVMe/log/oper_log").empty(), !c.stops) << c.name;
        EXPECT_EQ(ctx_.ullLastWriteTime == lastWrite, c.stops) << c.name << ": a stopped round writes nothing";
    }
}

TEST_F(PerfRoundTest, MinimaNoIntervalSetArePrintedAsZero)
{
    Pass(0);
    INTF_UIL_PerformanceRecordPhyPath(&ctx_);
    // An array group no refresh has merged yet: its minima are still unset, or hold a value too
    // large to be a measurement.
    auto *g = static_cast<UIL_ARRAY_PERF_INFO_T *>(calloc(1, sizeof(UIL_ARRAY_PERF_INFO_T)));
    UIL_ResetPerfExtremes(&g->stExtremes);
    g->stExtremes.ullMaxIops = 5;
    g->stExtremes.ullMinIops = UIL_PERF_RECORD_MIN_SHOWN;
    g->stExtremes.ullMinBandwidth = UIL_PERF_RECORD_MIN_SHOWN + 1;
    UIL_ListAddTail(&g->stList, &ctx_.stArrayPerfList);
    Pass(300);
    INTF_UIL_PerformanceRecordPhyPath(&ctx_);
    EXPECT_THAT(Record(), HasSubstr("IOPS{5," + std::to_string(UIL_PERF_RECORD_MIN_SHOWN) +
                                    ",10,0,10},KB/S{0,0,40,0,40},delay(ms){0,0,2,0,2}||<ArrayID 0>\n"));
}

TEST_F(PerfRoundTest, AFailedPhysicalSampleAtAWriteLaysANewBaseline)
{
    Pass(0);
    Round();
    // The write's physical sample fails: its lines are missing and the old baseline is dropped,
    // so the next write has no interval to print and the one after prints 300 s again.
    failPhyPerf_ = {1, 2};
    WritePeriod();
    EXPECT_THAT(Bodies(), Contains("Enumerate phypath perf data fail {2}."));
    EXPECT_THAT(Record(), Not(HasSubstr("<ArrayID 0,pathID 1>")));
    failPhyPerf_.clear();
    WritePeriod();
    EXPECT_THAT(Record(), Not(HasSubstr("<ArrayID 0,pathID 1>"))) << "the baseline was laid again";
    rate_ = 20;
    WritePeriod();
    EXPECT_THAT(Record(), HasSubstr("IOPS{20,0,20,0,20},KB/S{81,0,81,0,81},delay(ms){2,0,2,0,2}||<ArrayID 0,pathID 1>\n"));
}

TEST_F(PerfRoundTest, GroupsCoverOnlyTheirOwnWritePeriod)
{
    // Path 2 is the only path of initiator port iniB and never carries I/O.
    Phy(2)->ini = "iniB";
    Pass(0);
    Round();
    WritePeriod();
    std::string rec = Record();
    EXPECT_THAT(rec, HasSubstr("IOPS{10,10,10,0,10},KB/S{40,40,40,0,40},delay(ms){2,2,2,0,2}||<ArrayID 0>\n"));
    EXPECT_THAT(rec, HasSubstr("IOPS{10,10,10,0,10},KB/S{40,40,40,0,40},delay(ms){2,2,2,0,2}||<Initiator WWN: iniA>\n"));
    EXPECT_THAT(rec, HasSubstr("IOPS{0,0,0,0,0},KB/S{0,0,0,0,0},delay(ms){0,0,0,0,0}||<Initiator WWN: iniB>\n"));
    EXPECT_TRUE(UIL_ListEmpty(&ctx_.stInitiatorPerfList));

    // An idle period after a busy one: the groups' maxima are those of the idle period.
    rate_ = 0;
    Pass(30);  // the snapshot run after the last busy second
    Round();
    const size_t before = Record().size();
    for (int i = 0; i < 27; ++i) {
        Pass(10);
        Round();
    }
    rec = Record().substr(before);
    EXPECT_THAT(rec, HasSubstr("IOPS{0,0,0,0,0},KB/S{0,0,0,0,0},delay(ms){0,0,0,0,0}||<ArrayID 0>\n"));
    EXPECT_THAT(rec, HasSubstr("IOPS{0,0,0,0,0},KB/S{0,0,0,0,0},delay(ms){0,0,0,0,0}||<Initiator WWN: iniA>\n"));
}

TEST_F(PerfRoundTest, APathGoneBetweenRefreshesChangesNoGroupRate)
{
    // Path 2 carries old totals and no new I/O; it goes away in the middle of a write period.
    Phy(2)->c.live = Block(0, 100000, 0, 409600000, 0, 200000);
    Pass(0);
    Round();
    for (int i = 0; i < 15; ++i) {
        Pass(10);
        Round();
    }
    recPhy_.erase(recPhy_.begin() + 1);
    for (int i = 0; i < 15; ++i) {
        Pass(10);
        Round();
    }
    EXPECT_THAT(Record(), HasSubstr("IOPS{10,10,10,0,10},KB/S{40,40,40,0,40},delay(ms){2,2,2,0,2}||<ArrayID 0>\n"));
    EXPECT_THAT(Record(), Not(HasSubstr("<ArrayID 0,pathID 2>"))) << "written only for paths in both samples";
}

}  // namespace
