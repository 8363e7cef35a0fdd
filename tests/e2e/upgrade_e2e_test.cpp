// Online replacement of the real driver by its other build, both ways, while fio writes with
// crc32c verification of a backlog through two vluns' FUSE data files: the upgrade program of the
// tests drives the base module's request and loads and unloads the modules through khost's
// control socket. fio must see no error, and the vluns, disks, paths and their states must be
// those from before; the paths that the old driver lets go of are not reported as failed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_road.h"
#include "khost/ctl.h"
#include "khost/host.h"
#include "khost/log.h"
#include "khost/module.h"
#include "khost/vdev.h"

namespace e2etest {
namespace {

using namespace std::chrono_literals;

class Upgrade : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    if (HasFatalFailure()) return;
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    if (access("/usr/bin/fio", X_OK) != 0) GTEST_SKIP() << "no fio";
    // The upgrade program loads and unloads the modules through the control socket.
    ASSERT_EQ(kh::ctl_start(), 0);
    ctl_ = true;
  }
  void TearDown() override {
    if (fio_ > 0) {
      kill(-fio_, SIGKILL);
      waitpid(fio_, nullptr, 0);
    }
    if (serving_) kh::vdev_serve_stop();
    if (ctl_) kh::ctl_stop();
    E2eRoad::TearDown();
  }

  // The road with `driver` working, and the vluns' data files served.
  void Build(const std::string& driver) {
    ASSERT_NO_FATAL_FAILURE(BuildRoad(nullptr, driver));
    if (kh::vdev_serve_start() != 0) GTEST_SKIP() << "FUSE mount refused";
    serving_ = true;
    for (int v = 0; v < 2; ++v) {
      files_.push_back(root_ + "/vdev/" + vluns_[v]);
      luns_.push_back(VlunLun(vluns_[v]));
      ASSERT_NE(luns_.back(), UINT32_MAX);
      for (int i = 0; i < 2000 && access(files_.back().c_str(), F_OK) != 0; ++i) usleep(1000);
      ASSERT_EQ(access(files_.back().c_str(), F_OK), 0) << files_.back();
    }
  }

  // fio on the first two vluns, two jobs each on their own regions: random writes with crc32c
  // that are read back and checked while the writing goes on, until it is stopped.
  void StartFio() {
    out_ = root_ + "/fio-upgrade.json";
    std::vector<std::string> words = {"/usr/bin/fio",
                                      "--direct=1",
                                      "--ioengine=psync",
                                      "--rw=randwrite",
                                      "--bs=4k",
                                      "--size=4m",
                                      "--offset_increment=4m",
                                      "--numjobs=2",
                                      "--verify=crc32c",
                                      "--verify_backlog=16",
                                      "--verify_fatal=1",
                                      "--verify_state_save=0",
                                      "--time_based",
                                      "--runtime=900",
                                      "--thread",
                                      "--output-format=json",
                                      "--output=" + out_};
    for (size_t v = 0; v < files_.size(); ++v) {
      words.push_back("--name=vlun" + std::to_string(v));
      words.push_back("--filename=" + files_[v]);
    }
    fio_ = SpawnInGroup(words);
    ASSERT_GT(fio_, 0);
  }
  bool FioRunning() {
    if (fio_ <= 0) return false;
    int st = 0;
    if (waitpid(fio_, &st, WNOHANG) == fio_) {
      status_ = st;
      fio_ = 0;
      return false;
    }
    return true;
  }
  // Reads and writes that reached the devices of a LUN since the last counter reset.
  static uint64_t IoOn(uint32_t lun) {
    uint64_t n = 0;
    for (const auto& d : LunDevices(lun))
      n += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x01) +
           sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x02);
    return n;
  }
  // Until fio's I/O reaches both LUNs (real time: fio and the driver's workers run on their own).
  void ExpectIoOnBoth() {
    sansim::san_counters_reset();
    const auto end = std::chrono::steady_clock::now() + 60s;
    while ((IoOn(luns_[0]) == 0 || IoOn(luns_[1]) == 0) && FioRunning() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    EXPECT_GT(IoOn(luns_[0]), 0u);
    EXPECT_GT(IoOn(luns_[1]), 0u);
  }
  // Ends fio and checks that neither writes nor verifying reads saw an error.
  void StopFioClean() {
    ASSERT_TRUE(FioRunning()) << "fio ended early";
    kill(fio_, SIGINT);  // fio ends its jobs, writes its report and exits with 128
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (FioRunning() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(FioRunning()) << "fio does not end";
    const nlohmann::json j = FioReport(out_);
    ASSERT_FALSE(j.is_discarded()) << "no report in " << out_;
    ASSERT_EQ(j.at("jobs").size(), 4u);
    for (const auto& job : j.at("jobs")) {
      EXPECT_EQ(job.at("error").get<int>(), 0) << job.dump();
      EXPECT_GT(job.at("write").at("io_bytes").get<uint64_t>(), 0u);
      EXPECT_GT(job.at("read").at("io_bytes").get<uint64_t>(), 0u) << "verified while writing";
    }
    EXPECT_TRUE(WIFEXITED(status_) && (WEXITSTATUS(status_) == 0 || WEXITSTATUS(status_) == 128)) << status_;
  }

  // The vluns with their disks, paths and states as the working driver reports them, without the
  // ids that each driver hands out itself.
  std::string Topology() const {
    const std::string raw = RunProgram(SAN_TOOL, {"show"});
    std::string out;
    std::istringstream in(raw);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("disk ", 0) == 0) {
        line = std::regex_replace(line, std::regex("^disk [0-9]+  vlun [0-9]+ "), "disk ");
      } else {
        line = std::regex_replace(line, std::regex(" p[0-9]+ "), " ");
        // A probe in flight shows on its path for a moment.
        line = std::regex_replace(line, std::regex("\\(checking\\)"), "");
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        std::sort(w.begin(), w.end());
        line.clear();
        for (const auto& x : w) line += x + " ";
      }
      out += line + "\n";
    }
    return out;
  }
  std::vector<std::string> VdevFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/vdev")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool Loaded(const std::string& name) {
    for (const kh::ModuleInfo& m : kh::module_list())
      if (m.name == name) return true;
    return false;
  }
  std::string Tool(const std::vector<std::string>& args) const { return RunProgram(UPGRADE_TOOL, args); }
  // The tool's output with its exit status.
  std::string Tool(const std::vector<std::string>& args, int* status) const {
    return RunProgram(UPGRADE_TOOL, args, status);
  }
  static std::string Module(const std::string& name) { return std::string(VX_MODULE_DIR) + "/" + name + ".so"; }

  // The whole upgrade from `from` to `to` under fio.
  void UpgradeUnderFio(const std::string& from, const std::string& to) {
    ASSERT_NO_FATAL_FAILURE(Build(from));
    const std::string before = Topology();
    ASSERT_NE(before.find("paths:"), std::string::npos) << before;
    const std::vector<std::string> files = VdevFiles();
    ASSERT_NO_FATAL_FAILURE(StartFio());
    ExpectIoOnBoth();
    const auto log = kh::dmesg();
    const uint64_t mark = log.empty() ? 0 : log.back().seq;

    int status = -1;
    const std::string out = Tool({"upgrade", Module(to)}, &status);
    EXPECT_EQ(status, 0) << out;
    ASSERT_NE(out.find("upgraded " + from + " -> " + to), std::string::npos) << out;
    std::replace(loaded_.begin(), loaded_.end(), from, to);
    EXPECT_TRUE(Loaded(to));
    EXPECT_FALSE(Loaded(from));
    EXPECT_EQ(Tool({"state"}), "state 29 working " + to);
    ExpectIoOnBoth();  // now through the new driver
    ASSERT_NO_FATAL_FAILURE(StopFioClean());

    EXPECT_EQ(VdevFiles(), files);
    // The new driver's probes report every path as it is: the same as before the upgrade.
    std::string after = Topology();
    for (int i = 0; i < 300 && after != before; ++i) {
      std::this_thread::sleep_for(100ms);
      after = Topology();
    }
    EXPECT_EQ(after, before);

    // The old driver let go of its paths, none of which failed, and its disks went at once;
    // nothing logged an error or a warning once the I/O was switched. One warning is the work
    // queue's own: a vlun's command check that is running as its disk goes cannot be killed
    // (the check itself sees the removal and ends), so each such refusal needs a check that ended.
    int failed = 0, degraded = 0, held = 0, removed = 0, slot0 = 0, slot1_gone = 0;
    int kill_refused = 0, check_ended = 0;
    bool switched = false;
    for (const kh::LogRecord& r : kh::dmesg(mark)) {
      const auto has = [&](const char* text) { return r.text.find(text) != std::string::npos; };
      failed += has("Physical path becomes failed");
      degraded += has("Physical path becomes") && has("degrade");
      held += has("start IO holdon");
      removed += has("Remove virtual disk");
      slot0 += has("GetExtModIndex {sucess},index =0");
      slot1_gone += has("Ext module index= 1 exit");
      switched = switched || has("sync data begin");
      if (!switched) continue;
      check_ended += has("is in removing stat, no longer to schedule");
      if (has("[WARN]") && has("Killing work") && has("from work queue {USIDefererdWkq} fail")) {
        ++kill_refused;
        continue;
      }
      if (has("[ERROR]") || has("[WARN]") || has("fail with ret")) ADD_FAILURE() << r.text;
    }
    EXPECT_LE(kill_refused, check_ended) << "a work that was not running could not be killed";
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(degraded, 0);
    EXPECT_EQ(held, 0) << "the old driver's disks are not held for paths";
    EXPECT_EQ(removed, 4) << "the old driver's disks";
    // The first driver takes slot 1; the new build came into slot 0 and the old one left slot 1.
    EXPECT_EQ(slot0, 1);
    EXPECT_EQ(slot1_gone, 1);
  }

  std::vector<std::string> files_;
  std::vector<uint32_t> luns_;
  std::string out_;
  pid_t fio_ = 0;
  int status_ = 0;
  bool serving_ = false;
  bool ctl_ = false;
};

TEST_F(Upgrade, FromBToAUnderFio) { UpgradeUnderFio("varnex_b", "varnex_a"); }

TEST_F(Upgrade, FromAToBUnderFio) { UpgradeUnderFio("varnex_a", "varnex_b"); }

// Refusals leave the old driver serving fio's I/O: the new build loaded before the upgrade began
// (the base module has no slot for it), a new build that cannot be loaded once it began (the tool
// ends the upgrade again), a request out of order. An upgrade afterwards still goes through.
TEST_F(Upgrade, NewDriverBeforeStartIsRefusedAndIoGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Build("varnex_b"));
  ASSERT_NO_FATAL_FAILURE(StartFio());
  ExpectIoOnBoth();
  std::string err;
  EXPECT_NE(Load("varnex_a", &err), 0);
  EXPECT_FALSE(Loaded("varnex_a"));
  EXPECT_EQ(Tool({"state"}), "state 29 working varnex_b");
  ExpectIoOnBoth();
  // A new build that cannot be loaded once the upgrade began: the tool ends the upgrade again.
  int status = -1;
  const std::string missing = Tool({"upgrade", root_ + "/varnex_a.so"}, &status);
  EXPECT_EQ(status, 1) << missing;
  EXPECT_NE(missing.find("refused: insmod varnex_a"), std::string::npos) << missing;
  EXPECT_EQ(Tool({"state"}), "state 29 working varnex_b");
  // A request out of order is refused as well, and changes nothing.
  EXPECT_EQ(Tool({"step", "25"}, &status).rfind("refused", 0), 0u);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Tool({"state"}), "state 29 working varnex_b");
  ExpectIoOnBoth();
  const std::string out = Tool({"upgrade", Module("varnex_a")}, &status);
  EXPECT_EQ(status, 0) << out;
  std::replace(loaded_.begin(), loaded_.end(), std::string("varnex_b"), std::string("varnex_a"));
  ExpectIoOnBoth();
  ASSERT_NO_FATAL_FAILURE(StopFioClean());
}

}  // namespace
}  // namespace e2etest
