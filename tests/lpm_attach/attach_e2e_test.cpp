// The device road on khost: the devices of the default SAN handed through the misc device
// become logical paths attached to disks, TPGs, one array and its physical paths; removing a
// link's devices deletes their paths.
#include <gmock/gmock.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "e2e_host.h"
#include "khost/blk.h"
#include "khost/chrdev.h"
#include "khost/log.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

std::string DevNumber(const sansim::DeviceInfo& d) {
  return std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev));
}

std::string ArrivalText(const sansim::DeviceInfo& d) {
  return std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) + " nvme " + d.vendor +
         " " + d.product + " " + d.hctl;
}

class AttachE2e : public E2eHost {
 protected:
  // Waits (real time, the attach works run on their own worker) until the text was logged n times.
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
  std::vector<std::string> Lines(const std::string& text) const {
    std::vector<std::string> out;
    for (const kh::LogRecord& r : kh::dmesg(mark_))
      if (r.text.find(text) != std::string::npos) out.push_back(r.text);
    return out;
  }
};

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

}  // namespace
}  // namespace e2etest
