// vxRescan_plus as a program on an empty umockdev test bed (the host's own devices are never
// seen): the option table against its output and exit status, the pid file, a second run while
// one holds the lock, a run without root, a run without the rules, runs without a test bed and
// runs on rules that not every program reads alike, which it refuses.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "e2e_damaged_conf.h"
#include "udev_env.h"
#include "util_host_devices.h"

namespace {

constexpr const char *kRule =
    "[common]\n[vendors]\nruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
    "driver = \"kq-default\";\n";

const std::string kStart = "vxRescan_plus start...\n";
const std::string kScans =
    "start scan scsi host......\nend scan scsi host.\nstart scan nvme ctrl......\nend scan nvme ctrl.\n";
const std::string kEnd = "vxRescan_plus end.\n";
const std::string kUsage =
    "USAGE: " RESCAN_BIN " [-nc|--nocheck] [-m|--mutual]\n"
    "Scan device command provided by varnex-nvme.\n"
    "If no parameter, it will silently check and remove the stale devices, and then scan device. "
    "The stale devices contain those that have been removed, changed and unconnected.\n"
    "    -nc|--nocheck:  only scan device, and don't check the stale devices.\n"
    "    -m|--mutual: when the stale device is existence, an interaction is given and the customer "
    "confirms whether to remove.\n";

class ScanProgram : public udevtest::Env {
 protected:
    void SetUp() override
    {
        udevtest::Env::SetUp();
        std::filesystem::create_directories(Under("/run"));
        WriteFile("/etc/vx_plus.conf", kRule);
    }
    testproc::Result Run(const std::vector<std::string> &words) const
    {
        std::vector<std::string> line{RESCAN_BIN};
        line.insert(line.end(), words.begin(), words.end());
        return testproc::RunCommand(line, root_);
    }
    // An executable file under the root.
    void WriteProgram(const std::string &literal, const std::string &text) const
    {
        std::filesystem::create_directories(std::filesystem::path(Under(literal)).parent_path());
        WriteFile(literal, text);
        std::filesystem::permissions(Under(literal), std::filesystem::perms::owner_all);
    }
    std::string PidFile() const
    {
        std::ifstream in(Under("/run/vxRescan_plus.pid"), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(ScanProgram, OptionTable)
{
    const std::string run = kStart + kScans + kEnd;
    const std::string refused = kStart + "WARN: input param invalid.\n" + kUsage;
    const struct {
        std::vector<std::string> args;
        bool accepted;
    } cases[] = {
        {{}, true},
        {{"-nc"}, true},
        {{"--nocheck"}, true},
        {{"-m"}, true},
        {{"--mutual"}, true},
        {{"-nc", "-m"}, true},
        {{"--mutual", "--nocheck"}, true},
        {{"-m", "--nocheck"}, true},
        {{"-nc", "-nc"}, false},
        {{"-m", "--mutual"}, false},
        {{"-NC"}, false},
        {{"--Mutual"}, false},
        {{"scan"}, false},
        {{"-nc", "-m", "-m"}, false},
        {{""}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const testproc::Result r = Run(c.args);
        EXPECT_EQ(r.out, c.accepted ? run : refused);
        EXPECT_EQ(r.status, c.accepted ? 0 : 1);
    }
}

TEST_F(ScanProgram, HoldsThePidFileLockAndLeavesItsPid)
{
    testproc::Result r = Run({});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string pid = PidFile();
    ASSERT_GE(pid.size(), 2u);
    EXPECT_EQ(pid.back(), '\0');
    EXPECT_EQ(pid.find_first_not_of("0123456789"), pid.size() - 1) << pid;
    EXPECT_EQ(std::filesystem::status(Under("/run/vxRescan_plus.pid")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        std::ifstream in(Under("/opt/Varnex_NVMe/log/vx_rescan_log.txt"));
        std::stringstream log;
        log << in.rdbuf();
        EXPECT_EQ(log.str().find("[SCAN_CheckOnlyOneRun: "), std::string::npos) << log.str();
    }

    // Another run holds the lock: this one stops at once, whatever its options.
    const int fd = open(Under("/run/vxRescan_plus.pid").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"-X"}}) {
        r = Run(args);
        EXPECT_EQ(r.out, kStart + "WARN: there is one other vxRescan_plus running, please stop and try again!\n");
        EXPECT_EQ(r.status, 1);
    }
    close(fd);
    // The lock ended with its holder; the pid file left behind blocks nothing.
    r = Run({});
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(ScanProgram, WithoutRootOnlyTheWarning)
{
    std::filesystem::permissions(Under("/opt/Varnex_NVMe/log"), std::filesystem::perms::all);
    const testproc::Result r =
        testproc::RunCommand(testproc::AsUser(testproc::kPlainUid, testproc::kPlainUid, {RESCAN_BIN, "-nc"}), root_);
    EXPECT_EQ(r.out, kStart + "WARN: please exit and run as root!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(std::filesystem::exists(Under("/run/vxRescan_plus.pid")));
}

TEST_F(ScanProgram, WithoutTheRulesTheHostsAreStillScanned)
{
    std::filesystem::remove(Under("/etc/vx_plus.conf"));
    const testproc::Result r = Run({});
    EXPECT_EQ(r.out, kStart + kScans + kEnd);
    EXPECT_EQ(r.status, 0);
    std::ifstream in(Under("/opt/Varnex_NVMe/log/vx_rescan_log.txt"));
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("[SCAN  ][SCAN_Init: "), std::string::npos);
    EXPECT_NE(ss.str().find("init vx config fail!\n"), std::string::npos);
}

// Stale disks are found by the rules: on a main file that the driver or the management library
// reads otherwise the tool does not start, names the line and the cause, and touches no device.
// Backslashes every reader takes alike, and a rule with more pairs than the device programs store,
// are taken like any other file.
TEST_F(ScanProgram, RulesNotEveryProgramReadsAlikeRefuseTheStart)
{
    const std::string installed = [] {
        std::ifstream in(CONF_TEMPLATE, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    for (const e2etest::DamagedConf &file : e2etest::DamagedConfs(installed)) {
        SCOPED_TRACE(file.name);
        WriteFile("/etc/vx_plus.conf", file.content);
        const testproc::Result r = Run({});
        EXPECT_EQ(r.out, kStart + "ERROR: " + file.cause + "; vxRescan_plus does not start.\n");
        EXPECT_EQ(r.status, 1);
        std::ifstream in(Under("/etc/vx_plus.conf"), std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), file.content);
    }
    for (const e2etest::EdgeConf &file : e2etest::BackslashEdgeConfs(installed)) {
        SCOPED_TRACE(file.name);
        WriteFile("/etc/vx_plus.conf", file.content);
        const testproc::Result r = Run({});
        EXPECT_EQ(r.out, kStart + kScans + kEnd);
        EXPECT_EQ(r.status, 0);
    }
    WriteFile("/etc/vx_plus.conf", e2etest::WithFifthPair(installed));
    const testproc::Result r = Run({});
    EXPECT_EQ(r.out, kStart + kScans + kEnd);
    EXPECT_EQ(r.status, 0);
}

// Under a root of its own but without a udev test bed (no preload, or no test bed directory
// named) the tool would find, rescan and delete the machine's own disks: it refuses to start,
// before its pid file, and leaves every device alone. With the bed the same run scans the host.
TEST_F(ScanProgram, WithoutATestBedItRefusesToStart)
{
    const std::string host = tb_->Add("scsi", "host0", "", {}, {{"DEVTYPE", "scsi_host"}});
    const std::string scan = tb_->Root() + tb_->Add("scsi_host", "scsi_host/host0", host, {{"scan", ""}}, {}) + "/scan";
    auto scanned = [&] {
        std::ifstream in(scan);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    testproc::Result r = Run({"-nc"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(scanned(), "- - -");
    std::ofstream(scan, std::ios::trunc).flush();
    std::filesystem::remove(Under("/run/vxRescan_plus.pid"));
    std::filesystem::remove(Under("/opt/Varnex_NVMe/log/vx_rescan_log.txt"));

    const std::string refusal = "ERROR: " + std::string(UTIL_HostDevicesRefusal()) + "; vxRescan_plus does not start.\n";
    const std::vector<std::vector<std::string>> envs = {
        {"LD_PRELOAD=", "UMOCKDEV_DIR="}, {"LD_PRELOAD="}, {"UMOCKDEV_DIR="}};
    for (const std::vector<std::string> &env : envs) {
        SCOPED_TRACE(testing::PrintToString(env));
        r = testproc::RunCommand({RESCAN_BIN}, root_, "", env);
        EXPECT_EQ(r.out, kStart + refusal);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(scanned(), "");
        EXPECT_FALSE(std::filesystem::exists(Under("/run/vxRescan_plus.pid")));
    }
    std::ifstream in(Under("/opt/Varnex_NVMe/log/vx_rescan_log.txt"));
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("[SCAN_Init: "), std::string::npos);
    EXPECT_NE(ss.str().find(refusal), std::string::npos) << ss.str();
}

// Every host and controller is scanned, and each line tells its own outcome: a host whose scan
// attribute refuses the write, and a controller whose nvme run exits non-zero, cannot be found
// or cannot be started, each end with "fail." while the others still succeed. The nvme program
// is looked up on the search path, each directory under the root, the default path when PATH is
// empty.
TEST_F(ScanProgram, EachRescanReportsItsOwnFailure)
{
    for (int n : {0, 3}) {
        const std::string host = tb_->Add("scsi", "host" + std::to_string(n), "", {}, {{"DEVTYPE", "scsi_host"}});
        tb_->Add("scsi_host", "scsi_host/host" + std::to_string(n), host, {{"scan", ""}}, {});
    }
    const std::string refused = tb_->Root() + "/sys/devices/host3/scsi_host/host3/scan";
    ASSERT_TRUE(std::filesystem::remove(refused));
    std::filesystem::create_directory(refused);  // a write to it cannot even open it
    for (const char *ctrl : {"nvme0", "nvme1"}) tb_->Add("nvme", std::string("virtual/nvme-fabrics/ctl/") + ctrl, "", {}, {});

    const std::string recorder = "#!/bin/sh\necho \"$@\" >> " + Under("/nvme.calls") +
                                 "\n[ \"$2\" = /dev/nvme1 ] && exit 3\nexit 0\n";
    const struct {
        const char *name;
        const char *program;  // where the nvme program lies, "" for nowhere
        std::string text;
        const char *path;
        const char *nvme0, *nvme1;
        const char *calls;
    } cases[] = {
        {"nvme1's run exits with 3", "/opt/tools/nvme", recorder, "PATH=/opt/none:/opt/tools", "success", "fail",
         "ns-rescan /dev/nvme0\nns-rescan /dev/nvme1\n"},
        {"the default search path", "/usr/sbin/nvme", recorder, "PATH=", "success", "fail",
         "ns-rescan /dev/nvme0\nns-rescan /dev/nvme1\n"},
        {"no nvme program on the search path", "/opt/tools/nvme", recorder, "PATH=/opt/none", "fail", "fail", ""},
        {"an nvme program that cannot be started", "/opt/tools/nvme", "not a program\n", "PATH=/opt/tools", "fail",
         "fail", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteProgram(c.program, c.text);
        std::filesystem::remove(Under("/nvme.calls"));
        const testproc::Result r = testproc::RunCommand({RESCAN_BIN, "-nc"}, root_, "", {c.path});
        EXPECT_EQ(r.out, kStart + "start scan scsi host......\n    scan host0 success.\n    scan host3 fail.\n"
                                  "end scan scsi host.\nstart scan nvme ctrl......\n    scan nvme0 " + c.nvme0 +
                             ".\n    scan nvme1 " + c.nvme1 + ".\nend scan nvme ctrl.\n" + kEnd);
        EXPECT_EQ(r.status, 0);
        std::ifstream in(Under("/nvme.calls"));
        std::stringstream calls;
        calls << in.rdbuf();
        EXPECT_EQ(calls.str(), c.calls);
        std::filesystem::remove(Under(c.program));
    }
}

// While one run goes on (held inside its rescan of nvme0), a second start is refused: the first
// holds a write lock on the pid file, keeps its pid there and ends its run undisturbed.
TEST_F(ScanProgram, ASecondRunIsRefusedWhileTheFirstRuns)
{
    tb_->Add("nvme", "virtual/nvme-fabrics/ctl/nvme0", "", {}, {});
    WriteProgram("/opt/tools/nvme", "#!/bin/sh\nPATH=/usr/bin:/bin\n: > " + Under("/held") + "\nwhile [ -e " + Under("/hold") +
                                        " ]; do sleep 0.05; done\n");
    WriteFile("/hold", "");
    int to = -1, from = -1;
    const pid_t first = testproc::SpawnPiped(RESCAN_BIN, root_, {"PATH=/opt/tools"}, &to, &from);
    ASSERT_GT(first, 0);
    close(to);
    // Wait until the first run is inside its rescan, or has ended without getting there.
    bool held = false;
    int status = -1;
    pid_t ended = 0;
    for (int i = 0; i < 1200 && !held && ended == 0; ++i) {
        held = std::filesystem::exists(Under("/held"));
        if (!held) {
            ended = waitpid(first, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(held);
    if (held) {
        const int fd = open(Under("/run/vxRescan_plus.pid").c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        struct flock probe = {};
        probe.l_type = F_RDLCK;  // only a write lock stands against a read lock
        probe.l_whence = SEEK_SET;
        EXPECT_EQ(fcntl(fd, F_GETLK, &probe), 0);
        EXPECT_EQ(probe.l_type, F_WRLCK);
        EXPECT_EQ(probe.l_pid, first);
        close(fd);
        for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"-nc"}}) {
            const testproc::Result second = Run(args);
            EXPECT_EQ(second.out, kStart + "WARN: there is one other vxRescan_plus running, please stop and try again!\n");
            EXPECT_EQ(second.status, 1);
        }
        EXPECT_EQ(PidFile(), std::to_string(first) + std::string(1, '\0'));
    } else if (ended == 0) {
        kill(first, SIGKILL);
    }
    std::filesystem::remove(Under("/hold"));
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(from, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
    close(from);
    if (ended == 0) ended = waitpid(first, &status, 0);
    ASSERT_EQ(ended, first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(out, kStart + "start scan scsi host......\nend scan scsi host.\nstart scan nvme ctrl......\n"
                            "    scan nvme0 success.\nend scan nvme ctrl.\n" + kEnd);
}

}  // namespace
