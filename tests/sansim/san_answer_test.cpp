// Answer faults: given data or a given status for one SCSI opcode and page on a LUN or a link,
// with the link's answer before the LUN's, other commands answered by the array as before.
#include <gtest/gtest.h>

#include "san_test_util.h"

namespace santest {
namespace {

using namespace kh;

const std::vector<uint8_t> kReportLuns = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0};
const std::vector<uint8_t> kStdInquiry = {0x12, 0, 0, 0, 36, 0};
const std::vector<uint8_t> kDeviceId = {0x12, 1, 0x83, 0, 24, 0};

class SanAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_EQ(sansim::san_load_json(small_san("scsi"), &err), 0) << err;
  }
  void TearDown() override { sansim::san_clear(); }
  void Set(const char* scope, const char* id, const json& answer) {
    std::string err;
    ASSERT_EQ(sansim::san_answer_set(scope, id, answer, &err), 0) << err;
  }
};

TEST_F(SanAnswers, DataAndStatusReplaceOnlyTheChosenOpcodeAndPage) {
  Set("lun", "arr:1", {{"opcode", 0xA0}, {"data", "7ffffffc 00000000 00050002 00000000"}});
  Set("lun", "arr:1", {{"opcode", 0x12}, {"page", 0x83}, {"scsi_status", 2}, {"sense", {5, 0x24, 0}}});
  Open dev(device_of("h0-ta"));

  Result r = scsi(dev, kReportLuns, 32768);
  EXPECT_EQ(r.status, BLK_STS_OK);
  EXPECT_EQ(r.resid, 32768u - 16u);
  EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 16),
            (std::vector<uint8_t>{0x7f, 0xff, 0xff, 0xfc, 0, 0, 0, 0, 0, 5, 0, 2, 0, 0, 0, 0}));

  r = scsi(dev, kDeviceId, 32768);
  EXPECT_EQ(status_byte(r.scsi_result), SAM_STAT_CHECK_CONDITION);
  ASSERT_GE(r.sense.size(), 14u);
  EXPECT_EQ(r.sense[2], 5);
  EXPECT_EQ(r.sense[12], 0x24);

  // The standard INQUIRY page is still the array's own.
  r = scsi(dev, kStdInquiry, 32768);
  EXPECT_EQ(r.scsi_result, 0u);
  EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 14), "VARNEX");

  // A longer answer than the request carries is cut at the request's length.
  Set("lun", "arr:1", {{"opcode", 0x12}, {"page", "std"}, {"data", json::array({1, 2, 3, 4, 5, 6})}});
  r = scsi(dev, kStdInquiry, 4);
  EXPECT_EQ(r.resid, 0u);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A driver byte comes as it is given, also without a status or a host byte; a CHECK CONDITION
// adds its sense flag to it.
TEST_F(SanAnswers, ADriverByteComesAsGiven) {
  Set("lun", "arr:1", {{"opcode", 0xA0}, {"driver_byte", DRIVER_TIMEOUT}});
  Set("lun", "arr:1", {{"opcode", 0x12}, {"page", 0x83}, {"driver_byte", DRIVER_ERROR}, {"scsi_status", 2},
                       {"sense", {5, 0x24, 0}}});
  EXPECT_EQ(sansim::san_show()["arrays"][0]["luns"][0]["answers"][0]["driver_byte"], DRIVER_TIMEOUT);
  Open dev(device_of("h0-ta"));
  EXPECT_EQ(scsi(dev, kReportLuns, 512).scsi_result, scsi_result(DRIVER_TIMEOUT, DID_OK, SAM_STAT_GOOD));
  EXPECT_EQ(scsi(dev, kDeviceId, 512).scsi_result,
            scsi_result(DRIVER_ERROR | DRIVER_SENSE, DID_OK, SAM_STAT_CHECK_CONDITION));
  EXPECT_EQ(scsi(dev, kStdInquiry, 512).scsi_result, 0u);
}

TEST_F(SanAnswers, LinkGoesBeforeLunAndClearGivesTheArrayBack) {
  Set("lun", "arr:1", {{"opcode", 0xA0}, {"data", "00000010 00000000 0001000000000000 0002000000000000"}});
  Set("link", "h0-ta", {{"opcode", 0xA0}, {"data", "00000000 00000000"}});
  auto list_length = [](const std::string& link) {
    Open dev(device_of(link));
    Result r = scsi(dev, kReportLuns, 512);
    return (uint32_t(r.data[0]) << 24) | (uint32_t(r.data[1]) << 16) | (uint32_t(r.data[2]) << 8) |
           r.data[3];
  };
  EXPECT_EQ(list_length("h0-ta"), 0u);
  EXPECT_EQ(list_length("h1-ta"), 16u);

  std::string err;
  ASSERT_EQ(sansim::san_answer_clear("link", "h0-ta", &err), 0) << err;
  EXPECT_EQ(list_length("h0-ta"), 16u);
  EXPECT_EQ(sansim::san_show()["arrays"][0]["luns"][0]["answers"].size(), 1u);

  ASSERT_EQ(sansim::san_answer_clear("lun", "arr:1", &err), 0) << err;
  EXPECT_EQ(list_length("h0-ta"), 8u);  // the array's own list: LUN 1 alone
  EXPECT_TRUE(sansim::san_show()["arrays"][0]["luns"][0]["answers"].is_null());
}

TEST_F(SanAnswers, BadAnswersAndScopesAreRefusedWithTheField) {
  struct Case {
    const char* scope;
    const char* id;
    json answer;
    int rc;
    const char* field;
  } cases[] = {
      {"port", "ta", {{"opcode", 0xA0}, {"scsi_status", 2}}, -EINVAL, "\"lun\" or a \"link\""},
      {"lun", "arr:9", {{"opcode", 0xA0}, {"scsi_status", 2}}, -ENOENT, "no lun"},
      {"link", "h9-ta", {{"opcode", 0xA0}, {"scsi_status", 2}}, -ENOENT, "no link"},
      {"lun", "arr:1", {{"scsi_status", 2}}, -EINVAL, "answer.opcode"},
      {"lun", "arr:1", {{"opcode", 0xA0}}, -EINVAL, "needs"},
      {"lun", "arr:1", {{"opcode", 0x12}, {"page", "vpd"}, {"scsi_status", 2}}, -EINVAL, "answer.page"},
      {"lun", "arr:1", {{"opcode", 0xA0}, {"data", "123"}}, -EINVAL, "answer.data"},
      {"lun", "arr:1", {{"opcode", 0xA0}, {"data", "zz"}}, -EINVAL, "answer.data"},
      {"lun", "arr:1", {{"opcode", 0xA0}, {"data", {1, 256}}}, -EINVAL, "answer.data"},
      {"lun", "arr:1", {{"opcode", 0xA0}, {"scsi_status", 2}, {"sense", {5, 0x24}}}, -EINVAL,
       "answer.sense"},
      {"lun", "arr:1", {{"opcode", 0xA0}, {"status", 2}}, -EINVAL, "answer.status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    std::string err;
    EXPECT_EQ(sansim::san_answer_set(c.scope, c.id, c.answer, &err), c.rc);
    EXPECT_NE(err.find(c.field), std::string::npos) << err;
  }
  // Nothing of the refused answers was set.
  Open dev(device_of("h0-ta"));
  EXPECT_EQ(scsi(dev, kReportLuns, 512).scsi_result, 0u);
}

}  // namespace
}  // namespace santest

namespace santest {
namespace {

TEST_F(SanAnswers, ACountedAnswerIsGivenThatManyTimes) {
  Set("lun", "arr:1", {{"opcode", 0xA0}, {"scsi_status", 2}, {"sense", {6, 0x3f, 0x0e}}, {"count", 2}});
  EXPECT_EQ(sansim::san_show()["arrays"][0]["luns"][0]["answers"][0]["count"], 2);
  Open dev(device_of("h0-ta"));
  EXPECT_EQ(status_byte(scsi(dev, kReportLuns, 512).scsi_result), SAM_STAT_CHECK_CONDITION);
  EXPECT_EQ(status_byte(scsi(dev, kReportLuns, 512).scsi_result), SAM_STAT_CHECK_CONDITION);
  EXPECT_EQ(scsi(dev, kReportLuns, 512).scsi_result, 0u);
  EXPECT_TRUE(sansim::san_show()["arrays"][0]["luns"][0]["answers"].is_null());
  std::string err;
  EXPECT_EQ(sansim::san_answer_set("lun", "arr:1", {{"opcode", 0xA0}, {"host_byte", 7}, {"count", 0}}, &err), -EINVAL);
  EXPECT_NE(err.find("answer.count"), std::string::npos) << err;
}

// A LUN masked from one host port: that port's REPORT LUNS leaves it out, its device stays, and
// the other port still sees it; shown again, it is reported again.
TEST_F(SanAnswers, AMaskedLunLeavesOnlyThatPortsLunList) {
  json san = small_san("scsi");
  san["arrays"][0]["luns"].push_back({{"id", 2}, {"capacity", "64M"}, {"owner", "A"}, {"work", "A"}});
  std::string err;
  ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
  auto luns = [](const std::string& link) {
    Open dev(device_of(link));
    Result r = scsi(dev, kReportLuns, 512);
    const uint32_t n = (uint32_t(r.data[0]) << 24) | (uint32_t(r.data[1]) << 16) | (uint32_t(r.data[2]) << 8) | r.data[3];
    std::vector<int> out;
    for (uint32_t at = 8; at < 8 + n; at += 8) out.push_back(r.data[at + 1]);
    return out;
  };
  ASSERT_EQ(sansim::san_lun_mask("arr:2", "h0", false, &err), 0) << err;
  EXPECT_EQ(luns("h0-ta"), std::vector<int>{1});
  EXPECT_EQ(luns("h0-tb"), std::vector<int>{1});
  EXPECT_EQ(luns("h1-ta"), (std::vector<int>{1, 2}));
  EXPECT_NE(device_of("h0-ta", 2), "");
  ASSERT_EQ(sansim::san_lun_mask("arr:2", "h0", true, &err), 0) << err;
  EXPECT_EQ(luns("h0-ta"), (std::vector<int>{1, 2}));
  EXPECT_EQ(sansim::san_lun_mask("arr:2", "h9", false, &err), -ENOENT);
  EXPECT_EQ(sansim::san_lun_mask("arr:7", "h0", false, &err), -ENOENT);
}

// The host deletes a SCSI device by its address; a scan of its host makes a device for each LUN a
// target that answers reports and the host lacks, at the same address, and nothing else.
TEST_F(SanAnswers, TheHostDeletesADeviceAndItsScanFindsWhatTheTargetReports) {
  json san = small_san("scsi");
  san["arrays"][0]["luns"].push_back({{"id", 2}, {"capacity", "64M"}, {"owner", "A"}, {"work", "A"}});
  std::string err;
  ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
  auto hctl = [](const std::string& link, uint32_t lun) {
    sansim::DeviceInfo i;
    return sansim::san_find_device(link, "arr", lun, &i) == 0 ? i.hctl : "";
  };
  const std::string ta2 = hctl("h0-ta", 2), tb2 = hctl("h0-tb", 2), tb1 = hctl("h0-tb", 1);
  ASSERT_NE(ta2, "");
  ASSERT_NE(tb2, "");
  unsigned h = 0, c = 0, tbTarget = 0, l = 0;
  ASSERT_EQ(sscanf(tb2.c_str(), "%u:%u:%u:%u", &h, &c, &tbTarget, &l), 4);
  auto scan = [&](uint32_t host, int64_t channel, int64_t target, int64_t lun) {
    int added = -1;
    EXPECT_EQ(sansim::san_scsi_scan(host, channel, target, lun, &added, &err), 0) << err;
    return added;
  };

  for (const std::string& dev : {ta2, tb2}) ASSERT_EQ(sansim::san_scsi_delete(dev, &err), 0) << err;
  EXPECT_EQ(hctl("h0-ta", 2), "");
  EXPECT_EQ(hctl("h0-tb", 1), tb1) << "the other LUN stays";
  EXPECT_EQ(sansim::san_scsi_delete(ta2, &err), -ENODEV) << "already gone";
  EXPECT_EQ(sansim::san_scsi_delete("9:0:0:1", &err), -ENODEV);

  // Masked from the host port: no target reports it, so no scan finds it.
  ASSERT_EQ(sansim::san_lun_mask("arr:2", "h0", false, &err), 0) << err;
  EXPECT_EQ(scan(0, -1, -1, -1), 0);
  ASSERT_EQ(sansim::san_lun_mask("arr:2", "h0", true, &err), 0) << err;
  // "C T L" narrow the scan; another channel holds nothing.
  EXPECT_EQ(scan(0, 1, -1, -1), 0);
  EXPECT_EQ(scan(0, 0, tbTarget, 2), 1);
  EXPECT_EQ(hctl("h0-tb", 2), tb2);
  EXPECT_EQ(hctl("h0-ta", 2), "");
  // A target that does not answer reports nothing; the link coming back keeps what the host
  // deleted away until the next scan.
  ASSERT_EQ(sansim::san_link_set("h0-ta", false, &err), 0) << err;
  EXPECT_EQ(scan(0, -1, -1, -1), 0);
  ASSERT_EQ(sansim::san_link_set("h0-ta", true, &err), 0) << err;
  EXPECT_EQ(hctl("h0-ta", 2), "");
  EXPECT_EQ(scan(0, -1, -1, -1), 1);
  EXPECT_EQ(hctl("h0-ta", 2), ta2);
  EXPECT_EQ(scan(0, -1, -1, -1), 0) << "nothing is made twice";
  EXPECT_EQ(sansim::san_scsi_scan(7, -1, -1, -1, nullptr, &err), -ENODEV);
}

}  // namespace
}  // namespace santest
