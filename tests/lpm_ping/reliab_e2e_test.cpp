// The reliability rules end to end on khost: the driver modules over the SCSI variant of the
// default SAN, reads on a virtual disk, faults injected on one link and khost's clock stepped.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e_host.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/log.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

constexpr uint64_t kSecond = 1000000000ULL;

class ReliabE2e : public E2eHost {
 protected:
  void SetUp() override {
    E2eHost::SetUp();
    // The driver takes over SCSI devices only when the main configuration file says so.
    for (const std::string& file : {root_ + "/etc/vx_plus.conf", root_ + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak"}) {
      std::ifstream in(file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string from = "takeover_scsi_device = \"0\"";
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, from.size(), "takeover_scsi_device = \"1\"");
      std::ofstream(file) << text;
    }
    std::string err;
    ASSERT_EQ(Load("varnex", &err), 0) << err;
    ASSERT_EQ(Load("varnex_b", &err), 0) << err;
    nlohmann::json j = sansim::san_default_desc();
    j["arrays"][0]["protocol"] = "scsi";
    ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
    devices_ = sansim::san_devices();
    std::vector<std::string> attach = {"attachall"};
    for (const auto& d : devices_) {
      attach.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) + " scsi " + d.vendor +
                       " " + d.product + " " + d.hctl);
    }
    ASSERT_EQ(Client(attach), "1024 " + std::to_string(devices_.size()));
    ASSERT_TRUE(WaitLog("Finish attach path", static_cast<int>(devices_.size())));
  }
  void TearDown() override {
    if (vdisk_ != nullptr) kh::blkdev_put(vdisk_, kh::FMODE_READ);
    kh::clock_set_factor(50.0);
    // Every device goes, so the disks are removed before the modules unload.
    std::vector<std::string> detach = {"detachall"};
    for (const auto& d : devices_) {
      detach.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)));
    }
    (void)Client(detach);
    EXPECT_TRUE(WaitLog("Remove virtual disk", 4));
    E2eHost::TearDown();
  }
  // Waits in real time (the driver's workers run on their own threads) for n lines with text.
  bool WaitLog(const std::string& text, int n) {
    for (int i = 0; i < 3000; ++i) {
      if (LogCount(text) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Steps khost's clock second by second, giving the path checking worker time to run.
  void Step(uint64_t seconds) {
    for (uint64_t i = 0; i < seconds; ++i) {
      kh::clock_step_ns(kSecond);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // One read of the disk. A read the driver retries after a pause (a timer or a sleep on khost's
  // clock) would wait for ever while the clock stands still, so while it is out the clock moves
  // on a little at a time: enough for any such pause, too little for the error window.
  void Read(uint64_t sector, std::vector<char>* buf) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
      (void)kh::blkdev_issue_rw(vdisk_, kh::REQ_OP_READ, sector, buf->data(), buf->size());
      done.store(true);
    });
    for (int waited_ms = 0; !done.load(); ++waited_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (waited_ms % 20 == 19 && !done.load()) kh::clock_step_ns(kSecond / 100);
    }
    reader.join();
  }
  // The first virtual disk the driver made.
  kh::BlockDevice* OpenVdisk() {
    for (int i = 0; i < 500; ++i) {
      for (const char* name : {"varnexa", "varnexb", "varnexc", "varnexd"}) {
        const uint32_t dev = kh::name_to_dev_t(name);
        if (dev == 0) continue;
        int err = 0;
        kh::BlockDevice* b = kh::blkdev_get_by_dev(dev, kh::FMODE_READ, nullptr, &err);
        if (b != nullptr) return b;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  std::vector<sansim::DeviceInfo> devices_;
  kh::BlockDevice* vdisk_ = nullptr;
};

// Every fourth read on one link fails with a transport error (driver code 5): after the lowered
// ied_time window its physical path is an intermittent fault; with the fault gone it is normal
// again after ied_recover_time.
TEST_F(ReliabE2e, IntermittentErrorsOnOneLinkDegradeItsPhysicalPathUntilTheRecoverTime) {
  ASSERT_EQ(Client({"setcfg", "ioretry", "10"}), "1024");  // the disks retry on the same path
  ASSERT_EQ(Client({"setcfg", "ied_time", "60"}), "1024");
  ASSERT_EQ(Client({"setcfg", "ied_min_io", "8"}), "1024");
  ASSERT_TRUE(WaitLog("reliability cfg [ied_min_io] changed to [8]", 1));
  vdisk_ = OpenVdisk();
  ASSERT_NE(vdisk_, nullptr);
  std::string err;
  const std::string link = devices_.front().link;
  ASSERT_EQ(sansim::san_fault_set("link", link, {{"host_byte", 7}, {"scsi_status", 0}, {"every", 4}, {"opcode", 0x28}}, &err), 0)
      << err;
  kh::clock_set_factor(0);
  std::vector<char> buf(4096);
  for (int i = 0; i < 2000 && LogCount("Physical path becomes Intermittent Fault degrade") == 0; ++i) {
    Read(static_cast<uint64_t>(i % 64) * 8, &buf);
    if (i % 20 == 19) Step(1);
  }
  EXPECT_TRUE(WaitLog("Physical path becomes Intermittent Fault degrade", 1));
  EXPECT_GE(LogCount("to {QRV_PATH_IO_INTERMITTENT}"), 1);
  ASSERT_EQ(sansim::san_fault_clear("link", link, &err), 0) << err;
  Step(1810);
  EXPECT_TRUE(WaitLog("iostate become normal from intermitent error", 1));
  EXPECT_TRUE(WaitLog("Physical path becomes normal: ", 1));
}

}  // namespace
}  // namespace e2etest
