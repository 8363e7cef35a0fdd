// The reliability rules on the stepped clock: settings and their side effects, I/O-state setters
// with their trespass delays, the timeout window and the physical-path bookkeeping, failure
// counting, the intermittent-error ratio, busy answers, the latency decision and the recoveries
// with their due times.
#include "mpi_thread.h"
#include "lpm_array.h"
#include "lpm_cmd.h"
#include "lpm_disk.h"
#include "lpm_reliab.h"
#include "lpm_reliab_fixture.h"
#include "vlm_cmd.h"
#include "lpm_perf_stat.h"

namespace pingtest {
namespace {

using lpmtest::LogCount;
using mpitest::KlogMark;

// ---- settings ------------------------------------------------------------------------------------

TEST_F(ReliabTest, KeysAreMatchedWholeAndTheirSideEffectsFollow) {
  KlogMark mark;
  LPM_ReliabilitySetCfg("tod_thresholdX", 7);
  LPM_ReliabilitySetCfg("nokey", 7);
  EXPECT_EQ(LogCount(mark, "WARN", "invalid reliability cfg [tod_thresholdX]"), 1);
  EXPECT_EQ(LogCount(mark, "WARN", "invalid reliability cfg [nokey]"), 1);
  EXPECT_EQ(g_lpmPathReliabilityCfg.tod_threshold, saved_.tod_threshold);

  LPM_ReliabilitySetCfg("ftod_recover_time", 7200);
  EXPECT_EQ(g_lpmPathReliabilityCfg.ftod_recover_time, 7200u);
  EXPECT_EQ(LogCount(mark, "INFO", "reliability cfg [ftod_recover_time] changed to [7200]"), 1);

  // sdd on: task 27 every 100 ms; off: every sdd_recover_time seconds.
  LPM_ReliabilitySetCfg("sdd_threshold", 500);
  EXPECT_EQ(Entry(LPM_PING_TASK_SENSITIVE_DELAY)->iTimeInterval.load(), 100);
  LPM_ReliabilitySetCfg("sdd_threshold", 0);
  EXPECT_EQ(Entry(LPM_PING_TASK_SENSITIVE_DELAY)->iTimeInterval.load(), 120000);
  // Long recover times stay positive intervals.
  LPM_ReliabilitySetCfg("sdd_recover_time", 2592000);
  EXPECT_EQ(Entry(LPM_PING_TASK_SENSITIVE_DELAY)->iTimeInterval.load(), 0x7FFFFFFF);
  LPM_ReliabilitySetCfg("hld_recover_time", 2592000);
  EXPECT_EQ(Entry(LPM_PING_TASK_RECOVER_HIGH_LATENCY)->iTimeInterval.load(), 0x7FFFFFFF);
  LPM_ReliabilitySetCfg("hld_time", 60);
  EXPECT_EQ(Entry(18)->iTimeInterval.load(), 60000);
}

TEST_F(ReliabTest, SmallRecoverTimesShortenTheLinkTest) {
  struct Case {
    const char* key;
    uint32_t value;
    uint32_t least;
  } cases[] = {
      {"tod_recover_time", 900, 900},
      {"tod_recover_time", 3600, 900},  // 1800 or more changes nothing
      {"ied_recover_time", 1, 1},
      {"hld_recover_time", 5, 1},  // other keys never rescale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.value));
    LPM_ReliabilitySetCfg(c.key, c.value);
    EXPECT_EQ(LPM_GetAutoRecoverLeastTime(), c.least);
    EXPECT_EQ(LPM_GetAutoRecoverDataAmountPer100MS(), 102u);
  }
  LPM_SetAutoRecoverLeastTime(1800);
}

// ---- I/O states -------------------------------------------------------------------------------------

TEST_F(ReliabTest, TrespassDelaysFollowTheChangeAndTheArrayVersion) {
  struct Case {
    const char* what;
    uint8_t major;
    uint32_t from, to;
    int32_t timeout, sensitive;
  } cases[] = {
      {"normal to timeout, versioned", 2, QRV_PATH_IO_NORMAL, QRV_PATH_IO_TIMEOUT, 600, -1},
      {"normal to timeout, version 0.0", 0, QRV_PATH_IO_NORMAL, QRV_PATH_IO_TIMEOUT, -1, -1},
      {"timeout again restarts the delay", 2, QRV_PATH_IO_TIMEOUT, QRV_PATH_IO_TIMEOUT, 600, -1},
      {"normal to busy, any version", 0, QRV_PATH_IO_NORMAL, QRV_PATH_IO_BUSY, 0, 0},
      {"failback to sensitive", 2, QRV_PATH_IO_FAILBACK, QRV_PATH_IO_SENSITIVE_DELAYED, -1, 600},
      {"sensitive to normal", 2, QRV_PATH_IO_SENSITIVE_DELAYED, QRV_PATH_IO_NORMAL, -1, 0},
      {"intermittent to normal", 2, QRV_PATH_IO_INTERMITTENT, QRV_PATH_IO_NORMAL, -1, -1},
  };
  LPM_PATH_T* p = Path();
  LPM_DISK_T* d = p->pstTpg->pstDisk;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p->aucArrayVersion[0] = c.major;
    p->aucArrayVersion[2] = 0;
    d->iTimeoutLunTrespassDelayTime = -1;
    d->iSensitiveLunTrespassDelayTime = -1;
    MPI_AtomicSet(&p->stPathIoState, static_cast<int32_t>(c.from));
    MPI_AtomicSet(&p->stPathReliabilityData.stCmdTimeoutCount, 5);
    LPM_ReliabilityPathSetIoStatus(p, c.to, 1);
    EXPECT_EQ(Io(p), c.to);
    EXPECT_EQ(d->iTimeoutLunTrespassDelayTime, c.timeout);
    EXPECT_EQ(d->iSensitiveLunTrespassDelayTime, c.sensitive);
    // Counters reset from NORMAL to anything else and from a degraded state to NORMAL.
    const bool reset = (c.from == QRV_PATH_IO_NORMAL && c.to != QRV_PATH_IO_NORMAL) ||
                       (c.from == QRV_PATH_IO_INTERMITTENT && c.to == QRV_PATH_IO_NORMAL);
    EXPECT_EQ(MPI_AtomicRead(&p->stPathReliabilityData.stCmdTimeoutCount), reset ? 0 : 5);
  }
}

TEST_F(ReliabTest, PhysicalPathStatesReachTheirLogicalPaths) {
  LPM_PATH_T* p1 = Path(1);
  LPM_PATH_T* p2 = Path(2);
  LPM_PHYPATH_T* f = p1->pstPhyPath;
  ASSERT_EQ(f, p2->pstPhyPath);
  ASSERT_EQ(f->uiLunNum, 2u);

  // BUSY is a state of the TPG: the logical paths take it, the physical path keeps its own.
  EXPECT_EQ(LPM_ReliabilityPhyPathIostateSet(f, QRV_PATH_IO_BUSY), MPI_RET_OK);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_NORMAL);
  EXPECT_EQ(MPI_AtomicRead(&f->stBusyPathNum), 2);
  EXPECT_EQ(Io(p1), QRV_PATH_IO_BUSY);
  // A copy from the physical path leaves BUSY paths alone.
  MPI_AtomicSet(&p2->stPathIoState, QRV_PATH_IO_NORMAL);
  LPM_ReliabilitySyncPhyPathIoStateToLogicPath(f->uiPhyPathId, QRV_PATH_IO_TIMEOUT);
  EXPECT_EQ(Io(p1), QRV_PATH_IO_BUSY);
  EXPECT_EQ(Io(p2), QRV_PATH_IO_TIMEOUT);
  // SENSITIVE_DELAYED reaches the logical paths only; a state a physical path cannot take is refused.
  EXPECT_EQ(LPM_ReliabilityPhyPathIostateSet(f, QRV_PATH_IO_SENSITIVE_DELAYED), MPI_RET_OK);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_NORMAL);
  EXPECT_EQ(Io(p2), QRV_PATH_IO_SENSITIVE_DELAYED);
  EXPECT_EQ(LPM_ReliabilityPhyPathIostateSet(f, 40), MPI_RET_INVALID_PARAM);
  // Without logical paths nothing changes, the physical path's own state included.
  const uint32_t luns = f->uiLunNum;
  f->uiLunNum = 0;
  EXPECT_EQ(LPM_ReliabilityPhyPathIostateSet(f, QRV_PHYPATH_IO_POTENTIAL_FAULT), MPI_RET_OK);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_NORMAL);
  f->uiLunNum = luns;
  // Potential fault: status 1 sets it, status 2 leaves it, status 0 clears it.
  LPM_INTF_ReliabilityUpdatePotentialFaultStatus(f->uiPhyPathId, 1);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_POTENTIAL_FAULT);
  LPM_INTF_ReliabilityUpdatePotentialFaultStatus(f->uiPhyPathId, 2);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_POTENTIAL_FAULT);
  LPM_INTF_ReliabilityUpdatePotentialFaultStatus(f->uiPhyPathId, 0);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_NORMAL);
}

TEST_F(ReliabTest, AFailedPhysicalPathKeepsItsStatesClockAYearAheadAndComesBackInFailback) {
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* f = p->pstPhyPath;
  MPI_TIME_T now{};
  MPI_GetPowerOnTime(&now);
  MPI_AtomicSet(&f->stPhyPathIoState, QRV_PHYPATH_IO_FAILBACK);
  LPM_INTF_ReliabilityClearPhyPathIoStatus(f->uiPhyPathId, 1);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_FAILBACK);
  EXPECT_EQ(f->stIoStateTime.ullSeconds, now.ullSeconds + 31536000);
  // TIMEOUT stays on a failure seen by I/O (flag 1) and is cleared when the last LUN goes (flag 0).
  MPI_AtomicSet(&f->stPhyPathIoState, QRV_PHYPATH_IO_TIMEOUT);
  LPM_INTF_ReliabilityClearPhyPathIoStatus(f->uiPhyPathId, 1);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_TIMEOUT);
  LPM_INTF_ReliabilityClearPhyPathIoStatus(f->uiPhyPathId, 0);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_NORMAL);
  EXPECT_EQ(Io(p), QRV_PATH_IO_NORMAL);
  // Working again: active 10, failed and NORMAL goes to failback (11), stays there (12).
  EXPECT_EQ(LPM_INTF_ReliabilityUpdateRecoverTime(f->uiPhyPathId), 10);
  f->uiPhyPathState = LPM_PHYPATH_STATUS_FAILED;
  EXPECT_EQ(LPM_INTF_ReliabilityUpdateRecoverTime(f->uiPhyPathId), 11);
  EXPECT_EQ(Io(p), QRV_PATH_IO_FAILBACK);
  EXPECT_EQ(LPM_INTF_ReliabilityUpdateRecoverTime(f->uiPhyPathId), 12);
  EXPECT_EQ(LPM_INTF_ReliabilityUpdateRecoverTime(9999), 10);
  f->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE;
}

// ---- fault detection ---------------------------------------------------------------------------------

TEST_F(ReliabTest, TimeoutWindowRestartsAfterTodTime) {
  struct Case {
    const char* what;
    uint64_t gaps[3];
    uint32_t want;
  } cases[] = {
      {"0/300/601 s", {0, 300, 301}, QRV_PATH_IO_NORMAL},
      {"0/300/599 s", {0, 300, 299}, QRV_PATH_IO_TIMEOUT},
  };
  LPM_ReliabilitySetCfg("tod_threshold", 3);
  LPM_ReliabilitySetCfg("tod_time", 600);
  uint8_t uuid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LPM_PATH_T* p = Path(uuid++);
    for (uint64_t gap : c.gaps) {
      Step(gap);
      EXPECT_EQ(LPM_ReliabilityCountTimeout(p), LPM_TIMEOUT_OUTCOME_E::COUNTED);
    }
    EXPECT_EQ(Io(p), c.want);
    EXPECT_EQ(Io(p->pstPhyPath), c.want == QRV_PATH_IO_TIMEOUT ? QRV_PHYPATH_IO_TIMEOUT : QRV_PHYPATH_IO_NORMAL);
  }
}

TEST_F(ReliabTest, TimeoutsThatCannotCountAreLeftAlone) {
  LPM_PATH_T* p = Path();
  MPI_AtomicSet(&p->stPathIoState, QRV_PATH_IO_BUSY);
  EXPECT_EQ(LPM_ReliabilityCountTimeout(p), LPM_TIMEOUT_OUTCOME_E::NOT_COUNTED);
  MPI_AtomicSet(&p->stPathIoState, QRV_PATH_IO_NORMAL);
  MPI_AtomicSet(&p->stPathState, QRV_PATH_FAILED);
  EXPECT_EQ(LPM_ReliabilityCountTimeout(p), LPM_TIMEOUT_OUTCOME_E::FAILED);
  MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
  LPM_ReliabilitySetCfg("tod_threshold", 0);
  MPI_AtomicSet(&p->stPathReliabilityData.stCmdTimeoutCount, 4);
  EXPECT_EQ(LPM_ReliabilityCountTimeout(p), LPM_TIMEOUT_OUTCOME_E::OFF);
  EXPECT_EQ(MPI_AtomicRead(&p->stPathReliabilityData.stCmdTimeoutCount), 0);
  EXPECT_EQ(Io(p), QRV_PATH_IO_NORMAL);
  // Default threshold 1: the first timeout degrades the path and its physical path, with the event.
  LPM_ReliabilitySetCfg("tod_threshold", 1);
  KlogMark mark;
  EXPECT_EQ(LPM_ReliabilityCountTimeout(p), LPM_TIMEOUT_OUTCOME_E::COUNTED);
  EXPECT_EQ(Io(p), QRV_PATH_IO_TIMEOUT);
  EXPECT_EQ(Io(p->pstPhyPath), QRV_PHYPATH_IO_TIMEOUT);
  EXPECT_EQ(mark.Count("Physical path becomes timeout degrade: Initiator WWN {"), 1);
}

TEST_F(ReliabTest, CodeStreamArraysCheckTheTimeoutInsteadOfDegradingThePaths) {
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* f = p->pstPhyPath;
  ASSERT_NE(f->pstArray, nullptr);
  f->pstArray->scsiCapability |= LPM_ARRAY_CAP_CODE_STREAM_BIT;
  EXPECT_EQ(LPM_ReliabilityCountTimeout(p), LPM_TIMEOUT_OUTCOME_E::COUNTED);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_TIMEOUTCHECKING);
  EXPECT_EQ(static_cast<uint32_t>(MPI_AtomicRead(&f->stPhyPathDetectStartType)), LPM_DETECT_START_AUTO);
  f->pstArray->scsiCapability &= ~LPM_ARRAY_CAP_CODE_STREAM_BIT;
  LPM_WriteLockForCSRwLock();
  LPM_ReliabilityCSDelFromTaskList(f);
  LPM_UnLockForCSRwLock();
}

TEST_F(ReliabTest, PhysicalPathTimeoutBookkeeping) {
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* f = p->pstPhyPath;
  LPM_ReliabilitySetCfg("ftod_threshold", 3);
  // A: 10 s apart changes nothing, 100 s apart (below tod_recover_time) marks a repeat.
  LPM_ReliabilitySetTimeoutOverOneTime(f);
  EXPECT_EQ(f->bTimeoutOverOneTime, 0);
  Step(10);
  LPM_ReliabilitySetTimeoutOverOneTime(f);
  EXPECT_EQ(f->bTimeoutOverOneTime, 0);
  Step(100);
  LPM_ReliabilitySetTimeoutOverOneTime(f);
  EXPECT_EQ(f->bTimeoutOverOneTime, 1);
  // D: a repeated regular degradation recovers over tod_recover_time, a first one over 30 s.
  LPM_ReliabilityUpdateTimeoutRecoverDuration(f);
  EXPECT_EQ(f->ulTimeoutRecoverDuration, 1800u);
  // B-D: the third degradation within ftod_time, outside recover periods, is a frequent one.
  f->bTimeoutOverOneTime = 0;
  f->ulTimeoutRecoverDuration = 0;
  f->uiTimeoutCount = 0;
  for (int i = 0; i < 3; ++i) {
    LPM_ReliabilityUpdatePhyPathTimeoutCount(f);
    LPM_ReliabilityUpdateFreqTimeoutStartStatisticTime(f);
    LPM_ReliabilityUpdateTimeoutRecoverDuration(f);
    if (i < 2) {
      EXPECT_EQ(f->ulTimeoutRecoverDuration, 30u);
      f->ulTimeoutRecoverDuration = 0;  // the link test ended
    }
  }
  EXPECT_EQ(f->ulTimeoutRecoverDuration, 86400u);
  EXPECT_EQ(f->uiTimeoutCount, 0u);
  // Within the recover period nothing is counted.
  MPI_GetPowerOnTime(&f->stLinkErrorDetectStartTime);
  LPM_ReliabilityUpdatePhyPathTimeoutCount(f);
  EXPECT_EQ(f->uiTimeoutCount, 0u);
}

TEST_F(ReliabTest, PhysicalPathFailuresCountOnceAndThreeMakeItNotSteady) {
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* f = p->pstPhyPath;
  KlogMark mark;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    f->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE;
    LPM_ReliabilityPhyPathFailNumIncrease(f->uiPhyPathId);
    LPM_ReliabilityPhyPathFailNumIncrease(f->uiPhyPathId);  // already failed: not counted again
    EXPECT_EQ(f->ullFailedTotal, static_cast<uint64_t>(i + 1));
    Step(60);
  }
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_NOT_STEADY);
  EXPECT_EQ(mark.Count("Physical path becomes failed: "), 3);
  EXPECT_EQ(mark.Count("Physical path becomes notsteady degrade"), 1);
  f->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE;
}

// The failure window holds a failure ifd_time after its first one; a failure past that starts
// a new window with a count of 1, so three failures then leave the path steady.
TEST_F(ReliabTest, PhysicalPathFailureWindowEndsAfterIfdTime) {
  struct Case {
    uint64_t thirdAfter;  // seconds from the first failure to the third
    uint32_t want;
    uint32_t countAfter;
  } cases[] = {
      {600, QRV_PHYPATH_IO_NOT_STEADY, 0},
      {601, QRV_PHYPATH_IO_NORMAL, 1},
  };
  LPM_ReliabilitySetCfg("ifd_time", 600);
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* f = p->pstPhyPath;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thirdAfter);
    MPI_AtomicSet(&f->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
    f->uiPhyPathFailedCount = 0;
    KlogMark mark;
    uint64_t last = 0;
    for (uint64_t at : {uint64_t{0}, uint64_t{300}, c.thirdAfter}) {
      Step(at - last);
      last = at;
      f->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE;
      LPM_ReliabilityPhyPathFailNumIncrease(f->uiPhyPathId);
    }
    EXPECT_EQ(Io(f), c.want);
    EXPECT_EQ(f->uiPhyPathFailedCount, c.countAfter);
    EXPECT_EQ(mark.Count("exceeds statistics time"), c.countAfter);
    Step(1000);
  }
  f->uiPhyPathState = LPM_PHYPATH_STATUS_ACTIVE;
}

// ---- intermittent errors ------------------------------------------------------------------------------

TEST_F(ReliabTest, IntermittentRatioNeedsTheMinimumIoAndTheThreshold) {
  struct Case {
    int32_t e, b, s;
    uint8_t want;
  } cases[] = {
      {10, 0, 4990, 0},   // 0 percent
      {1000, 0, 4000, 1}, // 20 percent equals the threshold
      {999, 0, 4000, 0},  // 4999 commands, below ied_min_io
  };
  LPM_PATH_T* p = Path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e);
    MPI_GetPowerOnTime(&p->stIntermittentStartTime);
    MPI_AtomicSet(&p->stPathReliabilityData.stCmdUnknownErrorCount, c.e);
    MPI_AtomicSet(&p->stPathReliabilityData.stCmdBusyCount, c.b);
    MPI_AtomicSet(&p->stPathReliabilityData.stCmdSuccessCount, c.s);
    EXPECT_EQ(LPM_ReliabilityCheckIfNeedDegrade(p), 0) << "the window is still open";
    Step(300);
    EXPECT_EQ(LPM_ReliabilityCheckIfNeedDegrade(p), c.want);
    EXPECT_EQ(MPI_AtomicRead(&p->stPathReliabilityData.stCmdUnknownErrorCount), 0);
  }
  // A degraded path takes its physical path with it, with the "Intermittent Fault" event.
  MPI_GetPowerOnTime(&p->stIntermittentStartTime);
  MPI_AtomicSet(&p->stPathReliabilityData.stCmdUnknownErrorCount, 1000);
  MPI_AtomicSet(&p->stPathReliabilityData.stCmdSuccessCount, 4000);
  Step(300);
  KlogMark mark;
  EXPECT_EQ(LPM_INTF_ReliabilityPingCreatIntermittentError(p), 3001);
  EXPECT_EQ(Io(p), QRV_PATH_IO_INTERMITTENT);
  EXPECT_EQ(Io(p->pstPhyPath), QRV_PHYPATH_IO_INTERMITTENT);
  EXPECT_EQ(mark.Count("Physical path becomes Intermittent Fault degrade"), 1);
  // ied_threshold 0 clears the count at every run.
  LPM_ReliabilitySetCfg("ied_threshold", 0);
  MPI_AtomicSet(&p->stPathReliabilityData.stCmdUnknownErrorCount, 5);
  EXPECT_EQ(LPM_INTF_ReliabilityPingCreatIntermittentError(p), 3001);
  EXPECT_EQ(MPI_AtomicRead(&p->stPathReliabilityData.stCmdUnknownErrorCount), 0);
}

// Every fourth command of one path fails with an intermittent error: at the end of the lowered
// window the scheduler degrades the path and its physical path, and ied_recover_time after the
// errors stop the physical path is normal again.
TEST_F(ReliabTest, IntermittentFaultsDegradeAndRecoverOnTheScheduler) {
  LPM_PATH_T* p = Path();
  LPM_PATH_T* other = Path(2);
  LPM_ReliabilitySetCfg("ied_time", 60);
  LPM_ReliabilitySetCfg("ied_min_io", 20);
  KlogMark mark;
  for (int i = 1; i <= 400; ++i) {
    if (i % 4 == 0) {
      LPM_ReliabilityCountIntermittent(p);
    } else {
      LPM_INTF_ReliabilityCmdSuccessCount(p);
    }
    LPM_INTF_ReliabilityCmdSuccessCount(other);
    Cycle(200);
  }
  EXPECT_EQ(Io(p), QRV_PATH_IO_INTERMITTENT);
  EXPECT_EQ(Io(p->pstPhyPath), QRV_PHYPATH_IO_INTERMITTENT);
  EXPECT_EQ(Io(other), QRV_PATH_IO_INTERMITTENT) << "the physical path's state reaches its other LUN";
  EXPECT_EQ(mark.Count("Physical path becomes Intermittent Fault degrade"), 1);
  for (int i = 0; i < 190; ++i) Cycle(10000);
  EXPECT_EQ(Io(p->pstPhyPath), QRV_PHYPATH_IO_NORMAL);
  EXPECT_EQ(Io(p), QRV_PATH_IO_NORMAL);
  EXPECT_EQ(LogCount(mark, "INFO", "iostate become normal from intermitent error"), 1);
  EXPECT_EQ(mark.Count("Physical path becomes normal: "), 1);
}

// A command that hangs until its timeout (default tod_threshold 1): the path and its physical
// path go to TIMEOUT and the scheduler makes them normal after tod_recover_time.
TEST_F(ReliabTest, ATimeoutDegradesAndTheSchedulerRecoversAfterTodRecoverTime) {
  LPM_PATH_T* p = Path();
  EXPECT_EQ(LPM_ReliabilityCountTimeout(p), LPM_TIMEOUT_OUTCOME_E::COUNTED);
  EXPECT_EQ(Io(p), QRV_PATH_IO_TIMEOUT);
  EXPECT_EQ(Io(p->pstPhyPath), QRV_PHYPATH_IO_TIMEOUT);
  for (int i = 0; i < 179; ++i) Cycle(10000);
  EXPECT_EQ(Io(p->pstPhyPath), QRV_PHYPATH_IO_TIMEOUT) << "1790 s";
  for (int i = 0; i < 3; ++i) Cycle(10000);
  EXPECT_EQ(Io(p->pstPhyPath), QRV_PHYPATH_IO_NORMAL);
  EXPECT_EQ(Io(p), QRV_PATH_IO_NORMAL);
}

// ---- busy ------------------------------------------------------------------------------------------------

TEST_F(ReliabTest, BusyAnswersRetryOnTheSamePathUntilTheLimit) {
  LPM_PATH_T* p = Path();
  VLM_CMD_T* cmd = LPM_INTF_CmdNonVlunAlloc();
  ASSERT_NE(cmd, nullptr);
  cmd->pstLpmCmd->pstPath = p;
  cmd->ullStartTicks = MPI_GetPowerOnTicks();
  EXPECT_EQ(LPM_INTF_ReliabilityCmdBusyProcess(cmd), static_cast<MPI_RESULT_E>(1050));
  Step(29);
  EXPECT_EQ(LPM_INTF_ReliabilityCmdBusyProcess(cmd), static_cast<MPI_RESULT_E>(1050));
  // At the limit a command in all-path-set retry is handed back; no TPG is degraded.
  cmd->ucPathSetMode = 2;
  Step(1);
  EXPECT_EQ(LPM_INTF_ReliabilityCmdBusyProcess(cmd), MPI_RET_PARTIAL_FAIL);
  EXPECT_EQ(cmd->ullBusyTime, 0u);
  EXPECT_EQ(Io(p), QRV_PATH_IO_NORMAL);
  EXPECT_EQ(MPI_AtomicRead(&p->stPathReliabilityData.stCmdBusyCount), 3);
  LPM_INTF_CmdNonVlunFree(cmd);
}

TEST_F(ReliabTest, RepeatedBusyDegradationsOfATpgAndTheirRecovery) {
  LPM_PATH_T* p = Path(1, 2, 4);
  LPM_TPG_T* tpg = p->pstTpg;
  Step(1);  // a busy start time of 0 means none
  LPM_INTF_ReliabilitySetBusyOverOneTime(p);
  Step(50);
  LPM_INTF_ReliabilitySetBusyOverOneTime(p);
  EXPECT_EQ(tpg->bBusyOverOneTime, 0) << "50 s apart";
  Step(50);
  LPM_INTF_ReliabilitySetBusyOverOneTime(p);
  EXPECT_EQ(tpg->bBusyOverOneTime, 1) << "100 s apart";
  Step(86400);
  LPM_INTF_ReliabilitySetBusyOverOneTime(p);
  EXPECT_EQ(tpg->bBusyOverOneTime, 0) << "a day apart";

  // A version-2.4 array whose TPG was busy once recovers 600 s after the degradation.
  LPM_ReliabilityTpgSetAllPathesIoState(tpg, QRV_PATH_IO_BUSY);
  LPM_ReliabilityGetTpgAllPathesBusyStartTime(tpg);
  EXPECT_EQ(Io(p), QRV_PATH_IO_BUSY);
  Step(599);
  EXPECT_EQ(LPM_INTF_ReliabilityPingRecoverBusy(p), 3001);
  EXPECT_EQ(Io(p), QRV_PATH_IO_BUSY);
  // A controller that started 500 s ago, after the path became busy, flags it for recovery now.
  LPM_ReliabilityHandleCurrTpgStartDuration(p, 500);
  EXPECT_EQ(MPI_AtomicRead(&p->stBusyRecoverFlag), 1);
  EXPECT_EQ(LPM_INTF_ReliabilityPingRecoverBusy(p), 3001);
  EXPECT_EQ(Io(p), QRV_PATH_IO_NORMAL);
  EXPECT_EQ(MPI_AtomicRead(&p->stBusyRecoverFlag), 0);
}

// ---- latency -----------------------------------------------------------------------------------------------

TEST_F(ReliabTest, HighLatencyDecision) {
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* f = p->pstPhyPath;
  struct Case {
    const char* what;
    uint64_t hostCount, hostDelay, hostBytes, arrayCount, arrayDelay;
    uint32_t want;
  } cases[] = {
      {"host 1003 against 2 + 1000", 10, 10030, 1024, 10, 20, 1},
      {"host 1002 against 2 + 1000", 10, 10020, 1024, 10, 20, 0},
      {"above 8191 KB/s over hld_time", 10, 10030, 8192ULL * 1024 * 301, 10, 20, 0},
      {"no array answers", 10, 10030, 1024, 0, 0, 0},
  };
  f->ucPhyPathPortType = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f->ullHostStartCount = 1;
    f->ullHostStartDelay = f->ullHostStartBytes = 0;
    f->ullHostCurCount = 1 + c.hostCount;
    f->ullHostCurDelay = c.hostDelay;
    f->ullHostCurBytes = c.hostBytes;
    f->ullArrayStartCount = f->ullArrayStartDelay = 0;
    f->ullArrayCurCount = c.arrayCount;
    f->ullArrayCurDelay = c.arrayDelay;
    f->bIoDelayValid = 1;
    EXPECT_EQ(LPM_ReliabilityIsPhyPathHighLatency(f), c.want);
  }
  // A baseline that went backwards is skipped, not taken as a huge delay.
  f->ullArrayCurCount = 10;
  f->ullArrayCurDelay = 20;
  f->ullHostCurDelay = 0;
  f->ullHostStartDelay = 5;
  KlogMark mark;
  EXPECT_EQ(LPM_ReliabilityIsPhyPathHighLatency(f), 0u);
  EXPECT_EQ(LogCount(mark, "WARN", "because the number is too lagre"), 1);
  LPM_ReliabilitySetCfg("hld_threshold", 0);
  f->ullHostStartDelay = 0;
  f->ullHostCurDelay = 10030;
  EXPECT_EQ(LPM_ReliabilityIsPhyPathHighLatency(f), 0u);
}

TEST_F(ReliabTest, IoDelayStatisticsArePerProcessorAndOnlyOfVirtualDiskCommands) {
  LPM_PATH_T* p = Path();
  VLM_CMD_T* cmd = LPM_INTF_CmdNonVlunAlloc();
  ASSERT_NE(cmd, nullptr);
  cmd->pstLpmCmd->pstPath = p;
  cmd->uiDataLen = 4096;
  LPM_INTF_ReliabilityIoDelayStatistic(cmd, 7, 1);
  EXPECT_EQ(p->ullLastIoDelay, 0u) << "the driver's own commands are not counted";
  cmd->ucKind = VLM_CMD_KIND_VHBA;
  KlogMark mark;
  const uint32_t cpu = MPI_GetCurrentProcesserNumber();
  LPM_INTF_ReliabilityIoDelayStatistic(cmd, 7, 1);
  LPM_INTF_ReliabilityIoDelayStatistic(cmd, 3, 0);
  if (cpu >= LPM_GetCpuNum()) {
    EXPECT_EQ(LogCount(mark, "DEBUG", "current cpu id error {" + std::to_string(cpu) + "}"), 2);
  } else {
    EXPECT_EQ(p->apullIoCount[0][cpu], 1u);
    EXPECT_EQ(p->apullIoSize[0][cpu], 4096u);
    EXPECT_EQ(p->apullIoDelay[1][cpu], 3u);
    EXPECT_EQ(p->ullLastIoDelay, 3u);
    EXPECT_EQ(p->ullMaxIoDelay, 7u);
    LPM_INTF_ReliabilityUpdateIOLatency(p);
    EXPECT_EQ(p->ullCurTotalDelay, 10u);
    EXPECT_EQ(p->ullCurTotalCount, 2u);
  }
  cmd->ucKind = 5;
  LPM_INTF_CmdNonVlunFree(cmd);
}

TEST_F(ReliabTest, IpPhysicalPathsShowTheirSecuredNamesInTheEvents) {
  LPM_PATH_T* p = Path();
  p->pstPhyPath->ucPhyPathPortType = 3;
  KlogMark mark;
  EXPECT_EQ(LPM_ReliabilityCountTimeout(p), LPM_TIMEOUT_OUTCOME_E::COUNTED);
  EXPECT_EQ(mark.Count("Physical path becomes timeout degrade: Initiator WWN {"), 1);
  EXPECT_EQ(mark.Count("::"), 1);
}

// ---- recoveries -----------------------------------------------------------------------------------------------

TEST_F(ReliabTest, RecoveriesHappenAtTheirSettingAndDueTimesRoundUp) {
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* f = p->pstPhyPath;
  // Failback: exactly failbackdelaytime later the physical path is normal again.
  LPM_ReliabilitySetCfg("failbackdelaytime", 60);
  MPI_AtomicSet(&f->stPhyPathIoState, QRV_PHYPATH_IO_FAILBACK);
  MPI_GetPowerOnTime(&f->stIoStateTime);
  f->stIoStateTime.ullMicroSeconds = 200000;
  LPM_PING_MIN_TIME_T search{LPM_PING_TASK_RECOVER_FAILBACK, 0};
  LPM_INTF_ReliabilityPingComputeRecoverFailbackTime(f, &search);
  EXPECT_EQ(search.ullMinTime, f->stIoStateTime.ullSeconds + 1 + 60);
  Step(59);
  LPM_INTF_ReliabilityPingRecoverFailback(f);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_FAILBACK);
  Step(1);
  KlogMark mark;
  LPM_INTF_ReliabilityPingRecoverFailback(f);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_NORMAL);
  EXPECT_EQ(mark.Count("Physical path becomes normal: Initiator WWN {"), 1);

  // Timeout recovery leaves physical paths of code-stream arrays to the link test.
  MPI_AtomicSet(&f->stPhyPathIoState, QRV_PHYPATH_IO_TIMEOUT);
  f->pstArray->scsiCapability |= LPM_ARRAY_CAP_CODE_STREAM_BIT;
  Step(1800);
  LPM_PING_MIN_TIME_T timeout{LPM_PING_TASK_RECOVER_TIMEOUT, 0};
  LPM_INTF_ReliabilityPingComputeRecoverTimeoutTime(f, &timeout);
  EXPECT_EQ(timeout.ullMinTime, 0u);
  LPM_INTF_ReliabilityPingRecoverTimeout(f);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_TIMEOUT);
  f->pstArray->scsiCapability &= ~LPM_ARRAY_CAP_CODE_STREAM_BIT;
  LPM_INTF_ReliabilityPingRecoverTimeout(f);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_NORMAL);

  // Sensitive delay ends one second after stSensitiveDelayTime + sdd_recover_time.
  MPI_AtomicSet(&p->stPathIoState, QRV_PATH_IO_SENSITIVE_DELAYED);
  MPI_GetPowerOnTime(&p->stSensitiveDelayTime);
  Step(120);
  LPM_INTF_PingUpdateLogicPathSensitiveDelayed(p);
  EXPECT_EQ(Io(p), QRV_PATH_IO_SENSITIVE_DELAYED);
  Step(1);
  LPM_INTF_PingUpdateLogicPathSensitiveDelayed(p);
  EXPECT_EQ(Io(p), QRV_PATH_IO_NORMAL);
}

TEST_F(ReliabTest, HighLatencyRecoveryWaitsWhileTheLatencyStaysHigh) {
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* f = p->pstPhyPath;
  f->ucPhyPathPortType = 1;
  MPI_AtomicSet(&f->stPhyPathIoState, QRV_PHYPATH_IO_HIGH_LATENCY);
  MPI_GetPowerOnTime(&f->stHighLatencyTime);
  f->ullHostStartCount = 1;
  f->ullHostCurCount = 11;
  f->ullHostCurDelay = 10030;
  f->ullArrayCurCount = 10;
  f->ullArrayCurDelay = 20;
  f->bIoDelayValid = 1;
  Step(3600);
  LPM_INTF_ReliabilityPingRecoverHighLatency(f);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_HIGH_LATENCY);
  MPI_TIME_T now{};
  MPI_GetPowerOnTime(&now);
  EXPECT_EQ(f->stHighLatencyTime.ullSeconds, now.ullSeconds) << "the clock restarts";
  f->ullHostCurDelay = 30;
  Step(3600);
  LPM_INTF_ReliabilityPingRecoverHighLatency(f);
  EXPECT_EQ(Io(f), QRV_PHYPATH_IO_NORMAL);
  f->ucPhyPathPortType = 2;
  EXPECT_EQ(LPM_INTF_ReliabilityPingRecoverHighLatency(f), 3002);
}

}  // namespace
}  // namespace pingtest
