// The device road on khost: the devices of a simulated SAN handed through the misc device
// become logical paths attached to disks, TPGs, one array and its physical paths, with a
// virtual disk per LUN; links going down and up fail and restore their paths at the probing
// checks; removing devices deletes their paths, holds a LUN that lost them all until the hold
// check removes it; a path above the per-disk limit waits parked until a detach.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_host.h"
#include "khost/blk.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/log.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

std::string DevNumber(const sansim::DeviceInfo& d) {
  return std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev));
}

std::string ArrivalText(const sansim::DeviceInfo& d) {
  return std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) + " " + d.protocol + " " +
         d.vendor + " " + d.product + " " + d.hctl;
}

// The default SAN, its devices kept 600 s after their link went down so that a link can go
// down and come back without its devices going.
nlohmann::json DefaultSan(const std::string& protocol = "nvme") {
  nlohmann::json j = sansim::san_default_desc();
  j["dev_loss_tmo"] = 600;
  j["arrays"][0]["protocol"] = protocol;
  return j;
}

// One LUN reached over 129 links: three host ports to 43 target ports of two controllers.
nlohmann::json OneLunOver129Links() {
  nlohmann::json j = DefaultSan();
  nlohmann::json& a = j["arrays"][0];
  a["luns"] = nlohmann::json::array({{{"id", 1}, {"capacity", "1G"}, {"owner", "A"}}});
  a["target_ports"] = nlohmann::json::array();
  for (int i = 0; i < 43; ++i) {
    char wwn[17];
    std::snprintf(wwn, sizeof(wwn), "2000b0a1c2d3%04x", i);
    a["target_ports"].push_back({{"name", "T" + std::to_string(i)}, {"wwn", wwn},
                                 {"controller", i % 2 == 0 ? "A" : "B"}, {"id", i}});
  }
  j["host_ports"].push_back({{"name", "hp2"}, {"wwn", "21000024ff000003"}});
  return j;
}

class AttachE2e : public E2eHost {
 protected:
  void TearDown() override {
    // Whatever is still attached goes first: the driver keeps its module busy while it holds
    // devices, and a held disk goes at the hold check.
    kh::clock_set_factor(0);
    std::vector<std::string> detach = {"detachall"};
    for (const auto& d : devices_) {
      if (attached_.count(d.name) != 0) detach.push_back(DevNumber(d));
    }
    if (detach.size() > 1) Client(detach);
    attached_.clear();
    for (int i = 0; i < 100 && !devices_.empty() && !VirtualDisks().empty(); ++i) {
      StepSeconds(601);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The driver's unload polls the base module on the clock.
    kh::clock_set_factor(50.0);
    E2eHost::TearDown();
  }

  // Waits (real time, the works run on their own workers) until the text was logged n times.
  bool WaitLog(const std::string& text, int n) {
    for (int i = 0; i < 3000; ++i) {
      if (LogCount(text) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Block devices that khost serves now.
  static std::set<std::string> Disks() {
    std::vector<char[32]> names(4096);
    const size_t n = kh::disk_list(names.data(), names.size());
    std::set<std::string> out;
    for (size_t i = 0; i < n && i < names.size(); ++i) out.insert(names[i]);
    return out;
  }
  // Virtual disks: block devices that are not devices of the SAN.
  std::set<std::string> VirtualDisks() const {
    std::set<std::string> out;
    for (const std::string& name : Disks())
      if (physical_.count(name) == 0) out.insert(name);
    return out;
  }
  bool WaitVirtualDisks(size_t n) {
    for (int i = 0; i < 3000; ++i) {
      if (VirtualDisks().size() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The data files of virtual disks served under <root>/vdev (every disk has one).
  std::set<std::string> VdevFiles() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/vdev", ec))
      if (physical_.count(e.path().filename()) == 0) out.insert(e.path().filename());
    return out;
  }
  std::vector<std::string> Lines(const std::string& text) const {
    std::vector<std::string> out;
    for (const kh::LogRecord& r : kh::dmesg(mark_))
      if (r.text.find(text) != std::string::npos) out.push_back(r.text);
    return out;
  }
  // Moves the stopped clock on by s seconds: most of it at once, the last two seconds in small
  // steps, so that the probing cycles (100 ms apart) run the work they spread over cycles.
  void StepSeconds(uint64_t s) {
    constexpr uint64_t kMs = 1000ull * 1000;
    const uint64_t tail = s >= 2 ? 2000 : s * 1000;
    kh::clock_step_ns((s * 1000 - tail) * kMs);
    for (uint64_t done = 0; done < tail; done += 50) {
      kh::clock_step_ns(50 * kMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Gives the works that a step started a moment to run (they run on their own workers) before a
  // test checks that nothing more happened. What must happen is waited for with WaitUntil.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
  // Polls until cond holds; the bound leaves a loaded machine room to run the works.
  static bool WaitUntil(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The driver takes over SCSI devices only when its configuration says so.
  void TakeOverScsi() {
    for (const char* file : {"/etc/vx_plus.conf", "/opt/Varnex_NVMe/backup/vx_plus.conf.bak"}) {
      std::ifstream in(root_ + file);
      std::stringstream text;
      text << in.rdbuf();
      std::string conf = text.str();
      const std::string off = "takeover_scsi_device = \"0\"";
      const auto at = conf.find(off);
      ASSERT_NE(at, std::string::npos);
      conf.replace(at, off.size(), "takeover_scsi_device = \"1\"");
      std::ofstream(root_ + file) << conf;
    }
  }
  // Both modules on that SAN and every device handed over; waits for `paths` attached paths.
  // The clock then stands still and moves only when a test steps it.
  void AttachAll(const nlohmann::json& san, int paths) {
    std::string err;
    ASSERT_EQ(Load("varnex", &err), 0) << err;
    ASSERT_EQ(Load("varnex_b", &err), 0) << err;
    ASSERT_EQ(sansim::san_load_json(san, &err), 0) << err;
    devices_ = sansim::san_devices();
    physical_ = Disks();
    // One program run hands every device over.
    std::vector<std::string> attach = {"attachall"};
    for (const auto& d : devices_) {
      attach.push_back(ArrivalText(d));
      attached_.insert(d.name);
    }
    ASSERT_EQ(Client(attach), "1024 " + std::to_string(devices_.size()));
    ASSERT_TRUE(WaitLog("Finish attach path", paths)) << LogCount("Finish attach path");
    kh::clock_set_factor(0);
    Settle();
  }
  void Detach(const std::function<bool(const sansim::DeviceInfo&)>& which) {
    std::vector<std::string> detach = {"detachall"};
    for (const auto& d : devices_) {
      if (which(d) && attached_.erase(d.name) != 0) detach.push_back(DevNumber(d));
    }
    if (detach.size() > 1) {
      EXPECT_EQ(Client(detach), "1024 " + std::to_string(detach.size() - 1));
    }
  }
  // Event lines of a path state change ("failed"/"normal") of the paths over hp0-A0, and of
  // any other path.
  std::pair<int, int> PathEvents(const std::string& word) const {
    int link = 0, other = 0;
    for (const std::string& l : Lines("]A path {")) {
      if (l.find("becomes " + word) == std::string::npos) continue;
      const bool onLink = l.find("Initiator WWN {21000024ff000001}") != std::string::npos &&
                          l.find("Target WWN {2000b0a1c2d30a00}") != std::string::npos;
      ++(onLink ? link : other);
    }
    return {link, other};
  }

  // The states of the four logical paths over hp0-A0 (one per disk), read through the control
  // device; their id is the id of their physical path.
  std::vector<uint32_t> LinkPathStates() const {
    std::string id;
    for (const std::string& l : Lines("Finish attach path")) {
      if (l.find("iwwn{21000024ff000001},twwn{2000b0a1c2d30a00}") == std::string::npos) continue;
      const auto p = l.find("}p{");
      id = l.substr(p + 3, l.find('}', p + 3) - p - 3);
      break;
    }
    std::vector<uint32_t> states;
    for (int disk = 0; disk < 4; ++disk) {
      std::istringstream words(Client({"pathstates", std::to_string(disk)}));
      std::string w;
      while (words >> w)
        if (w.rfind(id + ":", 0) == 0) states.push_back(std::stoul(w.substr(id.size() + 1)));
    }
    return states;
  }

  std::vector<sansim::DeviceInfo> devices_;
  std::set<std::string> physical_;
  std::set<std::string> attached_;
};

constexpr uint32_t kActive = 11;  // logical path states as the control device reports them
constexpr uint32_t kFailed = 15;
const std::vector<uint32_t> kAllActive(4, kActive);
const std::vector<uint32_t> kAllFailed(4, kFailed);

TEST_F(AttachE2e, DefaultSanDevicesBecomeFourDisksOverTwoTpgsOfOneArray) {
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  ASSERT_EQ(Load("varnex_b", &err), 0) << err;
  ASSERT_EQ(sansim::san_load_default(&err), 0) << err;
  const auto devices = sansim::san_devices();
  ASSERT_EQ(devices.size(), 32u);
  const std::set<std::string> physical = Disks();
  for (const auto& d : devices) EXPECT_EQ(Client({"attach", ArrivalText(d)}), "1024") << d.name;

  ASSERT_TRUE(WaitLog("Finish attach path", 32));
  std::map<std::string, int> perDisk;
  std::set<std::string> tpgs;
  std::set<std::string> phys;
  for (const std::string& line : Lines("Finish attach path")) {
    const auto d = line.find(":d{");
    const auto t = line.find("}t{", d);
    const auto p = line.find("}p{", t);
    const auto e = line.find('}', p + 3);
    ASSERT_NE(e, std::string::npos) << line;
    ++perDisk[line.substr(d + 3, t - d - 3)];
    tpgs.insert(line.substr(t + 3, p - t - 3));
    phys.insert(line.substr(p + 3, e - p - 3));
  }
  EXPECT_EQ(perDisk, (std::map<std::string, int>{{"0", 8}, {"1", 8}, {"2", 8}, {"3", 8}}));
  EXPECT_EQ(tpgs, (std::set<std::string>{"0", "1"}));
  EXPECT_EQ(phys.size(), 8u);
  EXPECT_EQ(LogCount("Create virtual disk:"), 4);
  // Each disk became a vlun with its own block device.
  std::set<std::string> virt;
  for (int i = 0; i < 3000 && virt.size() < 4; ++i) {
    virt.clear();
    for (const std::string& name : Disks())
      if (physical.count(name) == 0) virt.insert(name);
    if (virt.size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(virt.size(), 4u) << ::testing::PrintToString(virt);
  EXPECT_EQ(LogCount("Add a path to disk"), 32);
  EXPECT_EQ(LogCount("send tur failed"), 0) << "every path answers its test";

  // The devices of one link go: their four paths are deleted.
  int removed = 0;
  for (const auto& d : devices) {
    if (d.link == "hp0-A0") {
      EXPECT_EQ(Client({"detach", DevNumber(d)}), "1024") << d.name;
      ++removed;
    }
  }
  EXPECT_EQ(removed, 4);
  EXPECT_TRUE(WaitLog("Delete a path from disk", 4));

  // Every remaining device goes; each disk loses its last path and is removed.
  for (const auto& d : devices) {
    if (d.link != "hp0-A0") {
      EXPECT_EQ(Client({"detach", DevNumber(d)}), "1024") << d.name;
    }
  }
  EXPECT_TRUE(WaitLog("Remove virtual disk", 4));
  EXPECT_EQ(Unload("varnex_b"), 0);
}


// NVMe answers a down link with a host path error, which the driver takes as a path that is not
// steady: the link's logical paths fail (event 11) at the active checks while the physical path
// keeps its status, and come back (event 10) at the failed-path checks once the link is up.
TEST_F(AttachE2e, NvmeLinkDownFailsItsFourPathsAndLinkUpRestoresThem) {
  ASSERT_NO_FATAL_FAILURE(AttachAll(DefaultSan(), 32));
  EXPECT_EQ(LinkPathStates(), kAllActive);
  std::string err;
  ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
  // The idle-path checks are spread over their interval: two of them reach every path.
  StepSeconds(62);
  StepSeconds(62);
  EXPECT_TRUE(WaitUntil([&] { return LinkPathStates() == kAllFailed && PathEvents("failed").first == 4; }));
  Settle();
  EXPECT_EQ(LinkPathStates(), kAllFailed);
  EXPECT_EQ(PathEvents("failed"), std::make_pair(4, 0));
  EXPECT_EQ(LogCount("Physical path becomes failed"), 0) << "a host path error is no link loss";

  ASSERT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
  StepSeconds(22);
  EXPECT_TRUE(WaitUntil([&] { return LinkPathStates() == kAllActive && PathEvents("normal").first == 4; }));
  Settle();
  EXPECT_EQ(LinkPathStates(), kAllActive);
  EXPECT_EQ(PathEvents("normal"), std::make_pair(4, 0));

  // The link's devices go: their four paths are deleted, nothing else.
  Detach([](const sansim::DeviceInfo& d) { return d.link == "hp0-A0"; });
  EXPECT_TRUE(WaitLog("Delete a path from disk", 4));
  Settle();
  EXPECT_EQ(LogCount("Delete a path from disk"), 4);
  EXPECT_EQ(LogCount("Remove virtual disk"), 0);
}

// The SCSI variant of the default SAN: its paths are identified through the inquiry pages; a
// down link answers with a transport failure, so the active check fails the physical path
// (event 7) with its four logical paths, and the check of failed physical paths restores it
// (event 6) and its logical paths with it. The logical paths take the physical path's state
// without events of their own.
TEST_F(AttachE2e, ScsiSanAttachesAndItsLinkFailsAndReturnsWithThePhysicalPath) {
  ASSERT_NO_FATAL_FAILURE(TakeOverScsi());
  ASSERT_NO_FATAL_FAILURE(AttachAll(DefaultSan("scsi"), 32));
  EXPECT_EQ(LogCount("Add a path to disk"), 32);
  EXPECT_EQ(LogCount("Create virtual disk:"), 4);
  EXPECT_TRUE(WaitVirtualDisks(4)) << ::testing::PrintToString(VirtualDisks());
  std::set<std::string> disks;
  for (const std::string& line : Lines("Finish attach path")) {
    const auto d = line.find(":d{");
    disks.insert(line.substr(d + 3, line.find('}', d) - d - 3));
  }
  EXPECT_EQ(disks, (std::set<std::string>{"0", "1", "2", "3"}));

  std::string err;
  ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
  StepSeconds(62);
  EXPECT_TRUE(WaitUntil([&] { return LogCount("][7][") > 0 && LinkPathStates() == kAllFailed; }));
  Settle();
  EXPECT_EQ(LogCount("][7]["), 1) << "one physical path failed";
  EXPECT_EQ(LogCount("Physical path becomes failed: Initiator WWN {21000024ff000001}, Target WWN "
                     "{2000b0a1c2d30a00}"),
            1);
  // The logical paths follow their physical path. One whose own probe met the down link before
  // the physical path's check (a loaded machine) reports its failure itself; no other path does.
  const auto failed = PathEvents("failed");
  EXPECT_LE(failed.first, 4);
  EXPECT_EQ(failed.second, 0);
  EXPECT_EQ(LinkPathStates(), kAllFailed);

  ASSERT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
  StepSeconds(12);
  EXPECT_TRUE(WaitUntil([&] {
    return LogCount("Physical path becomes normal: Initiator WWN {21000024ff000001}") > 0 && LinkPathStates() == kAllActive;
  }));
  Settle();
  EXPECT_EQ(LogCount("Physical path becomes normal: Initiator WWN {21000024ff000001}"), 1);
  EXPECT_EQ(LinkPathStates(), kAllActive);
}

// A LUN that loses every device is held, not removed; the hold check removes it and its virtual
// disk. Detaching everything and unloading the driver leaves no virtual disk behind.
TEST_F(AttachE2e, LunWithoutDevicesIsHeldUntilTheHoldCheckAndNothingIsLeftAfterUnload) {
  const bool fuse = kh::vdev_serve_start() == 0;
  ASSERT_NO_FATAL_FAILURE(AttachAll(DefaultSan(), 32));
  ASSERT_TRUE(WaitVirtualDisks(4));
  const std::set<std::string> all = VirtualDisks();
  if (fuse) {
    EXPECT_EQ(VdevFiles(), all);
  } else {
    GTEST_LOG_(INFO) << "FUSE serving unavailable: the data files are not checked";
  }

  Detach([](const sansim::DeviceInfo& d) { return d.lun == 1; });
  EXPECT_TRUE(WaitLog("Delete a path from disk", 8));
  EXPECT_TRUE(WaitLog("disk{0} start IO holdon", 1));
  Settle();
  EXPECT_EQ(LogCount("disk{0} start IO holdon"), 1);
  EXPECT_EQ(LogCount("Remove virtual disk"), 0);
  EXPECT_EQ(VirtualDisks().size(), 4u) << "held, still presented";

  StepSeconds(601);
  EXPECT_TRUE(WaitLog("Remove virtual disk", 1));
  EXPECT_TRUE(WaitVirtualDisks(3));
  EXPECT_EQ(LogCount("Remove virtual disk: LUN name {array0_lun1}"), 1);
  if (fuse) {
    EXPECT_EQ(VdevFiles(), VirtualDisks());
  }

  // Everything else goes; the held disks go at the hold check, and the driver unloads clean.
  Detach([](const sansim::DeviceInfo&) { return true; });
  EXPECT_TRUE(WaitLog("Delete a path from disk", 32));
  StepSeconds(601);
  EXPECT_TRUE(WaitLog("Remove virtual disk", 4));
  EXPECT_TRUE(WaitVirtualDisks(0));
  kh::clock_set_factor(50.0);
  EXPECT_EQ(Unload("varnex_b"), 0);
  EXPECT_TRUE(VirtualDisks().empty()) << ::testing::PrintToString(VirtualDisks());
  if (fuse) {
    EXPECT_TRUE(VdevFiles().empty()) << ::testing::PrintToString(VdevFiles());
  }
}

// One LUN over 129 links: the 129th path is over the per-disk limit (type 3) and waits parked;
// a detach offers it again and it attaches 90 s later.
TEST_F(AttachE2e, PathOverThePerDiskLimitIsParkedUntilADetach) {
  ASSERT_NO_FATAL_FAILURE(AttachAll(OneLunOver129Links(), 128));
  ASSERT_EQ(devices_.size(), 129u);
  EXPECT_TRUE(WaitLog("exceed specification of max path num{128} per disk", 1));
  Settle();
  EXPECT_EQ(LogCount("Finish attach path"), 128);
  EXPECT_EQ(LogCount("exceed specification of max path num{128} per disk"), 1);
  EXPECT_EQ(Client({"disks"}), "disks 1 0:128:2");
  // The health check reports the held path as over the per-disk limit, and nothing else.
  EXPECT_EQ(Client({"checkstatus"}), "1024 1 111:25:0:--:128");

  Detach([&](const sansim::DeviceInfo& d) { return d.name == devices_.front().name; });
  EXPECT_TRUE(WaitLog("Delete a path from disk", 1));
  Settle();
  EXPECT_EQ(LogCount("Finish attach path"), 128) << "not before 90 s";
  StepSeconds(91);
  EXPECT_TRUE(WaitLog("Finish attach path", 129));
  EXPECT_EQ(Client({"disks"}), "disks 1 0:128:2");
  // The detached device's physical path stays faulty; nothing is over the limits any more.
  const std::string check = Client({"checkstatus"});
  EXPECT_EQ(check.find(" 111:"), std::string::npos) << check;
}

}  // namespace
}  // namespace e2etest
