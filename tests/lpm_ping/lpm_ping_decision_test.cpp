// Probe decisions under faults: the attach test refusing a path after three answers of any
// failover kind, idle-path tests that fail a whole TPG or disk, a device-path fault answered to
// an active physical-path test, the TwinSite trespass delay started when a LUN fault clears on
// the last path of a disk, and the sensitive-delay task recomputed only with its rule off.
#include "lpm_ping_probe_fixture.h"
#include "lpm_reliab.h"

namespace pingtest {
namespace {

// Three answers of a failover kind refuse the path; another error is usable after one test.
TEST_F(ProbeTest, AttachTestRefusesAfterThreeAnswersOfAnyFailoverKind) {
  LPM_PATH_T* p = Path();
  struct Case {
    QRV_ACT_T action;
    MPI_RESULT_E ret;
    int sends;
  };
  for (const Case& c : {Case{QRV_ACT_FAILOVER_DEV_PATH, MPI_RET_FAIL, 3}, Case{QRV_ACT_FAILOVER_TPG, MPI_RET_FAIL, 3},
                        Case{QRV_ACT_FAILOVER_ARRAY, MPI_RET_FAIL, 3}, Case{QRV_ACT_RETRY_DEC, MPI_RET_OK, 1},
                        Case{QRV_ACT_TIMEOUT_RETRY, MPI_RET_OK, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.action));
    g_answer = {VX_DRVRET_PHBA_ERROR, 0, 0, c.action};
    g_sends = 0;
    EXPECT_EQ(LPM_INTF_PingPathSync(p), c.ret);
    EXPECT_EQ(g_sends, c.sends);
  }
}

// An idle-path test answered FAILOVER_TPG fails the paths of the tested path's TPG with a LUN
// fault; FAILOVER_ARRAY fails every path of the disk and marks their LUN faults.
TEST_F(ProbeTest, IdleTestFailsTheTpgOrTheWholeDisk) {
  struct Case {
    QRV_ACT_T action;
    bool other_tpg_failed;
  };
  for (const Case& c : {Case{QRV_ACT_FAILOVER_TPG, false}, Case{QRV_ACT_FAILOVER_ARRAY, true}}) {
    SCOPED_TRACE(static_cast<int>(c.action));
    lpmtest::PortSpec b, d;
    b.ini = "21000024ff3a1b02";
    d.ini = "21000024ff3a1b03";
    const uint8_t lun = c.action == QRV_ACT_FAILOVER_TPG ? 1 : 2;
    NewDisk(lun - 1, "LUN-" + std::to_string(lun), "ARRAY-SN-0001", lun);
    LPM_PATH_T* p = AttachedPath(lun, "ARRAY-SN-0001", 0);
    LPM_PATH_T* same = AttachedPath(lun, "ARRAY-SN-0001", 0, b);
    LPM_PATH_T* other = AttachedPath(lun, "ARRAY-SN-0001", 1, d);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(same, nullptr);
    ASSERT_NE(other, nullptr);
    p->pstVendorDriver = &g_driver;
    g_answer = {VX_DRVRET_PHBA_ERROR, 0, 0, c.action};
    p->bIfHaveActiveIO = 0;
    EXPECT_EQ(LPM_PingDetectActiveLogicPath(p), 3001);
    for (LPM_PATH_T* q : {p, same}) {
      EXPECT_EQ(State(q), static_cast<uint32_t>(QRV_PATH_FAILED));
      EXPECT_EQ(MPI_AtomicRead(&q->stLunState), QRV_PATH_LUN_STATE_FAULT);
    }
    EXPECT_EQ(State(other), c.other_tpg_failed ? static_cast<uint32_t>(QRV_PATH_FAILED)
                                               : static_cast<uint32_t>(QRV_PATH_ACTIVE));
    EXPECT_EQ(MPI_AtomicRead(&other->stLunState) == QRV_PATH_LUN_STATE_FAULT, c.other_tpg_failed);
    if (c.action == QRV_ACT_FAILOVER_ARRAY) {
      EXPECT_NE(other->stLunFaultState, 0) << "the array failover marks the LUN fault of every path";
    }
  }
}

// The vendor driver's reading of a device-path fault (the NVMe driver gives it for failover dev
// path) fails the path it was seen on with a LUN fault and its device link down.
int32_t DevPathSlot33(LPM_PRIVATE_CMD_T* priv, QRV_ACT_T action) {
  return action == QRV_ACT_FAILOVER_DEV_PATH ? 59 : LPM_ParsePingPathStatusToAction(priv, action);
}

TEST_F(ProbeTest, ActivePhysicalPathTestAnsweredDevicePathFaultFailsThePath) {
  LPM_PATH_T* p = Path();
  g_driver.ParseTestCmdErrToPingAction = DevPathSlot33;
  g_answer = {VX_DRVRET_DEV_PATH_ERROR, 0, 0, QRV_ACT_FAILOVER_DEV_PATH};
  p->bDevLinkDownFlag = 0;
  LPM_PingSendInquiryToPath(p, QRV_PATH_ACTIVE);
  g_driver.ParseTestCmdErrToPingAction = nullptr;
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_FAILED));
  EXPECT_EQ(MPI_AtomicRead(&p->stLunState), QRV_PATH_LUN_STATE_FAULT);
  EXPECT_EQ(p->bDevLinkDownFlag, 1);
  EXPECT_EQ(p->pstPhyPath->uiPhyPathState, LPM_PHYPATH_STATUS_ACTIVE) << "the physical path is not at fault";
}

// A validation test that answers on a path clears its LUN-fault mark; once no path of the disk carries one,
// the trespass back to normal of a TwinSite disk waits 120 s (a delay already running stays).
// An array failover answer keeps the mark.
TEST_F(ProbeTest, LunFaultClearedOnTheLastPathStartsTheTrespassDelay) {
  lpmtest::PortSpec b;
  b.ini = "21000024ff3a1b02";
  LPM_PATH_T* p = Path();
  LPM_PATH_T* q = AttachedPath(1, "ARRAY-SN-0001", 1, b);
  ASSERT_NE(q, nullptr);
  q->pstVendorDriver = &g_driver;
  LPM_DISK_T* disk = p->pstTpg->pstDisk;
  // A validation test of the path.
  const auto validate = [](LPM_PATH_T* path) {
    MPI_AtomicSet(&path->stPathState, QRV_PATH_ACTIVE);
    EXPECT_EQ(LPM_ValidatePath(path), MPI_RET_OK);
  };
  p->stLunFaultState = 1;
  q->stLunFaultState = 1;
  disk->iTwStopToNormalTresspassDelayTime = 0;
  g_answer = {VX_DRVRET_PHBA_ERROR, 0, 0, QRV_ACT_FAILOVER_ARRAY};
  validate(p);
  EXPECT_NE(p->stLunFaultState, 0);
  g_answer = Answer{};
  validate(p);
  EXPECT_EQ(p->stLunFaultState, 0);
  EXPECT_EQ(disk->iTwStopToNormalTresspassDelayTime, 0) << "another path is still faulty";
  validate(q);
  EXPECT_EQ(q->stLunFaultState, 0);
  EXPECT_EQ(disk->iTwStopToNormalTresspassDelayTime, 120);
  // Running already, even with one second left: left alone; a path without the mark starts nothing.
  disk->iTwStopToNormalTresspassDelayTime = 1;
  q->stLunFaultState = 1;
  validate(q);
  EXPECT_EQ(disk->iTwStopToNormalTresspassDelayTime, 1);
  disk->iTwStopToNormalTresspassDelayTime = 0;
  validate(q);
  EXPECT_EQ(disk->iTwStopToNormalTresspassDelayTime, 0);
}

// Task 27 (sensitive-delay recovery) has its run time recomputed at a cycle only while the
// sensitive-delay rule is off (threshold 0); with it on, the task runs at its 100 ms interval.
TEST_F(PingTest, SensitiveDelayTaskIsRecomputedOnlyWithTheRuleOff) {
  LPM_ReliabilitySetCfg("sdd_threshold", 500);
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(27, 5000), MPI_RET_OK);
  LPM_INTF_PingNeedUpdateTaskTime(27);
  Cycle();
  EXPECT_EQ(Entry(27)->iTimeCount.load(), 4900) << "not recomputed";
  LPM_ReliabilitySetCfg("sdd_threshold", 0);
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(27, 5000), MPI_RET_OK);
  LPM_INTF_PingNeedUpdateTaskTime(27);
  Cycle();
  EXPECT_NE(Entry(27)->iTimeCount.load(), 4900) << "recomputed";
}

}  // namespace
}  // namespace pingtest
