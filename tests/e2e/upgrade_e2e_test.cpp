// Online replacement of the real driver by its other build, both ways, while fio writes with
// crc32c verification of a backlog through two vluns' FUSE data files: the upgrade program of the
// tests drives the base module's request and loads and unloads the modules through khost's
// control socket. fio must see no error, and the vluns, disks, paths and their states must be
// those from before; the paths that the old driver lets go of are not reported as failed.
// Without fio: a run of the program killed at each step and run again, how the restart of a
// running management daemon ends an upgrade, one upgrade at a time, and the upgrades refused
// before anything is loaded or unloaded.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_road.h"
#include "other_user_lock.h"
#include "khost/blk_mq.h"
#include "khost/ctl.h"
#include "khost/host.h"
#include "khost/log.h"
#include "khost/module.h"
#include "khost/vdev.h"

namespace e2etest {
namespace {

using namespace std::chrono_literals;

// The road with khost's control socket, through which the upgrade program loads and unloads the
// modules, and the program itself.
class UpgradeHost : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(kh::ctl_start(), 0);
    ctl_ = true;
    // The control device lets group root in, as a host's udev rule does: a user of that group
    // reaches the driver, which refuses it every step.
    ASSERT_EQ(kh::node_mode_set("tarq_plus", 0660), 0);
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  }
  void TearDown() override {
    kh::node_mode_set("tarq_plus", 0600);
    if (ctl_) kh::ctl_stop();
    E2eRoad::TearDown();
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
  // The new driver's probes report every path as it is: waits until the topology is `before`.
  std::string TopologyBecomes(const std::string& before) const {
    std::string now = Topology();
    for (int i = 0; i < 300 && now != before; ++i) {
      std::this_thread::sleep_for(100ms);
      now = Topology();
    }
    return now;
  }
  static bool Loaded(const std::string& name) {
    for (const kh::ModuleInfo& m : kh::module_list())
      if (m.name == name) return true;
    return false;
  }
  std::string Tool(const std::vector<std::string>& args) const {
    int status = -1;
    const std::string out = Tool(args, &status);
    return status == 0 ? out : "";
  }
  // The tool's output with its exit status (the tests' user is root or khost's own, whose changes
  // the driver takes).
  std::string Tool(const std::vector<std::string>& args, int* status) const {
    return RunProgram(UPGRADE_TOOL, args, status);
  }
  static std::string Module(const std::string& name) { return std::string(VX_MODULE_DIR) + "/" + name + ".so"; }
  // The working build after an upgrade is the one the fixture unloads at the end.
  void Swapped(const std::string& from, const std::string& to) {
    std::replace(loaded_.begin(), loaded_.end(), from, to);
  }

  bool ctl_ = false;
};

class Upgrade : public UpgradeHost {
 protected:
  void SetUp() override {
    UpgradeHost::SetUp();
    if (HasFatalFailure()) return;
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    if (access("/usr/bin/fio", X_OK) != 0) GTEST_SKIP() << "no fio";
  }
  void TearDown() override {
    if (fio_ > 0) {
      kill(-fio_, SIGKILL);
      waitpid(fio_, nullptr, 0);
    }
    if (serving_) kh::vdev_serve_stop();
    UpgradeHost::TearDown();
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

  std::vector<std::string> VdevFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/vdev")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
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
    Swapped(from, to);
    EXPECT_TRUE(Loaded(to));
    EXPECT_FALSE(Loaded(from));
    EXPECT_EQ(Tool({"state"}), "state 29 working " + to);
    ExpectIoOnBoth();  // now through the new driver
    ASSERT_NO_FATAL_FAILURE(StopFioClean());

    EXPECT_EQ(VdevFiles(), files);
    // The new driver's probes report every path as it is: the same as before the upgrade.
    EXPECT_EQ(TopologyBecomes(before), before);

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
};

TEST_F(Upgrade, FromBToAUnderFio) { UpgradeUnderFio("varnex_b", "varnex_a"); }

TEST_F(Upgrade, FromAToBUnderFio) { UpgradeUnderFio("varnex_a", "varnex_b"); }

// Refusals leave the old driver serving fio's I/O: the new build loaded before the upgrade began
// (the base module has no slot for it), a new build that cannot be loaded once it began (the tool
// ends the upgrade again), a request out of order, the start and the clear path of the working
// build sent by a user other than root. An upgrade afterwards still goes through.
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
  if (geteuid() == 0) {
    for (const std::vector<std::string>& step : {std::vector<std::string>{"21"}, {"24", "6543"}}) {
      std::vector<std::string> words = {"--reuid=65534", "--regid=0", "--clear-groups", UPGRADE_TOOL, "step"};
      words.insert(words.end(), step.begin(), step.end());
      const std::string out = RunProgram("/usr/bin/setpriv", words, &status);
      EXPECT_EQ(status, 1) << out;
      EXPECT_EQ(out.rfind("refused status 0", 0), 0u) << out;
      EXPECT_EQ(LogCount("sub-command {" + std::to_string(std::stoul(step[0], nullptr, 16)) + "} of pid"), 1);
    }
    EXPECT_EQ(Tool({"state"}), "state 29 working varnex_b");
    ExpectIoOnBoth();
  }
  const std::string out = Tool({"upgrade", Module("varnex_a")}, &status);
  EXPECT_EQ(status, 0) << out;
  Swapped("varnex_b", "varnex_a");
  ExpectIoOnBoth();
  ASSERT_NO_FATAL_FAILURE(StopFioClean());
}

// Upgrades through the program without fio: one killed at each step and run again, and the
// management daemon's restart. The daemon is the pid file's lock, held by this process, and the
// service manager a stand-in script under the root that records how it was called.
class UpgradeRun : public UpgradeHost {
 protected:
  void TearDown() override {
    if (pid_lock_ >= 0) close(pid_lock_);
    unsetenv("VX_UPGRADE_TOOL_DIE_AFTER_STEP");
    unsetenv("VX_WAIT_SERVICE_RESTART_MS");
    UpgradeHost::TearDown();
  }
  void HoldDaemonPidFile() {
    pid_lock_ = open((root_ + "/run/vxService_plus.pid").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(pid_lock_, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(pid_lock_, F_SETLK, &lock), 0);
  }
  // The service manager: records its words in systemctl.calls, then runs `then`.
  void Systemctl(const std::string& then) {
    std::filesystem::create_directories(root_ + "/usr/bin");
    const std::string path = root_ + "/usr/bin/systemctl";
    std::ofstream(path) << "#!/bin/bash\necho \"$@\" >>'" << root_ << "/systemctl.calls'\n" << then << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  std::string SystemctlCalls() const {
    std::ifstream in(root_ + "/systemctl.calls");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Whether a process runs whose first word is `name`.
  static bool Running(const std::string& name) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream in(e.path() / "cmdline");
      std::string first;
      if (std::getline(in, first, '\0') && first == name) return true;
    }
    return false;
  }
  // Changes the product of the array's rule in the main configuration file and its backup.
  void SetRuleProduct(const std::string& from, const std::string& to) {
    for (const std::string& file : {root_ + "/etc/vx_plus.conf", root_ + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak"}) {
      std::ifstream in(file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string was = "product_id = \"" + from + "\"";
      const size_t at = text.find(was);
      ASSERT_NE(at, std::string::npos) << file;
      text.replace(at, was.size(), "product_id = \"" + to + "\"");
      std::ofstream(file) << text;
    }
  }
  // One block read through every vlun.
  void ReadEveryVlun() {
    for (const std::string& name : vluns_) {
      kh::BlockDevice* b = Open(name);
      ASSERT_NE(b, nullptr);
      std::vector<char> buf(4096);
      EXPECT_EQ(kh::blkdev_issue_rw(b, kh::REQ_OP_READ, 0, buf.data(), buf.size()), 0) << name;
      Close(b);
    }
  }
  // The tool, killed right after its step line `die`.
  std::string KilledTool(const std::vector<std::string>& args, int die) {
    setenv("VX_UPGRADE_TOOL_DIE_AFTER_STEP", std::to_string(die).c_str(), 1);
    int status = 0;
    const std::string out = Tool(args, &status);
    unsetenv("VX_UPGRADE_TOOL_DIE_AFTER_STEP");
    EXPECT_EQ(status, -1) << "not killed: " << out;
    return out;
  }

  std::string LockFile() const { return root_ + "/run/vx_upgrade_tool.lock"; }
  std::vector<std::string> ModuleNames() const {
    std::vector<std::string> names;
    for (const kh::ModuleInfo& m : kh::module_list()) names.push_back(m.name);
    return names;
  }

  int pid_lock_ = -1;
};

// A run killed after a step leaves the base module out of its normal state, some times with both
// builds loaded (states no step line ends in are reached from there by single sub-commands, as the
// run would have gone on: a switch the run asked for ends in the base module after its death). The
// I/O goes on through the build that carried it, and the same upgrade run again ends what was left
// (rolled back before the switch of the I/O, finished after it) and upgrades: one build works, the
// base module is normal, every vlun has its paths as before (the lock file the killed run leaves
// holds it off no more). The note of the daemon's restart is there from just before the switch
// is asked for, and gone after the upgrade. The cases go back and forth between the two builds on
// one road.
TEST_F(UpgradeRun, KilledAtAnyStepTheSameUpgradeRunAgainEndsWithOneWorkingBuild) {
  struct Case {
    const char* left;
    int die;                                      // the step line after which the run dies
    std::vector<std::vector<std::string>> steps;  // sub-commands after it
    uint32_t state;  // the base module's upgrade state it leaves
    bool both;       // both builds loaded
    bool note;       // the note of the daemon's restart is kept
  };
  const Case cases[] = {
      {"started", 1, {}, 22, false, false},
      {"new build loaded", 2, {}, 22, true, false},
      {"devices handed to the new build", 3, {}, 24, true, false},
      {"paths and vluns checked", 4, {}, 24, true, true},
      {"about to synchronise", 4, {{"26", "6543", "19"}}, 25, true, true},
      {"switched after the run died", 4, {{"26", "6543", "19"}, {"25"}}, 26, true, true},
      {"rolling back: new paths cleared", 3, {{"24", "7689"}}, 30, true, false},
      {"rolling back: new paths gone", 3, {{"24", "7689"}, {"26", "6543", "1f"}}, 31, true, false},
      {"rolling back: new build to go", 3, {{"24", "7689"}, {"26", "6543", "20"}}, 32, true, false},
      {"I/O switched", 5, {}, 26, true, true},
      {"old build let go of its paths", 6, {}, 27, true, true},
      {"old build to go", 6, {{"26", "6543", "1c"}}, 28, true, true},
  };
  const std::string note = root_ + "/run/vx_upgrade_tool.restart";
  ASSERT_NO_FATAL_FAILURE(BuildRoad(nullptr, "varnex_b"));
  const std::string before = Topology();
  ASSERT_NE(before.find("paths:"), std::string::npos) << before;
  std::string from = "varnex_b";
  std::string to = "varnex_a";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    const std::string left = std::to_string(c.state);
    KilledTool({"upgrade", Module(to)}, c.die);
    EXPECT_EQ(access(LockFile().c_str(), F_OK), 0);
    for (const auto& step : c.steps) {
      std::vector<std::string> args = {"step"};
      args.insert(args.end(), step.begin(), step.end());
      // A switch held off by a request inside the barrier answers "try again" (46), and is asked
      // again as the run would have.
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      std::string answer = Tool(args);
      while (answer.rfind("ok status 46 ", 0) == 0 && std::chrono::steady_clock::now() < until) answer = Tool(args);
      EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer;
    }
    EXPECT_EQ(Tool({"state"}).rfind("state " + left + " working ", 0), 0u) << Tool({"state"});
    EXPECT_TRUE(Loaded(from));
    EXPECT_EQ(Loaded(to), c.both);
    EXPECT_EQ(access(note.c_str(), F_OK) == 0, c.note);
    ASSERT_NO_FATAL_FAILURE(ReadEveryVlun());
    // Another upgrade does not start on top of it; the same one ends it and goes through.
    int status = -1;
    const std::string out = Tool({"upgrade", Module(to)}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("an upgrade was left in state " + left), std::string::npos) << out;
    EXPECT_NE(out.find("upgraded " + from + " -> " + to), std::string::npos) << out;
    EXPECT_EQ(Tool({"state"}), "state 29 working " + to);
    EXPECT_TRUE(Loaded(to));
    EXPECT_FALSE(Loaded(from));
    EXPECT_NE(access(note.c_str(), F_OK), 0);
    Swapped(from, to);
    EXPECT_EQ(TopologyBecomes(before), before);
    ASSERT_NO_FATAL_FAILURE(ReadEveryVlun());
    if (HasFailure()) break;
    std::swap(from, to);
  }
}

// A run killed while khost loads the new build can leave that build loaded after the upgrade it
// was loaded for has been ended: here the run died after its start, the build then came up in the
// new build's slot, and the base module was put back in its normal state (as a later run that
// found one build in the slots did). The same upgrade run again unloads that build and upgrades;
// before, every later upgrade was refused because khost had the build loaded already.
TEST_F(UpgradeRun, ABuildLoadedForARunThatDiedIsUnloadedByTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad(nullptr, "varnex_b"));
  const std::string before = Topology();
  KilledTool({"upgrade", Module("varnex_a")}, 1);
  std::string err;
  ASSERT_EQ(kh::module_load(Module("varnex_a"), &err), 0) << err;
  EXPECT_EQ(Tool({"step", "26", "6543", "1d"}).rfind("ok", 0), 0u);
  EXPECT_EQ(Tool({"state"}), "state 29 working varnex_b");
  int status = -1;
  const std::string out = Tool({"upgrade", Module("varnex_a")}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("varnex_a was loaded by a run that did not end and carries no I/O"), std::string::npos) << out;
  EXPECT_NE(out.find("upgraded varnex_b -> varnex_a"), std::string::npos) << out;
  EXPECT_EQ(Tool({"state"}), "state 29 working varnex_a");
  EXPECT_FALSE(Loaded("varnex_b"));
  Swapped("varnex_b", "varnex_a");
  EXPECT_EQ(TopologyBecomes(before), before);
  ASSERT_NO_FATAL_FAILURE(ReadEveryVlun());
}

// With a management daemon running, an upgrade ends as the restart of the daemon after the switch
// ends: a restart that fails, or one that does not end within the wait (shortened here) and is
// killed with the service manager's process group, is a failure (exit 3, no "upgraded") although
// the new build carries the I/O alone.
TEST_F(UpgradeRun, TheDaemonRestartAfterTheSwitchDecidesTheOutcome) {
  struct Case {
    const char* then;   // what the service manager does after recording its call
    const char* wait;   // VX_WAIT_SERVICE_RESTART_MS, or nullptr
    int status;
    const char* line;
  };
  // The hung one, named for this root, whether or not it got as far as its sleep before the kill.
  const std::string hung = "vx-hung-restart " + root_;
  const Case cases[] = {
      {"exit 0", nullptr, 0, "  management daemon restarted: the user configuration goes to "},
      {"exit 1", nullptr, 3, "failed: the management daemon was not restarted (systemctl exit status 1): "},
      {"exec -a 'HUNG' sleep 1000", "300", 3,
       "failed: the management daemon was not restarted (systemctl did not end within 300 ms and was killed): "},
  };
  ASSERT_NO_FATAL_FAILURE(BuildRoad(nullptr, "varnex_b"));
  ASSERT_NO_FATAL_FAILURE(HoldDaemonPidFile());
  std::string from = "varnex_b";
  std::string to = "varnex_a";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    std::remove((root_ + "/systemctl.calls").c_str());
    // Each case starts as after a finished upgrade: a restart the case before still owes is
    // the last test's.
    std::remove((root_ + "/run/vx_upgrade_tool.restart").c_str());
    ASSERT_NO_FATAL_FAILURE(Systemctl(std::regex_replace(c.then, std::regex("HUNG"), hung)));
    if (c.wait != nullptr) setenv("VX_WAIT_SERVICE_RESTART_MS", c.wait, 1);
    int status = -1;
    const std::string out = Tool({"upgrade", Module(to)}, &status);
    unsetenv("VX_WAIT_SERVICE_RESTART_MS");
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(std::string(c.line) + to), std::string::npos) << out;
    EXPECT_EQ(out.find("upgraded") != std::string::npos, c.status == 0) << out;
    // (The hung one may be killed before it wrote its words.)
    if (c.wait == nullptr) {
      EXPECT_EQ(SystemctlCalls(), "restart vxService_plus\n");
    }
    EXPECT_EQ(Tool({"state"}), "state 29 working " + to);
    EXPECT_FALSE(Loaded(from));
    Swapped(from, to);
    std::swap(from, to);
  }
  EXPECT_FALSE(Running(hung)) << "the hung service manager outlived the wait";
}

// A daemon runs: an upgrade that is rolled back does not touch it; one killed after the switch is
// finished by the next run, which restarts the daemon for the build that now carries the I/O.
TEST_F(UpgradeRun, TheDaemonIsRestartedOnlyWhenANewBuildCarriesTheIo) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad(nullptr, "varnex_b"));
  ASSERT_NO_FATAL_FAILURE(HoldDaemonPidFile());
  ASSERT_NO_FATAL_FAILURE(Systemctl("exit 0"));
  // The new build reads the array's rule at its load: narrowed to another product, it takes no
  // LUN over, and the upgrade is rolled back once the wait for its paths is over.
  SetRuleProduct("VX5600", "VX0000");
  int status = -1;
  std::string out = Tool({"upgrade", Module("varnex_a"), "--timeout", "2"}, &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("  rolling back: varnex_a does not see the paths and vluns that varnex_b sees"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("management daemon"), std::string::npos) << out;
  EXPECT_EQ(SystemctlCalls(), "");
  EXPECT_EQ(Tool({"state"}), "state 29 working varnex_b");
  EXPECT_FALSE(Loaded("varnex_a"));
  SetRuleProduct("VX0000", "VX5600");

  out = KilledTool({"upgrade", Module("varnex_a")}, 5);
  EXPECT_NE(out.find("  I/O switched to varnex_a"), std::string::npos) << out;
  EXPECT_EQ(SystemctlCalls(), "");
  out = Tool({"upgrade", Module("varnex_a")}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("  management daemon restarted: the user configuration goes to varnex_a"), std::string::npos)
      << out;
  EXPECT_NE(out.find("upgraded varnex_b -> varnex_a"), std::string::npos) << out;
  EXPECT_EQ(SystemctlCalls(), "restart vxService_plus\n");
  EXPECT_EQ(Tool({"state"}), "state 29 working varnex_a");
  Swapped("varnex_b", "varnex_a");

  // A restart that failed after the old build was gone leaves the base module as a finished
  // upgrade does: the same upgrade run again still owes the restart, and does it once.
  ASSERT_NO_FATAL_FAILURE(Systemctl("exit 1"));
  out = Tool({"upgrade", Module("varnex_b")}, &status);
  EXPECT_EQ(status, 3) << out;
  EXPECT_EQ(Tool({"state"}), "state 29 working varnex_b");
  Swapped("varnex_a", "varnex_b");
  ASSERT_NO_FATAL_FAILURE(Systemctl("exit 0"));
  std::remove((root_ + "/systemctl.calls").c_str());
  out = Tool({"upgrade", Module("varnex_b")}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("an upgrade to varnex_b was left before the management daemon's restart"), std::string::npos)
      << out;
  EXPECT_NE(out.find("upgraded varnex_a -> varnex_b"), std::string::npos) << out;
  EXPECT_EQ(SystemctlCalls(), "restart vxService_plus\n");
  out = Tool({"upgrade", Module("varnex_b")}, &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("refused: varnex_b is already the working driver"), std::string::npos) << out;
  EXPECT_EQ(SystemctlCalls(), "restart vxService_plus\n");
}

// Two runs at once: the first is held in its daemon restart (the service manager waits for a
// file the test makes), so it holds the lock past the switch and the release of the old build.
// The second ends at once, naming the first, and neither loads, unloads nor restarts anything;
// the first then upgrades. A lock file another user could open, on which that user holds a lock,
// holds no upgrade off: the run makes it root's alone and upgrades.
TEST_F(UpgradeRun, OneUpgradeAtATime) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad(nullptr, "varnex_b"));
  ASSERT_NO_FATAL_FAILURE(HoldDaemonPidFile());
  const std::string go = root_ + "/go";
  ASSERT_NO_FATAL_FAILURE(Systemctl("until [ -e '" + go + "' ]; do sleep 0.05; done"));
  const std::string firstOut = root_ + "/first.out";
  std::vector<std::string> words = {"/usr/bin/env", "VARNEX_ROOT=" + root_, "VX_WAIT_SERVICE_RESTART_MS=600000",
                                    "/bin/sh", "-c", "exec \"$@\" >\"$0\"", firstOut};
  words.insert(words.end(), {UPGRADE_TOOL, "upgrade", Module("varnex_a")});
  const pid_t first = SpawnInGroup(words);  // every word execs the next: the pid is the tool's
  ASSERT_GT(first, 0);
  int firstStatus = -1;
  const auto firstEnded = [&] { return waitpid(first, &firstStatus, WNOHANG) == first; };
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (SystemctlCalls().empty() && !(ended = firstEnded()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ended) << "the first run ended before its daemon restart";
  EXPECT_EQ(SystemctlCalls(), "restart vxService_plus\n");
  const std::vector<std::string> modules = ModuleNames();

  for (const char* to : {"varnex_a", "varnex_b"}) {
    int status = -1;
    const std::string out = Tool({"upgrade", Module(to)}, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, "refused: another upgrade is running (pid " + std::to_string(first) + ")");
  }
  EXPECT_EQ(ModuleNames(), modules);
  EXPECT_EQ(SystemctlCalls(), "restart vxService_plus\n");

  std::ofstream(go) << "";
  while (!ended && !(ended = firstEnded()) && std::chrono::steady_clock::now() < deadline + 60s)
    std::this_thread::sleep_for(10ms);
  if (!ended) {
    kill(-first, SIGKILL);
    waitpid(first, &firstStatus, 0);
  }
  std::ifstream in(firstOut);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << firstStatus << "\n" << out;
  EXPECT_NE(out.find("upgraded varnex_b -> varnex_a"), std::string::npos) << out;
  EXPECT_EQ(Tool({"state"}), "state 29 working varnex_a");
  Swapped("varnex_b", "varnex_a");

  if (geteuid() != 0) return;  // another user needs root
  ASSERT_NO_FATAL_FAILURE(Systemctl("exit 0"));
  ASSERT_EQ(chmod((root_ + "/run").c_str(), 0755), 0);
  ASSERT_EQ(chmod(LockFile().c_str(), 0644), 0);
  const testlock::OtherUserLock other(LockFile(), testlock::Kind::fcntl_read);
  ASSERT_EQ(other.state(), 'L');
  int status = -1;
  const std::string back = Tool({"upgrade", Module("varnex_b")}, &status);
  EXPECT_EQ(status, 0) << back;
  EXPECT_NE(back.find("upgraded varnex_a -> varnex_b"), std::string::npos) << back;
  Swapped("varnex_a", "varnex_b");
  struct stat st {};
  ASSERT_EQ(stat(LockFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(testlock::OtherUserLock(LockFile(), testlock::Kind::fcntl_read).state(), 'O');
}

// Refused before anything is loaded or unloaded, with the refusal as the only line (exit 1): a user
// other than root (whose steps the driver would refuse), NEW.so the base module (whose unload was
// tried for the whole --timeout), a module that is no driver build (none that does not depend on
// the base module is) or a driver build under another name (either loaded into the new build's
// slot), and the working build, also while a killed run's
// upgrade to the other build is left before the switch (which stays for the next upgrade to end).
// The --timeout is short so that a run that does go on fails soon.
TEST_F(UpgradeRun, RefusedBeforeAnythingIsLoadedOrUnloaded) {
  struct Case {
    const char* what;
    std::string module;
    bool otherUser;
    int leftAfterStep;  // a run killed after this step line first (0: none)
    std::string line;
    std::string state;
  };
  const std::string renamed = root_ + "/varnex_c.so";
  const Case cases[] = {
      {"a user other than root", Module("varnex_a"), true, 0, "refused: only root may upgrade the driver",
       "state 29 working varnex_b"},
      {"the base module", Module("varnex"), false, 0,
       "refused: varnex is the base module, not a build of the driver",
       "state 29 working varnex_b"},
      {"a module that is no driver build", Module("khtest_base"), false, 0,
       "refused: " + Module("khtest_base") + " is not a build of the driver (it carries no module information)",
       "state 29 working varnex_b"},
      {"a module that does not depend on the base module", Module("khtest_nodep"), false, 0,
       "refused: " + Module("khtest_nodep") +
           " is not a build of the driver (it does not depend on the base module varnex)",
       "state 29 working varnex_b"},
      {"a driver build under another name", renamed, false, 0,
       "refused: " + renamed + " is not a build of the driver (it is built as varnex_a)", "state 29 working varnex_b"},
      {"the working build", Module("varnex_b"), false, 0, "refused: varnex_b is already the working driver",
       "state 29 working varnex_b"},
      {"the working build, an upgrade left", Module("varnex_b"), false, 3,
       "refused: varnex_b is already the working driver", "state 24 working varnex_b"},
  };
  ASSERT_NO_FATAL_FAILURE(BuildRoad(nullptr, "varnex_b"));
  std::filesystem::copy_file(Module("varnex_a"), renamed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherUser && geteuid() != 0) continue;  // another user needs root
    if (c.leftAfterStep != 0) KilledTool({"upgrade", Module("varnex_a")}, c.leftAfterStep);
    const std::vector<std::string> modules = ModuleNames();
    const std::vector<std::string> args = {"upgrade", c.module, "--timeout", "2"};
    int status = -1;
    std::string out;
    if (c.otherUser) {
      std::vector<std::string> words = {"--reuid=65534", "--regid=0", "--clear-groups", UPGRADE_TOOL};
      words.insert(words.end(), args.begin(), args.end());
      out = RunProgram("/usr/bin/setpriv", words, &status);
    } else {
      out = Tool(args, &status);
    }
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(Tool({"state"}), c.state);
    EXPECT_EQ(ModuleNames(), modules);
  }
  EXPECT_EQ(LogCount("sub-command {33} of pid"), 0) << "a start reached the driver from another user";
  // The upgrade left by the last case is ended by the next upgrade.
  int status = -1;
  const std::string out = Tool({"upgrade", Module("varnex_a")}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("upgraded varnex_b -> varnex_a"), std::string::npos) << out;
  Swapped("varnex_b", "varnex_a");
}

}  // namespace
}  // namespace e2etest
