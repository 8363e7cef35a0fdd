// Answers of the simulated arrays: standard SCSI commands, the NVMe vendor inquiries 0xC2/0 and
// 0xC2/1 with their layouts, unknown commands, and the per-path command counters.
#include <gtest/gtest.h>

#include "khost/nvme.h"
#include "khost/scsi.h"
#include "khost/uaccess.h"
#include "san_test_util.h"

namespace santest {
namespace {

using namespace kh;

// Each test loads a small two-controller SAN into the simulator's process-wide state, opens a path
// device by its link name, sends commands and compares raw answer bytes at fixed offsets. load()
// has to come before device_of(), which finds devices of the running SAN. The Open objects are
// locals of the test body, so they are gone before TearDown clears the SAN under them.
class SanCommands : public ::testing::Test {
 protected:
  void load(const char* protocol) {
    std::string err;
    // A failed ASSERT returns from load() only, so the calling test still runs on and fails again
    // at its first device.
    ASSERT_EQ(sansim::san_load_json(small_san(protocol), &err), 0) << err;
  }
  void TearDown() override { sansim::san_clear(); }
};

// The NVMe vendor answers are little-endian: bytes 0x34, 0x12 give 0x1234. None of these readers
// checks bounds, so the answer must reach past the field.
uint16_t le16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
// The top byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted by
// 24 does not fit an int.
uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}
// The upper half must become 64 bits wide before the shift; shifting a 32-bit value by 32 is
// undefined.
uint64_t le64(const std::vector<uint8_t>& d, size_t at) {
  return le32(d, at) | uint64_t(le32(d, at + 4)) << 32;
}
// Takes exactly n bytes, padding and zero bytes included, so expected texts must carry their
// trailing spaces.
std::string str(const std::vector<uint8_t>& d, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(&d[at]), n);
}

// SCSI answers are big-endian, unlike the NVMe vendor ones, so the checks here pick out single
// bytes of a number.
TEST_F(SanCommands, ScsiStandardAnswers) {
  load("scsi");
  Open ta(device_of("h0-ta")), tb(device_of("h1-tb"));

  Result inq = scsi(ta, {INQUIRY, 0, 0, 0, 96, 0}, 96);
  ASSERT_EQ(inq.status, BLK_STS_OK);
  EXPECT_EQ(str(inq.data, 8, 8), "VARNEX  ");
  EXPECT_EQ(str(inq.data, 16, 16), "VX5600          ");
  EXPECT_EQ(inq.resid, 0u);

  // The LUN's name is the same through every path; the port designators differ.
  Result id_a = scsi(ta, {INQUIRY, 1, 0x83, 0, 255, 0}, 255);
  // The same page is asked through the other controller, so that fields of the LUN can be told
  // from fields of the path.
  Result id_b = scsi(tb, {INQUIRY, 1, 0x83, 0, 255, 0}, 255);
  ASSERT_EQ(id_a.status, BLK_STS_OK);
  // The page header takes 4 bytes and the designator header 4 more: the type is the low nibble of
  // byte 4 + 1, and the 16 identifier bytes lie at 8 to 23.
  EXPECT_EQ(id_a.data[5] & 0x0f, 3);  // NAA
  EXPECT_EQ(std::vector<uint8_t>(id_a.data.begin() + 8, id_a.data.begin() + 24),
            std::vector<uint8_t>(id_b.data.begin() + 8, id_b.data.begin() + 24));
  EXPECT_EQ(id_a.data[8], 0x6a);
  EXPECT_EQ(id_a.data[23], 0x0f);
  // The second designator starts at 24 and takes 8 bytes. The one after it starts at 32, and its
  // byte 7, at 39, is the low byte of the port group.
  EXPECT_EQ(id_a.data[24 + 8 + 7], 0) << "TPG of controller A";
  EXPECT_EQ(id_b.data[24 + 8 + 7], 1) << "TPG of controller B";

  Result pages = scsi(ta, {INQUIRY, 1, 0x00, 0, 64, 0}, 64);
  // The list of supported pages follows a 4-byte header, so the three codes are bytes 4 to 6.
  EXPECT_EQ(std::vector<uint8_t>(pages.data.begin() + 4, pages.data.begin() + 7),
            (std::vector<uint8_t>{0x00, 0x80, 0x83}));
  // The serial number page carries the array's 20-character serial.
  Result serial = scsi(ta, {INQUIRY, 1, 0x80, 0, 64, 0}, 64);
  // The page length of 24 is more than the serial's 20 characters; only those 20 are compared.
  EXPECT_EQ(serial.data[3], 24);
  EXPECT_EQ(str(serial.data, 4, 20), "2102354VXS10N7000009");

  // The allocation length of this 16-byte command is the big-endian number in bytes 10 to 13, here
  // 32.
  Result cap16 = scsi(ta, {SERVICE_ACTION_IN_16, SAI_READ_CAPACITY_16, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0, 32, 0, 0}, 32);
  ASSERT_EQ(cap16.status, BLK_STS_OK);
  EXPECT_EQ(get_capacity(ta.get()->bd_disk), 131072u);
  EXPECT_EQ(cap16.data[7], 0xff);  // last LBA 131071 = 0x1ffff
  EXPECT_EQ(cap16.data[5], 0x01);
  EXPECT_EQ(cap16.data[10], 0x02);  // 512-byte blocks
  // The 10-byte form returns the last LBA in four bytes, so the lowest byte is at 3 instead of 7.
  Result cap10 = scsi(ta, {READ_CAPACITY, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(cap10.data[3], 0xff);

  Result tur = scsi(ta, {TEST_UNIT_READY, 0, 0, 0, 0, 0}, 0);
  EXPECT_EQ(tur.status, BLK_STS_OK);
  EXPECT_EQ(tur.scsi_result, 0u);

  // A short allocation length leaves a residual.
  Result short_inq = scsi(ta, {INQUIRY, 0, 0, 0, 36, 0}, 96);
  // The buffer has 96 bytes but the command allows 36, which leaves 96 - 36 = 60.
  EXPECT_EQ(short_inq.resid, 60u);
}

// An unknown opcode must give additional sense code 0x20, and a known opcode with an unknown vital
// product page 0x24. Both are illegal requests, so only that code tells them apart.
TEST_F(SanCommands, ScsiUnknownCommandsAndPagesAreIllegalRequests) {
  load("scsi");
  Open ta(device_of("h0-ta"));
  struct Case {
    std::vector<uint8_t> cdb;
    uint8_t asc;
  } cases[] = {{{0xC6, 0, 0, 0, 0, 0}, 0x20}, {{INQUIRY, 1, 0xCA, 0, 64, 0}, 0x24}};
  for (auto& c : cases) {
    Result r = scsi(ta, c.cdb, 64);
    // The block status says no more than I/O error; the cause is in the SCSI result and the sense
    // data.
    EXPECT_EQ(r.status, BLK_STS_IOERR);
    EXPECT_EQ(status_byte(r.scsi_result), SAM_STAT_CHECK_CONDITION);
    EXPECT_EQ(driver_byte(r.scsi_result), DRIVER_SENSE);
    // Stops before the sense bytes are indexed, since a short buffer would be read past its end.
    ASSERT_GE(r.sense.size(), 14u);
    EXPECT_EQ(r.sense[2] & 0x0f, ILLEGAL_REQUEST);
    EXPECT_EQ(r.sense[12], c.asc);
  }
}

// Writes through one controller and reads through the other, which shows that both paths lead to
// the same stored blocks.
TEST_F(SanCommands, ScsiReadWriteCommandsReachTheStore) {
  load("scsi");
  Open ta(device_of("h0-ta")), tb(device_of("h1-tb"));
  // Bytes 2 to 5 hold the LBA, 8, and bytes 7 and 8 the block count, 2. Two blocks of 512 bytes
  // match the 1024-byte buffer.
  std::vector<uint8_t> cdb = {WRITE_10, 0, 0, 0, 0, 8, 0, 0, 2, 0};
  int err = 0;
  Request* rq = blk_get_request(ta.q(), REQ_OP_SCSI_OUT, 0, &err);
  std::memcpy(rq->scsi.cmd, cdb.data(), cdb.size());
  rq->scsi.cmd_len = 10;
  std::vector<uint8_t> data(1024, 0x77);
  // The buffer is mapped before execution and must live until it ends. The request is put back
  // only after its status has been read.
  blk_rq_map_kern(ta.q(), rq, data.data(), 1024, GFP_KERNEL);
  EXPECT_EQ(blk_execute_rq(ta.q(), ta.get()->bd_disk, rq, false), BLK_STS_OK);
  blk_put_request(rq);
  Result rd = scsi(tb, {READ_10, 0, 0, 0, 0, 8, 0, 0, 2, 0}, 1024);
  EXPECT_EQ(rd.data, data);
  // Bytes 2 to 5 are 0, 2, 0, 0, which is LBA 0x20000 = 131072, one past the last valid block
  // 131071.
  Result beyond = scsi(tb, {READ_10, 0, 0, 2, 0, 0, 0, 0, 1, 0}, 512);
  // Missing or short sense data counts as 0, so it fails the comparison and is not read out of
  // bounds.
  EXPECT_EQ(beyond.sense.size() >= 13 ? beyond.sense[12] : 0, 0x21);
}

// The command goes through controller A while controller B owns the LUN, so the working and the
// owning controller differ in the answer and a mix-up of the two fields shows.
TEST_F(SanCommands, NvmeVendorNamespaceAnswer) {
  load("nvme");
  Open dev(device_of("h0-ta"));
  Result r = nvme(dev, vendor_read(0, 504), 504, true);
  ASSERT_EQ(r.status, BLK_STS_OK);
  ASSERT_EQ(r.nvme_status, 0u);
  const auto& d = r.data;
  // A lower bound, so an answer that reports more bytes still passes.
  EXPECT_GE(le16(d, 0), 498);
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 4, d.begin() + 20),
            (std::vector<uint8_t>{0x6a, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(le32(d, 20), 1u);
  // The block count and block size are the same 131072 and 512 that the SCSI test reads as
  // capacity.
  EXPECT_EQ(le64(d, 24), 131072u);
  EXPECT_EQ(le32(d, 32), 512u);
  // A port group is sent as the character of its number plus one: group 0 becomes '1' and group 1
  // becomes '2'.
  EXPECT_EQ(d[60], '1') << "work TPG 0 (controller A), digit coded";
  EXPECT_EQ(str(d, 64, 1), "A");
  EXPECT_EQ(d[72], '2') << "owner TPG 1 (controller B)";
  EXPECT_EQ(str(d, 76, 1), "B");
  EXPECT_EQ(d[84], '1') << "mirror: the owner's partner, controller A";
  EXPECT_EQ(str(d, 88, 1), "A");
  EXPECT_EQ(str(d, 96, 8), "arr_lun1");
  EXPECT_EQ(le16(d, 238), 0);
}

// Checks that one identifier agrees in three places: the Identify data, the disk's attributes and
// the SAN description.
TEST_F(SanCommands, NvmeIdentifyGivesTheModelAndTheNamespaceNguid) {
  load("nvme");
  Open dev(device_of("h0-ta"));
  kh::NvmeCommand ctrl{};
  ctrl.opcode = nvme_admin_identify;
  // A value of 1 in cdw10 selects the controller's Identify data. The second command leaves it 0
  // and names namespace 1, which selects that namespace's data.
  ctrl.cdw10 = 1;
  Result c = nvme(dev, ctrl, 4096, true);
  ASSERT_EQ(c.nvme_status, 0u);
  // The model field is 40 characters wide: 13 of text and 27 spaces of padding.
  EXPECT_EQ(str(c.data, 24, 40), "VARNEX-VX5600" + std::string(27, ' '));
  kh::NvmeCommand ns{};
  ns.opcode = nvme_admin_identify;
  ns.nsid = 1;
  Result n = nvme(dev, ns, 4096, true);
  ASSERT_EQ(n.nvme_status, 0u);
  const std::vector<uint8_t> nguid = {0x6a, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(std::vector<uint8_t>(n.data.begin() + 104, n.data.begin() + 120), nguid);
  // The same identifier beside the namespace's disk and in the SAN's description.
  const std::string hex = "6a0102030405060708090a0b0c0d0e0f";
  // The disk reference taken here is given back by put_disk below, once the attributes have been
  // compared.
  Gendisk* g = get_gendisk(name_to_dev_t(device_of("h0-ta").c_str()));
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(device_get_attr(&g->dev, "nsid"), "1");
  EXPECT_EQ(device_get_attr(&g->dev, "wwid"), "eui." + hex);
  // The same 16 bytes in UUID grouping, 4-2-2-2-6 bytes, where wwid writes them without dashes
  // after "eui.".
  EXPECT_STREQ(device_get_attr(&g->dev, "nguid"), "6a010203-0405-0607-0809-0a0b0c0d0e0f");
  put_disk(g);
  EXPECT_EQ(sansim::san_show()["arrays"][0]["luns"][0]["nguid"], hex);
}

// Sends one command through two paths. Fields of the array are checked on one answer, and fields
// of the path on both.
TEST_F(SanCommands, NvmeVendorPathAnswerDiffersPerPath) {
  load("nvme");
  Open ta(device_of("h0-ta")), tb(device_of("h1-tb"));
  Result a = nvme(ta, vendor_read(1, 656), 656, true);
  Result b = nvme(tb, vendor_read(1, 656), 656, true);
  ASSERT_EQ(a.status, BLK_STS_OK);
  const auto& d = a.data;
  EXPECT_GE(le16(d, 0), 648);
  EXPECT_EQ(str(d, 4, 14), "VARNEX-VX5600 ");
  EXPECT_EQ(str(d, 44, 20), "2102354VXS10N7000009");
  EXPECT_EQ(str(d, 64, 16), "2100b0a1c2d30009");
  EXPECT_EQ(d[124], 1);
  EXPECT_EQ(d[140], 2);
  EXPECT_EQ(d[142], 17);
  // The same digit coding as in the namespace answer: '1' through controller A and '2' through
  // controller B.
  EXPECT_EQ(d[148], '1');
  EXPECT_EQ(b.data[148], '2');
  EXPECT_EQ(str(d, 152, 1), "A");
  EXPECT_EQ(str(d, 364, 16), "2000b0a1c2d30a00");
  EXPECT_EQ(str(d, 444, 16), "1000000000000001");
  EXPECT_EQ(str(b.data, 444, 16), "1000000000000002");
  EXPECT_EQ(str(d, 552, 3), "arr");
  // Sent on the namespace queue without the admin mark, as a private request is.
  Result plain = nvme(ta, vendor_read(1, 656), 656, false);
  EXPECT_EQ(plain.status, BLK_STS_OK);
  // Compares the whole buffer, so a field that changed from one command to the next would break
  // this check.
  EXPECT_EQ(plain.data, a.data);
}

TEST_F(SanCommands, NvmeUnknownCommandsGetTheInvalidStatus) {
  load("nvme");
  Open dev(device_of("h0-ta"));
  Result bad_sub = nvme(dev, vendor_read(7, 64), 64, true);
  // The mask keeps the status code and its type, and drops flag bits above them such as
  // NVME_SC_DNR.
  EXPECT_EQ(bad_sub.nvme_status & 0x7ff, NVME_SC_INVALID_FIELD);
  // The block layer's own status for this NVMe error is "not supported", not a plain I/O error.
  EXPECT_EQ(bad_sub.status, BLK_STS_NOTSUPP);
  NvmeCommand unknown{};
  unknown.opcode = 0xE6;
  Result bad_op = nvme(dev, unknown, 0, true);
  EXPECT_EQ(bad_op.nvme_status & 0x7ff, NVME_SC_INVALID_OPCODE);
}

TEST_F(SanCommands, NvmePassThroughIoctlReachesTheControllerAndReturnsItsStatus) {
  load("nvme");
  Open dev(device_of("h0-ta"));
  std::vector<uint8_t> buf(656);
  NvmePassthruCmd u{};
  u.opcode = nvme_admin_vendor_read;
  u.nsid = 1;
  // The low half selects the inquiry and the high half gives the length: 1 | 656 << 16 =
  // 0x02900001.
  u.cdw10 = 1 | (656u << 16);
  u.addr = reinterpret_cast<uint64_t>(buf.data());
  u.data_len = 656;
  EXPECT_EQ(blkdev_ioctl(dev.get(), FMODE_READ, NVME_IOCTL_ADMIN_CMD,
                         reinterpret_cast<unsigned long>(&u)), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[4]), 13), "VARNEX-VX5600");
  // No inquiry 9 exists. The ioctl then returns the NVMe status itself as a positive number, with
  // the do-not-retry flag still in it, and no negative errno.
  u.cdw10 = 9;
  EXPECT_EQ(blkdev_ioctl(dev.get(), FMODE_READ, NVME_IOCTL_ADMIN_CMD,
                         reinterpret_cast<unsigned long>(&u)),
            NVME_SC_INVALID_FIELD | NVME_SC_DNR);
}

// SG_IO takes its buffers as addresses stored in integers, so cdb, data and sense must all outlive
// the ioctl calls.
TEST_F(SanCommands, ScsiSgIoIoctlCarriesCdbDataAndSense) {
  load("scsi");
  Open dev(device_of("h0-ta"));
  uint8_t cdb[6] = {INQUIRY, 0, 0, 0, 96, 0};
  uint8_t data[96] = {}, sense[32] = {};
  SgIoHdr h{};
  h.interface_id = 'S';
  h.dxfer_direction = SG_DXFER_FROM_DEV;
  h.cmd_len = 6;
  h.mx_sb_len = sizeof(sense);
  h.dxfer_len = sizeof(data);
  h.dxferp = reinterpret_cast<uint64_t>(data);
  h.cmdp = reinterpret_cast<uint64_t>(cdb);
  h.sbp = reinterpret_cast<uint64_t>(sense);
  ASSERT_EQ(blkdev_ioctl(dev.get(), FMODE_READ, SG_IO, reinterpret_cast<unsigned long>(&h)), 0);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 6), "VARNEX");
  // The header still points at cdb, so changing its first byte is enough to send another command.
  cdb[0] = 0xC6;
  // The ioctl returns 0 although the command fails: 0 means only that it was carried out, and the
  // failure is in the header's status fields.
  ASSERT_EQ(blkdev_ioctl(dev.get(), FMODE_READ, SG_IO, reinterpret_cast<unsigned long>(&h)), 0);
  EXPECT_EQ(h.status, SAM_STAT_CHECK_CONDITION);
  EXPECT_EQ(h.driver_status, DRIVER_SENSE);
  EXPECT_GE(h.sb_len_wr, 14);
  EXPECT_EQ(sense[12], 0x20);
}

// Counters belong to a path device, not to the LUN: b leads to the same LUN and must stay at 0.
TEST_F(SanCommands, CountersCountCommandsPerPathAndOpcode) {
  load("nvme");
  const std::string a = device_of("h0-ta"), b = device_of("h0-tb");
  {
    // The device is closed at the end of this block, and the counters can still be read by name
    // afterwards.
    Open dev(a);
    std::vector<uint8_t> buf(8192);
    // Each 8192-byte transfer must arrive as one command, because the counts below would show a
    // split.
    ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
    ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_WRITE, 0, buf.data(), buf.size()), 0);
    ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 16, buf.data(), 512), 0);
    nvme(dev, vendor_read(0, 504), 504, true);
  }
  using sansim::OpKind;
  EXPECT_EQ(sansim::san_counter(a, OpKind::kNvmeIo, nvme_cmd_read), 2u);
  EXPECT_EQ(sansim::san_counter(a, OpKind::kNvmeIo, nvme_cmd_write), 1u);
  EXPECT_EQ(sansim::san_counter(a, OpKind::kNvmeAdmin, nvme_admin_vendor_read), 1u);
  EXPECT_EQ(sansim::san_counter(b, OpKind::kNvmeIo, nvme_cmd_read), 0u);
  json c = sansim::san_counters(a);
  // The JSON form keys opcodes as two-digit lower-case hex text.
  EXPECT_EQ(c["nvme_io"]["0x02"], 2);
  EXPECT_EQ(c["nvme_admin"]["0xc2"], 1);
  sansim::san_counters_reset();
  EXPECT_EQ(sansim::san_counter(a, OpKind::kNvmeIo, nvme_cmd_read), 0u);
}

// A LUN remapped behind the host: its identity answer changes through the chosen links only,
// and the LUN's own comes back when the change is undone.
TEST_F(SanCommands, LunWwnChangesThroughChosenLinksAndBack) {
  load("scsi");
  Open ta(device_of("h0-ta")), tb(device_of("h1-tb"));
  // Sends a new inquiry at each call, so it shows the identity given at that moment and not a
  // remembered one.
  auto wwn = [](Open& dev) {
    Result id = scsi(dev, {INQUIRY, 1, 0x83, 0, 255, 0}, 255);
    return std::vector<uint8_t>(id.data.begin() + 8, id.data.begin() + 24);
  };
  const std::vector<uint8_t> own = wwn(ta);
  std::string err;
  ASSERT_EQ(sansim::san_lun_wwn_set("arr", 1, "6b0102030405060708090a0b0c0d0eff", {"h0-ta"}, &err), 0) << err;
  EXPECT_EQ(wwn(ta)[0], 0x6b);
  EXPECT_EQ(wwn(ta)[15], 0xff);
  EXPECT_EQ(wwn(tb), own) << "only the chosen link";
  // With no link named, the new name also replaces the one set for h0-ta alone.
  ASSERT_EQ(sansim::san_lun_wwn_set("arr", 1, "6c0102030405060708090a0b0c0d0eff", {}, &err), 0) << err;
  EXPECT_EQ(wwn(tb)[0], 0x6c) << "no link named: every link";
  // Undoes both changes at once, whether they were made for one link or for all.
  ASSERT_EQ(sansim::san_lun_wwn_set("arr", 1, "", {}, &err), 0) << err;
  EXPECT_EQ(wwn(ta), own);
  EXPECT_EQ(wwn(tb), own);
  // A name of the wrong length is invalid input, while an unknown LUN or link is reported as not
  // found.
  EXPECT_EQ(sansim::san_lun_wwn_set("arr", 1, "6c01", {}, &err), -EINVAL);
  EXPECT_EQ(sansim::san_lun_wwn_set("arr", 9, "", {}, &err), -ENOENT);
  EXPECT_EQ(sansim::san_lun_wwn_set("arr", 1, "", {"h0-none"}, &err), -ENOENT);
}

}  // namespace
}  // namespace santest
