// khost as a program with the base module and the driver loaded and every device of the default
// SAN attached: a stop removes the SAN's devices, the driver lets its paths and disks go, and both
// modules' exit routines complete, without the watchdog that ends a stop after its grace period,
// also while a write to a vlun's data file is held with every path down.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../khost_dev/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Built(const std::string& rel) { return std::string(VX_BUILD_DIR) + "/" + rel; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The kernel log of a root: its older lines (in kmsg.1 once kmsg was full), then kmsg.
std::string KernelLog(const std::string& root) {
  return ReadFile(root + "/var/log/kmsg.1") + ReadFile(root + "/var/log/kmsg");
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The khost uptime (seconds) of the last kernel log line holding `what`; -1 when none does.
double UptimeOfLast(const std::string& log, const std::string& what) {
  const size_t at = log.rfind(what);
  if (at == std::string::npos) return -1;
  const size_t line = log.rfind('\n', at);
  const size_t open = log.find('[', line == std::string::npos ? 0 : line);
  return open < at ? std::strtod(log.c_str() + open + 1, nullptr) : -1;
}

class KhostStop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vxstop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The driver reads its main configuration file (and falls back to the backup) at load.
    fs::create_directories(root_ + "/etc");
    fs::create_directories(root_ + "/opt/Varnex_NVMe/backup");
    fs::create_directories(root_ + "/opt/Varnex_NVMe/log");
    fs::copy_file(E2E_CONF_TEMPLATE, root_ + "/etc/vx_plus.conf");
    fs::copy_file(E2E_CONF_TEMPLATE, root_ + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak");
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Starts khost with both modules and the default SAN; its output (and the watchdog's message)
  // goes to a file. True once it is ready.
  bool Start(const std::vector<std::string>& extra) {
    out_ = root_ + "/khost.out";
    std::vector<std::string> args = {Built("khost/khost"), "--root", root_, "--san", "default",
                                     "--insmod", std::string(VX_MODULE_DIR) + "/varnex.so",
                                     "--insmod", std::string(VX_MODULE_DIR) + "/varnex_b.so"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(127);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 6000 && pid_ > 0; ++i) {
      if (ReadFile(out_).find("khost: ready") != std::string::npos) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Hands every device of the SAN to the driver through the misc device, as the device monitor
  // does, and waits for the four vluns.
  void AttachAll() const {
    const ProgramResult attach =
        run_program({"/bin/sh", "-c",
                     "\"$0\" --root \"$1\" json '{\"cmd\":\"san\",\"op\":\"show\"}' | \"$2\" attach",
                     Built("khost/khostctl"), root_, Built("tests/tools/vx_san_tool")},
                    {"VARNEX_ROOT=" + root_});
    ASSERT_EQ(attach.status, 0) << attach.output;
    ASSERT_NE(attach.output.find("attached 32 device(s), 0 refused"), std::string::npos) << attach.output;
    // The four vluns appear once the driver's attach works ran.
    bool vluns = false;
    for (int i = 0; i < 6000 && !vluns; ++i) {
      vluns = fs::exists(root_ + "/dev/varnexa") && fs::exists(root_ + "/dev/varnexb") &&
              fs::exists(root_ + "/dev/varnexc") && fs::exists(root_ + "/dev/varnexd");
      if (!vluns) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(vluns) << KernelLog(root_);
  }
  ProgramResult Ctl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {Built("khost/khostctl"), "--root", root_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
  }
  // Waits (at most `limit`) for khost to end; its exit code, or -1.
  int WaitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::string root_;
  std::string out_;
  pid_t pid_ = -1;
};

TEST_F(KhostStop, WithAttachedDevicesTheModulesUnloadWithoutTheWatchdog) {
  ASSERT_TRUE(Start({"--stop-grace", "30"})) << ReadFile(out_);
  ASSERT_NO_FATAL_FAILURE(AttachAll());

  // A frozen clock does not keep the exit routines, which wait in steps of khost time, waiting.
  ASSERT_EQ(Ctl({"clock", "set", "--factor", "0"}).status, 0);
  ASSERT_EQ(Ctl({"stop"}).status, 0);
  EXPECT_EQ(WaitExit(60s), 0) << ReadFile(out_);
  const std::string out = ReadFile(out_);
  EXPECT_EQ(out.find("requests still running"), std::string::npos) << out;
  EXPECT_NE(out.find("khost: stop took"), std::string::npos) << out;
  EXPECT_NE(out.find("khost: stopped"), std::string::npos) << out;
  // The driver removed its disks before its exit went on; the base module then let go of the
  // devices it held.
  const std::string log = KernelLog(root_);
  EXPECT_EQ(Count(log, "Remove virtual disk"), 4) << log;
  // Their paths went away for good: they were not held for the hold time (60 s) first.
  const double exit = UptimeOfLast(log, "varnex_b begin exited");
  const double removed = UptimeOfLast(log, "Remove virtual disk");
  ASSERT_GT(exit, 0);
  EXPECT_LT(removed - exit, 60.0);
  EXPECT_NE(log.find("delete all path in base module."), std::string::npos);
  EXPECT_NE(log.find("khost: stopped"), std::string::npos);
}

// A 4 KiB direct write to a vlun's data file, held with every path of the array down: the
// driver's exit ends the hold at once, not after "iosuspensiontime", and fails the write upward;
// the data file gives its open of the disk back once that request has ended, so the disks are
// removed and the stop ends by itself, printing how long each step took.
TEST_F(KhostStop, AWriteHeldWithoutPathsEndsAtTheDriversExit) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse: the vluns have no data files";
  ASSERT_TRUE(Start({"--stop-grace", "30"})) << ReadFile(out_);
  ASSERT_NO_FATAL_FAILURE(AttachAll());
  const std::string file = root_ + "/vdev/varnexa";
  if (!fs::exists(file)) GTEST_SKIP() << "khost could not mount its data files here: " << ReadFile(out_);
  // A hold far longer than any stop: only the exit can end it before the stop is over.
  constexpr double kHoldS = 86400;
  const ProgramResult cfg =
      run_program({E2E_CLIENT, "setcfg", "iosuspensiontime", "86400"}, {"VARNEX_ROOT=" + root_});
  ASSERT_EQ(cfg.output, "1024\n");
  ASSERT_EQ(Ctl({"clock", "set", "--factor", "0"}).status, 0);
  ASSERT_EQ(Ctl({"san", "fault", "array", "array0", R"({"down": true})"}).status, 0);

  std::vector<std::string> words = {"/bin/dd", "if=/dev/zero", "of=" + file, "bs=4k", "count=1", "oflag=direct",
                                    "status=none"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t dd = fork();
  if (dd == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(dd, 0);
  // The write fails on every path and the disk holds it; the clock moves only by these steps.
  bool held = false;
  for (int i = 0; i < 600 && !held; ++i) {
    held = KernelLog(root_).find("start IO holdon") != std::string::npos;
    if (!held) {
      ASSERT_EQ(Ctl({"clock", "step", "--ms", "100"}).status, 0);
      std::this_thread::sleep_for(100ms);
    }
  }
  int st = 0;
  EXPECT_TRUE(held) << KernelLog(root_);
  EXPECT_EQ(waitpid(dd, &st, WNOHANG), 0) << "the write did not wait";

  ASSERT_EQ(Ctl({"stop"}).status, 0);
  EXPECT_EQ(WaitExit(120s), 0) << ReadFile(out_);
  const std::string out = ReadFile(out_);
  EXPECT_EQ(out.find("requests still running"), std::string::npos) << out;
  EXPECT_NE(out.find("khost: stop took"), std::string::npos) << out;
  // The writer learns its write failed.
  pid_t ended = 0;
  for (int i = 0; i < 6000 && ended == 0; ++i) {
    ended = waitpid(dd, &st, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(10ms);
  }
  if (ended == 0) {
    kill(dd, SIGKILL);
    waitpid(dd, &st, 0);
  }
  EXPECT_EQ(ended, dd) << "dd still waits";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 0);

  const std::string log = KernelLog(root_);
  const double exit = UptimeOfLast(log, "varnex_b begin exited");
  ASSERT_GT(exit, 0) << log;
  EXPECT_LT(UptimeOfLast(log, "start IO holdon"), exit);
  // The exit took the hold time away (the hold ends with a time of 0, not 86400 s) and the held
  // write went up with no path, on khost's clock after the exit began and long before its time.
  EXPECT_NE(log.find("holdonstate {36}, time {0},"), std::string::npos) << log;
  const double failed = UptimeOfLast(log, "select path fail, pass to upper layer");
  EXPECT_GE(failed, exit) << log;
  EXPECT_LT(failed - exit, kHoldS);
  EXPECT_EQ(Count(log, "Remove virtual disk"), 4) << log;
}

// Thousands of asynchronous writes held on a vlun without paths when the stop comes: the stop
// ends by itself (no watchdog), within a generous bound, and the writer learns its writes failed.
TEST_F(KhostStop, ThousandsOfHeldWritesEndWithTheStop) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse: the vluns have no data files";
  if (::access("/usr/bin/fio", X_OK) != 0) GTEST_SKIP() << "no fio";
  ASSERT_TRUE(Start({"--stop-grace", "30"})) << ReadFile(out_);
  ASSERT_NO_FATAL_FAILURE(AttachAll());
  const std::string file = root_ + "/vdev/varnexa";
  if (!fs::exists(file)) GTEST_SKIP() << "khost could not mount its data files here: " << ReadFile(out_);
  const ProgramResult cfg =
      run_program({E2E_CLIENT, "setcfg", "iosuspensiontime", "86400"}, {"VARNEX_ROOT=" + root_});
  ASSERT_EQ(cfg.output, "1024\n");
  ASSERT_EQ(Ctl({"clock", "set", "--factor", "0"}).status, 0);
  ASSERT_EQ(Ctl({"san", "fault", "array", "array0", R"({"down": true})"}).status, 0);

  // 4 x 1024 writes in flight, none of which can end before the stop.
  std::vector<std::string> words = {"/usr/bin/fio", "--name=held", "--filename=" + file, "--ioengine=libaio",
                                    "--direct=1", "--iodepth=1024", "--numjobs=4", "--rw=randwrite",
                                    "--bs=4k", "--size=64m", "--time_based", "--runtime=600",
                                    "--output=" + root_ + "/fio.out"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t fio = fork();
  if (fio == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(fio, 0);
  bool held = false;
  for (int i = 0; i < 600 && !held; ++i) {
    held = KernelLog(root_).find("start IO holdon") != std::string::npos;
    if (!held) {
      ASSERT_EQ(Ctl({"clock", "step", "--ms", "100"}).status, 0);
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_TRUE(held) << KernelLog(root_);
  std::this_thread::sleep_for(2s);  // the rest of the writes reach khost and are held too
  int st = 0;
  EXPECT_EQ(waitpid(fio, &st, WNOHANG), 0) << "the writes did not wait";

  ASSERT_EQ(Ctl({"stop"}).status, 0);
  EXPECT_EQ(WaitExit(120s), 0) << ReadFile(out_);
  const std::string out = ReadFile(out_);
  EXPECT_EQ(out.find("requests still running"), std::string::npos) << out;
  EXPECT_NE(out.find("khost: stop took"), std::string::npos) << out;
  pid_t ended = 0;
  for (int i = 0; i < 6000 && ended == 0; ++i) {
    ended = waitpid(fio, &st, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(10ms);
  }
  if (ended == 0) {
    kill(fio, SIGKILL);
    waitpid(fio, &st, 0);
  }
  EXPECT_EQ(ended, fio) << "fio still waits after the stop";
  EXPECT_EQ(Count(KernelLog(root_), "Remove virtual disk"), 4);
}

}  // namespace
