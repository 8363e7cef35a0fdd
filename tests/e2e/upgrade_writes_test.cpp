// Writes in flight through online replacements of the driver, judged by the simulated SAN's own
// record of what reached the media: writers keep overlapping writes going on two vluns while the
// upgrade program of the tests switches the I/O, rolls an upgrade back and finishes one that a
// killed run left. No write may reach a medium after its writer saw it complete, none may reach
// one twice (no fault is injected, so nothing calls for a second attempt), and every sector ends
// up whole, holding the write stored last.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_road.h"
#include "khost/blk.h"
#include "khost/ctl.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSector = 512;
constexpr uint64_t kBlock = 4096;
// Writes go to the first few blocks of each vlun, so that writes of one block are often in
// flight together; some span two blocks.
constexpr uint64_t kBlocks = 6;
constexpr int kVluns = 2;
constexpr int kWritersPerVlun = 4;
// A writer's tag: its number (from 1) above this many bits, its count of writes below.
constexpr int kTagShift = 40;
// Each writer rests this long after a write, which bounds what the test keeps of them; the
// writers together still have writes in flight at every moment of an upgrade.
constexpr auto kWriterRest = 300us;

// What a writer saw of one write: where it went, whether it succeeded, and the SAN's write
// sequence once the writer had its completion.
struct Sent {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool ok = false;
  uint64_t done_seq = 0;
};

class UpgradeWrites : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(kh::ctl_start(), 0);
    ctl_ = true;
  }
  void TearDown() override {
    StopWriters();
    unsetenv("VX_UPGRADE_TOOL_DIE_AFTER_STEP");
    if (ctl_) kh::ctl_stop();
    E2eRoad::TearDown();
  }

  static std::string Module(const std::string& name) { return std::string(VX_MODULE_DIR) + "/" + name + ".so"; }
  // The upgrade program's output; *status its exit status (-1 when killed).
  std::string Tool(const std::vector<std::string>& args, int* status, int die_after_step = 0) {
    if (die_after_step > 0) setenv("VX_UPGRADE_TOOL_DIE_AFTER_STEP", std::to_string(die_after_step).c_str(), 1);
    std::string out = RunProgram(UPGRADE_TOOL, args, status);
    unsetenv("VX_UPGRADE_TOOL_DIE_AFTER_STEP");
    return out;
  }

  // A run killed while the base module hands the devices to the new build (held there by the
  // rebuild's test hook), and the same upgrade run again at once: its first question waits for
  // the handover to end. The second run's output.
  std::string KilledInsideTheHandover(const std::string& to, int* status) {
    int hook = 0;
    EXPECT_EQ(Tool({"step", "3c"}, &hook).rfind("ok", 0), 0u);
    const int paused = LogCount("DFT waiting rebuild path");
    setenv("VARNEX_ROOT", root_.c_str(), 1);
    const pid_t first = SpawnInGroup({UPGRADE_TOOL, "upgrade", Module(to)});
    unsetenv("VARNEX_ROOT");
    EXPECT_GT(first, 0);
    EXPECT_TRUE(WaitLog("DFT waiting rebuild path", paused + 1, 60000));
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    ExpectWritesGoOn();
    const std::string waits = "{get base mod version} waits for {rebuild path} to end";
    const int waited = LogCount(waits);
    std::string out;
    std::thread second([&] { out = Tool({"upgrade", Module(to)}, status); });
    EXPECT_TRUE(WaitLog(waits, waited + 1, 60000));
    EXPECT_EQ(Tool({"step", "3e"}, &hook).rfind("ok", 0), 0u);  // the handover goes on
    second.join();
    return out;
  }

  void StartWriters() {
    sansim::san_write_record_start();
    for (int v = 0; v < kVluns; ++v) {
      devs_[v] = Open(vluns_[v]);
      ASSERT_NE(devs_[v], nullptr);
      luns_[v] = VlunLun(vluns_[v]);
      ASSERT_NE(luns_[v], UINT32_MAX);
    }
    sent_.resize(kVluns * kWritersPerVlun);
    for (int w = 0; w < kVluns * kWritersPerVlun; ++w) writers_.emplace_back([this, w] { Write(w); });
  }
  // Writer w writes to vlun w / kWritersPerVlun. Every sector of a write holds the write's tag in
  // each of its words.
  void Write(int w) {
    kh::BlockDevice* dev = devs_[w / kWritersPerVlun];
    std::vector<uint64_t> buf(2 * kBlock / sizeof(uint64_t));
    uint32_t seed = static_cast<uint32_t>(w + 1);
    while (!stop_.load()) {
      seed = seed * 1103515245u + 12345u;
      const uint64_t tag = uint64_t(w + 1) << kTagShift | (sent_[w].size() + 1);
      const uint64_t block = (seed >> 8) % kBlocks;
      Sent s{block * kBlock, block + 1 < kBlocks && (seed >> 20) % 4 == 0 ? 2 * kBlock : kBlock};
      std::fill(buf.begin(), buf.end(), tag);
      s.ok = kh::blkdev_issue_rw(dev, kh::REQ_OP_WRITE, s.offset / kSector, buf.data(), s.length) == 0;
      s.done_seq = sansim::san_write_seq();
      sent_[w].push_back(s);
      if (s.ok) completed_[w / kWritersPerVlun].fetch_add(1);
      std::this_thread::sleep_for(kWriterRest);
    }
  }
  void StopWriters() {
    stop_.store(true);
    for (std::thread& t : writers_) t.join();
    writers_.clear();
  }
  // The write of a tag, or nullptr when no writer sent it.
  const Sent* Find(uint64_t tag) const {
    const uint64_t w = (tag >> kTagShift) - 1, n = tag & ((uint64_t(1) << kTagShift) - 1);
    return w < sent_.size() && n >= 1 && n <= sent_[w].size() ? &sent_[w][n - 1] : nullptr;
  }
  // Until each vlun has had more writes completed since this call (the writers run on their own).
  void ExpectWritesGoOn() {
    const uint64_t before[kVluns] = {completed_[0].load(), completed_[1].load()};
    const auto end = std::chrono::steady_clock::now() + 60s;
    const auto more = [&](int v) { return completed_[v].load() >= before[v] + kWritersPerVlun; };
    while (!(more(0) && more(1)) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(more(0)) << "writes stopped on " << vluns_[0];
    EXPECT_TRUE(more(1)) << "writes stopped on " << vluns_[1];
  }

  // The record against what the writers saw, and each written sector as it is on the medium.
  void CheckRecord() {
    StopWriters();
    const std::vector<sansim::WriteRecord> record = sansim::san_write_record_take();
    std::vector<std::vector<int>> arrivals(sent_.size());
    for (size_t w = 0; w < sent_.size(); ++w) arrivals[w].resize(sent_[w].size());
    // The tag stored last in each sector of each LUN.
    std::map<std::pair<uint32_t, uint64_t>, uint64_t> last;
    int late = 0, unknown = 0;
    for (const sansim::WriteRecord& r : record) {
      const Sent* s = Find(r.tag);
      if (s == nullptr) {
        ++unknown;
        continue;
      }
      const uint64_t w = (r.tag >> kTagShift) - 1;
      EXPECT_EQ(r.lun, luns_[w / kWritersPerVlun]);
      EXPECT_EQ(r.offset, s->offset);
      EXPECT_EQ(r.length, s->length);
      ++arrivals[w][(r.tag & ((uint64_t(1) << kTagShift) - 1)) - 1];
      if (r.seq > s->done_seq && ++late <= 5)
        ADD_FAILURE() << "write " << std::hex << r.tag << std::dec << " reached the medium through " << r.link
                      << " after its completion was returned (seq " << r.seq << ", completion seen at "
                      << s->done_seq << ")";
      for (uint64_t at = r.offset; at < r.offset + r.length; at += kSector) last[{r.lun, at}] = r.tag;
    }
    EXPECT_EQ(late, 0);
    EXPECT_EQ(unknown, 0);
    size_t writes = 0;
    int failed = 0, missing = 0, twice = 0;
    for (size_t w = 0; w < sent_.size(); ++w) {
      for (size_t i = 0; i < sent_[w].size(); ++i) {
        ++writes;
        failed += !sent_[w][i].ok;
        missing += sent_[w][i].ok && arrivals[w][i] == 0;
        twice += arrivals[w][i] > 1;
      }
    }
    EXPECT_EQ(failed, 0) << "of " << writes << " writes";
    EXPECT_EQ(missing, 0) << "completed writes the SAN never stored";
    EXPECT_EQ(twice, 0) << "writes that reached a medium more than once";

    // Each sector holds one write whole: the one stored last.
    for (int v = 0; v < kVluns; ++v) {
      std::vector<uint64_t> data(kBlocks * kBlock / sizeof(uint64_t));
      ASSERT_EQ(kh::blkdev_issue_rw(devs_[v], kh::REQ_OP_READ, 0, data.data(), kBlocks * kBlock), 0);
      for (uint64_t at = 0; at < kBlocks * kBlock; at += kSector) {
        const uint64_t* words = &data[at / sizeof(uint64_t)];
        const auto it = last.find({luns_[v], at});
        const uint64_t want = it == last.end() ? 0 : it->second;
        EXPECT_TRUE(std::all_of(words, words + kSector / sizeof(uint64_t), [&](uint64_t x) { return x == want; }))
            << "LUN " << luns_[v] << " sector at " << at << " is not whole write " << std::hex << want;
      }
    }
  }

  bool ctl_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> completed_[kVluns] = {};
  kh::BlockDevice* devs_[kVluns] = {};
  uint32_t luns_[kVluns] = {};
  std::vector<std::thread> writers_;
  // Each writer's writes in order, read once the writers have stopped.
  std::vector<std::vector<Sent>> sent_;
};

// One road goes back and forth between the builds under the writers: a whole upgrade; a run killed
// before the switch of the I/O, which the next run rolls back before it upgrades; a run killed
// right after the switch, and one killed once the old build let go of its paths, which the next
// run finishes; and a run killed inside a step that goes on without it, while the next run starts.
TEST_F(UpgradeWrites, NoWriteReachesTheMediumAfterItsCompletionOrTwice) {
  struct Case {
    const char* what;
    int die;  // the step line after which the first run is killed; 0: it is not
    bool inside;  // the first run is killed while the devices' handover it asked for goes on
    int left;  // the upgrade state the next run finds
    const char* rerun;  // what the next run says it does with the upgrade left
  };
  // Killed inside the handover, the first run leaves it going on: the next run must find the
  // state the handover ends in, not the one it passes through.
  const Case cases[] = {
      {"switch", 0, false, 0, nullptr},
      {"killed before the switch, rolled back", 4, false, 24, "  rolling back: "},
      {"killed after the switch, finished", 5, false, 26, "  finishing it: "},
      {"killed after the old build let go, finished", 6, false, 27, "  finishing it: "},
      {"killed inside the handover, rerun at once, rolled back", 0, true, 24, "  rolling back: "},
  };
  ASSERT_NO_FATAL_FAILURE(BuildRoad(nullptr, "varnex_b"));
  ASSERT_NO_FATAL_FAILURE(StartWriters());
  ExpectWritesGoOn();
  std::string from = "varnex_b";
  std::string to = "varnex_a";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    if (c.die > 0) {
      const std::string killed = Tool({"upgrade", Module(to)}, &status, c.die);
      EXPECT_EQ(status, -1) << "not killed: " << killed;
      ExpectWritesGoOn();
    }
    const std::string out = c.inside ? KilledInsideTheHandover(to, &status) : Tool({"upgrade", Module(to)}, &status);
    ASSERT_EQ(status, 0) << out;
    if (c.rerun != nullptr) {
      EXPECT_NE(out.find("an upgrade was left in state " + std::to_string(c.left) + " "), std::string::npos) << out;
      EXPECT_NE(out.find(c.rerun), std::string::npos) << out;
    }
    EXPECT_NE(out.find("upgraded " + from + " -> " + to), std::string::npos) << out;
    std::replace(loaded_.begin(), loaded_.end(), from, to);
    ExpectWritesGoOn();
    std::swap(from, to);
  }
  CheckRecord();
}

}  // namespace
}  // namespace e2etest
