// The vendor library over the scripted array: C5 error-consult entries into an array's lists,
// C8 identity and alignment fields by length and version, C4 potential-fault reports.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lpm_err_consult.h"
#include "vds_lib.h"
#include "vds_report_double.h"
#include "vds_scsi_fixture.h"
#include "mpi_test_env.h"

// This limit is held outside the consult lists and counts microseconds. Walking a C5 page can
// change it, so a test that does so has to set it again afterwards.
uint64_t LPM_GetMaxBusyRetryInterval();
void LPM_SetMaxBusyRetryInterval(uint64_t ulUs);

namespace vdsscsitest {
namespace {

// The length byte does not count itself: 15 means an entry of 16 bytes. The fields below fill
// offsets 0 to 9 and the rest stays zero.
struct Entry {
  uint8_t len;  // length byte
  uint8_t status, key, asc, ascq, retry;
  uint16_t limit;
  uint8_t delay, failover;
};

// A C5 page with count announced entries (entries written as given).
Bytes C5(uint8_t count, const std::vector<Entry>& entries) {
  uint32_t total = 8;
  for (const Entry& e : entries) total += e.len + 1u;
  // The page is never shorter than 24 bytes, the 8-byte header plus one entry of 16.
  Bytes p = Page(0xC5, std::max<uint32_t>(total, 24));
  p[4] = count;
  uint32_t at = 8;
  for (const Entry& e : entries) {
    p[at] = e.len;
    p[at + 1] = e.status;
    p[at + 2] = e.key;
    p[at + 3] = e.asc;
    p[at + 4] = e.ascq;
    p[at + 5] = e.retry;
    // The limit is big-endian: 3000 is written as 0x0B, 0xB8.
    p[at + 6] = static_cast<uint8_t>(e.limit >> 8);
    p[at + 7] = static_cast<uint8_t>(e.limit);
    p[at + 8] = e.delay;
    p[at + 9] = e.failover;
    at += e.len + 1u;
  }
  return p;
}

// Gives each test a consult list of its own, without an array around it. The list is set up after
// the base fixture and taken down before it.
class ErrConsultTest : public ScsiTest {
 protected:
  void SetUp() override {
    ScsiTest::SetUp();
    ASSERT_EQ(LPM_PMArrayInitErrorConsultList(&list_), MPI_RET_OK);
  }
  void TearDown() override {
    LPM_PMArrayFiniErrorConsultList(&list_);
    ScsiTest::TearDown();
  }
  LPM_ERR_ACTION_T Lookup(uint8_t status, uint8_t key, uint8_t asc, uint8_t ascq) {
    return LPM_INTF_LookupErrorConsultByCode(&list_, 1, status, key, asc, ascq);
  }
  LPM_ERR_CONSULT_LIST_T list_{};
};

// Retry 1 counts, retry 2 runs for a time, and other values mean no retry. A limit of 0 takes a
// default, 10 tries or 30 seconds, while 0xFFFF selects an action of its own. Failover 1 and 2 are
// carried into iFifth; other values leave it 0.
TEST_F(ErrConsultTest, EntriesBecomeActionWords) {
  struct Case {
    const char* name;
    Entry e;
    LPM_ERR_ACTION_T want;
  } cases[] = {
      {"count retry, TPG failover", {15, 0x02, 0x03, 0x11, 0x00, 1, 0, 5, 2}, {7, 10, 0, 5, 2}},
      {"count retry, path failover", {15, 0x02, 0x03, 0x11, 0x01, 1, 4, 0, 1}, {6, 4, 0, 0, 1}},
      {"count retry without limit", {15, 0x02, 0x03, 0x11, 0x02, 1, 0xFFFF, 0, 2}, {11, 0xFFFF, 0, 0, 2}},
      {"time retry, array failover", {15, 0x02, 0x03, 0x11, 0x03, 2, 0, 1, 3}, {8, 0, 30, 1, 0}},
      {"time retry, TPG", {15, 0x02, 0x03, 0x11, 0x04, 2, 50, 1, 2}, {10, 0, 50, 1, 2}},
      {"no retry, array", {15, 0x02, 0x03, 0x11, 0x05, 0, 0, 0, 4}, {20, 0, 0, 0, 0}},
      {"no retry, no failover", {20, 0x02, 0x03, 0x11, 0x06, 7, 0, 0, 9}, {2, 0, 0, 0, 0}},
  };
  // The entries go into one page and are told apart by their ASCQ, 0 to 6, so each lookup must
  // find its own entry among the others.
  std::vector<Entry> all;
  for (const Case& c : cases) all.push_back(c.e);
  Bytes page = C5(static_cast<uint8_t>(all.size()), all);
  EXPECT_EQ(VDS_KQWalkErrConsultEntries(page.data(), static_cast<uint32_t>(page.size()), &list_), all.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LPM_ERR_ACTION_T got = Lookup(c.e.status, c.e.key, c.e.asc, c.e.ascq);
    EXPECT_EQ(got.iAction, c.want.iAction);
    EXPECT_EQ(got.iRetryCount, c.want.iRetryCount);
    EXPECT_EQ(got.iRetryTime, c.want.iRetryTime);
    EXPECT_EQ(got.iRetryDelay, c.want.iRetryDelay);
    EXPECT_EQ(got.iFifth, c.want.iFifth);
  }
}

// SCSI status 0x08 is busy and 0x28 is task set full; sense 2/4/1 is a unit becoming ready. For
// these the retry and failover bytes of the page do not choose the action.
TEST_F(ErrConsultTest, BusyKeysAreForcedToBusyRetryWithACappedInterval) {
  Bytes page = C5(3, {{15, 0x08, 0, 0, 0, 2, 3000, 0, 1}, {15, 0x28, 0, 0, 0, 1, 3, 0, 2},
                      {15, 0x02, 0x02, 0x04, 0x01, 2, 100, 0, 0}});
  VDS_KQWalkErrConsultEntries(page.data(), static_cast<uint32_t>(page.size()), &list_);
  EXPECT_EQ(Lookup(0x08, 0, 0, 0).iAction, QRV_ACT_BUSY_RETRY);
  EXPECT_EQ(Lookup(0x28, 0, 0, 0).iAction, QRV_ACT_BUSY_RETRY);
  EXPECT_EQ(Lookup(0x02, 0x02, 0x04, 0x01).iAction, QRV_ACT_BUSY_RETRY);
  // The array's busy retry time (capped at 1800 s) becomes the busy retry limit in microseconds.
  EXPECT_EQ(LPM_GetMaxBusyRetryInterval(), 100u * 1000000u);
  page = C5(1, {{15, 0x08, 0, 0, 0, 2, 3000, 0, 1}});
  // Byte 15 is the low byte of the first entry's limit, so 3000 (0x0BB8) becomes 2935 (0x0B77),
  // which is still above the cap.
  page[15] = 0x77;  // a changed value makes it an update
  VDS_KQWalkErrConsultEntries(page.data(), static_cast<uint32_t>(page.size()), &list_);
  EXPECT_EQ(LPM_GetMaxBusyRetryInterval(), 1800u * 1000000u);
  // The limit outlives the list, so it is set to 30 s here and the 1800 s does not reach later
  // tests in the same process.
  LPM_SetMaxBusyRetryInterval(30000000);
}

TEST_F(ErrConsultTest, WalkStopsAtCountLengthAndShortEntries) {
  const Entry a{15, 0x02, 0x03, 0x11, 0x10, 1, 2, 0, 1};
  const Entry b{15, 0x02, 0x03, 0x11, 0x11, 1, 2, 0, 1};
  // Two whole entries are present, but a count of 0 announces none, and the count decides.
  Bytes page = C5(0, {a, b});
  EXPECT_EQ(VDS_KQWalkErrConsultEntries(page.data(), static_cast<uint32_t>(page.size()), &list_), 0u);
  page = C5(2, {a, b});
  // 23 bytes is one short of the header and a first entry, so nothing is taken although the buffer
  // itself holds more.
  EXPECT_EQ(VDS_KQWalkErrConsultEntries(page.data(), 23, &list_), 0u);
  // The second entry would not have 16 bytes inside the valid length.
  EXPECT_EQ(VDS_KQWalkErrConsultEntries(page.data(), 8 + 16 + 15, &list_), 1u);
  // A length byte of 14 is below the smallest entry of 16 bytes. It ends the walk instead of being
  // skipped, so the good entry behind it is not taken either.
  page = C5(2, {{14, 0x02, 0x03, 0x11, 0x12, 1, 2, 0, 1}, b});
  EXPECT_EQ(VDS_KQWalkErrConsultEntries(page.data(), static_cast<uint32_t>(page.size()), &list_), 0u);
  page = C5(1, {a, b});
  EXPECT_EQ(VDS_KQWalkErrConsultEntries(page.data(), static_cast<uint32_t>(page.size()), &list_), 1u);
}

// An array keeps a consult list for each TPG, and the answer goes into the list of the TPG of the
// path that asked, here 3.
TEST_F(ScsiTest, SyncErrorConsultFillsTheListOfThePathsTpg) {
  LPM_DISK_T* disk = ScsiDisk(2);
  LPM_PATH_T* path = ScsiPath(disk, 3, 4);
  LPM_ARRAY_T* array = AttachArray(path);
  ASSERT_NE(array, nullptr);
  g_scsi.pages[0xC5] = C5(1, {{15, 0x02, 0x05, 0x44, 0x00, 1, 3, 2, 2}});
  ASSERT_EQ(VDS_KQReportArrayErrConsult(path, array), MPI_RET_OK);
  // The allocation length 0x0800 asks for 2048 bytes.
  EXPECT_EQ(g_scsi.cdbs.back(), (Bytes{0x12, 0x01, 0xC5, 0x08, 0x00, 0x00}));
  LPM_ERR_ACTION_T got = LPM_INTF_LookupErrorConsultByCode(LPM_ArrayErrConsultListOf(array, 3), 1, 0x02, 0x05, 0x44, 0);
  EXPECT_EQ(got.iAction, QRV_ACT_RETRY_DEC_TPG);
  EXPECT_EQ(got.iRetryCount, 3);
  // Seven bytes do not even hold the 8-byte header.
  g_scsi.pages[0xC5] = Page(0xC5, 7);
  EXPECT_EQ(VDS_KQReportArrayErrConsult(path, array), MPI_RET_FAIL);
  // A failed send comes back with its own result, unlike a page that is too short.
  g_scsi.sendResult = MPI_RET_TIMEOUT;
  EXPECT_EQ(VDS_KQReportArrayErrConsult(path, array), MPI_RET_TIMEOUT);
  // A path without a TPG asks nothing.
  LPM_PATH_T* lone = LonePath();
  g_scsi.sends = 0;
  EXPECT_EQ(VDS_KQReportArrayErrConsult(lone, array), MPI_RET_OK);
  EXPECT_EQ(g_scsi.sends, 0u);
}

// ---- C8 ----

Bytes C8(uint32_t len) {
  Bytes p = Page(0xC8, 512);
  std::memcpy(&p[29], "short-name", 10);
  // The UUID fills bytes 90 to 105 with 0xA0 to 0xAF, so its first and last byte show the offset
  // and the size used.
  for (int i = 0; i < 16; ++i) p[90 + i] = static_cast<uint8_t>(0xA0 + i);
  std::string name(80, 'N');
  // Markers at the last place of a 64-byte and of an 80-byte name show where the name was cut.
  name[63] = 'x';
  name[79] = 'y';
  std::memcpy(&p[107], name.data(), 80);
  p[195] = 42;                               // LUN id
  p[199] = 7;                                // hash factor
  p[201] = 9;                                // domain
  p[202] = 3;                                // granularity
  p[203] = 4;                                // skip step
  p[207] = 10;                               // long name present
  std::memcpy(&p[208], "a-long-disk-name", 16);
  p[464] = 20;
  p[465] = 6;
  p[2] = static_cast<uint8_t>((len - 4) >> 8);
  p[3] = static_cast<uint8_t>(len - 4);
  p.resize(len);
  return p;
}

// A failing parse still keeps the fields it reached. At 120 bytes it returns a failure with the
// disk name already filled; at 300 bytes and 2.19 the LUN id and hash factor are valid and just
// the slice shifts are missing.
TEST_F(ScsiTest, C8ParseByLengthAndVersion) {
  struct Case {
    uint32_t len;
    uint8_t minor;
    MPI_RESULT_E ret;
    const char* name;
    uint32_t nameLen;
    uint8_t lunValid;
    uint32_t hash;
    uint8_t sliceSize, sliceId;
  } cases[] = {
      {69, 19, MPI_RET_FAIL, "", 0, 0, 0, 0, 0},
      {120, 19, MPI_RET_FAIL, "short-name", 64, 0, 0, 0, 0},
      {190, 19, MPI_RET_FAIL, "short-name", 80, 0, 0, 0, 0},
      {193, 6, MPI_RET_FAIL, "short-name", 80, 0, 0, 0, 0},
      {196, 6, MPI_RET_OK, "short-name", 80, 1, 0, 0, 0},
      {204, 10, MPI_RET_OK, "short-name", 80, 1, 7, 26, 8},
      {300, 19, MPI_RET_FAIL, "a-long-disk-name", 80, 1, 7, 0, 0},
      {466, 19, MPI_RET_OK, "a-long-disk-name", 80, 1, 7, 20, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.len << " at 2." << int(c.minor));
    LPM_PATH_T* path = LonePath(2, c.minor);
    // The answer in a buffer of exactly its length: nothing past it may be read.
    Bytes page = C8(c.len);
    // C8 shrinks a larger vector, whose storage keeps its capacity, so a read past the end there
    // could go unseen. An allocation of exactly this size lets a memory checker catch it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.len]);
    std::memcpy(exact.get(), page.data(), c.len);
    VDS_DISK_BASIC_INFO_T info{};
    EXPECT_EQ(VDS_KQParseDiskInfo(&info, exact.get(), c.len, path, nullptr), c.ret);
    EXPECT_STREQ(info.szDiskName, c.name);
    EXPECT_EQ(info.uiArrayNameLen, c.nameLen);
    EXPECT_EQ(info.bDevLunIdValid, c.lunValid);
    EXPECT_EQ(info.hashFactor, c.hash);
    EXPECT_EQ(info.sliceSizeShiftInByte, c.sliceSize);
    EXPECT_EQ(info.sliceIdShift, c.sliceId);
    if (c.nameLen == 80) {
      // The name has no NUL within its 80 bytes, so this length also shows that the parser ended
      // it.
      EXPECT_EQ(std::string(info.szArrayName).size(), 80u);
    }
  }
}

TEST_F(ScsiTest, C8ShortAnswerWithALongNameReadsOnlyWhatArrived) {
  LPM_PATH_T* path = LonePath();
  Bytes page = C8(210);
  std::unique_ptr<uint8_t[]> exact(new uint8_t[210]);
  std::memcpy(exact.get(), page.data(), 210);
  VDS_DISK_BASIC_INFO_T info{};
  // At 2.19 the slice shifts are missing (1030), but the name was taken from the two bytes there.
  EXPECT_EQ(VDS_KQParseDiskInfo(&info, exact.get(), 210, path, nullptr), MPI_RET_FAIL);
  EXPECT_STREQ(info.szDiskName, "a-");
  // At 2.10 the slice shifts are not demanded, so the same 210 bytes now parse without a failure.
  path->aucArrayVersion[2] = 10;
  EXPECT_EQ(VDS_KQParseDiskInfo(&info, exact.get(), 210, path, nullptr), MPI_RET_OK);
  EXPECT_STREQ(info.szDiskName, "a-");
}

TEST_F(ScsiTest, C8AnswerRenamesDiskAndArray) {
  LPM_DISK_T* disk = ScsiDisk(5);
  LPM_PATH_T* path = ScsiPath(disk, 0, 5, 2, 19);
  LPM_ARRAY_T* array = AttachArray(path);
  ASSERT_NE(array, nullptr);
  // The disk carries the array's id, and one answer is then expected to rename both of them.
  disk->uiArrayId = array->uiArrayId;
  Bytes page = C8(300);
  // At this length and version VDS_KQParseDiskInfo returns a failure in the table test above, yet
  // the fields that did arrive are applied to the disk.
  VDS_AnalysePageC8Buf(page.data(), 300, disk, path);
  EXPECT_STREQ(disk->szDiskAlias, "a-long-disk-name");
  EXPECT_EQ(disk->uiDevLunId, 42);
  EXPECT_EQ(disk->bDevLunIdValid, 1);
  EXPECT_EQ(std::string(disk->szArrayName).size(), 80u);
  EXPECT_EQ(std::string(array->szArrayName).size(), 80u);
  EXPECT_EQ(array->szArrayName[79], 'y');
  // A short name over the long one leaves nothing of it; 188 to 191 bytes: 80-byte name, no LUN id.
  page = C8(190);
  VDS_AnalysePageC8Buf(page.data(), 190, disk, path);
  EXPECT_STREQ(disk->szDiskAlias, "short-name");
  EXPECT_EQ(disk->szDiskAlias[20], '\0');
  // The flag drops back to 0 because this answer has no LUN id; the 42 from the first answer no
  // longer counts as valid.
  EXPECT_EQ(disk->bDevLunIdValid, 0);
  EXPECT_EQ(std::string(disk->szArrayName).size(), 80u);
  // Up to 2.1 the array name is 64 bytes.
  path->aucArrayVersion[2] = 1;
  page = C8(300);
  VDS_AnalysePageC8Buf(page.data(), 300, disk, path);
  EXPECT_EQ(std::string(disk->szArrayName).size(), 64u);
  EXPECT_EQ(disk->szArrayName[63], 'x');

  uint8_t uuid[16] = {};
  // The UUID ends at byte 105, but a page of at least 174 bytes is demanded before it is read; 173
  // fails.
  g_scsi.pages[0xC8] = C8(174);
  ASSERT_EQ(VDS_KQReportArrayUUID(path, uuid), MPI_RET_OK);
  EXPECT_EQ(uuid[0], 0xA0);
  EXPECT_EQ(uuid[15], 0xAF);
  g_scsi.pages[0xC8] = C8(173);
  EXPECT_EQ(VDS_KQReportArrayUUID(path, uuid), MPI_RET_FAIL);
}

// ---- C4 ----

TEST_F(ScsiTest, C4PotentialFaultPriorityAndPowerPlaneByLength) {
  // The page's priority is recoded: 0 is reported as 2, 1 as 0 and 2 as 3, while 3 is not
  // reported. Fault values 0 to 2 are handed on and 3 is not. 0xFFFFFFFF stands for no report.
  LPM_PATH_T* path = LonePath();
  struct Case {
    uint32_t len;
    uint8_t fault, prio;
    uint32_t wantFault, wantPrio, wantPlane;
  } cases[] = {
      {41, 2, 0, 2, 2, 0xFFFFFFFF},
      {42, 0, 1, 0, 0, 0xFFFFFFFF},
      {43, 1, 2, 1, 3, 5},
      {43, 3, 3, 0xFFFFFFFF, 0xFFFFFFFF, 5},
      {40, 1, 2, 1, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    // The record is shared by the cases, so it is reset before each one; otherwise a field that
    // was not reported would show the value of the case before.
    VDS_ReportRecordReset();
    // The buffer keeps its 44 bytes while c.len says how many count. With 42 the power plane at
    // byte 42 is in memory but must not be used, and with 40 the same holds for the priority.
    Bytes page = Page(0xC4, 44);
    page[30] = c.fault;
    page[40] = c.prio;
    page[42] = 5;
    mpitest::KlogMark mark;
    VDS_KQApplyPotentialFaultPage(path, page.data(), c.len);
    // The lone path has no physical path: a report handed on ends at its lookup.
    EXPECT_EQ(mark.Count("lookup for physical path{"), c.wantFault == 0xFFFFFFFF ? 0 : 1);
    EXPECT_EQ(g_stVdsReportRecord.uiTwPriority, c.wantPrio);
    EXPECT_EQ(g_stVdsReportRecord.uiPowerPlane, c.wantPlane);
  }
}

}  // namespace
}  // namespace vdsscsitest

#include "drv_test_util.h"
#include "usi.h"

namespace vdsscsitest {
namespace {

// The asynchronous reports: the completion defers its handling to the deferred work queue, which
// applies the answer and gives the path's remove lock back.
class ScsiAsyncTest : public ScsiTest {
 protected:
  void SetUp() override {
    ScsiTest::SetUp();
    // The queue is started under a fast clock, which ends with this method, so that each test can
    // choose its own clock speed.
    drvtest::ClockSpeed fast(drvtest::kFastClock);
    ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
  }
  void TearDown() override {
    {
      // The inner block ends the fast clock and stops the deferred queue before the base fixture
      // takes down what queued work might still use.
      drvtest::ClockSpeed fast(drvtest::kFastClock);
      INTF_USI_Fini();
    }
    ScsiTest::TearDown();
  }
  // Counts the holders of the path's remove lock. Tests compare it with a count taken beforehand,
  // not with zero.
  static int32_t Holders(LPM_PATH_T* path) { return static_cast<int32_t>(MPI_DiyRemoveLockCount(&path->stRemoveLock)); }
};

TEST_F(ScsiAsyncTest, ReportsCompleteOnTheDeferredQueueAndReleaseThePath) {
  LPM_DISK_T* disk = ScsiDisk(11);
  LPM_PATH_T* path = ScsiPath(disk, 0, 11, 2, 19);
  const int32_t before = Holders(path);
  Bytes c4 = Page(0xC4, 44);
  c4[30] = 1;
  c4[40] = 2;
  c4[42] = 4;
  g_scsi.pages[0xC4] = c4;
  // With the clock frozen, time moves when StepUntil steps it, so the deferred work runs at a
  // point the test controls.
  drvtest::ClockSpeed frozen(0);
  mpitest::KlogMark faultMark;
  g_vdsScsiDriver.AsyncReportPhypathStatus(path);
  EXPECT_TRUE(drvtest::StepUntil([] { return g_stVdsReportRecord.uiPowerPlane == 4; }));
  // Status 1 reaches the physical path's state (or ends at its lookup when it has none).
  EXPECT_EQ(faultMark.Count("become {QRV_PHYPATH_IO_POTENTIAL_FAULT}") + faultMark.Count("lookup for physical path{"), 1);
  EXPECT_EQ(g_stVdsReportRecord.uiTwPriority, 3u);
  // The reports are visible before the lock is given back, so the release needs a wait of its own.
  EXPECT_TRUE(drvtest::StepUntil([&] { return Holders(path) == before; }));

  // Own-work check: work equal to owner ends the check.
  Bytes c9 = Page(0xC9, 100);
  c9[12] = '2';
  c9[13] = '2';
  g_scsi.pages[0xC9] = c9;
  // The check is marked as running first, so that finding it idle later proves the completion
  // ended it.
  MPI_AtomicSet(&disk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_RUNNING);
  mpitest::KlogMark mark;
  ASSERT_EQ(g_vdsScsiDriver.AsyncReportOwnWorkTpg(disk), MPI_RET_OK);
  EXPECT_TRUE(drvtest::StepUntil([&] {
    return MPI_AtomicRead(&disk->stOwnerWorkCheckState) == QRV_OWN_WORK_CHECK_IDLE;
  }));
  // The owner's paths in failback recover at once.
  // (The check ends before the recovery that follows it has logged.)
  EXPECT_TRUE(drvtest::WaitUntil([&] { return mark.Count("all paths in failback state tpg {1} ") == 1; }));
  EXPECT_TRUE(drvtest::StepUntil([&] { return Holders(path) == before; }));

  // A failed send still releases the path.
  g_scsi.sendResult = MPI_RET_FAIL;
  g_vdsScsiDriver.AsyncReportDiskInfo(disk);
  EXPECT_TRUE(drvtest::StepUntil([&] { return Holders(path) == before; }));
}

}  // namespace
}  // namespace vdsscsitest

#include "lpm_reliab.h"

namespace vdsscsitest {
namespace {

// Pages C4 and C9 of the reliability rules: a failed answer ends after its line, and the page
// length is read only when its bytes arrived.
TEST_F(ScsiTest, StartDurationAndDelayPagesAreCheckedBeforeTheyAreRead) {
  // size is what arrived and alloc what was asked for. The 300-byte C9 case needs both length
  // bytes: 296 is 0x0128, and the low byte alone would give 40 and be refused as too small.
  struct Case {
    const char* what;
    uint8_t page;
    uint32_t size;
    uint16_t alloc;
    uint8_t drv;
    const char* line;
  } cases[] = {
      {"C9 driver error", 0xC9, 100, 511, VX_DRVRET_PHBA_ERROR, "Query C9 fail"},
      {"C9 of three bytes", 0xC9, 3, 511, VX_DRVRET_SUCCESS, "Query C9 fail"},
      {"C9 of 67 bytes", 0xC9, 67, 511, VX_DRVRET_SUCCESS, "length {67} is too small"},
      {"C9 of 68 bytes", 0xC9, 68, 511, VX_DRVRET_SUCCESS, nullptr},
      {"C9 of 300 bytes", 0xC9, 300, 511, VX_DRVRET_SUCCESS, nullptr},
      {"C4 driver error", 0xC4, 44, 255, VX_DRVRET_PHBA_ERROR, "report page C4 fail"},
      {"C4 of three bytes", 0xC4, 3, 255, VX_DRVRET_SUCCESS, "report page C4 fail"},
      {"C4 of 36 bytes", 0xC4, 36, 255, VX_DRVRET_SUCCESS, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three bytes end in the middle of the length field, so this page is written out by hand
    // instead of through Page.
    Bytes page = c.size >= 4 ? Page(c.page, c.size) : Bytes{0, c.page, 0};
    mpitest::KlogMark mark;
    VLM_CMD_T* cmd = Answered(page, c.alloc, c.drv);
    if (c.page == 0xC9) {
      LPM_ReliabilityAsyncGetPhyPathIoDelayInfoDoDone(cmd);
    } else {
      LPM_ReliabilityAsyncReportCurrTpgStartDurationDoDone(cmd);
    }
    if (c.line != nullptr) {
      EXPECT_EQ(mark.Count(c.line), 1);
    } else {
      // A good page must log neither complaint; the handlers are judged by their log lines alone.
      EXPECT_EQ(mark.Count("fail"), 0);
      EXPECT_EQ(mark.Count("too small"), 0);
    }
  }
}

// Only arrays above version 2.3 are asked for the controller start duration.
TEST_F(ScsiAsyncTest, StartDurationIsAskedAboveVersionTwoThree) {
  g_scsi.pages[0xC4] = Page(0xC4, 44);
  for (uint8_t minor : {3, 4}) {
    SCOPED_TRACE(minor);
    LPM_PATH_T* path = LonePath(2, minor);
    // The count must return to this value for both versions, whether or not a command was sent.
    const int32_t before = Holders(path);
    g_scsi.sends = 0;
    drvtest::ClockSpeed frozen(0);
    (void)LPM_INTF_ReliabilityAsyncReportCurrTpgStartDuration(path, 3);
    // The send counter is what tells the versions apart: 2.3 is left alone and 2.4 is asked once.
    EXPECT_EQ(g_scsi.sends, minor == 3 ? 0u : 1u);
    EXPECT_TRUE(drvtest::StepUntil([&] { return Holders(path) == before; }));
  }
}

}  // namespace
}  // namespace vdsscsitest
