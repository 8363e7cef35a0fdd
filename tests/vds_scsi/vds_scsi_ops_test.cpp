// TPG ownership over page C9 (C4 on old arrays): id codings, the synchronous TPG report, names,
// the own-work-TPG answer, physical path attributes and the single-TPG conformation.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "khost/clock.h"
#include "mpi_time.h"
#include "vds_default_ops.h"
#include "vds_scsi_fixture.h"
#include "mpi_test_env.h"

namespace vdsscsitest {
namespace {

// '1' stands for TPG 0, so 'Y' (89 - 49) gives 40 and 'a' (97 - 49) gives 48. Both are stored
// through the pointers although the call answers MPI_RET_OVER_MAX. A page too short for a byte its
// version needs leaves all three ids at none, even when bytes 12 and 13 are present.
TEST_F(ScsiTest, C9IdCodings) {
  struct Case {
    const char* name;
    uint8_t minor;
    uint32_t len;
    // Versions 2.0 and 2.1 take work and owner from bytes 8 and 9, in three codings. As plain
    // bits, a set low bit means the path's own TPG and a clear one its partner, so own TPG 6 gives
    // 6 or 7. Values such as 0x83 count from 0x81 and give 2, and digits count from '1', so '3'
    // also gives 2.
    uint8_t b8, b9, b12, b13, b93;
    uint32_t ownTpg;
    MPI_RESULT_E ret;
    uint32_t work, owner, mirror;
  } cases[] = {
      {"digits at 2.5", 5, 100, 0, 0, '3', '4', 0, 0, MPI_RET_OK, 2, 3, 0xFFFFFFFF},
      {"2.3 has no mirror", 3, 100, 0, 0, '1', '2', '2', 0, MPI_RET_OK, 0, 1, 0xFFFFFFFF},
      {"2.4 mirror 0 is none", 4, 100, 0, 0, '1', '2', 0, 0, MPI_RET_OK, 0, 1, 0xFFFFFFFF},
      {"2.4 mirror '2'", 4, 100, 0, 0, '1', '2', '2', 0, MPI_RET_OK, 0, 1, 1},
      {"2.4 short of byte 93", 4, 93, 0, 0, '1', '2', '2', 0, MPI_RET_OVER_MAX, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {"mirror above 31 fails", 4, 100, 0, 0, '1', '2', 'a', 0, MPI_RET_OVER_MAX, 0, 1, 48},
      {"work 40 fails", 5, 100, 0, 0, 'Y', '2', 0, 0, MPI_RET_OVER_MAX, 40, 1, 0xFFFFFFFF},
      {"2.2 short of byte 13", 2, 13, 0, 0, '1', '2', 0, 0, MPI_RET_OVER_MAX, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {"old bits on TPG 6", 1, 100, 0x01, 0x02, 0, 0, 0, 6, MPI_RET_OK, 6, 7, 0xFFFFFFFF},
      {"old bits, owner here", 1, 100, 0x00, 0x11, 0, 0, 0, 6, MPI_RET_OK, 7, 6, 0xFFFFFFFF},
      {"old 0x81 coding", 1, 100, 0x82, 0x83, 0, 0, 0, 6, MPI_RET_OK, 1, 2, 0xFFFFFFFF},
      {"old digit coding", 0, 100, '4', '3', 0, 0, 0, 6, MPI_RET_OK, 3, 2, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LPM_PATH_T* path = LonePath(2, c.minor);
    path->uiTpgId = c.ownTpg;
    // The buffer is longer than any len in the table, so the short rows exercise the length
    // argument and not the storage size.
    Bytes page = Page(0xC9, 120);
    page[8] = c.b8;
    page[9] = c.b9;
    page[12] = c.b12;
    page[13] = c.b13;
    page[93] = c.b93;
    uint32_t work = 0xFFFFFFFF, owner = 0xFFFFFFFF, mirror = 0xFFFFFFFF;
    EXPECT_EQ(VDS_AnalyzeTpgId(path, page.data(), c.len, &work, &owner, &mirror), c.ret);
    EXPECT_EQ(work, c.work);
    EXPECT_EQ(owner, c.owner);
    EXPECT_EQ(mirror, c.mirror);
  }
}

// Builds a complete page and then cuts it to len, so a short page still carries correct data up to
// its end. The ids are digits counted from '1': own 3, work 2, owner 3, mirror 1. len must be at
// least 4, since the length field holds len - 4, and at most 300 to stay a pure cut.
Bytes C9Full(uint32_t len) {
  Bytes p = Page(0xC9, 300);
  p[11] = 1;
  p[12] = '3';
  p[13] = '4';
  p[14] = '4';
  p[15] = 2;
  // The text has 17 characters and its field 16, so the last letter is dropped and no terminator
  // follows; a reader has to bound its copy.
  std::memcpy(&p[16], "board-description", 16);
  p[32] = 5;
  std::memcpy(&p[33], "port-description", 16);
  p[49] = 1;
  p[50] = 2;
  p[51] = 7;
  p[68] = 0;
  std::memcpy(&p[69], "OWNNAME1", 8);
  std::memcpy(&p[77], "WORKNAM1", 8);
  std::memcpy(&p[85], "OWNERNM1", 8);
  p[93] = '2';
  std::memcpy(&p[94], "MIRROR01", 8);
  std::memcpy(&p[102], "frame-description", 17);
  std::memcpy(&p[134], "port-location", 13);
  // The length is stored high byte first and leaves out the 4-byte header: for 264 it is 260,
  // stored as 0x01 0x04.
  p[2] = static_cast<uint8_t>((len - 4) >> 8);
  p[3] = static_cast<uint8_t>(len - 4);
  p.resize(len);
  return p;
}

// One vendor record goes through all the steps, so each later report has to overwrite or clear
// what the earlier one left there.
TEST_F(ScsiTest, SyncTpgInfoFillsTheRecordOrClearsIt) {
  LPM_DISK_T* disk = ScsiDisk(4);
  LPM_PATH_T* path = ScsiPath(disk, 3, 9, 2, 5);
  VDS_VENDOR_DISK_DATA_T vendor{};
  // Set to 1 beforehand so that the 0 expected below can only come from the report.
  disk->bSupportTrespass = 1;
  g_scsi.pages[0xC9] = C9Full(264);
  ASSERT_EQ(VDS_ReportTpgInfo(path, &vendor, 0), MPI_RET_OK);
  EXPECT_EQ(vendor.uiWorkTpgId, 2u);
  EXPECT_EQ(vendor.uiOwnerTpgId, 3u);
  EXPECT_EQ(vendor.uiMirrorTpgId, 1u);
  EXPECT_EQ(vendor.uiValid, 1u);
  EXPECT_STREQ(vendor.szWorkTpgName, "WORKNAM1");
  EXPECT_STREQ(vendor.szOwnerTpgName, "OWNERNM1");
  EXPECT_STREQ(vendor.szMirrorTpgName, "MIRROR01");
  EXPECT_EQ(disk->bSupportTrespass, 0);
  EXPECT_STREQ(path->szFrameIdDesc, "frame-description");
  EXPECT_STREQ(path->szPortLocationDesc, "port-location");
  // Known and asked to skip: nothing is sent.
  g_scsi.sends = 0;
  EXPECT_EQ(VDS_ReportTpgInfo(path, &vendor, 1), MPI_RET_OK);
  EXPECT_EQ(g_scsi.sends, 0u);
  // Descriptions need 264 bytes; names need 93 (mirror name more than 101).
  g_scsi.pages[0xC9] = C9Full(100);
  ASSERT_EQ(VDS_ReportTpgInfo(path, &vendor, 0), MPI_RET_OK);
  // The description read from the long page must not survive a shorter one. At 100 bytes the page
  // also ends inside the mirror name (bytes 94 to 101), so that name is emptied while the owner
  // name stays.
  EXPECT_STREQ(path->szFrameIdDesc, "");
  EXPECT_STREQ(vendor.szOwnerTpgName, "OWNERNM1");
  EXPECT_STREQ(vendor.szMirrorTpgName, "");
  // A work id that decodes to 40: the ids become none and the record is no longer valid.
  g_scsi.pages[0xC9][12] = 'Y';
  EXPECT_EQ(VDS_ReportTpgInfo(path, &vendor, 0), MPI_RET_OVER_MAX);
  // VDS_AnalyzeTpgId itself hands back the 40; here the caller must see no id at all, and the good
  // owner and mirror ids go with the bad one.
  EXPECT_EQ(vendor.uiWorkTpgId, 0xFFFFFFFFu);
  EXPECT_EQ(vendor.uiOwnerTpgId, 0xFFFFFFFFu);
  EXPECT_EQ(vendor.uiMirrorTpgId, 0xFFFFFFFFu);
  EXPECT_EQ(vendor.uiValid, 0u);
  g_scsi.pages[0xC9] = Page(0xC9, 9);
  EXPECT_EQ(VDS_ReportTpgInfo(path, &vendor, 0), MPI_RET_OVER_MAX);
}

TEST_F(ScsiTest, TpgIdFromC9WithPortDataOrFromC4) {
  LPM_PATH_T* path = LonePath(2, 5);
  g_scsi.pages[0xC9] = C9Full(100);
  uint32_t id = 0;
  char name[LPM_TPG_NAME_LEN + 1] = "old-name";
  path->bIsQgwDevice = 1;
  ASSERT_EQ(g_vdsScsiDriver.ReportTpgId(path, &id, name), MPI_RET_OK);
  EXPECT_EQ(id, 3u);
  EXPECT_STREQ(name, "OWNNAME1");
  EXPECT_EQ(path->bIsQgwDevice, 0);
  EXPECT_EQ(path->uiBoardId, 2u);
  EXPECT_STREQ(path->szBoardDesc, "board-descriptio");
  EXPECT_EQ(path->uiFrameId, 7u);
  // 14 bytes end just before byte 14, which holds the own TPG digit, so the id is reset to none.
  g_scsi.pages[0xC9] = C9Full(14);
  EXPECT_EQ(g_vdsScsiDriver.ReportTpgId(path, &id, name), MPI_RET_OVER_MAX);
  EXPECT_EQ(id, 0xFFFFFFFFu);
  g_scsi.pages[0xC9] = C9Full(100);
  // '0' lies one below the first digit and is answered with MPI_RET_FAIL, unlike a short page,
  // which gives MPI_RET_OVER_MAX.
  g_scsi.pages[0xC9][14] = '0';
  EXPECT_EQ(g_vdsScsiDriver.ReportTpgId(path, &id, name), MPI_RET_FAIL);

  // This version element alone moves the query from C9 to C4. There the id is byte 29, counted
  // from 0x81: 0x83 gives 2. A 29-byte page stops one byte short of it.
  path->aucArrayVersion[2] = 1;
  Bytes c4 = Page(0xC4, 30);
  c4[29] = 0x83;
  g_scsi.pages[0xC4] = c4;
  ASSERT_EQ(g_vdsScsiDriver.ReportTpgId(path, &id, name), MPI_RET_OK);
  EXPECT_EQ(id, 2u);
  // Byte 2 of an INQUIRY CDB is the page code, which proves the page that was asked for.
  EXPECT_EQ(g_scsi.cdbs.back()[2], 0xC4);
  g_scsi.pages[0xC4] = Page(0xC4, 29);
  EXPECT_EQ(g_vdsScsiDriver.ReportTpgId(path, &id, name), MPI_RET_OVER_MAX);
}

// The check goes idle once work and owner agree, here both TPG 3 by digit '4'. While they differ
// it is wanted again, until too much time has passed since the start time.
TEST_F(ScsiTest, OwnWorkAnswerStopsOrSchedulesTheCheck) {
  LPM_DISK_T* disk = ScsiDisk(6);
  LPM_PATH_T* path = ScsiPath(disk, 0, 6, 2, 5);
  MPI_TIME_T now{};
  MPI_GetPowerOnTime(&now);
  disk->stOwnerWorkCheckStartTime = now;
  Bytes page = C9Full(100);
  page[12] = '4';
  MPI_AtomicSet(&disk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_RUNNING);
  mpitest::KlogMark mark;
  VDS_HandleOwnWorkTpgAnswer(disk, path, page.data(), 100, true);
  EXPECT_EQ(MPI_AtomicRead(&disk->stOwnerWorkCheckState), QRV_OWN_WORK_CHECK_IDLE);
  EXPECT_EQ(mark.Count("all paths in failback state tpg {3} "), 1);
  page[12] = '1';
  for (bool valid : {true, false}) {
    // The previous call changed the state, so it is put back to running before each answer.
    MPI_AtomicSet(&disk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_RUNNING);
    VDS_HandleOwnWorkTpgAnswer(disk, path, page.data(), 100, valid);
    EXPECT_EQ(MPI_AtomicRead(&disk->stOwnerWorkCheckState), QRV_OWN_WORK_CHECK_WANTED);
  }
  EXPECT_EQ(mark.Count("all paths in failback state tpg"), 1);
  // Started 61 s ago: the check stops.
  kh::clock_step_ns(61ULL * 1000000000ULL);
  // Work and owner still differ here, so only the elapsed time can turn the expected state from
  // wanted into idle.
  MPI_AtomicSet(&disk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_RUNNING);
  VDS_HandleOwnWorkTpgAnswer(disk, path, page.data(), 100, true);
  EXPECT_EQ(MPI_AtomicRead(&disk->stOwnerWorkCheckState), QRV_OWN_WORK_CHECK_IDLE);
}

// Bytes 40, 41 and 42 are handled in order and each result is stored at once, so a failure keeps
// what came before it. Priority 0, 1 and 2 become 2, 0 and 3; an unknown 3 becomes 1 but fails
// before byte 41 is used. Only the 2.8 rows need byte 42.
TEST_F(ScsiTest, PhysicalPathAttributesFromC4) {
  struct Case {
    uint8_t minor;
    uint32_t len;
    uint8_t prio;
    MPI_RESULT_E ret;
    uint32_t wantPrio, shared, plane;
  } cases[] = {
      {8, 43, 0, MPI_RET_OK, 2, 1, 6},
      {8, 42, 1, MPI_RET_FAIL, 0, 1, 0xEE},
      {7, 42, 2, MPI_RET_OK, 3, 1, 0xEE},
      {8, 41, 0, MPI_RET_FAIL, 2, 0xEE, 0xEE},
      {8, 43, 3, MPI_RET_FAIL, 1, 0xEE, 0xEE},
      {8, 40, 0, MPI_RET_FAIL, 0xAA, 0xEE, 0xEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "2." << int(c.minor) << " len " << c.len << " prio " << int(c.prio));
    LPM_PATH_T* path = LonePath(2, c.minor);
    // 0xEE here and 0xAA for the priority are markers: finding one afterwards means that the field
    // was not written.
    path->uiSharedCardFlag = 0xEE;
    path->uiPowerPlaneId = 0xEE;
    Bytes page = Page(0xC4, 44);
    page[40] = c.prio;
    page[41] = 1;
    page[42] = 6;
    page[2] = 0;
    page[3] = static_cast<uint8_t>(c.len - 4);
    page.resize(c.len);
    g_scsi.pages[0xC4] = page;
    uint32_t prio = 0xAA;
    EXPECT_EQ(g_vdsScsiDriver.ReportPhypathSpecialAttr(path, &prio), c.ret);
    EXPECT_EQ(prio, c.wantPrio);
    EXPECT_EQ(path->uiSharedCardFlag, c.shared);
    EXPECT_EQ(path->uiPowerPlaneId, c.plane);
  }
}

// Byte 11 may be 0 or 1. A 2 is refused and the caller's flag keeps its 0x55.
TEST_F(ScsiTest, ConformationFromByte11AndNamesIntoTheArray) {
  LPM_DISK_T* disk = ScsiDisk(8);
  LPM_PATH_T* path = ScsiPath(disk, 3, 8, 2, 5);
  struct Case {
    uint8_t b11;
    MPI_RESULT_E ret;
    uint8_t flag;
  } cases[] = {{1, MPI_RET_OK, 1}, {0, MPI_RET_OK, 0}, {2, MPI_RET_OVER_MAX, 0x55}};
  for (const Case& c : cases) {
    Bytes page = C9Full(100);
    page[11] = c.b11;
    g_scsi.pages[0xC9] = page;
    uint8_t flag = 0x55;
    EXPECT_EQ(g_vdsScsiDriver.ReportArrayConformation(path, &flag), c.ret);
    EXPECT_EQ(flag, c.flag);
  }
  LPM_ARRAY_T* array = AttachArray(path);
  ASSERT_NE(array, nullptr);
  auto* vendor = static_cast<VDS_VENDOR_DISK_DATA_T*>(disk->pVendorData);
  Bytes page = C9Full(100);
  VDS_UpdateTpgNameInArray(array, path, page.data());
  EXPECT_STRNE(array->aacTpgName[3], "OWNNAME1");  // the record is not valid yet
  vendor->uiValid = 1;
  vendor->uiWorkTpgId = 2;
  // The page says owner 3 and the record says 5. The owner name is expected in slot 5, so the slot
  // comes from the record and only the text from the page.
  vendor->uiOwnerTpgId = 5;
  VDS_UpdateTpgNameInArray(array, path, page.data());
  EXPECT_STREQ(array->aacTpgName[3], "OWNNAME1");
  EXPECT_STREQ(array->aacTpgName[2], "WORKNAM1");
  EXPECT_STREQ(array->aacTpgName[5], "OWNERNM1");
}

}  // namespace
}  // namespace vdsscsitest
