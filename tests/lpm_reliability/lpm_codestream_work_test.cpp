// One link-test work: rounds per data amount, the judgement of each command in and out of timeout
// checking, failures by test type, the success rule and the successful end, and the stop that
// gives every entry back.
#include <gtest/gtest.h>

#include "lpm_array.h"
#include "lpm_reliab.h"
#include "lpm_reliability_fixture.h"
#include "mpi_test_env.h"
#include "vds_driver.h"
#include "vds_scsi_builders.h"
#include "vlm_cmd.h"
#include "lpm_cmd.h"

namespace reltest {
namespace {

using mpitest::KlogMark;

// Each test takes a path from the fixture, starts a test of type A or M on it, scripts the array's
// answer in g_answer and calls LPM_ReliabilityCSDoDetect by hand, so one call is one work.
// StepSeconds moves the clock between works. Outcomes are read back from the atomics of the
// physical and logic paths, from the stream counters and from the log lines written since a
// KlogMark. Two tests go below that level and feed the judgement and the success rule with fields
// set by hand.
constexpr uint32_t A = LPM_DETECT_START_AUTO, M = LPM_DETECT_START_MANUAL;

uint32_t Io(LPM_PHYPATH_T* p) { return static_cast<uint32_t>(MPI_AtomicRead(&p->stPhyPathIoState)); }
uint32_t Io(LPM_PATH_T* p) { return static_cast<uint32_t>(MPI_AtomicRead(&p->stPathIoState)); }

TEST_F(RelTest, RoundsFollowDataAmountAndBlockLength) {
  // The rounds are amount / csLen rounded down, but at least one: 24 / 8 = 3, 127 / 3 = 42, and 5
  // / 8 = 0 is raised to 1. Block length 0 gives no round at all.
  struct Case {
    uint32_t csLen, amount, rounds;
  } cases[] = {{8, 24, 3}, {8, 5, 1}, {10, 1280, 128}, {3, 127, 42}, {0, 1280, 0}};
  // Counts up per case, so every case gets an initiator port name of its own.
  uint32_t n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.csLen) + " KiB blocks, " + std::to_string(c.amount) + " KiB");
    LPM_PATH_T* p = TestPath(n++, QRV_PHYPATH_IO_NORMAL, c.csLen);
    // Manual, because an automatic test on a normal path succeeds before its first round and would
    // send nothing.
    Start(p->pstPhyPath, M);
    // SetUp clears the counters once per test, not per case; without this the rounds of earlier
    // cases would add up.
    g_sendStreams = g_receiveStreams = 0;
    LPM_ReliabilityCSDoDetect(p->pstPhyPath, c.amount);
    EXPECT_EQ(static_cast<uint32_t>(g_sendStreams), c.rounds);
    EXPECT_EQ(static_cast<uint32_t>(g_receiveStreams), c.rounds);
    EXPECT_EQ(p->pstPhyPath->pstLgcPathForCheck, p) << "the chosen logic path stays for the next work";
    // Ends the manual test before the next case; the cancel must also give back the logic path
    // that the work kept.
    LPM_ReliabilityCSCancelManual(p->pstPhyPath);
    EXPECT_EQ(p->pstPhyPath->pstLgcPathForCheck, nullptr);
  }
}

// One finished command: the physical path's state before, the answer written into the command, the
// expected verdict and the state after.
struct JudgeCase {
  const char* name;
  uint32_t io;
  uint8_t drv, status, senseKey;
  MPI_RESULT_E result;
  uint32_t ioAfter;
};

TEST_F(RelTest, JudgementByDriverStatusInAndOutOfTimeoutChecking) {
  // Outside timeout checking the verdict changes but the state never does. Inside it, driver
  // status 4 and 9 end the checking with TIMEOUT and 13 ends it with NORMAL, all three as
  // failures, while 5, a failure elsewhere, passes and leaves the checking on. With scsi status 2
  // the sense key decides: 6 gives 1025, 3 gives a plain failure.
  const JudgeCase cases[] = {
      {"ok", QRV_PHYPATH_IO_NORMAL, 1, 0, 0, MPI_RET_OK, QRV_PHYPATH_IO_NORMAL},
      {"unit attention", QRV_PHYPATH_IO_NORMAL, 1, 2, 6, static_cast<MPI_RESULT_E>(1025), QRV_PHYPATH_IO_NORMAL},
      {"check condition", QRV_PHYPATH_IO_NORMAL, 1, 2, 3, MPI_RET_FAIL, QRV_PHYPATH_IO_NORMAL},
      {"hba timeout", QRV_PHYPATH_IO_NORMAL, 4, 0, 0, static_cast<MPI_RESULT_E>(1036), QRV_PHYPATH_IO_NORMAL},
      {"aborted", QRV_PHYPATH_IO_TIMEOUT, 9, 0, 0, static_cast<MPI_RESULT_E>(1036), QRV_PHYPATH_IO_TIMEOUT},
      {"phypath error", QRV_PHYPATH_IO_NORMAL, 13, 0, 0, MPI_RET_FAIL, QRV_PHYPATH_IO_NORMAL},
      {"device not open", QRV_PHYPATH_IO_NORMAL, 19, 0, 0, MPI_RET_OK, QRV_PHYPATH_IO_NORMAL},
      {"hba error", QRV_PHYPATH_IO_NORMAL, 5, 0, 0, MPI_RET_FAIL, QRV_PHYPATH_IO_NORMAL},
      {"checking, timeout", QRV_PHYPATH_IO_TIMEOUTCHECKING, 4, 0, 0, MPI_RET_FAIL, QRV_PHYPATH_IO_TIMEOUT},
      {"checking, aborted", QRV_PHYPATH_IO_TIMEOUTCHECKING, 9, 0, 0, MPI_RET_FAIL, QRV_PHYPATH_IO_TIMEOUT},
      {"checking, phypath error", QRV_PHYPATH_IO_TIMEOUTCHECKING, 13, 0, 0, MPI_RET_FAIL, QRV_PHYPATH_IO_NORMAL},
      {"checking, ok", QRV_PHYPATH_IO_TIMEOUTCHECKING, 1, 0, 0, MPI_RET_OK, QRV_PHYPATH_IO_TIMEOUTCHECKING},
      {"checking, hba error", QRV_PHYPATH_IO_TIMEOUTCHECKING, 5, 0, 0, MPI_RET_OK, QRV_PHYPATH_IO_TIMEOUTCHECKING},
  };
  LPM_PATH_T* p = TestPath(1);
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One path serves all cases, so both states are set anew each time: "checking, timeout" leaves
    // them at TIMEOUT, and the next case would otherwise start outside timeout checking.
    MPI_AtomicSet(&p->pstPhyPath->stPhyPathIoState, static_cast<int32_t>(c.io));
    MPI_AtomicSet(&p->stPathIoState, static_cast<int32_t>(c.io == QRV_PHYPATH_IO_TIMEOUTCHECKING ? 19 : c.io));
    VLM_CMD_T* cmd = VDS_ScsiBuildSpecificCmdWithType(VDS_BUILD_SEND_STREAM, p, nullptr);
    ASSERT_NE(cmd, nullptr);
    // The judgement is handed nothing but the command, so the path has to be reachable from it.
    cmd->pstLpmCmd->pstPath = p;
    cmd->ucDrvStatus = c.drv;
    cmd->stScsi.ucScsiStatus = c.status;
    cmd->stScsi.ucSenseKey = c.senseKey;
    KlogMark mark;
    EXPECT_EQ(LPM_ReliabilityCodeStreamIoDone(cmd), c.result);
    // The judgement does not free the command; the test built it and gives it back.
    LPM_INTF_ScsiCodeStreamCmdFree(cmd);
    EXPECT_EQ(Io(p->pstPhyPath), c.ioAfter);
    if (c.io == QRV_PHYPATH_IO_TIMEOUTCHECKING && c.ioAfter != c.io) {
      EXPECT_EQ(Io(p), c.ioAfter) << "the logic paths follow";
    }
    // The line belongs to the change from timeout checking to TIMEOUT alone. The mark is made per
    // case, so lines of earlier cases are not counted.
    EXPECT_EQ(mark.Count("Physical path becomes timeout degrade"),
              c.io == QRV_PHYPATH_IO_TIMEOUTCHECKING && c.ioAfter == QRV_PHYPATH_IO_TIMEOUT ? 1 : 0);
  }
}

struct RuleCase {
  const char* name;
  uint32_t type, io;
  uint8_t overOneTime;
  // Both times are in seconds; elapsed is how long ago the test period began.
  uint64_t duration;
  uint64_t elapsed;
  bool finished;
};

TEST_F(RelTest, SuccessRuleByTypeStateAndLeastTime) {
  // Least times as the table pins them: an automatic test needs 0 s on a normal path, 30 s after a
  // first timeout with duration 30, and 1800 s once bTimeoutOverOneTime is set, even with duration
  // 60. Intermittent needs 1800 s. A manual test needs 180 s in either state tried, and type none
  // does not finish even after 5000 s.
  const RuleCase cases[] = {
      {"auto, normal at once", A, QRV_PHYPATH_IO_NORMAL, 0, 0, 0, true},
      {"auto timeout, 29 s", A, QRV_PHYPATH_IO_TIMEOUT, 0, 30, 29, false},
      {"auto timeout, 30 s", A, QRV_PHYPATH_IO_TIMEOUT, 0, 30, 30, true},
      {"auto timeout again, duration short", A, QRV_PHYPATH_IO_TIMEOUT, 1, 60, 1799, false},
      {"auto timeout again, 1800 s", A, QRV_PHYPATH_IO_TIMEOUT, 1, 60, 1800, true},
      {"auto checking, duration long", A, QRV_PHYPATH_IO_TIMEOUTCHECKING, 0, 100, 99, false},
      {"auto intermittent, below ied_recover_time", A, QRV_PHYPATH_IO_INTERMITTENT, 0, 0, 1799, false},
      {"auto intermittent, ied_recover_time", A, QRV_PHYPATH_IO_INTERMITTENT, 0, 0, 1800, true},
      {"auto failback, 30 s", A, QRV_PHYPATH_IO_FAILBACK, 0, 0, 30, true},
      {"manual, 179 s", M, QRV_PHYPATH_IO_NORMAL, 0, 0, 179, false},
      {"manual, 180 s", M, QRV_PHYPATH_IO_TIMEOUT, 0, 0, 180, true},
      {"none", LPM_DETECT_START_NONE, QRV_PHYPATH_IO_NORMAL, 0, 0, 5000, false},
  };
  LPM_PHYPATH_T* phy = TestPath(1)->pstPhyPath;
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    MPI_TIME_T now{};
    MPI_GetPowerOnTime(&now);
    // The start time below is an unsigned subtraction. With 100 s of power-on time and 1799 s
    // elapsed it would wrap to a huge value, so the clock is first moved to 1899 s and read again,
    // which gives a start of 100.
    if (now.ullSeconds < c.elapsed) StepSeconds(c.elapsed);
    MPI_GetPowerOnTime(&now);
    MPI_AtomicSet(&phy->stPhyPathDetectStartType, static_cast<int32_t>(c.type));
    MPI_AtomicSet(&phy->stPhyPathIoState, static_cast<int32_t>(c.io));
    phy->bTimeoutOverOneTime = c.overOneTime;
    phy->ulTimeoutRecoverDuration = c.duration;
    phy->stLinkErrorDetectStartTime = {now.ullSeconds - c.elapsed, 0};
    EXPECT_EQ(LPM_ReliabilityIsPhyPathCodeStreamSuccessFinished(phy), c.finished);
  }
  MPI_TIME_T now{};
  MPI_GetPowerOnTime(&now);
  // An automatic test on a normal path needs no time at all, so only the start time ahead of the
  // clock can hold back success here. A pause uses this: it moves the start time forward.
  phy->stLinkErrorDetectStartTime = {now.ullSeconds + 10, 0};
  MPI_AtomicSet(&phy->stPhyPathDetectStartType, static_cast<int32_t>(A));
  MPI_AtomicSet(&phy->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
  EXPECT_FALSE(LPM_ReliabilityIsPhyPathCodeStreamSuccessFinished(phy)) << "start time in the future (paused)";
  // The type was set without Start, so it is also taken back by hand.
  MPI_AtomicSet(&phy->stPhyPathDetectStartType, static_cast<int32_t>(LPM_DETECT_START_NONE));
}

TEST_F(RelTest, ManualTestOnNormalPathSucceedsAfter180sWithoutStateChange) {
  LPM_PATH_T* p = TestPath(1, QRV_PHYPATH_IO_NORMAL);
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  Start(phy, M);
  KlogMark mark;
  // The works run at 0, 10, ... 170 s, all short of the 180 s a manual test needs. The last step
  // brings the clock to 180 s, so the work after the loop is the first that may succeed.
  for (int i = 0; i < 18; ++i) {
    LPM_ReliabilityCSDoDetect(phy, 1280);
    ASSERT_EQ(Step(phy), LPM_PATH_CHECK_STEP_CHECKING) << "round " << i;
    StepSeconds(10);
  }
  EXPECT_GT(MPI_AtomicRead(&phy->stLinkErrorDetectSuccessCount), 0);
  LPM_ReliabilityCSDoDetect(phy, 1280);
  EXPECT_EQ(Type(phy), LPM_DETECT_START_NONE);
  EXPECT_EQ(Step(phy), LPM_PATH_CHECK_STEP_SUCCEED);
  EXPECT_EQ(Shown(phy), LPM_PATH_CHECK_STEP_SUCCEED);
  EXPECT_EQ(Io(phy), QRV_PHYPATH_IO_NORMAL);
  EXPECT_EQ(mark.Count("Detecting succeed"), 1);
  // The path was normal from the start, so success must not report a change of state.
  EXPECT_EQ(mark.Count("Physical path becomes normal"), 0);
  EXPECT_EQ(phy->pstLgcPathForCheck, nullptr);
  EXPECT_FALSE(LPM_ReliabilityCSOnTaskList(phy));
}

TEST_F(RelTest, UnitAttentionNeitherFailsNorCounts) {
  LPM_PATH_T* p = TestPath(1, QRV_PHYPATH_IO_NORMAL);
  Start(p->pstPhyPath, M);
  // The same triple as the "unit attention" case of the judgement table, which yields 1025 and not
  // a failure.
  g_answer = Answer{1, 2, 6};
  LPM_ReliabilityCSDoDetect(p->pstPhyPath, 16);
  // Both rounds are sent: a unit attention in the first does not end the work.
  EXPECT_EQ(g_sendStreams, 2);
  EXPECT_EQ(g_receiveStreams, 0) << "the receive follows only a send that passed";
  EXPECT_EQ(MPI_AtomicRead(&p->pstPhyPath->stLinkErrorDetectSuccessCount), 0);
  EXPECT_EQ(Step(p->pstPhyPath), LPM_PATH_CHECK_STEP_CHECKING);
}

TEST_F(RelTest, HangDuringTimeoutCheckingThenRecovery) {
  LPM_PATH_T* p = TestPath(1, QRV_PHYPATH_IO_TIMEOUTCHECKING);
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  Start(phy, A);
  KlogMark mark;
  g_answer = Answer{4, 0, 0};
  // Moves the clock away from the start of the test, so that the check for a start time equal to
  // now can only pass if the failure really began a new period.
  StepSeconds(5);
  LPM_ReliabilityCSDoDetect(phy, 127);
  EXPECT_EQ(Io(phy), QRV_PHYPATH_IO_TIMEOUT) << "the first timed-out round ends timeout checking";
  EXPECT_EQ(Io(p), QRV_PATH_IO_TIMEOUT);
  EXPECT_EQ(Step(phy), LPM_PATH_CHECK_STEP_CHECKING) << "an ordinary failure: new period";
  MPI_TIME_T now{};
  MPI_GetPowerOnTime(&now);
  EXPECT_EQ(phy->stLinkErrorDetectStartTime.ullSeconds, now.ullSeconds);
  // The failed send ends the work; the other rounds that 127 KiB would allow are not sent.
  EXPECT_EQ(g_sendStreams, 1);
  // The same answer now meets a path already in TIMEOUT, where it is judged 1036 instead of a
  // plain failure, and that leads to the pause.
  LPM_ReliabilityCSDoDetect(phy, 127);
  EXPECT_EQ(Step(phy), LPM_PATH_CHECK_STEP_WAITING) << "the next timeout pauses the test";
  EXPECT_EQ(phy->stLinkErrorDetectStartTime.ullSeconds, now.ullSeconds + 600);
  EXPECT_EQ(phy->pstLgcPathForCheck, nullptr) << "a pause gives the logic path back";
  // One line for two timeouts: the second found the path in TIMEOUT already.
  EXPECT_EQ(mark.Count("Physical path becomes timeout degrade"), 1);

  // The link is healthy again: after the pause the test runs its required time (30 s here).
  g_answer = Answer{};
  // One second beyond the 600 s pause, so the start time is no longer ahead of the clock.
  StepSeconds(601);
  // The step goes from waiting back to checking in this call, not by the passing of time alone; it
  // has to come before the next work.
  LPM_ReliabilityCSUpdateTaskCheckStep();
  ASSERT_EQ(Step(phy), LPM_PATH_CHECK_STEP_CHECKING);
  // Good rounds alone are not enough: this work comes before the 30 s are over, so the path stays
  // in TIMEOUT.
  LPM_ReliabilityCSDoDetect(phy, 127);
  EXPECT_EQ(Io(phy), QRV_PHYPATH_IO_TIMEOUT);
  StepSeconds(30);
  LPM_ReliabilityCSDoDetect(phy, 127);
  EXPECT_EQ(Io(phy), QRV_PHYPATH_IO_NORMAL);
  EXPECT_EQ(Io(p), QRV_PATH_IO_NORMAL);
  EXPECT_EQ(Step(phy), LPM_PATH_CHECK_STEP_SUCCEED);
  EXPECT_EQ(mark.Count("Detecting succeed"), 1);
  EXPECT_EQ(mark.Count("Physical path becomes normal"), 1);
  EXPECT_EQ(phy->pstArray->bIsArrayChanged, 1);
}

TEST_F(RelTest, SuccessKeepsBusyAndHighLatencyLogicPaths) {
  LPM_PATH_T* a = TestPath(1, QRV_PHYPATH_IO_INTERMITTENT);
  lpmtest::PortSpec port;
  // The name TestPath builds for n = 1, so that the two further LUNs share the physical path of a;
  // the assertion below confirms it for b.
  port.ini = "21000024ff3a1b01";
  LPM_PATH_T* b = AttachedPath(2, "ARRAY-SN-0001", 0, port);
  LPM_PATH_T* c = AttachedPath(3, "ARRAY-SN-0001", 0, port);
  ASSERT_EQ(b->pstPhyPath, a->pstPhyPath);
  MPI_AtomicSet(&a->stPathIoState, QRV_PATH_IO_INTERMITTENT);
  MPI_AtomicSet(&b->stPathIoState, QRV_PATH_IO_BUSY);
  MPI_AtomicSet(&c->stPathIoState, QRV_PATH_IO_HIGH_LATENCY);
  LPM_PHYPATH_T* phy = a->pstPhyPath;
  Start(phy, A);
  // An intermittent path needs 1800 s; a single good work after that ends the test.
  StepSeconds(1800);
  LPM_ReliabilityCSDoDetect(phy, 127);
  EXPECT_EQ(Io(phy), QRV_PHYPATH_IO_NORMAL);
  EXPECT_EQ(Io(a), QRV_PATH_IO_NORMAL);
  // Success resets only the logic path that was intermittent. Busy and high latency are states of
  // the logic path's own, which a good link does not disprove.
  EXPECT_EQ(Io(b), QRV_PATH_IO_BUSY);
  EXPECT_EQ(Io(c), QRV_PATH_IO_HIGH_LATENCY);
}

TEST_F(RelTest, AutomaticTestEndsWhenPathIsNormalAgain) {
  LPM_PATH_T* p = TestPath(1, QRV_PHYPATH_IO_TIMEOUT);
  Start(p->pstPhyPath, A);
  // Set after Start, as if the path had recovered by other means while its test was waiting for a
  // work.
  MPI_AtomicSet(&p->pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
  LPM_ReliabilityCSDoDetect(p->pstPhyPath, 127);
  EXPECT_EQ(g_sendStreams, 0) << "seen before the first round";
  EXPECT_EQ(Step(p->pstPhyPath), LPM_PATH_CHECK_STEP_SUCCEED);
}

TEST_F(RelTest, FailedManualTestContinuesAsPausedAutomaticTest) {
  LPM_PATH_T* p = TestPath(1, QRV_PHYPATH_IO_TIMEOUT);
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  Start(phy, M);
  g_answer = Answer{9, 0, 0};
  LPM_ReliabilityCSDoDetect(phy, 1280);
  // The shown step keeps the failure of the manual test, while the working step already belongs to
  // the automatic test that follows it.
  EXPECT_EQ(Shown(phy), LPM_PATH_CHECK_STEP_FAIL);
  EXPECT_EQ(Type(phy), A);
  EXPECT_EQ(Step(phy), LPM_PATH_CHECK_STEP_WAITING);
  EXPECT_TRUE(LPM_ReliabilityCSOnTaskList(phy));
  // Another failure of an automatic test restarts its period.
  MPI_AtomicSet(&phy->stPathCheckStep, LPM_PATH_CHECK_STEP_CHECKING);
  // Driver status 5 is a failure but no timeout, so it restarts the period where a timeout would
  // pause the test.
  g_answer = Answer{5, 0, 0};
  StepSeconds(3);
  LPM_ReliabilityCSDoDetect(phy, 127);
  MPI_TIME_T now{};
  MPI_GetPowerOnTime(&now);
  EXPECT_EQ(Step(phy), LPM_PATH_CHECK_STEP_CHECKING);
  EXPECT_EQ(phy->stLinkErrorDetectStartTime.ullSeconds, now.ullSeconds);
}

TEST_F(RelTest, StopBeforeRemovalGivesChosenPathsBack) {
  LPM_PATH_T* p = TestPath(1, QRV_PHYPATH_IO_TIMEOUT);
  Start(p->pstPhyPath, A);
  // The work leaves its chosen logic path in place for the next one, which is the state the
  // release has to undo.
  LPM_ReliabilityCSDoDetect(p->pstPhyPath, 8);
  ASSERT_EQ(p->pstPhyPath->pstLgcPathForCheck, p);
  LPM_ReliabilityCSReleaseAll();
  EXPECT_EQ(p->pstPhyPath->pstLgcPathForCheck, nullptr);
  EXPECT_FALSE(LPM_ReliabilityCSOnTaskList(p->pstPhyPath));
  // The fixture's removal of the path and the physical path waits on their remove locks: a kept
  // entry would hang here.
}

}  // namespace
}  // namespace reltest

namespace reltest {
namespace {

TEST_F(RelTest, DetachOfPhysicalPathEndsItsTest) {
  LPM_PATH_T* p = TestPath(1, QRV_PHYPATH_IO_TIMEOUT);
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  // Read before the detach, because phy must not be touched after it; the checks that follow use
  // only the log and a global atomic.
  const uint32_t id = phy->uiPhyPathId;
  Start(phy, LPM_DETECT_START_AUTO);
  // The logic path goes first, so the detach meets a physical path held only by its running test.
  DropPath(p);
  mpitest::KlogMark mark;
  LPM_INTF_PMPhyPathDetach(id, 0);  // would wait for the task list's entry for ever
  EXPECT_EQ(mark.Count("Set checkstep to {106}"), 1);
  EXPECT_EQ(MPI_AtomicRead(LPM_GetDetectRunningAtomic()), 0);
}

}  // namespace
}  // namespace reltest
