// The instance limit: with 15 programs running another one starts, with 16 it is refused. Only
// the programs of this test's root count, so other tests may run the program meanwhile.
#include <gmock/gmock.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "admin_e2e_env.h"

namespace admintest {
namespace {

// An interactive program kept waiting at its prompt: its input stays open until it is stopped.
struct Waiting {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
};

class AdminInstances : public AdminHost {
 protected:
    void TearDown() override
    {
        for (Waiting &w : waiting_) {
            close(w.in);  // the end of input ends it like "quit"
            close(w.out);
            int st = 0;
            waitpid(w.pid, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        AdminHost::TearDown();
    }
    // Starts one more waiting program and returns once it shows its prompt (it has passed the
    // instance limit by then).
    void StartWaiting()
    {
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        std::vector<std::string> words = AsRoot({VXADMIN_BIN});
        std::vector<char *> args;
        for (std::string &w : words) args.push_back(w.data());
        args.push_back(nullptr);
        std::string rootEnv = "VARNEX_ROOT=" + root_;
        std::vector<char *> envp = {rootEnv.data()};
        for (char **e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        Waiting w;
        ASSERT_EQ(posix_spawnp(&w.pid, args[0], &fa, nullptr, args.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        w.in = in[1];
        w.out = out[0];
        waiting_.push_back(w);
        // Bounded wait for the prompt.
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen.find("CLI #0 >") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{w.out, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            char buf[256];
            const ssize_t n = read(w.out, buf, sizeof(buf));
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        ASSERT_THAT(seen, ::testing::HasSubstr("CLI #0 >"));
    }
    std::vector<Waiting> waiting_;
};

TEST_F(AdminInstances, TheSeventeenthIsRefused)
{
    for (int i = 0; i < 15; ++i) ASSERT_NO_FATAL_FAILURE(StartWaiting());
    const Result sixteenth = RunCommand(AsRoot({VXADMIN_BIN, "show", "version"}), root_);
    EXPECT_EQ(sixteenth.status, 0) << sixteenth.out;
    ASSERT_NO_FATAL_FAILURE(StartWaiting());
    const Result seventeenth = RunCommand(AsRoot({VXADMIN_BIN, "show", "version"}), root_);
    EXPECT_EQ(seventeenth.status, 1);
    EXPECT_EQ(seventeenth.out, "system is busy now, please try again later!\n");
}

// Another user's processes of the program's name, as many as the limit, under the same root: they
// are not root's, so root's command still runs. Copies of sleep stand in for them.
TEST_F(AdminInstances, AnotherUsersProcessesDoNotCountTowardRoots)
{
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user (setpriv) needs root";
    char dir[] = "/tmp/vx_other_cli.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chmod(dir, 0755), 0);
    const std::string exe = std::string(dir) + "/vxadmin_plus";
    std::filesystem::copy_file("/bin/sleep", exe);
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
    std::vector<pid_t> pids;
    std::string rootEnv = "VARNEX_ROOT=" + root_;
    for (int i = 0; i < 16; ++i) {
        std::vector<std::string> words = AsUser(kPlainUid, 100, {exe, "120"});
        std::vector<char *> args;
        for (std::string &w : words) args.push_back(w.data());
        args.push_back(nullptr);
        char *envp[] = {rootEnv.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp), 0);
        pids.push_back(pid);
    }
    // Each carries setpriv's name until it has run the copy: wait for all of them.
    const auto named = [](pid_t pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "vxadmin_plus";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::all_of(pids.begin(), pids.end(), named) && std::chrono::steady_clock::now() < deadline) {
        usleep(10000);
    }
    EXPECT_TRUE(std::all_of(pids.begin(), pids.end(), named));
    const Result r = RunCommand(AsRoot({VXADMIN_BIN, "show", "version"}), root_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("busy")));
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace admintest
