// The user configuration against the real driver with the default SAN attached: the whole-file
// push takes what belongs in the file and the saved file loses exactly the rest, and an array's
// block is deleted from the file and from the driver.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "e2e_road.h"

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
  std::string Vlun0Wwn() const {
    const std::string out = Lib({"vlunwwn", "0"});
    EXPECT_EQ(out.rfind("1024 ", 0), 0u) << out;
    return out.size() > 5 ? out.substr(5) : "";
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
      {"    <array>", false},
      {"      <workingmode>1</workingmode>", false},
      {"    </array>", false},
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
      {"    <" + longName + ">", false},
      {"      <workingmode>0</workingmode>", false},
      {"    </" + longName + ">", false},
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

}  // namespace
}  // namespace e2etest
