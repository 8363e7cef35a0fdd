// The high-latency rule end to end on khost: the driver modules over the default (NVMe) SAN whose
// array reports the high-latency capability, steady reads on a virtual disk, latency injected on
// the link that carries them and khost's clock stepped.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_road.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/clock.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

constexpr uint64_t kSecond = 1000000000ULL;
constexpr uint64_t kHldTime = 60;
constexpr uint64_t kHldRecoverTime = 60;

class ReliabLatencyE2e : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    nlohmann::json san = sansim::san_default_desc();
    san["arrays"][0]["capability"] = 0x10;
    BuildRoad(&san);
  }
  void TearDown() override {
    StopReads();
    E2eRoad::TearDown();
  }
  // Reads on the disk without pause on their own thread: a read held by the link's latency ends
  // only when the clock is stepped past it.
  void StartReads(kh::BlockDevice* bdev) {
    reader_ = std::thread([this, bdev] {
      std::vector<char> buf(4096);
      for (uint64_t i = 0; !stop_.load(); ++i) {
        (void)kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, (i % 64) * 8, buf.data(), buf.size());
      }
      reading_ = false;
    });
  }
  void StopReads() {
    if (!reader_.joinable()) return;
    stop_ = true;
    // A read held by the latency ends once the clock passes it.
    for (int i = 0; i < 100 && reading_.load(); ++i) Step(1);
    reader_.join();
  }
  // Steps khost's clock second by second, giving the reads and the path checking worker time to run.
  void Step(uint64_t seconds) {
    for (uint64_t i = 0; i < seconds; ++i) {
      kh::clock_step_ns(kSecond);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  // Steps the clock until `text` is logged; the seconds it took, or `limit` + 1 when it never was.
  uint64_t StepUntil(const std::string& text, uint64_t limit) {
    for (uint64_t s = 0; s <= limit; ++s) {
      if (LogCount(text) > 0) return s;
      Step(1);
    }
    return LogCount(text) > 0 ? limit : limit + 1;
  }
  // The link of the disk's LUN that carried most of its reads.
  std::string BusiestLink(uint32_t lun) const {
    std::string best;
    uint64_t most = 0;
    for (const auto& d : LunDevices(lun)) {
      const uint64_t n = sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x02);
      if (best.empty() || n > most) {
        best = d.link;
        most = n;
      }
    }
    return best;
  }

  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reading_{true};
};

// Reads through a link that answers half a second late while the array itself serves them at
// once: within three sampling periods (the first one only sets the baselines) its physical path
// and logical paths are high-latency degraded; with the latency gone they are normal again after
// hld_recover_time.
TEST_F(ReliabLatencyE2e, LatencyOnOneLinkDegradesItsPhysicalPathUntilTheRecoverTime) {
  ASSERT_EQ(Client({"setcfg", "hld_recover_time", std::to_string(kHldRecoverTime)}), "1024");
  ASSERT_EQ(Client({"setcfg", "hld_threshold", "100"}), "1024");
  // From here on the clock moves only when stepped, so the sampling periods count from the change.
  kh::clock_set_factor(0);
  ASSERT_EQ(Client({"setcfg", "hld_time", std::to_string(kHldTime)}), "1024");
  ASSERT_TRUE(WaitLog("reliability cfg [hld_time] changed to [60]", 1));
  kh::BlockDevice* bdev = Open(vluns_.at(0));
  ASSERT_NE(bdev, nullptr);
  const uint32_t lun = VlunLun(vluns_.at(0));
  ASSERT_NE(lun, UINT32_MAX);
  std::vector<char> buf(4096);
  for (uint64_t i = 0; i < 64; ++i) {
    ASSERT_EQ(kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, i * 8, buf.data(), buf.size()), 0);
  }
  const std::string link = BusiestLink(lun);
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("link", link, {{"latency_us", 500000}}, &err), 0) << err;
  StartReads(bdev);

  // The first sample sets the baselines, the second measures the first full period, the third
  // judges it (a few seconds allowed for the worker's run after the step).
  const uint64_t degraded = StepUntil("Physical path becomes highlatency degrade", 3 * kHldTime + 5);
  EXPECT_LE(degraded, 3 * kHldTime + 5) << "link " << link;
  EXPECT_GT(degraded, 2 * kHldTime) << "judged before a full period was measured";
  EXPECT_GE(LogCount("PhyPath become High-latency degraded"), 1);
  EXPECT_GE(LogCount("to {QRV_PATH_IO_HIGH_LATENCY}"), 1);

  ASSERT_EQ(sansim::san_fault_clear("link", link, &err), 0) << err;
  // The recovery waits hld_recover_time from the degradation and then for a quiet period; one
  // still judged high moves its clock on.
  const uint64_t recovered = StepUntil("iostate become normal from high-latency", kHldRecoverTime + 3 * kHldTime);
  EXPECT_LE(recovered, kHldRecoverTime + 3 * kHldTime);
  EXPECT_GE(recovered, kHldRecoverTime - 1);
  EXPECT_GE(LogCount("Physical path becomes normal: "), 1);
  EXPECT_GE(LogCount("set iostatus to {QRV_PATH_IO_NORMAL}"), 1);
}

}  // namespace
}  // namespace e2etest
