// The khost program and khostctl end to end: start under a temporary root with a module, query
// it, and stop it with the stop command or a signal; its kernel log file keeps the bound it was
// given; run by another user it still serves every connection of root.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "khdev.h"
#include "khtest_ioctl.h"
#include "run_program.h"

namespace {

class KhostProgram : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/khprog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Starts khost (as the user `as` when not 0) and waits for its ready line.
  bool start(const std::string& module, const std::vector<std::string>& extra = {}, uid_t as = 0) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return false;
    std::string mod = std::string(VX_MODULE_DIR) + "/" + module + ".so";
    std::vector<std::string> args = {KHOST_BIN, "--root", root_, "--insmod", mod, "--clock-factor", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      if (as != 0 && (setgroups(0, nullptr) != 0 || setresgid(as, as, as) != 0 || setresuid(as, as, as) != 0))
        _exit(126);
      execv(KHOST_BIN, argv.data());
      _exit(127);
    }
    close(pipefd[1]);
    out_ = fdopen(pipefd[0], "r");
    char line[512];
    return out_ && fgets(line, sizeof(line), out_) && std::string(line).find("ready") != std::string::npos;
  }
  ProgramResult ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KHOSTCTL_BIN, "--root", root_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
  }
  int wait_exit() {
    int st = 0;
    if (waitpid(pid_, &st, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  std::string root_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

TEST_P(KhostProgram, ServesKhostctlAndStops) {
  ASSERT_TRUE(start("khtest_chr"));
  ProgramResult ls = ctl({"lsmod"});
  EXPECT_EQ(ls.status, 0) << ls.output;
  EXPECT_NE(ls.output.find("Module"), std::string::npos) << ls.output;
  EXPECT_NE(ls.output.find("khtest_chr"), std::string::npos) << ls.output;

  ProgramResult log = ctl({"dmesg"});
  EXPECT_EQ(log.status, 0);
  EXPECT_NE(log.output.find("khtest: major 254"), std::string::npos) << log.output;

  ProgramResult bad = ctl({"insmod", std::string(VX_MODULE_DIR) + "/khtest_user.so"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.output.find("Unknown symbol khtest_base_add"), std::string::npos) << bad.output;

  // A library that is not a khost module is refused before it is loaded, with the reason.
  for (const std::string& path : {std::string("/lib/x86_64-linux-gnu/libc.so.6"), root_}) {
    if (!std::filesystem::exists(path)) continue;
    ProgramResult refused = ctl({"insmod", path});
    EXPECT_NE(refused.status, 0) << path;
    EXPECT_NE(refused.output.find("not a khost module"), std::string::npos) << refused.output;
  }

  ProgramResult clock = ctl({"clock", "step", "--ms", "250"});
  EXPECT_EQ(clock.status, 0) << clock.output;
  EXPECT_NE(clock.output.find("jiffies "), std::string::npos) << clock.output;
  EXPECT_NE(ctl({"clock", "step", "--ms", "-1"}).status, 0);
  EXPECT_NE(ctl({"clock", "step", "--ns", "18446744073709551615"}).status, 0);

  if (std::string(GetParam()) == "stop") {
    EXPECT_EQ(ctl({"stop"}).status, 0);
  } else {
    kill(pid_, SIGTERM);
  }
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/run/khost.sock"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/dev/khtest0"));
  EXPECT_NE(ctl({"lsmod"}).status, 0);  // nobody answers any more
}

INSTANTIATE_TEST_SUITE_P(StopBy, KhostProgram, ::testing::Values("stop", "signal"));

bool mounted(const std::string& dir) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);)
    if (line.find(" " + dir + " ") != std::string::npos) return true;
  return false;
}

// A stop ends even while a request is stuck for good (the driver waits in the kernel for a FIFO
// to get a writer), leaves neither the disks' mount nor the control socket behind, and says how
// long each step took, the one it gave up in unfinished.
TEST_F(KhostProgram, StopEndsWithARequestStuckInAFifoOpen) {
  ASSERT_TRUE(start("khtest_chr", {"--stop-grace", "1"}));
  const bool fuse = mounted(root_ + "/vdev");
  ASSERT_EQ(mkfifo((root_ + kKhtestFifo).c_str(), 0600), 0);
  const pid_t caller = fork();
  if (caller == 0) {
    setenv("VARNEX_ROOT", root_.c_str(), 1);
    const int fd = KHDEV_Open("/dev/khtest0", O_RDWR);
    _exit(fd >= 0 && KHDEV_Ioctl(fd, KHTEST_IOC_OPEN_FIFO, nullptr) == 0 ? 0 : 1);
  }
  ASSERT_GT(caller, 0);
  bool stuck = false;
  for (int i = 0; i < 600 && !stuck; ++i) {
    stuck = ctl({"dmesg"}).output.find("khtest: opening") != std::string::npos;
    if (!stuck) usleep(50000);
  }
  EXPECT_TRUE(stuck);

  EXPECT_EQ(ctl({"stop"}).status, 0);
  int st = 0;
  pid_t done = 0;
  for (int i = 0; i < 1200 && done == 0; ++i) {  // a generous bound: one minute
    done = waitpid(pid_, &st, WNOHANG);
    if (done == 0) usleep(50000);
  }
  ASSERT_EQ(done, pid_) << "khost did not end after the stop";
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  if (fuse) {
    EXPECT_FALSE(mounted(root_ + "/vdev"));
  }
  EXPECT_FALSE(std::filesystem::exists(root_ + "/run/khost.sock"));
  std::string out;
  char line[512];
  while (fgets(line, sizeof(line), out_)) out += line;
  EXPECT_NE(out.find("khost: stop gave up after "), std::string::npos) << out;
  EXPECT_NE(out.find("data files and control "), std::string::npos) << out;
  EXPECT_NE(out.find(" s unfinished)"), std::string::npos) << out;
  // The caller's request ends with its connection.
  int cst = 0;
  EXPECT_EQ(waitpid(caller, &cst, 0), caller);
  EXPECT_TRUE(WIFEXITED(cst) && WEXITSTATUS(cst) != 0);
}

// The kernel log file keeps the bound --kmsg-size gives: many lines later kmsg and kmsg.1 are
// each within it, the newest line in kmsg. A size out of range or not a size is refused.
TEST_F(KhostProgram, KmsgSizeBoundsTheKernelLogFile) {
  for (const char* bad : {"0", "4095", "2G", "8X", "4KB", "-1", ""}) {
    const ProgramResult r = run_program({KHOST_BIN, "--root", root_, "--kmsg-size", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.output.find("khost: --kmsg-size takes bytes from 4K to 1G"), std::string::npos) << r.output;
  }
  ASSERT_TRUE(start("khtest_chr", {"--kmsg-size", "4K"}));
  // Each refused load writes a line of some 70 bytes: about three files' worth.
  for (int i = 0; i < 150; ++i)
    ASSERT_NE(ctl({"insmod", std::string(VX_MODULE_DIR) + "/khtest_user.so"}).status, 0);
  for (const char* name : {"/var/log/kmsg", "/var/log/kmsg.1"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(root_ + name, ec);
    EXPECT_FALSE(ec) << name;
    EXPECT_LE(size, 4096u) << name;
  }
  std::ifstream in(root_ + "/var/log/kmsg");
  std::string line, last;
  while (std::getline(in, line)) last = line;
  EXPECT_NE(last.find("Unknown symbol khtest_base_add"), std::string::npos) << last;
  EXPECT_EQ(ctl({"stop"}).status, 0);
  EXPECT_EQ(wait_exit(), 0);
}

// khost run by a user other than root counts that user's connections as its own and never root's:
// root holds more open files than any counted user may (256), every one of them served.
TEST_F(KhostProgram, RootsConnectionsAreNotCountedWhenKhostRunsAsAnotherUser) {
  constexpr uid_t kNobody = 65534;
  constexpr int kOpens = 300;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start khost as another user";
  const std::string mod = std::string(VX_MODULE_DIR) + "/khtest_chr.so";
  const pid_t probe = fork();
  if (probe == 0)
    _exit(setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0 &&
                  access(mod.c_str(), R_OK) == 0 && access(KHOST_BIN, X_OK) == 0
              ? 0
              : 1);
  int st = 0;
  ASSERT_EQ(waitpid(probe, &st, 0), probe);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) GTEST_SKIP() << "the build tree cannot be read by another user";
  ASSERT_EQ(chown(root_.c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(start("khtest_chr", {}, kNobody));

  const pid_t opener = fork();
  if (opener == 0) {
    setenv("VARNEX_ROOT", root_.c_str(), 1);
    std::vector<int> fds;
    for (int i = 0; i < kOpens; ++i) {
      fds.push_back(KHDEV_Open("/dev/khtest0", O_RDWR));
      if (fds.back() < 0) _exit(errno == EMFILE ? 2 : 1);
    }
    _exit(0);
  }
  ASSERT_GT(opener, 0);
  ASSERT_EQ(waitpid(opener, &st, 0), opener);
  // 2: an open past the 256th got EMFILE, as one of a counted user's would.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
  EXPECT_EQ(ctl({"stop"}).status, 0);
  EXPECT_EQ(wait_exit(), 0);
}

}  // namespace
