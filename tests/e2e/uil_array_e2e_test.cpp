// Arrays, controllers and physical paths through the management library against the real driver
// in khost, the default SAN attached: the array record with its TPGs and their physical paths, the
// physical path list with its logical path counts, a link lost, controllers disabled until the
// driver refuses, the driver switches and settings read back, the requests the driver has no
// handler for, and the remote controllers of an array of the virtualisation family.
#include <gmock/gmock.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_road.h"

namespace e2etest {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class UilArrayE2e : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun/></vxcfg>\n";
  }
  std::string Lib(const std::vector<std::string>& args) const { return RunProgram(UIL_ARRAY_CLIENT, args); }
  std::string LibUntil(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& ok) const {
    return RunProgramUntil(UIL_ARRAY_CLIENT, args, ok);
  }
  // The operation-log record of a state change: by name when the controller has one.
  std::string Record(const char* tpg, const char* state) const {
    const std::string out = Lib({"tpgname", "0", tpg});
    const std::string name = out.size() > 5 ? out.substr(5) : "";
    return name.empty() ? std::string("1 0 ") + state + " " + tpg : std::string("2 0 ") + state + " " + name;
  }
  // Takes SCSI devices and arrays of a further product over, in the configuration and its backup.
  void TakeOverScsi(const std::string& product) const {
    for (const char* path : {"/etc/vx_plus.conf", "/opt/Varnex_NVMe/backup/vx_plus.conf.bak"}) {
      std::ifstream in(root_ + path);
      std::stringstream text;
      text << in.rdbuf();
      std::string conf = text.str();
      const std::string off = "takeover_scsi_device = \"0\"";
      const size_t at = conf.find(off);
      if (at != std::string::npos) conf.replace(at, off.size(), "takeover_scsi_device = \"1\"");
      conf += "ruler_name = \"Ruler_VARNEX_" + product + "\", vendor_id = \"VARNEX\", product_id = \"" + product +
              "\", driver = \"kq-default\";\n";
      std::ofstream(root_ + path, std::ios::trunc) << conf;
    }
  }
  // The array list once every physical path shows "Normal".
  std::string SettledArrays() const {
    return LibUntil({"arrays"}, [](const std::string& o) {
      return o.rfind("1024 ", 0) == 0 && o.find(":Fault") == std::string::npos && o.find("degradation") == std::string::npos;
    });
  }
};

TEST_F(UilArrayE2e, ArrayControllersAndPhysicalPathsOfTheDefaultSan) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  const std::vector<std::string> w = Words(SettledArrays());
  // "1024 <array> tpg=0:1:0:4 <4 paths> tpg=1:1:0:4 <4 paths>"
  ASSERT_EQ(w.size(), 12u) << ::testing::PrintToString(w);
  EXPECT_EQ(w[1], "0:2102354VXS10N7000001:2.19:0:0");
  EXPECT_EQ(w[2], "tpg=0:1:0:4");
  EXPECT_EQ(w[7], "tpg=1:1:0:4");
  for (size_t i : {3, 4, 5, 6, 8, 9, 10, 11}) EXPECT_THAT(w[i], MatchesRegex("[0-9]+:Normal")) << i;
  // Eight physical paths, each with the four LUNs working over it.
  const std::vector<std::string> p = Words(Lib({"phypaths", "0"}));
  ASSERT_EQ(p.size(), 9u);
  EXPECT_EQ(p[0], "1024");
  for (size_t i = 1; i < p.size(); ++i) EXPECT_THAT(p[i], MatchesRegex("[0-9]+:[01]:Normal:4:0:4:0")) << i;
  EXPECT_EQ(Lib({"phypaths", "5"}), "19");
  EXPECT_EQ(Lib({"exists", "0"}), "1024");
  EXPECT_EQ(Lib({"exists", "5"}), "3");
  EXPECT_EQ(Lib({"sync", "0", "2102354VXS10N7000001"}), "1030");
  // The driver answers no HBA request.
  EXPECT_EQ(Lib({"hba"}), "1030 1031 1031 21");
}

TEST_F(UilArrayE2e, LostLinkMakesItsPhysicalPathFault) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  SettledArrays();
  std::string err;
  ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
  const std::string down = LibUntil({"phypaths", "0"}, [](const std::string& o) { return o.find(":Fault:") != std::string::npos; });
  int faults = 0;
  for (const std::string& x : Words(down)) {
    if (x.find(":Fault:") == std::string::npos) continue;
    ++faults;
    EXPECT_THAT(x, MatchesRegex("[0-9]+:0:Fault:0:0:4:0"));
  }
  EXPECT_EQ(faults, 1) << down;
  ASSERT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
}

TEST_F(UilArrayE2e, ControllersAreDisabledUntilTheLastOne) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  SettledArrays();
  EXPECT_EQ(Lib({"tpgstate", "0", "1", "0"}), "1024 " + Record("1", "0"));
  const std::vector<std::string> w = Words(Lib({"arrays"}));
  ASSERT_EQ(w.size(), 12u);
  EXPECT_EQ(w[7], "tpg=1:0:0:4");
  for (size_t i = 8; i < 12; ++i) EXPECT_THAT(w[i], MatchesRegex("[0-9]+:Disable")) << i;
  // The last enabled controller: refused, the record filled all the same.
  EXPECT_EQ(Lib({"tpgstate", "0", "0", "0"}), "1029 " + Record("0", "0"));
  EXPECT_THAT(Lib({"arrays"}), HasSubstr(" tpg=0:1:0:4 "));
  EXPECT_EQ(Lib({"tpgstate", "0", "1", "1"}), "1024 " + Record("1", "1"));
  // A TPG the array does not have fails the request; the record names it by id.
  EXPECT_EQ(Lib({"tpgstate", "0", "7", "1"}), "1031 1 0 1 7");
}

TEST_F(UilArrayE2e, SwitchesAndSettingsRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  EXPECT_EQ(Lib({"ioretry", "5", "2"}), "1024");
  EXPECT_THAT(Lib({"arrays"}), MatchesRegex("1024 0:2102354VXS10N7000001:2\\.19:5:0 .*"));

  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(Lib({"perfrecord", "1", "24"}), "1024");
  const std::vector<std::string> perf = Words(Lib({"perfinfo"}));
  ASSERT_EQ(perf.size(), 4u);
  EXPECT_EQ(perf[0] + " " + perf[1] + " " + perf[2], "1024 1 24");
  const int64_t start = std::stoll(perf[3]);
  EXPECT_GE(start, before);
  EXPECT_LE(start, static_cast<int64_t>(std::time(nullptr)));

  EXPECT_EQ(Lib({"takeover", "get"}), "0");
  Lib({"takeover", "set"});
  EXPECT_EQ(Lib({"takeover", "get"}), "1");
  EXPECT_EQ(Lib({"takeover", "get"}), "0");

  EXPECT_EQ(Lib({"turnoff", "0"}), "1024");
  EXPECT_EQ(Lib({"turnoff", "99"}), "1030");
  EXPECT_EQ(Lib({"rebalance", "array_id", "0"}), "1024 101 0");
  EXPECT_EQ(Lib({"rebalance", "", "0"}), "1024 100 0");
  EXPECT_EQ(Lib({"rebalance", "vlun_id", "9"}), "1031 102 9");
  EXPECT_EQ(Lib({"rebalance", "vlun_id", "x"}), "1026 0 0");
  EXPECT_EQ(Lib({"reliability"}), "1024 path reliabilityenable: on");
  EXPECT_EQ(Lib({"latency"}), "1024 0");  // set nowhere: the built-in threshold
  EXPECT_EQ(Lib({"latency", "300"}), "1024");
  EXPECT_EQ(Lib({"latency"}), "1024 300");

  // No handler in the driver for sub-commands 35, 36, 42 and 49.
  EXPECT_EQ(Lib({"subcmds"}), "1031 1031 1031 1031");
  for (const char* sub : {"35", "36", "42", "49"})
    EXPECT_GE(LogCount(std::string("can not find handle, type=[") + sub + "]."), 1) << sub;
}

// An array of the virtualisation family (its product id and an interface version up to 2.3; SCSI,
// whose inquiry gives the space-padded product id the family is known by): marking a controller
// remote reaches the driver, which flags the TPG.
TEST_F(UilArrayE2e, RemoteControllerOfAVirtualisationArray) {
  nlohmann::json san = sansim::san_default_desc();
  san["arrays"][0]["product"] = "QGW4100";
  san["arrays"][0]["version"] = "2.3";
  san["arrays"][0]["protocol"] = "scsi";
  TakeOverScsi("QGW4100");
  ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
  const std::string settled = SettledArrays();
  EXPECT_THAT(settled, StartsWith("1024 0:2102354VXS10N7000001:2.3:"));
  EXPECT_THAT(settled, HasSubstr(" tpg=1:1:0:4 "));
  EXPECT_EQ(Lib({"remote", "0", "remote", "1"}), "1024");
  const std::string marked = LibUntil({"arrays"}, [](const std::string& o) { return o.find(" tpg=1:1:1:") != std::string::npos; });
  EXPECT_THAT(marked, HasSubstr(" tpg=0:1:0:4 "));
  EXPECT_THAT(marked, HasSubstr(" tpg=1:1:1:4 "));
  std::ifstream in(root_ + "/etc/dozi_rod_uded.xml");
  std::stringstream cfg;
  cfg << in.rdbuf();
  EXPECT_THAT(cfg.str(), HasSubstr("<qgw_remote>1</qgw_remote>"));
  EXPECT_EQ(Lib({"remote", "0", "local", "1"}), "1024");
  EXPECT_THAT(LibUntil({"arrays"}, [](const std::string& o) { return o.find(" tpg=1:1:0:") != std::string::npos; }),
              HasSubstr(" tpg=1:1:0:4 "));
}

}  // namespace
}  // namespace e2etest
