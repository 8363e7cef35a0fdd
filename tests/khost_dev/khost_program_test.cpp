// The khost program and khostctl end to end: start under a temporary root with a module, query
// it, and stop it with the stop command or a signal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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
  // Starts khost and waits for its ready line.
  bool start(const std::string& module) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return false;
    std::string mod = std::string(VX_MODULE_DIR) + "/" + module + ".so";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      execl(KHOST_BIN, KHOST_BIN, "--root", root_.c_str(), "--insmod", mod.c_str(),
            "--clock-factor", "0", static_cast<char*>(nullptr));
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

  ProgramResult clock = ctl({"clock", "step", "--ms", "250"});
  EXPECT_EQ(clock.status, 0) << clock.output;
  EXPECT_NE(clock.output.find("jiffies "), std::string::npos) << clock.output;
  EXPECT_NE(ctl({"clock", "step", "--ms", "-1"}).status, 0);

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

}  // namespace
