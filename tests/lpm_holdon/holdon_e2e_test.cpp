// I/O hold-on inside the command road, end to end: the driver modules over a generated NVMe SAN
// on khost (one LUN over two links, one through each controller), khost's clock stopped and
// stepped by hand. A read of the virtual disk is held by the I/O suspension of its vlun (the
// direct road refuses it and the command road holds it) or because no path is left, and every
// way a hold ends sends it again: its time running out, the suspension stopped, the turn-off
// request (which also leaves the disk without a hold until its time is set again), a path that
// tests good again and a path that attaches again.
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_road.h"
#include "khost/blk_mq.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000ULL;
const char* const kLinks[] = {"hp0-a0p0", "hp0-a0p1"};

class HoldOnE2e : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    nlohmann::json desc;
    std::string err;
    ASSERT_EQ(sansim::san_gen_desc("arrays=1,luns=1,paths=2,protocol=nvme", &desc, &err), 0) << err;
    ASSERT_NO_FATAL_FAILURE(BuildRoad(&desc));
    bdev_ = Open(vluns_[0]);
    ASSERT_NE(bdev_, nullptr);
    // "disksn 1 id:serial:owner:work:vlun:commands"; on a busy machine the disk may be listed
    // a moment after its vlun opens.
    std::string word;
    std::vector<std::string> f;
    for (int i = 0; i < 2000 && f.size() != 6u; ++i) {
      if (i != 0) std::this_thread::sleep_for(5ms);
      std::istringstream in(Client({"disksn"}));
      word.clear();
      in >> word >> word >> word;
      f.clear();
      std::istringstream fields(word);
      for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
    }
    ASSERT_EQ(f.size(), 6u) << word;
    disk_ = f[0];
    vlun_ = f[4];
    kh::clock_set_factor(0);
  }
  void TearDown() override {
    std::string err;
    for (const char* link : kLinks) sansim::san_link_set(link, true, &err);
    E2eRoad::TearDown();
  }

  // The suspension request waits (in short sleeps of the driver's clock) for the vlun's commands
  // in progress: the clock moves by small steps until it answers.
  std::string Suspend(const std::string& ms) {
    auto answer = std::async(std::launch::async, [this, ms] { return Client({"iosuspend", vlun_, ms}); });
    for (int i = 0; i < 20000 && answer.wait_for(1ms) != std::future_status::ready; ++i)
      kh::clock_step_ns(kSecond / 100);
    return answer.get();
  }

  std::future<int> Read() {
    return std::async(std::launch::async, [b = bdev_] {
      std::vector<char> buf(4096);
      return kh::blkdev_issue_rw(b, kh::REQ_OP_READ, 0, buf.data(), buf.size());
    });
  }
  // Reads that reached the SAN.
  uint64_t Sends() const {
    uint64_t n = 0;
    for (const auto& d : LunDevices(1)) n += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x02);
    return n;
  }
  // The read is with the driver and held: its request stays started on the virtual disk's queue,
  // and nothing more reaches the SAN.
  void ExpectHeld(std::future<int>& read, uint64_t sends) {
    bool started = false;
    for (int i = 0; i < 20000 && !started; ++i) {
      started = kh::blk_mq_queue_inflight(bdev_->bd_disk->queue) > 0;
      if (!started) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(started) << "the read did not reach the virtual disk";
    EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout) << "the read was not held";
    EXPECT_EQ(Sends(), sends);
  }
  // Steps the clock a second at a time until the read ends (at most `seconds`); its result.
  static int EndsWithin(std::future<int>& read, int seconds) {
    for (int s = 0; s <= seconds; ++s) {
      if (read.wait_for(s == seconds ? 20s : 50ms) == std::future_status::ready) return read.get();
      if (s < seconds) kh::clock_step_ns(kSecond);
    }
    ADD_FAILURE() << "the read did not end within " << seconds << " s";
    // The hold ends with the suspension time at the latest; let it end before teardown.
    for (int s = 0; s < 120 && read.wait_for(5ms) != std::future_status::ready; ++s) kh::clock_step_ns(kSecond);
    return read.get();
  }
  void Links(bool up) {
    std::string err;
    for (const char* link : kLinks) ASSERT_EQ(sansim::san_link_set(link, up, &err), 0) << err;
  }
  // Takes every path away while a read is out: the read fails on both and is held, no path left.
  std::future<int> HeldWithoutPath() {
    EXPECT_NO_FATAL_FAILURE(Links(false));
    sansim::san_counters_reset();
    std::future<int> read = Read();
    EXPECT_TRUE(WaitLog("start IO holdon, the holdon status is {QRV_DISK_IN_HOLDON}", 1)) << "no hold started";
    const uint64_t tried = Sends();
    EXPECT_NO_FATAL_FAILURE(ExpectHeld(read, tried));
    return read;
  }

  kh::BlockDevice* bdev_ = nullptr;
  std::string disk_, vlun_;
};

// The I/O suspension of a vlun holds its reads although both paths work: the direct road refuses
// them and the command road holds them until the suspension time is over. The request waits for
// the disk's reads in progress; one that has ended is no longer counted.
TEST_F(HoldOnE2e, SuspensionHoldsReadsUntilItsTimeEnds) {
  std::future<int> ended = Read();
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready) << "a read before the suspension did not end";
  ASSERT_EQ(ended.get(), 0);
  ASSERT_EQ(Suspend("5000"), "1024");
  sansim::san_counters_reset();
  std::future<int> read = Read();
  ASSERT_NO_FATAL_FAILURE(ExpectHeld(read, 0));
  kh::clock_step_ns(4 * kSecond);
  EXPECT_NE(read.wait_for(50ms), std::future_status::ready) << "released before its time";
  EXPECT_EQ(EndsWithin(read, 2), 0);
  EXPECT_EQ(Sends(), 1u);
}

// A stopped suspension holds no new read; what it held goes out at the next run of the hold-on
// task.
TEST_F(HoldOnE2e, StoppedSuspensionHoldsNothingNewAndReleasesWhatItHeld) {
  ASSERT_EQ(Suspend("100000"), "1024");
  sansim::san_counters_reset();
  std::future<int> held = Read();
  ASSERT_NO_FATAL_FAILURE(ExpectHeld(held, 0));
  ASSERT_EQ(Suspend("0"), "1024");
  std::future<int> fresh = Read();
  ASSERT_EQ(fresh.wait_for(20s), std::future_status::ready) << "a read after the stop was held";
  EXPECT_EQ(fresh.get(), 0);
  EXPECT_EQ(EndsWithin(held, 2), 0);
  EXPECT_EQ(Sends(), 2u);
}

// With no path left a read is held; the turn-off request ends the hold and the read fails at
// once, with no path back and no time passing.
TEST_F(HoldOnE2e, TurnOffRequestFailsTheHeldRead) {
  std::future<int> read = HeldWithoutPath();
  ASSERT_EQ(Client({"iosuspendoff", disk_}), "1024");
  ASSERT_EQ(read.wait_for(20s), std::future_status::ready) << "the read is still held";
  EXPECT_NE(read.get(), 0);
}

// The turn-off request (the command line's "set stop_iosuspension") ends more than a hold: it
// clears the disk's suspension time, so with no path left a read fails at once, with no time
// passing, until iosuspensiontime is set again (the views keep showing the stored time).
TEST_F(HoldOnE2e, TurnOffRequestLeavesNoHoldUntilTheTimeIsSetAgain) {
  ASSERT_EQ(Client({"iosuspendoff", disk_}), "1024");
  ASSERT_NO_FATAL_FAILURE(Links(false));
  std::future<int> unheld = Read();
  ASSERT_EQ(unheld.wait_for(20s), std::future_status::ready) << "the read was held";
  EXPECT_NE(unheld.get(), 0);
  ASSERT_EQ(Client({"setcfg", "iosuspensiontime", "10"}), "1024");
  sansim::san_counters_reset();
  std::future<int> read = Read();
  EXPECT_TRUE(WaitLog("start IO holdon, the holdon status is {QRV_DISK_IN_HOLDON}", 1)) << "no hold started";
  ASSERT_NO_FATAL_FAILURE(ExpectHeld(read, Sends()));
  EXPECT_NE(EndsWithin(read, 11), 0);
}

// With no path left a read is held for iosuspensiontime; then it fails, and a later read that
// finds no path fails at once.
TEST_F(HoldOnE2e, SuspensionTimeOverFailsTheHeldRead) {
  ASSERT_EQ(Client({"setcfg", "iosuspensiontime", "10"}), "1024");
  std::future<int> read = HeldWithoutPath();
  kh::clock_step_ns(9 * kSecond);
  EXPECT_NE(read.wait_for(50ms), std::future_status::ready) << "released before its time";
  EXPECT_NE(EndsWithin(read, 2), 0);
  std::future<int> later = Read();
  ASSERT_EQ(later.wait_for(20s), std::future_status::ready) << "a read after the hold was held";
  EXPECT_NE(later.get(), 0);
}

// A held read goes out once a path tests good again.
TEST_F(HoldOnE2e, PathTestedGoodAgainSendsTheHeldRead) {
  std::future<int> read = HeldWithoutPath();
  const uint64_t before = Sends();
  ASSERT_NO_FATAL_FAILURE(Links(true));
  EXPECT_EQ(EndsWithin(read, 30), 0);
  EXPECT_EQ(Sends(), before + 1);
}

// A held read goes out once a path attaches again: the paths are detached while the disk holds
// (it stays, held) and attached again.
TEST_F(HoldOnE2e, PathAttachedAgainSendsTheHeldRead) {
  std::future<int> read = HeldWithoutPath();
  for (const auto& d : LunDevices(1)) {
    ASSERT_EQ(Client({"detach", std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev))}), "1024");
  }
  EXPECT_TRUE(WaitLog("now is still in holdon state.", 1)) << "the disk did not stay held";
  EXPECT_NE(read.wait_for(0ms), std::future_status::ready);
  const uint64_t before = Sends();
  ASSERT_NO_FATAL_FAILURE(Links(true));
  for (const auto& d : LunDevices(1)) ASSERT_EQ(Client({"attach", AttachText(d)}), "1024");
  ASSERT_EQ(read.wait_for(20s), std::future_status::ready) << "the read is still held";
  EXPECT_EQ(read.get(), 0);
  EXPECT_EQ(Sends(), before + 1);
}

}  // namespace
}  // namespace e2etest
