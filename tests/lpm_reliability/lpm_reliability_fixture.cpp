// The link-test fixture: manager per test, a scripted array behind the command layer's stand-in.
#include "lpm_reliability_fixture.h"

#include "drvtest_cmd_double.h"
#include "khost/clock.h"
#include "lpm_array.h"
#include "lpm_reliab.h"
#include "vds_driver.h"
#include "vlm_cmd.h"

namespace reltest {

// Puts a scripted array under the link test. SetUp installs Transport and Build before it starts
// the link-test manager, and from then on each command that reaches Transport is answered with
// g_answer and counted by its operation code. TestPath prepares a path that may be tested, Start
// sets its test going, and the tests run the works themselves.
Answer g_answer;
int g_sendStreams = 0;
int g_receiveStreams = 0;

namespace {

MPI_RESULT_E Transport(VLM_CMD_T* cmd) {
  const uint8_t op = cmd->stScsi.aucCdb[0];
  if (op == 0x55) ++g_sendStreams;
  if (op == 0x5A) ++g_receiveStreams;
  cmd->ucDrvStatus = g_answer.drv;
  cmd->stScsi.ucScsiStatus = g_answer.status;
  cmd->stScsi.ucSenseKey = g_answer.senseKey;
  // Says only that the command was carried; a failing answer lies in the status fields, which the
  // judgement reads later.
  return MPI_RET_OK;
}

VDS_BUILD_CMD_PF g_savedBuild = nullptr;

// Passes on to the builder that the judgement test calls directly, so both use the same commands.
VLM_CMD_T* Build(uint32_t type, LPM_PATH_T* path, void* arg) {
  return VDS_ScsiBuildSpecificCmdWithType(type, path, arg);
}

}  // namespace

void RelTest::SetUp() {
  PathTest::SetUp();
  g_answer = Answer{};
  g_sendStreams = 0;
  g_receiveStreams = 0;
  g_pfnVdsPendingTransport = Transport;
  lpmtest::g_testVds.BuildSpecificCmdWithType = Build;
  MPI_AtomicSet(LPM_GetDetectRunningAtomic(), 0);
  MPI_AtomicSet(LPM_GetDetectThreadRunningAtomic(), 10);
  // Comes last, when transport, builder and the running atomics are in place.
  ASSERT_EQ(LPM_ReliabilityCSInit(), MPI_RET_OK);
}

void RelTest::TearDown() {
  // Comes first, while transport and builder are still installed and the paths still exist.
  LPM_ReliabilityCSFini();
  MPI_AtomicSet(LPM_GetDetectRunningAtomic(), 0);
  g_pfnVdsPendingTransport = nullptr;
  lpmtest::g_testVds.BuildSpecificCmdWithType = nullptr;
  (void)g_savedBuild;
  PathTest::TearDown();
}

LPM_PATH_T* RelTest::TestPath(uint32_t n, uint32_t io, uint32_t csLen) {
  lpmtest::PortSpec port;
  // One digit completes the name, so n should stay between 0 and 9; the same n gives the same port
  // again.
  port.ini = "21000024ff3a1b0" + std::to_string(n);
  LPM_PATH_T* p = AttachedPath(1, "ARRAY-SN-0001", 0, port);
  EXPECT_NE(p, nullptr);
  LPM_PHYPATH_T* phy = p->pstPhyPath;
  LPM_WriteLockForArraysListRwLock();
  // The capability, the block length and the enable flag are set together under the arrays lock.
  phy->pstArray->scsiCapability |= LPM_ARRAY_CAP_CODE_STREAM;
  phy->uiCodeStreamLen = csLen;
  p->uiCodeStreamLen = csLen;
  MPI_AtomicSet(&phy->stPhyPathIoState, static_cast<int32_t>(io));
  phy->bIsPhyPathEnable = 1;
  LPM_UnLockForArraysListRwLock();
  // A physical path whose last LUN went stays for its remove delay: the next test path may find it.
  MPI_AtomicSet(&phy->stPhyPathDetectStartType, LPM_DETECT_START_NONE);
  MPI_AtomicSet(&phy->stPathCheckStep, LPM_PATH_CHECK_STEP_INIT);
  MPI_AtomicSet(&phy->stPathCheckStepShow, LPM_PATH_CHECK_STEP_INIT);
  return p;
}

uint32_t RelTest::Type(LPM_PHYPATH_T* p) { return static_cast<uint32_t>(MPI_AtomicRead(&p->stPhyPathDetectStartType)); }
uint32_t RelTest::Step(LPM_PHYPATH_T* p) { return static_cast<uint32_t>(MPI_AtomicRead(&p->stPathCheckStep)); }
uint32_t RelTest::Shown(LPM_PHYPATH_T* p) { return static_cast<uint32_t>(MPI_AtomicRead(&p->stPathCheckStepShow)); }

// Takes the link-test lock itself and runs no work; the caller does that afterwards.
void RelTest::Start(LPM_PHYPATH_T* p, uint32_t type) {
  LPM_WriteLockForCSRwLock();
  LPM_ReliabilitySetPhyPathDetectStart(p, type);
  LPM_UnLockForCSRwLock();
}

void RelTest::StepSeconds(uint64_t s) { kh::clock_step_ns(s * 1000000000ull); }

}  // namespace reltest
