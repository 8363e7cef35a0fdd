// The I/O statistics commands of vxadmin_plus against the real driver in khost with the default
// SAN attached: show iostat recording a report while fio runs on a vlun and ending at SIGINT, its
// array form with the physical paths busy, report directories under the root, ids the driver does
// not know, Ctrl-C at the interactive prompt, a path failing every tenth command in show io_count
// until clear io_count, and clear path_statistic with a known and an unknown path.
#include <gmock/gmock.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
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
    // The program under "timeout -s INT": SIGINT after the seconds, as Ctrl-C would.
    Result AdminFor(int seconds, std::vector<std::string> words) const
    {
        words.insert(words.begin(), {"timeout", "--preserve-status", "-s", "INT", std::to_string(seconds), VXADMIN_BIN});
        return RunCommand(AsRoot(words), root_);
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
    const Result r = AdminFor(12, {"show", "iostat", "vlun_id=0", "interval=2", "file_name=/reports/rep",
                                   "archive_time=5"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GT(BusiestTotal(r.out, "VLUN 0"), 0u) << r.out;
    std::ifstream in(dir + "/rep.csv");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("Time", 0), 0u) << lines[1];
    size_t blocks = 0;
    for (const std::string &l : lines) blocks += l.find("],VLUN") != std::string::npos;
    EXPECT_GE(blocks, 2u);
    EXPECT_THAT(OperLog(), HasSubstr("] [1396789593] [show iostat vlun_id=0 interval=2 file_name=/reports/rep "));
    const Result again = Admin({"show", "iostat", "vlun_id=0", "file_name=/reports/rep"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "Performance report file {" + dir + "/rep.csv} already exists.\n");

    // The array form sums its physical paths, which carry fio's I/O.
    const Result arrays = AdminFor(4, {"show", "iostat", "array_id=0"});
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
    const Result refused = AdminFor(60, {"show", "iostat", "vlun_id=0", "file_name=" + host + "/rec"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "The path or file name contains invalid characters or the path does not exist.\n");
    EXPECT_FALSE(std::filesystem::exists(host + "/rec.csv"));
    EXPECT_FALSE(std::filesystem::exists(root_ + host + "/rec.csv"));
    std::filesystem::remove_all(host);

    ASSERT_EQ(mkdir((root_ + "/reports").c_str(), 0700), 0);
    const Result recorded = AdminFor(8, {"show", "iostat", "vlun_id=0", "file_name=/reports/rec"});
    EXPECT_EQ(recorded.status, 0) << recorded.out;
    std::ifstream in(root_ + "/reports/rec.csv");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 3u);  // the header lines and the first block
    EXPECT_EQ(lines[1].rfind("Time", 0), 0u) << lines[1];
}

// With none of its ids known there is nothing to measure: the command fails at once instead of
// warning every second until Ctrl-C. With some known, each table warns of the others.
TEST_F(AdminIostatE2e, UnknownIds)
{
    const std::string warn = "\nwarning: Can't find IO performance information by id 99!\n";
    const Result vluns = AdminFor(60, {"show", "iostat", "vlun_id=99"});
    EXPECT_EQ(vluns.status, 1);
    EXPECT_EQ(vluns.out, warn);
    const Result arrays = AdminFor(60, {"show", "iostat", "array_id=99,98"});
    EXPECT_EQ(arrays.status, 1);
    EXPECT_EQ(arrays.out, warn + "\nwarning: Can't find IO performance information by id 98!\n\n");
    const Result mixed = AdminFor(6, {"show", "iostat", "vlun_id=99,0"});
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
