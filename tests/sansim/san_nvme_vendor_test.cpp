// NVMe vendor commands of the simulated arrays beyond the first inquiries: the default version,
// the namespace answer's trespass bit and alignment basics, the path answer's view versions,
// the views from a start index, the path tests, what 0xC1 sends are recorded as, and faults
// filtered by sub-command.
#include <cstring>

#include "khostctl_san_text.h"
#include "san_test_util.h"

namespace {

using namespace kh;
using namespace santest;

// The SAN is one global state: a test that loads another description replaces this one, and
// TearDown clears whichever is loaded.
class SanNvmeVendor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    json j = small_san("nvme");
    // Left out so that the array reports its default version.
    j["arrays"][0].erase("version");
    ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
  }
  void TearDown() override { sansim::san_clear(); }
};

// Little-endian: bytes 0x40, 0x02 read as 0x0240 = 576. d must hold at least at + 2 bytes.
uint16_t le16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  // The top byte is widened to uint32_t before the shift: as a promoted int, 0x80 or more shifted
  // by 24 would not fit a signed 32-bit value.
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}

NvmeCommand vendor_write(uint8_t sub, uint16_t len) {
  NvmeCommand c{};
  c.opcode = nvme_admin_vendor_write;
  // The sub-command sits in the low byte and the data length in the upper half: sub 1 with 304
  // bytes (0x130) gives 0x01300001.
  c.cdw10 = uint32_t(sub) | (uint32_t(len) << 16);
  return c;
}

// Runs an admin command that carries data to the device and waits for it. data is taken by value,
// so the mapped bytes stay alive until blk_execute_rq returns.
Result send(const Open& dev, const NvmeCommand& cmd, std::vector<uint8_t> data) {
  Result r;
  int err = 0;
  Request* rq = blk_mq_alloc_request(dev.q(), unsigned(REQ_OP_DRV_OUT), 0, &err);
  EXPECT_NE(rq, nullptr);
  rq->nvme.cmd_buf = cmd;
  rq->rq_flags |= RQF_ADMIN;
  blk_rq_map_kern(dev.q(), rq, data.data(), static_cast<unsigned>(data.size()), GFP_KERNEL);
  r.status = blk_execute_rq(dev.q(), dev.get()->bd_disk, rq, false);
  // Copied out before the request is freed, as rq must not be touched afterwards.
  r.nvme_status = rq->nvme.status;
  blk_mq_free_request(rq);
  return r;
}

TEST_F(SanNvmeVendor, DefaultVersionNamespaceAndPathAnswers) {
  EXPECT_EQ(sansim::san_show()["arrays"][0]["version"], "2.19");
  Open dev(device_of("h0-ta"));
  Result ns = nvme(dev, vendor_read(0, 504), 504, true);
  ASSERT_EQ(ns.nvme_status, 0u);
  // The answer begins with its length: 498 is the least that covers bytes 496 and 497 checked
  // below.
  EXPECT_GE(le16(ns.data, 0), 498);
  EXPECT_EQ(ns.data[41] & 0x02, 0x02) << "trespass supported";
  EXPECT_EQ(ns.data[496], 26);
  EXPECT_EQ(ns.data[497], 8);
  Result path = nvme(dev, vendor_read(1, 656), 656, true);
  EXPECT_EQ(le16(path.data, 0), 648);
  EXPECT_EQ(path.data[142], 19);
  EXPECT_EQ(path.data[146], 19);
  EXPECT_EQ(le32(path.data, 636), 1u);
  EXPECT_EQ(le32(path.data, 640), 1u);

  // A LUN described without trespass support says so in bit 1 of byte 41.
  json j = small_san("nvme");
  j["arrays"][0]["luns"][0]["trespass"] = false;
  std::string err;
  ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
  // The load replaced the devices, so the link is looked up and opened again; dev still refers to
  // a device of the earlier SAN.
  Open again(device_of("h0-ta"));
  EXPECT_EQ(nvme(again, vendor_read(0, 504), 504, true).data[41] & 0x02, 0);
}

// A controller that reports no name: its TPG name fields are empty, the other's stay.
TEST_F(SanNvmeVendor, AControllerMayReportNoName) {
  json j = small_san("nvme");
  j["arrays"][0]["controllers"][1]["name_reported"] = false;
  std::string err;
  ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
  auto text = [](const std::vector<uint8_t>& d, size_t at) {
    // strnlen stops at 8, so a name that fills its field without a terminator does not run on into
    // the bytes after it.
    return std::string(reinterpret_cast<const char*>(d.data()) + at, strnlen(reinterpret_cast<const char*>(d.data()) + at, 8));
  };
  Open a(device_of("h0-ta"));
  Result ns = nvme(a, vendor_read(0, 504), 504, true);
  ASSERT_EQ(ns.nvme_status, 0u);
  EXPECT_EQ(text(ns.data, 64), "A");  // working controller
  EXPECT_EQ(text(ns.data, 76), "");   // owning controller B
  // The path answer names the controller behind the port asked: ta leads to A and tb to B, so only
  // the second comes back empty.
  EXPECT_EQ(text(nvme(a, vendor_read(1, 656), 656, true).data, 152), "A");
  Open b(device_of("h0-tb"));
  EXPECT_EQ(text(nvme(b, vendor_read(1, 656), 656, true).data, 152), "");
  j["arrays"][0]["controllers"][1]["name_reported"] = "no";
  EXPECT_NE(sansim::san_load_json(j, &err), 0);
  EXPECT_NE(err.find("name_reported"), std::string::npos) << err;
}

TEST_F(SanNvmeVendor, ViewsFromAStartIndexAndPathTests) {
  Open dev(device_of("h0-ta"));
  // The expected count is total minus start, or 0 when start is past the end: sub 6 from 3 gives
  // 16 - 3 = 13 entries, from 99 none. item is the size of one entry in bytes.
  struct Case {
    uint8_t sub;
    uint32_t start;
    uint16_t total;
    uint16_t count;
    uint32_t item;
  } cases[] = {{4, 0, 64, 64, 2}, {4, 60, 64, 4, 2}, {5, 0, 16, 16, 6}, {6, 3, 16, 13, 4}, {6, 99, 16, 0, 4}};
  for (const Case& c : cases) {
    NvmeCommand cmd = vendor_read(c.sub, 4096);
    cmd.cdw11 = c.start;
    Result r = nvme(dev, cmd, 4096, true);
    ASSERT_EQ(r.nvme_status, 0u);
    EXPECT_EQ(le16(r.data, 8), c.total) << int(c.sub);
    EXPECT_EQ(le16(r.data, 10), c.count) << int(c.sub);
    // 20 header bytes come before the entries: 13 entries of 4 bytes make 72, and an empty view is
    // still 20 long.
    EXPECT_EQ(le16(r.data, 0), 20 + c.item * c.count) << int(c.sub);
  }
  NvmeCommand vnode = vendor_read(5, 4096);
  Result r = nvme(dev, vnode, 4096, true);
  // Offset 28 skips the 20-byte header and the first 6-byte entry, then goes 2 bytes into the
  // second.
  EXPECT_EQ(le16(r.data, 20 + 6 + 2), 1) << "the second vnode sits on controller B (TPG 1)";
  for (uint8_t sub : {16, 17}) {
    Result t = nvme(dev, vendor_read(sub, 32), 32, true);
    EXPECT_EQ(t.nvme_status, 0u);
    EXPECT_EQ(le16(t.data, 0), 32);
  }
}

TEST_F(SanNvmeVendor, HostInformationAlarmsAndStreamsAreRecorded) {
  Open dev(device_of("h0-ta"));
  std::vector<uint8_t> host(2240, 0);
  host[0] = 0x40;  // D = 576: three FC entries
  host[1] = 0x02;
  host[176] = 0x80;
  host[177] = 0x01;
  std::memcpy(&host[28], "host-one", 8);
  std::memcpy(&host[112], "os-9", 4);
  EXPECT_EQ(send(dev, vendor_write(0, 2240), host).nvme_status, 0u);
  std::vector<uint8_t> alarm(304, 0);
  alarm[80] = 7;
  alarm[88] = 1;
  alarm[89] = 2;
  alarm[96] = 1;
  std::memcpy(&alarm[16], "host-one", 8);
  std::memcpy(&alarm[144], "tgt-1", 5);
  std::memcpy(&alarm[224], "ini-1", 5);
  EXPECT_EQ(send(dev, vendor_write(1, 304), alarm).nvme_status, 0u);
  std::vector<uint8_t> stream(3072, 0);
  stream[0] = 0x00;
  stream[1] = 0x0C;
  EXPECT_EQ(send(dev, vendor_write(2, 3072), stream).nvme_status, 0u);
  json got = sansim::san_show()["arrays"][0]["received"];
  EXPECT_EQ(got["host"]["name"], "host-one");
  // The length recorded is the one stated in the first two bytes of the data, not the 2240 bytes
  // sent.
  EXPECT_EQ(got["host"]["length"], 576);
  EXPECT_EQ(got["host"]["fc_ports"], 3);
  ASSERT_EQ(got["alarms"].size(), 1u);
  EXPECT_EQ(got["alarms"][0]["serial"], 7);
  EXPECT_EQ(got["alarms"][0]["type"], 2);
  EXPECT_EQ(got["streams"]["count"], 1);
  EXPECT_EQ(got["streams"]["ok"], true);
  // khostctl's san show prints all of it under the array.
  const std::string text = khostctl::san_text(sansim::san_show());
  // The match runs from the end of the array's line to the start of the first device, so an extra
  // or missing line in between fails it.
  EXPECT_NE(text.find(" 1 LUNs\n  received:\n"
                      "    host: host-one, os os-9, 3 FC ports\n"
                      "    alarm: serial 7, create, type 2, controller 1, initiator ini-1, target tgt-1, host host-one\n"
                      "    raised: type 2, initiator ini-1, target tgt-1\n"
                      "    code-stream tests: 1, the last of 3072 bytes\nDevice "),
            std::string::npos)
      << text;
  // A short alarm is refused.
  EXPECT_NE(send(dev, vendor_write(1, 100), std::vector<uint8_t>(100, 0)).nvme_status, 0u);
}

// Raised alarms: a create adds one per controller, WWN pair or (common takeover) array, a
// clear of the same takes it away, a clear of another leaves it; a reset forgets everything.
TEST_F(SanNvmeVendor, CreatesRaiseAndClearsTakeAlarmsAway) {
  Open dev(device_of("h0-ta"));
  // op 1 creates and op 2 clears. The buffer starts zeroed, so the strings need no terminator and
  // an empty one leaves its field all zeros.
  const auto alarm = [&](uint8_t op, uint8_t type, uint8_t ctrl, const char* tgt, const char* ini) {
    std::vector<uint8_t> d(304, 0);
    d[88] = op;
    d[89] = type;
    d[96] = ctrl;
    std::memcpy(&d[144], tgt, std::strlen(tgt));
    std::memcpy(&d[224], ini, std::strlen(ini));
    EXPECT_EQ(send(dev, vendor_write(1, 304), d).nvme_status, 0u);
  };
  const auto raised = [] { return sansim::san_show()["arrays"][0]["received"]["raised"]; };
  alarm(1, 1, 49, "", "");
  alarm(1, 1, 50, "", "");
  alarm(1, 2, 49, "t1", "i1");
  alarm(1, 2, 49, "t2", "i1");
  alarm(1, 4, 0, "", "");
  alarm(1, 4, 0, "", "");  // raised once
  // Two of type 1 (controllers 49 and 50), two of type 2 (targets t1 and t2) and one of type 4
  // make 5.
  ASSERT_EQ(raised().size(), 5u) << raised();
  alarm(2, 1, 49, "", "");
  alarm(2, 2, 49, "t2", "i1");
  alarm(2, 3, 49, "t1", "i1");  // another type: nothing to clear
  alarm(2, 4, 0, "", "");
  const json r = raised();
  ASSERT_EQ(r.size(), 2u) << r;
  // What identifies an alarm depends on its type: type 1 keeps the controller, type 2 the WWN pair
  // without the controller 49 it was sent with.
  EXPECT_EQ(r[0], (json{{"type", 1}, {"controller", 50}}));
  EXPECT_EQ(r[1], (json{{"type", 2}, {"initiator", "i1"}, {"target", "t1"}}));
  // Unlike the raised list, this log keeps repeats and clears too: 6 creates and 4 clears make 10.
  EXPECT_EQ(sansim::san_show()["arrays"][0]["received"]["alarms"].size(), 10u);
  std::string err;
  EXPECT_NE(sansim::san_alarms_reset("nothing", &err), 0);
  EXPECT_EQ(sansim::san_alarms_reset("", &err), 0);
  EXPECT_TRUE(raised().empty());
  EXPECT_TRUE(sansim::san_show()["arrays"][0]["received"]["alarms"].empty());
  EXPECT_NE(khostctl::san_text(sansim::san_show()).find(" LUNs\n  received: nothing\n"), std::string::npos);
}

TEST_F(SanNvmeVendor, FaultsFilterOnTheSubCommand) {
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("link", "h0-ta",
                                  json{{"nvme_status", 0x82}, {"opcode", 0xC2}, {"sub", 16}}, &err),
            0)
      << err;
  Open dev(device_of("h0-ta"));
  // The mask keeps the low 11 bits, the status code and its type, so flags above them such as
  // do-not-retry do not upset the comparison.
  EXPECT_EQ(nvme(dev, vendor_read(16, 32), 32, true).nvme_status & 0x7ff, 0x82u);
  // Same link, other sub-command: the fault must not match.
  EXPECT_EQ(nvme(dev, vendor_read(17, 32), 32, true).nvme_status, 0u);
  EXPECT_EQ(nvme(dev, vendor_read(0, 504), 504, true).nvme_status, 0u);
  EXPECT_EQ(sansim::san_show()["links"][0]["fault"]["sub"], 16);
  EXPECT_EQ(sansim::san_fault_clear("link", "h0-ta", &err), 0);
}

}  // namespace
