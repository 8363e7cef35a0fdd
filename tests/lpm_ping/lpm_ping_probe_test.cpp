// Probes and their decisions over a scripted vendor driver and transport: the attach test's
// tries, validation outcomes with the unit-attention re-test, the "too long time" line, the
// physical path decisions (three strikes, host adapter codes, failed path coming back) and the
// idle-path test per action. Every probe gives back its hold, its reference and its command:
// the fixture's remove-lock removal and memory check fail otherwise.
#include "lpm_ping_probe_fixture.h"

namespace pingtest {
namespace {

using lpmtest::LogCount;
using mpitest::KlogMark;

// Each test scripts g_answer, calls one probe entry point and compares the resulting path, LUN and
// physical path states, the number of sends and the log lines with what that answer should cause.
// The scripted transport answers during the send, so the outcome can be read as soon as the call
// returns. Most tables run all their cases on one path, so whatever a case leaves behind carries
// over unless the loop resets it.
TEST_F(ProbeTest, AttachTestRefusesOnlyAfterThreeFailoverAnswers) {
  LPM_PATH_T* p = Path();
  struct Case {
    const char* what;
    Answer answer;
    MPI_RESULT_E ret;
    int sends;
  };
  // Failing alone does not cause another try: the busy answer ends the test after one send with
  // the path accepted, while the failover answers are repeated up to the third send and then
  // refuse it.
  const Case cases[] = {
      {"answered", {}, MPI_RET_OK, 1},
      {"busy retry is usable", {VX_DRVRET_SUCCESS, 0x08, 0, QRV_ACT_BUSY_RETRY}, MPI_RET_OK, 1},
      {"link down three times", {VX_DRVRET_LINK_DOWN, 0, 0, QRV_ACT_FAILOVER_PHYPATH}, MPI_RET_FAIL, 3},
      {"failover path three times", {VX_DRVRET_PHBA_ERROR, 0, 0, QRV_ACT_FAILOVER_PATH}, MPI_RET_FAIL, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_answer = c.answer;
    // Transport only adds to the count; without the reset the second case would read 2 instead of
    // 1.
    g_sends = 0;
    EXPECT_EQ(LPM_INTF_PingPathSync(p), c.ret);
    EXPECT_EQ(g_sends, c.sends);
  }
  p->pstVendorDriver = &lpmtest::g_testVds;  // no builder
  KlogMark mark;
  // A missing builder has its own result, distinct from the MPI_RET_FAIL of a refused path.
  EXPECT_EQ(LPM_INTF_PingPathSync(p), MPI_RET_NO_MEMORY);
  EXPECT_EQ(LogCount(mark, "ERROR", "Building test unit ready cmd fail."), 1);
}

TEST_F(ProbeTest, ValidationMovesThePathByItsAnswer) {
  LPM_PATH_T* p = Path();
  struct Case {
    const char* what;
    uint32_t from;
    Answer answer;
    uint32_t to;
  };
  // Validation gives no second chance: QRV_ACT_RETRY_DEC fails an active path on its single send,
  // whereas the physical path test further down waits for a third strike with the same action.
  const Case cases[] = {
      {"active answers", QRV_PATH_ACTIVE, {}, QRV_PATH_ACTIVE},
      {"active loses its link", QRV_PATH_ACTIVE, {VX_DRVRET_LINK_DOWN, 0, 0, QRV_ACT_FAILOVER_PHYPATH}, QRV_PATH_FAILED},
      {"active with a device error", QRV_PATH_ACTIVE, {VX_DRVRET_PHBA_ERROR, 0, 0, QRV_ACT_RETRY_DEC}, QRV_PATH_FAILED},
      {"failed answers again", QRV_PATH_FAILED, {}, QRV_PATH_ACTIVE},
      {"failed stays failed", QRV_PATH_FAILED, {VX_DRVRET_CMD_TIMEOUT, 0, 0, QRV_ACT_TIMEOUT_RETRY}, QRV_PATH_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The start state is forced because cases leave the path changed: the second one ends failed,
    // and the third has to start active.
    MPI_AtomicSet(&p->stPathState, static_cast<int32_t>(c.from));
    g_answer = c.answer;
    g_sends = 0;
    KlogMark mark;
    EXPECT_EQ(LPM_ValidatePath(p), MPI_RET_OK);
    EXPECT_EQ(g_sends, 1);
    EXPECT_EQ(State(p), c.to);
    if (c.to == QRV_PATH_ACTIVE) {
      // A failed path whose physical path the lost link failed also says so for the physical path.
      EXPECT_GE(LogCount(mark, "INFO", "will become active."), 1);
      EXPECT_EQ(static_cast<uint32_t>(MPI_AtomicRead(&p->stLunState)), QRV_PATH_LUN_STATE_NORMAL);
    }
  }
  // Without a builder the path goes back to its state at once.
  p->pstVendorDriver = &lpmtest::g_testVds;
  KlogMark mark;
  EXPECT_EQ(LPM_ValidatePath(p), MPI_RET_NO_MEMORY);
  // The last table case left the path failed, which is why the log line names the failed state
  // both as the old status and as the one set.
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_FAILED));
  EXPECT_EQ(LogCount(mark, "WARN", "set path status {QRV_PATH_FAILED}because old path status is {QRV_PATH_FAILED}"), 1);
}

TEST_F(ProbeTest, AUnitAttentionIsRetestedAtOnceOnlyOnceInARow) {
  LPM_PATH_T* p = Path();
  g_answer = {VX_DRVRET_SUCCESS, 0x02, 0x06, QRV_ACT_RETRY_NO_DEC};
  MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
  // This call sends twice. The validation gets the unit attention, and the re-test gets the same
  // one because g_answer does not change, so the path ends failed. The limit of one re-test in a
  // row is what stops a constant unit attention from looping.
  EXPECT_EQ(LPM_ValidatePath(p), MPI_RET_OK);
  EXPECT_EQ(g_sends, 2) << "the failed-path test follows the unit attention at once";
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_FAILED));
  EXPECT_EQ(LPM_ValidatePath(p), MPI_RET_OK);
  EXPECT_EQ(g_sends, 3) << "a unit attention in a row waits for the next validation";
  g_answer = Answer{};
  // The good answer does two things: it brings the path back to active and it allows an immediate
  // re-test again.
  EXPECT_EQ(LPM_ValidatePath(p), MPI_RET_OK);
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_ACTIVE));
  g_answer = {VX_DRVRET_SUCCESS, 0x02, 0x06, QRV_ACT_RETRY_NO_DEC};
  g_sends = 0;
  EXPECT_EQ(LPM_ValidatePath(p), MPI_RET_OK);
  EXPECT_EQ(g_sends, 2) << "after an answer the next unit attention is re-tested again";
}

TEST_F(ProbeTest, AValidationStillCheckingWarnsEverySixtiethCall) {
  LPM_PATH_T* p = Path();
  // The state is forced to look as if a failed-path test were still out; with no probe to
  // complete, it stays that way for all the calls below.
  MPI_AtomicSet(&p->stPathState, QRV_PATH_FAILED_CHECKING);
  KlogMark mark;
  for (int i = 1; i <= 59; ++i) LPM_ValidatePath(p);
  EXPECT_EQ(LogCount(mark, "WARN", "is too long time"), 0);
  LPM_ValidatePath(p);
  EXPECT_EQ(LogCount(mark, "WARN", "Path status {QRV_PATH_FAILED_CHECKING} is too long time."), 1);
  // The log mark still covers the first warning, so a total of 2 means one more within calls 61 to
  // 120.
  for (int i = 0; i < 60; ++i) LPM_ValidatePath(p);
  EXPECT_EQ(LogCount(mark, "WARN", "is too long time"), 2);
  EXPECT_EQ(g_sends, 0) << "no second test while one is outstanding";
}

TEST_F(ProbeTest, ActivePhysicalPathFailsOnTheThirdStrikeAndASuccessResetsTheCount) {
  struct Case {
    const char* what;
    uint8_t drv;
    uint32_t phyAfter;
  };
  // The action is the same for all three, so the driver status alone decides whether the physical
  // path falls with the logic path: the two host adapter codes take it down, a command timeout
  // does not.
  const Case cases[] = {{"host adapter error", VX_DRVRET_PHBA_ERROR, LPM_PHYPATH_STATUS_FAILED},
                        {"host adapter busy", VX_DRVRET_PHBA_BUSY, LPM_PHYPATH_STATUS_FAILED},
                        {"another code", VX_DRVRET_CMD_TIMEOUT, LPM_PHYPATH_STATUS_ACTIVE}};
  uint8_t uuid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lpmtest::PortSpec port;
    // Each case gets its own disk and an initiator port ending in 1, 2 or 3, so it does not start
    // from a physical path that an earlier case failed.
    port.ini = "21000024ff3a1b0" + std::to_string(uuid);
    LPM_PATH_T* p = Path(uuid++, port);
    LPM_PHYPATH_T* phy = p->pstPhyPath;
    auto strike = [&] {
      g_answer = {c.drv, 0, 0, QRV_ACT_RETRY_DEC};
      LPM_PingSendInquiryToPath(p, QRV_PATH_ACTIVE);
    };
    // iRetries counts down from 3. Two strikes leave 1, the good answer puts it back to 3, two
    // more strikes leave the path active, and the third fails it and restores 3 for the next
    // round.
    strike();
    strike();
    EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_ACTIVE));
    EXPECT_EQ(p->iRetries, 1);
    g_answer = Answer{};
    LPM_PingSendInquiryToPath(p, QRV_PATH_ACTIVE);
    EXPECT_EQ(p->iRetries, 3);
    // Set after the good answer, so the counts below cover only the last three strikes and show
    // that the failure is logged once.
    KlogMark mark;
    strike();
    strike();
    EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_ACTIVE));
    strike();
    EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_FAILED));
    EXPECT_EQ(phy->uiPhyPathState, c.phyAfter);
    EXPECT_EQ(LogCount(mark, "INFO", "because retry times is reached"), 1);
    EXPECT_EQ(LogCount(mark, "ERROR", "will become failed."), 1);
    EXPECT_EQ(p->iRetries, 3);
  }
}

TEST_F(ProbeTest, PhysicalPathDecisionsByAction) {
  struct Case {
    const char* what;
    uint32_t pathState;  // the logic path the test goes through
    uint32_t phyBefore;
    Answer answer;
    uint32_t pathAfter;
    uint32_t phyAfter;
    // Null means that the case makes no demand on the log, not that the log must be empty.
    const char* line;
  };
  // A unit attention changes nothing here in either direction: an active path stays active and a
  // failed one stays failed, while validation fails the active one. Not steady fails the logic
  // path but leaves the physical path at 1.
  const Case cases[] = {
      {"active answers", QRV_PATH_ACTIVE, 1, {}, QRV_PATH_ACTIVE, 1, nullptr},
      {"active loses its link", QRV_PATH_ACTIVE, 1, {VX_DRVRET_LINK_DOWN, 0, 0, QRV_ACT_FAILOVER_PHYPATH},
       QRV_PATH_FAILED, 0, "will become failed."},
      {"active not steady", QRV_PATH_ACTIVE, 1, {VX_DRVRET_PHBA_ERROR, 0, 0, QRV_ACT_NOT_STEADY}, QRV_PATH_FAILED, 1,
       "Set stateForNotSteady of phyPath"},
      {"active unit attention", QRV_PATH_ACTIVE, 1, {VX_DRVRET_SUCCESS, 0x02, 0x06, QRV_ACT_RETRY_NO_DEC},
       QRV_PATH_ACTIVE, 1, "Unknown lpm ping path action code {58}"},
      {"failed answers", QRV_PATH_FAILED, 0, {}, QRV_PATH_ACTIVE, 1, "will become active."},
      {"failed unit attention", QRV_PATH_FAILED, 0, {VX_DRVRET_SUCCESS, 0x02, 0x06, QRV_ACT_RETRY_NO_DEC},
       QRV_PATH_FAILED, 0, "Unknown lpm ping path action code {58}"},
      {"failed still failing", QRV_PATH_FAILED, 0, {VX_DRVRET_LINK_DOWN, 0, 0, QRV_ACT_FAILOVER_PHYPATH},
       QRV_PATH_FAILED, 0, nullptr},
  };
  LPM_PATH_T* p = Path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MPI_AtomicSet(&p->stPathState, static_cast<int32_t>(c.pathState));
    p->pstPhyPath->uiPhyPathState = c.phyBefore;
    // The not-steady case needs this at 1, because the change is logged only when the answer turns
    // it off; the check after the loop starts from 0 and finds no such line.
    p->pstPhyPath->stateForNotSteady = 1;
    g_answer = c.answer;
    KlogMark mark;
    LPM_PingSendInquiryToPath(p, c.pathState);
    EXPECT_EQ(State(p), c.pathAfter);
    EXPECT_EQ(p->pstPhyPath->uiPhyPathState, c.phyAfter);
    if (c.line != nullptr) {
      EXPECT_GE(mark.Count(c.line), 1);
    }
  }
  // A second not-steady answer before any success is not counted again.
  MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
  p->pstPhyPath->stateForNotSteady = 0;
  g_answer = {VX_DRVRET_PHBA_ERROR, 0, 0, QRV_ACT_NOT_STEADY};
  KlogMark again;
  LPM_PingSendInquiryToPath(p, QRV_PATH_ACTIVE);
  EXPECT_EQ(again.Count("to false."), 0);
}

TEST_F(ProbeTest, IdlePathTestDecidesByAction) {
  struct Case {
    const char* what;
    Answer answer;
    uint32_t ioBefore;
    uint32_t state;
    uint32_t lun;
    uint32_t ioAfter;
  };
  // The LUN state tells the failures apart. Failover path and device path leave a LUN fault on the
  // failed path, while failover phypath fails the path and keeps its LUN state normal. The second
  // case shows that a good answer also turns a not-ready IO state back to normal.
  const Case cases[] = {
      {"answers", {}, QRV_PATH_IO_NORMAL, QRV_PATH_ACTIVE, QRV_PATH_LUN_STATE_NORMAL, QRV_PATH_IO_NORMAL},
      {"not ready ends", {}, QRV_PATH_IO_NOT_READY, QRV_PATH_ACTIVE, QRV_PATH_LUN_STATE_NORMAL, QRV_PATH_IO_NORMAL},
      {"busy is no failure", {VX_DRVRET_SUCCESS, 0x08, 0, QRV_ACT_BUSY_RETRY}, QRV_PATH_IO_NORMAL, QRV_PATH_ACTIVE,
       QRV_PATH_LUN_STATE_NORMAL, QRV_PATH_IO_NORMAL},
      {"failover path", {VX_DRVRET_PHBA_ERROR, 0, 0, QRV_ACT_FAILOVER_PATH}, QRV_PATH_IO_NORMAL, QRV_PATH_FAILED,
       QRV_PATH_LUN_STATE_FAULT, QRV_PATH_IO_NORMAL},
      {"device path", {VX_DRVRET_DEV_PATH_ERROR, 0, 0, QRV_ACT_FAILOVER_DEV_PATH}, QRV_PATH_IO_NORMAL,
       QRV_PATH_FAILED, QRV_PATH_LUN_STATE_FAULT, QRV_PATH_IO_NORMAL},
      {"failover phypath", {VX_DRVRET_LINK_DOWN, 0, 0, QRV_ACT_FAILOVER_PHYPATH}, QRV_PATH_IO_NORMAL,
       QRV_PATH_FAILED, QRV_PATH_LUN_STATE_NORMAL, QRV_PATH_IO_NORMAL},
  };
  LPM_PATH_T* p = Path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failing case leaves the path failed and may leave marks on it. Without these resets the
    // device path case would start with the failed state and LUN fault of the case before it, and
    // would pass without proving anything.
    MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
    MPI_AtomicSet(&p->stLunState, QRV_PATH_LUN_STATE_NORMAL);
    MPI_AtomicSet(&p->stPathIoState, static_cast<int32_t>(c.ioBefore));
    p->bDevLinkDownFlag = 0;
    p->bLinkDownFlag = 0;
    g_answer = c.answer;
    p->bIfHaveActiveIO = 0;
    EXPECT_EQ(LPM_PingDetectActiveLogicPath(p), 3001);
    EXPECT_EQ(State(p), c.state);
    EXPECT_EQ(static_cast<uint32_t>(MPI_AtomicRead(&p->stLunState)), c.lun);
    EXPECT_EQ(static_cast<uint32_t>(MPI_AtomicRead(&p->stPathIoState)), c.ioAfter);
  }
  // Not steady fails the path and brings the physical path test forward without postponing it.
  MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
  g_answer = {VX_DRVRET_PHBA_ERROR, 0, 0, QRV_ACT_NOT_STEADY};
  EXPECT_EQ(LPM_PingDetectActiveLogicPath(p), 3001);
  EXPECT_EQ(State(p), static_cast<uint32_t>(QRV_PATH_FAILED));
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(1), 3000);
  // The not-steady answer can only shorten the wait of task 1: above it ended at 3000, but with
  // 1000 left it stays at 1000 instead of being pushed back to 3000.
  ASSERT_EQ(LPM_INTF_PingSetTaskTimeCount(1, 1000), MPI_RET_OK);
  // The previous answer failed the path, so it is made active again before the same test is
  // repeated.
  MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
  EXPECT_EQ(LPM_PingDetectActiveLogicPath(p), 3001);
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(1), 1000);
  MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
}

}  // namespace
}  // namespace pingtest
