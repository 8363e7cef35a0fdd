// vxadmin_plus against the real base module and driver in khost with the default SAN: one-shot
// commands and their exit statuses, piped input, the lock against an upgrade, an installation
// without its directory, and a user other than root.
#include <gmock/gmock.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "admin_e2e_env.h"
#include "full_device.h"
#include "mpcli_usage_expect.h"

namespace admintest {
namespace {

const std::string kVersion = "Software Version   : 31.02.048\nDriver   Version   : 31.02.048\n";
const std::string kShowVersionUsage =
    "Error: Invalid input!\nUsage:\n            -- show version [verbose]\n";
const std::string &kUsage = mpclitest::UsageText();

class AdminE2e : public AdminHost {
 protected:
    std::string Read(const std::string &literal) const
    {
        std::ifstream in(root_ + literal);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(AdminE2e, OneShotCommandsAndTheirStatus)
{
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out;
    } cases[] = {
        {{"show", "version"}, 0, kVersion},
        {{"show", "version", "verbose"}, 0, kVersion + "Product  Version   : 31.2.1\n"},
        {{"show", "version", "Verbose"}, 1, kShowVersionUsage},
        {{"show", "version", "verbose", "x"}, 1, kShowVersionUsage},
        {{"debug", "show", "version"}, 0, kVersion},
        {{"debug"}, 0, ""},
        {{"quit"}, 0, ""},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i"}, 1, "Error: not allowed input.\n" + kUsage},
        // No device attached: the driver knows no array.
        {{"show", "array"}, 0, "Can't lookup any arrays information\n"},
        {{"show", "path"}, 0, "Can't find any path.\n"},
        {{"help", "show", "version"}, 0, "show version [verbose]                 --  Print version.\n"},
        {{"Show", "version"}, 1, "Error: Input Option is not supported.\n" + kUsage},
    };
    for (const Case &c : cases) {
        const Result r = Admin(c.words);
        EXPECT_EQ(r.status, c.status) << c.words[0] << " " << c.words.size();
        EXPECT_EQ(r.out, c.out) << c.words[0] << " " << c.words.size();
    }
    // Root's start opens the trace log.
    EXPECT_TRUE(std::filesystem::exists(root_ + "/opt/Varnex_NVMe/log/cli_uil_log.txt"));
}

TEST_F(AdminE2e, PipedInputRunsAndEndsCleanly)
{
    const Result r = Admin({}, "show version\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nvarnex-nvme CLI #0 >show version\n" + kVersion + "\nvarnex-nvme CLI #1 >");
    // Every line of the pipe runs, in order, as it runs alone.
    const std::string events = Admin({"show", "event", "count=5"}).out;
    const std::string help = Admin({"help", "help"}).out;
    const Result three = Admin({}, "show version\nshow event count=5\nhelp help\n");
    EXPECT_EQ(three.status, 0);
    EXPECT_EQ(three.out, "\nvarnex-nvme CLI #0 >show version\n" + kVersion +
                             "\nvarnex-nvme CLI #1 >show event count=5\n" + events +
                             "\nvarnex-nvme CLI #2 >help help\n" + help + "\nvarnex-nvme CLI #3 >");
    const Result quit = Admin({}, "quit\n");
    EXPECT_EQ(quit.status, 0);
    EXPECT_EQ(quit.out, "\nvarnex-nvme CLI #0 >quit\n");
    EXPECT_EQ(Admin({}, "").status, 0);
}

TEST_F(AdminE2e, AnUpgradeHoldingTheLockShutsTheProgramOut)
{
    const std::string lock = root_ + "/opt/Varnex_NVMe/vxadmin_plus.lock";
    const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Other command lines only share the lock.
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    EXPECT_EQ(Admin({"show", "version"}).status, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const Result r = Admin({"show", "version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The non-disruptive upgrade is running, exit\n");
    close(fd);
    EXPECT_EQ(Admin({"show", "version"}).status, 0);
}

TEST_F(AdminE2e, WithoutTheInstallationDirectoryTheLockCannotBeHad)
{
    std::filesystem::remove_all(root_ + "/opt/Varnex_NVMe");
    const Result r = Admin({"show", "version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "exec vxadmin_plus failed due to internal error, exit\n"
                     "/opt/Varnex_NVMe/vxadmin_plus.lock: No such file or directory\n");
}

// A full log directory (a small tmpfs filled to its last block, the operation log ending on a
// block's end): a change still succeeds as before, and the line it could not log is said so on
// standard error, its serial not used up.
TEST_F(AdminE2e, AFullLogDirectoryLosesTheOperationLineAloud)
{
    std::ofstream(root_ + "/etc/dozi_rod_uded.xml")
        << "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun/></vxcfg>\n";
    const Result first = Admin({"set", "io_latency_threshold=100"});
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string serial = Read("/opt/Varnex_NVMe/log/serial_oper");
    const std::string script =
        "set -e\n"
        "L=\"$R/opt/Varnex_NVMe/log\"\n"
        "cp -a \"$L\" \"$R/saved\"\n"
        "mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$L\"\n"
        "cp -a \"$R/saved\"/. \"$L/\"\n"
        "size=$(stat -c %s \"$L/oper_log\")\n"
        "head -c $(( 4095 - size % 4096 )) /dev/zero | tr '\\0' 'x' >> \"$L/oper_log\"\n"
        "echo >> \"$L/oper_log\"\n"
        "cp \"$L/oper_log\" \"$R/before\"\n"
        "head -c 1048576 /dev/zero > \"$L/filler\" 2>/dev/null || true\n"
        "set +e\n"
        "\"$@\"; rc=$?\n"
        "cp \"$L/oper_log\" \"$R/after\"\n"
        "cp \"$L/serial_oper\" \"$R/serial\"\n"
        "exit $rc\n";
    const Result r = RunCommand(testproc::InPrivateMounts(script, {VXADMIN_BIN, "set", "io_latency_threshold=200"}),
                                root_, "", {"R=" + root_});
    if (!std::filesystem::exists(root_ + "/after")) GTEST_SKIP() << "no private mount namespace here: " << r.out;
    EXPECT_EQ(r.status, first.status);
    EXPECT_EQ(r.out, "Warn: Write oper log file fail: /opt/Varnex_NVMe/log/oper_log: No space left on device.\n" +
                         first.out);
    EXPECT_EQ(Read("/after"), Read("/before"));
    EXPECT_EQ(Read("/serial"), serial);
    EXPECT_THAT(Admin({"show", "io_latency_threshold"}).out, ::testing::HasSubstr("200"));
}

// What stands in the place of the operation log, its counter or the trace log and is no log (a
// link to a file or to nothing, a second name of a file elsewhere, a FIFO, a directory, a device)
// is a log that cannot be opened: a change succeeds as before with the same output but for the
// lost log's own lines (the log and why), and a trace log that cannot be opened at the start keeps
// the program from starting, naming the log and why. No program waits on it, nothing is written or
// made through it, and no line goes to the other log file either.
TEST_F(AdminE2e, ALinkOrAnotherFileInALogsPlaceIsNotUsed)
{
    std::ofstream(root_ + "/etc/dozi_rod_uded.xml")
        << "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun/></vxcfg>\n";
    const Result first = Admin({"set", "io_latency_threshold=100"});
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string dir = "/opt/Varnex_NVMe/log/";
    const std::string trace = root_ + dir + "cli_uil_log.txt";
    std::filesystem::rename(trace, root_ + "/kept");
    std::filesystem::create_directory(trace);
    const Result noTrace = Admin({"set", "io_latency_threshold=150"});
    std::filesystem::remove(trace);
    std::filesystem::rename(root_ + "/kept", trace);
    const std::string noTraceOut = "UIL trace log init fail.\n/opt/Varnex_NVMe/log/cli_uil_log.txt: %s\n";
    const auto said = [](std::string text, const std::string &reason) {
        if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, reason);
        return text;
    };
    ASSERT_EQ(noTrace.status, 1) << noTrace.out;
    EXPECT_EQ(noTrace.out, said(noTraceOut, "not a regular file"));

    const std::string victim = root_ + "/victim";
    const struct {
        const char *what;
        bool victim;  // a file outside the log directory stands behind the log's place
        std::function<std::string(const std::string &)> make;  // "" or why it cannot be made here
        std::string reason;
    } places[] = {
        {"a link to a file", true, [&](const std::string &log) { return symlink(victim.c_str(), log.c_str()) == 0 ? "" : "symlink"; },
         strerror(ELOOP)},
        {"a link to nothing", false, [&](const std::string &log) { return symlink(victim.c_str(), log.c_str()) == 0 ? "" : "symlink"; },
         strerror(ELOOP)},
        {"a second name of a file", true, [&](const std::string &log) { return link(victim.c_str(), log.c_str()) == 0 ? "" : "link"; },
         "has more than one link"},
        {"a FIFO", false, [](const std::string &log) { return mkfifo(log.c_str(), 0600) == 0 ? "" : "mkfifo"; },
         "not a regular file"},
        {"a directory", false, [](const std::string &log) { return mkdir(log.c_str(), 0700) == 0 ? "" : "mkdir"; },
         "not a regular file"},
        {"a device", false, [](const std::string &log) { return testfs::MakeFullDevice(log); }, "not a regular file"},
    };
    const struct {
        const char *name;
        std::string lost;   // the lines the lost log gives ("%s": the reason), once or more, beside the change's
                            // output; or the whole output of a change not made
        bool changes;       // whether the change is made
        const char *other;  // the log file that must not change either, or nullptr
    } cases[] = {
        {"oper_log", "Warn: Open oper log file fail.\nWarn: Open oper log file fail: /opt/Varnex_NVMe/log/oper_log: %s.\n",
         true, "serial_oper"},
        {"serial_oper", "Warn: Write oper log file fail: /opt/Varnex_NVMe/log/serial_oper: %s.\n", true, "oper_log"},
        {"cli_uil_log.txt", noTraceOut, false, "oper_log"},
    };
    int value = 200;
    for (const auto &c : cases) {
        for (const auto &place : places) {
            SCOPED_TRACE(std::string(c.name) + " is " + place.what);
            const std::string log = root_ + dir + c.name;
            const std::string other = c.other != nullptr ? Read(dir + c.other) : "";
            std::filesystem::rename(log, root_ + "/kept");
            std::filesystem::remove(victim);
            if (place.victim) std::ofstream(victim) << "precious\n";
            if (const std::string why = place.make(log); !why.empty()) {
                std::filesystem::remove_all(log);
                std::filesystem::rename(root_ + "/kept", log);
                std::cout << "not run for " << place.what << ": " << why << "\n";
                continue;
            }
            const auto type = std::filesystem::symlink_status(log).type();
            const int before = value;
            const Result r = AdminLimited({"set", "io_latency_threshold=" + std::to_string(++value)});
            EXPECT_FALSE(r.killed) << "the command waited on the log's place";
            const std::string lost = said(c.lost, place.reason);
            if (c.changes) {
                EXPECT_EQ(r.status, first.status);
                std::string rest = r.out;
                size_t count = 0;
                for (size_t at; (at = rest.find(lost)) != std::string::npos; ++count) rest.erase(at, lost.size());
                EXPECT_GE(count, 1u) << r.out;
                EXPECT_EQ(rest, first.out);
            } else {
                EXPECT_EQ(r.status, noTrace.status);
                EXPECT_EQ(r.out, lost);
            }
            if (place.victim) {
                EXPECT_EQ(Read("/victim"), "precious\n");
            } else {
                EXPECT_FALSE(std::filesystem::exists(victim));
            }
            EXPECT_EQ(std::filesystem::symlink_status(log).type(), type);
            if (c.other != nullptr) {
                EXPECT_EQ(Read(dir + c.other), other);
            }
            std::filesystem::remove_all(log);
            std::filesystem::rename(root_ + "/kept", log);
            const int now = c.changes ? value : before;
            EXPECT_THAT(Admin({"show", "io_latency_threshold"}).out, ::testing::HasSubstr(std::to_string(now)));
            value = now;
        }
    }
}

// The lock file as root's command line leaves it (root's alone) and a control device given no mode
// (root's alone, as a host makes it): a user other than root gets past the lock (it cannot open
// the file and goes on without it, since it can only look) and is refused at the control device.
// It writes no trace.
TEST_F(AdminE2e, AnotherUserIsRefusedAtAControlDeviceOfRootsAlone)
{
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user (setpriv) needs root";
    ASSERT_EQ(Admin({"show", "version"}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat((root_ + "/opt/Varnex_NVMe/vxadmin_plus.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    for (const char *dir : {"", "/opt", "/opt/Varnex_NVMe"}) chmod((root_ + dir).c_str(), 0755);
    const std::string trace = Read("/opt/Varnex_NVMe/log/cli_uil_log.txt");
    for (gid_t gid : {0u, 100u}) {
        const Result r = RunCommand(AsUser(kPlainUid, gid, {VXADMIN_BIN, "show", "version"}), root_);
        EXPECT_EQ(r.status, 1) << gid;
        EXPECT_EQ(r.out, "Unable to detect Varnex device node, exit\n") << gid;
    }
    EXPECT_EQ(Read("/opt/Varnex_NVMe/log/cli_uil_log.txt"), trace);
}

}  // namespace
}  // namespace admintest
