// Inquiries and capacity of a SCSI path over the scripted array: standard, 0x80, 0x83, C0 by
// length and version, any page, READ CAPACITY (10) and (16).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vds_scsi_fixture.h"

namespace vdsscsitest {
namespace {

// Byte 4 counts the bytes that follow it, so the answer is cut to addLen + 5. Standard(30) gives
// 35 bytes and loses the last digit of the revision at 32 to 35; Standard(31) gives 36 and just
// holds it.
Bytes Standard(uint8_t addLen) {
  Bytes b(40, 0);
  b[4] = addLen;
  // Bits 4 and 5 are the TPGS field of a standard inquiry; 0x30 sets both, which the test reads
  // back as ucAluaFlag 3.
  b[5] = 0x30;
  std::memcpy(&b[8], "VARNEX  ", 8);
  std::memcpy(&b[16], "XSAN-STORAGE-001", 16);
  std::memcpy(&b[32], "2019", 4);
  b.resize(static_cast<size_t>(addLen) + 5);
  return b;
}

TEST_F(ScsiTest, StandardInquiryNeedsAdditionalLengthAbove30) {
  LPM_PATH_T* path = LonePath();
  g_scsi.standard = Standard(30);
  EXPECT_EQ(LPM_INTF_ScsiStandardPageInquiry(path), MPI_RET_FAIL);
  g_scsi.standard = Standard(31);
  ASSERT_EQ(LPM_INTF_ScsiStandardPageInquiry(path), MPI_RET_OK);
  EXPECT_STREQ(path->aucVendorId, "VARNEX  ");
  EXPECT_STREQ(path->aucProductId, "XSAN-STORAGE-001");
  EXPECT_STREQ(path->aucRevisionId, "2019");
  EXPECT_EQ(path->ucAluaFlag, 3);
  // Opcode 0x12 with the EVPD bit and page code 0 asks for standard data, with 255 as the
  // allocation length.
  EXPECT_EQ(g_scsi.cdbs.back(), (Bytes{0x12, 0, 0, 0, 255, 0}));
  // The top three bits of byte 0 are the peripheral qualifier, so 0x20 is qualifier 1 with device
  // type 0. The length is still the accepted 31.
  g_scsi.standard[0] = 0x20;  // qualifier 1
  EXPECT_EQ(LPM_INTF_ScsiStandardPageInquiry(path), MPI_RET_FAIL);
  g_scsi.sendResult = MPI_RET_TIMEOUT;
  EXPECT_EQ(LPM_INTF_ScsiStandardPageInquiry(path), MPI_RET_FAIL);
}

// The serial takes 20 bytes from offset 4, so 24 bytes are needed to hold it. At 23 the call still
// returns OK but leaves an empty serial and logs an error; at 25 it is taken with a warning.
TEST_F(ScsiTest, Page80SerialByRealLength) {
  LPM_PATH_T* path = LonePath();
  struct Case {
    uint32_t len;
    const char* sn;
    const char* level;
    const char* text;
  } cases[] = {{23, "", "ERROR", "is too short"},
               {25, "ABCDEFGHIJKLMNOPQRST", "WARN", "is not interface 2.2"},
               {28, "ABCDEFGHIJKLMNOPQRST", nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    Bytes page = Page(0x80, c.len);
    // Letters run on past the serial: at 25 bytes the page holds A to U, and the U must not show
    // up in the result.
    for (uint32_t i = 4; i < c.len; ++i) page[i] = static_cast<uint8_t>('A' + i - 4);
    g_scsi.pages[0x80] = page;
    // The old serial is planted so that the empty result at 23 bytes proves the field was cleared,
    // not merely left alone.
    std::strcpy(path->aucArraySn, "OLD");
    mpitest::KlogMark mark;
    ASSERT_EQ(LPM_INTF_Scsi80PageInquiry(path), MPI_RET_OK);
    // A serial that fills all 20 bytes still ends in a NUL.
    EXPECT_STREQ(path->aucArraySn, c.sn);
    if (c.level != nullptr) {
      EXPECT_EQ(vdstest::Lines(mark, c.level, "VDS", c.text), 1);
    }
  }
  // The page left by the last case is long enough, so the wrong page code in byte 1 is what makes
  // this call fail.
  g_scsi.pages[0x80][1] = 0x81;
  EXPECT_EQ(LPM_INTF_Scsi80PageInquiry(path), MPI_RET_FAIL);
}

// One designator follows the 4-byte page header: its own header at 4 to 7, its data from 8. With
// fill 0 each data byte equals its offset in the page, so the hex serial shows directly which
// bytes were read.
Bytes Page83(uint8_t type, uint8_t idLen, uint8_t fill) {
  Bytes p = Page(0x83, 60);
  p[4] = 0x01;
  p[5] = type;
  p[7] = idLen;
  for (uint32_t i = 8; i < 60; ++i) p[i] = static_cast<uint8_t>(fill + i);
  return p;
}

TEST_F(ScsiTest, Page83DesignatorOffsetAndRefusals) {
  LPM_PATH_T* path = LonePath();
  g_scsi.pages[0x83] = Page83(3, 16, 0);
  ASSERT_EQ(LPM_INTF_Scsi83PageInquiry(path), MPI_RET_OK);
  // Type 3 is taken from the start of the designator: 16 bytes at offsets 8 to 23, or 0x08 to
  // 0x17.
  EXPECT_STREQ(path->aucSn, "08090a0b0c0d0e0f1011121314151617");
  EXPECT_EQ(path->ucIdentifierType, 3);

  g_scsi.pages[0x83] = Page83(1, 32, 0);
  ASSERT_EQ(LPM_INTF_Scsi83PageInquiry(path), MPI_RET_OK);
  // Type 1 begins with an 8-byte vendor id, which is skipped. The serial is the 16 bytes at
  // offsets 16 to 31, although the designator announces 32.
  EXPECT_STREQ(path->aucSn, "101112131415161718191a1b1c1d1e1f");

  Bytes zeros = Page83(1, 32, 0);
  // The vendor id at 8 to 15 stays non-zero, so the refusal has to come from looking at the part
  // behind it.
  std::fill(zeros.begin() + 16, zeros.begin() + 48, 0);
  g_scsi.pages[0x83] = zeros;
  EXPECT_EQ(LPM_INTF_Scsi83PageInquiry(path), MPI_RET_FAIL);
  // A refused page must not touch the serial that an earlier answer stored.
  EXPECT_STREQ(path->aucSn, "101112131415161718191a1b1c1d1e1f");

  g_scsi.pages[0x83] = Page83(3, 0, 0);
  EXPECT_EQ(LPM_INTF_Scsi83PageInquiry(path), MPI_RET_INVALID_INPUT);

  g_scsi.pages[0x83] = Page83(3, 16, 0);
  g_scsi.pages[0x83][0] = 0x20;
  EXPECT_EQ(LPM_INTF_Scsi83PageInquiry(path), MPI_RET_NOT_FOUND);
  // Byte 0 is put back so that the SCSI status alone causes the next result; the status is reset
  // in the same way before the driver status is tried.
  g_scsi.pages[0x83][0] = 0;
  g_scsi.scsiStatus = 2;
  EXPECT_EQ(LPM_INTF_Scsi83PageInquiry(path), MPI_RET_NOTHING_DONE);
  g_scsi.scsiStatus = 0;
  g_scsi.drvStatus = VX_DRVRET_FAST_FAIL;
  EXPECT_EQ(LPM_INTF_Scsi83PageInquiry(path), MPI_RET_NOTHING_DONE);
}

// A C0 page of real length len with the version bytes 183-186 and marker bytes.
Bytes C0Page(uint32_t len, Bytes version) {
  // The page is built at full size and cut at the end, so the fixed offsets can be written
  // whatever len is. For 744 the length field holds 740, or 0x02E4.
  Bytes p = Page(0xC0, 744);
  p[2] = static_cast<uint8_t>((len - 4) >> 8);
  p[3] = static_cast<uint8_t>(len - 4);
  p[11] = 0x5A;
  p[12] = 0x03;
  p[160] = 0x21;
  std::copy(version.begin(), version.end(), p.begin() + 183);
  {
    p[187] = 2;
    p[189] = 18;
    p[191] = 1;
  }
  auto put = [&](uint32_t at, const std::string& s) {
    // A string that would cross len is left out whole. At 255 the target name at 192 is present,
    // but the initiator name at 433 is not.
    if (at + s.size() <= len) std::memcpy(&p[at], s.data(), s.size());
  };
  put(192, "target-wwn-00112233");
  put(433, "initiator-wwn-445566");
  if (len > 694) p[694] = 0x07;
  if (len > 712) p[712] = 0x09;
  put(716, "C0SERIAL000000000001");
  p.resize(len);
  return p;
}

// Fields are gated by length and version together, not by whether their bytes arrived. The serial
// at 716 to 735 is complete at 743 bytes, yet it is taken only at 744; 680 bytes is handled as not
// extended although 674 is.
TEST_F(ScsiTest, PageC0ByLengthAndVersion) {
  const Bytes v23{2, 0, 3, 0}, v28{2, 2, 4, 8}, v219{2, 2, 4, 19}, v217{2, 2, 4, 17}, v00{0, 0, 0, 0};
  struct Case {
    const char* name;
    uint32_t len;
    Bytes version;
    MPI_RESULT_E ret;
    uint8_t portType;
    const char* target;
    uint32_t capability;
    uint32_t attr;
    uint32_t plane;
    const char* sn;
  } cases[] = {
      {"255 extended, WWNs from the address", 255, v23, MPI_RET_OK, 1, "71", 0x5A, 0, 0xEE, "OLDSN"},
      {"674 copies the WWNs", 674, v23, MPI_RET_OK, 1, "target-wwn-00112233", 0x5A, 0, 0xEE, "OLDSN"},
      {"680 is not extended", 680, v23, MPI_RET_OK, 7, "71", 1, 0xAB, 0xEE, "OLDSN"},
      {"2.3 at 744", 744, v23, MPI_RET_OK, 1, "target-wwn-00112233", 0x5A, 0, 0xEE, "OLDSN"},
      {"2.8 at 700: no power plane", 700, v28, MPI_RET_OK, 1, "target-wwn-00112233", 0x5A, 7, 0xEE, "OLDSN"},
      {"2.17 at 743: no serial", 743, v217, MPI_RET_OK, 1, "target-wwn-00112233", 0x35A, 7, 9, "OLDSN"},
      {"2.19 at 744", 744, v219, MPI_RET_OK, 1, "target-wwn-00112233", 0x35A, 7, 9, "C0SERIAL000000000001"},
      {"version 0.0", 744, v00, MPI_RET_OK, 7, "71", 1, 0xAB, 0xEE, "OLDSN"},
      {"157 is refused", 157, v23, MPI_RET_FAIL, 0xCC, "old", 0xCC, 0xAB, 0xEE, "OLDSN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LPM_PATH_T* path = LonePath(0, 0);
    // Without usable names in the page the target name is made from the address: target 7 and
    // channel 1 give "71".
    path->uiHostId = 5;
    path->uiTgtId = 7;
    path->uiChannelId = 1;
    path->ucPathPortType = 0xCC;
    // These seeds differ from what the page carries, so a kept field can be told from a written
    // one. Byte 11 alone gives capability 0x5A; with byte 12 above it, 0x35A.
    path->capability[0] = 0xCC;
    path->uiSpecialLunAttr = 0xAB;
    path->uiPowerPlaneId = 0xEE;
    std::strcpy(path->szTargetWWN, "old");
    std::strcpy(path->aucArraySn, "OLDSN");
    g_scsi.pages[0xC0] = C0Page(c.len, c.version);
    ASSERT_EQ(LPM_INTF_ScsiC0PageInquiry(path), c.ret);
    // The request does not depend on the case: 0x02E8 is 744, the longest page used here.
    EXPECT_EQ(g_scsi.cdbs.back(), (Bytes{0x12, 1, 0xC0, 0x02, 0xE8, 0}));
    EXPECT_EQ(path->ucPathPortType, c.portType);
    EXPECT_STREQ(path->szTargetWWN, c.target);
    EXPECT_EQ(path->capability[0], c.capability);
    EXPECT_EQ(path->uiSpecialLunAttr, c.attr);
    EXPECT_EQ(path->uiPowerPlaneId, c.plane);
    EXPECT_STREQ(path->aucArraySn, c.sn);
  }
}

TEST_F(ScsiTest, PageC0VersionCodingAndCodeStreamUnit) {
  LPM_PATH_T* path = LonePath(0, 0);
  path->uiCodeStreamLen = 0;
  g_scsi.pages[0xC0] = C0Page(744, {2, 2, 4, 19});
  ASSERT_EQ(LPM_INTF_ScsiC0PageInquiry(path), MPI_RET_OK);
  // When the third version byte is 4, the real minor stands in the fourth: 2, 2, 4, 19 is stored
  // with 19 in the third place.
  EXPECT_EQ(Bytes(path->aucArrayVersion, path->aucArrayVersion + 4), (Bytes{2, 2, 19, 19}));
  EXPECT_EQ(path->uiCodeStreamLen, 8u);
  EXPECT_EQ(path->uiSpecialLun & 0xFFFFFF, 0x21u);
  EXPECT_NE(path->capability[1] & 0x4000000u, 0u);
  // 2.4 is still coded as it is: major 2, minor 4.
  g_scsi.pages[0xC0] = C0Page(744, {2, 2, 4, 4});
  ASSERT_EQ(LPM_INTF_ScsiC0PageInquiry(path), MPI_RET_OK);
  EXPECT_EQ(path->aucArrayVersion[0], 2);
  EXPECT_EQ(path->aucArrayVersion[2], 4);
  g_scsi.pages[0xC0] = C0Page(744, {1, 0, 5, 0});
  g_scsi.pages[0xC0][191] = 4;
  ASSERT_EQ(LPM_INTF_ScsiC0PageInquiry(path), MPI_RET_OK);
  EXPECT_EQ(path->uiCodeStreamLen, 10u);
}

TEST_F(ScsiTest, AnyPageIsCopiedAtItsValidLength) {
  LPM_PATH_T* path = LonePath();
  g_scsi.pages[0xC8] = Page(0xC8, 300);
  g_scsi.pages[0xC8][299] = 0x42;
  uint8_t* page = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(LPM_INTF_ScsiSpecificEvpdPageInquiry(path, 0xC8, &page, &len), MPI_RET_OK);
  EXPECT_EQ(len, 300u);
  EXPECT_EQ(page[299], 0x42);
  // The allocation length differs by page: 0x01FF, 511 bytes, for C8 and 255 for C4.
  EXPECT_EQ(g_scsi.cdbs.back(), (Bytes{0x12, 1, 0xC8, 0x01, 0xFF, 0}));
  // On success the caller owns the buffer and gives it back with the length it was told.
  LPM_INTF_ScsiFreeEvpdPage(page, len);
  g_scsi.pages[0xC4] = Page(0xC4, 50);
  ASSERT_EQ(LPM_INTF_ScsiSpecificEvpdPageInquiry(path, 0xC4, &page, &len), MPI_RET_OK);
  EXPECT_EQ(g_scsi.cdbs.back(), (Bytes{0x12, 1, 0xC4, 0, 0xFF, 0}));
  LPM_INTF_ScsiFreeEvpdPage(page, len);
  // The page length announces more than arrived.
  g_scsi.pages[0xC4][3] = 200;
  EXPECT_EQ(LPM_INTF_ScsiSpecificEvpdPageInquiry(path, 0xC4, &page, &len), MPI_RET_FAIL);
  EXPECT_EQ(page, nullptr);
  g_scsi.scsiStatus = 2;
  EXPECT_EQ(LPM_INTF_ScsiSpecificEvpdPageInquiry(path, 0xC4, &page, &len), MPI_RET_NOTHING_DONE);
}

// Both commands return the last block address, so the sector count is one more: 0x0FFF becomes
// 0x1000. All ones in the (10) answer means the address does not fit in 32 bits, and (16) is
// asked.
TEST_F(ScsiTest, ReadCapacityFallsBackToSixteenAndRefusesNonsense) {
  LPM_DISK_T* disk = ScsiDisk(1);
  LPM_PATH_T* path = ScsiPath(disk, 0, 1);
  struct Case {
    const char* name;
    Bytes cap10;
    Bytes cap16;
    uint64_t sectors;
    uint32_t block;
    size_t sends;
  } cases[] = {
      {"(10) answers", {0, 0, 0x0F, 0xFF, 0, 0, 2, 0}, {}, 0x1000, 512, 1},
      {"all ones asks (16)", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0},
       {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0}, 0x100000001ULL, 4096, 2},
      {"block size 0 keeps the old values", {0, 0, 0, 9, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0}, 77,
       4096, 2},
      {"(16) all ones is refused", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}, Bytes(12, 0xFF), 77, 4096, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 77 marks the old value: a case that expects 77 sectors expects both fields to survive a
    // refused answer.
    disk->ullSectors = 77;
    disk->ulBlockSize = 4096;
    g_scsi.cap10 = c.cap10;
    g_scsi.cap16 = c.cap16;
    g_scsi.cdbs.clear();
    LPM_INTF_SynReadCapacity(disk);
    if (c.sectors != 77) {
      EXPECT_EQ(disk->ullSectors, c.sectors);
      EXPECT_EQ(disk->ulBlockSize, c.block);
    } else {
      EXPECT_EQ(disk->ullSectors, 77u);
      EXPECT_EQ(disk->ulBlockSize, 4096u);
    }
    EXPECT_EQ(g_scsi.cdbs.size(), c.sends);
    EXPECT_EQ(g_scsi.cdbs[0].size(), 16u);
    EXPECT_EQ(g_scsi.cdbs[0][0], 0x25);
  }
  // No usable path: nothing is sent.
  MPI_AtomicSet(&path->stPathState, QRV_PATH_REMOVING);
  g_scsi.cdbs.clear();
  LPM_INTF_SynReadCapacity(disk);
  EXPECT_TRUE(g_scsi.cdbs.empty());
}

}  // namespace
}  // namespace vdsscsitest
