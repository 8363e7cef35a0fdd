// Generated SANs through the device road: one LUN seen over 129 links gives 128 attached paths and
// one parked path (the per-disk limit), which user space sees in the limits answer and which is
// attached after another path of the disk goes; SCSI paths attach (their test answers reach no
// disk yet).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "e2e_host.h"
#include "khost/chrdev.h"
#include "khost/log.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

class AttachLimitsE2e : public E2eHost {
 protected:
  // Waits until the text was logged n times (the clock runs 50 times faster than real time). The
  // bound is real time and leaves room for a machine loaded several times over: attaching 128
  // paths is work for every thread of the driver and the SAN.
  bool WaitLog(const std::string& text, int n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (LogCount(text) < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The driver keeps itself loaded while it holds a physical device or a virtual disk: a scenario
  // that stopped half way lets go of its devices before the fixture unloads the modules.
  void TearDown() override {
    if (!held_.empty()) {
      std::vector<std::string> detach = {"detachall"};
      detach.insert(detach.end(), held_.begin(), held_.end());
      Client(detach);
      WaitLog("Remove virtual disk", LogCount("Create virtual disk:"));
    }
    E2eHost::TearDown();
  }
  static std::string Number(const sansim::DeviceInfo& d) {
    return std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev));
  }

  std::vector<std::string> held_;  // device numbers handed to the driver and not yet taken back
};

TEST_F(AttachLimitsE2e, The129thPathOfALunIsParkedAndAttachedOnceAnotherGoes) {
  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  ASSERT_EQ(Load("varnex_b", &err), 0) << err;
  ASSERT_EQ(sansim::san_load_gen("luns=1,paths=129", &err), 0) << err;
  const auto devices = sansim::san_devices();
  ASSERT_EQ(devices.size(), 129u);
  EXPECT_EQ(Client({"limits"}), "1024 0 0 0 0 0") << "nothing parked yet";
  std::vector<std::string> attach = {"attachall"};
  for (const auto& d : devices) {
    attach.push_back(Number(d) + " nvme " + d.vendor + " " + d.product + " " + d.hctl);
    held_.push_back(Number(d));
  }
  ASSERT_EQ(Client(attach), "1024 129");
  ASSERT_TRUE(WaitLog("Finish attach path", 128));
  ASSERT_TRUE(WaitLog("exceed specification of max path num{128} per disk with pathnum{128}", 1));
  EXPECT_EQ(LogCount("Finish attach path"), 128);
  EXPECT_EQ(Client({"limits"}), "1024 1 0 0 1 0") << "one path parked by the per-disk limit";

  // One path of the disk goes: the parked path is queued again and attached 90 s later.
  ASSERT_EQ(Client({"detach", Number(devices.front())}), "1024");
  ASSERT_TRUE(WaitLog("Delete a path from disk", 1));
  ASSERT_TRUE(WaitLog("Finish attach path", 129));
  EXPECT_EQ(Client({"limits"}), "1024 0 0 0 0 0") << "none left";
  EXPECT_EQ(LogCount("exceed specification"), 1);

  std::vector<std::string> detach = {"detachall"};
  for (size_t i = 1; i < devices.size(); ++i) detach.push_back(Number(devices[i]));
  ASSERT_EQ(Client(detach), "1024 128");
  held_.clear();
  EXPECT_TRUE(WaitLog("Remove virtual disk", 1));
  EXPECT_EQ(Unload("varnex_b"), 0);
}

TEST_F(AttachLimitsE2e, ScsiPathsAttachAndDetach) {
  // SCSI devices are taken over only when the configuration says so.
  const std::string conf = root_ + "/etc/vx_plus.conf";
  std::string text;
  {
    std::ifstream in(conf);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string key = "takeover_scsi_device = \"0\"";
  ASSERT_NE(text.find(key), std::string::npos);
  text.replace(text.find(key), key.size(), "takeover_scsi_device = \"1\"");
  std::ofstream(conf) << text;

  std::string err;
  ASSERT_EQ(Load("varnex", &err), 0) << err;
  ASSERT_EQ(Load("varnex_b", &err), 0) << err;
  ASSERT_EQ(sansim::san_load_gen("luns=2,paths=2,protocol=scsi", &err), 0) << err;
  const auto devices = sansim::san_devices();
  ASSERT_EQ(devices.size(), 4u);
  for (const auto& d : devices) {
    const std::string arrival = Number(d) + " scsi " + d.vendor + " " + d.product + " " + d.hctl;
    ASSERT_EQ(Client({"attach", arrival}), "1024") << d.name;
  }
  ASSERT_TRUE(WaitLog("Finish attach path", 4));
  EXPECT_TRUE(WaitLog("Create virtual disk:", 2));
  for (const auto& d : devices) ASSERT_EQ(Client({"detach", Number(d)}), "1024");
  EXPECT_TRUE(WaitLog("Remove virtual disk", 2));
  EXPECT_EQ(Unload("varnex_b"), 0);
}

}  // namespace
}  // namespace e2etest
