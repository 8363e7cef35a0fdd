// LUN ownership: a controller going down moves its LUNs' work to the partner, the work returns
// after the array's failback time once the controller is back, and "san owner" moves it by hand.
#include <gtest/gtest.h>

#include "khost/clock.h"
#include "khost/ctl.h"
#include "san_test_util.h"

namespace santest {
namespace {

using namespace kh;

// The working and owning controller of LUN 1 as "san show" reports them.
std::pair<std::string, std::string> WorkOwner() {
  json show = sansim::san_show();
  const json& lun = show.at("arrays").at(0).at("luns").at(0);
  return {lun.at("work").get<std::string>(), lun.at("owner").get<std::string>()};
}

class SanOwner : public ::testing::Test {
 protected:
  void load(uint32_t failback_s, const char* work = "A") {
    json desc = small_san("nvme");
    desc["arrays"][0]["failback_s"] = failback_s;
    desc["arrays"][0]["luns"][0]["work"] = work;
    std::string err;
    ASSERT_EQ(sansim::san_load_json(desc, &err), 0) << err;
  }
  void TearDown() override {
    clock_set_factor(1.0);
    sansim::san_clear();
  }
};

TEST_F(SanOwner, ControllerDownMovesWorkToThePartnerAndBackAtOnce) {
  load(0);
  std::string err;
  ASSERT_EQ(WorkOwner(), std::make_pair(std::string("A"), std::string("B")));
  ASSERT_EQ(sansim::san_fault_set("controller", "arr:A", {{"down", true}}, &err), 0) << err;
  EXPECT_EQ(WorkOwner().first, "B");
  EXPECT_EQ(WorkOwner().second, "B");
  ASSERT_EQ(sansim::san_fault_clear("controller", "arr:A", &err), 0) << err;
  EXPECT_EQ(WorkOwner().first, "A");
}

TEST_F(SanOwner, WorkReturnsOnlyAfterTheFailbackTime) {
  load(30);
  clock_set_factor(0.0);
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("controller", "arr:A", {{"down", true}}, &err), 0) << err;
  EXPECT_EQ(WorkOwner().first, "B");
  ASSERT_EQ(sansim::san_fault_clear("controller", "arr:A", &err), 0) << err;
  clock_step_ticks(29 * kHz);
  sansim::san_sync();
  EXPECT_EQ(WorkOwner().first, "B");
  clock_step_ticks(1 * kHz + 1);
  for (int i = 0; i < 200 && WorkOwner().first != "A"; ++i) sansim::san_sync();
  EXPECT_EQ(WorkOwner().first, "A");
}

TEST_F(SanOwner, NoMoveWhileThePartnerIsDownToo) {
  load(0);
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("controller", "arr:B", {{"down", true}}, &err), 0) << err;
  ASSERT_EQ(sansim::san_fault_set("controller", "arr:A", {{"down", true}}, &err), 0) << err;
  EXPECT_EQ(WorkOwner().first, "A");
  // B returns: the work of the down A moves there.
  ASSERT_EQ(sansim::san_fault_clear("controller", "arr:B", &err), 0) << err;
  EXPECT_EQ(WorkOwner().first, "B");
  ASSERT_EQ(sansim::san_fault_set("array", "arr", {{"down", true}}, &err), 0) << err;
  ASSERT_EQ(sansim::san_fault_clear("controller", "arr:A", &err), 0) << err;
  EXPECT_EQ(WorkOwner().first, "B");  // the whole array is down
  ASSERT_EQ(sansim::san_fault_clear("array", "arr", &err), 0) << err;
  EXPECT_EQ(WorkOwner().first, "A");
}

TEST_F(SanOwner, OwnerCommandMovesWorkAndOwner) {
  load(0);
  std::string err;
  ASSERT_EQ(sansim::san_owner_set("arr:1", "B", "", &err), 0) << err;
  EXPECT_EQ(WorkOwner(), std::make_pair(std::string("B"), std::string("B")));
  ASSERT_EQ(sansim::san_owner_set("arr:1", "A", "A", &err), 0) << err;
  EXPECT_EQ(WorkOwner(), std::make_pair(std::string("A"), std::string("A")));
  EXPECT_EQ(sansim::san_owner_set("arr:9", "A", "", &err), -ENOENT);
  EXPECT_EQ(sansim::san_owner_set("arr:1", "C", "", &err), -ENOENT);
  EXPECT_NE(err.find("no controller \"C\""), std::string::npos) << err;
  EXPECT_EQ(sansim::san_owner_set("nope", "A", "", &err), -ENOENT);
  // Through the control socket's handler, as khostctl sends it.
  json reply = json::parse(kh::ctl_handle_line(
      json{{"cmd", "san"}, {"op", "owner"}, {"lun", "arr:1"}, {"work", "B"}}.dump()));
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(WorkOwner().first, "B");
}

}  // namespace
}  // namespace santest
