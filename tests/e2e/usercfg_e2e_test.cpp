// The user configuration against the real driver with the default SAN attached: the whole-file
// push takes what belongs in the file and the saved file loses exactly the rest (a block the
// driver cannot take stays, unsent), an array's block is deleted from the file and from the
// driver, the setters write a vlun's block or an array's (taking the item off the array's vluns
// first), and the configuration in force of a vlun follows LUN, array and common with the
// driver's TwinSite defaults.
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_road.h"
#include "khost/log.h"

namespace e2etest {
namespace {

constexpr const char *kArraySn = "2102354VXS10N7000001";

class UserCfgE2e : public E2eRoad {
 protected:
  std::string Lib(const std::vector<std::string>& args) const { return RunProgram(USERCFG_CLIENT, args); }
  std::string ReadCfg() const {
    std::ifstream in(root_ + "/etc/dozi_rod_uded.xml");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteCfg(const std::string& text) const { std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << text; }
  std::string VlunWwn(const char* id) const {
    const std::string out = Lib({"vlunwwn", id});
    EXPECT_EQ(out.rfind("1024 ", 0), 0u) << out;
    return out.size() > 5 ? out.substr(5) : "";
  }
  std::string Vlun0Wwn() const { return VlunWwn("0"); }
  // Where each text first stands among the kernel log lines of this test (-1: nowhere).
  std::vector<int> LogOrder(const std::vector<std::string>& texts) const {
    std::vector<int> at(texts.size(), -1);
    int i = 0;
    for (const kh::LogRecord& r : kh::dmesg(mark_)) {
      for (size_t t = 0; t < texts.size(); ++t)
        if (at[t] < 0 && r.text.find(texts[t]) != std::string::npos) at[t] = i;
      ++i;
    }
    return at;
  }
};

TEST_F(UserCfgE2e, ParseSendsWhatBelongsAndSavesTheFileWithoutTheRest) {
  BuildRoad();
  const std::string wwn = Vlun0Wwn();
  ASSERT_FALSE(wwn.empty());
  // A name longer than the record's 32 characters whose first 32 are vlun 0's WWN: cut, it
  // would configure vlun 0.
  const std::string longName = "lun" + wwn + "00000000";
  const std::string block = std::string("array") + kArraySn;
  struct Line {
    std::string text;
    bool kept;
  } lines[] = {
      {"<?xml version=\"1.0\"?>", true},
      {"<vxcfg>", true},
      {"  <common>", true},
      {"    <workingmode>1</workingmode>", true},
      {"    <bogus>1</bogus>", false},
      {"    <loadbalancemode>round-robin</loadbalancemode>", true},
      {"    <ioretry>61</ioretry>", false},
      {"    <workingmode>0</workingmode>", false},
      {"    <qgw_remote>on</qgw_remote>", false},
      {"  </common>", true},
      {"  <array>", true},
      {"    <array>", true},  // a block the driver cannot take is kept, unsent
      {"      <workingmode>1</workingmode>", true},
      {"    </array>", true},
      {"    <" + block + ">", true},
      {"      <loadbalancemode>min-task</loadbalancemode>", true},
      {"      <ioretry>3</ioretry>", false},
      {"    </" + block + ">", true},
      {"  </array>", true},
      {"  <lun>", true},
      {"    <lun" + wwn + ">", true},
      {"      <lb_io_threshold>200</lb_io_threshold>", true},
      {"      <qgw_remote>on</qgw_remote>", false},
      {"    </lun" + wwn + ">", true},
      {"    <" + longName + ">", true},
      {"      <workingmode>0</workingmode>", true},
      {"    </" + longName + ">", true},
      {"  </lun>", true},
      {"</vxcfg>", true},
  };
  std::string all, kept;
  for (const Line& l : lines) {
    all += l.text + "\n";
    if (l.kept) kept += l.text + "\n";
  }
  WriteCfg(all);
  EXPECT_EQ(Lib({"parse"}), "1024");
  EXPECT_EQ(LogCount("Set 2 cfg <100,> succ"), 1);
  EXPECT_EQ(LogCount(std::string("Set 1 cfg <101,") + kArraySn + "> succ"), 1);
  EXPECT_EQ(LogCount("Set 1 cfg <102," + wwn + "> succ"), 1);
  EXPECT_EQ(LogCount("cfg <102,"), 1);
  EXPECT_EQ(ReadCfg(), kept);

  // The file is clean now: a second push sends the same and changes nothing.
  EXPECT_EQ(Lib({"parse"}), "1024");
  EXPECT_EQ(LogCount("Set 2 cfg <100,> succ"), 2);
  EXPECT_EQ(ReadCfg(), kept);
}

TEST_F(UserCfgE2e, DeletingAnArrayBlockRemovesItFromFileAndDriver) {
  BuildRoad();
  const std::string block = std::string("array") + kArraySn;
  WriteCfg("<vxcfg><common/><array><" + block + "><luntrespass>1</luntrespass>"
           "<loadbalancemode>min-task</loadbalancemode></" + block + "></array><lun/></vxcfg>");
  ASSERT_EQ(Lib({"parse"}), "1024");
  ASSERT_EQ(LogCount(std::string("Set 2 cfg <101,") + kArraySn + "> succ"), 1);

  EXPECT_EQ(Lib({"delarray", "0", kArraySn}), "1024 101 0 0 ");
  EXPECT_EQ(LogCount(std::string("Delete cfg <101,") + kArraySn + ",> succ"), 1);
  EXPECT_EQ(ReadCfg(), "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common/>\n  <array/>\n  <lun/>\n</vxcfg>\n");
  // The driver holds no such block any more; the file has none to delete, so nothing is asked.
  EXPECT_EQ(Lib({"deldriver", "101", kArraySn}), "1031");
  EXPECT_EQ(Lib({"delarray", "0", kArraySn}), "1024 101 0 0 ");
  EXPECT_EQ(LogCount("Delete cfg <101,"), 2);
}

TEST_F(UserCfgE2e, LbPolicyOnAVlunWritesItsLunBlock) {
  BuildRoad();
  const std::string wwn = Vlun0Wwn();
  ASSERT_FALSE(wwn.empty());
  WriteCfg("<vxcfg><common/><array/><lun/></vxcfg>");
  EXPECT_EQ(Lib({"set", "lbpolicy", "round-robin", "vlun_id", "0"}), "1024 102 0 0 round-robin");
  EXPECT_EQ(LogCount("Set 1 cfg <102," + wwn + "> succ"), 1);
  EXPECT_EQ(ReadCfg(), "<?xml version=\"1.0\"?>\n<vxcfg>\n  <common/>\n  <array/>\n  <lun>\n    <lun" + wwn +
                           ">\n      <loadbalancemode>round-robin</loadbalancemode>\n    </lun" + wwn +
                           ">\n  </lun>\n</vxcfg>\n");
  // A vlun the driver does not know: nothing written, the record names what was tried.
  const std::string before = ReadCfg();
  EXPECT_EQ(Lib({"set", "lbpolicy", "min-task", "vlun_id", "99"}), "1039 102 99 0 min-task");
  EXPECT_EQ(ReadCfg(), before);
  EXPECT_EQ(LogCount("cfg <102,"), 1);
}

TEST_F(UserCfgE2e, TrespassOnAnArrayTakesItOffItsVlunsFirst) {
  BuildRoad();
  const std::string w0 = Vlun0Wwn(), w1 = VlunWwn("1");
  ASSERT_FALSE(w0.empty());
  ASSERT_FALSE(w1.empty());
  WriteCfg("<vxcfg><common/><array/><lun><lun" + w0 + "><luntrespass>1</luntrespass></lun" + w0 + "><lun" + w1 +
           "><luntrespass>1</luntrespass><lb_io_threshold>50</lb_io_threshold></lun" + w1 + "></lun></vxcfg>");
  ASSERT_EQ(Lib({"parse"}), "1024");
  EXPECT_EQ(Lib({"set", "trespass", "0", "array_id", "0"}), "1024 101 0 0 0");
  const std::vector<int> at = LogOrder({"Delete cfg <102," + w0 + ",luntrespass> succ",
                                        "Delete cfg <102," + w1 + ",luntrespass> succ",
                                        std::string("Set 1 cfg <101,") + kArraySn + "> succ"});
  ASSERT_GE(at[0], 0);
  EXPECT_LT(at[0], at[1]);
  EXPECT_LT(at[1], at[2]);
  EXPECT_EQ(LogCount("Delete cfg <"), 2);
  const std::string cfg = ReadCfg();
  EXPECT_THAT(cfg, testing::HasSubstr(std::string("<array") + kArraySn + ">\n      <luntrespass>0</luntrespass>"));
  EXPECT_EQ(cfg.find("<luntrespass>1"), std::string::npos) << cfg;
  EXPECT_THAT(cfg, testing::HasSubstr("<lb_io_threshold>50</lb_io_threshold>"));
}

TEST_F(UserCfgE2e, FullConfigOfAVlunFollowsLunArrayCommon) {
  BuildRoad();
  const std::string wwn = Vlun0Wwn();
  ASSERT_FALSE(wwn.empty());
  const std::string array = std::string("array") + kArraySn;
  WriteCfg("<vxcfg><common><loadbalancemode>min-task</loadbalancemode><lb_io_threshold>300</lb_io_threshold>"
           "<luntrespass>1</luntrespass><io_timeout>100</io_timeout></common><array><" + array +
           "><loadbalancemode>round-robin</loadbalancemode><lb_io_threshold>200</lb_io_threshold></" + array +
           "></array><lun><lun" + wwn + "><loadbalancemode>min-queue-depth</loadbalancemode></lun" + wwn +
           "></lun></vxcfg>");
  ASSERT_EQ(Lib({"parse"}), "1024");
  // The working mode set nowhere: its default, within the working controller (the field's 0).
  // Nothing of TwinSite configured and no TwinSite vlun: automatic, mode 8, no primary.
  EXPECT_EQ(Lib({"fullcfg", wwn, kArraySn}),
            "1024 workingmode=0 loadbalancemode=min-queue-depth lb_io_threshold=200 luntrespass=1 io_timeout=100 "
            "tw_mode=2 auto=8 tw_primary=Not configured");
  EXPECT_EQ(Lib({"fullcfg", "", kArraySn}),
            "1024 workingmode=0 loadbalancemode=round-robin lb_io_threshold=200 luntrespass=1 io_timeout=100 "
            "tw_mode=2 auto=8 tw_primary=Not configured");
  EXPECT_EQ(Lib({"fullcfg", "", ""}),
            "1024 workingmode=0 loadbalancemode=min-task lb_io_threshold=300 luntrespass=1 io_timeout=100 "
            "tw_mode=2 auto=8 tw_primary=Not configured");
}

TEST_F(UserCfgE2e, FullConfigTakesTheDriversPrimaryOnATwinSiteSan) {
  const nlohmann::json san = PairedSan("twin");
  BuildRoad(&san);
  const std::string wwn = Vlun0Wwn();
  ASSERT_FALSE(wwn.empty());
  WriteCfg("<vxcfg><common/><array/><lun/></vxcfg>");
  // The pair forms on the driver's own workers: wait (bounded) until it names its primary.
  // Everything at its built-in default.
  const std::string head =
      "1024 workingmode=0 loadbalancemode=min-queue-depth lb_io_threshold=100 luntrespass=0 io_timeout=1800 "
      "tw_mode=2 auto=8 tw_primary=";
  std::string out;
  for (int i = 0; i < 300; ++i) {
    out = Lib({"fullcfg", wwn});
    if (out != head + "Not configured") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(out, testing::MatchesRegex(head + "2102354VXS10N700000[12]"));
}

}  // namespace
}  // namespace e2etest
