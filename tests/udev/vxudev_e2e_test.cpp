// vxudev as a program on khost's default SAN: started under the umockdev preload with the test
// bed's devices and a notify socket of the test, restarted against a base module that already
// holds devices, in SAN-boot mode with one LUN's NGUID, as a second instance, with an option, on
// main files whose rules not every program reads alike, and with no regular file in the place of
// its main file, pid file or log.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_damaged_conf.h"
#include "khost_bed.h"
#include "notify_reader.h"
#include "tool_log_lines.h"
#include "util_dev_ops.h"
#include "util_misc_ioctl.h"

namespace udevcore {
namespace {

class VxudevOnKhost : public KhostBed {
 protected:
    void SetUp() override
    {
        KhostBed::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(notify_.ok());
        UTIL_SetDevOps(nullptr);
        ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
    }
    void TearDown() override
    {
        for (pid_t pid : running_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        INTF_UTIL_MiscIoctlFini();
        KhostBed::TearDown();
    }

    pid_t Start(const std::vector<std::string> &args)
    {
        std::vector<std::string> words = {VXUDEV_BIN};
        words.insert(words.end(), args.begin(), args.end());
        const std::string out = root_ + "/vxudev." + std::to_string(++starts_) + ".out";
        pid_t pid = Spawn(words, out,
                          {"UMOCKDEV_DIR=" + umockdevDir_, "LD_PRELOAD=libumockdev-preload.so.0",
                           "NOTIFY_SOCKET=" + notify_.path(), "VX_WAIT_UDEV_TICK_MS=100"});
        if (pid > 0) running_.push_back(pid);
        return pid;
    }
    // The exit status of a program that ends by itself; -1 when it did not within the bound. Its
    // notices are read meanwhile: a monitor that ends says so, and a full socket would hold it.
    int Exit(pid_t pid, int seconds = 30)
    {
        if (pid <= 0) return -1;
        int status = 0;
        const auto ended = [&] {
            (void)notify_.Messages();
            return waitpid(pid, &status, WNOHANG) == pid;
        };
        if (!WaitFor(ended, seconds)) return -1;
        std::erase(running_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Ends a program as the service manager does; the monitor installs no handler.
    void Terminate(pid_t pid)
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::erase(running_, pid);
    }
    bool Ready(int count) { return notify_.WaitFor("READY=1", 60000) && WaitFor([&] { return notify_.Count("READY=1") >= count; }); }
    bool HeldCount(size_t n) { return WaitFor([&] { return Held().size() == n; }); }
    std::string Lun1Nguid() const
    {
        const nlohmann::json san = nlohmann::json::parse(Ctl({"json", R"({"cmd":"san","op":"show"})"}));
        return san["san"]["arrays"][0]["luns"][0]["nguid"].get<std::string>();
    }
    // What the n-th started program wrote on its standard output and error.
    std::string Output(int n) const { return Read(root_ + "/vxudev." + std::to_string(n) + ".out"); }
    std::string PidFile() const
    {
        std::ifstream in(root_ + "/run/vxudev.pid", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    NotifyReader notify_;
    std::vector<pid_t> running_;
    int starts_ = 0;
};

TEST_F(VxudevOnKhost, AttachesFollowsLinksRestartsAndBootsFromSan)
{
    const std::string bootWwn = "0x" + Lun1Nguid();

    // Refused before anything else: no report, no log line. An option gets the usage and attaches
    // nothing.
    EXPECT_EQ(Exit(Start({bootWwn, "sda2", "x"})), 1);
    EXPECT_EQ(Exit(Start({"--help"})), 1);
    EXPECT_THAT(Output(starts_), ::testing::HasSubstr("Usage: vxudev [BOOT_LUN_WWN [ROOT_PARTITION]]\n"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/run/vxudev.pid"));
    EXPECT_THAT(Held(), ::testing::IsEmpty());
    // A pid file that is a link is not followed.
    std::filesystem::create_symlink(root_ + "/victim", root_ + "/run/vxudev.pid");
    EXPECT_EQ(Exit(Start({})), 1);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/victim"));
    std::filesystem::remove(root_ + "/run/vxudev.pid");
    EXPECT_THAT(notify_.Messages(), ::testing::IsEmpty());
    EXPECT_THAT(Read(root_ + kToolLog), ::testing::Not(::testing::HasSubstr("successfully")));

    // SAN-boot mode with LUN 1's NGUID: only its 8 paths are taken over.
    pid_t boot = Start({bootWwn});
    ASSERT_TRUE(Ready(1));
    EXPECT_TRUE(HeldCount(8)) << Held().size();
    std::vector<int> paths;
    EXPECT_TRUE(WaitFor([&] { return (paths = DiskPaths()) == std::vector<int>{8}; })) << testing::PrintToString(paths);
    Terminate(boot);

    // Normal mode: the other 24 are attached, LUN 1's are answered "already attached".
    pid_t first = Start({});
    ASSERT_TRUE(Ready(2));
    EXPECT_TRUE(WaitFor([&] { return Answered("add", 1024) == 24 && Answered("add", 1061) == 8; }))
        << Answered("add", 1024) << " " << Answered("add", 1061);
    EXPECT_TRUE(HeldCount(32)) << Held().size();
    EXPECT_TRUE(WaitFor([&] { return (paths = DiskPaths()) == std::vector<int>{8, 8, 8, 8}; }))
        << testing::PrintToString(paths);

    // A second instance names the first, reports its end and leaves the first one's pid file
    // alone; an option beside a running monitor still gets the usage.
    EXPECT_EQ(Exit(Start({})), 1);
    EXPECT_THAT(Output(starts_), ::testing::HasSubstr("vxudev: another vxudev is already running (pid " +
                                                      std::to_string(first) + "): vxudev does not start.\n"));
    EXPECT_TRUE(notify_.WaitFor("STATUS=shutdown"));
    EXPECT_EQ(PidFile(), std::to_string(first) + std::string(1, '\0'));
    EXPECT_EQ(Exit(Start({"-h"})), 1);
    EXPECT_THAT(Output(starts_), ::testing::HasSubstr("Usage: vxudev [BOOT_LUN_WWN [ROOT_PARTITION]]\n"));
    EXPECT_EQ(notify_.Count("STATUS=shutdown"), 1);

    // A restart finds every device held: 32 adds answered 1061.
    Terminate(first);
    pid_t second = Start({});
    ASSERT_TRUE(Ready(3));
    EXPECT_TRUE(WaitFor([&] { return Answered("add", 1061) == 8 + 32; })) << Answered("add", 1061);

    // A link down past its device-loss time: its 4 paths are detached. The restart's list went
    // before these events, so a remove of the restart would be counted here too.
    Ctl({"san", "link", "hp0-A0", "down"});
    Ctl({"clock", "step", "--ms", "61000"});
    EXPECT_TRUE(WaitFor([&] { return Answered("remove", 1024) >= 4; })) << Answered("remove", 1024);
    EXPECT_EQ(Answered("remove", 1024), 4);
    EXPECT_TRUE(HeldCount(28)) << Held().size();
    Ctl({"san", "link", "hp0-A0", "up"});
    EXPECT_TRUE(WaitFor([&] { return Answered("add", 1024) == 24 + 4; })) << Answered("add", 1024);
    EXPECT_TRUE(HeldCount(32)) << Held().size();
    EXPECT_EQ(notify_.Count("STATUS=shutdown"), 1) << "a terminated monitor reports nothing";

    // Back in SAN-boot mode, the devices of the other LUNs are given back.
    Terminate(second);
    Start({bootWwn});
    ASSERT_TRUE(Ready(4));
    EXPECT_TRUE(HeldCount(8)) << Held().size();
}

// A main file that the driver or the management library reads otherwise is refused before the
// start reconciliation could give back a device: the monitor names the line and the cause and
// every path stays held. Backslashes every reader takes alike, and a rule with more pairs than
// this reader stores, are taken like any other file.
TEST_F(VxudevOnKhost, StartsOnlyOnRulesEveryProgramTakesAlike)
{
    const std::string conf = root_ + "/etc/vx_plus.conf";
    const std::string installed = Read(conf);
    pid_t first = Start({});
    ASSERT_TRUE(Ready(1));
    ASSERT_TRUE(HeldCount(32)) << Held().size();
    Terminate(first);

    for (const e2etest::DamagedConf &file : e2etest::DamagedConfs(installed)) {
        SCOPED_TRACE(file.name);
        std::ofstream(conf, std::ios::binary | std::ios::trunc) << file.content;
        EXPECT_EQ(Exit(Start({})), 1);
        EXPECT_THAT(Output(starts_), ::testing::HasSubstr("vxudev: " + file.cause +
                                                          "; without its support-array rules no device the driver "
                                                          "holds is given back: vxudev does not start.\n"));
        EXPECT_EQ(Read(conf), file.content);
        EXPECT_EQ(Held().size(), 32u);
    }
    EXPECT_EQ(Answered("remove", 1024), 0);

    // Backslashes that every program reads alike: the monitor starts and keeps every path.
    int ready = 1;
    int held = 0;
    for (const e2etest::EdgeConf &file : e2etest::BackslashEdgeConfs(installed)) {
        SCOPED_TRACE(file.name);
        std::ofstream(conf, std::ios::binary | std::ios::trunc) << file.content;
        const pid_t pid = Start({});
        ASSERT_TRUE(Ready(++ready));
        held += 32;
        EXPECT_TRUE(WaitFor([&] { return Answered("add", 1061) == held; })) << Answered("add", 1061);
        EXPECT_EQ(Held().size(), 32u);
        Terminate(pid);
    }

    std::ofstream(conf, std::ios::binary | std::ios::trunc) << e2etest::WithFifthPair(installed);
    Start({});
    ASSERT_TRUE(Ready(++ready));
    EXPECT_TRUE(WaitFor([&] { return Answered("add", 1061) == held + 32; })) << Answered("add", 1061);
    EXPECT_EQ(Held().size(), 32u);
    EXPECT_EQ(Answered("remove", 1024), 0);
}

// Something other than a regular file in the place of the main file (a FIFO, a directory, a link
// to a device), of the pid file or of the monitor's log (a FIFO, a second name of a file
// elsewhere): the monitor never waits on it and writes nothing through it. Without the main file's
// rules it refuses to start with the file's cause and gives nothing back; a pid file it cannot
// take ends it, naming the file and why; a log it cannot write loses its lines and says so once.
TEST_F(VxudevOnKhost, NoRegularFileHoldsTheMonitor)
{
    using Type = std::filesystem::file_type;
    const std::string victim = root_ + "/victim";
    struct Kind {
        const char *what;
        Type type;
        std::function<int(const std::string &)> make;
    };
    const Kind kinds[] = {
        {"a FIFO", Type::fifo, [](const std::string &p) { return mkfifo(p.c_str(), 0600); }},
        {"a directory", Type::directory, [](const std::string &p) { return mkdir(p.c_str(), 0700); }},
        {"a link to /dev/zero", Type::symlink, [](const std::string &p) { return symlink("/dev/zero", p.c_str()); }},
        {"a second name", Type::regular, [&](const std::string &p) { return link(victim.c_str(), p.c_str()); }},
    };
    const auto of = [&](std::initializer_list<const char *> names) {
        std::vector<const Kind *> out;
        for (const auto &k : kinds)
            for (const char *n : names)
                if (std::string(k.what) == n) out.push_back(&k);
        return out;
    };
    const std::string refusal =
        "vxudev: /etc/vx_plus.conf cannot be read (not a regular file); without its support-array rules no "
        "device the driver holds is given back: vxudev does not start.\n";
    const std::string conf = root_ + "/etc/vx_plus.conf";
    for (const auto *k : of({"a FIFO", "a directory", "a link to /dev/zero"})) {
        SCOPED_TRACE(std::string(k->what) + " in place of the main file");
        std::filesystem::rename(conf, root_ + "/kept");
        ASSERT_EQ(k->make(conf), 0);
        EXPECT_EQ(Exit(Start({})), 1);
        EXPECT_THAT(Output(starts_), ::testing::HasSubstr(refusal));
        EXPECT_THAT(Held(), ::testing::IsEmpty());
        EXPECT_EQ(std::filesystem::symlink_status(conf).type(), k->type);
        std::filesystem::remove_all(conf);
        std::filesystem::rename(root_ + "/kept", conf);
    }
    const std::string pidFile = root_ + "/run/vxudev.pid";
    for (const auto *k : of({"a FIFO", "a directory", "a second name"})) {
        SCOPED_TRACE(std::string(k->what) + " in place of the pid file");
        std::ofstream(victim) << "precious\n";
        std::filesystem::remove_all(pidFile);
        ASSERT_EQ(k->make(pidFile), 0);
        EXPECT_EQ(Exit(Start({})), 1);
        const std::string why = k->type == Type::regular ? "has more than one link" : "not a regular file";
        EXPECT_THAT(Output(starts_), ::testing::HasSubstr("vxudev: can't open /run/vxudev.pid: " + why + "\n"));
        EXPECT_THAT(Read(root_ + kToolLog), ::testing::HasSubstr("can't open /run/vxudev.pid: " + why + "\n"));
        EXPECT_EQ(Read(victim), "precious\n");
        EXPECT_EQ(std::filesystem::symlink_status(pidFile).type(), k->type);
        std::filesystem::remove_all(pidFile);
    }
    EXPECT_THAT(Held(), ::testing::IsEmpty());
    const std::string log = root_ + kToolLog;
    int ready = 0;
    for (const auto *k : of({"a FIFO", "a second name"})) {
        SCOPED_TRACE(std::string(k->what) + " in place of the log");
        std::ofstream(victim) << "precious\n";
        std::filesystem::remove_all(log);
        ASSERT_EQ(k->make(log), 0);
        const pid_t monitor = Start({});
        ASSERT_TRUE(Ready(++ready));
        EXPECT_TRUE(HeldCount(32)) << Held().size();
        Terminate(monitor);
        const std::string why = std::string(k->type == Type::fifo ? "not a regular file" : "has more than one link");
        const std::string warn = "Warn: Write log file /opt/Varnex_NVMe/log/vx_udev_log.txt fail: " + why + ".\n";
        const std::string out = Output(starts_);
        EXPECT_NE(out.find(warn), std::string::npos) << out;
        EXPECT_EQ(out.find(warn), out.rfind(warn)) << "said more than once:\n" << out;
        EXPECT_EQ(Read(victim), "precious\n");
        EXPECT_EQ(std::filesystem::symlink_status(log).type(), k->type);
        std::filesystem::remove_all(log);
    }
}

}  // namespace
}  // namespace udevcore
