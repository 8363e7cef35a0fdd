// Path statistics through the management library against the real driver in khost, the default
// SAN attached: the library measures vlun 0's paths over an interval that holds a known number of
// fio's reads, then, while fio reads at a fixed rate, a slow link and a link failing every tenth command show in the path figures,
// reads done once the driver stopped counting (70 s of khost's clock without a plain query) are not
// counted, a manual physical path check is started, and a degradation setting reaches the driver.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include "e2e_road.h"
#include "khost/clock.h"

extern char** environ;

namespace e2etest {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// One path of a "perf" line: disk:path:tpg:rIops:rKBps:wIops:wKBps:rRt.
struct PerfRow {
  uint32_t path, tpg;
  uint64_t rIops, rKB, wIops, wKB, rRt;
};

std::vector<uint64_t> Fields(const std::string& word) {
  std::vector<uint64_t> out;
  std::stringstream in(word);
  for (std::string f; std::getline(in, f, ':');) out.push_back(std::stoull(f));
  return out;
}

class UilStatE2e : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(root_ + "/etc/dozi_rod_uded.xml") << "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun/></vxcfg>\n";
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    // Rates are per second of real time and the driver stops counting after 70 s of its clock:
    // the clock runs at real speed here and is stepped where a test needs its time to pass.
    kh::clock_set_factor(1.0);
    lun_ = VlunLun(vluns_[0]);
    ASSERT_NE(lun_, UINT32_MAX);
  }
  void TearDown() override {
    if (fio_ > 0) {
      kill(-fio_, SIGKILL);
      waitpid(fio_, nullptr, 0);
    }
    if (serving_) kh::vdev_serve_stop();
    E2eRoad::TearDown();
  }
  std::string Lib(const std::vector<std::string>& args) const { return RunProgram(UIL_STAT_CLIENT, args); }

  // fio reading vlun 0's data file at 400 4 KiB reads a second, in a process group of its own,
  // with `depth` reads in flight at most.
  void StartFio(int depth) {
    ASSERT_NO_FATAL_FAILURE(SpawnFio(depth, {"--rate_iops=400", "--time_based", "--runtime=600",
                                             "--output=" + root_ + "/fio.out"}));
    if (IsSkipped()) return;
    const uint64_t start = LunReads();
    ASSERT_TRUE(WaitFor([&] { return LunReads() > start; })) << "fio's reads reach the LUN";
  }
  // fio reading 4 KiB blocks of vlun 0's data file with these further words (a skip without FUSE
  // or fio).
  void SpawnFio(int depth, const std::vector<std::string>& extra) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    if (access("/usr/bin/fio", X_OK) != 0) GTEST_SKIP() << "no fio";
    if (!serving_ && kh::vdev_serve_start() != 0) GTEST_SKIP() << "FUSE mount refused";
    serving_ = true;
    const std::string file = root_ + "/vdev/" + vluns_[0];
    ASSERT_TRUE(WaitFor([&] { return access(file.c_str(), F_OK) == 0; })) << file;
    std::vector<std::string> words = {"/usr/bin/fio", "--name=stat", "--filename=" + file, "--direct=1",
                                      "--ioengine=libaio", "--iodepth=" + std::to_string(depth), "--rw=randread", "--bs=4k", "--size=64m",
                                      "--thread"};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = posix_spawn(&fio_, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    ASSERT_EQ(rc, 0);
  }
  // What fio itself counted of its reads.
  struct FioCount {
    uint64_t ios = 0;
    uint64_t bytes = 0;
  };
  // One measurement of vlun 0's paths whose interval holds fio's 800 reads and nothing else: it
  // lasts as long as fio takes, however loaded the machine, and counts as one second.
  void GatedPerf(std::vector<PerfRow>* rows, FioCount* count) {
    const std::string gate = root_ + "/gate";
    ASSERT_TRUE(std::filesystem::create_directory(gate));
    // Every way out of here opens the gate, so that the measurement always ends.
    struct Opener {
      std::string wake;
      ~Opener() { std::ofstream(wake) << ""; }
    } opener{gate + "/wake"};
    auto perf = std::async(std::launch::async, [&] { return Lib({"perf", "0", "1", gate}); });
    ASSERT_TRUE(WaitFor([&] { return access((gate + "/asleep").c_str(), F_OK) == 0; })) << "the first sample";
    const std::string out = root_ + "/fio-count.json";
    ASSERT_NO_FATAL_FAILURE(SpawnFio(8, {"--number_ios=800", "--output-format=json", "--output=" + out}));
    if (IsSkipped()) return;
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(fio_, &status, WNOHANG) == fio_; }, 300s)) << "fio does not end";
    fio_ = 0;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const nlohmann::json j = FioReport(out);
    ASSERT_FALSE(j.is_discarded()) << "no report in " << out;
    const nlohmann::json& r = j.at("jobs").at(0).at("read");
    count->ios = r.at("total_ios").get<uint64_t>();
    count->bytes = r.at("io_bytes").get<uint64_t>();
    EXPECT_EQ(count->ios, 800u);
    std::ofstream(opener.wake) << "";
    *rows = Rows(perf.get());
  }
  // Ends fio and waits until the LUN takes no more of its reads.
  void StopFio() {
    if (fio_ > 0) {
      kill(-fio_, SIGKILL);
      waitpid(fio_, nullptr, 0);
      fio_ = 0;
    }
    uint64_t last = LunReads();
    ASSERT_TRUE(WaitFor([&] {
      std::this_thread::sleep_for(50ms);
      const uint64_t now = LunReads();
      const bool still = now == last;
      last = now;
      return still;
    })) << "fio's reads stop";
  }
  // Polls `cond` at most `limit` of real time.
  static bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    bool ok = cond();
    while (!ok && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
      ok = cond();
    }
    return ok;
  }
  // Reads of the LUN that its devices took, on one link or on all.
  uint64_t LunReads(const std::string& link = "") const {
    uint64_t n = 0;
    for (const auto& d : LunDevices(lun_))
      if (link.empty() || d.link == link) n += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x02);
    return n;
  }
  uint64_t FaultedOn(const std::string& link) const {
    uint64_t n = 0;
    for (const auto& d : LunDevices(lun_))
      if (d.link == link) n += sansim::san_faulted(d.name);
    return n;
  }
  std::string BusiestLink() const {
    std::string best;
    uint64_t most = 0;
    for (const auto& d : LunDevices(lun_)) {
      const uint64_t n = LunReads(d.link);
      if (best.empty() || n > most) {
        best = d.link;
        most = n;
      }
    }
    return best;
  }
  std::vector<PerfRow> Perf(uint32_t seconds) const { return Rows(Lib({"perf", "0", std::to_string(seconds)})); }
  static std::vector<PerfRow> Rows(const std::string& perf) {
    const std::vector<std::string> w = Words(perf);
    std::vector<PerfRow> rows;
    EXPECT_FALSE(w.empty());
    if (w.empty() || w[0] != "1024") return rows;
    for (size_t i = 1; i < w.size(); ++i) {
      const std::vector<uint64_t> f = Fields(w[i]);
      if (f.size() != 8) continue;
      rows.push_back({static_cast<uint32_t>(f[1]), static_cast<uint32_t>(f[2]), f[3], f[4], f[5], f[6], f[7]});
    }
    return rows;
  }
  // path -> the fields of a "rel" line after the path id.
  std::map<uint32_t, std::vector<uint64_t>> Rel(const char* type) const {
    std::map<uint32_t, std::vector<uint64_t>> out;
    const std::vector<std::string> w = Words(Lib({"rel", "0", type}));
    for (size_t i = 1; i < w.size(); ++i) {
      std::vector<uint64_t> f = Fields(w[i]);
      out[static_cast<uint32_t>(f[0])] = std::vector<uint64_t>(f.begin() + 1, f.end());
    }
    return out;
  }
  // The reads the driver counted on vlun 0's paths.
  uint64_t CountedReads() const {
    const std::vector<std::string> w = Words(Lib({"plain", "0"}));
    EXPECT_FALSE(w.empty());
    uint64_t n = 0;
    for (size_t i = 1; i < w.size(); ++i) n += Fields(w[i]).at(1);
    return n;
  }
  static void Fault(const std::string& link, const nlohmann::json& fault) {
    std::string err;
    ASSERT_EQ(sansim::san_fault_set("link", link, fault, &err), 0) << err;
  }
  static void Clear(const std::string& link) {
    std::string err;
    ASSERT_EQ(sansim::san_fault_clear("link", link, &err), 0) << err;
  }

  uint32_t lun_ = UINT32_MAX;
  pid_t fio_ = 0;
  bool serving_ = false;
};

TEST_F(UilStatE2e, MeasuredPathFiguresFollowTheReadsAndTheFaults) {
  // fio's reads inside a one-second measurement, all on the owner controller's paths: the path
  // figures add up to what fio counted.
  std::vector<PerfRow> rows;
  FioCount fio;
  ASSERT_NO_FATAL_FAILURE(GatedPerf(&rows, &fio));
  if (IsSkipped()) return;
  ASSERT_EQ(rows.size(), 8u);
  uint64_t iops = 0, kb = 0;
  std::set<uint32_t> busyTpgs;
  for (const PerfRow& r : rows) {
    iops += r.rIops;
    kb += r.rKB;
    EXPECT_EQ(r.wIops, 0u);
    EXPECT_EQ(r.wKB, 0u);
    if (r.rIops > 0) busyTpgs.insert(r.tpg);
  }
  EXPECT_EQ(iops, fio.ios);
  // Each path's figure drops its remainder below 1 KB.
  EXPECT_LE(kb, fio.bytes / 1000);
  EXPECT_GE(kb + rows.size(), fio.bytes / 1000);
  EXPECT_EQ(busyTpgs.size(), 1u) << "the array is not active-active";

  ASSERT_NO_FATAL_FAILURE(StartFio(8));

  // A link 20 ms slow: its path's read response time and its latest and largest latency.
  const std::string slow = BusiestLink();
  ASSERT_NO_FATAL_FAILURE(Fault(slow, {{"latency_us", 20000}}));
  ASSERT_TRUE(WaitFor([&] { return FaultedOn(slow) > 0; }));
  uint32_t slowPath = UINT32_MAX;
  for (const PerfRow& r : Perf(2))
    if (r.rIops > 0 && r.rRt >= 20) slowPath = r.path;
  ASSERT_NE(slowPath, UINT32_MAX) << "one path answers in 20 ms or more";
  const auto latency = Rel("0");
  ASSERT_EQ(latency.count(slowPath), 1u);
  EXPECT_GE(latency.at(slowPath).at(1), 20u) << "latest";
  EXPECT_GE(latency.at(slowPath).at(2), 20u) << "maximum";
  EXPECT_GE(latency.at(slowPath).at(3), 1u) << "average";
  ASSERT_NO_FATAL_FAILURE(Clear(slow));

  // Every tenth command of a link failing: that path counts failed I/O.
  const std::string failing = BusiestLink();
  ASSERT_NO_FATAL_FAILURE(Fault(failing, {{"nvme_status", 0x006}, {"every", 10}}));
  uint64_t errors = 0;
  EXPECT_TRUE(WaitFor([&] {
    errors = 0;
    for (const auto& [path, f] : Rel("1")) errors += f.at(0);
    return errors > 0;
  })) << "failed reads counted on their path";
  ASSERT_NO_FATAL_FAILURE(Clear(failing));
}

TEST_F(UilStatE2e, ReadsAfterSeventySecondsWithoutAPlainQueryAreNotCounted) {
  ASSERT_NO_FATAL_FAILURE(StartFio(1));
  ASSERT_NO_FATAL_FAILURE(StopFio());
  const uint64_t before = CountedReads();  // counting on from here
  // 70 s of khost's clock without a plain query switch counting off; the steps give the driver's
  // task thread its turns.
  for (int s = 0; s < 80; ++s) {
    kh::clock_step_ns(1000000000ull);
    std::this_thread::sleep_for(10ms);
  }
  uint64_t lun = LunReads();
  ASSERT_NO_FATAL_FAILURE(StartFio(1));
  ASSERT_TRUE(WaitFor([&] { return LunReads() >= lun + 200; }));
  ASSERT_NO_FATAL_FAILURE(StopFio());
  const uint64_t after = CountedReads();
  EXPECT_EQ(after, before) << "reads of a switched-off driver";
  // That query switched counting on again.
  lun = LunReads();
  ASSERT_NO_FATAL_FAILURE(StartFio(1));
  ASSERT_TRUE(WaitFor([&] { return LunReads() >= lun + 200; }));
  ASSERT_NO_FATAL_FAILURE(StopFio());
  EXPECT_GE(CountedReads(), after + 200);
}

TEST_F(UilStatE2e, PhysicalPathCheckAndDegradationSetting) {
  const std::vector<std::string> ids = Words(Lib({"phypaths", "0"}));
  ASSERT_GE(ids.size(), 2u);
  ASSERT_EQ(ids[0], "1024");
  EXPECT_EQ(Lib({"check", ids[1]}), "1024 200");
  EXPECT_TRUE(WaitLog("try to start detecting of phypath {" + ids[1] + "}, set start type to {22}.", 1));
  EXPECT_EQ(Lib({"check", "9999"}), "1030 201");
  std::ifstream oper(root_ + "/opt/Varnex_NVMe/log/oper_log");
  std::stringstream log;
  log << oper.rdbuf();
  EXPECT_THAT(log.str(), HasSubstr("Send path(path id = " + ids[1] + ")health check conmand] "));
  EXPECT_THAT(log.str(), HasSubstr("Send path(path id = 9999)health check conmand] "));

  EXPECT_EQ(Lib({"todtime", "600"}), "1024");
  std::ifstream xml(root_ + "/etc/dozi_rod_uded.xml");
  std::stringstream text;
  text << xml.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("<tod_time>600</tod_time>"));
  EXPECT_TRUE(WaitLog("reliability cfg [tod_time] changed to [600]", 1));
  EXPECT_EQ(Lib({"todtime", "59"}), "1030");
}

}  // namespace
}  // namespace e2etest
