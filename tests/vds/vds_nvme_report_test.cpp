// NVMe reports over the scripted array: path attach with its length, module, port-type and TPG
// gates, TPG information, disk basic information by version and length, capacity, WWN checks,
// the disk refresh and the shared TPG update rules.
#include <cstring>

#include "khost/clock.h"
#include "mpi_test_env.h"
#include "usi.h"
#include "vlm_vlun.h"
#include "vds_test_fixture.h"
#include "vds_tpg_group.h"
#include "lpm_ping.h"
#include "lpm_pm.h"
#include "vds_report_double.h"

namespace vdstest {
namespace {

// Tests prepare the scripted answers in g_array.ns (namespace) and g_array.path (path), then
// either let a report fetch them with a send or hand the buffer straight to an asynchronous
// handler. Results are read from disk_ and path_, from log lines counted since a KlogMark, and
// from the count in g_array.sends.
class VdsNvmeReportTest : public VdsTest {
 protected:
  // The base set-up runs first, then the disk is made before its path, because NvmePath takes the
  // disk it belongs to.
  void SetUp() override {
    VdsTest::SetUp();
    disk_ = NvmeDisk(0);
    path_ = NvmePath(disk_, 0, 1);
  }
  LPM_DISK_T* disk_ = nullptr;
  LPM_PATH_T* path_ = nullptr;
};

TEST_F(VdsNvmeReportTest, PathAttachFillsTheIdentity) {
  // ASSERT ends the test here on failure, since the fields below mean nothing after a refused
  // attach.
  ASSERT_EQ(g_vdsNvmeDriver.ReportPathBasicInfo(path_), MPI_RET_OK);
  EXPECT_STREQ(path_->aucSn, "101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(path_->uiSpecialLunAttr, 0x02u);
  EXPECT_STREQ(path_->aucVendorId, "VNX");
  EXPECT_STREQ(path_->aucProductId, "XSAN");
  EXPECT_STREQ(path_->aucArraySn, "ARRAYSERIAL000000001");
  EXPECT_EQ(path_->aucArrayVersion[0], 2);
  EXPECT_EQ(path_->aucArrayVersion[2], 19);
  EXPECT_EQ(path_->capability[0], 0x041Fu);  // 0x20 cleared
  EXPECT_EQ(path_->capability[1], 0x5000000u);
  EXPECT_EQ(path_->uiSpecialLun & 0x4000000u, 0x4000000u);
  EXPECT_EQ(path_->ucPathPortType, 1);
  // Building a std::string from the array also checks the terminator: a missing zero byte would
  // make the text longer than 16 characters. Port type 1 gives 16 characters here, port type 2
  // gives 80 in the gate test below.
  EXPECT_EQ(std::string(path_->szTargetWWN), std::string(16, 'T'));
  // The group arrives as a character counted from '1', so '1' is group 0 and '2' is group 1.
  EXPECT_EQ(path_->uiTpgId, 0u);
  EXPECT_EQ(path_->uiCodeStreamLen, 8u);
  EXPECT_STREQ(path_->szBoardDesc, "board A");
  EXPECT_STREQ(path_->szPortDesc, "port 4");
  EXPECT_STREQ(path_->szFrameIdDesc, "frame-3");
  EXPECT_EQ(path_->uiSharedCardFlag, 1u);
  EXPECT_EQ(path_->uiPowerPlaneId, 9u);
  EXPECT_EQ(path_->bPowerPlaneFlag, 0);
  // Compared as 16 raw bytes, so nothing is claimed about a terminator after them.
  EXPECT_EQ(std::memcmp(path_->aucArrayWWN, "2100aabbccddeeff", 16), 0);
  // One send for the namespace inquiry and one for the path inquiry, in that order; a refused
  // namespace answer stops after the first.
  EXPECT_EQ(g_array.sends, 2u);
}

// Port type 1 is stored as 1, 2 as 6, and 3 as 7 although the attach then fails. The TPG byte is
// its character less '1', accepted from 0 to 31: '1' + 31 gives 31, while '0' and '1' + 32 are
// refused and leave uiTpgId at 0. The vendor ends at the dash and the product at a space, so a
// name with its dash in tenth place or with no space is refused.
TEST_F(VdsNvmeReportTest, PathAnswerGates) {
  struct Case {
    const char* what;
    uint16_t len;
    const char* module;
    uint8_t portType;
    uint8_t tpgByte;
    MPI_RESULT_E attach;
    // 0 means the stored port type is not checked for the row. The TPG rows expect 1 despite their
    // failure, because the port type is stored before the group is judged.
    uint8_t wantPortType;
    uint32_t wantTpg;
    // Part of a log line that must appear at least once, or nullptr when the row expects none.
    const char* line;
  } cases[] = {
      {"631 bytes", 631, "VNX-XSAN ", 1, '1', MPI_RET_FAIL, 0, 0, "get inq path fail with len{631}."},
      {"632 bytes", 632, "VNX-XSAN ", 1, '1', MPI_RET_OK, 1, 0, nullptr},
      {"3-5 module", 648, "ABC-PROD5 rest", 1, '1', MPI_RET_OK, 1, 0, nullptr},
      {"dash tenth", 648, "ABCDEFGHI-PROD ", 1, '1', MPI_RET_FAIL, 0, 0, "parse inq path vendor/product fail"},
      {"no space", 648, "VNX-ABCDEFGHIJKLMNOPQ", 1, '1', MPI_RET_FAIL, 0, 0, "parse inq path vendor/product fail"},
      {"port type 2", 648, "VNX-XSAN ", 2, '2', MPI_RET_OK, 6, 1, nullptr},
      {"port type 3", 648, "VNX-XSAN ", 3, '1', MPI_RET_FAIL, 7, 0, "get path type{3} fail."},
      {"TPG '0'", 648, "VNX-XSAN ", 1, '0', MPI_RET_FAIL, 1, 0, "parse path tpg id fail, tpgid{30}."},
      {"TPG 32", 648, "VNX-XSAN ", 1, '1' + 32, MPI_RET_FAIL, 1, 0, "parse path tpg id fail"},
      {"TPG 31", 648, "VNX-XSAN ", 1, '1' + 31, MPI_RET_OK, 1, 31, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FillPathAnswer(g_array.path, c.len, c.portType, c.tpgByte);
    // Clears the module text left by FillPathAnswer, so that a shorter name is followed by zero
    // bytes and the "no space" row really has no space after it.
    std::memset(g_array.path + 4, 0, 40);
    std::memcpy(g_array.path + 4, c.module, std::strlen(c.module));
    // The rows share one path. Without this reset a refused row could show the values of the row
    // before, such as group 1 left by "port type 2" where "port type 3" expects 0.
    path_->ucPathPortType = 0;
    path_->uiTpgId = 0;
    mpitest::KlogMark mark;
    EXPECT_EQ(VDS_NvmeSynReportPathAttachInfo(path_), c.attach);
    if (c.wantPortType != 0) {
      EXPECT_EQ(path_->ucPathPortType, c.wantPortType);
    }
    EXPECT_EQ(path_->uiTpgId, c.wantTpg);
    if (c.line != nullptr) {
      EXPECT_GE(mark.Count(c.line), 1);
    }
    // Only the port type 2 row gets here; it carries names of 80 characters for both the target
    // and the initiator.
    if (c.portType == 2 && c.attach == MPI_RET_OK) {
      EXPECT_EQ(std::string(path_->szTargetWWN), std::string(80, 'T'));
      EXPECT_EQ(std::string(path_->szInitiatorWWN), std::string(80, 'I'));
    }
  }
  FillPathAnswer(g_array.path, 648);
  std::memset(g_array.path + 4, 0, 40);
  // The 14 bytes split into "ABC" before the dash and "PROD5" up to the space; "rest" belongs to
  // neither.
  std::memcpy(g_array.path + 4, "ABC-PROD5 rest", 14);
  ASSERT_EQ(VDS_NvmeSynReportPathAttachInfo(path_), MPI_RET_OK);
  EXPECT_STREQ(path_->aucVendorId, "ABC");
  EXPECT_STREQ(path_->aucProductId, "PROD5");

  // Every path-based report refuses 631 bytes and takes 632.
  for (uint16_t len : {631, 632}) {
    FillPathAnswer(g_array.path, len);
    char name[9] = {};
    uint32_t tpg = 0, prio = 0;
    MPI_RESULT_E want = len == 631 ? MPI_RET_FAIL : MPI_RET_OK;
    EXPECT_EQ(VDS_NvmeSyncReportPathSundryInfo(path_), want);
    // The group report has a lower limit of its own: it accepts 631 bytes as well as 632, and is
    // refused at 159 bytes below.
    EXPECT_EQ(VDS_NvmeSyncReportTpgId(path_, &tpg, name), MPI_RET_OK);
    EXPECT_STREQ(name, "CTE0.A");
    EXPECT_EQ(VDS_NvmeSyncReportPhypathSpecialAttr(path_, &prio), want);
    if (want == MPI_RET_OK) {
      EXPECT_EQ(prio, 2u);
    }
  }
  FillPathAnswer(g_array.path, 159);
  char name[9] = {};
  uint32_t tpg = 0;
  EXPECT_EQ(VDS_NvmeSyncReportTpgId(path_, &tpg, name), MPI_RET_FAIL);
}

// The namespace answer is judged before the path inquiry goes out, and 44 bytes is the shortest
// that attach accepts.
TEST_F(VdsNvmeReportTest, NamespaceAnswerGatesOfPathAttach) {
  FillNsAnswer(g_array.ns, 43);
  mpitest::KlogMark mark;
  EXPECT_EQ(VDS_NvmeSynReportPathAttachInfo(path_), MPI_RET_FAIL);
  EXPECT_EQ(Lines(mark, "WARN", "LPM", "get inq ns fail with len{43}."), 1);
  EXPECT_EQ(g_array.sends, 1u);  // the path inquiry is never sent
  FillNsAnswer(g_array.ns, 44);
  EXPECT_EQ(VDS_NvmeSynReportPathAttachInfo(path_), MPI_RET_OK);
}

// Group characters are decoded as in path attach: '3' is mirror group 2, while '1' + 40 as working
// group or '1' + 32 as mirror lies above 31 and fails the report. A zero mirror byte is no error;
// it means that there is no mirror.
TEST_F(VdsNvmeReportTest, TpgInformationAndMirror) {
  struct Case {
    uint8_t mirrorByte;
    uint8_t workByte;
    MPI_RESULT_E ret;
    uint32_t mirror;
  } cases[] = {{0, '1', MPI_RET_OK, VDS_TPG_ID_NONE},
               {'3', '1', MPI_RET_OK, 2},
               {'3', '1' + 40, MPI_RET_FAIL, VDS_TPG_ID_NONE},
               {'1' + 32, '1', MPI_RET_FAIL, VDS_TPG_ID_NONE}};
  for (const Case& c : cases) {
    FillNsAnswer(g_array.ns, 504);
    g_array.ns[84] = c.mirrorByte;
    std::memcpy(g_array.ns + 88, "CTE1.A", 6);
    g_array.ns[60] = c.workByte;
    VDS_VENDOR_DISK_DATA_T rec;
    // The 0xFF fill makes a field that the report forgets to write stand out from the small ids
    // expected below. uiValid goes back to 0 so that the record starts as unknown.
    std::memset(&rec, 0xFF, sizeof(rec));
    rec.uiValid = 0;
    disk_->bSupportTrespass = 0;
    EXPECT_EQ(VDS_NvmeSyncReportTpgInfo(path_, &rec, 0), c.ret);
    if (c.ret != MPI_RET_OK) continue;
    EXPECT_EQ(rec.uiWorkTpgId, 0u);
    EXPECT_EQ(rec.uiOwnerTpgId, 1u);
    EXPECT_EQ(rec.uiMirrorTpgId, c.mirror);
    EXPECT_EQ(rec.uiValid, 1u);
    EXPECT_STREQ(rec.szWorkTpgName, "CTE0.A");
    // The answer carries "CTE1.A" in every row, yet the name must stay empty when there is no
    // mirror group.
    EXPECT_STREQ(rec.szMirrorTpgName, c.mirror == 2 ? "CTE1.A" : "");
    EXPECT_EQ(disk_->bSupportTrespass, 1);
  }
  // A known record is not asked again with the skip flag.
  VDS_VENDOR_DISK_DATA_T known{};
  known.uiValid = 1;
  // The loop above has already sent commands, so the count is compared with its value at this
  // point and not with 0.
  uint32_t sends = g_array.sends;
  EXPECT_EQ(VDS_NvmeSyncReportTpgInfo(path_, &known, 1), MPI_RET_OK);
  EXPECT_EQ(g_array.sends, sends);
  // With the skip flag at 0 even a known record is asked again, and 223 bytes are too short an
  // answer for it.
  FillNsAnswer(g_array.ns, 223);
  EXPECT_EQ(VDS_NvmeSyncReportTpgInfo(path_, &known, 0), MPI_RET_FAIL);
}

// The array version decides which fields the answer must hold. Version 2.9 needs none of the
// alignment fields and leaves them 0; from 2.10 the hash factor needs 234 bytes, with slice shifts
// of 26 and 8; from 2.19 the shifts are 20 and 6 and the answer needs 498 bytes.
TEST_F(VdsNvmeReportTest, DiskBasicInfoByVersionAndLength) {
  struct Case {
    uint8_t minor;
    uint16_t len;
    MPI_RESULT_E ret;
    uint32_t hash;
    uint8_t sliceSize;
    uint8_t sliceId;
    const char* line;
  } cases[] = {
      {9, 233, MPI_RET_OK, 0, 0, 0, nullptr},
      {10, 233, MPI_RET_FAIL, 0, 0, 0, "Failed to parse AA alignment factor"},
      {10, 234, MPI_RET_OK, 0x1234, 26, 8, nullptr},
      {18, 497, MPI_RET_OK, 0x1234, 26, 8, nullptr},
      {19, 497, MPI_RET_FAIL, 0, 0, 0, "Failed to parse sliceSizeShiftInByte"},
      {19, 498, MPI_RET_OK, 0x1234, 20, 6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "2." << int(c.minor) << " len " << c.len);
    FillNsAnswer(g_array.ns, c.len);
    // The report takes the minor version from the path, not from the namespace answer, so it is
    // set by hand for each row.
    path_->aucArrayVersion[2] = c.minor;
    VDS_DISK_BASIC_INFO_T info{};
    mpitest::KlogMark mark;
    EXPECT_EQ(VDS_NvmeSyncReportDiskBasicInfo(&info, path_), c.ret);
    if (c.line != nullptr) {
      EXPECT_EQ(Lines(mark, "WARN", "LPM", c.line), 1);
    }
    if (c.ret != MPI_RET_OK) continue;
    EXPECT_STREQ(info.szArrayName, "array-one");
    EXPECT_EQ(info.uiArrayNameLen, 9u);
    EXPECT_STREQ(info.szDiskName, "lun-short");
    EXPECT_EQ(info.uiDevLunId, 7u);
    EXPECT_EQ(info.bDevLunIdValid, 1);
    EXPECT_EQ(info.hashFactor, c.hash);
    EXPECT_EQ(info.sliceSizeShiftInByte, c.sliceSize);
    EXPECT_EQ(info.sliceIdShift, c.sliceId);
  }
}

// A block size of 0 or 520 and a failed send must leave the old capacity in place. The good answer
// then gives 2097152 sectors of 512 bytes, which is 1 GiB.
TEST_F(VdsNvmeReportTest, CapacityRefusesABadBlockSizeAndAFailedSend) {
  disk_->ullSectors = 5;
  disk_->ulBlockSize = 4096;
  for (uint32_t bad : {0u, 520u}) {
    FillNsAnswer(g_array.ns, 504);
    VDS_PutLe32(g_array.ns + 32, bad);
    mpitest::KlogMark mark;
    VDS_NvmeSyncReportDiskCapacity(disk_);
    EXPECT_EQ(disk_->ullSectors, 5u);
    EXPECT_EQ(disk_->ulBlockSize, 4096u);
    EXPECT_GE(Lines(mark, "WARN", "LPM", "invalid block size"), 1);
  }
  g_array.sendResult = MPI_RET_TIMEOUT;
  VDS_NvmeSyncReportDiskCapacity(disk_);
  EXPECT_EQ(disk_->ullSectors, 5u);
  g_array.sendResult = MPI_RET_OK;
  FillNsAnswer(g_array.ns, 504);
  VDS_NvmeSyncReportDiskCapacity(disk_);
  EXPECT_EQ(disk_->ullSectors, 2097152u);
  EXPECT_EQ(disk_->ulBlockSize, 512u);
}

TEST_F(VdsNvmeReportTest, WwnChecksSyncKeepsASetFlagAsyncDoesNot) {
  // Attach records the WWN that the later answers are compared with.
  ASSERT_EQ(g_vdsNvmeDriver.ReportPathBasicInfo(path_), MPI_RET_OK);
  path_->bWwnInconsistent = 1;
  EXPECT_EQ(VDS_NvmeSyncReportDiskWwnChange(path_), 1);
  char wwn[33] = {};
  // Neither 0 nor 1, so the 0 expected below must have been written by the check.
  uint8_t flag = 9;
  EXPECT_EQ(VDS_NvmeCheckDiskWwnIsChange(path_, &flag, g_array.ns, wwn), MPI_RET_OK);
  EXPECT_EQ(flag, 0);
  path_->bWwnInconsistent = 0;
  // Inverting the bits guarantees a byte different from the recorded WWN. The path's flag was
  // cleared just before, so the 1 returned next comes from this comparison.
  g_array.ns[4] ^= 0xFF;
  mpitest::KlogMark mark;
  EXPECT_EQ(VDS_NvmeSyncReportDiskWwnChange(path_), 1);
  EXPECT_EQ(Lines(mark, "ERROR", "LPM", "wwn is inconsistent"), 1);
  // The asynchronous handlers: a short answer keeps the flag; a failed command hands it on.
  FillNsAnswer(g_array.ns, 223);
  path_->bWwnInconsistent = 1;
  EXPECT_EQ(VDS_NvmeCheckDiskWwnIsChange(path_, &flag, g_array.ns, wwn), MPI_RET_FAIL);
  // The variable held 0 from the earlier check; the 1 is the path's own flag, handed on because
  // the short answer cannot be compared.
  EXPECT_EQ(flag, 1);
  mpitest::KlogMark changed;
  // A failed command comes with no answer buffer, so the handler must look at the result before it
  // touches the pointer.
  VDS_NvmeAsyncHandlePathTestActiveDone(path_, nullptr, MPI_RET_FAIL);
  EXPECT_EQ(Lines(changed, "ERROR", "LPM", "wwn has changed."), 1);
  const uint8_t diskFlag = disk_->bWwnChanged;
  VDS_NvmeAsyncHandleDiskWwnChange(path_, nullptr, MPI_RET_FAIL);
  EXPECT_EQ(disk_->bWwnChanged, diskFlag) << "a failed answer changes no flag";
  EXPECT_EQ(path_->bWwnInconsistent, 1);
}

TEST_F(VdsNvmeReportTest, PathTestActivationSendFailureLetsTheCallerFinish) {
  g_array.sendResult = MPI_RET_FAIL;  // the asynchronous send still succeeds; the completion fails
  ASSERT_EQ(MPI_DiyRemoveLockRemove(&path_->stRemoveLock), MPI_RET_OK);
  mpitest::KlogMark mark;
  EXPECT_EQ(VDS_NvmeHandlePathTestDoneActive(path_), MPI_RET_FAIL);
  EXPECT_EQ(Lines(mark, "ERROR", "LPM", "cmd for path test fail with ret{1030}."), 1);
  // The removed lock is destroyed and made anew, so that the path leaves the test with a usable
  // one.
  MPI_DiyRemoveLockDestroy(&path_->stRemoveLock);
  ASSERT_EQ(MPI_DiyRemoveLockInit(&path_->stRemoveLock), MPI_RET_OK);
}

TEST_F(VdsNvmeReportTest, DiskRefreshTakesNamesCapacityAndTpgs) {
  MPI_REF_T ref{};
  LPM_ARRAY_T* array = AttachArray(path_);
  ASSERT_NE(array, nullptr);
  (void)ref;
  disk_->uiArrayId = array->uiArrayId;
  // A long alias first, then a short name: no tail of the long one may stay.
  FillNsAnswer(g_array.ns, 504);
  VDS_PutLe16(g_array.ns + 238, 1);
  // 255 characters from byte 240 end at byte 494, inside the 504-byte answer.
  std::memset(g_array.ns + 240, 'L', 255);
  VDS_NvmeAsyncHandleDiskInfoWithNs(path_, g_array.ns, MPI_RET_OK);
  EXPECT_EQ(std::strlen(disk_->szDiskAlias), 255u);
  FillNsAnswer(g_array.ns, 504);
  g_array.ns[41] = 0;
  VDS_NvmeAsyncHandleDiskInfoWithNs(path_, g_array.ns, MPI_RET_OK);
  EXPECT_STREQ(disk_->szDiskAlias, "lun-short");
  EXPECT_EQ(disk_->uiDevLunId, 7);
  EXPECT_EQ(disk_->bDevLunIdValid, 1);
  EXPECT_EQ(disk_->ullSectors, 2097152u);
  EXPECT_EQ(disk_->bSupportTrespass, 0);
  // Seeded with values other than the expected ones, so each id proves that it was written.
  uint32_t valid = 0, work = 9, owner = 9, mirror = 0;
  VDS_GetVendorData(disk_, &valid, &work, &owner, &mirror);
  EXPECT_EQ(valid, 1u);
  EXPECT_EQ(work, 0u);
  EXPECT_EQ(owner, 1u);
  EXPECT_EQ(mirror, VDS_TPG_ID_NONE);
  // Names are stored by group id: index 1 is the owner group read above.
  EXPECT_STREQ(array->aacTpgName[1], "CTE0.B");
  // The path half: array name into disk and array, versions and capability.
  VDS_NvmeAsyncHandleDiskInfoWithPath(path_, g_array.path, MPI_RET_OK);
  EXPECT_STREQ(disk_->szArrayName, "array-one");
  EXPECT_STREQ(array->szArrayName, "array-one");
  // Bit 7 of the first capability word, read after the handler has updated it: 0x041F gives 0, a
  // word with 0x80 set gives 1.
  EXPECT_EQ(disk_->bActiveActive, (path_->capability[0] >> 7) & 1u);
  // A short answer changes nothing.
  FillNsAnswer(g_array.ns, 223);
  // A sector count of 1 would show at once if the short answer were applied.
  VDS_PutLe64(g_array.ns + 24, 1);
  VDS_NvmeAsyncHandleDiskInfoWithNs(path_, g_array.ns, MPI_RET_OK);
  EXPECT_EQ(disk_->ullSectors, 2097152u);
}

// Byte 41 of the answer becomes the new attribute, but an old bit 0 is dropped only once its
// transition has been queued. So 0x01 with a reported 0x02 becomes 0x03 while there is no vlun,
// and 0x02 when one takes the transition.
TEST_F(VdsNvmeReportTest, SpecialLunUpdateKeepsBitZeroUnlessTheTransitionIsQueued) {
  disk_->uiSpecialLunAttr = 1;
  FillNsAnswer(g_array.ns, 504);
  g_array.ns[40] = 0x40;
  g_array.ns[41] = 0x02;
  // No vlun: nothing is queued and bit 0 stays.
  disk_->pstVLun = nullptr;
  VDS_NvmeUpdateLunSpecialWithNs(path_, disk_, g_array.ns);
  EXPECT_EQ(disk_->uiSpecialLun & 0xFF, 0x40u);
  EXPECT_EQ(disk_->uiSpecialLunAttr, 0x03u);
  // A common vlun whose disk now reports the TwinSite bit: its transition is queued.
  kh::clock_set_factor(1);
  ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
  ASSERT_EQ(LPM_INTF_PMInit(), MPI_RET_OK);  // its queue takes the transition
  // Static, so that the vlun outlives any queued work that still points to it.
  static VLM_VLUN_T s_stVLun{};
  ASSERT_EQ(MPI_SpinLockInitialize(&s_stVLun.stVLunLock), MPI_RET_OK);
  s_stVLun.ucType = VLM_VLUN_TYPE_COMMON;
  MPI_AtomicSet(&s_stVLun.stState, VLUN_ACTIVE);
  disk_->pstVLun = &s_stVLun;
  VDS_NvmeUpdateLunSpecialWithNs(path_, disk_, g_array.ns);
  EXPECT_EQ(disk_->uiSpecialLunAttr, 0x02u);
  // Closed in the reverse order of their start, and before the vlun is read below.
  LPM_INTF_PMFini();
  INTF_USI_Fini();
  kh::clock_set_factor(0);
  disk_->pstVLun = nullptr;
  EXPECT_EQ(s_stVLun.pstAggreInfo, nullptr);  // the vlun has no disk to join
}

TEST_F(VdsNvmeReportTest, OwnWorkCheckAndTpgUpdateRules) {
  // Work equal to owner ends the check and recovers the owner's paths.
  FillNsAnswer(g_array.ns, 504);
  // '2' is working group 1, equal to the owner group 1 of the answer; '1' further down is group 0
  // and differs.
  g_array.ns[60] = '2';
  MPI_AtomicSet(&disk_->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_RUNNING);
  mpitest::KlogMark mark;
  VDS_NvmeAsyncHandleNsOwnWorkSame(path_, g_array.ns, MPI_RET_OK);
  EXPECT_EQ(MPI_AtomicRead(&disk_->stOwnerWorkCheckState), QRV_OWN_WORK_CHECK_IDLE);
  EXPECT_EQ(mark.Count("all paths in failback state tpg {1} "), 1);
  // Different: the next check within 5 s, unless the check began over 60 s ago.
  g_array.ns[60] = '1';
  MPI_GetPowerOnTime(&disk_->stOwnerWorkCheckStartTime);
  VDS_NvmeAsyncHandleNsOwnWorkSame(path_, g_array.ns, MPI_RET_OK);
  EXPECT_EQ(MPI_AtomicRead(&disk_->stOwnerWorkCheckState), QRV_OWN_WORK_CHECK_WANTED);
  EXPECT_EQ(LPM_INTF_PingGetTaskTimeCount(34), 5000);
  // 61 s passes the 60 s limit. The ull suffix keeps the whole product in 64 bits, as 61000000000
  // does not fit in 32.
  kh::clock_step_ns(61ull * 1000 * 1000 * 1000);
  VDS_NvmeAsyncHandleNsOwnWorkSame(path_, g_array.ns, MPI_RET_OK);
  // The groups still differ; the check ends because its time is over.
  EXPECT_EQ(MPI_AtomicRead(&disk_->stOwnerWorkCheckState), QRV_OWN_WORK_CHECK_IDLE);

  // Owner change rebuilds with prefer-owner 1; a work change alone with 0.
  VDS_VENDOR_DISK_DATA_T rec{};
  rec.uiWorkTpgId = 0;
  rec.uiOwnerTpgId = 1;
  rec.uiMirrorTpgId = VDS_TPG_ID_NONE;
  {
    // This inner mark hides the outer one, so lines logged by the earlier steps do not count.
    mpitest::KlogMark mark;
    VDS_UpdateTpgInfoInDisk(disk_, path_, &rec);
    EXPECT_EQ(mark.Count("perferownertpg{1}"), 1);
  }
  rec.uiWorkTpgId = 1;
  // Cleared so that the second update is judged on the changed working group alone, whatever the
  // first one left in these flags.
  disk_->bForceFailoverTag = 0;
  disk_->bNeedTrespass = 0;
  {
    mpitest::KlogMark mark;
    VDS_UpdateTpgInfoInDisk(disk_, path_, &rec);
    EXPECT_EQ(mark.Count("perferownertpg{0}"), 1);
  }
  // The same triple again: no rebuild.
  {
    mpitest::KlogMark mark;
    VDS_UpdateTpgInfoInDisk(disk_, path_, &rec);
    EXPECT_EQ(mark.Count("perferownertpg"), 0);
  }
}

// The protocol must be NVMe (1) for a match. A disk without a path takes over the LUN id of the
// first one, here 44; a disk with a path accepts only an equal id, so 6 against 5 is refused.
TEST_F(VdsNvmeReportTest, DiskAndPathMatch) {
  LPM_DISK_T* other = NvmeDisk(1);
  LPM_PATH_T scsi{};
  scsi.ucProtocol = 0;
  EXPECT_EQ(VDS_NvmeDiskMatchAttachPath(other, &scsi), MPI_RET_WRONG_STATE);
  LPM_PATH_T p{};
  p.ucProtocol = 1;
  p.ullPLunId = 44;
  EXPECT_EQ(VDS_NvmeDiskMatchAttachPath(other, &p), MPI_RET_OK);  // no path yet: takes it
  EXPECT_EQ(other->ullPLunId, 44u);
  path_->ullPLunId = 5;
  disk_->ullPLunId = 6;
  EXPECT_EQ(VDS_NvmeDiskMatchAttachPath(disk_, path_), MPI_RET_WRONG_STATE);
  disk_->ullPLunId = 5;
  EXPECT_EQ(VDS_NvmeDiskMatchAttachPath(disk_, path_), MPI_RET_OK);
}

TEST_F(VdsNvmeReportTest, PhysicalPathReports) {
  FillPathAnswer(g_array.path, 648);
  g_array.path[125] = 2;
  g_array.path[126] = 2;
  mpitest::KlogMark mark;
  VDS_NvmeAsyncHandlePhypathStatus(path_, g_array.path, MPI_RET_OK);
  // No physical path here: the potential-fault report ends at its lookup.
  EXPECT_EQ(mark.Count("lookup for physical path{"), 1);
  EXPECT_EQ(g_stVdsReportRecord.uiTwPriority, 3u);
  EXPECT_EQ(g_stVdsReportRecord.uiPowerPlane, 9u);
  g_array.path[125] = 3;
  g_array.path[126] = 7;
  VDS_ReportRecordReset();
  VDS_NvmeAsyncHandlePhypathStatus(path_, g_array.path, MPI_RET_OK);
  // The mark dates from before the first answer, so a total of 1 means that the second answer
  // started no potential-fault report.
  EXPECT_EQ(mark.Count("lookup for physical path{"), 1);
  EXPECT_EQ(g_stVdsReportRecord.uiTwPriority, 1u);
  VDS_NvmeAsyncHandleTpgStart(path_, g_array.path, MPI_RET_OK);
  // 420 s: busy recovery trigger, and a start within 600 s asks for the owner/working TPG check.
  EXPECT_EQ(mark.Count("trigger busy degradation of path recovered within tpg"), 1);
  EXPECT_EQ(mark.Count("to check whether tpg has started tresspassing"), 1);
  // The answer's version reaches the path before the array takes it (no array of the path's SN
  // here, so the array side is left to the capability tests).
  VDS_NvmeAsyncHandleArrayCapability(path_, g_array.path, MPI_RET_OK);
  EXPECT_EQ(path_->aucArrayVersion[0], g_array.path[144]);
  EXPECT_EQ(path_->aucArrayVersion[2], g_array.path[146]);
}

// The array's I/O count and delay of a link (bytes 536-551) are what the high-latency rule
// compares with its baselines: they reach the physical path's current array counters, and only
// when the array has the high-latency capability.
TEST_F(VdsNvmeReportTest, IoDelayAnswerFeedsTheLatencyCountersWithCapability) {
  LPM_ARRAY_T* array = AttachArray(path_);
  ASSERT_NE(array, nullptr);
  LPM_PHYPATH_T* phy = NewPhyPath(array, path_->uiPathId, 0);
  path_->pstPhyPath = phy;
  FillPathAnswer(g_array.path, 648);
  // Both counters are little-endian and 64 bits wide. 0x34 then 0x12 gives 0x1234; 0x78 with a 1
  // in the fifth byte gives 0x100000078, which a 32-bit read would cut to 0x78.
  for (int i = 0; i < 8; ++i) {
    g_array.path[536 + i] = static_cast<uint8_t>(i == 0 ? 0x34 : i == 1 ? 0x12 : 0);  // 0x1234 commands
    g_array.path[544 + i] = static_cast<uint8_t>(i == 0 ? 0x78 : i == 4 ? 0x01 : 0);  // 0x100000078 units
  }
  struct Case {
    uint32_t capability;
    uint64_t count;
    uint64_t delay;
    uint8_t valid;
  } cases[] = {{0x08, 0, 0, 0}, {0x18, 0x1234, 0x100000078ULL, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability);
    // The array and its physical path are changed under the array list's write lock, which is
    // given back before the handler runs.
    LPM_WriteLockForArraysListRwLock();
    array->nvmeCapability = c.capability;
    phy->ullArrayCurCount = 0;
    phy->ullArrayCurDelay = 0;
    phy->bIoDelayValid = 0;
    LPM_UnLockForArraysListRwLock();
    VDS_NvmeAsyncHandlePhypathIoDelay(path_, g_array.path, MPI_RET_OK);
    EXPECT_EQ(phy->ullArrayCurCount, c.count);
    EXPECT_EQ(phy->ullArrayCurDelay, c.delay);
    EXPECT_EQ(phy->bIoDelayValid, c.valid);
  }
  // Unhooks the physical path made for this test before the fixture is torn down.
  path_->pstPhyPath = nullptr;
}

}  // namespace
}  // namespace vdstest

namespace vdstest {
namespace {

// The asynchronous road: the completion leaves completion context through the deferred work
// queue, where the handler runs and the path and command are given back.
TEST_F(VdsNvmeReportTest, AsyncAnswersArriveThroughTheDeferredQueue) {
  kh::clock_set_factor(1);
  mpitest::KlogMark mark;
  ASSERT_EQ(INTF_USI_Init(), MPI_RET_OK);
  ASSERT_EQ(g_vdsNvmeDriver.AsyncReportTpgStartDuration(path_, 3), MPI_RET_OK);
  g_vdsNvmeDriver.AsyncReportPhypathIoDelayInfo(path_);  // no physical path: nothing applied
  // The check starts now, well inside its 60 s, so differing groups must ask for another round and
  // not end it.
  MPI_GetPowerOnTime(&disk_->stOwnerWorkCheckStartTime);
  ASSERT_EQ(g_vdsNvmeDriver.AsyncReportOwnWorkTpg(disk_), MPI_RET_OK);
  // Every command holds the path until its handler has run: removing the path waits for them.
  ASSERT_EQ(MPI_DiyRemoveLockRemove(&path_->stRemoveLock), MPI_RET_OK);
  // Stopped only after the lock removal has waited for the handlers, so the log and the state read
  // below are final.
  INTF_USI_Fini();
  kh::clock_set_factor(0);
  EXPECT_EQ(mark.Count("trigger busy degradation of path recovered within tpg"), 1);
  EXPECT_EQ(mark.Count("to check whether tpg has started tresspassing"), 1);
  EXPECT_EQ(MPI_AtomicRead(&disk_->stOwnerWorkCheckState), QRV_OWN_WORK_CHECK_WANTED);
  // One send for each of the three reports, including the I/O delay one whose answer is not
  // applied.
  EXPECT_EQ(g_array.sends, 3u);
  MPI_DiyRemoveLockDestroy(&path_->stRemoveLock);
  ASSERT_EQ(MPI_DiyRemoveLockInit(&path_->stRemoveLock), MPI_RET_OK);
}

}  // namespace
}  // namespace vdstest
