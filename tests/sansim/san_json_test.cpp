// SAN descriptions: malformed ones are refused with an error naming the field and leave the
// running SAN as it was; the control socket's "san" command reaches the same operations.
#include <gtest/gtest.h>

#include "khost/ctl.h"
#include "san_test_util.h"

namespace santest {
namespace {

using namespace kh;

// These tests use what the simulator accepts as text or JSON, and check both the error message and
// the state left behind. The running SAN is process-wide, so it is cleared after each test.
class SanJson : public ::testing::Test {
 protected:
  void TearDown() override { sansim::san_clear(); }
};

TEST_F(SanJson, MalformedDescriptionsNameTheFieldAndChangeNothing) {
  std::string err;
  ASSERT_EQ(sansim::san_load_json(small_san("nvme"), &err), 0) << err;
  // A snapshot of the four path devices, compared after all the refused loads.
  const auto before = sansim::san_devices();
  ASSERT_EQ(before.size(), 4u);

  // Each edit puts one mistake into a valid description, and the message must begin with the path
  // of the field at fault, list indexes included.
  struct Case {
    std::function<void(json&)> edit;
    const char* message;
  } cases[] = {
      {[](json& j) { j["arrays"][0]["luns"][0]["capacity"] = "lots"; },
       "arrays[0].luns[0].capacity: must be a size"},
      {[](json& j) { j["arrays"][0]["luns"][0]["capacity"] = 1000; },
       "arrays[0].luns[0].capacity: must be a positive multiple of the block size"},
      {[](json& j) { j["arrays"][0]["serial"] = "short"; },
       "arrays[0].serial: must have exactly 20 characters"},
      {[](json& j) { j["arrays"][0]["target_ports"][1]["controller"] = "C"; },
       "arrays[0].target_ports[1].controller: no controller \"C\""},
      {[](json& j) { j["arrays"][0]["controllers"][1]["tpg"] = 32; },
       "arrays[0].controllers[1].tpg: must be from 0 to 31"},
      {[](json& j) {
         // The base description is a SCSI one, so the protocol is switched first to have the id
         // judged by the NVMe range, which starts at 1.
         j["arrays"][0]["protocol"] = "nvme";
         j["arrays"][0]["luns"][0]["id"] = 0;
       },
       "arrays[0].luns[0].id: must be from 1 to"},
      {[](json& j) { j["arrays"][0]["colour"] = "red"; }, "arrays[0].colour: unknown field"},
      {[](json& j) { j["arrays"][0]["target_ports"][0]["shared_card"] = 1; },
       "arrays[0].target_ports[0].shared_card: must be true or false"},
      {[](json& j) { j["links"] = json::array({{{"host_port", "h9"}, {"target_port", "ta"}}}); },
       "links[0].host_port: no host port \"h9\""},
      {[](json& j) { j["arrays"][0]["version"] = "two"; }, "arrays[0].version: must be a text"},
      {[](json& j) { j["host_ports"][1]["name"] = "h0"; }, "host_ports[1].name: used twice"},
      {[](json& j) { j["arrays"][0]["protocol"] = "fcoe"; }, "arrays[0].protocol: must be"},
      {[](json& j) { j["arrays"][0]["luns"][0]["wwn"] = "xyz"; },
       "arrays[0].luns[0].wwn: must have exactly 32 characters"},
      {[](json& j) { j["arrays"][0]["luns"][0]["ports"] = {"ta", "tz"}; },
       "arrays[0].luns[0].ports: no target port \"tz\" in the array"},
      {[](json& j) { j["arrays"][0]["luns"][0]["ports"] = json::array(); },
       "arrays[0].luns[0].ports: must be a non-empty list of target port names"},
      {[](json& j) { j.erase("host_ports"); }, "host_ports: missing"},
      {[](json& j) { j = json::array(); }, "SAN: must be an object"},
      {[](json& j) { j["arrays"][0]["luns"][0]["backing"] = {{"file", "/nonexistent-dir/x"}}; },
       "arrays[0].luns[0].backing.file: /nonexistent-dir/x: No such file or directory"},
  };
  for (const Case& c : cases) {
    // The refused descriptions are SCSI while the running SAN is NVMe, so the protocol check after
    // the loop would reveal a load that had taken effect.
    json j = small_san("scsi");
    c.edit(j);
    // Emptied so that a message from the case before cannot satisfy this one.
    err.clear();
    EXPECT_EQ(sansim::san_load_json(j, &err), -EINVAL) << c.message;
    // rfind from position 0 can match only at the start, so this is a prefix test, and the rest of
    // the message, such as an upper limit, stays free.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << "got: " << err;
  }
  // Cut-off text fails in the JSON parser, before there is any field to name.
  EXPECT_EQ(sansim::san_load_text("{\"arrays\": [", &err), -EINVAL);
  EXPECT_EQ(err, "SAN: not valid JSON");

  const auto after = sansim::san_devices();
  // Equal sizes must be certain before the loop indexes both lists.
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].protocol, "nvme");
  }
  Open dev(before[0].name);
  std::vector<uint8_t> buf(4096);
  // A real read shows that the old SAN still serves data and is not merely listed.
  EXPECT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), buf.size()), 0);
}

// A malformed fault gives -EINVAL and names its field; a well-formed one for a LUN that does not
// exist gives -ENOENT.
TEST_F(SanJson, FaultDescriptionsAreCheckedToo) {
  std::string err;
  ASSERT_EQ(sansim::san_load_json(small_san("nvme"), &err), 0) << err;
  EXPECT_EQ(sansim::san_fault_set("lun", "arr:1", {{"latency", 5}}, &err), -EINVAL);
  EXPECT_EQ(err, "fault.latency: unknown field");
  // Sense needs exactly three numbers, so a missing ascq is an error and is not filled in.
  EXPECT_EQ(sansim::san_fault_set("lun", "arr:1", {{"sense", {1, 2}}}, &err), -EINVAL);
  EXPECT_EQ(err, "fault.sense: must be [key, asc, ascq]");
  EXPECT_EQ(sansim::san_fault_set("lun", "arr:9", {{"hang", true}}, &err), -ENOENT);
  EXPECT_EQ(err, "no lun \"arr:9\"");
}

TEST_F(SanJson, ControlCommandLoadsShowsAndInjects) {
  // Passes the request as one line of text straight to the control handler, so parsing and the
  // reply's format are tested without a socket.
  auto run = [](const json& req) { return json::parse(ctl_handle_line(req.dump())); };
  // A load with no "json" field is accepted and brings up a built-in SAN of 32 path devices.
  json r = run({{"cmd", "san"}, {"op", "load"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  r = run({{"cmd", "san"}, {"op", "show"}});
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["san"]["devices"].size(), 32u);
  EXPECT_EQ(r["san"]["devices"][0]["name"], "nvme0n1");
  EXPECT_EQ(r["san"]["devices"][0]["dev"], "259:0");

  r = run({{"cmd", "san"}, {"op", "load"}, {"json", {{"arrays", 5}}}});
  EXPECT_EQ(r["ok"], false);
  // The number given for "arrays" is wrong as well, but the missing host_ports is reported first,
  // so this check depends on the order of validation.
  EXPECT_EQ(r["error"], "host_ports: missing");
  // As with a direct load, the refused description leaves the 32 devices in place.
  EXPECT_EQ(run({{"cmd", "san"}, {"op", "show"}})["san"]["devices"].size(), 32u);

  // The link hp0-A0 is the first in the list, which is why the checks below look at links[0].
  r = run({{"cmd", "san"}, {"op", "fault"}, {"scope", "link"}, {"id", "hp0-A0"},
           {"fault", {{"nvme_status", 0x281}}}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  r = run({{"cmd", "san"}, {"op", "show"}});
  EXPECT_EQ(r["san"]["links"][0]["fault"]["nvme_status"], 0x281);
  // This operation names its link under "link", where the fault operation uses "scope" and "id".
  r = run({{"cmd", "san"}, {"op", "link"}, {"link", "hp0-A0"}, {"up", false}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(run({{"cmd", "san"}, {"op", "show"}})["san"]["links"][0]["up"], false);
  r = run({{"cmd", "san"}, {"op", "counters"}, {"device", "nvme0n1"}});
  EXPECT_EQ(r["ok"], true);
  r = run({{"cmd", "san"}, {"op", "clear"}});
  // "show" must still answer when no SAN is running, and says so with "loaded" set to false.
  EXPECT_EQ(run({{"cmd", "san"}, {"op", "show"}})["san"]["loaded"], false);
}

}  // namespace
}  // namespace santest
