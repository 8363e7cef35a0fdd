// The health check against the real driver in khost: no array, a clean default SAN, then one
// fault at a time (a disabled physical path, a lost link, a controller down, a LUN presented
// through one controller only), each read back as the findings the check lists.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "e2e_road.h"

namespace e2etest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class CheckStatusE2e : public E2eRoad {
 protected:
  std::string Check() const { return Client({"checkstatus"}); }
  // Repeats the check until its output satisfies `ok` (the driver sees a fault on its own time).
  std::string CheckUntil(const std::function<bool(const std::string&)>& ok) const {
    return RunProgramUntil(E2E_CLIENT, {"checkstatus"}, ok, 60000);
  }
  static int Count(const std::string& out, const std::string& code) {
    int n = 0;
    for (const std::string& w : Words(out)) n += w.rfind(code + ":", 0) == 0;
    return n;
  }
};

TEST_F(CheckStatusE2e, NoArrayThenACleanSanThenADisabledPathAndALostLink) {
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  ASSERT_EQ(Load("varnex_b", &err), 0) << err;
  EXPECT_EQ(Check(), "2 0");
  ASSERT_EQ(Unload("varnex_b"), 0);
  ASSERT_EQ(Unload("varnex"), 0);

  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  EXPECT_EQ(Check(), "1024 0");

  // A disabled physical path is reported as disabled only.
  const std::vector<std::string> phy = Words(Client({"phypaths"}));
  ASSERT_GE(phy.size(), 3u);
  const std::string id = phy[2].substr(0, phy[2].find(':'));
  ASSERT_THAT(Client({"phystate", id, "0"}), StartsWith("1024"));
  const std::string disabled = Check();
  EXPECT_THAT(disabled, StartsWith("1024 1 105:25:")) << disabled;
  ASSERT_THAT(Client({"phystate", id, "1"}), StartsWith("1024"));
  EXPECT_EQ(Check(), "1024 0");

  // The link's physical path goes faulty: one finding for it, on controller A.
  ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
  const std::string down = CheckUntil([](const std::string& o) { return o.find(" 101:") != std::string::npos; });
  EXPECT_THAT(down, StartsWith("1024 1 101:24:0:2102354VXS10N7000001:")) << down;
  ASSERT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
}

TEST_F(CheckStatusE2e, AControllerDownGivesItsPathsAndTheArrayFindingInPlaceOfTheDisks) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("controller", "array0:B", {{"down", true}}, &err), 0) << err;
  // The four physical paths through B, then the array's finding; no disk finding of its own.
  const std::string out = CheckUntil([](const std::string& o) { return Count(o, "101") == 4 && Count(o, "106") == 1; });
  EXPECT_EQ(Count(out, "101"), 4) << out;
  EXPECT_EQ(Count(out, "106"), 1) << out;
  EXPECT_EQ(Count(out, "108"), 0) << out;
  EXPECT_THAT(out, StartsWith("1024 5 101:24:1:")) << out;
  EXPECT_THAT(out, HasSubstr(" 106:24:0:2102354VXS10N7000001:-")) << out;
  ASSERT_EQ(sansim::san_fault_clear("controller", "array0:B", &err), 0) << err;
}

TEST_F(CheckStatusE2e, ALunPresentedThroughOneControllerIsNotRedundant) {
  nlohmann::json san = sansim::san_default_desc();
  san["arrays"][0]["luns"][1]["ports"] = {"A0", "A1"};
  ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
  const std::string out = Check();
  EXPECT_THAT(out, StartsWith("1024 1 108:24:0:2102354VXS10N7000001:")) << out;
  EXPECT_THAT(out, Not(HasSubstr(" 106:"))) << out;
}

}  // namespace
}  // namespace e2etest
