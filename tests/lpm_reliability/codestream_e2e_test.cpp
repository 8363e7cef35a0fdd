// The link test and the status reports end to end on khost with the default SAN (its array
// supporting the link test): a manual test on a normal physical path runs its rounds of vendor
// commands for 180 s and ends with SUCCEED without changing a state; a link's reported power
// plane id reaches the driver with the next status report.
#include <gmock/gmock.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "e2e_host.h"
#include "khost/chrdev.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

class CodeStreamE2e : public E2eHost {
 protected:
  bool WaitLog(const std::string& text, int n) {
    for (int i = 0; i < 3000; ++i) {
      if (LogCount(text) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static uint64_t StreamCommands() {
    uint64_t n = 0;
    for (const auto& d : sansim::san_devices()) {
      n += sansim::san_counter(d.name, sansim::OpKind::kNvmeAdmin, 0xC1) +
           sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0xC1);
    }
    return n;
  }
  void Start() {
    std::string err;
    ASSERT_EQ(Load("varnex", &err), 0) << err;
    ASSERT_EQ(Load("varnex_b", &err), 0) << err;
    nlohmann::json san = sansim::san_default_desc();
    san["arrays"][0]["capability"] = 8;
    ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
    for (const auto& d : sansim::san_devices()) {
      const std::string text = std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) +
                               " nvme " + d.vendor + " " + d.product + " " + d.hctl;
      ASSERT_EQ(Client({"attach", text}), "1024") << d.name;
    }
    ASSERT_TRUE(WaitLog("Finish attach path", 32));
    std::istringstream ids(Client({"phypaths"}));
    std::string word;
    ids >> word >> word >> word;  // "phypaths <count> <id>:<luns>:<enable>"
    phy_ = word.substr(0, word.find(':'));
  }
  // The driver holds the modules while it has devices: they go first.
  void TearDown() override {
    for (const auto& d : sansim::san_devices()) {
      Client({"detach", std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev))});
    }
    WaitLog("Remove virtual disk", 4);
    E2eHost::TearDown();
  }
  std::string phy_;
};

TEST_F(CodeStreamE2e, ManualTestOnNormalPhysicalPathSucceedsAfter180s) {
  Start();
  ASSERT_FALSE(phy_.empty());
  const uint64_t before = StreamCommands();
  EXPECT_EQ(Client({"phycheck", phy_, "0"}), "1024");
  EXPECT_EQ(Client({"phyinfo", phy_}), "19 22 101 101");
  ASSERT_TRUE(WaitLog("Detecting succeed", 1));
  EXPECT_EQ(Client({"phyinfo", phy_}), "19 20 105 105");
  EXPECT_GT(StreamCommands(), before + 100) << "rounds of send-stream commands ran";
  EXPECT_EQ(LogCount("Physical path becomes normal"), 0);

  // A cancel of a finished test shows IGNORE.
  EXPECT_EQ(Client({"phycheck", phy_, "1"}), "1024");
  EXPECT_EQ(Client({"phyinfo", phy_}), "19 20 103 103");
}

TEST_F(CodeStreamE2e, LinkStatusReachesThePhysicalPath) {
  Start();
  std::string err;
  ASSERT_EQ(sansim::san_link_status_set("hp0-A0", {{"power_plane", 7}, {"tw_priority", 2}}, &err), 0) << err;
  EXPECT_TRUE(WaitLog("power plane id need change to {7}", 1));
  // The array's priority 2 is the driver's 3.
  EXPECT_TRUE(WaitLog("twinsite priority need change to {3}", 1));
  EXPECT_NE(sansim::san_link_status_set("hp0-A0", {{"power_plane", 300}}, &err), 0);
  EXPECT_NE(sansim::san_link_status_set("nowhere", {{"power_plane", 1}}, &err), 0);
}

}  // namespace
}  // namespace e2etest
