// LUNs two arrays present as one: a TwinSite pair shares identity and data with the TwinSite bit
// set on both, a migration target presents its source's identity with the image and target bits,
// and bad pair references are refused naming the field.
#include <cstring>

#include "san_test_util.h"

namespace {

using namespace kh;
using namespace santest;

// Two arrays of the protocol; LUN 1 of the second array is described by edit.
json two_arrays(const std::string& protocol, const std::function<void(json& lun)>& edit) {
  json j = small_san(protocol);
  // The second array starts as a full copy, then gets its own name, serial, WWNs and port names,
  // so that link names such as h0-ta and h0-tc stay distinct. Both arrays share the host ports.
  json b = j["arrays"][0];
  b["name"] = "arrB";
  b["serial"] = "2102354VXS10N7000010";
  b["wwn"] = "2100b0a1c2d3000a";
  b["target_ports"][0]["name"] = "tc";
  b["target_ports"][0]["wwn"] = "2000b0a1c2d30c00";
  b["target_ports"][1]["name"] = "td";
  b["target_ports"][1]["wwn"] = "2000b0a1c2d30d00";
  b["luns"][0]["wwn"] = "6b0102030405060708090a0b0c0d0e0f";
  // Runs after the defaults, so edit may override them, and before push_back, which stores a copy.
  edit(b["luns"][0]);
  j["arrays"].push_back(b);
  return j;
}

// Finds LUN 1 of the array on a link, whose name is host port, dash, target port. An empty string
// means there is no such device.
std::string device(const std::string& link, const std::string& array) {
  sansim::DeviceInfo i;
  if (sansim::san_find_device(link, array, 1, &i) != 0) return "";
  return i.name;
}

// Sends a SCSI command with data in either direction. data is moved into r.data before it is
// mapped, so a read lands in the buffer that is returned.
Result scsi_data(const Open& dev, std::vector<uint8_t> cdb, std::vector<uint8_t> data, bool write) {
  Result r;
  int err = 0;
  Request* rq = blk_get_request(dev.q(), write ? REQ_OP_SCSI_OUT : REQ_OP_SCSI_IN, 0, &err);
  EXPECT_NE(rq, nullptr);
  std::memcpy(rq->scsi.cmd, cdb.data(), cdb.size());
  rq->scsi.cmd_len = static_cast<uint16_t>(cdb.size());
  r.data = std::move(data);
  blk_rq_map_kern(dev.q(), rq, r.data.data(), static_cast<unsigned>(r.data.size()), GFP_KERNEL);
  r.status = blk_execute_rq(dev.q(), dev.get()->bd_disk, rq, false);
  r.scsi_result = rq->scsi.result;
  blk_put_request(rq);
  return r;
}

// No SAN is loaded up front: each test builds its own two arrays.
class SanPair : public ::testing::Test {
 protected:
  void TearDown() override { sansim::san_clear(); }
};

TEST_F(SanPair, TwinSitePairIsOneLunOnTwoArrays) {
  std::string err;
  // Only the second array's LUN names a twin; the first must learn of the pair from that.
  ASSERT_EQ(sansim::san_load_json(two_arrays("nvme", [](json& l) { l["twin"] = "arr:1"; }), &err), 0) << err;
  Open a(device("h0-ta", "arr"));
  Open b(device("h0-tc", "arrB"));
  Result na = nvme(a, vendor_read(0, 504), 504, true);
  Result nb = nvme(b, vendor_read(0, 504), 504, true);
  ASSERT_EQ(na.nvme_status, 0u);
  ASSERT_EQ(nb.nvme_status, 0u);
  EXPECT_EQ(na.data[40], 0x40);
  EXPECT_EQ(nb.data[40], 0x40);
  EXPECT_EQ(0, std::memcmp(na.data.data() + 4, nb.data.data() + 4, 16)) << "one WWN";
  // The second array's LUN was described with a WWN starting 6b, so 6a on both shows that the pair
  // takes the identity of the LUN named by twin.
  EXPECT_EQ(na.data[4], 0x6a);
  // Each array keeps its own serial number.
  const json show = sansim::san_show();
  EXPECT_NE(show["arrays"][0]["serial"], show["arrays"][1]["serial"]);
  // Both LUNs list their partner.
  EXPECT_EQ(show["arrays"][0]["luns"][0]["twin"], "arrB:1");
  EXPECT_EQ(show["arrays"][1]["luns"][0]["twin"], "arr:1");
  EXPECT_EQ(show["arrays"][1]["luns"][0]["special"], 0x40);
}

TEST_F(SanPair, MigrationTargetPresentsTheSourceAndKeepsItsData) {
  std::string err;
  ASSERT_EQ(sansim::san_load_json(two_arrays("scsi", [](json& l) { l["migrate_from"] = "arr:1"; }), &err),
            0)
      << err;
  Open src(device("h0-ta", "arr"));
  Open dst(device("h0-tc", "arrB"));
  // C0 byte 160 carries the special-LUN byte, byte 694 the attribute with the target bit.
  Result cs = scsi(src, {0x12, 1, 0xC0, 0x02, 0xE8, 0}, 744);
  // INQUIRY with the EVPD bit set, for page 0xC0; the allocation length 0x02E8 is the 744 bytes
  // asked for.
  Result cd = scsi(dst, {0x12, 1, 0xC0, 0x02, 0xE8, 0}, 744);
  ASSERT_EQ(cs.scsi_result, 0u);
  ASSERT_EQ(cd.scsi_result, 0u);
  // Unlike a twin pair, the marks are one-sided: the source keeps 0, and only the target carries
  // 0x80 and the target bit.
  EXPECT_EQ(cs.data[160], 0);
  EXPECT_EQ(cd.data[160], 0x80);
  EXPECT_EQ(cs.data[694] & 1, 0);
  EXPECT_EQ(cd.data[694] & 1, 1);
  // A block written through the source is read through the target.
  std::vector<uint8_t> block(512, 0);
  std::memcpy(block.data(), "kept in step", 12);
  // WRITE(10) of one block at LBA 8; the READ(10) below names the same block on the other array.
  Result w = scsi_data(src, {0x2A, 0, 0, 0, 0, 8, 0, 0, 1, 0}, block, true);
  ASSERT_EQ(w.scsi_result, 0u);
  Result rd = scsi_data(dst, {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0}, std::vector<uint8_t>(512, 0), false);
  ASSERT_EQ(rd.scsi_result, 0u);
  EXPECT_EQ(0, std::memcmp(rd.data.data(), "kept in step", 12));
}

TEST_F(SanPair, BadPairReferencesAreRefused) {
  struct Case {
    std::function<void(json&)> edit;
    const char* message;
  } cases[] = {
      {[](json& l) { l["twin"] = "arr"; }, "twin: must be \"ARRAY:ID\""},
      {[](json& l) { l["twin"] = "arr:7"; }, "twin: no LUN \"arr:7\""},
      {[](json& l) { l["twin"] = "arrB:1"; }, "twin: must name a LUN of another array"},
      {[](json& l) {
         l["migrate_from"] = "arr:1";
         l["capacity"] = "32M";
       },
       "migrate_from: must have the capacity and block size"},
  };
  // A reference to a missing LUN is -EINVAL here, as the description itself is wrong; the run-time
  // calls san_lun_set and san_lun_map answer -ENOENT for one.
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(sansim::san_load_json(two_arrays("nvme", c.edit), &err), -EINVAL) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace

namespace {

TEST_F(SanPair, SpecialValuesChangeAtRunTime) {
  std::string err;
  ASSERT_EQ(sansim::san_load_json(two_arrays("nvme", [](json&) {}), &err), 0) << err;
  Open b(device("h0-tc", "arrB"));
  ASSERT_EQ(nvme(b, vendor_read(0, 504), 504, true).data[40], 0);
  // b stays open across the change: its next answers show the new values without a reload.
  ASSERT_EQ(sansim::san_lun_set("arrB:1", json{{"special", 0x40}, {"tw_priority", 2}}, &err), 0) << err;
  Result ns = nvme(b, vendor_read(0, 504), 504, true);
  EXPECT_EQ(ns.data[40], 0x40);
  EXPECT_EQ(nvme(b, vendor_read(1, 656), 656, true).data[126], 2) << "the array's TwinSite priority";
  // A bad field changes nothing.
  EXPECT_EQ(sansim::san_lun_set("arrB:1", json{{"special", 0}, {"colour", 1}}, &err), -EINVAL);
  EXPECT_NE(err.find("unknown field \"colour\""), std::string::npos);
  EXPECT_EQ(sansim::san_lun_set("arrB:1", json{{"special", 256}}, &err), -EINVAL);
  // Still 0x40: the valid special 0 next to the unknown colour was not applied, so a call takes
  // effect as a whole or not at all. 256 is refused too, being more than the answer's single byte
  // can hold.
  EXPECT_EQ(nvme(b, vendor_read(0, 504), 504, true).data[40], 0x40);
  EXPECT_EQ(sansim::san_lun_set("arrB:9", json{{"special", 1}}, &err), -ENOENT);
}

}  // namespace

namespace {

TEST_F(SanPair, UnmappingRemovesTheLunsDevicesAtOnceAndMappingBringsThemBack) {
  std::string err;
  ASSERT_EQ(sansim::san_load_json(two_arrays("nvme", [](json& l) { l["migrate_from"] = "arr:1"; }), &err), 0)
      << err;
  auto count = [](const std::string& array) {
    size_t n = 0;
    for (const auto& d : sansim::san_devices()) n += d.array == array ? 1 : 0;
    return n;
  };
  // One LUN over two host ports and two target ports gives 2 x 2 = 4 devices.
  ASSERT_EQ(count("arr"), 4u);
  ASSERT_EQ(sansim::san_lun_map("arr:1", false, &err), 0) << err;
  EXPECT_EQ(count("arr"), 0u);
  // The migration target keeps its devices although its source is unmapped.
  EXPECT_EQ(count("arrB"), 4u);
  EXPECT_EQ(sansim::san_lun_map("arr:1", false, &err), 0) << "twice is harmless";
  ASSERT_EQ(sansim::san_lun_map("arr:1", true, &err), 0) << err;
  EXPECT_EQ(count("arr"), 4u);
  EXPECT_EQ(sansim::san_lun_map("arr:2", true, &err), -ENOENT);
}

}  // namespace

namespace {

TEST_F(SanPair, ATargetPortMayAnswerItsOwnTwinSitePriority) {
  std::string err;
  json j = two_arrays("nvme", [](json& l) { l["twin"] = "arr:1"; });
  j["arrays"][1]["tw_priority"] = 2;
  // A port's own value wins over the array's: tc answers 1, while td has none and falls back to
  // the array's 2.
  j["arrays"][1]["target_ports"][0]["tw_priority"] = 1;
  ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
  Open c(device("h0-tc", "arrB"));
  Open d(device("h0-td", "arrB"));
  EXPECT_EQ(nvme(c, vendor_read(1, 656), 656, true).data[126], 1);
  EXPECT_EQ(nvme(d, vendor_read(1, 656), 656, true).data[126], 2);
}

}  // namespace
