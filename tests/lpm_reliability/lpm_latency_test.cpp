// Latency sampling of physical paths (first value, period averages, host values that went back,
// the array request only with capability 0x10) and the I/O latency event of logic paths
// (threshold, interval, the first event, the alias bounded by its field).
#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>

#include "khost/clock.h"
#include "lbs.h"
#include "lbs_path_snap.h"
#include "lpm_array.h"
#include "lpm_cmd.h"
#include "lpm_reliab.h"
#include "lpm_reliability_fixture.h"
#include "mpi_test_env.h"
#include "vhba_ext.h"

int32_t LPM_INTF_ReliabilityPingUpdatePhyPathLatency(LPM_PHYPATH_T* pstPhyPath);
int32_t LPM_INTF_PingPrintIOLatencyEvent(LPM_PATH_T* pstPath);
void LPM_ReliabilityDelayStatistic(LPM_PHYPATH_T* pstPhyPath, uint64_t ullCount, uint64_t ullDelay);
void LPM_SetIOLatencyThreshold(uint32_t uiThreshold);

namespace reltest {
namespace {

using mpitest::KlogMark;

struct DelayCase {
  const char* name;
  uint8_t first;
  uint64_t count, delay;                   // new totals
  uint64_t curCount, curDelay, startCount, startDelay;  // host baselines before
  uint64_t max, min, avg;                  // figures after (before: max 40, min 20)
  uint64_t startCountAfter;
};

TEST_F(RelTest, DelayFiguresOfAPeriod) {
  const DelayCase cases[] = {
      {"first value", 1, 10, 50, 0, 0, 0, 0, 5, 5, 5, 0},
      {"step above the largest", 0, 10, 300, 20, 1000, 10, 400, 60, 20, 30, 10},
      {"step below the smallest", 0, 10, 300, 20, 200, 10, 100, 40, 10, 30, 10},
      {"host values went back", 0, 10, 300, 5, 1000, 10, 400, 40, 20, 30, 5},
  };
  LPM_PHYPATH_T* phy = TestPath(1)->pstPhyPath;
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    LPM_WriteLockForArraysListRwLock();
    phy->bFirstDelaySample = c.first;
    phy->ullMaxDelay = 40;
    phy->ullMinDelay = 20;
    phy->ullHostCurCount = c.curCount;
    phy->ullHostCurDelay = c.curDelay;
    phy->ullHostCurBytes = 0;
    phy->ullHostStartCount = c.startCount;
    phy->ullHostStartDelay = c.startDelay;
    phy->ullHostStartBytes = 0;
    LPM_ReliabilityDelayStatistic(phy, c.count, c.delay);
    LPM_UnLockForArraysListRwLock();
    EXPECT_EQ(phy->ullMaxDelay, c.max);
    EXPECT_EQ(phy->ullMinDelay, c.min);
    EXPECT_EQ(phy->ullAvgDelay, c.avg);
    EXPECT_EQ(phy->ullHostStartCount, c.startCountAfter);
    EXPECT_EQ(phy->bFirstDelaySample, 0);
  }
}

int g_delayRequests = 0;
void DelayRequest(LPM_PATH_T*) { ++g_delayRequests; }

TEST_F(RelTest, SamplingSumsHostSideAndAsksTheArrayOnlyWithCapability) {
  LPM_PATH_T* p = TestPath(1);
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  ASSERT_NE(p->apullIoCount[0], nullptr);
  lpmtest::g_testVds.AsyncReportPhypathIoDelayInfo = DelayRequest;
  g_delayRequests = 0;
  phy->bFirstDelaySample = 1;
  // 100 commands, 200 ticks = 2000 ms = 2,000,000 us -> 1953 units of 1024 us.
  p->apullIoCount[0][0] = 100;
  p->apullIoDelay[0][0] = 200;
  p->apullIoSize[0][0] = 409600;
  EXPECT_EQ(LPM_INTF_ReliabilityPingUpdatePhyPathLatency(phy), 3001);
  EXPECT_EQ(g_delayRequests, 0) << "no capability 0x10: no request";
  EXPECT_EQ(phy->ullHostCurCount, 100u);
  EXPECT_EQ(phy->ullHostCurDelay, 1953u);
  EXPECT_EQ(phy->ullHostCurBytes, 409600u);
  EXPECT_EQ(phy->ullAvgDelay, 19u);
  EXPECT_EQ(phy->ullMaxDelay, 19u);

  LPM_WriteLockForArraysListRwLock();
  phy->pstArray->scsiCapability |= 16;
  phy->ullArrayCurCount = 7;
  phy->ullArrayCurDelay = 70;
  phy->bIoDelayValid = 1;
  LPM_UnLockForArraysListRwLock();
  EXPECT_EQ(LPM_INTF_ReliabilityPingUpdatePhyPathLatency(phy), 3001);
  EXPECT_EQ(g_delayRequests, 1);
  EXPECT_EQ(phy->ullArrayStartCount, 7u);
  EXPECT_EQ(phy->ullArrayStartDelay, 70u);
  EXPECT_EQ(phy->bIoDelayValid, 0);
  EXPECT_EQ(phy->ullHostStartCount, 100u) << "the host side rolls";

  // No ACTIVE logic path: no request, a DEBUG line.
  MPI_AtomicSet(&p->stPathState, QRV_PATH_FAILED);
  KlogMark mark;
  LPM_INTF_ReliabilityPingUpdatePhyPathLatency(phy);
  EXPECT_EQ(g_delayRequests, 1);
  EXPECT_EQ(mark.Count("Get logical path fail"), 1);
  MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
  lpmtest::g_testVds.AsyncReportPhypathIoDelayInfo = nullptr;
}

uint64_t g_directDone = 0;
void DirectDone(VLM_CMD_T*, uint64_t ullArg) { g_directDone = ullArg; }

// The direct read/write road counts every successful read and write in the success sums that
// the sampling reads (a write counted apart from them would leave a write-only path unsampled).
TEST_F(RelTest, SuccessfulDirectReadsAndWritesCountInTheSampledSums) {
  // The statistics here have one processor's slot: run on that processor.
  ASSERT_EQ(LPM_GetCpuNum(), 1u);
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  if (!CPU_ISSET(0, &before)) GTEST_SKIP() << "processor 0 is not allowed here";
  cpu_set_t first;
  CPU_ZERO(&first);
  CPU_SET(0, &first);
  ASSERT_EQ(sched_setaffinity(0, sizeof(first), &first), 0);
  LPM_PATH_T* p = TestPath(1);
  LPM_DISK_T* disk = p->pstTpg->pstDisk;
  ASSERT_NE(p->apullIoCount[0], nullptr);
  // The path alone in the disk's path set, published as a rebuild would.
  disk->apstPathSet[0] = p;
  p->uiPathSetIndex = 0;
  USI_ListAddTail(&p->stPathSetList, &disk->stRRPathSetList);
  disk->uiNumInPathSet = 1;
  LBS_PathSnapRefresh(disk);
  for (const uint32_t dir : {uint32_t{VLM_CMD_DIR_READ}, uint32_t{VLM_CMD_DIR_WRITE}}) {
    SCOPED_TRACE(dir == VLM_CMD_DIR_READ ? "read" : "write");
    const uint64_t start = MPI_GetPowerOnTicks();
    MPI_REF_T ref = {};
    uint8_t slot = 0;
    LPM_PATH_T* chosen = INTF_LPM_DirectRwCmdSelectPathStart(disk, 4096, 0, &ref, start, &slot);
    ASSERT_EQ(chosen, p);
    MPI_Ref_PutItem(ref.uiSno);
    VHBA_EXT_DIRECT_RW_CMD_T direct = {};
    direct.uiDirection = dir;
    direct.ullLength = 4096;
    direct.ullStartTicks = start;
    direct.ucSuccess = 1;
    kh::clock_step_ns(30ull * 1000000);  // a few ticks of latency
    g_directDone = 0;
    INTF_LPM_DirectRwCmdDone(&direct, chosen, DirectDone);
    EXPECT_EQ(g_directDone, 0u) << "the vlun's routine ran with the request's context";
  }
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  phy->bFirstDelaySample = 1;
  LPM_INTF_ReliabilityPingUpdatePhyPathLatency(phy);
  EXPECT_EQ(phy->ullHostCurCount, 2u);
  EXPECT_EQ(phy->ullHostCurBytes, 8192u);
  EXPECT_GT(phy->ullHostCurDelay, 0u);
  sched_setaffinity(0, sizeof(before), &before);
}

TEST_F(RelTest, LatencyEventAtThresholdAtMostOncePerInterval) {
  LPM_PATH_T* p = TestPath(1);
  LPM_DISK_T* disk = p->pstTpg->pstDisk;
  std::memset(disk->szDiskAlias, 'A', LPM_DISK_ALIAS_LEN);  // no terminator in the field
  ASSERT_NE(p->apullIoCount[0], nullptr);
  auto addIo = [&](uint64_t count, uint64_t ticks) {
    p->apullIoCount[0][0] += count;
    p->apullIoDelay[0][0] += ticks;
  };
  KlogMark mark;
  LPM_SetIOLatencyThreshold(0);
  addIo(10, 50);
  LPM_INTF_PingPrintIOLatencyEvent(p);
  EXPECT_EQ(mark.Count("High I/O latency"), 0) << "threshold 0: off";

  LPM_SetIOLatencyThreshold(50);
  LPM_INTF_PingPrintIOLatencyEvent(p);  // everything so far counts in this check: 50 ms
  EXPECT_EQ(mark.Count("High I/O latency {50}ms"), 1) << "the first event is written at once";
  const std::string alias(LPM_DISK_ALIAS_LEN, 'A');
  EXPECT_EQ(mark.Count("LUN name {" + alias + "}."), 1);

  kh::clock_step_ns(60ull * 1000000000ull);
  addIo(10, 60);
  LPM_INTF_PingPrintIOLatencyEvent(p);
  EXPECT_EQ(mark.Count("High I/O latency"), 1) << "within 300 s of the last event";

  kh::clock_step_ns(60ull * 1000000000ull);
  LPM_INTF_PingPrintIOLatencyEvent(p);
  EXPECT_EQ(mark.Count("High I/O latency"), 1) << "no new commands";

  kh::clock_step_ns(300ull * 1000000000ull);
  addIo(10, 49);
  LPM_INTF_PingPrintIOLatencyEvent(p);
  EXPECT_EQ(mark.Count("High I/O latency"), 1) << "49 ms is below the threshold";
  addIo(10, 80);
  LPM_INTF_PingPrintIOLatencyEvent(p);
  EXPECT_EQ(mark.Count("High I/O latency {80}ms"), 1);
  EXPECT_EQ(MPI_AtomicRead(&p->stIoLatencyEventCount), 2);
  LPM_SetIOLatencyThreshold(0);
}

}  // namespace
}  // namespace reltest
