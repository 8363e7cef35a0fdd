// The identity of a SCSI path before it attaches: the inquiry pages of the SCSI reader over the
// scripted array (with failures injected per page), then C0, owner TPG, array WWN and the shared
// card flag over a scripted vendor driver.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "drvtest_cmd_double.h"
#include "lpm_path_basic_info.h"
#include "vds_scsi_fixture.h"

namespace vdsscsitest {
namespace {

// Page codes come from one CDB byte, 0 to 255, so -1 cannot collide with a real page.
constexpr int kStandard = -1;  // key of the standard inquiry among the page codes

// What the transport and the driver calls below should answer, and what they saw. The failure
// counts are used up as calls come in, so a fresh Script is needed for each case.
struct Script {
  std::map<int, int> failSends;      // page (or kStandard) -> sends that fail, -1 for all
  std::map<int, bool> checkCondition;  // page answered GOOD transport but CHECK CONDITION
  std::map<int, int> sends;          // page -> sends seen
  MPI_RESULT_E c0 = MPI_RET_OK;
  MPI_RESULT_E wwn = MPI_RET_OK;
  MPI_RESULT_E c4 = MPI_RET_OK;
  int tpgFails = 0;                  // answers before the TPG id comes, -1 never
  MPI_RESULT_E tpgFailRet = MPI_RET_FAIL;
  uint32_t tpgId = 1;
  int c0Calls = 0, tpgCalls = 0, wwnCalls = 0, c4Calls = 0;
  // The pages, C0, WWN and C4 are recorded here, but the TPG id query is not: it shows only in
  // tpgCalls.
  std::vector<std::string> order;
};
Script g_s;
// The scripted array's own transport, saved in SetUp, which PageTransport calls when a send is not
// meant to fail.
MPI_RESULT_E (*g_scriptedArray)(VLM_CMD_T*) = nullptr;

// Stands between the SCSI reader and the scripted array: it records each inquiry, then either
// fails it as a broken link or passes it on.
MPI_RESULT_E PageTransport(VLM_CMD_T* cmd) {
  const uint8_t* cdb = cmd->stScsi.aucCdb;
  // Bit 0 of CDB byte 1 (EVPD) asks for a vital product data page, whose code is in byte 2.
  // Without it the command is a standard inquiry.
  const int key = (cdb[1] & 1) != 0 ? cdb[2] : kStandard;
  ++g_s.sends[key];
  // Page codes are recorded in decimal, so 0x80 appears as "128" and 0x83 as "131" in the expected
  // orders.
  g_s.order.push_back(key == kStandard ? "std" : std::to_string(key));
  int& fails = g_s.failSends[key];
  if (fails != 0) {
    // A positive count runs down to 0, so 5 fails five sends and lets the sixth through; -1 never
    // changes and fails every send.
    if (fails > 0) --fails;
    cmd->ucDrvStatus = VX_DRVRET_LINK_DOWN;
    return MPI_RET_FAIL;
  }
  const MPI_RESULT_E ret = g_scriptedArray(cmd);
  // The status is overwritten after the array has answered, so the transport still reports success
  // and only the SCSI status (2, CHECK CONDITION) tells of the failure.
  if (g_s.checkCondition[key]) cmd->stScsi.ucScsiStatus = 2;
  return ret;
}

MPI_RESULT_E C0(LPM_PATH_T*) {
  ++g_s.c0Calls;
  g_s.order.push_back("C0");
  return g_s.c0;
}
MPI_RESULT_E TpgId(LPM_PATH_T*, uint32_t* id, char* name) {
  ++g_s.tpgCalls;
  if (g_s.tpgFails != 0) {
    if (g_s.tpgFails > 0) --g_s.tpgFails;
    *id = 77;  // a failing answer may leave anything behind
    return g_s.tpgFailRet;
  }
  *id = g_s.tpgId;
  std::strcpy(name, "CTE0.B");
  return MPI_RET_OK;
}
MPI_RESULT_E Wwn(LPM_PATH_T*, uint8_t* wwn) {
  ++g_s.wwnCalls;
  g_s.order.push_back("WWN");
  if (g_s.wwn == MPI_RET_OK) std::memset(wwn, 0xAB, LPM_ARRAY_WWN_LEN);
  return g_s.wwn;
}
MPI_RESULT_E C4(LPM_PATH_T*, uint32_t* out) {
  ++g_s.c4Calls;
  g_s.order.push_back("C4");
  EXPECT_EQ(*out, 0u) << "the output word starts zeroed";
  return g_s.c4;
}

VDS_DRIVER_T MakeDriver() {
  // Starting from a copy of the SCSI driver keeps its page reader in use; only the four calls
  // after the inquiry pages are replaced.
  VDS_DRIVER_T d = g_vdsScsiDriver;
  d.ReportPathSundryInfo = C0;
  d.ReportTpgId = TpgId;
  d.ReportArrayUUID = Wwn;
  d.ReportPhypathSpecialAttr = C4;
  return d;
}
VDS_DRIVER_T g_driver;

Bytes Standard() {
  Bytes b(40, 0);
  // The additional length counts the bytes after byte 4: 35 + 5 = 40, the size of the whole
  // answer.
  b[4] = 35;
  b[5] = 0x10;  // ALUA bits 1
  std::memcpy(&b[8], "VARNEX  ", 8);
  std::memcpy(&b[16], "XSAN-STORAGE-001", 16);
  std::memcpy(&b[32], "2019", 4);
  return b;
}

class BasicInfoTest : public ScsiTest {
 protected:
  // The base fixture sets up first and the transport in place is saved before it is replaced.
  // Saved after the replacement, the pointer would make PageTransport call itself.
  void SetUp() override {
    ScsiTest::SetUp();
    g_s = Script{};
    g_driver = MakeDriver();
    g_scsi.standard = Standard();
    g_scsi.pages[0x80] = Page(0x80, 28);
    std::memcpy(&g_scsi.pages[0x80][4], "2102354VXS10N7000001", 20);
    Bytes p83 = Page(0x83, 60);
    // The first descriptor follows the four-byte page header: a binary identifier (code set 1) of
    // type 3 (NAA), 16 bytes long, starting at byte 8.
    p83[4] = 0x01;
    p83[5] = 3;
    p83[7] = 16;
    // Each byte holds its own index, so the identifier in bytes 8 to 23 reads 08 to 17 in hex. A
    // reader that started or stopped at the wrong byte would give a different serial number.
    for (uint32_t i = 8; i < 60; ++i) p83[i] = static_cast<uint8_t>(i);
    g_scsi.pages[0x83] = p83;
    g_scriptedArray = g_pfnVdsPendingTransport;
    g_pfnVdsPendingTransport = PageTransport;
  }
  LPM_PATH_T* Path(uint8_t major, uint8_t minor) {
    LPM_PATH_T* p = LonePath(major, minor);
    p->pstVendorDriver = &g_driver;
    // The id starts at 0, so the 1 expected after a good run must come from the driver's answer.
    p->uiTpgId = 0;
    return p;
  }
};

// Each case: what fails, then the result, the pages read and the later steps reached.
struct SequenceCase {
  // The defaults describe a run on version 2.6 in which every step answers, so a case names only
  // what differs. Designated initializers must follow the order of these fields.
  const char* name;
  std::map<int, int> failSends = {};
  bool check83 = false;
  MPI_RESULT_E c0 = MPI_RET_OK;
  int tpgFails = 0;
  MPI_RESULT_E tpgFailRet = MPI_RET_FAIL;
  MPI_RESULT_E wwn = MPI_RET_OK;
  MPI_RESULT_E c4 = MPI_RET_OK;
  uint8_t major = 2, minor = 6;
  // Expected:
  MPI_RESULT_E result = MPI_RET_OK;
  std::vector<std::string> order = {};  // pages and steps in the order they were asked
  int tpgCalls = 1;
  int retryWarnings = 0;
  int endWarnings = 0;
  const char* stepLine = nullptr;  // the line that names the failed step
};

TEST_F(BasicInfoTest, SequenceStopsAtTheFirstFailingStepWithItsResult) {
  // The standard inquiry sent six times, which is all the attempts a page gets.
  const std::vector<std::string> pages = {"std", "std", "std", "std", "std", "std"};
  const SequenceCase cases[] = {
      {.name = "all answer, version 2.6: no shared card query",
       .order = {"std", "128", "131", "C0", "WWN"}},
      {.name = "version 2.7 asks the shared card flag", .minor = 7,
       .order = {"std", "128", "131", "C0", "WWN", "C4"}},
      {.name = "version 3.0 asks the shared card flag", .major = 3, .minor = 0,
       .order = {"std", "128", "131", "C0", "WWN", "C4"}},
      {.name = "standard fails five times, the sixth goes on", .failSends = {{kStandard, 5}},
       .order = {"std", "std", "std", "std", "std", "std", "128", "131", "C0", "WWN"}, .retryWarnings = 5},
      {.name = "standard fails six times", .failSends = {{kStandard, -1}}, .result = MPI_RET_FAIL,
       .order = pages, .tpgCalls = 0, .retryWarnings = 6, .endWarnings = 1,
       .stepLine = "Query information for path"},
      {.name = "page 0x80 fails: 0x83 is never read", .failSends = {{0x80, -1}}, .result = MPI_RET_FAIL,
       .order = {"std", "128", "128", "128", "128", "128", "128"}, .tpgCalls = 0, .retryWarnings = 6,
       .endWarnings = 1, .stepLine = "Query information for path"},
      {.name = "page 0x83 in check condition (1052) is asked once", .check83 = true, .result = MPI_RET_FAIL,
       .order = {"std", "128", "131"}, .tpgCalls = 0, .endWarnings = 1, .stepLine = "Query information for path"},
      {.name = "C0 fails with its own result", .c0 = MPI_RET_NOT_FOUND, .result = MPI_RET_NOT_FOUND,
       .order = {"std", "128", "131", "C0"}, .tpgCalls = 0, .stepLine = "process C0 page of path"},
      {.name = "TPG id answers the sixth time", .tpgFails = 5, .order = {"std", "128", "131", "C0", "WWN"},
       .tpgCalls = 6},
      {.name = "TPG id fails six times", .tpgFails = -1, .result = MPI_RET_FAIL,
       .order = {"std", "128", "131", "C0"}, .tpgCalls = 6, .stepLine = "get owner tpg id of path"},
      {.name = "TPG id 1052 is asked once", .tpgFails = -1, .tpgFailRet = MPI_RET_NOTHING_DONE,
       .result = MPI_RET_NOTHING_DONE, .order = {"std", "128", "131", "C0"}, .tpgCalls = 1,
       .stepLine = "get owner tpg id of path"},
      {.name = "array WWN fails: 1030", .wwn = MPI_RET_NOT_FOUND, .result = MPI_RET_FAIL,
       .order = {"std", "128", "131", "C0", "WWN"}, .stepLine = "get array wwn of path"},
      {.name = "shared card flag fails with its own result", .c4 = MPI_RET_NOT_FOUND, .minor = 7,
       .result = MPI_RET_NOT_FOUND, .order = {"std", "128", "131", "C0", "WWN", "C4"},
       .stepLine = "get shared card flag for path"},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // This also drops the failure counts and call records left by the case before.
    g_s = Script{};
    g_s.failSends = c.failSends;
    g_s.checkCondition[0x83] = c.check83;
    g_s.c0 = c.c0;
    g_s.tpgFails = c.tpgFails;
    g_s.tpgFailRet = c.tpgFailRet;
    g_s.wwn = c.wwn;
    g_s.c4 = c.c4;
    LPM_PATH_T* p = Path(c.major, c.minor);
    mpitest::KlogMark mark;
    // C0, the TPG id and the shared card flag pass their own result on. A failed page or array WWN
    // comes out as MPI_RET_FAIL, even where the page reader stopped with 1052 or the driver said
    // not found.
    EXPECT_EQ(LPM_INTF_PMPathGetBasicInfo(p), c.result);
    EXPECT_EQ(g_s.order, c.order);
    EXPECT_EQ(g_s.tpgCalls, c.tpgCalls);
    // Each failed attempt that may be repeated logs a retry line, the sixth included, and a page
    // given up logs one end line. A page that stops with 1052 logs the end line alone.
    EXPECT_EQ(vdstest::Lines(mark, "WARN", "LPM", "Query standard page fail, retry {"), c.retryWarnings);
    EXPECT_EQ(vdstest::Lines(mark, "WARN", "LPM", "Query standard page fail, error is {"), c.endWarnings);
    if (c.stepLine != nullptr) {
      EXPECT_EQ(mark.Count(c.stepLine), 1) << c.stepLine;
    }
    if (c.result == MPI_RET_OK) {
      EXPECT_STREQ(p->aucVendorId, "VARNEX  ");
      EXPECT_EQ(p->ucAluaFlag, 1);
      EXPECT_STREQ(p->aucArraySn, "2102354VXS10N7000001");
      EXPECT_STREQ(p->aucSn, "08090a0b0c0d0e0f1011121314151617");
      EXPECT_EQ(p->uiTpgId, 1u) << "the owner TPG id lands in the path";
      EXPECT_EQ(p->aucArrayWWN[0], 0xAB);
    }
  }
}

TEST_F(BasicInfoTest, TpgIdIsStoredOnlyWhenTheDriverAnswered) {
  LPM_PATH_T* p = Path(2, 19);
  p->uiTpgId = 3;
  g_s.tpgFails = -1;
  uint32_t id = 9;
  char name[LPM_TPG_NAME_LEN + 1] = "unchanged";
  mpitest::KlogMark mark;
  EXPECT_EQ(LPM_PMPathGetTpgId(p, &id, name), MPI_RET_FAIL);
  // The failing driver call wrote 77 into its output, yet the caller's 9 stays, so the answer must
  // not reach the caller or the path before the result is known to be good.
  EXPECT_EQ(id, 9u);
  EXPECT_STREQ(name, "unchanged");
  EXPECT_EQ(p->uiTpgId, 3u) << "a failed answer leaves the path's id";
  EXPECT_EQ(vdstest::Lines(mark, "ERROR", "LPM", "get tpg id for path {0x"), 1);
  g_s.tpgFails = 0;
  EXPECT_EQ(LPM_PMPathGetTpgId(p, &id, name), MPI_RET_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_STREQ(name, "CTE0.B");
}

// The retry routine on its own: a scripted reader answering a list of results.
std::vector<MPI_RESULT_E> g_answers;
int g_readerCalls = 0;
// Gives the listed results in order and fails once the list is used up, so an empty list means a
// reader that never succeeds.
MPI_RESULT_E Reader(LPM_PATH_T*) {
  const MPI_RESULT_E r = g_readerCalls < static_cast<int>(g_answers.size()) ? g_answers[g_readerCalls] : MPI_RET_FAIL;
  ++g_readerCalls;
  return r;
}

TEST_F(BasicInfoTest, RetryRoutineStopsAtSuccessAt1052OrWhenAttemptsRunOut) {
  struct Case {
    int attempts;
    std::vector<MPI_RESULT_E> answers;
    MPI_RESULT_E result;
    int calls;
    int retryWarnings;
  };
  // When the attempts run out, the last result is returned: five failures and then not found give
  // not found after 6 calls. With 0 or -1 attempts the reader is not called and the result is
  // success.
  const Case cases[] = {
      {6, {MPI_RET_OK}, MPI_RET_OK, 1, 0},
      {6, {MPI_RET_FAIL, MPI_RET_NO_MEMORY, MPI_RET_OK}, MPI_RET_OK, 3, 2},
      {6, {MPI_RET_FAIL, MPI_RET_NOTHING_DONE}, MPI_RET_NOTHING_DONE, 2, 1},
      {3, {}, MPI_RET_FAIL, 3, 3},
      {6, {MPI_RET_FAIL, MPI_RET_FAIL, MPI_RET_FAIL, MPI_RET_FAIL, MPI_RET_FAIL, MPI_RET_NOT_FOUND},
       MPI_RET_NOT_FOUND, 6, 6},
      {0, {MPI_RET_FAIL}, MPI_RET_OK, 0, 0},
      {-1, {MPI_RET_FAIL}, MPI_RET_OK, 0, 0},
  };
  LPM_PATH_T* p = Path(2, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "attempts " << c.attempts << " answers " << c.answers.size());
    g_answers = c.answers;
    g_readerCalls = 0;
    mpitest::KlogMark mark;
    EXPECT_EQ(LPM_PathInquiryPageInfo(p, c.attempts, Reader), c.result);
    EXPECT_EQ(g_readerCalls, c.calls);
    // Success and 1052 add no retry line: two failures before a success give 2 lines for 3 calls,
    // and one failure before 1052 gives 1 line for 2 calls.
    EXPECT_EQ(vdstest::Lines(mark, "WARN", "LPM", "retry {"), c.retryWarnings);
    EXPECT_EQ(vdstest::Lines(mark, "WARN", "LPM", "error is {"), c.result == MPI_RET_OK ? 0 : 1);
  }
}

}  // namespace
}  // namespace vdsscsitest
