// The driver module's start table run with rows that fail on demand, and registration with the
// base module through its routines (linked in-process here; the module tests load both).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drv_test_util.h"
#include "drvtest_base.h"
#include "ioctl_registry.h"
#include "kls_log.h"
#include "mpi_test_env.h"
#include "shell_ext_action.h"
#include "shell_ext_ioctl.h"
#include "shell_ext_register.h"

namespace {

using mpitest::KlogMark;

std::vector<std::string> g_calls;
int g_failAt = -1;

template <int N>
MPI_RESULT_E FakeStart() {
  g_calls.push_back("start" + std::to_string(N));
  return N == g_failAt ? MPI_RET_FAIL : MPI_RET_OK;
}
template <int N>
void FakeStop() {
  g_calls.push_back("stop" + std::to_string(N));
}

template <int... N>
std::vector<SHELL_MODULE_ACTION_T> MakeTable(std::integer_sequence<int, N...>) {
  return {SHELL_MODULE_ACTION_T{{}, FakeStart<N>, FakeStop<N>}...};
}

std::vector<SHELL_MODULE_ACTION_T> Table() {
  auto t = MakeTable(std::make_integer_sequence<int, 13>{});
  for (size_t i = 0; i < t.size(); ++i) snprintf(t[i].acName, sizeof(t[i].acName), "row %zu", i);
  return t;
}

// Texts of the kernel-log lines since `mark` that contain `part`, in order.
std::vector<std::string> Lines(const KlogMark& mark, const std::string& part) {
  std::vector<std::string> out;
  for (const kh::LogRecord& r : mark.Records()) {
    size_t at = r.text.find(part);
    if (at != std::string::npos && r.text.find("[SHEL_EXT]") != std::string::npos) {
      out.push_back(r.text.substr(at));
    }
  }
  return out;
}

std::vector<std::string> Seq(const std::string& what, std::initializer_list<int> rows) {
  std::vector<std::string> out;
  for (int r : rows) out.push_back(what + std::to_string(r));
  return out;
}

class ShellActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INTF_KLS_SetLevel(KLS_LOG_INFO);
    g_calls.clear();
  }
  void TearDown() override { g_failAt = -1; }
};

TEST_F(ShellActionTest, FailureAtRowZeroUndoesNothing) {
  auto table = Table();
  g_failAt = 0;
  KlogMark mark;
  EXPECT_EQ(SHELL_EXT_RunActions(table.data(), 13), -11);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start0"}));
  EXPECT_EQ(Lines(mark, "action excute failed."), (std::vector<std::string>{"action excute failed.[row 0]"}));
  EXPECT_EQ(Lines(mark, "actoin rollback"), (std::vector<std::string>{"actoin rollback [0-->0]"}));
  EXPECT_TRUE(Lines(mark, "begin rollback action").empty());
}

TEST_F(ShellActionTest, FailureAtRowElevenUndoesRowsTenToZero) {
  auto table = Table();
  g_failAt = 11;
  KlogMark mark;
  EXPECT_EQ(SHELL_EXT_RunActions(table.data(), 13), -11);
  std::vector<std::string> want = Seq("start", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  for (const std::string& s : Seq("stop", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0})) want.push_back(s);
  EXPECT_EQ(g_calls, want);
  EXPECT_EQ(Lines(mark, "begin excute action").size(), 12u);
  EXPECT_EQ(Lines(mark, "action excute failed."), (std::vector<std::string>{"action excute failed.[row 11]"}));
  EXPECT_EQ(Lines(mark, "actoin rollback"), (std::vector<std::string>{"actoin rollback [11-->0]"}));
  std::vector<std::string> rollback = Lines(mark, "begin rollback action");
  ASSERT_EQ(rollback.size(), 11u);
  EXPECT_EQ(rollback.front(), "begin rollback action[row 10]");
  EXPECT_EQ(rollback.back(), "begin rollback action[row 0]");
}

TEST_F(ShellActionTest, AllRowsStartInOrderAndStopInReverse) {
  auto table = Table();
  KlogMark mark;
  EXPECT_EQ(SHELL_EXT_RunActions(table.data(), 13), 0);
  SHELL_EXT_RollbackAction(table.data(), 13);
  std::vector<std::string> want = Seq("start", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  for (const std::string& s : Seq("stop", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0})) want.push_back(s);
  EXPECT_EQ(g_calls, want);
  EXPECT_EQ(Lines(mark, "actoin rollback"), (std::vector<std::string>{"actoin rollback [13-->0]"}));
  // The real table names its rows as the start messages print them.
  EXPECT_STREQ(g_shellExtAction[11].acName, "non-disruptive upgrade ext module(SHELL_EXT)");
  EXPECT_STREQ(g_shellExtAction[3].acName, "universal schedule interface(USI)");
}

MPI_RESULT_E CommonRequest(void* rec) {
  uint32_t sub;
  memcpy(&sub, rec, sizeof(sub));
  return sub == SHELL_COMMON_SUBCMD_PRINT_STARTED ? SHELL_IoctlPrintVXStarted(rec) : MPI_RET_INVALID_INPUT;
}

// The running flag is set once per process, so the whole life of one registration is one test.
TEST(ShellRegisterTest, RegistrationRoutedRequestsStartedMessageAndLeavingTheSlot) {
  drvtest_base_reset();
  DRVTEST_BASE_STATE_T* base = drvtest_base_state();
  ASSERT_EQ(INTF_IOCTL_Init(), MPI_RET_OK);
  IOCTL_EXEC_HANDLE_T common = {0x82604D32, 608, nullptr, CommonRequest, MPI_IOCTL_BY_SUBCMD};
  ASSERT_EQ(INTF_IOCTL_RegistExecHandle(&common), MPI_RET_OK);
  uint8_t record[608] = {};
  record[0] = 48;

  // Before registration the started message is refused and nothing is printed.
  KlogMark before;
  EXPECT_EQ(INTF_SHELL_IoctlDispatch(0x82604D32, reinterpret_cast<uint64_t>(record)), MPI_RET_FAIL);
  EXPECT_FALSE(before.Has("The varnex-nvme started successfully."));

  base->iRefuseWith = MPI_RET_FAIL;
  EXPECT_EQ(INTF_SHELL_ExtInit(), MPI_RET_FAIL);
  EXPECT_EQ(INTF_SHELL_GetRunningFlag(), 0);
  INTF_SHELL_ExtFini();  // never registered: nothing to leave
  EXPECT_EQ(base->uiUnregisterCalls, 0u);

  base->iRefuseWith = 0;
  KlogMark reg;
  ASSERT_EQ(INTF_SHELL_ExtInit(), MPI_RET_OK);
  EXPECT_EQ(INTF_SHELL_EXT_GetWorkIndex(), 1u);
  EXPECT_EQ(INTF_SHELL_GetRunningFlag(), 1);
  EXPECT_TRUE(reg.Has("get ext mod index =1 "));
  {
    std::lock_guard<std::mutex> g(base->mu);
    EXPECT_STREQ(base->astOu[1].acModName, "varnex_b");
    EXPECT_EQ(base->astOu[1].pReserved, nullptr);
    EXPECT_NE(base->astOu[1].pfnClearAllPath, nullptr);
    EXPECT_EQ(base->astOu[1].pfnCheckIoZero(), 1);
    EXPECT_EQ(base->astShell[1].pfnIoctlDispatch, &INTF_SHELL_IoctlDispatch);
    EXPECT_EQ(base->astShell[1].pReserved, nullptr);
    EXPECT_NE(base->astPia[1].pfnHandleByType, nullptr);
    EXPECT_NE(base->astVhba[1].pfnHandleByType, nullptr);
  }
  // A second registration outside an upgrade is refused by the base module.
  EXPECT_EQ(INTF_SHELL_ExtInit(), MPI_RET_FAIL);
  EXPECT_EQ(INTF_SHELL_EXT_GetWorkIndex(), 1u);

  // The base module calls the registered entry: the request reaches the registry.
  KlogMark started;
  EXPECT_EQ(base->astShell[1].pfnIoctlDispatch(0x82604D32, reinterpret_cast<uint64_t>(record)), MPI_RET_OK);
  EXPECT_EQ(started.Count("The varnex-nvme started successfully.", kh::KERN_INFO), 1);
  EXPECT_TRUE(started.Has("Print VX started info to system log."));
  EXPECT_EQ(base->astShell[1].pfnIoctlDispatch(0x80044D62, reinterpret_cast<uint64_t>(record)), MPI_RET_NOT_FOUND);
  record[0] = 49;
  EXPECT_EQ(INTF_SHELL_IoctlDispatch(0x82604D32, reinterpret_cast<uint64_t>(record)), MPI_RET_INVALID_INPUT);

  // Leaving the slot: in-process there is no loaded base module to ask, so one wait replaces
  // the questions.
  {
    drvtest::ClockSpeed fast(drvtest::kFastClock);
    INTF_SHELL_ExtFini();
  }
  EXPECT_EQ(base->uiUnregisterCalls, 1u);
  EXPECT_EQ(base->uiLastUnregistered, 1u);
  EXPECT_EQ(INTF_SHELL_GetRunningFlag(), 1);  // nothing sets it back
  INTF_IOCTL_Fini();
}

}  // namespace
