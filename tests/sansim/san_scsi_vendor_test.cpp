// Vendor SCSI answers of the simulated arrays: pages C0, C4, C5, C8 and C9 from the model, the
// host-information switch, and the vendor mode page (host information recorded, code-stream
// pattern returned).
#include <cstring>

#include "khost/scsi.h"
#include "san_test_util.h"

namespace {

using namespace kh;
using namespace santest;

class SanScsiVendor : public ::testing::Test {
 protected:
  // The clock stands, so the controllers' uptimes are the steps a test takes.
  void SetUp() override {
    // Stopped before the load, so that no time passes between the controllers' start and a test's
    // first step.
    clock_set_factor(0.0);
    std::string err;
    json j = small_san("scsi");
    j["arrays"][0]["version"] = "2.19";
    ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
  }
  void TearDown() override {
    sansim::san_clear();
    clock_set_factor(1.0);
  }
};

// Big-endian, as SCSI fields are: 0x02 0xE4 gives 740. The caller makes sure that at + 1 is inside
// the data.
uint32_t be16(const std::vector<uint8_t>& d, size_t at) { return uint32_t(d[at] << 8 | d[at + 1]); }
// Takes a text field of at most n bytes and stops at its first zero byte, so padding with zeros is
// dropped.
std::string str(const std::vector<uint8_t>& d, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(&d[at]), strnlen(reinterpret_cast<const char*>(&d[at]), n));
}

Result inquiry(const Open& dev, uint8_t page, uint16_t len) {
  // Byte 1 is the EVPD bit, which asks for the page named in byte 2. The length goes in big-endian
  // and is also the size of the buffer: 744 becomes 0x02 0xE8.
  return scsi(dev, {INQUIRY, 1, page, uint8_t(len >> 8), uint8_t(len), 0}, len);
}

// A SCSI command that carries data to the array.
Result send_out(const Open& dev, std::vector<uint8_t> cdb, std::vector<uint8_t> data) {
  Result r;
  int err = 0;
  Request* rq = blk_get_request(dev.q(), REQ_OP_SCSI_OUT, 0, &err);
  EXPECT_NE(rq, nullptr);
  std::memcpy(rq->scsi.cmd, cdb.data(), cdb.size());
  rq->scsi.cmd_len = static_cast<uint16_t>(cdb.size());
  // data is this function's own copy and lives until the return, so the buffer stays valid while
  // blk_execute_rq waits for the command.
  blk_rq_map_kern(dev.q(), rq, data.data(), static_cast<unsigned>(data.size()), GFP_KERNEL);
  r.status = blk_execute_rq(dev.q(), dev.get()->bd_disk, rq, false);
  r.scsi_result = rq->scsi.result;
  // The result and the sense are copied out before blk_put_request, after which the request may no
  // longer be touched.
  r.sense.assign(rq->scsi.sense, rq->scsi.sense + rq->scsi.sense_len);
  blk_put_request(rq);
  return r;
}

TEST_F(SanScsiVendor, PagesFromTheModel) {
  Open ta(device_of("h0-ta")), tb(device_of("h1-tb"));
  Result c0 = inquiry(ta, 0xC0, 744);
  ASSERT_EQ(c0.status, BLK_STS_OK);
  EXPECT_EQ(c0.data[1], 0xC0);
  // The length field leaves out the four header bytes: 740 + 4 is the 744 asked for.
  EXPECT_EQ(be16(c0.data, 2), 740u);
  EXPECT_EQ(std::vector<uint8_t>(c0.data.begin() + 183, c0.data.begin() + 187), (std::vector<uint8_t>{2, 2, 4, 19}));
  EXPECT_EQ(str(c0.data, 192, 241), "2000b0a1c2d30a00");
  EXPECT_EQ(str(c0.data, 433, 241), "1000000000000001");
  EXPECT_EQ(str(c0.data, 716, 20), "2102354VXS10N7000009");

  // The same LUN is asked through both controllers. Byte 14 follows the path ('1' through A, '2'
  // through B), while byte 12 must not.
  Result c9a = inquiry(ta, 0xC9, 511), c9b = inquiry(tb, 0xC9, 511);
  ASSERT_EQ(c9a.status, BLK_STS_OK);
  EXPECT_EQ(be16(c9a.data, 2), 260u);
  EXPECT_EQ(c9a.data[14], '1');
  EXPECT_EQ(c9b.data[14], '2');
  EXPECT_EQ(c9a.data[12], c9b.data[12]) << "the work TPG is the LUN's, whatever the path";
  EXPECT_EQ(c9a.data[11], 0);
  EXPECT_EQ(c9a.data[68], 1);
  EXPECT_EQ(str(c9a.data, 69, 8), "A");
  EXPECT_NE(c9a.data[93], 0) << "the owner's partner is the mirror";
  EXPECT_EQ(str(c9a.data, 134, 128), "arr/A/ta");

  Result c4 = inquiry(tb, 0xC4, 255);
  EXPECT_EQ(be16(c4.data, 2), 40u);
  EXPECT_EQ(c4.data[29], '2');

  Result c5 = inquiry(ta, 0xC5, 2048);
  // Byte 4 counts the rows of the error table: 3 in the default table used here, 1 when a
  // description brings a single row.
  EXPECT_EQ(c5.data[4], 3);
  EXPECT_EQ(c5.data[8], 15);
  EXPECT_EQ(c5.data[9], 0x08);

  Result c8 = inquiry(ta, 0xC8, 511);
  EXPECT_EQ(be16(c8.data, 2), 464u);
  EXPECT_EQ(str(c8.data, 107, 80), "arr");
  EXPECT_EQ(c8.data[195], 1) << "LUN id";
  EXPECT_EQ(c8.data[464], 26);

  // Bytes 12 and 13 hold 0x1000, the 4096 bytes of the buffer.
  Result sw = scsi(ta, {0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x81, 0}, 4096);
  ASSERT_EQ(sw.status, BLK_STS_OK);
  EXPECT_EQ(sw.data[4], 1);
}

TEST_F(SanScsiVendor, ModePageRecordsHostInformationAndAnswersTheStream) {
  Open ta(device_of("h0-ta"));
  std::vector<uint8_t> host(256, 0);
  host[3] = 0x10;
  // Length of the block descriptor. With the 8-byte header of MODE SELECT(10) the page therefore
  // starts at byte 16.
  host[7] = 8;
  // 0x71 is page 0x31 with the bit 0x40 that announces a subpage, whose number follows in byte 17.
  host[16] = 0x71;
  host[17] = 0x01;
  host[22] = 0xC1;
  std::memcpy(&host[43], "host-one", 8);
  std::memcpy(&host[124], "os-9", 4);
  // Bytes 7 and 8 of the command give the parameter length, 0x0100, which has to match the 256
  // bytes of host.
  Result r = send_out(ta, {0x55, 0x01, 0, 0, 0, 0, 0, 0x01, 0x00, 0}, host);
  ASSERT_EQ(r.status, BLK_STS_OK);
  json shown = sansim::san_show()["arrays"][0]["received"];
  EXPECT_EQ(shown["host"]["name"], "host-one");
  EXPECT_EQ(shown["host"]["os"], "os-9");
  // Now page 0x30 with the rest unchanged, so the refusal is due to the page code. Sense byte 12
  // is the additional sense code, and 0x26 means an invalid field in the parameter list.
  host[16] = 0x70;
  r = send_out(ta, {0x55, 0x01, 0, 0, 0, 0, 0, 0x01, 0x00, 0}, host);
  EXPECT_EQ(r.status, BLK_STS_IOERR);
  ASSERT_GE(r.sense.size(), 14u);
  EXPECT_EQ(r.sense[12], 0x26);

  // MODE SENSE(10) for the same page and subpage, with 0x2000 = 8192 bytes allowed.
  Result s = scsi(ta, {0x5A, 0x08, 0x31, 0x01, 0, 0, 0, 0x20, 0x00, 0}, 8192);
  ASSERT_EQ(s.status, BLK_STS_OK);
  // High byte of the page length: 8192 less the 20 bytes up to its end is 8172, 0x1FEC.
  EXPECT_EQ(s.data[18], 0x1F);
  EXPECT_EQ(s.data[22], 0xC2);
  EXPECT_EQ(s.data[512 + 22], 0);
  EXPECT_EQ(s.data[512 + 23], 0x7E);
  EXPECT_EQ(s.data[8191 - 41], 0x7E);
}

}  // namespace

namespace {

TEST(SanScsiDefault, TheScsiDefaultSanHasThirtyTwoDevices) {
  std::string err;
  ASSERT_EQ(sansim::san_load_file(VX_SOURCE_DIR "/sansim/topologies/default-scsi.json", &err), 0) << err;
  json shown = sansim::san_show();
  EXPECT_EQ(shown["arrays"][0]["protocol"], "scsi");
  EXPECT_EQ(shown["devices"].size(), 32u);
  // This test has no fixture, so it takes down its SAN itself.
  sansim::san_clear();
}

}  // namespace

namespace {

TEST_F(SanScsiVendor, FaultsCutTheSenseData) {
  // In fixed-format sense the key is in byte 2 and the additional codes in bytes 12 and 13. So 2
  // cuts off even the key, 11 and 12 keep the key without the codes, and 18 has them all.
  for (uint32_t len : {2u, 11u, 12u, 18u}) {
    SCOPED_TRACE(len);
    std::string err;
    ASSERT_EQ(sansim::san_fault_set("port", "ta", {{"sense", {2, 4, 0x0C}}, {"sense_len", len}}, &err), 0) << err;
    Open ta(device_of("h0-ta"));
    Result r = scsi(ta, {INQUIRY, 0, 0, 0, 96, 0}, 96);
    EXPECT_EQ(r.sense.size(), len);
    // The top bit of byte 0 only tells whether the information field is valid, so it is masked
    // out; 0x70 is current sense in fixed format.
    EXPECT_EQ(r.sense[0] & 0x7f, 0x70);
    ASSERT_EQ(sansim::san_fault_clear("port", "ta", &err), 0) << err;
  }
  std::string err;
  // A length of 0 is refused when the fault is set, not when a command meets it.
  EXPECT_NE(sansim::san_fault_set("port", "ta", {{"sense_len", 0}}, &err), 0);
}

}  // namespace

namespace {

TEST_F(SanScsiVendor, OwnershipChangeAndViews) {
  Open tb(device_of("h1-tb"));
  // 316 is 0x013C, the parameter length in bytes 7 and 8 of the command.
  std::vector<uint8_t> page(316, 0);
  page[3] = 0x10;
  page[7] = 8;
  page[14] = 0x02;
  page[16] = 0x6C;
  page[17] = 0x01;
  // Page length 0x0128 = 296, the bytes that follow the 20 of header, descriptor and page start.
  page[18] = 0x01;
  page[19] = 0x28;
  Result r = send_out(tb, {0x55, 0, 0, 0, 0, 0, 0, 0x01, 0x3C, 0}, page);
  ASSERT_EQ(r.status, BLK_STS_OK);
  EXPECT_EQ(inquiry(tb, 0xC9, 511).data[12], '2') << "controller B works the LUN now";
  // Another subpage of the same page is refused, although the rest of the data was accepted a
  // moment ago.
  page[17] = 0x02;
  r = send_out(tb, {0x55, 0, 0, 0, 0, 0, 0, 0x01, 0x3C, 0}, page);
  EXPECT_EQ(r.status, BLK_STS_IOERR);

  Result shard = scsi(tb, {0xF5, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 0x10, 0, 129, 0}, 4096);
  ASSERT_EQ(shard.status, BLK_STS_OK);
  // 16 bytes of fixed fields and 4 entries of 2 bytes, 24 in all; byte 10 gives the number of
  // entries and the first is at byte 20.
  EXPECT_EQ(be16(shard.data, 2), 16u + 4 * 2);
  EXPECT_EQ(be16(shard.data, 8), 64u);
  EXPECT_EQ(be16(shard.data, 10), 4u);
  // The address in the command was 60, and 60 % 16 puts 12 into the first entry.
  EXPECT_EQ(be16(shard.data, 20), 60u % 16);
  Result unit = scsi(tb, {0xF5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 131, 0}, 4096);
  EXPECT_EQ(be16(unit.data, 10), 16u);
  // View 132 is refused, where 129 and 131 were answered.
  Result bad = scsi(tb, {0xF5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 132, 0}, 4096);
  EXPECT_EQ(bad.status, BLK_STS_IOERR);
}

}  // namespace

namespace {

TEST(SanScsiErrConsult, RowsFromTheDescriptionOrTheDefaultTable) {
  std::string err;
  json j = small_san("scsi");
  j["arrays"][0]["error_consult"] = json::array(
      {{{"status", 2}, {"sense", {2, 4, 0x0C}}, {"retry", 1}, {"limit", 5}, {"delay", 2}, {"failover", 2}}});
  ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
  {
    Open ta(device_of("h0-ta"));
    Result c5 = inquiry(ta, 0xC5, 2048);
    EXPECT_EQ(c5.data[4], 1);
    // The row's fields in order after its first byte: status 2, sense 2, 4, 0x0C, retry 1, the
    // limit in two bytes (0, 5), delay 2, failover 2.
    EXPECT_EQ(std::vector<uint8_t>(c5.data.begin() + 8, c5.data.begin() + 18),
              (std::vector<uint8_t>{15, 2, 2, 4, 0x0C, 1, 0, 5, 2, 2}));
  }
  sansim::san_clear();
  // A row without status and sense is refused at load, and the message names the key at fault.
  j["arrays"][0]["error_consult"] = json::array({{{"retry", 1}}});
  EXPECT_NE(sansim::san_load_json(j, &err), 0);
  EXPECT_NE(err.find("error_consult"), std::string::npos) << err;
}

}  // namespace

namespace {

// Big-endian like be16, taking in one byte per turn: a field ending in 0x01 0xF4 gives 500.
uint64_t be64(const std::vector<uint8_t>& d, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | d[at + i];
  return v;
}

// Page C4 carries the seconds since the port's controller started (a restart resets them);
// page C9 the I/O count and delay the array served through the link.
TEST_F(SanScsiVendor, StartDurationAndLinkDelayCounters) {
  {
    Open tb(device_of("h0-tb"));
    // The fixture's clock stands, so this step is the whole uptime and exactly 500 can be
    // expected.
    kh::clock_step_ns(500ull * 1000000000ull);
    Result c4 = inquiry(tb, 0xC4, 255);
    ASSERT_EQ(c4.status, BLK_STS_OK);
    EXPECT_EQ(be64(c4.data, 32), 500u);
    Open ta(device_of("h0-ta"));
    const uint64_t before = be64(inquiry(ta, 0xC9, 511).data, 52);
    std::vector<uint8_t> buf(4096);
    ASSERT_EQ(blkdev_issue_rw(ta.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
    Result c9 = inquiry(ta, 0xC9, 511);
    // The count is compared with the one before, and it grew by the one read: the inquiries
    // themselves are not counted.
    EXPECT_EQ(be64(c9.data, 52), before + 1);
    EXPECT_EQ(be64(c9.data, 60), 0u) << "the array served it at once";
    EXPECT_EQ(be64(inquiry(tb, 0xC9, 511).data, 52), 0u) << "counted on its own link only";
  }
  std::string err;
  // B is down for 100 s, and clearing the fault starts it again, so its count begins there and
  // shows the 7 s after it. A runs through all three steps: 500 + 100 + 7 = 607.
  ASSERT_EQ(sansim::san_fault_set("controller", "arr:B", {{"down", true}}, &err), 0) << err;
  kh::clock_step_ns(100ull * 1000000000ull);
  ASSERT_EQ(sansim::san_fault_clear("controller", "arr:B", &err), 0) << err;
  kh::clock_step_ns(7ull * 1000000000ull);
  Open tb(device_of("h0-tb"));
  EXPECT_EQ(be64(inquiry(tb, 0xC4, 255).data, 32), 7u);
  Open ta(device_of("h0-ta"));
  EXPECT_EQ(be64(inquiry(ta, 0xC4, 255).data, 32), 607u) << "controller A kept running";
}

}  // namespace
