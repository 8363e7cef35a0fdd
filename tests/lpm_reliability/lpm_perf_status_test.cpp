// Interval statistics (edge cases of one interval, the disk snapshot, the restart when the record
// is switched on, the reader) and the physical path status reports (request, applying TwinSite
// priority and power plane id, a failed push).
#include <gtest/gtest.h>

#include "khost/clock.h"
#include "khost/mem.h"
#include "lpm_disk.h"
#include "lpm_perf_stat.h"
#include "lpm_reliability_fixture.h"
#include "mpi_test_env.h"
#include "mpi_time.h"
#include "lpm_cmd.h"
#include "lpm_status_report.h"

// Feeds hand-written command totals to the interval statistics, moves the clock and checks the
// rates and latencies derived from them, then does the same for whole paths and disks through
// their periodic tasks. A record holds a snapshot of the totals, the totals of the previous sample
// and the extremes, and each interval is the difference of the first two over the time since the
// last sample. The remaining tests drive the status reports and compare what they store in the
// physical path, the logic path and the disk. The record switch, the callbacks and the memory
// failures are global, so each test that changes one puts it back.
int32_t LPM_INTF_PingUpdatePotentialFaultStatus(LPM_PHYPATH_T* pstPhyPath);
void LPM_INTF_ReliabilityCmdSuccessCount(LPM_PATH_T* pstPath);

namespace reltest {
namespace {

using mpitest::KlogMark;

// A minimum with all bits set means that no interval has been measured yet: any real value is
// smaller and replaces it.
constexpr uint64_t kOnes = ~0ULL;

// A record whose previous totals are (io, bytes, response ticks) at the current tick.
void Prime(LPM_PERF_STAT_T* s, uint64_t io, uint64_t bytes, uint64_t resp) {
  // Takes the current tick as the start of the interval. A failed assertion in a void helper
  // leaves only the helper, not the calling test.
  ASSERT_EQ(LPM_ReliabilityPerfStatInit(s), MPI_RET_OK);
  s->ullSnapReads = io;
  s->ullSnapBytesRead = bytes;
  s->ullSnapReadResponse = resp;
  // Has to follow the snapshot fields, because it makes them the previous totals from which the
  // next interval is measured.
  LPM_ReliabilityInitPerfMaxMinData(s);
}

// Fills only the read side; the write fields stay as they were, so the sums of reads and writes
// equal the values given here.
void Snap(LPM_PERF_STAT_T* s, uint64_t io, uint64_t bytes, uint64_t resp) {
  s->ullSnapReads = io;
  s->ullSnapBytesRead = bytes;
  s->ullSnapReadResponse = resp;
}

struct IntervalCase {
  const char* name;
  uint64_t ms;
  uint64_t io, bytes, resp;  // snapshot at the end (start: 1000 commands, 4 MB, 2000 ticks)
  // Commands per second, thousands of bytes per second, and ticks per command.
  uint64_t iops, bandwidth, latency;
};

TEST_F(RelTest, IntervalFiguresAndTheirEdges) {
  // First case: 200 commands in 2 s are 100 per second, 800000 bytes are 400 thousand per second,
  // and 400 ticks / 200 commands are 2. Half a second counts as 0 whole seconds, so there is no
  // rate, yet the latency is still 100 / 100 = 1. Without commands the latency is 0 and nothing is
  // divided. A total that went back, 1000 to 50, counts as 50 new commands.
  const IntervalCase cases[] = {
      {"2 s, 200 commands", 2000, 1200, 4000000 + 800000, 2400, 100, 400, 2},
      {"2.5 s counts whole seconds", 2500, 1200, 4000000 + 800000, 2400, 100, 400, 2},
      {"half a second: no rate", 500, 1100, 4400000, 2100, 0, 0, 1},
      {"no commands", 30000, 1000, 4000000, 2000, 0, 0, 0},
      {"counter went back", 1000, 50, 50000, 100, 50, 50, 2},
  };
  for (const IntervalCase& c : cases) {
    SCOPED_TRACE(c.name);
    LPM_PERF_STAT_T s{};
    Prime(&s, 1000, 4000000, 2000);
    // Set after Prime, which resets the extremes.
    s.ullMaxLatency = 7;  // an earlier interval's maximum stays
    kh::clock_step_ns(c.ms * 1000000ull);
    Snap(&s, c.io, c.bytes, c.resp);
    LPM_INTF_ReliabilityPerfStatistic(&s);
    // Only one interval has been measured since the reset, so maximum and minimum are the same
    // value.
    EXPECT_EQ(s.ullMaxIops, c.iops);
    EXPECT_EQ(s.ullMinIops, c.iops);
    EXPECT_EQ(s.ullMaxBandwidth, c.bandwidth);
    EXPECT_EQ(s.ullMinBandwidth, c.bandwidth);
    EXPECT_EQ(s.ullMinLatency, c.latency);
    EXPECT_EQ(s.ullMaxLatency, std::max<uint64_t>(7, c.latency));
    // If the totals stayed behind in the cases without a rate, the next interval would count the
    // same commands twice.
    EXPECT_EQ(s.ullPrevIoCount, c.io) << "the totals move on in every case";
    EXPECT_EQ(s.ullPrevBytes, c.bytes);
    EXPECT_EQ(s.ullLastSampleTicks, MPI_GetPowerOnTicks());
  }
}

TEST_F(RelTest, ReaderReportsUnknownMinimaAsZeroAndRestartsThem) {
  LPM_PERF_STAT_T s{};
  ASSERT_EQ(LPM_ReliabilityPerfStatInit(&s), MPI_RET_OK);
  // The minima of commands and bandwidth are left as the init set them, so the reader meets both
  // known and unknown minima.
  s.ullMaxIops = 9;
  // A tick is 10 ms here; the record keeps ticks and only the reader converts.
  s.ullMaxLatency = 3;  // ticks: 30 ms
  s.ullMinLatency = 2;
  LPM_PERF_STAT_READ_T r{};
  LPM_ReliabilityReadPerfStat(&s, &r);
  EXPECT_EQ(r.ullMinIops, 0u);
  EXPECT_EQ(r.ullMinBandwidth, 0u);
  EXPECT_EQ(r.ullMaxIops, 9u);
  EXPECT_EQ(r.ullMaxLatencyMs, 30u);
  EXPECT_EQ(r.ullMinLatencyMs, 20u);
  // Reading also restarts the extremes, so two readers of one record would take values away from
  // each other.
  EXPECT_EQ(s.ullMaxIops, 0u);
  EXPECT_EQ(s.ullMinIops, kOnes);
  EXPECT_EQ(s.ullMinLatency, kOnes);
}

TEST_F(RelTest, TasksFollowThePerformanceRecordSwitch) {
  LPM_PATH_T* p = TestPath(1);
  p->stPerf.ullNumOfReadsSuccess = 500;
  p->stPerf.ullBytesOfReadsSuccess = 1 << 20;
  LPM_SetEnablePerfRecord(0);
  // The return value is 3001 with the record on or off, so only the fields tell whether a sample
  // was taken.
  EXPECT_EQ(LPM_INTF_PingUpdatePathPerf(p), 3001);
  EXPECT_EQ(p->stPerfStat.ullSnapReads, 0u) << "record off: nothing changes";
  EXPECT_EQ(p->stPerfStat.ullLastSampleTicks, 0u);
  LPM_SetEnablePerfRecord(1);
  kh::clock_step_ns(2000000000ull);
  EXPECT_EQ(LPM_INTF_PingUpdatePathPerf(p), 3001);
  EXPECT_EQ(p->stPerfStat.ullSnapReads, 500u);
  // After a sample the snapshot has become the previous totals, ready for the next interval.
  EXPECT_EQ(p->stPerfStat.ullPrevIoCount, 500u);
  LPM_SetEnablePerfRecord(0);

  // The success count of the intermittent rule runs whatever the switch.
  const int32_t before = MPI_AtomicRead(&p->stPathReliabilityData.stCmdSuccessCount);
  LPM_INTF_ReliabilityCmdSuccessCount(p);
  EXPECT_EQ(MPI_AtomicRead(&p->stPathReliabilityData.stCmdSuccessCount), before + 1);
}

TEST_F(RelTest, SwitchingOnRestartsDiskAndPathRecordsFromTheirCounters) {
  LPM_PATH_T* a = TestPath(1);
  // Another initiator port but the same LUN, so both paths belong to one disk and its sums have
  // two terms.
  LPM_PATH_T* b = TestPath(2);
  ASSERT_EQ(a->pstTpg->pstDisk, b->pstTpg->pstDisk);
  LPM_DISK_T* disk = a->pstTpg->pstDisk;
  a->stPerf.ullNumOfReadsSuccess = 10;
  a->stPerf.ullBytesOfWritesSuccess = 4096;
  b->stPerf.ullNumOfWritesSuccess = 5;
  b->stPerf.ullTotalResonseTimeOfWrites = 20;
  // A leftover maximum that the restart has to clear.
  disk->stPerfStat.ullMaxIops = 77;
  INTF_LPM_ReliabilityDiskPerfDataInit(disk, nullptr);
  EXPECT_EQ(a->stPerfStat.ullPrevIoCount, 10u);
  EXPECT_EQ(b->stPerfStat.ullPrevResponseTime, 20u);
  // The disk's snapshot is the sum of its paths', its totals the paths' totals of before.
  EXPECT_EQ(disk->stPerfStat.ullSnapReads, 10u);
  EXPECT_EQ(disk->stPerfStat.ullSnapWrites, 5u);
  EXPECT_EQ(disk->stPerfStat.ullSnapBytesWritten, 4096u);
  // Reads and writes of both paths together: 10 + 5.
  EXPECT_EQ(disk->stPerfStat.ullPrevIoCount, 15u);
  EXPECT_EQ(disk->stPerfStat.ullMaxIops, 0u);
  EXPECT_EQ(disk->stPerfStat.ullMinIops, kOnes);

  // An interval of the disk measures what its paths did since their own samples.
  LPM_SetEnablePerfRecord(1);
  kh::clock_step_ns(30000000000ull);
  // 310 - 10 = 300 commands in 30 s give the path its 10 per second.
  a->stPerf.ullNumOfReadsSuccess = 310;
  EXPECT_EQ(LPM_INTF_PingUpdatePathPerf(a), 3001);
  EXPECT_EQ(LPM_INTF_PingUpdatePathPerf(b), 3001);
  EXPECT_EQ(a->stPerfStat.ullMaxIops, 10u);
  // The paths were last sampled at 310 + 5 = 315 commands; the disk now sums 610 + 5 = 615, and
  // 300 over 30 s are again 10.
  a->stPerf.ullNumOfReadsSuccess = 610;
  kh::clock_step_ns(30000000000ull);
  EXPECT_EQ(LPM_INTF_PingUpdateDiskPerf(disk), 3001);
  EXPECT_EQ(disk->stPerfStat.ullMaxIops, 10u) << "300 commands over the 30 s since the paths' last sample";
  LPM_SetEnablePerfRecord(0);
}

TEST_F(RelTest, DiskWithoutPathsKeepsItsSnapshot) {
  LPM_DISK_T* disk = NewDisk(3, "6000000000000000000000000000000f", "ARRAY-SN-0001", 0x0F);
  ASSERT_EQ(LPM_ReliabilityPerfStatInit(&disk->stPerfStat), MPI_RET_OK);
  // Snapshot and previous total are equal, so an interval without a new snapshot has a difference
  // of 0.
  disk->stPerfStat.ullSnapReads = 40;
  disk->stPerfStat.ullPrevIoCount = 40;
  KlogMark mark;
  LPM_SetEnablePerfRecord(1);
  kh::clock_step_ns(30000000000ull);
  EXPECT_EQ(LPM_INTF_PingUpdateDiskPerf(disk), 3001);
  // Switched off ahead of the checks, because the switch is global and would stay on for later
  // tests.
  LPM_SetEnablePerfRecord(0);
  EXPECT_EQ(mark.Count("There is no active path of disk{3}"), 1);
  EXPECT_EQ(disk->stPerfStat.ullSnapReads, 40u);
  EXPECT_EQ(disk->stPerfStat.ullMaxIops, 0u);
  // The empty interval still counts as measured: the minimum drops from all ones to a real 0.
  EXPECT_EQ(disk->stPerfStat.ullMinIops, 0u) << "zero differences";
}

int g_statusRequests = 0;
void StatusRequest(LPM_PATH_T*) { ++g_statusRequests; }

TEST_F(RelTest, StatusRequestOnlyThroughAnActivePathOfAnActivePhysicalPath) {
  LPM_PATH_T* p = TestPath(1);
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  g_statusRequests = 0;
  // The table of callbacks is shared by all tests, so the counter is taken out again at the end.
  lpmtest::g_testVds.AsyncReportPhypathStatus = StatusRequest;
  EXPECT_EQ(LPM_INTF_PingUpdatePotentialFaultStatus(phy), 3001);
  EXPECT_EQ(g_statusRequests, 1);
  MPI_AtomicSet(&p->stPathState, QRV_PATH_FAILED);
  LPM_INTF_PingUpdatePotentialFaultStatus(phy);
  EXPECT_EQ(g_statusRequests, 1) << "no ACTIVE logic path";
  // Restored first, so that the physical path's state is the only reason left for sending no
  // request.
  MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
  phy->uiPhyPathState = LPM_PHYPATH_STATUS_FAILED;
  LPM_INTF_PingUpdatePotentialFaultStatus(phy);
  EXPECT_EQ(g_statusRequests, 1) << "physical path not active";
  phy->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE;
  lpmtest::g_testVds.AsyncReportPhypathStatus = nullptr;
}

TEST_F(RelTest, TwinSitePriorityAndPowerPlaneAreKeptOnlyOncePushed) {
  LPM_PATH_T* p = TestPath(1);
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  LPM_DISK_T* disk = p->pstTpg->pstDisk;
  const uint32_t id = phy->uiPhyPathId;
  // Known starting values: the report of 1 below is then no change, and the log line for the power
  // plane can name 0 as the old value.
  phy->twPriority = 1;
  phy->uiPowerPlaneId = 0;
  KlogMark mark;
  INTF_LPM_PingUpdateTwPriority(id, 1);
  EXPECT_EQ(mark.Count("twinsite priority {1} is same"), 1);
  EXPECT_EQ(mark.Count("need change"), 0);
  INTF_LPM_PingUpdateTwPriority(id, 3);
  EXPECT_EQ(phy->twPriority, 3u);
  // The priority reaches the disk as well as the physical path, just as the power plane id below
  // also reaches the logic path.
  EXPECT_EQ(MPI_AtomicRead(&disk->stTwPriority), 3);
  INTF_LPM_PingUpdatePowerPlaneIdAttr(id, 4);
  EXPECT_EQ(phy->uiPowerPlaneId, 4u);
  EXPECT_EQ(p->uiPowerPlaneId, 4u);
  EXPECT_EQ(mark.Count("power plane id need change to {4} from {0}"), 1);

  // No memory for the push: the stored value stays, so the next report tries again.
  kh::mem_fail_inject(kh::MemClass::kSleeping, 0, -1);
  // All three memory classes have to fail, or the push could still get its memory from one of
  // them.
  kh::mem_fail_inject(kh::MemClass::kAtomic, 0, -1);
  kh::mem_fail_inject(kh::MemClass::kLarge, 0, -1);
  INTF_LPM_PingUpdateTwPriority(id, 2);
  INTF_LPM_PingUpdatePowerPlaneIdAttr(id, 6);
  // Ends the failures before the checks, which need memory themselves, as does the log line
  // expected below.
  kh::mem_fail_reset();
  EXPECT_EQ(phy->twPriority, 3u);
  EXPECT_EQ(phy->uiPowerPlaneId, 4u);
  // (The WARN lines need memory of the log as well, so they are not checked here.)

  INTF_LPM_PingUpdateTwPriority(4000, 2);
  // No physical path has the id 4000; the report has to end with a log line and touch no path.
  EXPECT_EQ(mark.Count("lookup for physical path{4000} fail"), 1);
}

}  // namespace
}  // namespace reltest
