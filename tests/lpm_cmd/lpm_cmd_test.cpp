// The command layer with a scripted adapter: the private part's presets, the driver's own
// commands retried while busy up to their budget, the synchronous send woken from its work
// queue, and a virtual-disk command whose first attempt found no request free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "lpm_cmd.h"
#include "pia_cmd.h"
#include "usi.h"
#include "vlm_cmd.h"

// ---- scripted adapter --------------------------------------------------------------------------

namespace {

struct Script {
  std::mutex mu;
  std::vector<uint8_t> drv;  // driver status of each send; the last one repeats
  std::atomic<int> sends{0};
  bool async = false;
};
Script g_script;
int g_piaItems = 0;

}  // namespace

MPI_RESULT_E INTF_PIA_PrivateCmdInitialize(LPM_PRIVATE_CMD_T* pstLpmCmd) {
  pstLpmCmd->pPiaCmd = std::calloc(1, sizeof(PIA_CMD_T));
  ++g_piaItems;
  return MPI_RET_OK;
}

void INTF_PIA_PrivateCmdDestroy(LPM_PRIVATE_CMD_T* pstLpmCmd) {
  if (pstLpmCmd->pPiaCmd != nullptr) {
    std::free(pstLpmCmd->pPiaCmd);
    pstLpmCmd->pPiaCmd = nullptr;
    --g_piaItems;
  }
}

void INTF_PIA_AsynchronouScsiCmd(VLM_CMD_T* pstCmd, uint64_t ullArg, PIA_CMD_DONE_T pfnDone) {
  uint8_t drv;
  {
    std::lock_guard<std::mutex> g(g_script.mu);
    const size_t i = static_cast<size_t>(g_script.sends.fetch_add(1));
    drv = g_script.drv[i < g_script.drv.size() ? i : g_script.drv.size() - 1];
  }
  pstCmd->ucDrvStatus = drv;
  pstCmd->stScsi.ucScsiStatus = 0;
  if (g_script.async) {
    std::thread([=] { pfnDone(pstCmd, ullArg); }).detach();
  } else {
    pfnDone(pstCmd, ullArg);
  }
}

MPI_RESULT_E INTF_PIA_DirectAsyncSendRwCmd(void*, LPM_PATH_T*, PIA_CMD_DONE_T) { return MPI_RET_FAIL; }
void INTF_PIA_DirectFailRwCmdDone(VLM_CMD_T*) {}

namespace {

bool WaitFor(const std::function<bool()>& fn) {
  for (int i = 0; i < 5000; ++i) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fn();
}

class LpmCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
    ASSERT_EQ(VLM_CmdInit(), MPI_RET_OK);
    ASSERT_EQ(LPM_INTF_CmdInit(), MPI_RET_OK);
    path_ = static_cast<LPM_PATH_T*>(std::calloc(1, sizeof(LPM_PATH_T)));
    g_script.sends = 0;
    g_script.async = false;
  }
  void TearDown() override {
    std::free(path_);
    LPM_INTF_CmdFini();
    VLM_CmdFini();
    INTF_USI_Fini();
    EXPECT_EQ(g_piaItems, 0);
  }
  void Script(std::vector<uint8_t> drv) {
    std::lock_guard<std::mutex> g(g_script.mu);
    g_script.drv = std::move(drv);
  }
  LPM_PATH_T* path_ = nullptr;
};

TEST_F(LpmCmdTest, PrivatePartPresets) {
  VLM_CMD_T* cmd = LPM_INTF_CmdNonVlunAlloc();
  ASSERT_NE(cmd, nullptr);
  LPM_PRIVATE_CMD_T* p = cmd->pstLpmCmd;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pstCmd, cmd);
  EXPECT_NE(p->pPiaCmd, nullptr);
  EXPECT_EQ(p->uiPathBind, LPM_PATH_BIND_NONE);
  EXPECT_EQ(p->uiRetryPathId, LPM_NO_RETRY_PATH);
  EXPECT_EQ(p->usTpgKey, LPM_ALIGN_NO_TPG_KEY);
  EXPECT_EQ(p->usCpuKey, LPM_ALIGN_NO_CPU_KEY);
  EXPECT_EQ(p->pstPath, nullptr);
  EXPECT_EQ(cmd->uiRetryCount, 10);
  EXPECT_EQ(cmd->iRetryTimeLimit, 30);
  EXPECT_EQ(cmd->ucKind, VLM_CMD_KIND_LPM);
  EXPECT_EQ(cmd->stScsi.ucCdbLen, 16);
  LPM_INTF_CmdNonVlunFree(cmd);
  VLM_CMD_T* tur = LPM_TURCmdBuild(nullptr, nullptr);
  ASSERT_NE(tur, nullptr);
  EXPECT_EQ(tur->stScsi.aucCdb[0], 0x00);
  EXPECT_EQ(tur->stScsi.ucCdbLen, 6);
  EXPECT_EQ(tur->uiRetryCount, 0);
  EXPECT_EQ(tur->uiRefItem, VLM_CMD_REF_NONE);
  LPM_INTF_CmdNonVlunFree(tur);
}

// A good TEST UNIT READY of the path manager's own probes carries no disk: the cluster check has
// nothing to decide and the answer stays as it came.
TEST_F(LpmCmdTest, GoodTestUnitReadyWithoutDiskIsLeftAsItCame) {
  VLM_CMD_T* tur = LPM_TURCmdBuild(nullptr, nullptr);
  ASSERT_NE(tur, nullptr);
  tur->pstLpmCmd->pstPath = path_;
  ASSERT_EQ(tur->pstLpmCmd->pstDisk, nullptr);
  tur->ucDrvStatus = VX_DRVRET_SUCCESS;
  tur->stScsi.ucScsiStatus = 0;
  EXPECT_EQ(LPM_CmdDealTurDone(tur), VX_DRVRET_SUCCESS);
  EXPECT_EQ(tur->stScsi.ucScsiStatus, 0);
  LPM_INTF_CmdNonVlunFree(tur);
}

struct OwnCase {
  const char* name;
  std::vector<uint8_t> drv;
  int budget;
  int sends;
  uint8_t final_drv;
};

void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

class LpmOwnCmdTest : public LpmCmdTest, public ::testing::WithParamInterface<OwnCase> {};

// The driver's own commands: a busy adapter is retried on the same path until the budget is
// spent; anything else ends at once with its status.
TEST_P(LpmOwnCmdTest, BusyIsRetriedUpToTheBudget) {
  const OwnCase& c = GetParam();
  Script(c.drv);
  VLM_CMD_T* cmd = LPM_INTF_CmdNonVlunAlloc();
  ASSERT_NE(cmd, nullptr);
  cmd->uiRetryCount = c.budget;
  cmd->pstLpmCmd->pstPath = path_;
  static std::atomic<int> done;
  done = 0;
  // The sender's routine under the command layer's completion, which judges each outcome.
  VLM_CmdPushDone(cmd, 0, [](VLM_CMD_T*, uint64_t) { done.fetch_add(1); });
  ASSERT_EQ(LPM_INTF_CmdAsynchronousSend(cmd, LPM_INTF_CmdAsynchronousDone), MPI_RET_OK);
  ASSERT_TRUE(WaitFor([] { return done.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(g_script.sends.load(), c.sends);
  EXPECT_EQ(cmd->ucDrvStatus, c.final_drv);
  EXPECT_EQ(MPI_AtomicRead(&path_->stDispatchCount), 0);  // every dispatch was counted back
  LPM_INTF_CmdNonVlunFree(cmd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpmOwnCmdTest,
    ::testing::Values(OwnCase{"PresetBudgetRetriesTenTimes", {VX_DRVRET_PHBA_BUSY}, 10, 11, VX_DRVRET_PHBA_BUSY},
                      OwnCase{"BusyThenGood", {VX_DRVRET_PHBA_BUSY, VX_DRVRET_PHBA_BUSY, VX_DRVRET_SUCCESS}, 10, 3,
                              VX_DRVRET_SUCCESS},
                      OwnCase{"NoBudgetNoRetry", {VX_DRVRET_PHBA_BUSY}, 0, 1, VX_DRVRET_PHBA_BUSY},
                      OwnCase{"LinkDownEndsAtOnce", {VX_DRVRET_LINK_DOWN}, 10, 1, VX_DRVRET_LINK_DOWN},
                      OwnCase{"NotSteadyEndsAtOnce", {VX_DRVRET_NOT_STEADY}, 10, 1, VX_DRVRET_NOT_STEADY}),
    [](const ::testing::TestParamInfo<OwnCase>& i) { return std::string(i.param.name); });

// The waiter sleeps until the completion posted on "LPMSyncCmdPost" wakes it, also when the
// adapter completes from another thread.
TEST_F(LpmCmdTest, SynchronousSendReturnsAfterItsCompletion) {
  for (bool async : {false, true}) {
    g_script.sends = 0;
    g_script.async = async;
    Script({VX_DRVRET_PHBA_BUSY, VX_DRVRET_SUCCESS});
    VLM_CMD_T* cmd = LPM_INTF_CmdNonVlunAlloc();
    ASSERT_NE(cmd, nullptr);
    cmd->pstLpmCmd->pstPath = path_;
    EXPECT_EQ(LPM_INTF_CmdSynchronousSend(cmd), MPI_RET_OK);
    EXPECT_EQ(cmd->ucDrvStatus, VX_DRVRET_SUCCESS);
    EXPECT_EQ(g_script.sends.load(), 2);
    EXPECT_EQ(cmd->ucDoneDepth, 0);
    LPM_INTF_CmdNonVlunFree(cmd);
  }
}

// Status 24 of a virtual-disk command that never left its submitter's call goes straight back;
// the same status on a repeated attempt takes the fail road (and ends with an error).
TEST_F(LpmCmdTest, RequeueGoesBackOnlyOnTheFirstAttempt) {
  VLM_CMD_T* cmd = LPM_INTF_CmdNonVlunAlloc();
  ASSERT_NE(cmd, nullptr);
  cmd->ucKind = VLM_CMD_KIND_VHBA;
  cmd->ucDrvStatus = VX_DRVRET_REQUEUE;
  static std::atomic<int> done;
  static std::atomic<std::thread::id> where;
  done = 0;
  auto fn = [](VLM_CMD_T*, uint64_t) {
    where = std::this_thread::get_id();
    done.fetch_add(1);
  };
  VLM_CmdPushDone(cmd, 0, fn);
  LPM_INTF_CmdAsynchronousDone(cmd, 0);
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(where.load(), std::this_thread::get_id());
  cmd->uiDeferred = 1;
  VLM_CmdPushDone(cmd, 0, fn);
  LPM_INTF_CmdAsynchronousDone(cmd, 0);
  ASSERT_TRUE(WaitFor([] { return done.load() == 2; }));
  EXPECT_NE(where.load(), std::this_thread::get_id());  // judged on a work queue
  EXPECT_EQ(cmd->ucDrvStatus, VX_DRVRET_REQUEUE);
  cmd->ucKind = VLM_CMD_KIND_LPM;
  LPM_INTF_CmdNonVlunFree(cmd);
}

// Every LUN behind a port adds to the physical path's record at once without a lock: no update
// is lost.
TEST_F(LpmCmdTest, PhysicalPathCountsFromManyCompletionsAtOnce) {
  auto* phy = static_cast<LPM_PHYPATH_T*>(std::calloc(1, sizeof(LPM_PHYPATH_T)));
  constexpr int kThreads = 8, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([phy, t] {
      for (int i = 0; i < kEach; ++i) {
        LPM_CmdPerfOnPhyPath(phy, static_cast<uint8_t>(t % 2), static_cast<uint8_t>(i % 4 != 0), 3, 4096);
      }
    });
  }
  for (auto& th : threads) th.join();
  const uint64_t perKind = kThreads / 2 * kEach;  // reads and writes each
  EXPECT_EQ(phy->stPerf.ullNumOfReadsSuccess, perKind * 3 / 4);
  EXPECT_EQ(phy->stPerf.ullNumOfReadErrors, perKind / 4);
  EXPECT_EQ(phy->stPerf.ullBytesOfReadsSuccess, perKind * 3 / 4 * 4096);
  EXPECT_EQ(phy->stPerf.ullTotalResonseTimeOfReads, perKind * 3);
  EXPECT_EQ(phy->stPerf.ullNumOfWritesSuccess, perKind * 3 / 4);
  EXPECT_EQ(phy->stPerf.ullNumOfWriteErrors, perKind / 4);
  EXPECT_EQ(phy->stPerf.ullTotalResonseTimeOfWrites, perKind * 3);
  LPM_CmdPerfOnPhyPath(nullptr, 1, 1, 3, 4096);  // a path not linked to its port yet counts nowhere
  std::free(phy);
}

}  // namespace
