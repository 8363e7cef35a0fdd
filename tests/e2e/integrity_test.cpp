// Data integrity through a vlun while paths fail: fio writes random blocks with crc32c checksums
// through the vlun's FUSE data file and verifies them, while one fault at a time is injected into
// the simulated SAN. Every scenario must end with no I/O error and no verify error, and must show
// that the fault met fio's I/O: a fault is injected once fio's I/O reaches the LUN and is kept
// until a device of the faulted link counted a command that the fault acted on (or the driver
// logged a failover), whatever the load of the machine.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_road.h"
#include "khost/blk_mq.h"
#include "khost/clock.h"
#include "khost/log.h"

extern char** environ;

namespace e2etest {
namespace {

using namespace std::chrono_literals;

struct FioJob {
  std::string bs;
  int jobs;
  std::string size;  // per job; jobs write disjoint regions
};

// Stops khost's clock for its scope (only steps move it) and then lets it run as before.
class StoppedClock {
 public:
  StoppedClock() : factor_(kh::clock_factor()) { kh::clock_set_factor(0.0); }
  ~StoppedClock() { kh::clock_set_factor(factor_); }
  StoppedClock(const StoppedClock&) = delete;
  StoppedClock& operator=(const StoppedClock&) = delete;

 private:
  double factor_;
};

class Integrity : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    if (HasFatalFailure()) return;
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    if (access("/usr/bin/fio", X_OK) != 0) GTEST_SKIP() << "no fio";
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    if (kh::vdev_serve_start() != 0) GTEST_SKIP() << "FUSE mount refused";
    serving_ = true;
    file_ = root_ + "/vdev/" + vluns_[0];
    lun_ = VlunLun(vluns_[0]);
    ASSERT_NE(lun_, UINT32_MAX);
    for (int i = 0; i < 2000 && access(file_.c_str(), F_OK) != 0; ++i) usleep(1000);
    ASSERT_EQ(access(file_.c_str(), F_OK), 0) << file_;
  }
  void TearDown() override {
    if (fio_ > 0) {
      kill(-fio_, SIGKILL);  // fio with its job threads, also when paused
      waitpid(fio_, nullptr, 0);
    }
    if (serving_) kh::vdev_serve_stop();
    E2eRoad::TearDown();
  }

  // Starts fio on the vlun's file: random writes with crc32c, then the verify pass.
  void StartFio(const FioJob& j) {
    out_ = root_ + "/fio-" + j.bs + ".json";
    std::vector<std::string> words = {"/usr/bin/fio",
                                      "--name=integrity",
                                      "--filename=" + file_,
                                      "--direct=1",
                                      "--ioengine=psync",
                                      "--rw=randwrite",
                                      "--bs=" + j.bs,
                                      "--size=" + j.size,
                                      "--offset_increment=" + j.size,
                                      "--numjobs=" + std::to_string(j.jobs),
                                      "--verify=crc32c",
                                      "--verify_fatal=1",
                                      "--verify_state_save=0",
                                      "--group_reporting",
                                      // Jobs as threads of the one process: fio makes each job
                                      // process a session of its own, out of reach of a signal
                                      // to fio's process group, so only threads pause with it.
                                      "--thread",
                                      "--output-format=json",
                                      "--output=" + out_};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // In a process group of its own, so that a signal to the group reaches fio and nothing else.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = posix_spawn(&fio_, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    ASSERT_EQ(rc, 0);
  }
  // (Never with no fio: a process group of 0 would be the test's own.)
  void PauseFio() const {
    if (fio_ > 0) kill(-fio_, SIGSTOP);
  }
  void ResumeFio() const {
    if (fio_ > 0) kill(-fio_, SIGCONT);
  }
  bool FioRunning() {
    if (fio_ <= 0) return false;
    int st = 0;
    const pid_t r = waitpid(fio_, &st, WNOHANG);
    if (r == fio_) {
      status_ = st;
      fio_ = 0;
      return false;
    }
    return true;
  }
  // Waits for fio (at most `limit`) and checks that it saw no I/O error and no verify error.
  void ExpectFioClean(std::chrono::milliseconds limit = 60s) {
    ResumeFio();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (FioRunning() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(FioRunning()) << "fio still running";
    const nlohmann::json j = FioReport(out_);
    ASSERT_FALSE(j.is_discarded()) << "no report in " << out_;
    const std::string text = j.dump();
    for (const auto& job : j.at("jobs")) {
      EXPECT_EQ(job.at("error").get<int>(), 0) << text;
      EXPECT_GT(job.at("write").at("io_bytes").get<uint64_t>(), 0u);
      EXPECT_GT(job.at("read").at("io_bytes").get<uint64_t>(), 0u) << "verify pass";
    }
    EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << text;
  }
  // Polls `cond` while fio runs, at most `limit` of real time; its last answer.
  bool WaitWhileFio(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond() && FioRunning() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(2ms);
    return cond();
  }
  // Until fio's I/O reaches the LUN (a fault injected before would meet no I/O); fio is left
  // paused, so that however long the test then takes to inject the fault, fio has nearly all of
  // its I/O still to do when it goes on.
  void WaitIoFlowing() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool flowing = false;
    while (!flowing && FioRunning() && std::chrono::steady_clock::now() < end) {
      ResumeFio();
      std::this_thread::sleep_for(5ms);
      PauseFio();
      flowing = IoOn(AnyLink) > 0;
    }
    ASSERT_TRUE(flowing) << "fio's I/O reaches the LUN";
  }
  // Runs `fault` while fio writes and verifies; fio must end clean. The clock stands still from
  // the fault until `reached` shows that the I/O met it, so that no probe finds the fault first
  // and takes the faulted paths out of use before any I/O is sent there; `then` runs next, still
  // on the stopped clock. The counters start from 0 at the fault.
  void Scenario(const FioJob& j, const std::function<void()>& fault, const std::function<bool()>& reached,
                const std::function<void()>& then = [] {}) {
    ASSERT_NO_FATAL_FAILURE(StartFio(j));
    ASSERT_NO_FATAL_FAILURE(WaitIoFlowing());
    {
      StoppedClock stopped;
      sansim::san_counters_reset();
      ASSERT_NO_FATAL_FAILURE(fault());
      ResumeFio();
      ASSERT_TRUE(WaitWhileFio(reached)) << "the fault reached the I/O";
      ASSERT_NO_FATAL_FAILURE(then());
    }
    ExpectFioClean();
  }
  // Polls `cond`; while it does not hold, steps the clock by `step` after each 200 ms of real
  // time (a loaded machine may take that long to react), at most `steps` times.
  static bool StepUntil(const std::function<bool()>& cond, uint64_t step_ns, int steps) {
    for (int i = 0;; ++i) {
      for (int k = 0; k < 100 && !cond(); ++k) std::this_thread::sleep_for(2ms);
      if (cond()) return true;
      if (i == steps) return false;
      kh::clock_step_ns(step_ns);
    }
  }
  using LinkPick = std::function<bool(const std::string&)>;
  static bool AnyLink(const std::string&) { return true; }
  static LinkPick Is(const std::string& link) {
    return [link](const std::string& l) { return l == link; };
  }
  static LinkPick Of(const std::string& ctrl) {
    return [ctrl](const std::string& l) { return l.find("-" + ctrl) != std::string::npos; };
  }
  // Reads and writes of the LUN that its devices on the links `on` accepts took since the last
  // reset (a device counts a command when it takes it, also one it then fails).
  uint64_t IoOn(const LinkPick& on) const {
    uint64_t n = 0;
    for (const auto& d : LunDevices(lun_))
      if (on(d.link))
        n += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x01) +
             sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x02);
    return n;
  }
  // Commands of the LUN that a fault acted on there since the last reset.
  uint64_t FaultedOn(const LinkPick& on) const {
    uint64_t n = 0;
    for (const auto& d : LunDevices(lun_))
      if (on(d.link)) n += sansim::san_faulted(d.name);
    return n;
  }
  bool FailedOver() const { return LogCount("failover path retry") > 0; }
  // Links of the default SAN that carry the LUN of the vlun under test.
  std::vector<std::string> Links() const {
    std::vector<std::string> out;
    for (const auto& d : LunDevices(lun_)) out.push_back(d.link);
    return out;
  }
  // The link whose device of the LUN took the most I/O so far: one that carries the I/O.
  std::string BusiestLink() const {
    std::string best;
    uint64_t most = 0;
    for (const auto& d : LunDevices(lun_)) {
      const uint64_t n = IoOn(Is(d.link));
      if (best.empty() || n > most) {
        best = d.link;
        most = n;
      }
    }
    return best;
  }
  // The controller that works the LUN now ("A" or "B").
  std::string WorkingController() const {
    const nlohmann::json san = sansim::san_show();
    for (const auto& l : san.at("arrays").at(0).at("luns"))
      if (l.at("id").get<uint32_t>() == lun_) return l.at("work").get<std::string>();
    return "";
  }
  static void Set(const std::string& scope, const std::string& id, const nlohmann::json& fault) {
    std::string err;
    ASSERT_EQ(sansim::san_fault_set(scope, id, fault, &err), 0) << err;
  }
  static void Clear(const std::string& scope, const std::string& id) {
    std::string err;
    ASSERT_EQ(sansim::san_fault_clear(scope, id, &err), 0) << err;
  }
  static void Link(const std::string& link, bool up) {
    std::string err;
    ASSERT_EQ(sansim::san_link_set(link, up, &err), 0) << err;
  }

  std::string file_;
  std::string out_;
  uint32_t lun_ = 0;
  pid_t fio_ = 0;
  int status_ = 0;
  bool serving_ = false;
};

void PrintTo(const FioJob& j, std::ostream* os) { *os << j.jobs << "x" << j.bs; }

const FioJob k4k = {"4k", 4, "4m"};
const FioJob k64k = {"64k", 4, "16m"};

class IntegrityBs : public Integrity, public ::testing::WithParamInterface<FioJob> {};

// The link flaps while fio runs; the clock keeps running, so that the probes bring the path back
// after I/O failed it.
TEST_P(IntegrityBs, LinkFlaps) {
  ASSERT_NO_FATAL_FAILURE(StartFio(GetParam()));
  ASSERT_NO_FATAL_FAILURE(WaitIoFlowing());
  const std::string link = BusiestLink();
  ResumeFio();
  while (FioRunning()) {
    Link(link, false);
    std::this_thread::sleep_for(50ms);
    Link(link, true);
    std::this_thread::sleep_for(50ms);
  }
  ExpectFioClean();
  EXPECT_GT(FaultedOn(Is(link)), 0u) << "the fault reached the I/O";
  EXPECT_TRUE(FailedOver());
}

TEST_P(IntegrityBs, HostPortDown) {
  std::vector<std::string> down;
  const LinkPick is_down = [&](const std::string& l) { return std::find(down.begin(), down.end(), l) != down.end(); };
  Scenario(
      GetParam(),
      [&] {
        const std::string link = BusiestLink();
        const std::string hp = link.substr(0, link.find('-'));
        for (const std::string& l : Links())
          if (l.rfind(hp + "-", 0) == 0) {
            Link(l, false);
            down.push_back(l);
          }
      },
      [&] { return FaultedOn(is_down) > 0 || FailedOver(); });
  for (const std::string& l : down) Link(l, true);
  EXPECT_TRUE(FailedOver());
}

// Commands on their way to the failed controller fail and go again through the partner.
TEST_P(IntegrityBs, ControllerDownMovesIoToPartner) {
  const std::string work = WorkingController();
  ASSERT_FALSE(work.empty());
  const std::string partner = work == "A" ? "B" : "A";
  Scenario(
      GetParam(), [&] { Set("controller", "array0:" + work, {{"down", true}}); },
      [&] { return FaultedOn(Of(work)) > 0 || FailedOver(); });
  EXPECT_GT(IoOn(Of(partner)), 0u);
  Clear("controller", "array0:" + work);
}

TEST_P(IntegrityBs, EveryNthCommandFailsOnOnePath) {
  std::string link;
  Scenario(
      GetParam(),
      [&] {
        link = BusiestLink();
        Set("link", link, {{"nvme_status", 0x006}, {"every", 5}});
      },
      [&] { return FaultedOn(Is(link)) > 0; });
  Clear("link", link);
  EXPECT_TRUE(FailedOver());
}

TEST_P(IntegrityBs, OnePathSlow) {
  std::string link;
  Scenario(
      GetParam(),
      [&] {
        link = BusiestLink();
        Set("link", link, {{"latency_us", 200000}});
      },
      [&] { return FaultedOn(Is(link)) > 0; });  // the slow path carried I/O
  Clear("link", link);
}

TEST_P(IntegrityBs, OnePathHangsAndCommandTimeoutRetriesElsewhere) {
  std::string link;
  Scenario(
      GetParam(),
      [&] {
        link = BusiestLink();
        Set("link", link, {{"hang", true}});
      },
      [&] { return FaultedOn(Is(link)) > 0; },
      // The hung commands end at the device's command timeout (30 s of khost time).
      [] { kh::clock_step_ns(31ull * 1000000000ull); });
  Clear("link", link);
  // The timed-out commands were retried and their physical path degraded for timeouts.
  EXPECT_GT(LogCount("from VHBA fail"), 0);
  EXPECT_GT(LogCount("Physical path becomes timeout degrade"), 0);
}

// Every path of the LUN down for less than "iosuspensiontime" (60 s): the I/O is held and
// resumes on the paths when they come back. The clock moves by steps only, so the hold lasts
// 60 s of khost time however slowly the machine reacts.
TEST_P(IntegrityBs, AllPathsDownBrieflyHoldsIoThenResumes) {
  // The attach marked the array's interface information for its refresh (probing task 6, every
  // 10 s), which asks every path of the LUN once. The fault comes after that refresh, so that its
  // inquiries do not fail on the downed links and set the paths back by failures of their own.
  const auto pathInquiries = [&] {
    uint64_t n = 0;
    for (const auto& d : LunDevices(lun_)) n += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0xC2);
    return n;
  };
  const uint64_t before = pathInquiries();
  kh::clock_step_ns(11ull * 1000000000ull);
  ASSERT_TRUE(StepUntil([&] { return pathInquiries() >= before + LunDevices(lun_).size(); }, 1000000000ull, 10))
      << "the interface refresh asked every path";
  ASSERT_NO_FATAL_FAILURE(StartFio(GetParam()));
  ASSERT_NO_FATAL_FAILURE(WaitIoFlowing());
  {
    StoppedClock stopped;
    for (const std::string& l : Links()) Link(l, false);
    ResumeFio();
    // Within 15 s, so that the links come back before the SAN removes their devices (60 s).
    ASSERT_TRUE(StepUntil([&] { return LogCount("start IO holdon") > 0; }, 100000000ull, 150));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(FioRunning()) << "held, not failed";
    kh::clock_step_ns(10ull * 1000000000ull);
    EXPECT_TRUE(FioRunning()) << "still held";
    sansim::san_counters_reset();
    for (const std::string& l : Links()) Link(l, true);
    // The probes find the paths working again on their next rounds; the held I/O goes on then.
    // (Logical paths that follow their physical path back write no event of their own, so the
    // end of the hold is what shows it.)
    EXPECT_TRUE(StepUntil([&] { return LogCount("resume from IO holdon") > 0 && IoOn(AnyLink) > 0; },
                          500000000ull, 40));
  }
  ExpectFioClean();
}

INSTANTIATE_TEST_SUITE_P(Sizes, IntegrityBs, ::testing::Values(k4k, k64k),
                         [](const auto& info) { return "bs" + info.param.bs; });

// Every path of the LUN down for longer than "iosuspensiontime": the held I/O ends with an I/O
// error, nothing hangs, and I/O sent once a path is back succeeds.
class LongOutage : public E2eRoad {};

TEST_F(LongOutage, HeldIoFailsAfterSuspensionTimeAndNewIoSucceedsOnceAPathReturns) {
  // The links stay down for longer than the SAN's device loss timeout would allow; the devices
  // are kept, as a longer dev_loss_tmo keeps them on a real host.
  nlohmann::json san = sansim::san_default_desc();
  san["dev_loss_tmo"] = 3600;
  ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
  const uint32_t lun = VlunLun(vluns_[0]);
  ASSERT_NE(lun, UINT32_MAX);
  std::vector<std::string> links;
  for (const auto& d : LunDevices(lun)) links.push_back(d.link);
  kh::BlockDevice* v = Open(vluns_[0]);
  ASSERT_NE(v, nullptr);
  std::string err;
  for (const std::string& l : links) ASSERT_EQ(sansim::san_link_set(l, false, &err), 0) << err;

  // The clock moves by steps only while the I/O is held: the hold is 60 s of khost time however
  // slow the machine is.
  std::optional<StoppedClock> stopped(std::in_place);
  constexpr int kThreads = 4;
  std::atomic<int> done{0};
  std::vector<int> rc(kThreads, 1);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      alignas(4096) static thread_local uint8_t buf[4096];
      std::memset(buf, t, sizeof(buf));
      rc[t] = kh::blkdev_issue_rw(v, kh::REQ_OP_WRITE, 8ull * t, buf, sizeof(buf));
      done.fetch_add(1);
    });
  }
  bool held = false;
  for (int i = 0; i < 150 && !held; ++i) {
    held = WaitLog("start IO holdon", 1, 200);
    if (!held) kh::clock_step_ns(100000000ull);
  }
  ASSERT_TRUE(held);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(done.load(), 0) << "held while the suspension time runs";
  kh::clock_step_ns(61ull * 1000000000ull);
  for (int i = 0; i < 1000 && done.load() < kThreads; ++i) {
    kh::clock_step_ns(1000000000ull);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(done.load(), kThreads) << "held I/O must end";
  for (auto& w : writers) w.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(rc[t], -EIO) << t;
  stopped.reset();

  // A path comes back: new I/O succeeds once the probes found it working again.
  ASSERT_EQ(sansim::san_link_set(links.front(), true, &err), 0) << err;
  alignas(4096) static uint8_t out[4096], in[4096];
  std::memset(out, 0x5a, sizeof(out));
  int w = -1;
  for (int i = 0; i < 200 && w != 0; ++i) {
    w = kh::blkdev_issue_rw(v, kh::REQ_OP_WRITE, 64, out, sizeof(out));
    if (w != 0) kh::clock_step_ns(1000000000ull);
  }
  ASSERT_EQ(w, 0);
  ASSERT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_READ, 64, in, sizeof(in)), 0);
  EXPECT_EQ(std::memcmp(in, out, sizeof(in)), 0);
  for (const std::string& l : links) sansim::san_link_set(l, true, &err);
}

}  // namespace
}  // namespace e2etest
