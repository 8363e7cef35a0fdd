// An upgrade fails no request and drops no vlun. Reads that are inside the old build when the I/O
// is switched keep its paths until they have ended, and end with their data. Upgrades the tool
// refuses change nothing: one while a vlun has no working path (its LUN unmapped, a read held),
// whose held read stays held and is served once the LUN returns, and arguments that are not
// UTF-8 text or not of their form; the base module stays in its normal state with the same build
// working and the same modules loaded. Every run of the tool is bounded by timeout(1), so that a
// hang fails at once and names the run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_road.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/ctl.h"
#include "khost/module.h"
#include "sansim/san.h"

namespace e2etest {
// The file's own names, apart from those of the test program's other files compiled with it.
namespace upgradesafe {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000ull;
constexpr size_t kBlock = 4096;
constexpr int kToolBoundS = 120;
constexpr int kReads = 8;  // reads inside the old build at the switch

class UpgradeSafe : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(kh::ctl_start(), 0);
    ctl_ = true;
    ASSERT_NO_FATAL_FAILURE(BuildRoad(nullptr, "varnex_b"));
  }
  void TearDown() override {
    // Whatever happened, a held read ends: the LUN is back with its devices and the clock runs.
    std::string err;
    if (faulted_) sansim::san_fault_clear("lun", Lun(), &err);
    if (unmapped_) {
      sansim::san_lun_map(Lun(), true, &err);
      Reattach();
    }
    kh::clock_set_factor(50.0);
    if (reader_.joinable()) reader_.join();
    for (std::thread& t : readers_) t.join();
    if (tool_.joinable()) tool_.join();
    unsetenv("VX_UPGRADE_TOOL_DIE_AFTER_STEP");
    if (ctl_) kh::ctl_stop();
    E2eRoad::TearDown();
  }

  // The tool, bounded: status 124 when it had to be stopped.
  std::string Tool(const std::vector<std::string>& args, int* status) const {
    std::vector<std::string> words = {"-k", "5", std::to_string(kToolBoundS), UPGRADE_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    const std::string out = RunProgram("/usr/bin/timeout", words, status);
    EXPECT_NE(*status, 124) << "vx_upgrade_tool did not end within " << kToolBoundS << " s";
    return out;
  }
  std::string State() const {
    int status = -1;
    return Tool({"state"}, &status);
  }
  static std::string Module(const std::string& name) { return std::string(VX_MODULE_DIR) + "/" + name + ".so"; }
  static std::vector<std::string> ModuleNames() {
    std::vector<std::string> names;
    for (const kh::ModuleInfo& m : kh::module_list()) names.push_back(m.name);
    return names;
  }
  std::string Lun() const { return "array0:" + std::to_string(lun_); }

  // Polls `done`; while it does not hold, steps khost's clock by `step` after each 100 ms of
  // real time, at most `steps` times.
  // Waits (real time) until `done` holds, at most a minute.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 60000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
  }
  static bool StepUntil(const std::function<bool()>& done, uint64_t step, int steps) {
    for (int i = 0; i <= steps; ++i) {
      for (int k = 0; k < 20 && !done(); ++k) std::this_thread::sleep_for(5ms);
      if (done()) return true;
      if (i < steps) kh::clock_step_ns(step);
    }
    return done();
  }

  // The LUN's devices made again by the SAN are handed to the driver, as the device monitor
  // does; the ones that went are given back.
  void Reattach() {
    std::vector<std::string> attach = {"attachall"};
    for (const auto& d : LunDevices(lun_)) {
      attach.push_back(AttachText(d));
      attached_.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)));
    }
    EXPECT_EQ(Client(attach), "1024 " + std::to_string(attach.size() - 1));
    std::vector<std::string> detach = {"detachall"};
    for (const std::string& dev : gone_) {
      detach.push_back(dev);
      std::erase(attached_, dev);
    }
    if (!gone_.empty()) {
      EXPECT_EQ(Client(detach), "1024 " + std::to_string(gone_.size()));
    }
    gone_.clear();
    unmapped_ = false;
  }

  bool ctl_ = false;
  bool faulted_ = false;
  bool unmapped_ = false;
  uint32_t lun_ = UINT32_MAX;
  std::vector<std::string> gone_;  // device numbers of the unmapped LUN's old devices
  std::thread reader_;
  std::atomic<int> result_{1};  // the held read's result, 1 while it is held
  std::vector<uint8_t> got_ = std::vector<uint8_t>(kBlock);
  // The reads inside the old build (their results 1 while they are in flight) and the run that
  // finishes the upgrade meanwhile.
  std::vector<std::thread> readers_;
  std::atomic<int> results_[kReads];
  std::vector<uint8_t> reads_[kReads];
  std::thread tool_;
  std::string finished_;
  int finishedStatus_ = -1;
};

// Reads of varnexa are inside the old build when the I/O is switched: the SAN answers reads of
// its LUN only once khost's clock, standing still, has moved 5 s on. The run that finishes the
// upgrade finds the old build with requests inside: the old build keeps its paths ("not
// finished", asked again) until the reads have ended, each with its data, and only then lets go
// of its paths and is unloaded. Before, it let go of its paths at once, and a read that then
// needed a path found none and ended with an I/O error.
TEST_F(UpgradeSafe, ReadsInsideTheOldBuildAtTheSwitchEndWithTheirDataBeforeItLetsGo) {
  lun_ = VlunLun(vluns_[0]);
  ASSERT_NE(lun_, UINT32_MAX);
  kh::BlockDevice* v = Open(vluns_[0]);
  ASSERT_NE(v, nullptr);
  std::vector<uint8_t> pattern(kReads * kBlock);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13 + 5);
  ASSERT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_WRITE, 0, pattern.data(), pattern.size()), 0);

  // A run that died once the new build saw the paths: both builds loaded, the old one working.
  int status = -1;
  setenv("VX_UPGRADE_TOOL_DIE_AFTER_STEP", "4", 1);
  Tool({"upgrade", Module("varnex_a")}, &status);
  unsetenv("VX_UPGRADE_TOOL_DIE_AFTER_STEP");
  EXPECT_EQ(status, -1) << "the run was not killed";
  ASSERT_EQ(State(), "state 24 working varnex_b");

  kh::clock_set_factor(0);
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("lun", Lun(), {{"latency_us", 5000000}, {"opcode", 0x02}}, &err), 0) << err;
  faulted_ = true;
  const auto faulted = [&] {
    uint64_t n = 0;
    for (const auto& d : LunDevices(lun_)) n += sansim::san_faulted(d.name);
    return n;
  };
  const uint64_t faultedBefore = faulted();
  for (int i = 0; i < kReads; ++i) {
    results_[i] = 1;
    reads_[i].assign(kBlock, 0);
    readers_.emplace_back([this, v, i] {
      results_[i] =
          kh::blkdev_issue_rw(v, kh::REQ_OP_READ, static_cast<uint64_t>(i) * (kBlock / 512), reads_[i].data(), kBlock);
    });
  }
  const auto ended = [&] {
    int n = 0;
    for (const auto& r : results_) n += r.load() != 1;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return faulted() >= faultedBefore + kReads; }))
      << faulted() - faultedBefore << " of " << kReads << " reads reached the SAN";
  EXPECT_EQ(ended(), 0);

  // The switch, as the dead run would have asked for it.
  for (const std::vector<std::string>& step : {std::vector<std::string>{"step", "26", "6543", "19"},
                                               std::vector<std::string>{"step", "25"}}) {
    const std::string answer = Tool(step, &status);
    ASSERT_EQ(answer.rfind("ok status", 0), 0u) << answer;
  }
  ASSERT_EQ(State(), "state 26 working varnex_a");

  tool_ = std::thread([this] { finished_ = Tool({"upgrade", Module("varnex_a")}, &finishedStatus_); });
  EXPECT_TRUE(WaitLog("requests still in flight, paths kept", 1, 60000)) << "the old build let go with reads inside";
  EXPECT_EQ(LogCount("{pre} mod clear path"), 0);
  EXPECT_EQ(ended(), 0);

  ASSERT_TRUE(StepUntil([&] { return ended() == kReads; }, kSecond, 20)) << ended() << " of " << kReads << " ended";
  for (std::thread& t : readers_) t.join();
  readers_.clear();
  for (int i = 0; i < kReads; ++i) {
    EXPECT_EQ(results_[i].load(), 0) << "read " << i;
    EXPECT_TRUE(std::equal(reads_[i].begin(), reads_[i].end(), pattern.begin() + i * kBlock)) << "read " << i;
  }
  kh::clock_set_factor(50.0);
  tool_.join();
  EXPECT_EQ(finishedStatus_, 0) << finished_;
  EXPECT_NE(finished_.find("upgraded varnex_b -> varnex_a"), std::string::npos) << finished_;
  EXPECT_EQ(LogCount("{pre} mod clear path"), 1);
  std::replace(loaded_.begin(), loaded_.end(), std::string("varnex_b"), std::string("varnex_a"));
  EXPECT_EQ(State(), "state 29 working varnex_a");
  Close(v);
}

// varnexa's LUN is unmapped while a read of it is held: the upgrade is refused, naming the vlun,
// before anything is loaded or started; the read is still held, and is served once the LUN is
// back. The same upgrade then goes through and every vlun answers.
TEST_F(UpgradeSafe, AVlunWithoutAWorkingPathIsNamedAndItsHeldReadEndsNormally) {
  ASSERT_EQ(Client({"setcfg", "iosuspensiontime", "600"}), "1024");
  lun_ = VlunLun(vluns_[0]);
  ASSERT_NE(lun_, UINT32_MAX);
  kh::BlockDevice* v = Open(vluns_[0]);
  ASSERT_NE(v, nullptr);
  std::vector<uint8_t> pattern(kBlock);
  for (size_t i = 0; i < kBlock; ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_WRITE, 0, pattern.data(), kBlock), 0);
  const std::string before = State();
  ASSERT_EQ(before, "state 29 working varnex_b");
  const std::vector<std::string> modules = ModuleNames();

  // The clock moves by steps only: the hold lasts however slowly this machine runs.
  kh::clock_set_factor(0);
  for (const auto& d : LunDevices(lun_))
    gone_.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)));
  std::string err;
  ASSERT_EQ(sansim::san_lun_map(Lun(), false, &err), 0) << err;
  unmapped_ = true;
  reader_ = std::thread([this, v] { result_ = kh::blkdev_issue_rw(v, kh::REQ_OP_READ, 0, got_.data(), kBlock); });
  ASSERT_TRUE(StepUntil([&] { return LogCount("start IO holdon") > 0; }, kSecond / 10, 300))
      << "the read of varnexa was not held";

  int status = -1;
  const std::string out = Tool({"upgrade", Module("varnex_a"), "--timeout", "20"}, &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(out.rfind("refused: vlun " + vluns_[0] + " (vlun ", 0), 0u) << out;
  EXPECT_NE(out.find(" has no working path: "), std::string::npos) << out;
  EXPECT_EQ(out.find('\n'), std::string::npos) << "the refusal is the only line: " << out;
  EXPECT_EQ(State(), before);
  EXPECT_EQ(ModuleNames(), modules);
  EXPECT_EQ(LogCount("OU_IocStartOnlineUpgrade"), 0) << "an upgrade was started";
  EXPECT_EQ(result_.load(), 1) << "the held read ended with the refusal";

  // The LUN returns: its new devices are attached and the held read is served through them.
  ASSERT_EQ(sansim::san_lun_map(Lun(), true, &err), 0) << err;
  ASSERT_NO_FATAL_FAILURE(Reattach());
  ASSERT_TRUE(StepUntil([&] { return result_.load() != 1; }, kSecond / 2, 120)) << "the held read did not end";
  reader_.join();
  EXPECT_EQ(result_.load(), 0);
  EXPECT_EQ(got_, pattern);
  Close(v);

  kh::clock_set_factor(50.0);
  const std::string again = Tool({"upgrade", Module("varnex_a")}, &status);
  EXPECT_EQ(status, 0) << again;
  EXPECT_NE(again.find("upgraded varnex_b -> varnex_a"), std::string::npos) << again;
  std::replace(loaded_.begin(), loaded_.end(), std::string("varnex_b"), std::string("varnex_a"));
  for (const std::string& name : vluns_) {
    kh::BlockDevice* b = Open(name);
    ASSERT_NE(b, nullptr);
    std::vector<uint8_t> buf(kBlock);
    EXPECT_EQ(kh::blkdev_issue_rw(b, kh::REQ_OP_READ, 0, buf.data(), kBlock), 0) << name;
    Close(b);
  }
}

// Arguments that are not UTF-8 text (a module path, the timeout, the sub-command's words, the
// verb itself), and text arguments of the wrong form, are refused before the control device is
// opened: no step reaches the base module, and its state and the loaded modules stay as they
// were. A path with a byte that is not UTF-8 used to make the tool abort after the upgrade's
// start, leaving the base module in state 22.
TEST_F(UpgradeSafe, ArgumentsThatAreNotTextOrNotOfTheirFormChangeNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string line;  // the whole output of a refusal ("" for a usage error, on standard error)
  };
  const std::string dir = std::string(VX_MODULE_DIR) + "/";
  const auto notText = [](int n, const std::string& shown, int byte) {
    return "refused: argument " + std::to_string(n) + " (\"" + shown + "\") is not UTF-8 text (byte " +
           std::to_string(byte) + "); nothing was changed";
  };
  const Case cases[] = {
      {"a stray byte in the module's name", {"upgrade", dir + "varnex_\xff.so"}, 1,
       notText(2, dir + "varnex_\\xff.so", static_cast<int>(dir.size()) + 8)},
      {"a cut sequence at the path's end", {"upgrade", dir + "varnex_a.so\xc3"}, 1,
       notText(2, dir + "varnex_a.so\\xc3", static_cast<int>(dir.size()) + 12)},
      {"an overlong slash", {"upgrade", dir + "\xc0\xafvarnex_a.so"}, 1,
       notText(2, dir + "\\xc0\\xafvarnex_a.so", static_cast<int>(dir.size()) + 1)},
      {"a surrogate", {"upgrade", "\xed\xa0\x80.so"}, 1, notText(2, "\\xed\\xa0\\x80.so", 1)},
      {"above U+10FFFF", {"upgrade", "\xf4\x90\x80\x80.so"}, 1, notText(2, "\\xf4\\x90\\x80\\x80.so", 1)},
      {"the timeout", {"upgrade", Module("varnex_a"), "--timeout", "5\xfe"}, 1, notText(4, "5\\xfe", 2)},
      {"the verb", {"upgr\xe4" "de", Module("varnex_a")}, 1, notText(1, "upgr\\xe4de", 5)},
      {"a sub-command's word", {"step", "21", "65\x80" "43"}, 1, notText(3, "65\\x8043", 3)},
      {"an empty module path", {"upgrade", ""}, 2, ""},
      {"a timeout that is no number", {"upgrade", Module("varnex_a"), "--timeout", "5s"}, 2, ""},
      {"a timeout of 0", {"upgrade", Module("varnex_a"), "--timeout", "0"}, 2, ""},
      {"a timeout past a day", {"upgrade", Module("varnex_a"), "--timeout", "86401"}, 2, ""},
      {"a sub-command that is not hexadecimal", {"step", "zz"}, 2, ""},
      {"a selector too wide", {"step", "21", "123456789"}, 2, ""},
  };
  const std::string before = State();
  ASSERT_EQ(before, "state 29 working varnex_b");
  const std::vector<std::string> modules = ModuleNames();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = -1;
    const std::string out = Tool(c.args, &status);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(State(), before);
    EXPECT_EQ(ModuleNames(), modules);
  }
  // Only the state questions above reached the base module.
  for (const char* step : {"OU_IocStartOnlineUpgrade", "rebuild path start", "set state {"})
    EXPECT_EQ(LogCount(step), 0) << step;
  // The same upgrade with its arguments whole goes through.
  int status = -1;
  const std::string out = Tool({"upgrade", Module("varnex_a"), "--timeout", "300"}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("upgraded varnex_b -> varnex_a"), std::string::npos) << out;
  std::replace(loaded_.begin(), loaded_.end(), std::string("varnex_b"), std::string("varnex_a"));
}

}  // namespace
}  // namespace upgradesafe
}  // namespace e2etest
