// Interval arithmetic of the performance counters: a table of two samples and the seven interval
// values they give (backward totals, idle clearing, one direction only, rounding of bandwidth and
// response times), the same through the out-block form, and zero seconds.
#include <gtest/gtest.h>

#include <cstring>

#include "uil_perf_calc.h"

namespace {

// The six totals the arithmetic reads: reads, writes, bytes read, bytes written, read ms, write ms.
struct Totals {
    uint64_t r, w, br, bw, rt, wt;
};

UIL_IO_PERF_T Block(const Totals &t)
{
    UIL_IO_PERF_T b{};
    b.ullNumOfReadsSuccess = t.r;
    b.ullNumOfWritesSuccess = t.w;
    b.ullBytesOfReadsSuccess = t.br;
    b.ullBytesOfWritesSuccess = t.bw;
    b.ullTotalResonseTimeOfReads = t.rt;
    b.ullTotalResonseTimeOfWrites = t.wt;
    // Fields the arithmetic neither reads nor writes.
    b.ullNumOfReadErrors = 7;
    b.ullRetrytimes = 9;
    return b;
}

// rIops, wIops, rKBps, wKBps, rRt, wRt, totalRt
struct Interval {
    uint64_t rIops, wIops, rKB, wKB, rRt, wRt, tRt;
};

struct Case {
    const char *name;
    Totals prev, cur;
    uint32_t seconds;
    Interval want;
};

const Case kCases[] = {
    {"five reads in two seconds", {100, 0, 0, 0, 0, 0}, {105, 0, 10000, 0, 50, 0}, 2, {2, 0, 5, 0, 10, 0, 10}},
    // 100 KB/s over 3 s is 300000 / 3 / 1000; a remainder in each division is dropped.
    {"bandwidth divides twice", {0, 0, 0, 0, 0, 0}, {30, 0, 301999, 0, 0, 0}, 3, {10, 0, 100, 0, 0, 0, 0}},
    {"a total that went back counts its current value", {500, 0, 900000, 0, 4000, 0}, {20, 0, 40000, 0, 100, 0}, 10,
     {2, 0, 4, 0, 5, 0, 5}},
    {"900 bytes in one second is idle", {0, 0, 0, 0, 0, 0}, {3, 0, 900, 0, 30, 0}, 1, {0, 0, 0, 0, 0, 0, 0}},
    {"fewer reads than seconds is idle", {0, 0, 0, 0, 0, 0}, {1, 0, 4096, 0, 5, 0}, 2, {0, 0, 0, 0, 0, 0, 0}},
    // Reads only: the total response time is the read response growth over the interval's reads.
    {"reads only", {10, 50, 0, 80000, 0, 200}, {30, 50, 80000, 80000, 70, 200}, 2, {10, 0, 40, 0, 3, 0, 3}},
    {"no I/O at all", {10, 10, 10, 10, 10, 10}, {10, 10, 10, 10, 10, 10}, 5, {0, 0, 0, 0, 0, 0, 0}},
    {"reads without response growth", {0, 0, 0, 0, 40, 0}, {8, 0, 8000, 0, 40, 0}, 1, {8, 0, 8, 0, 0, 0, 0}},
    // Weighted by the interval's counts, not by the rates: (40 + 240) / (4 + 8).
    {"total weighted by counts", {0, 0, 0, 0, 0, 0}, {4, 8, 4000, 8000, 40, 240}, 1, {4, 8, 4, 8, 10, 30, 23}},
    // The write side is cleared for its bandwidth, the total keeps counting both directions.
    {"one direction cleared keeps the total", {0, 0, 0, 0, 0, 0}, {10, 10, 10000, 500, 100, 300}, 1,
     {10, 0, 10, 0, 10, 0, 20}},
    {"response growth of its own total", {0, 0, 0, 0, 90, 0}, {6, 0, 6000, 0, 30, 0}, 1, {6, 0, 6, 0, 5, 0, 5}},
};

void ExpectInterval(const UIL_IO_PERF_T &b, const Interval &w)
{
    EXPECT_EQ(b.ullReadIops, w.rIops);
    EXPECT_EQ(b.ullWriteIops, w.wIops);
    EXPECT_EQ(b.ullReadKBps, w.rKB);
    EXPECT_EQ(b.ullWriteKBps, w.wKB);
    EXPECT_EQ(b.ullReadResponseTime, w.rRt);
    EXPECT_EQ(b.ullWriteResponseTime, w.wRt);
    EXPECT_EQ(b.ullTotalResponseTime, w.tRt);
}

TEST(PerfCalcTest, IntervalValuesOfTwoSamples)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const UIL_IO_PERF_T prev = Block(c.prev);
        UIL_IO_PERF_T cur = Block(c.cur);
        const UIL_IO_PERF_T curBefore = cur;
        UIL_IO_PERF_T out{};
        UIL_ComputePerfBetweenSamples(&cur, &prev, &out, c.seconds);
        ExpectInterval(out, c.want);
        EXPECT_EQ(std::memcmp(&cur, &curBefore, sizeof(cur)), 0) << "the samples stay as they were";

        UIL_ComputePerfInInterval(&cur, &prev, c.seconds);
        ExpectInterval(cur, c.want);
        EXPECT_EQ(cur.ullNumOfReadsSuccess, c.cur.r);
        EXPECT_EQ(cur.ullNumOfReadErrors, 7u);
        EXPECT_EQ(cur.ullRetrytimes, 9u);
    }
}

TEST(PerfCalcTest, ZeroSecondsChangesNothing)
{
    const UIL_IO_PERF_T prev = Block({0, 0, 0, 0, 0, 0});
    UIL_IO_PERF_T cur = Block({10, 10, 10000, 10000, 10, 10});
    UIL_IO_PERF_T out;
    std::memset(&out, 0x5A, sizeof(out));
    const UIL_IO_PERF_T before = out;
    UIL_ComputePerfBetweenSamples(&cur, &prev, &out, 0);
    UIL_ComputeBandwidthBetweenSamples(&cur, &prev, &out, 0);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0);
    const UIL_IO_PERF_T curBefore = cur;
    UIL_ComputeBandwidthInInterval(&cur, &prev, 0);
    UIL_ComputePerfInInterval(&cur, &prev, 0);
    EXPECT_EQ(std::memcmp(&cur, &curBefore, sizeof(cur)), 0);
}

// The total response time alone, given only one of its two blocks, writes nothing.
TEST(PerfCalcTest, TotalResponseTimeWithAMissingBlockChangesNothing)
{
    UIL_IO_PERF_T cur = Block({4, 8, 4000, 8000, 40, 240});
    cur.ullTotalResponseTime = 99;
    const UIL_IO_PERF_T before = cur;
    UIL_ComputeTotalResonseTime(4, 8, 1, &cur, nullptr);
    EXPECT_EQ(std::memcmp(&cur, &before, sizeof(cur)), 0);
    const UIL_IO_PERF_T prev = Block({0, 0, 0, 0, 0, 0});
    UIL_ComputeTotalResonseTime(4, 8, 1, nullptr, &prev);
    UIL_ComputeTotalResonseTime(4, 8, 1, &cur, &prev);
    EXPECT_EQ(cur.ullTotalResponseTime, 23u);
}

TEST(PerfCalcTest, BandwidthAloneAndIdleClearing)
{
    const UIL_IO_PERF_T prev = Block({0, 0, 1000, 0, 0, 0});
    UIL_IO_PERF_T cur = Block({0, 0, 9000, 2999, 0, 0});
    UIL_IO_PERF_T out{};
    UIL_ComputeBandwidthBetweenSamples(&cur, &prev, &out, 2);
    EXPECT_EQ(out.ullReadKBps, 4u);
    EXPECT_EQ(out.ullWriteKBps, 1u);
    EXPECT_EQ(out.ullReadIops, 0u);

    // A direction with a rate but no bandwidth loses all three of its values; the total goes only
    // when both rates are gone.
    UIL_IO_PERF_T idle{};
    idle.ullReadIops = 5;
    idle.ullReadResponseTime = 3;
    idle.ullWriteIops = 2;
    idle.ullWriteKBps = 8;
    idle.ullWriteResponseTime = 4;
    idle.ullTotalResponseTime = 6;
    UIL_ClearIdlePerfValues(&idle);
    EXPECT_EQ(idle.ullReadIops, 0u);
    EXPECT_EQ(idle.ullReadResponseTime, 0u);
    EXPECT_EQ(idle.ullWriteResponseTime, 4u);
    EXPECT_EQ(idle.ullTotalResponseTime, 6u);
}

}  // namespace
