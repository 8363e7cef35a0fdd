// Data integrity through a vlun while paths fail: fio writes random blocks with crc32c checksums
// through the vlun's FUSE data file and verifies them, while one fault at a time is injected into
// the simulated SAN. Every scenario must end with no I/O error and no verify error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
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
      kill(fio_, SIGKILL);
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
                                      "--output-format=json",
                                      "--output=" + out_};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&fio_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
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
    const auto end = std::chrono::steady_clock::now() + limit;
    while (FioRunning() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(FioRunning()) << "fio still running";
    std::ifstream in(out_);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const auto brace = text.find('{');
    ASSERT_NE(brace, std::string::npos) << text;
    const nlohmann::json j = nlohmann::json::parse(text.substr(brace), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << text;
    for (const auto& job : j.at("jobs")) {
      EXPECT_EQ(job.at("error").get<int>(), 0) << text;
      EXPECT_GT(job.at("write").at("io_bytes").get<uint64_t>(), 0u);
      EXPECT_GT(job.at("read").at("io_bytes").get<uint64_t>(), 0u) << "verify pass";
    }
    EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << text;
  }
  // Runs `fault` while fio writes and verifies; fio must end clean.
  void Scenario(const FioJob& j, const std::function<void()>& fault) {
    ASSERT_NO_FATAL_FAILURE(StartFio(j));
    std::this_thread::sleep_for(100ms);  // I/O is flowing before the fault
    fault();
    ExpectFioClean();
  }
  // Links of the default SAN that carry the LUN of the vlun under test.
  std::vector<std::string> Links() const {
    std::vector<std::string> out;
    for (const auto& d : LunDevices(lun_)) out.push_back(d.link);
    return out;
  }
  // The link whose device of the LUN took the most writes so far: one that carries the I/O.
  std::string BusiestLink() const {
    std::string best;
    uint64_t most = 0;
    for (const auto& d : LunDevices(lun_)) {
      const uint64_t n = sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x01);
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
  // Writes reaching the LUN through the links of one controller since the last reset.
  uint64_t WritesVia(const std::string& ctrl) const {
    uint64_t n = 0;
    for (const auto& d : LunDevices(lun_))
      if (d.link.find("-" + ctrl) != std::string::npos)
        n += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x01);
    return n;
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

TEST_P(IntegrityBs, LinkFlaps) {
  Scenario(GetParam(), [&] {
    const std::string link = BusiestLink();
    while (FioRunning()) {
      Link(link, false);
      std::this_thread::sleep_for(50ms);
      Link(link, true);
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_GT(LogCount("failover path retry"), 0) << "the fault reached the I/O";
}

TEST_P(IntegrityBs, HostPortDown) {
  std::vector<std::string> down;
  Scenario(GetParam(), [&] {
    const std::string link = BusiestLink();
    const std::string hp = link.substr(0, link.find('-'));
    for (const std::string& l : Links())
      if (l.rfind(hp + "-", 0) == 0) {
        Link(l, false);
        down.push_back(l);
      }
  });
  for (const std::string& l : down) Link(l, true);
  EXPECT_GT(LogCount("failover path retry"), 0) << "the fault reached the I/O";
}

TEST_P(IntegrityBs, ControllerDownMovesIoToPartner) {
  const std::string work = WorkingController();
  ASSERT_FALSE(work.empty());
  const std::string partner = work == "A" ? "B" : "A";
  Scenario(GetParam(), [&] {
    Set("controller", "array0:" + work, {{"down", true}});
    sansim::san_counters_reset();
  });
  // Commands already on their way to the failed controller fail and go again through the partner.
  EXPECT_GT(WritesVia(partner), WritesVia(work));
  Clear("controller", "array0:" + work);
}

TEST_P(IntegrityBs, EveryNthCommandFailsOnOnePath) {
  std::string link;
  Scenario(GetParam(), [&] {
    link = BusiestLink();
    Set("link", link, {{"nvme_status", 0x006}, {"every", 5}});
  });
  Clear("link", link);
  EXPECT_GT(LogCount("failover path retry"), 0) << "the fault reached the I/O";
}

TEST_P(IntegrityBs, OnePathSlow) {
  std::string link;
  Scenario(GetParam(), [&] {
    link = BusiestLink();
    Set("link", link, {{"latency_us", 200000}});
    sansim::san_counters_reset();
  });
  Clear("link", link);
  uint64_t slow = 0;
  for (const auto& d : LunDevices(lun_))
    if (d.link == link) slow += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x01);
  EXPECT_GT(slow, 0u) << "the slow path carried writes";
}

TEST_P(IntegrityBs, OnePathHangsAndCommandTimeoutRetriesElsewhere) {
  std::string link;
  Scenario(GetParam(), [&] {
    link = BusiestLink();
    Set("link", link, {{"hang", true}});
    // The hung commands end at the device's command timeout (30 s of khost time).
    std::this_thread::sleep_for(100ms);
    kh::clock_step_ns(31ull * 1000000000ull);
  });
  Clear("link", link);
  // The timed-out commands were retried and their physical path degraded for timeouts.
  EXPECT_GT(LogCount("from VHBA fail"), 0) << "the fault reached the I/O";
  EXPECT_GT(LogCount("Physical path becomes timeout degrade"), 0);
}

// Every path of the LUN down for less than "iosuspensiontime" (60 s): the I/O is held and
// resumes on the paths when they come back.
TEST_P(IntegrityBs, AllPathsDownBrieflyHoldsIoThenResumes) {
  kh::clock_set_factor(5.0);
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
  for (int i = 0; i < 500 && pathInquiries() < before + LunDevices(lun_).size(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  Scenario(GetParam(), [&] {
    for (const std::string& l : Links()) Link(l, false);
    ASSERT_TRUE(WaitLog("start IO holdon", 1, 10000));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(FioRunning()) << "held, not failed";
    kh::clock_step_ns(20ull * 1000000000ull);
    EXPECT_TRUE(FioRunning()) << "still held";
    for (const std::string& l : Links()) Link(l, true);
    // The probes find the paths working again on their next rounds; the held I/O goes on then.
    // (Logical paths that follow their physical path back write no event of their own, so the
    // end of the hold is what shows it.) Up to 35 s: the 20 s down and this stay within the
    // 60 s hold.
    for (int i = 0; i < 70 && FioRunning() && LogCount("resume from IO holdon") == 0; ++i) {
      kh::clock_step_ns(500000000ull);
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_GT(LogCount("resume from IO holdon"), 0);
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
  kh::clock_set_factor(5.0);
  const uint32_t lun = VlunLun(vluns_[0]);
  ASSERT_NE(lun, UINT32_MAX);
  std::vector<std::string> links;
  for (const auto& d : LunDevices(lun)) links.push_back(d.link);
  kh::BlockDevice* v = Open(vluns_[0]);
  ASSERT_NE(v, nullptr);
  std::string err;
  for (const std::string& l : links) ASSERT_EQ(sansim::san_link_set(l, false, &err), 0) << err;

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
  ASSERT_TRUE(WaitLog("start IO holdon", 1, 10000));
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
