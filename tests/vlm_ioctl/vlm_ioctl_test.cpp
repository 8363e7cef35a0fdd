// The seven vlun requests through the registry: the rows, answers for a common vlun, wrong kinds
// and unknown ids, a vlun being removed, the start-migration checks, I/O suspension control with
// its wait for outstanding commands, and capacity reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "ioctl_registry.h"
#include "vlm_fixture.h"
#include "vlm_ioctl.h"
#include "vxioc_common.h"

namespace {

using mpitest::KlogMark;

// What the suspension slots answer and saw.
struct Suspension {
  std::vector<int32_t> ctrl;        // slot 21 times
  std::atomic<int> cmdsLeft{0};     // slot 22: this many looks see commands, then none
  uint32_t timeMs = 0;              // slot 23
  uint32_t remainMs = 0;
};
// The slots are plain functions with no context argument, so they reach the running test's state
// through this pointer. It must be set whenever a slot can be called.
Suspension* g_sus = nullptr;

void CtrlHold(LPM_DISK_T*, int32_t ms) { g_sus->ctrl.push_back(ms); }
// Each look takes one off the count: from 3 the callers see 3, 2, 1 and then 0, where it stays
// because the decrement is skipped.
uint32_t CmdCount(LPM_DISK_T*) { return g_sus->cmdsLeft > 0 ? static_cast<uint32_t>(g_sus->cmdsLeft--) : 0; }
void HoldInfo(LPM_DISK_T*, uint32_t* t, uint32_t* r) {
  *t = g_sus->timeMs;
  *r = g_sus->remainMs;
}

// Goes in through the registry, with the record's address carried as a 64-bit integer. For a
// failing request the tests check here only that the result is not MPI_RET_OK; the exact code is
// read by calling the handler directly.
MPI_RESULT_E Request(uint32_t cmd, void* record) {
  IOCTL_DISPATCH_T d = {cmd, reinterpret_cast<uint64_t>(record)};
  return INTF_IOCTL_Dispatch(&d);
}

// Gives each test one active common vlun on a disk with id 7, with the three suspension slots
// replaced by the fakes above. Tests that alter the vlun's type or state put it back before they
// end, because TearDown removes that same vlun.
class VlunRequestTest : public vlmtest::VlmTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(INTF_IOCTL_Init(), MPI_RET_OK);
    VlmTest::SetUp();
    g_sus = &sus_;
    // The operations table is a global shared with other tests, so the whole table is saved before
    // three of its slots are replaced.
    saved_ = vlmtest::g_fakeOps;
    vlmtest::g_fakeOps.pfnCtrlDiskHoldOnForCmd = CtrlHold;
    vlmtest::g_fakeOps.pfnGetDiskCmdCnt = CmdCount;
    vlmtest::g_fakeOps.pfnGetHoldOnTimeInfoForCmd = HoldInfo;
    disk_ = Disk("LUN-SN-0001");
    disk_->id = 7;
    vlun_ = CreateActive(disk_);
    ASSERT_NE(vlun_, nullptr);
  }
  void TearDown() override {
    // The vlun goes first, while the fake slots and g_sus are still in place, so a slot called
    // during the removal does not meet a null pointer.
    RemoveAndWait(vlun_, disk_);
    VlmTest::TearDown();
    vlmtest::g_fakeOps = saved_;
    g_sus = nullptr;
    INTF_IOCTL_Fini();
  }
  // Copies the whole record, padding included, so that a comparison also notices a change in bytes
  // no field names.
  template <typename T>
  static std::vector<uint8_t> Bytes(const T& rec) {
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &rec, sizeof(T));
    return b;
  }
  // Fills the record with 0x5A so that a field the handler leaves alone still reads 0x5A, or
  // 0x5A5A5A5A for four bytes. The id is then copied over the first four bytes, so T must be
  // trivially copyable and begin with its vlun id.
  template <typename T>
  static T Pattern(uint32_t id) {
    T rec;
    std::memset(&rec, 0x5A, sizeof(rec));
    std::memcpy(&rec, &id, 4);
    return rec;
  }

  Suspension sus_;
  VLM_VLUN_OPS_T saved_{};
  vlmtest::FakeDisk* disk_ = nullptr;
  VLM_VLUN_T* vlun_ = nullptr;
};

// Commands and sizes are written out as numbers, not taken from the header's constants, so a
// changed constant or record layout fails here.
TEST_F(VlunRequestTest, RowsInOrderWithTheirRecordSizes) {
  const std::pair<uint32_t, uint32_t> rows[] = {
      {0x80104D5C, 16}, {0x80444D5D, 68}, {0x80444D5E, 12}, {0x80544D5F, 84},
      {0x800C4D60, 12}, {0x80544D61, 84}, {0x80544D74, 84},
  };
  // Has to stop the test on a mismatch, since the loop below indexes both tables up to
  // VLM_IOCTL_ROWS.
  ASSERT_EQ(std::size(rows), VLM_IOCTL_ROWS);
  for (uint32_t i = 0; i < VLM_IOCTL_ROWS; ++i) {
    EXPECT_EQ(g_VLM_ioctlExcTable[i].uiCmd, rows[i].first) << i;
    EXPECT_EQ(g_VLM_ioctlExcTable[i].uiSize, rows[i].second) << i;
    EXPECT_NE(g_VLM_ioctlExcTable[i].pfnHandle, nullptr) << i;
  }
}

TEST_F(VlunRequestTest, InformationOfACommonVlun) {
  const uint32_t id = vlun_->uiVLunId;
  auto aggre = Pattern<VXIOC_DATA_AGGRE_INFO_ST>(id);
  ASSERT_EQ(Request(VXIOC_CMD_GET_AGGRE_INFO, &aggre), MPI_RET_OK);
  EXPECT_EQ(aggre.ucVlunType, 0x25);
  EXPECT_EQ(aggre.ucDiskCount, 1);
  EXPECT_EQ(aggre.auiDiskId[0], 7u);
  EXPECT_EQ(aggre.aucPad[0], 0x5A);            // not written
  EXPECT_EQ(aggre.auiDiskId[1], 0x5A5A5A5Au);  // only the first count entries

  // These two values travel from HoldInfo through the path manager's side into the record checked
  // below.
  sus_.timeMs = 30000;
  sus_.remainMs = 12345;
  auto info = Pattern<VXIOC_DATA_VLUN_INFO_ST>(id);
  ASSERT_EQ(Request(VXIOC_CMD_GET_VLUN_INFO, &info), MPI_RET_OK);
  // Exactly 11 characters are compared because the path manager's side copies the serial without a
  // terminating zero.
  EXPECT_EQ(std::string(info.szWwn, 11), "LUN-SN-0001");
  EXPECT_EQ(std::string(info.szArraySn, 5), "ARRAY");
  EXPECT_EQ(info.ucVlunType, 0x25);
  EXPECT_EQ(info.uiDiskCount, 1u);
  EXPECT_EQ(info.auiDiskId[0], 7u);
  EXPECT_EQ(info.uiHoldOnTime, 30000u);
  EXPECT_EQ(info.uiHoldOnRemain, 12345u);
  EXPECT_EQ(info.bIsPeLun, vlun_->bIsPeLun);
  EXPECT_EQ(info.ucPad1, 0x5A);
}

TEST_F(VlunRequestTest, WrongKindsUnknownIdsAndAVlunBeingRemoved) {
  const uint32_t id = vlun_->uiVLunId;
  {
    KlogMark mark;
    auto tw = Pattern<VXIOC_DATA_TW_INFO_ST>(id);
    tw.uiFlags = 0;
    const auto before = Bytes(tw);
    EXPECT_NE(Request(VXIOC_CMD_GET_TW_INFO, &tw), MPI_RET_OK);
    EXPECT_EQ(Bytes(tw), before);  // a failure copies nothing back
    EXPECT_TRUE(mark.Has("is not tw lun."));
    EXPECT_EQ(VLM_IoctlGetTWInfo(&tw), MPI_RET_NOT_EXIST);
  }
  {
    // Only the type field changes; the vlun gets no pair record. The migrate request is therefore
    // refused for the type, while the TwinSite request gets past the type and fails on the absent
    // record.
    vlun_->ucType = VLM_VLUN_TYPE_TW;
    KlogMark mark;
    auto mig = Pattern<VXIOC_DATA_MIGRATE_INFO_ST>(id);
    EXPECT_EQ(VLM_IoctlGetMigrateInfo(&mig), MPI_RET_NOT_EXIST);
    EXPECT_TRUE(mark.Has("is not migrate lun."));
    // A TwinSite vlun without its pair record.
    auto tw = Pattern<VXIOC_DATA_TW_INFO_ST>(id);
    tw.uiFlags = 0;
    EXPECT_EQ(VLM_IoctlGetTWInfo(&tw), MPI_RET_NOT_EXIST);
    vlun_->ucType = VLM_VLUN_TYPE_COMMON;
  }
  {
    SCOPED_TRACE("flags 2 reads no vlun");
    // 16383 is the id used further down as an unknown one, so success here shows that the vlun was
    // not looked up.
    auto tw = Pattern<VXIOC_DATA_TW_INFO_ST>(16383);
    tw.uiFlags = 2;
    ASSERT_EQ(Request(VXIOC_CMD_GET_TW_INFO, &tw), MPI_RET_OK);
    EXPECT_EQ(tw.uiAutoWorkMode, 8u);
    EXPECT_EQ(tw.szMasterSn[0], 0x5A);
  }
  // Pairs each command with its handler, because the handlers do not agree on the code for an
  // unknown id: some answer MPI_RET_NOT_EXIST, others MPI_RET_IOCTL_FAIL.
  struct Case {
    uint32_t cmd;
    MPI_RESULT_E (*handler)(void*);
    MPI_RESULT_E unknown;
  };
  const Case cases[] = {
      {VXIOC_CMD_GET_AGGRE_INFO, VLM_IoctlGetAggreInfo, MPI_RET_NOT_EXIST},
      {VXIOC_CMD_GET_MIGRATE_INFO, VLM_IoctlGetMigrateInfo, MPI_RET_NOT_EXIST},
      {VXIOC_CMD_GET_VLUN_INFO, VLM_IoctlGetVLunInfo, MPI_RET_IOCTL_FAIL},
      {VXIOC_CMD_START_MIGRATION, VLM_IoctlStartMigration, MPI_RET_IOCTL_FAIL},
      {VXIOC_CMD_CTRL_IO_SUSPENSION, VLM_IoctlCtrlIOSus, MPI_RET_IOCTL_FAIL},
      {VXIOC_CMD_RESET_CAPACITY, VLM_IoctlResetCapacity, MPI_RET_IOCTL_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    // 84 bytes is the largest record size in the table of rows, so one buffer is big enough for
    // each command here.
    std::vector<uint8_t> rec(84, 0);
    const uint32_t unknown = 16383;
    std::memcpy(rec.data(), &unknown, 4);
    EXPECT_EQ(c.handler(rec.data()), c.unknown);
    EXPECT_NE(Request(c.cmd, rec.data()), MPI_RET_OK);
  }

  // Being removed: the information request still answers, the others find no vlun.
  MPI_AtomicSet(&vlun_->stState, VLUN_REMOVING);
  auto info = Pattern<VXIOC_DATA_VLUN_INFO_ST>(id);
  EXPECT_EQ(Request(VXIOC_CMD_GET_VLUN_INFO, &info), MPI_RET_OK);
  EXPECT_EQ(info.auiDiskId[0], 7u);
  auto aggre = Pattern<VXIOC_DATA_AGGRE_INFO_ST>(id);
  EXPECT_EQ(VLM_IoctlGetAggreInfo(&aggre), MPI_RET_NOT_EXIST);
  MPI_AtomicSet(&vlun_->stState, VLUN_ACTIVE);
}

// Any user asks about the vlun ids they like, as often as they like: 200 requests for an id past
// the table in one window of the stopped clock write the lookup's line a few times, not 200.
TEST_F(VlunRequestTest, RequestsForAnIdPastTheTableWriteABoundedTrace) {
  drvtest::StepMs(6000);  // a window of its own, whatever the tests before left of theirs
  KlogMark mark;
  for (uint32_t i = 0; i < 200; ++i) {
    // The id differs in every request, so the limit on the trace has to hold across ids and not
    // just for one repeated id.
    auto info = Pattern<VXIOC_DATA_VLUN_INFO_ST>(VLM_MAX_VLUN_NUM + i);
    ASSERT_NE(Request(VXIOC_CMD_GET_VLUN_INFO, &info), MPI_RET_OK);
  }
  const int lines = mark.Count("The LookUp VLun ID {");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 10) << "of 200 requests";
}

// The second case sets the migrate type on a vlun that was created as a common one, so the type
// check passes and the search for its migration record fails. In both cases uiResult must keep its
// pattern.
TEST_F(VlunRequestTest, StartMigrationRefusesAVlunThatCannotMigrate) {
  struct Case {
    uint32_t type;
    const char* text;
  };
  for (const Case& c : {Case{VLM_VLUN_TYPE_COMMON, "does not support migrate lun type."},
                        Case{VLM_VLUN_TYPE_MIGRATE, "no found Migrate Lun ID{"}}) {
    SCOPED_TRACE(c.text);
    vlun_->ucType = c.type;
    KlogMark mark;
    auto rec = Pattern<VXIOC_DATA_START_MIGRATION_ST>(vlun_->uiVLunId);
    rec.bDstIsPrior = 1;
    EXPECT_EQ(VLM_IoctlStartMigration(&rec), MPI_RET_IOCTL_FAIL);
    EXPECT_EQ(rec.uiResult, 0x5A5A5A5Au);
    EXPECT_TRUE(mark.Has(c.text));
  }
  vlun_->ucType = VLM_VLUN_TYPE_COMMON;
}

TEST_F(VlunRequestTest, IoSuspensionStartsWaitsForCommandsAndEnds) {
  drvtest::ClockSpeed running(drvtest::kFastClock);  // the handler sleeps between looks
  const uint32_t id = vlun_->uiVLunId;
  auto rec = Pattern<VXIOC_DATA_VLUN_INFO_ST>(id);
  {
    SCOPED_TRACE("commands drain while the clock runs");
    rec.uiHoldOnTime = 20000;
    sus_.cmdsLeft = 3;
    sus_.remainMs = 15000;
    KlogMark mark;
    EXPECT_EQ(Request(VXIOC_CMD_CTRL_IO_SUSPENSION, &rec), MPI_RET_OK);
    EXPECT_EQ(sus_.ctrl, std::vector<int32_t>{20000});
    // Looks that see 3, 2 and 1 commands each write one sleep line; the fourth sees 0 and ends the
    // wait with success, well within the 15000 ms reported as remaining.
    EXPECT_EQ(mark.Count("####sleep vlun id {"), 3);
    EXPECT_EQ(sus_.cmdsLeft, 0);
  }
  {
    SCOPED_TRACE("the clock ran out with commands outstanding");
    sus_.ctrl.clear();
    sus_.cmdsLeft = 5;
    // With no time remaining, the first look that finds commands is also the last: one sleep line,
    // then failure although commands are still outstanding.
    sus_.remainMs = 0;
    KlogMark mark;
    EXPECT_EQ(VLM_IoctlCtrlIOSus(&rec), MPI_RET_IOCTL_FAIL);
    EXPECT_EQ(mark.Count("####sleep vlun id {"), 1);
    EXPECT_TRUE(mark.Has("status {1031}"));
  }
  {
    SCOPED_TRACE("0 ends it at once");
    sus_.ctrl.clear();
    sus_.cmdsLeft = 5;
    rec.uiHoldOnTime = 0;
    EXPECT_EQ(Request(VXIOC_CMD_CTRL_IO_SUSPENSION, &rec), MPI_RET_OK);
    EXPECT_EQ(sus_.ctrl, std::vector<int32_t>{0});
    // CmdCount lowers the count on every call, so an unchanged 5 proves it was not called.
    EXPECT_EQ(sus_.cmdsLeft, 5);  // no look at the commands
  }
}

TEST_F(VlunRequestTest, AttachWorkCheckAndActiveCount) {
  EXPECT_EQ(VLM_IoctlCheckAttachWorkStatus(3), VXIOC_ATTACH_IDLE);
  // The one active vlun is the fixture's own.
  EXPECT_EQ(VLM_IoctlEnumerateActiveVluns(), 1u);
}

}  // namespace
