// The reliability rules that a failed command reaches through its action: timeout, intermittent
// error, LUN not ready, sensitive delay and busy answers, each deciding between a retry on the same
// path, a restart through the vlun's failover retry and the end of the command; and the
// degradations and recoveries that depend on the array's capabilities or on a failure within the
// sampling period.
#include "lpm_cmd.h"
#include "lpm_reliab_fixture.h"
#include "vlm_cmd.h"
#include "vlm_vlun.h"

namespace pingtest {
namespace {

constexpr uint8_t kRoundRobinPathSet = 1;

class ReliabCmdTest : public ReliabTest {
 protected:
  void SetUp() override {
    ReliabTest::SetUp();
    ASSERT_EQ(MPI_SpinLockInitialize(&vlun_.stVLunLock), MPI_RET_OK);
    USI_ListInit(&vlun_.stFailoverRetryList);
    // A restart is only collected here: no failover retry work runs.
    vlun_.bFailoverRetryPending = 1;
  }
  void TearDown() override {
    for (VLM_CMD_T* c : cmds_) {
      if (Restarted(c)) USI_ListDelInit(&c->stNode);
      LPM_INTF_CmdNonVlunFree(c);
    }
    MPI_SpinLockDestroy(&vlun_.stVLunLock);
    ReliabTest::TearDown();
  }
  // A command that failed on the path with `budget` retries left.
  VLM_CMD_T* Cmd(LPM_PATH_T* path, int32_t budget) {
    VLM_CMD_T* c = LPM_INTF_CmdNonVlunAlloc();
    EXPECT_NE(c, nullptr);
    c->pstVLun = &vlun_;
    c->pstLpmCmd->pstPath = path;
    c->uiRetryCount = budget;
    c->ullStartTicks = MPI_GetPowerOnTicks();
    cmds_.push_back(c);
    return c;
  }
  // The command waits on the vlun's failover retry list (it will be started on another path).
  bool Restarted(VLM_CMD_T* c) const {
    for (const USI_LIST_T* p = vlun_.stFailoverRetryList.pstNext; p != &vlun_.stFailoverRetryList; p = p->pstNext)
      if (p == &c->stNode) return true;
    return false;
  }
  // Retried on the same path: marked retried, neither restarted nor ended.
  bool SamePath(VLM_CMD_T* c) const { return (c->usFlags & VLM_CMD_FLAG_RETRIED) != 0 && !Restarted(c); }
  static uint32_t State(LPM_PATH_T* p) { return LPM_PathGetState(p); }

  VLM_VLUN_T vlun_{};
  std::vector<VLM_CMD_T*> cmds_;
};

// A timeout: counted by the timeout rule when it is on; below its threshold (or with the rule off)
// the command takes the decreasing retry (same path while budget is left, else the path fails
// over); once the path is degraded, or when its I/O state cannot be counted, another path.
TEST_F(ReliabCmdTest, TimeoutRetryByTheRuleAndTheBudget) {
  struct Case {
    const char* what;
    uint32_t threshold;
    uint32_t ioBefore;
    int32_t budget;
    bool samePath, restarted, pathFailed;
    uint32_t ioAfter;
    uint8_t pathSetMode;
  };
  const Case cases[] = {
      {"rule off, budget left", 0, QRV_PATH_IO_NORMAL, 2, true, false, false, QRV_PATH_IO_NORMAL, 0},
      {"rule off, no budget", 0, QRV_PATH_IO_NORMAL, 0, false, true, true, QRV_PATH_IO_NORMAL, 0},
      {"below the threshold", 3, QRV_PATH_IO_NORMAL, 2, true, false, false, QRV_PATH_IO_NORMAL, 0},
      {"at the threshold", 1, QRV_PATH_IO_NORMAL, 2, false, true, false, QRV_PATH_IO_TIMEOUT, 0},
      {"busy path is not counted", 3, QRV_PATH_IO_BUSY, 2, false, true, false, QRV_PATH_IO_BUSY, kRoundRobinPathSet},
  };
  uint8_t uuid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LPM_ReliabilitySetCfg("tod_threshold", c.threshold);
    LPM_PATH_T* p = Path(uuid++);
    MPI_AtomicSet(&p->stPathIoState, static_cast<int32_t>(c.ioBefore));
    VLM_CMD_T* cmd = Cmd(p, c.budget);
    LPM_INTF_ReliabilityCmdTimeoutRetryProcess(cmd);
    EXPECT_EQ(SamePath(cmd), c.samePath);
    EXPECT_EQ(Restarted(cmd), c.restarted);
    EXPECT_EQ(State(p) == QRV_PATH_FAILED, c.pathFailed);
    EXPECT_EQ(Io(p), c.ioAfter);
    EXPECT_EQ(cmd->ucPathSetMode, c.pathSetMode);
    if (c.samePath) {
      EXPECT_EQ(cmd->uiRetryCount, c.budget - 1);
    }
  }
}

// A timeout that is not retried is counted and ends the command with its error.
TEST_F(ReliabCmdTest, TimeoutWithoutRetryCountsAndEndsTheCommand) {
  LPM_ReliabilitySetCfg("tod_threshold", 3);
  LPM_PATH_T* p = Path();
  VLM_CMD_T* cmd = Cmd(p, 5);
  static int ended;
  ended = 0;
  VLM_CmdPushDone(cmd, 0, [](VLM_CMD_T*, uint64_t) { ++ended; });
  LPM_INTF_ReliabilityCmdTimeoutNoRetryProcess(cmd);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(Restarted(cmd));
  EXPECT_EQ(MPI_AtomicRead(&p->stPathReliabilityData.stCmdTimeoutCount), 1);
}

// An intermittent error is counted and retried on the same path while the budget lasts; with no
// retries left the link is taken for down: the physical path counts a failure and the command
// is started on another path. Without a path the command fails over at once.
TEST_F(ReliabCmdTest, IntermittentErrorRetriesUntilTheBudgetIsSpentThenFailsThePhysicalPath) {
  LPM_ReliabilitySetCfg("ied_threshold", 50);
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  VLM_CMD_T* cmd = Cmd(p, 1);
  LPM_INTF_ReliabilityCmdIntermitentProcess(cmd);
  EXPECT_TRUE(SamePath(cmd));
  EXPECT_EQ(cmd->uiRetryCount, 0);
  EXPECT_EQ(MPI_AtomicRead(&p->stPathReliabilityData.stCmdUnknownErrorCount), 1);
  EXPECT_EQ(phy->uiPhyPathState, LPM_PHYPATH_STATUS_ACTIVE);
  EXPECT_EQ(p->bLinkDownFlag, 0);

  const uint64_t failures = phy->ullFailedTotal;
  LPM_INTF_ReliabilityCmdIntermitentProcess(cmd);
  EXPECT_TRUE(Restarted(cmd));
  EXPECT_EQ(p->bLinkDownFlag, 1);
  EXPECT_EQ(phy->uiPhyPathState, LPM_PHYPATH_STATUS_FAILED);
  EXPECT_EQ(phy->ullFailedTotal, failures + 1);
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_FAILED));

  VLM_CMD_T* pathless = Cmd(nullptr, 3);
  LPM_INTF_ReliabilityCmdIntermitentProcess(pathless);
  EXPECT_TRUE(Restarted(pathless));
}

// Intermittent errors are counted only with their rule on (a threshold) and the reliability rules
// enabled; the first one counted starts the statistics afresh (successes and busy answers cleared).
// The retry on the same path does not depend on the count.
TEST_F(ReliabCmdTest, IntermittentErrorsAreCountedOnlyWithTheRuleOn) {
  struct Case {
    const char* what;
    uint32_t threshold, enable;
    int32_t counted;
  };
  const Case cases[] = {
      {"rule off", 0, 1, 0},
      {"reliability rules disabled", 50, 0, 0},
      {"counted", 50, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LPM_ReliabilitySetCfg("ied_threshold", c.threshold);
    LPM_SetReliabilityEnable(c.enable);
    LPM_PATH_T* p = Path(static_cast<uint8_t>(disks_.size() + 1));
    LPM_PATH_RELIABILITY_DATA_T& d = p->stPathReliabilityData;
    MPI_AtomicSet(&d.stCmdSuccessCount, 7);
    MPI_AtomicSet(&d.stCmdBusyCount, 3);
    VLM_CMD_T* cmd = Cmd(p, 2);
    LPM_INTF_ReliabilityCmdIntermitentProcess(cmd);
    EXPECT_TRUE(SamePath(cmd));
    EXPECT_EQ(MPI_AtomicRead(&d.stCmdUnknownErrorCount), c.counted);
    EXPECT_EQ(MPI_AtomicRead(&d.stCmdSuccessCount), c.counted != 0 ? 0 : 7);
    EXPECT_EQ(MPI_AtomicRead(&d.stCmdBusyCount), c.counted != 0 ? 0 : 3);
  }
}

// A lost connection fails the physical path and counts its failure (once: a failed physical path
// is not failed again); a path degraded for intermittent errors is back to NORMAL (the link, not
// the path, was at fault), another I/O state stays.
TEST_F(ReliabCmdTest, DisconnectionFailsThePhysicalPath) {
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  const uint64_t failures = phy->ullFailedTotal;
  LPM_INTF_ReliabilityDisconnectionProcess(Cmd(p, 0));
  EXPECT_EQ(phy->uiPhyPathState, LPM_PHYPATH_STATUS_FAILED);
  EXPECT_EQ(phy->ullFailedTotal, failures + 1);
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_FAILED));
  for (const uint32_t io : {QRV_PATH_IO_INTERMITTENT, QRV_PATH_IO_BUSY}) {
    SCOPED_TRACE(io);
    MPI_AtomicSet(&p->stPathIoState, io);
    LPM_INTF_ReliabilityDisconnectionProcess(Cmd(p, 0));
    EXPECT_EQ(Io(p), io == QRV_PATH_IO_INTERMITTENT ? QRV_PATH_IO_NORMAL : io);
    EXPECT_EQ(phy->ullFailedTotal, failures + 1);
  }
  MPI_AtomicSet(&p->stPathIoState, QRV_PATH_IO_NORMAL);
}

// LUN not ready and a sensitive delay set the path's I/O state and start the command on another
// path; the idle-path test is brought within 10 s for the LUN.
TEST_F(ReliabCmdTest, LunNotReadyAndSensitiveDelayMoveTheCommandToAnotherPath) {
  LPM_PATH_T* p = Path(1);
  VLM_CMD_T* cmd = Cmd(p, 3);
  INTF_LPM_ReliabilityCmdLunNotReadyRetryProcess(cmd);
  EXPECT_TRUE(Restarted(cmd));
  EXPECT_EQ(Io(p), QRV_PATH_IO_NOT_READY);
  EXPECT_LE(LPM_INTF_PingGetTaskTimeCount(LPM_PING_TASK_IDLE_PATH), 10000);

  LPM_PATH_T* q = Path(2);
  VLM_CMD_T* sd = Cmd(q, 3);
  LPM_INTF_ReliabilityCmdSDRetryProcess(sd);
  EXPECT_TRUE(Restarted(sd));
  EXPECT_EQ(Io(q), QRV_PATH_IO_SENSITIVE_DELAYED);
}

// Busy answers are retried on the same path until the busy time reaches the limit; then every
// path of the TPG is degraded to BUSY and the command goes to another path. A busy path's answer
// moves the command at once (round robin over the path set), a failed path's is not counted.
TEST_F(ReliabCmdTest, BusyReachingTheLimitDegradesTheWholeTpg) {
  lpmtest::PortSpec b, d;
  b.ini = "21000024ff3a1b02";
  d.ini = "21000024ff3a1b03";
  LPM_PATH_T* p = Path();
  LPM_PATH_T* same = AttachedPath(1, "ARRAY-SN-0001", 0, b);
  LPM_PATH_T* other = AttachedPath(1, "ARRAY-SN-0001", 1, d);
  ASSERT_NE(same, nullptr);
  ASSERT_NE(other, nullptr);
  uint32_t ms = 0;
  uint8_t recompute = 0;
  ASSERT_TRUE(LPM_INTF_PingGetTaskTime(LPM_PING_TASK_RECOVER_BUSY, &ms, &recompute));
  EXPECT_EQ(recompute, 0);
  VLM_CMD_T* cmd = Cmd(p, 5);
  EXPECT_EQ(LPM_INTF_ReliabilityCmdBusyProcess(cmd), static_cast<MPI_RESULT_E>(1050));
  Step(29);
  EXPECT_EQ(LPM_INTF_ReliabilityCmdBusyProcess(cmd), static_cast<MPI_RESULT_E>(1050));
  EXPECT_EQ(Io(p), QRV_PATH_IO_NORMAL);
  Step(1);
  EXPECT_EQ(LPM_INTF_ReliabilityCmdBusyProcess(cmd), MPI_RET_OK);
  EXPECT_TRUE(Restarted(cmd));
  EXPECT_EQ(Io(p), QRV_PATH_IO_BUSY);
  EXPECT_EQ(Io(same), QRV_PATH_IO_BUSY);
  EXPECT_EQ(Io(other), QRV_PATH_IO_NORMAL);
  EXPECT_EQ(cmd->ullBusyTime, 0u);
  EXPECT_LE(LPM_INTF_PingGetTaskTimeCount(LPM_PING_TASK_RECOVER_BUSY), 600000);
  // The recovery task recomputes its time; the TPG's paths count their busy time from now, and a
  // first degradation is not one of several.
  ASSERT_TRUE(LPM_INTF_PingGetTaskTime(LPM_PING_TASK_RECOVER_BUSY, &ms, &recompute));
  EXPECT_EQ(recompute, 1);
  MPI_TIME_T now{};
  MPI_GetPowerOnTime(&now);
  EXPECT_EQ(p->stBusyStartTime.ullSeconds, now.ullSeconds);
  EXPECT_EQ(same->stBusyStartTime.ullSeconds, now.ullSeconds);
  EXPECT_EQ(p->pstTpg->bBusyOverOneTime, 0);

  VLM_CMD_T* again = Cmd(same, 5);
  EXPECT_EQ(LPM_INTF_ReliabilityCmdBusyProcess(again), MPI_RET_OK);
  EXPECT_TRUE(Restarted(again));
  EXPECT_EQ(again->ucPathSetMode, kRoundRobinPathSet);

  MPI_AtomicSet(&other->stPathState, QRV_PATH_FAILED);
  const int32_t busy = MPI_AtomicRead(&other->stPathReliabilityData.stCmdBusyCount);
  VLM_CMD_T* failed = Cmd(other, 5);
  EXPECT_EQ(LPM_INTF_ReliabilityCmdBusyProcess(failed), MPI_RET_OK);
  EXPECT_TRUE(Restarted(failed));
  EXPECT_EQ(MPI_AtomicRead(&other->stPathReliabilityData.stCmdBusyCount), busy);
  MPI_AtomicSet(&other->stPathState, QRV_PATH_ACTIVE);

  // Degraded again within the busy recovery interval (a minute and a half later): the TPG has
  // been busy more than once.
  for (LPM_PATH_T* x : {p, same}) MPI_AtomicSet(&x->stPathIoState, QRV_PATH_IO_NORMAL);
  Step(60);
  VLM_CMD_T* second = Cmd(p, 5);
  EXPECT_EQ(LPM_INTF_ReliabilityCmdBusyProcess(second), static_cast<MPI_RESULT_E>(1050));
  Step(30);
  EXPECT_EQ(LPM_INTF_ReliabilityCmdBusyProcess(second), MPI_RET_OK);
  EXPECT_EQ(Io(p), QRV_PATH_IO_BUSY);
  EXPECT_EQ(p->pstTpg->bBusyOverOneTime, 1);
}

// An intermittent-fault degradation of a physical path on an array with the link test starts the
// link test, and its recovery waits for that test instead of the recovery time.
TEST_F(ReliabCmdTest, IntermittentFaultRecoveryFollowsTheLinkTestWhenTheArrayHasIt) {
  for (const bool codeStream : {false, true}) {
    SCOPED_TRACE(codeStream ? "link test" : "no link test");
    LPM_PATH_T* p = Path(codeStream ? 2 : 1);
    LPM_PHYPATH_T* phy = p->pstPhyPath;
    if (codeStream) {
      phy->pstArray->scsiCapability |= LPM_ARRAY_CAP_CODE_STREAM_BIT;
    } else {
      phy->pstArray->scsiCapability &= ~LPM_ARRAY_CAP_CODE_STREAM_BIT;
    }
    const int32_t startType = MPI_AtomicRead(&phy->stPhyPathDetectStartType);
    LPM_ReliabilityIntermittentErrPhyPathProc(phy, LPM_ReliabilityPhyPathCapability(phy));
    EXPECT_EQ(Io(phy), QRV_PHYPATH_IO_INTERMITTENT);
    EXPECT_EQ(Io(p), QRV_PATH_IO_INTERMITTENT);
    EXPECT_EQ(MPI_AtomicRead(&phy->stPhyPathDetectStartType) == 21, codeStream);
    if (!codeStream) {
      EXPECT_EQ(MPI_AtomicRead(&phy->stPhyPathDetectStartType), startType);
    }
    Step(g_lpmPathReliabilityCfg.ied_recover_time + 1);
    EXPECT_EQ(LPM_INTF_ReliabilityPingRecoverIntermittentError(phy), 3001);
    EXPECT_EQ(Io(phy), codeStream ? QRV_PHYPATH_IO_INTERMITTENT : QRV_PHYPATH_IO_NORMAL);
    phy->pstArray->scsiCapability &= ~LPM_ARRAY_CAP_CODE_STREAM_BIT;
    MPI_AtomicSet(&phy->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
  }
}

// A physical path that failed during the sampling period is not degraded for high latency,
// however high its latency; neither is one of an array without the latency capability.
TEST_F(ReliabCmdTest, HighLatencyDegradationSkipsAPathThatFailedInThePeriod) {
  LPM_PATH_T* p = Path();
  LPM_PHYPATH_T* f = p->pstPhyPath;
  f->ucPhyPathPortType = 1;
  struct Case {
    const char* what;
    uint8_t failedMark;
    uint32_t capability;
    uint32_t want;
  };
  const Case cases[] = {
      {"failed in the period", 1, LPM_ARRAY_CAP_HIGH_LATENCY_BIT, QRV_PHYPATH_IO_NORMAL},
      {"no latency capability", 0, 0, QRV_PHYPATH_IO_NORMAL},
      {"degraded", 0, LPM_ARRAY_CAP_HIGH_LATENCY_BIT, QRV_PHYPATH_IO_HIGH_LATENCY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Host 1003 ms a command against 2 ms of the array (the decision's own table).
    f->ullHostStartCount = 1;
    f->ullHostStartDelay = f->ullHostStartBytes = 0;
    f->ullHostCurCount = 11;
    f->ullHostCurDelay = 10030;
    f->ullHostCurBytes = 1024;
    f->ullArrayStartCount = f->ullArrayStartDelay = 0;
    f->ullArrayCurCount = 10;
    f->ullArrayCurDelay = 20;
    f->bIoDelayValid = 1;
    f->bFailedMark = c.failedMark;
    MPI_AtomicSet(&f->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
    LPM_ReliabilityHighLatencyProc(f, c.capability);
    EXPECT_EQ(Io(f), c.want);
  }
  MPI_AtomicSet(&f->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
  f->bFailedMark = 0;
}

// A read of a virtual disk that failed on a path: the vendor driver asks for a path failover, and
// HARDWARE ERROR 00/00 (a good driver status, CHECK CONDITION) on a TwinSite vlun fails the array
// over instead, every path of the disk; any other answer or vlun fails the one path.
TEST_F(ReliabCmdTest, TwinSiteHardwareErrorZeroFailsOverTheArray) {
  VDS_DRIVER_T vds = lpmtest::g_testVds;
  vds.HandleVhbaCmdErrToAction = [](LPM_PRIVATE_CMD_T*) { return QRV_ACT_FAILOVER_PATH; };
  struct Case {
    const char* what;
    uint8_t type, drv, status, key, asc, ascq;
    bool array;
  };
  const Case cases[] = {
      {"TwinSite 04/00/00", VLM_VLUN_TYPE_TW, VX_DRVRET_SUCCESS, 2, 4, 0, 0, true},
      {"TwinSite 04/00/01", VLM_VLUN_TYPE_TW, VX_DRVRET_SUCCESS, 2, 4, 0, 1, false},
      {"TwinSite 04/01/00", VLM_VLUN_TYPE_TW, VX_DRVRET_SUCCESS, 2, 4, 1, 0, false},
      {"TwinSite 03/00/00", VLM_VLUN_TYPE_TW, VX_DRVRET_SUCCESS, 2, 3, 0, 0, false},
      {"TwinSite, no CHECK CONDITION", VLM_VLUN_TYPE_TW, VX_DRVRET_SUCCESS, 8, 4, 0, 0, false},
      {"TwinSite, a failed driver status", VLM_VLUN_TYPE_TW, VX_DRVRET_PHBA_ERROR, 2, 4, 0, 0, false},
      {"one array", VLM_VLUN_TYPE_COMMON, VX_DRVRET_SUCCESS, 2, 4, 0, 0, false},
  };
  lpmtest::PortSpec b;
  b.ini = "21000024ff3a1b02";
  LPM_PATH_T* p = Path(1);
  LPM_PATH_T* other = AttachedPath(1, "ARRAY-SN-0001", 1, b);
  ASSERT_NE(other, nullptr);
  LPM_DISK_T* disk = disks_.at(0);
  VDS_DRIVER_T* const saved = disk->pstVendorDriver;
  disk->pstVendorDriver = &vds;
  disk->pstVLun = &vlun_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
    MPI_AtomicSet(&other->stPathState, QRV_PATH_ACTIVE);
    vlun_.ucType = c.type;
    VLM_CMD_T* cmd = Cmd(p, 3);
    cmd->pstLpmCmd->pstDisk = disk;
    cmd->ucDrvStatus = c.drv;
    cmd->stScsi.ucScsiStatus = c.status;
    cmd->stScsi.ucSenseKey = c.key;
    cmd->stScsi.ucAsc = c.asc;
    cmd->stScsi.ucAscq = c.ascq;
    LPM_CmdOfVhbaErrorProcess(cmd);
    EXPECT_TRUE(Restarted(cmd));
    EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_FAILED));
    EXPECT_EQ(State(other), static_cast<uint32_t>(c.array ? QRV_PATH_FAILED : QRV_PATH_ACTIVE));
  }
  MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
  MPI_AtomicSet(&other->stPathState, QRV_PATH_ACTIVE);
  disk->pstVLun = nullptr;
  disk->pstVendorDriver = saved;
  vlun_.ucType = VLM_VLUN_TYPE_COMMON;
}

}  // namespace
}  // namespace pingtest
