// The I/O statistics commands of vxadmin_plus against the real driver in khost with the default
// SAN attached: show iostat recording a report while fio runs on a vlun and ending at SIGINT, its
// array form with the physical paths busy, report directories under the root, ids the driver does
// not know, Ctrl-C at the interactive prompt, a path failing every tenth command in show io_count
// until clear io_count, and clear path_statistic with a known and an unknown path.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "admin_object_env.h"
#include "admin_tmux_server.h"
#include "khost/clock.h"
#include "khost/blk.h"
#include "sansim/san.h"

extern char **environ;

namespace admintest {
namespace {

using testproc::AsRoot;
using testproc::Result;
using testproc::RunCommand;
using ::testing::HasSubstr;

const char *const kLinks[] = {"hp0-A0", "hp0-A1", "hp0-B0", "hp0-B1", "hp1-A0", "hp1-A1", "hp1-B0", "hp1-B1"};

class AdminIostatE2e : public AdminObjectHost {
 protected:
    void SetUp() override
    {
        AdminObjectHost::SetUp();
        if (HasFatalFailure()) return;
        std::ofstream(root_ + "/etc/dozi_rod_uded.xml")
            << "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun/></vxcfg>\n";
        ASSERT_NO_FATAL_FAILURE(BuildRoad());
        // Rates are per second of real time: the clock runs at real speed.
        kh::clock_set_factor(1.0);
    }
    void TearDown() override
    {
        StopFio();
        if (serving_) kh::vdev_serve_stop();
        AdminObjectHost::TearDown();
    }
    // fio writing and reading vlun 0's data file at a steady rate, in a process group of its own.
    void StartFio()
    {
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
        if (access("/usr/bin/fio", X_OK) != 0) GTEST_SKIP() << "no fio";
        if (kh::vdev_serve_start() != 0) GTEST_SKIP() << "FUSE mount refused";
        serving_ = true;
        const std::string file = root_ + "/vdev/" + vluns_[0];
        ASSERT_TRUE(WaitUntil([&] { return access(file.c_str(), F_OK) == 0; }, 5000)) << file;
        std::vector<std::string> words = {"/usr/bin/fio", "--name=iostat", "--filename=" + file, "--direct=1",
                                          "--ioengine=libaio", "--iodepth=4", "--rw=randrw", "--bs=4k",
                                          "--size=64m", "--rate_iops=200", "--time_based", "--runtime=600",
                                          "--thread", "--output=" + root_ + "/fio.out"};
        std::vector<char *> argv;
        for (auto &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        ASSERT_EQ(posix_spawn(&fio_, argv[0], nullptr, &attr, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attr);
    }
    void StopFio()
    {
        if (fio_ > 0) {
            kill(-fio_, SIGKILL);
            waitpid(fio_, nullptr, 0);
            fio_ = 0;
        }
    }
    // The program runs until its output so far (whole lines) satisfies `ready`, then gets SIGINT, as Ctrl-C
    // would; its exit status and whole output. Waiting for what the test looks at, not for a
    // number of seconds, leaves a loaded machine the time it needs to start the program; the
    // bound only ends a program that never gets there.
    Result AdminUntilSigint(std::vector<std::string> words, const std::function<bool(const std::string &)> &ready) const
    {
        words.insert(words.begin(), VXADMIN_BIN);
        words = AsRoot(words);
        std::vector<std::string> env = {"VARNEX_ROOT=" + root_};
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "VARNEX_ROOT=", 12) != 0) env.emplace_back(*e);
        std::vector<char *> argv, envp;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        Result r;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return r;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDERR_FILENO);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        bool sent = false;
        for (char buf[4096]; rc == 0;) {
            // Only whole lines are looked at.
            if (!sent && (ready(r.out.substr(0, r.out.rfind('\n') + 1)) || std::chrono::steady_clock::now() > end)) {
                kill(pid, SIGINT);
                sent = true;
            }
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(out[0], buf, sizeof(buf));
            if (n <= 0) break;
            r.out.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        int st = 0;
        if (rc == 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
        return r;
    }
    pid_t fio_ = 0;
    bool serving_ = false;
};

// The largest total IOPS of the lines that begin with prefix.
uint64_t BusiestTotal(const std::string &out, const std::string &prefix)
{
    uint64_t best = 0;
    std::stringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        best = std::max<uint64_t>(best, std::stoull(line.substr(12, 8)));
    }
    return best;
}

TEST_F(AdminIostatE2e, RecordingWhileFioRunsEndsAtSigint)
{
    ASSERT_NO_FATAL_FAILURE(StartFio());
    if (IsSkipped()) return;
    const std::string dir = root_ + "/reports";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const auto lines = [&] {
        std::ifstream in(dir + "/rep.csv");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    const auto blocks = [&] {
        size_t n = 0;
        for (const std::string &l : lines()) n += l.find("],VLUN") != std::string::npos;
        return n;
    };
    // Ended once the screen shows fio's I/O and the file holds two intervals.
    const Result r = AdminUntilSigint({"show", "iostat", "vlun_id=0", "interval=2", "file_name=/reports/rep",
                                       "archive_time=5"},
                                      [&](const std::string &out) { return BusiestTotal(out, "VLUN 0") > 0 && blocks() >= 2; });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GT(BusiestTotal(r.out, "VLUN 0"), 0u) << r.out;
    const std::vector<std::string> csv = lines();
    ASSERT_GE(csv.size(), 4u);
    EXPECT_EQ(csv[1].rfind("Time", 0), 0u) << csv[1];
    EXPECT_GE(blocks(), 2u);
    EXPECT_THAT(OperLog(), HasSubstr("] [1396789593] [show iostat vlun_id=0 interval=2 file_name=/reports/rep "));
    const Result again = Admin({"show", "iostat", "vlun_id=0", "file_name=/reports/rep"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "Performance report file {" + dir + "/rep.csv} already exists.\n");

    // The array form sums its physical paths, which carry fio's I/O.
    const Result arrays = AdminUntilSigint({"show", "iostat", "array_id=0"}, [](const std::string &out) {
        return BusiestTotal(out, "Array 0 ") > 0 && BusiestTotal(out, "Phypath ") > 0;
    });
    EXPECT_EQ(arrays.status, 0) << arrays.out;
    EXPECT_THAT(arrays.out, HasSubstr("\nArray 0     "));
    EXPECT_THAT(arrays.out, HasSubstr("\nController A\nPhypath 0  :"));
    EXPECT_GT(BusiestTotal(arrays.out, "Array 0 "), 0u) << arrays.out;
    EXPECT_GT(BusiestTotal(arrays.out, "Phypath "), 0u) << arrays.out;
}

// A report directory is one of the installation's, under its root: one that only this machine has
// is refused, and a recording lands where the check looked.
TEST_F(AdminIostatE2e, ReportDirectoryUnderTheRoot)
{
    const std::string host = root_ + "-host";
    ASSERT_EQ(mkdir(host.c_str(), 0700), 0);
    const Result refused = Admin({"show", "iostat", "vlun_id=0", "file_name=" + host + "/rec"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "The path or file name contains invalid characters or the path does not exist.\n");
    EXPECT_FALSE(std::filesystem::exists(host + "/rec.csv"));
    EXPECT_FALSE(std::filesystem::exists(root_ + host + "/rec.csv"));
    std::filesystem::remove_all(host);

    ASSERT_EQ(mkdir((root_ + "/reports").c_str(), 0700), 0);
    const auto lines = [&] {
        std::ifstream in(root_ + "/reports/rec.csv");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    // Ended once the file holds the header lines and the first block.
    const Result recorded = AdminUntilSigint({"show", "iostat", "vlun_id=0", "file_name=/reports/rec"},
                                             [&](const std::string &) { return lines().size() >= 3; });
    EXPECT_EQ(recorded.status, 0) << recorded.out;
    ASSERT_GE(lines().size(), 3u);
    EXPECT_EQ(lines()[1].rfind("Time", 0), 0u) << lines()[1];
}

// With none of its ids known there is nothing to measure: the command fails at once instead of
// warning every second until Ctrl-C. With some known, each table warns of the others.
TEST_F(AdminIostatE2e, UnknownIds)
{
    const std::string warn = "\nwarning: Can't find IO performance information by id 99!\n";
    const Result vluns = Admin({"show", "iostat", "vlun_id=99"});
    EXPECT_EQ(vluns.status, 1);
    EXPECT_EQ(vluns.out, warn);
    const Result arrays = Admin({"show", "iostat", "array_id=99,98"});
    EXPECT_EQ(arrays.status, 1);
    EXPECT_EQ(arrays.out, warn + "\nwarning: Can't find IO performance information by id 98!\n\n");
    const Result mixed = AdminUntilSigint({"show", "iostat", "vlun_id=99,0"}, [&](const std::string &out) {
        return out.find("\nVLUN 0 ") != std::string::npos && out.find(warn) != std::string::npos;
    });
    EXPECT_EQ(mixed.status, 0) << mixed.out;
    EXPECT_THAT(mixed.out, HasSubstr("\nVLUN 0 ")) << mixed.out;
    EXPECT_THAT(mixed.out, HasSubstr(warn)) << mixed.out;
}

TEST_F(AdminIostatE2e, CtrlCEndsTheLoopThenTheProgram)
{
    if (RunCommand({"tmux", "-V"}, "/").status != 0) GTEST_SKIP() << "tmux is not installed";
    TmuxServer tmux(root_, "vxadmin-iostat");
    std::string cmd;
    for (const std::string &w : AsRoot({VXADMIN_BIN})) cmd += w + " ";
    const std::string script = "VARNEX_ROOT=" + root_ + " " + cmd + "; echo EXITED=$?; exec sleep 600";
    ASSERT_EQ(tmux.Run({"new-session", "-d", "-s", "cli", "-x", "200", "-y", "60", script}).status, 0);
    ASSERT_TRUE(WaitUntil([&] { return tmux.Screen("cli").find("CLI #0 >") != std::string::npos; }));
    tmux.Run({"send-keys", "-t", "cli", "-l", "show iostat vlun_id=0"});
    tmux.Run({"send-keys", "-t", "cli", "Enter"});
    ASSERT_TRUE(WaitUntil([&] { return Count(tmux.Screen("cli"), "IO Performance Information") >= 2; }))
        << tmux.Screen("cli");
    tmux.Run({"send-keys", "-t", "cli", "C-c"});
    ASSERT_TRUE(WaitUntil([&] { return tmux.Screen("cli").find("CLI #1 >") != std::string::npos; }))
        << tmux.Screen("cli");
    tmux.Run({"send-keys", "-t", "cli", "C-c"});
    ASSERT_TRUE(WaitUntil([&] { return tmux.Screen("cli").find("EXITED=0") != std::string::npos; }))
        << tmux.Screen("cli");
}

TEST_F(AdminIostatE2e, FailingPathCountsUntilCleared)
{
    ASSERT_NO_FATAL_FAILURE(StartFio());
    if (IsSkipped()) return;
    // Every link of the default SAN fails one command in ten: vlun 0's paths count errors.
    for (const char *link : kLinks) {
        std::string err;
        ASSERT_EQ(sansim::san_fault_set("link", link, {{"nvme_status", 0x006}, {"every", 10}}, &err), 0) << err;
    }
    const auto errors = [&] {
        uint64_t sum = 0;
        std::stringstream in(Admin({"show", "io_count", "vlun_id=0"}).out);
        for (std::string line; std::getline(in, line);) {
            std::stringstream cells(line);
            std::string vlun, disk, path, errorIo;
            if (cells >> vlun >> disk >> path >> errorIo && vlun == "0") sum += std::stoull(errorIo);
        }
        return sum;
    };
    ASSERT_TRUE(WaitUntil([&] { return errors() > 0; }, 30000)) << Admin({"show", "io_count", "vlun_id=0"}).out;
    for (const char *link : kLinks) {
        std::string err;
        ASSERT_EQ(sansim::san_fault_clear("link", link, &err), 0) << err;
    }
    StopFio();
    const Result cleared = Admin({"clear", "io_count"});
    EXPECT_EQ(cleared.out, "Succeeded in executing the command.\n");
    ExpectLastOper(0x53415156, "clear io_count", 1);
    EXPECT_EQ(errors(), 0u);
}

TEST_F(AdminIostatE2e, ClearPathStatisticKnownAndUnknownPath)
{
    const Result r = Admin({"clear", "path_statistic", "path_id=0,9999"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "The path whose ID is 9999 does not exist.\n"
                     "Statistics of some specified paths cleared unsuccessfully.\n");
    const std::string log = OperLog();
    EXPECT_THAT(log, HasSubstr("] [1396789604] [clear path_statistic path_id=0,9999] [Clear path statistic for path id 0]"));
    EXPECT_THAT(log, HasSubstr("] [1396789604] [clear path_statistic path_id=0,9999] [Clear path statistic for path id 9999]"));
    EXPECT_EQ(Count(log, "[1396789604]"), 2u);
}

}  // namespace
}  // namespace admintest
