// The link-test manager: start, stop and pause with their refusals, the data amounts of a pass,
// the promotion of waiting manual tests and the resumption of paused ones.
#include <gtest/gtest.h>

#include "lpm_array.h"
#include "lpm_reliab.h"
#include "lpm_reliability_fixture.h"
#include "mpi_test_env.h"

namespace reltest {
namespace {

using mpitest::KlogMark;

// Reads the manager's counter of tests under way. The tests below compare it with the number of
// listed tests, waiting and paused ones included.
uint32_t Count() { return static_cast<uint32_t>(MPI_AtomicRead(LPM_GetDetectRunningAtomic())); }

struct StartCase {
  const char* name;
  bool capable;
  uint8_t enable;
  uint32_t io;
  bool other;      // another physical path is already under test
  uint32_t prior;  // type started before on the same physical path (0: none)
  uint32_t request;
  // Expected results: the type of test the path ends up with, its real step and the step shown to
  // the user. The shown step follows the real one only for a manual test. In "disabled, auto" the
  // real step becomes IGN while the shown one stays INIT.
  uint32_t type, step, shown;
  bool listed;
};

constexpr uint32_t N = LPM_DETECT_START_NONE, A = LPM_DETECT_START_AUTO, M = LPM_DETECT_START_MANUAL;
constexpr uint32_t INIT = LPM_PATH_CHECK_STEP_INIT, CHK = LPM_PATH_CHECK_STEP_CHECKING,
                   WAIT = LPM_PATH_CHECK_STEP_WAITING, IGN = LPM_PATH_CHECK_STEP_IGNORE;

// The first five rows are refused starts, which leave type N and step IGN. In the rows with a
// prior test, a manual request takes over an automatic test and then waits even though no other
// path is under test, while an automatic request leaves a manual test as it was.
const StartCase kStarts[] = {
    {"no capability, manual", false, 1, QRV_PHYPATH_IO_NORMAL, false, 0, M, N, IGN, IGN, false},
    {"disabled, auto", true, 0, QRV_PHYPATH_IO_TIMEOUT, false, 0, A, N, IGN, INIT, false},
    {"not steady, manual", true, 1, QRV_PHYPATH_IO_NOT_STEADY, false, 0, M, N, IGN, IGN, false},
    {"high latency, auto", true, 1, QRV_PHYPATH_IO_HIGH_LATENCY, false, 0, A, N, IGN, INIT, false},
    {"potential fault, auto", true, 1, QRV_PHYPATH_IO_POTENTIAL_FAULT, false, 0, A, N, IGN, INIT, false},
    {"auto alone", true, 1, QRV_PHYPATH_IO_TIMEOUTCHECKING, false, 0, A, A, CHK, INIT, true},
    {"manual alone", true, 1, QRV_PHYPATH_IO_NORMAL, false, 0, M, M, CHK, CHK, true},
    {"manual behind others", true, 1, QRV_PHYPATH_IO_FAILBACK, true, 0, M, M, WAIT, WAIT, true},
    {"auto beside others", true, 1, QRV_PHYPATH_IO_INTERMITTENT, true, 0, A, A, CHK, INIT, true},
    {"auto on auto", true, 1, QRV_PHYPATH_IO_TIMEOUT, false, A, A, A, CHK, INIT, true},
    {"manual on auto", true, 1, QRV_PHYPATH_IO_TIMEOUT, false, A, M, M, WAIT, WAIT, true},
    {"auto on manual", true, 1, QRV_PHYPATH_IO_TIMEOUT, false, M, A, M, CHK, CHK, true},
    {"unsupported ends a test", false, 1, QRV_PHYPATH_IO_TIMEOUT, false, A, A, N, IGN, INIT, false},
};

TEST_F(RelTest, StartFollowsSupportListAndTypeOrder) {
  for (const StartCase& c : kStarts) {
    SCOPED_TRACE(c.name);
    LPM_PATH_T* other = c.other ? TestPath(9, QRV_PHYPATH_IO_TIMEOUT) : nullptr;
    if (other != nullptr) Start(other->pstPhyPath, A);
    LPM_PATH_T* p = TestPath(1, c.io);
    LPM_PHYPATH_T* phy = p->pstPhyPath;
    // The earlier test has to start before the enable flag and capabilities change. In
    // "unsupported ends a test" it starts on a capable array, and the second start then finds the
    // support gone and ends it.
    if (c.prior != 0) Start(phy, c.prior);
    LPM_WriteLockForArraysListRwLock();
    phy->bIsPhyPathEnable = c.enable;
    if (!c.capable) {
      phy->pstArray->scsiCapability = 0;
      phy->pstArray->nvmeCapability = 0;
    }
    LPM_UnLockForArraysListRwLock();
    Start(phy, c.request);
    EXPECT_EQ(Type(phy), c.type);
    EXPECT_EQ(Step(phy), c.step);
    EXPECT_EQ(Shown(phy), c.shown);
    EXPECT_EQ(LPM_ReliabilityCSOnTaskList(phy), c.listed);
    // A path counts once however often it is started: "auto on auto" gives 1, not 2. "manual
    // behind others" gives 2, since a waiting test counts as well.
    EXPECT_EQ(Count(), (c.listed ? 1u : 0u) + (other != nullptr ? 1u : 0u));
    // A fresh manager for the next case: the stop gives every entry back.
    LPM_ReliabilityCSFini();
    MPI_AtomicSet(LPM_GetDetectRunningAtomic(), 0);
    ASSERT_EQ(LPM_ReliabilityCSInit(), MPI_RET_OK);
    // The paths go only after the old manager has given up its entries for them; the next row uses
    // the ids 1 and 9 again.
    DropPath(p);
    if (other != nullptr) DropPath(other);
  }
}

TEST_F(RelTest, StopAndPauseRefuseWhatTheyMayNotDo) {
  LPM_PHYPATH_T* phy = TestPath(1, QRV_PHYPATH_IO_TIMEOUT)->pstPhyPath;
  LPM_PHYPATH_T* idle = TestPath(2, QRV_PHYPATH_IO_TIMEOUT)->pstPhyPath;
  Start(phy, A);
  KlogMark mark;
  LPM_WriteLockForCSRwLock();
  // A stop accepts only a final step. Each of these three values is refused with one log line, and
  // the test goes on unchanged, as the checks on type and list show.
  for (int32_t step : {101, 102, 103}) LPM_ReliabilitySetPhyPathDetectStop(phy, step);
  // SUCCEED is a valid final step, but no test was started on this path, so the stop is refused
  // with a different message.
  LPM_ReliabilitySetPhyPathDetectStop(idle, LPM_PATH_CHECK_STEP_SUCCEED);
  LPM_UnLockForCSRwLock();
  EXPECT_EQ(mark.Count("while stop detecting"), 3);
  EXPECT_EQ(mark.Count("Not allow to stop non-detecing path"), 1);
  EXPECT_EQ(Type(phy), A);
  EXPECT_TRUE(LPM_ReliabilityCSOnTaskList(phy));

  // Pause only from CHECKING: the first pause holds, the second is refused.
  LPM_WriteLockForCSRwLock();
  LPM_ReliabilitySetPhyPathDetectPause(phy, LPM_PATH_CHECK_STEP_WAITING);
  const uint64_t start = phy->stLinkErrorDetectStartTime.ullSeconds;
  LPM_ReliabilitySetPhyPathDetectPause(phy, LPM_PATH_CHECK_STEP_WAITING);
  LPM_UnLockForCSRwLock();
  EXPECT_EQ(mark.Count("cann't change to"), 1);
  EXPECT_EQ(Step(phy), WAIT);
  MPI_TIME_T now{};
  MPI_GetPowerOnTime(&now);
  // A pause puts the start time 600 s into the future: paused at 1000 s, it reads 1600. The value
  // was read before the refused second pause, so this checks the first pause alone.
  EXPECT_EQ(start, now.ullSeconds + 600);
  EXPECT_TRUE(LPM_ReliabilityCSOnTaskList(phy));

  // A stop with FAIL ends it: out of the list, counter back to 0.
  LPM_WriteLockForCSRwLock();
  LPM_ReliabilitySetPhyPathDetectStop(phy, LPM_PATH_CHECK_STEP_FAIL);
  LPM_UnLockForCSRwLock();
  EXPECT_EQ(Type(phy), N);
  EXPECT_EQ(Step(phy), LPM_PATH_CHECK_STEP_FAIL);
  EXPECT_EQ(Shown(phy), INIT) << "an automatic test leaves the shown step";
  EXPECT_EQ(Count(), 0u);
}

TEST_F(RelTest, CancelOfManualTestShowsIgnore) {
  LPM_PHYPATH_T* phy = TestPath(1)->pstPhyPath;
  Start(phy, M);
  // Called without the CS write lock, unlike the stop and pause setters, which these tests call
  // with it held.
  LPM_ReliabilityCSCancelManual(phy);
  EXPECT_EQ(Type(phy), N);
  EXPECT_EQ(Step(phy), IGN);
  EXPECT_EQ(Shown(phy), IGN);
  EXPECT_FALSE(LPM_ReliabilityCSOnTaskList(phy));
  EXPECT_EQ(Count(), 0u);
}

// Expected amounts for one pass. A 0 beside a count of 0 is not compared, because the loop skips a
// type that has no tests.
struct AmountCase {
  uint32_t manual, autos;
  uint32_t manualData, autoData;
};

// The amounts of a pass add up to at most 1280. One manual and three automatic tests take 1024 + 3
// * 85 = 1279, and twelve automatic tests alone take 12 * 106 = 1272. In these rows an automatic
// test gets no more than 127 and a manual one no less than 1024.
TEST_F(RelTest, DataAmountsShareThePassBetweenManualAndAutomaticTests) {
  const AmountCase cases[] = {
      {1, 0, 1280, 0}, {1, 1, 1153, 127}, {1, 2, 1025, 127}, {1, 3, 1024, 85},
      {0, 1, 0, 127},  {0, 2, 0, 127},    {0, 3, 0, 127},    {0, 12, 0, 106},
  };
  for (const AmountCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.manual) + " manual, " + std::to_string(c.autos) + " auto");
    // Both functions take the automatic count before the manual one, the reverse of the order in
    // AmountCase. Swapped arguments would still compile.
    const uint32_t max = LPM_ReliabilityCSGetMaxIONum(c.autos, c.manual);
    if (c.manual > 0) {
      EXPECT_EQ(LPM_ReliabilityCSGetDetectData(M, max, c.autos, c.manual), c.manualData);
    }
    if (c.autos > 0) {
      EXPECT_EQ(LPM_ReliabilityCSGetDetectData(A, max, c.autos, c.manual), c.autoData);
    }
  }
  EXPECT_EQ(LPM_ReliabilityCSGetDetectData(A, 1280, 0, 1), 1u) << "no automatic test: 1";
}

TEST_F(RelTest, LongestWaitingManualTestIsPromotedOneAtATime) {
  LPM_PHYPATH_T* a = TestPath(1, QRV_PHYPATH_IO_TIMEOUT)->pstPhyPath;
  LPM_PHYPATH_T* b = TestPath(2)->pstPhyPath;
  LPM_PHYPATH_T* c = TestPath(3)->pstPhyPath;
  LPM_PHYPATH_T* d = TestPath(4)->pstPhyPath;
  Start(a, A);
  Start(c, M);  // c waits longest although b comes earlier in the list below
  // Makes the waits differ: c has waited 5 s when b and d start with none.
  StepSeconds(5);
  Start(b, M);
  Start(d, M);  // same waiting time as b, later in the list
  // Order of the list: a, c, b, d.
  EXPECT_EQ(Step(c), WAIT);
  EXPECT_EQ(Step(b), WAIT);
  LPM_ReliabilityCSUpdateTaskCheckStep();
  EXPECT_EQ(Step(c), CHK);
  EXPECT_EQ(Shown(c), CHK);
  EXPECT_EQ(Step(b), WAIT);
  LPM_ReliabilityCSUpdateTaskCheckStep();
  EXPECT_EQ(Step(b), WAIT) << "one manual test checks at a time";
  LPM_WriteLockForCSRwLock();
  // Ending c frees the single place for a checking manual test, so the next pass can choose
  // between b and d.
  LPM_ReliabilitySetPhyPathDetectStop(c, LPM_PATH_CHECK_STEP_SUCCEED);
  LPM_UnLockForCSRwLock();
  LPM_ReliabilityCSUpdateTaskCheckStep();
  EXPECT_EQ(Step(b), CHK) << "equal waits: the earlier in the list";
  EXPECT_EQ(Step(d), WAIT);
  // The automatic test has been checking all along. It made c wait at its start but does not keep
  // a pass from promoting a manual test.
  EXPECT_EQ(Step(a), CHK);
}

TEST_F(RelTest, PausedTestResumesWhenNothingElseChecks) {
  LPM_PHYPATH_T* a = TestPath(1, QRV_PHYPATH_IO_TIMEOUT)->pstPhyPath;
  LPM_PHYPATH_T* b = TestPath(2, QRV_PHYPATH_IO_TIMEOUT)->pstPhyPath;
  Start(a, A);
  Start(b, A);
  LPM_WriteLockForCSRwLock();
  LPM_ReliabilitySetPhyPathDetectPause(a, WAIT);
  LPM_UnLockForCSRwLock();
  // Far less than the 600 s of the pause, so a cannot resume because its time is up.
  StepSeconds(10);
  LPM_ReliabilityCSUpdateTaskCheckStep();
  EXPECT_EQ(Step(a), WAIT) << "b still checks: the pause lasts";
  LPM_WriteLockForCSRwLock();
  LPM_ReliabilitySetPhyPathDetectPause(b, WAIT);
  LPM_UnLockForCSRwLock();
  // Now both are paused and nothing checks, so a single pass resumes both, although a still has
  // 590 s of its pause left.
  LPM_ReliabilityCSUpdateTaskCheckStep();
  MPI_TIME_T now{};
  MPI_GetPowerOnTime(&now);
  EXPECT_EQ(Step(a), CHK);
  EXPECT_EQ(Step(b), CHK);
  // Resuming replaces the future start time set by the pause with the current time, so the test
  // period begins anew.
  EXPECT_EQ(a->stLinkErrorDetectStartTime.ullSeconds, now.ullSeconds);
  // A pause that is over resumes by itself.
  LPM_WriteLockForCSRwLock();
  LPM_ReliabilitySetPhyPathDetectPause(a, WAIT);
  LPM_UnLockForCSRwLock();
  // One second beyond the 600 s pause. Since b is checking again, only the expired pause can bring
  // a back.
  StepSeconds(601);
  LPM_ReliabilityCSUpdateTaskCheckStep();
  EXPECT_EQ(Step(a), CHK);
}

TEST_F(RelTest, TaskSeventeenWakesThePassOnlyWithTestsListed) {
  // The return value is 3001 whether or not a test is listed, so the state checked next is what
  // shows that nothing was scheduled.
  EXPECT_EQ(LPM_INTF_ReliabilityPingSchedulePhyPathDetect(), 3001);
  EXPECT_EQ(MPI_AtomicRead(LPM_GetDetectThreadRunningAtomic()), 10);
  // With a test listed the state goes to 11 and the work (on the immediate queue, not started in
  // this fixture) is what would set it back.
  LPM_PHYPATH_T* a = TestPath(1, QRV_PHYPATH_IO_TIMEOUT)->pstPhyPath;
  Start(a, A);
  // Set by hand to stand for a pass that is already scheduled, so the call below has nothing to
  // queue.
  MPI_AtomicSet(LPM_GetDetectThreadRunningAtomic(), 11);
  EXPECT_EQ(LPM_INTF_ReliabilityPingSchedulePhyPathDetect(), 3001) << "already scheduled: nothing queued";
  // Runs the pass directly instead of through the queue. It puts the state back to 10, the value
  // seen above with an empty list, even though a test is still listed.
  LPM_ReliabilityPathChkeck(nullptr);
  EXPECT_EQ(MPI_AtomicRead(LPM_GetDetectThreadRunningAtomic()), 10);
}

}  // namespace
}  // namespace reltest
