// Start and stop of the base module: its six rows, their rollback, its devices and its exports.
#include <gmock/gmock.h>

#include <algorithm>

#include "base_fixture.h"
#include "khost/chrdev.h"

namespace basetest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Checks that the base module starts its rows in order, undoes them in reverse when one fails or
// the module is unloaded, and exports its routines. The tests read this from the kernel log and
// compare it with these names, so both the order and the exact spelling matter. An index here is
// also the row number that the log prints. Mark() comes before each observed step, so that lines
// from earlier steps do not count.
const char* const kRows[] = {"shell ou interface(OU)", "multi-platform interface(MPI)",
                             "phsyical IO adapter(PIA)", "virtual host bus adapter(VHBA)",
                             "shell ioctl", "misc ioctl"};

// The rollback lines of the log, in the order they were written.
std::vector<std::string> RolledBack(const std::vector<std::string>& log) {
  std::vector<std::string> rows;
  const std::string tag = "begin rollback action[";
  // A line counts only if it starts with the tag, and its closing bracket is dropped: "begin
  // rollback action[misc ioctl]" has 33 characters, 22 of them the tag, which leaves 33 - 22 - 1 =
  // 10 for "misc ioctl".
  for (const std::string& l : log)
    if (l.rfind(tag, 0) == 0) rows.push_back(l.substr(tag.size(), l.size() - tag.size() - 1));
  return rows;
}

using BaseStart = BaseHostTest;
using BaseExports = BaseTest;

// The blocking device only occupies a name and is not opened here, so it needs no handlers.
const kh::FileOps kNoOps = {nullptr, nullptr, nullptr};

TEST_F(BaseStart, FailingRowRollsBackTheRowsBeforeIt) {
  struct Case {
    const char* taken_name;  // a device name taken before the load makes this row fail
    int failing_row;
  };
  // With tarq_plus taken, row 4 fails after rows 0 to 3 have started, so four rollback lines are
  // expected, from VHBA back to OU. With misc_tarq taken there are five, beginning with "shell
  // ioctl".
  const Case cases[] = {{"tarq_plus", 4}, {"misc_tarq", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken_name);
    // The blocker lives on the stack of one pass and is registered by address. The checks up to
    // its removal are EXPECTs, so a failed one cannot leave the function with it still registered.
    kh::MiscDevice blocker = {kh::MISC_DYNAMIC_MINOR, c.taken_name, &kNoOps};
    ASSERT_EQ(kh::misc_register(&blocker), 0);
    Mark();
    std::string err;
    EXPECT_EQ(Load("varnex", &err), -11) << err;
    std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::string("action excute failed.[") + kRows[c.failing_row] + "]"),
              log.end());
    EXPECT_THAT(log, ::testing::Contains("actoin rollback [" + std::to_string(c.failing_row) + "-->0]"));
    // The failing row itself is not expected among the rolled-back ones, so the list ends just
    // before it.
    std::vector<std::string> expect(kRows, kRows + c.failing_row);
    std::reverse(expect.begin(), expect.end());
    EXPECT_THAT(RolledBack(log), ElementsAreArray(expect));
    // Nothing of the undone rows is left behind.
    std::string devices = ReadFile("/proc/devices");
    EXPECT_THAT(devices, ::testing::Not(HasSubstr("varnex")));
    kh::misc_deregister(&blocker);
  }
  // With both names free again the same module must load, which shows that the failed attempts
  // left nothing that blocks a new start.
  std::string err;
  EXPECT_EQ(Load("varnex", &err), 0) << err;
}

TEST_F(BaseStart, LoadMakesTheDevicesAndUnloadStopsAllRowsInReverse) {
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  EXPECT_TRUE(Exists("/dev/tarq_plus"));
  EXPECT_TRUE(Exists("/dev/misc_tarq"));
  std::string devices = ReadFile("/proc/devices");
  EXPECT_THAT(devices, HasSubstr("tarq_plus"));
  EXPECT_THAT(devices, HasSubstr("varnex"));

  Mark();
  ASSERT_EQ(Unload("varnex"), 0);
  std::vector<std::string> log = Log();
  EXPECT_THAT(log, ::testing::Contains("varnex begin exiting."));
  // The first number is one past the last row undone: a full unload prints 6 for rows 5 to 0, just
  // as a failure in row 4 prints 4 for rows 3 to 0.
  EXPECT_THAT(log, ::testing::Contains("actoin rollback [6-->0]"));
  std::vector<std::string> expect(std::begin(kRows), std::end(kRows));
  std::reverse(expect.begin(), expect.end());
  EXPECT_THAT(RolledBack(log), ElementsAreArray(expect));
  EXPECT_FALSE(Exists("/dev/tarq_plus"));
  EXPECT_FALSE(Exists("/dev/misc_tarq"));
  EXPECT_THAT(ReadFile("/proc/devices"), ::testing::Not(HasSubstr("varnex")));
}

TEST_F(BaseExports, ExportsItsNineRoutines) {
  const char* const names[] = {
      "INTF_OU_PlusExtModIntfFuncRegister", "INTF_OU_PlusExtModUnRegister",
      "INTF_OU_PlusGetPreModSyncData",      "INTF_OU_PlusFlushPostModBarrierList",
      "INTF_OU_PlusDecreaseSyncDataWaitProcessCount", "INTF_OU_BaseHandleByType",
      "INTF_VHBA_BaseHandleByType",         "INTF_PIA_BaseHandleByType",
      "INTF_BASE_GetVxVersion"};
  for (const char* n : names) EXPECT_NE(SymAddr(n), nullptr) << n;

  EXPECT_EQ(Sym<uint32_t (*)()>("INTF_BASE_GetVxVersion")(), 0x07C02030u);
  auto ou = Sym<INTF_HANDLE_BY_TYPE_FUNC_T>("INTF_OU_BaseHandleByType");
  EXPECT_EQ(ou(0, nullptr, 0), MPI_RET_UNSUPPORTED_TYPE);
  auto pia = Sym<INTF_HANDLE_BY_TYPE_FUNC_T>("INTF_PIA_BaseHandleByType");
  // The values start out nonzero, so the count of 0 expected at the end must have been written by
  // the successful call.
  PIA_BASE_CALL_COUNT_T count = {1, 99};
  // Type and size are each wrong once while the other is right, so each refusal has a single
  // cause.
  EXPECT_EQ(pia(PIA_BASE_HANDLE_GET_CALL_COUNT, &count, 4), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(pia(1, &count, sizeof(count)), MPI_RET_UNSUPPORTED_TYPE);
  EXPECT_EQ(pia(PIA_BASE_HANDLE_GET_CALL_COUNT, &count, sizeof(count)), MPI_RET_OK);
  EXPECT_EQ(count.uiCount, 0u);
  // Empty slots: the synchronisation routines are refused.
  auto get_sync = Sym<MPI_RESULT_E (*)(const char*, uint32_t, void*)>("INTF_OU_PlusGetPreModSyncData");
  char buf[64];
  EXPECT_EQ(get_sync("sn", 55, buf), MPI_RET_FAIL);
}

}  // namespace
}  // namespace basetest
