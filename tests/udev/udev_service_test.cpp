// The monitor as a service, in this process on umockdev test beds with the fake base module: the
// command line, readiness on a notify socket, the start and its failures, the start
// reconciliation, the udev monitor thread and the volume-group activation thread.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "notify_reader.h"
#include "other_user_lock.h"
#include "udev_activate_lvm.h"
#include "udev_core_env.h"
#include "udev_daemon.h"
#include "udev_event_queue.h"
#include "udev_monitor.h"
#include "udev_sanboot.h"
#include "udev_scan.h"
#include "util_host_devices.h"
#include "util_log.h"
#include "util_rule_reader.h"
#include "util_waits.h"

namespace udevcore {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

std::mutex g_syslogMu;
std::vector<std::string> g_syslog;
void RecOpen(const char *, int, int) {}
void RecSyslog(int, const char *, const char *text)
{
    std::lock_guard<std::mutex> g(g_syslogMu);
    g_syslog.emplace_back(text);
}
void RecClose() {}
const UTIL_SYSLOG_OPS_T kRecOps = {RecOpen, RecSyslog, RecClose};

std::vector<std::string> Syslog()
{
    std::lock_guard<std::mutex> g(g_syslogMu);
    return g_syslog;
}
bool SyslogHas(const std::string &text)
{
    for (const std::string &s : Syslog()) {
        if (s == text) return true;
    }
    return false;
}

const std::string kWwn32 = "0123456789abcdef0123456789ABCDEF";

class UdevService : public Env {
 protected:
    void SetUp() override
    {
        // The environment changes only while the umockdev test bed's threads do not run: they
        // read it (getenv) at any time, and a change under a read crashes the reader.
        ASSERT_TRUE(notify_.ok());
        setenv("NOTIFY_SOCKET", notify_.path().c_str(), 1);
        Env::SetUp();
        // Each test makes the queues it needs, as the program does.
        UDEV_UninitEventQueues();
        {
            std::lock_guard<std::mutex> g(g_syslogMu);
            g_syslog.clear();
        }
        UTIL_SetSyslogOps(&kRecOps);
        std::filesystem::create_directories(Under("/run"));
        UTIL_SetWaitMs(UTIL_WAIT_UDEV_TICK, 20);
    }
    void TearDown() override
    {
        StopDaemon();
        UDEV_ReleasePidFileForTest();
        UDEV_SetMonitorPollHook(nullptr);
        for (UTIL_WAIT_E w : {UTIL_WAIT_UDEV_TICK, UTIL_WAIT_UDEV_MONITOR_IDLE, UTIL_WAIT_UDEV_LVM_DELAY}) {
            UTIL_SetWaitMs(w, 0);
        }
        UTIL_SetSyslogOps(nullptr);
        Env::TearDown();
        unsetenv("NOTIFY_SOCKET");
    }

    // Runs the program on a thread of its own with these arguments.
    void StartDaemon(const std::vector<std::string> &args)
    {
        // The program reads its own rules, and starts as a new process would: not yet ready.
        UDEV_FreeProductList();
        g_udevSanbootParam = {};
        args_ = {"vxudev"};
        args_.insert(args_.end(), args.begin(), args.end());
        done_ = false;
        daemon_ = std::thread([this] {
            std::vector<char *> argv;
            for (std::string &a : args_) argv.push_back(a.data());
            argv.push_back(nullptr);
            status_ = UDEV_Main(static_cast<int>(args_.size()), argv.data());
            done_ = true;
        });
    }
    // The exit status once the program has ended by itself (-1 when it did not within the bound).
    int WaitDaemon(int ms = 60000)
    {
        if (!WaitFor([this] { return done_.load(); }, ms)) return -1;
        daemon_.join();
        return status_;
    }
    // Ends a running program as a worker thread's end would.
    void StopDaemon()
    {
        if (!daemon_.joinable()) return;
        UTIL_SetStopFlag();
        daemon_.join();
    }
    void Link(const std::string &name, const std::string &target)
    {
        std::filesystem::create_directories(Under("/dev/disk/by-uuid"));
        std::filesystem::create_symlink(target, Under("/dev/disk/by-uuid/" + name));
    }
    // The handling thread with an empty start list, and the monitor thread.
    static void StartWorkers()
    {
        ASSERT_TRUE(UDEV_InitEventQueues());
        ASSERT_EQ(UDEV_CreateHandleThread(), MPI_RET_OK);
        UdevEventNode none;
        UDEV_ListInit(&none);
        UDEV_QueueEventList(&none);
        ASSERT_EQ(UDEV_CreateMonitorThread(), MPI_RET_OK);
    }
    // The notify messages from the first-th on.
    std::vector<std::string> Since(size_t first)
    {
        const std::vector<std::string> all = notify_.Messages();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
    }
    std::vector<std::string> Sent() const
    {
        std::vector<std::string> out;
        for (const FakeBase::Request &r : base_.Requests()) out.push_back(r.action + " " + r.text);
        return out;
    }

    NotifyReader notify_;
    std::vector<std::string> args_;
    std::thread daemon_;
    std::atomic<bool> done_{false};
    int status_ = -1;
};

// The command line decides the mode, where the lines go and when readiness is reported.
TEST_F(UdevService, CommandLineTable)
{
    struct Case {
        std::vector<std::string> args;
        int status;           // 0: the daemon runs and reports readiness
        const char *refusal;  // the syslog line of a refused line, or ""
        bool syslog;
    } cases[] = {
        {{}, 0, "", false},
        {{"0x" + kWwn32}, 0, "", true},
        {{kWwn32}, 0, "", true},
        {{"0X" + kWwn32}, 0, "", true},
        // A WWN no device matches: told, and the monitor runs with the filter off.
        {{"ab" + kWwn32}, 0, "", true},
        {{"0x" + kWwn32, "sda2"}, 0, "", true},
        {{"0x" + kWwn32, "Sda2"}, 1, "get boot lun part name failed.\n", true},
        {{"0x" + kWwn32, "sd-2"}, 1, "get boot lun part name failed.\n", true},
        {{"0x" + kWwn32, ""}, 0, "", true},
        {{"0x" + kWwn32, std::string(31, 'a')}, 0, "", true},
        {{"0x" + kWwn32, std::string(32, 'a')}, 1,
         "get the input parameter partition disk name aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa failed.\n", true},
        {{"0x" + kWwn32, "sda2", "x"}, 1, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ClearLog();
        {
            std::lock_guard<std::mutex> g(g_syslogMu);
            g_syslog.clear();
        }
        const size_t before = notify_.Messages().size();
        const bool waitsForRoot = c.args.size() == 2;
        if (waitsForRoot && c.status == 0 && !c.args[1].empty()) Link("uuid-" + c.args[1], "../../" + c.args[1]);
        StartDaemon(c.args);
        if (c.status != 0) {
            EXPECT_EQ(WaitDaemon(), c.status);
            EXPECT_EQ(notify_.Messages().size(), before) << "nothing reported for a refused line";
            if (*c.refusal != '\0') {
                EXPECT_THAT(Syslog(), Contains(c.refusal));
            }
            if (!c.syslog) {
                EXPECT_THAT(Syslog(), IsEmpty());
            }
            EXPECT_THAT(Lines(), IsEmpty());
        } else {
            ASSERT_TRUE(notify_.WaitForSince(before, "READY=1"));
            const std::string ready = waitsForRoot ? "has already found root dir{" + c.args[1] + "}.\n"
                                                   : "vxudev start successfully.\n";
            if (c.syslog) {
                EXPECT_TRUE(WaitFor([&] { return SyslogHas(ready); })) << ::testing::PrintToString(Syslog());
                EXPECT_THAT(Lines(), IsEmpty()) << "every line goes to syslog";
            } else {
                EXPECT_THAT(Syslog(), IsEmpty());
                EXPECT_TRUE(Has("INFO " + ready.substr(0, ready.size() - 1)));
                EXPECT_TRUE(Has("INFO Success to trigger ioctl."));
            }
            StopDaemon();
            EXPECT_EQ(status_, 1);
            EXPECT_THAT(Since(before), ElementsAre("READY=1", "STATUS=shutdown"));
        }
        UDEV_ReleasePidFileForTest();
        UTIL_LogResetForTest();
        UTIL_SetSyslogOps(&kRecOps);
        g_udevSanbootParam = {};
        std::filesystem::remove_all(Under("/dev/disk"));
    }
}

// A boot LUN WWN is taken in every form that can name a device: 32 hexadecimal digits, alone or
// after "0x" or "0X", in either case. Any other text would filter out every device, the boot LUN
// too: it is told in the log and on standard error, and the filter stays off so that every
// supported device, the boot LUN among them, is taken over.
TEST_F(UdevService, BootLunWwnFormsThatCanMatch)
{
    const std::string device = "0123456789abcdef0123456789abcdef";
    const std::string other = "fedcba9876543210fedcba9876543210";
    const struct {
        std::string wwn;
        bool used;  // false: filtering off
    } cases[] = {
        {kWwn32, true},
        {"0x" + kWwn32, true},
        {"0X" + kWwn32, true},
        {"ab" + kWwn32, false},
        {"00" + kWwn32, false},
        {kWwn32.substr(1), false},
        {kWwn32 + "0", false},
        {"0x" + kWwn32.substr(1), false},
        {"0x" + kWwn32 + "0", false},
        {"0123456789abcdef0123456789ABCDEg", false},
        {"0x0x" + kWwn32.substr(2), false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wwn);
        {
            std::lock_guard<std::mutex> g(g_syslogMu);
            g_syslog.clear();
        }
        g_udevSanbootParam = {};
        std::string arg = c.wwn;
        char name[] = "vxudev";
        char *argv[] = {name, arg.data(), nullptr};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(UDEV_ProcessSanbootParameter(2, argv), MPI_RET_OK);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(UDEV_FilterDeviceByWwn(device.c_str()), true);
        EXPECT_EQ(UDEV_FilterDeviceByWwn(other.c_str()), !c.used);
        const std::string told = "boot lun wwn {" + c.wwn +
                                 "} is not 32 hexadecimal digits (\"0x\" before them allowed) and matches no device: "
                                 "SAN-boot filtering is off, every supported device is taken over.\n";
        if (c.used) {
            EXPECT_STREQ(g_udevSanbootParam.bootLunWwn, c.wwn.c_str());
            EXPECT_EQ(err, "");
            EXPECT_THAT(Syslog(), Not(Contains("get the boot lun wwn failed.\n")));
        } else {
            EXPECT_STREQ(g_udevSanbootParam.bootLunWwn, "");
            EXPECT_EQ(err, "vxudev: " + told);
            EXPECT_THAT(Syslog(), ::testing::IsSupersetOf({std::string("get the boot lun wwn failed.\n"), told}));
        }
    }
    g_udevSanbootParam = {};
    UTIL_LogResetForTest();
    UTIL_SetSyslogOps(&kRecOps);
}

// In SAN-boot mode with a root partition, readiness waits for a by-uuid link whose target ends
// in exactly that name; an empty name needs none.
TEST_F(UdevService, ReadinessWaitsForTheRootPartitionLink)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;
        bool ready;
    } cases[] = {
        {"sda2", {}, false},
        {"sda2", {{"1111", "../../xsda2"}, {"2222", "../../sda21"}, {"3333", "../../sda"}}, false},
        {"sda2", {{"1111", "../../xsda2"}, {"2222", "../../sda2"}}, true},
        {"sda2", {{"4444", "sda2"}}, true},
        {"", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.links.size()));
        std::filesystem::remove_all(Under("/dev/disk"));
        for (const auto &[name, target] : c.links) Link(name, target);
        g_udevSanbootParam = {};
        g_udevSanbootParam.state = UDEV_READY_WAIT_ROOT;
        snprintf(g_udevSanbootParam.rootPartName, sizeof(g_udevSanbootParam.rootPartName), "%s", c.name);
        const size_t before = notify_.Messages().size();
        UDEV_PutReady();
        UDEV_PutReady();
        if (c.ready) {
            ASSERT_TRUE(notify_.WaitForSince(before, "READY=1"));
            EXPECT_EQ(g_udevSanbootParam.state, UDEV_READY_DONE);
            EXPECT_EQ(notify_.Messages().size(), before + 1) << "reported once";
        } else {
            EXPECT_EQ(g_udevSanbootParam.state, UDEV_READY_WAIT_ROOT);
            EXPECT_EQ(notify_.Messages().size(), before);
        }
        notify_.Messages();
    }
    EXPECT_THAT(Bodies(), Not(Contains(::testing::HasSubstr("fail"))));
}

// Failures of the start: which ones report the end to the service manager, and the pid file. A
// main file whose rules did not read whole refuses the start with its reason in the log and on
// standard error, before the start reconciliation could give back the devices the driver holds;
// a [vendors] section without rules is the administrator's "no array" and starts.
TEST_F(UdevService, StartFailuresAndThePidFile)
{
    enum Fault { kBind, kConf, kList, kFile };
    const std::string rule =
        "ruler_name = \"Ruler_VARNEX_VX5600\", vendor_id = \"VARNEX\", product_id = \"VX5600\", "
        "driver = \"kq-default\";\n";
    static const char kBinary[] = "\x7f" "ELF\x02\x01\x01\0\0\0\x03\0>\0\x01\0\0\0";
    const std::string binary(kBinary, sizeof(kBinary) - 1);
    const std::string refusal = ": vxudev does not start.";
    struct Case {
        const char *what;
        Fault fault;
        const char *line;
        std::string file;    // the main file of a kFile case
        std::string reason;  // the start of the refusal line, "" for none
    } cases[] = {
        {"binding refresh refused", kBind, "ERROR Failed to trigger ioctl.", "", ""},
        {"no /etc/vx_plus.conf", kConf, "", "", "/etc/vx_plus.conf cannot be read (No such file or directory)"},
        {"device list unreadable", kList, "ERROR synchronization physical device failed.", "", ""},
        {"cut before its [vendors] section", kFile, "", "[common]\nversion = \"2\";\nmax_usi",
         "/etc/vx_plus.conf: not parsable (line 3: no closing ';')"},
        {"cut at a line end before its [vendors] section", kFile, "", "[common]\nversion = \"2\";\n",
         "/etc/vx_plus.conf: no [vendors] section"},
        {"cut inside its rule", kFile, "", "[common]\n[vendors]\n" + rule.substr(0, 70),
         "/etc/vx_plus.conf: not parsable (line 3: no closing ';')"},
        {"a whole last rule without its line feed", kFile, "", "[common]\n[vendors]\n" + rule.substr(0, rule.size() - 1),
         "/etc/vx_plus.conf: ends inside line 3 (cut short?)"},
        {"binary garbage", kFile, "", binary, "/etc/vx_plus.conf: not parsable (line 1: a byte that is no text (0x7f))"},
        {"empty", kFile, "", "", "/etc/vx_plus.conf: no [vendors] section"},
    };
    const std::string conf = [&] {
        std::ifstream in(Under("/etc/vx_plus.conf"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    base_.list = "259:1 259:2";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearLog();
        base_.bindFails = base_.getFails = false;
        WriteFile("/etc/vx_plus.conf", c.fault == kFile ? c.file : conf);
        base_.bindFails = c.fault == kBind;
        base_.getFails = c.fault == kList;
        if (c.fault == kConf) std::filesystem::remove(Under("/etc/vx_plus.conf"));
        const size_t before = notify_.Messages().size();
        const size_t sent = base_.Count();
        ::testing::internal::CaptureStderr();
        StartDaemon({});
        const int status = WaitDaemon();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_THAT(Since(before), ElementsAre("STATUS=shutdown"));
        if (*c.line != '\0') {
            EXPECT_TRUE(Has(c.line)) << ::testing::PrintToString(Bodies());
        }
        if (!c.reason.empty()) {
            const std::string why = c.reason + "; without its support-array rules no device the driver holds is given back";
            EXPECT_TRUE(Has("ERROR " + why + refusal)) << ::testing::PrintToString(Bodies());
            EXPECT_THAT(err, ::testing::HasSubstr("vxudev: " + why + refusal + "\n"));
            std::vector<std::string> asked = Sent();
            asked.erase(asked.begin(), asked.begin() + static_cast<long>(sent));
            EXPECT_THAT(asked, ElementsAre("bind ")) << "no device list asked, nothing given back";
        }
        UDEV_ReleasePidFileForTest();
        UTIL_LogResetForTest();
    }
    base_.bindFails = base_.getFails = false;

    // Without rules in its section the monitor starts and, as after the last rule was deleted,
    // takes over no array: the held devices go back.
    WriteFile("/etc/vx_plus.conf", "[common]\nversion = \"2\";\n[vendors]\n");
    const size_t sent = base_.Count();
    size_t started = notify_.Messages().size();
    StartDaemon({});
    ASSERT_TRUE(notify_.WaitForSince(started, "READY=1", 20000));
    ASSERT_TRUE(WaitFor([&] { return base_.Count() >= sent + 4; })) << ::testing::PrintToString(Sent());
    std::vector<std::string> asked = Sent();
    asked.erase(asked.begin(), asked.begin() + static_cast<long>(sent));
    EXPECT_THAT(asked, ElementsAre("bind ", "get ", "remove 259:1", "remove 259:2"));
    StopDaemon();
    UDEV_ReleasePidFileForTest();
    UTIL_LogResetForTest();
    base_.list = "";
    WriteFile("/etc/vx_plus.conf", conf);

    // The pid file: the pid and one NUL, root's alone (whoever reads it could lock it).
    started = notify_.Messages().size();
    StartDaemon({});
    ASSERT_TRUE(notify_.WaitForSince(started, "READY=1"));
    std::ifstream in(Under("/run/vxudev.pid"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::to_string(getpid()) + std::string(1, '\0'));
    struct stat st = {};
    ASSERT_EQ(stat(Under("/run/vxudev.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Under a root of its own without a udev test bed (no preload, or no test bed directory named)
// the program would listen to and change the machine's own devices: once its arguments are
// accepted it refuses to start, before its pid file and before any request to the base module.
TEST_F(UdevService, WithoutATestBedTheProgramRefusesToStart)
{
    const std::string why = std::string(UTIL_HostDevicesRefusal()) + ": vxudev does not start.";
    const std::vector<std::vector<std::string>> envs = {
        {"LD_PRELOAD=", "UMOCKDEV_DIR="}, {"LD_PRELOAD="}, {"UMOCKDEV_DIR="}};
    for (const std::vector<std::string> &env : envs) {
        SCOPED_TRACE(::testing::PrintToString(env));
        ClearLog();
        const size_t before = notify_.Messages().size();
        const testproc::Result r = testproc::RunCommand({VXUDEV_BIN}, root_, "", env);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.out, ::testing::HasSubstr("vxudev: " + why + "\n"));
        // Sent before the program ended: it waits in the socket.
        EXPECT_THAT(Since(before), ElementsAre("STATUS=shutdown"));
        EXPECT_TRUE(Has("ERROR " + why)) << ::testing::PrintToString(Bodies());
        EXPECT_FALSE(std::filesystem::exists(Under("/run/vxudev.pid")));
    }
    // A refused command line still ends before anything is reported.
    const size_t before = notify_.Messages().size();
    const testproc::Result r =
        testproc::RunCommand({VXUDEV_BIN, "0x" + kWwn32, "Sda2"}, root_, "", {"LD_PRELOAD=", "UMOCKDEV_DIR="});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(notify_.Messages().size(), before);
}

// Another instance of the monitor, as a child process: it reads the pid file, asks for the
// single-instance lock and, when it got it, holds it until Release. A lock is a process's own, so
// the test reads the pid file only through such a child: a descriptor of the file closed in this
// process would drop this process's lock.
class OtherInstance {
 public:
    explicit OtherInstance(const std::string &pidFile)
    {
        int result[2], hold[2];
        if (pipe(result) != 0 || pipe(hold) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // An exit of the monitor's code ends the child at once with its status, without the
            // exit handlers of the test program it was forked from.
            on_exit([](int status, void *) { _exit(status); }, nullptr);
            // Only its own two pipe ends: an inherited end of another instance's pipe would keep
            // that instance from ever seeing its release.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != result[1] && fd != hold[0]) close(fd);
            }
            // Only a regular file is read: a FIFO in its place would hold the child here.
            std::string text;
            if (std::filesystem::is_regular_file(pidFile)) {
                std::ifstream in(pidFile, std::ios::binary);
                text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            const char locked = UDEV_CheckRunning() ? '1' : '0';
            text.insert(text.begin(), locked);
            (void)!write(result[1], text.data(), text.size());
            close(result[1]);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(result[1]);
        close(hold[0]);
        hold_ = hold[1];
        char buf[128];
        ssize_t n;
        while ((n = read(result[0], buf, sizeof(buf))) > 0) reply_.append(buf, static_cast<size_t>(n));
        close(result[0]);
    }
    ~OtherInstance() { Release(); }
    bool Locked() const { return !reply_.empty() && reply_[0] == '1'; }
    // Whether the child answered at all: a start that cannot use the pid file ends the process.
    bool Answered() const { return !reply_.empty(); }
    // The pid file as the child found it before it asked for the lock.
    std::string PidFileBefore() const { return reply_.empty() ? "" : reply_.substr(1); }
    pid_t Pid() const { return pid_; }
    // The child's exit status once it is released.
    int Release()
    {
        if (hold_ >= 0) close(hold_);
        hold_ = -1;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        pid_ = -1;
        return status_;
    }

 private:
    pid_t pid_ = -1;
    int hold_ = -1;
    int status_ = -1;
    std::string reply_;
};

// A word that begins with "-" is an option, and the monitor takes none: the usage on standard
// error and exit 1 before anything starts (no pid file, no request to the base module, no line,
// no report to the service manager), whether or not another monitor runs; such a word was once
// taken for a malformed boot LUN WWN and started a monitor with its filter off.
TEST_F(UdevService, AnOptionWordStartsNothing)
{
    const std::vector<std::vector<std::string>> lines = {
        {"--help"}, {"-x"}, {"-"}, {"-h", "sda2"}, {"0x" + kWwn32, "--help"}, {"--help", "a", "b"}};
    const auto check = [&](const std::string &what) {
        for (const std::vector<std::string> &args : lines) {
            SCOPED_TRACE(what + " " + ::testing::PrintToString(args));
            ClearLog();
            {
                std::lock_guard<std::mutex> g(g_syslogMu);
                g_syslog.clear();
            }
            const size_t before = notify_.Messages().size();
            const size_t sent = base_.Count();
            ::testing::internal::CaptureStderr();
            StartDaemon(args);
            const int status = WaitDaemon(20000);
            const std::string err = ::testing::internal::GetCapturedStderr();
            if (status == -1) StopDaemon();
            EXPECT_EQ(status, 1);
            const std::string word = args[0][0] == '-' ? args[0] : args[1];
            EXPECT_THAT(err, ::testing::StartsWith("vxudev: vxudev takes no option {" + word + "}.\n"
                                                   "Usage: vxudev [BOOT_LUN_WWN [ROOT_PARTITION]]\n"));
            EXPECT_THAT(err, Not(::testing::HasSubstr("filtering")));
            EXPECT_EQ(notify_.Messages().size(), before);
            EXPECT_EQ(base_.Count(), sent) << ::testing::PrintToString(Sent());
            EXPECT_THAT(Lines(), IsEmpty());
            EXPECT_THAT(Syslog(), IsEmpty());
            UDEV_ReleasePidFileForTest();
            UTIL_LogResetForTest();
            UTIL_SetSyslogOps(&kRecOps);
        }
    };
    check("no monitor");
    EXPECT_FALSE(std::filesystem::exists(Under("/run/vxudev.pid")));
    OtherInstance running(Under("/run/vxudev.pid"));
    ASSERT_TRUE(running.Locked());
    check("a monitor running");
}

// One monitor at a time: while another process holds the lock on the pid file a start is refused
// (the end reported, exit 1, the holder named by its pid, no error, the pid file left to the
// holder); once the holder is gone the start succeeds and the pid file names it alone, whatever
// was there before. A pid file that cannot be taken ends a start, which says why.
TEST_F(UdevService, OnlyOneInstanceHoldsThePidFile)
{
    const std::string pidFile = Under("/run/vxudev.pid");
    const auto pidText = [](pid_t pid) { return std::to_string(pid) + std::string(1, '\0'); };

    OtherInstance first(pidFile);
    ASSERT_TRUE(first.Locked());
    EXPECT_FALSE(OtherInstance(pidFile).Locked()) << "a second instance beside the first";
    OtherInstance look(pidFile);
    EXPECT_EQ(look.PidFileBefore(), pidText(first.Pid()));

    // In normal mode the refusal goes to the log file, in SAN-boot mode to syslog.
    const std::string refusal =
        "another vxudev is already running (pid " + std::to_string(first.Pid()) + "): vxudev does not start.";
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"0x" + kWwn32}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        ClearLog();
        const size_t before = notify_.Messages().size();
        ::testing::internal::CaptureStderr();
        StartDaemon(args);
        const int status = WaitDaemon();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vxudev: " + refusal + "\n");
        EXPECT_EQ(status, 1);
        EXPECT_THAT(Since(before), ElementsAre("STATUS=shutdown"));
        EXPECT_THAT(Bodies(), Not(Contains(::testing::StartsWith("ERROR")))) << "a refusal is no error";
        if (args.empty()) {
            EXPECT_THAT(Bodies(), Contains("WARN " + refusal));
        } else {
            EXPECT_TRUE(SyslogHas(refusal + "\n")) << ::testing::PrintToString(Syslog());
        }
        UTIL_LogResetForTest();
        UTIL_SetSyslogOps(&kRecOps);
    }
    EXPECT_EQ(OtherInstance(pidFile).PidFileBefore(), pidText(first.Pid()));

    // The holder gone (its text left behind, here a longer one): this process starts.
    first.Release();
    WriteFile("/run/vxudev.pid", std::string("4194304999999") + std::string(1, '\0'));
    ASSERT_TRUE(UDEV_CheckRunning());
    OtherInstance refused(pidFile);
    EXPECT_FALSE(refused.Locked());
    EXPECT_EQ(refused.PidFileBefore(), pidText(getpid()));

    // Given up again: the next instance takes it.
    UDEV_ReleasePidFileForTest();
    OtherInstance next(pidFile);
    EXPECT_TRUE(next.Locked());
    EXPECT_EQ(next.Release(), 0);

    // A pid file another user can read (as older releases made it, mode 0644): a read lock that
    // user holds is no running monitor, also when no process holds it (the lock taken on the open
    // file, whose descriptor its taker sent into a socket no one reads before it ended). The start
    // puts a file of root's alone in its place.
    if (geteuid() == 0) {
        for (const std::string &dir : {Under(""), Under("/run")}) ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        const struct {
            const char *what;
            testlock::Kind kind;
            testlock::Holding holding;
        } readers[] = {
            {"held by its taker", testlock::Kind::fcntl_read, testlock::Holding::taker},
            {"in flight", testlock::Kind::ofd_read, testlock::Holding::in_flight},
        };
        for (const auto &r : readers) {
            SCOPED_TRACE(r.what);
            ASSERT_EQ(chmod(pidFile.c_str(), 0644), 0);
            const int old = open(pidFile.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(old, 0);
            const testlock::OtherUserLock reader(pidFile, r.kind, testlock::OtherUserLock::kUid, r.holding);
            ASSERT_EQ(reader.state(), 'L');
            OtherInstance started(pidFile);
            EXPECT_TRUE(started.Locked());
            struct stat st {};
            ASSERT_EQ(stat(pidFile.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(testlock::OtherUserLock(pidFile, testlock::Kind::fcntl_read).state(), 'O');
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            ASSERT_EQ(fcntl(old, F_GETLK, &probe), 0);
            EXPECT_NE(probe.l_type, F_UNLCK) << "the user's lock of the old file is gone";
            close(old);
            EXPECT_EQ(started.Release(), 0);
        }
        struct stat st {};

        // A monitor of root's running on a pid file others can read is one: a second start finds
        // it, and the file stays, since putting another in its place would void the first's lock.
        OtherInstance running(pidFile);
        ASSERT_TRUE(running.Locked());
        ASSERT_EQ(chmod(pidFile.c_str(), 0644), 0);
        struct stat before {};
        ASSERT_EQ(stat(pidFile.c_str(), &before), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(OtherInstance(pidFile).Locked()) << "a second monitor beside the first";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "vxudev: another vxudev is already running (pid " + std::to_string(running.Pid()) +
                      "): vxudev does not start.\n");
        ASSERT_EQ(stat(pidFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, before.st_ino);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(running.Release(), 0);
    }

    // A pid file that is a link is not followed, nor is anything but a regular file with one name
    // taken: the start ends the process with status 1, saying why on standard error.
    const std::string victim = Under("/run/victim");
    const struct {
        const char *what;
        std::function<void()> make;
        std::string why;
    } places[] = {
        {"a link", [&] { std::filesystem::create_symlink(victim, pidFile); }, strerror(ELOOP)},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(pidFile.c_str(), 0600), 0); }, "not a regular file"},
        {"a directory", [&] { std::filesystem::create_directory(pidFile); }, "not a regular file"},
        {"a second name",
         [&] {
             WriteFile("/run/victim", "precious\n");
             std::filesystem::create_hard_link(victim, pidFile);
         },
         "has more than one link"},
    };
    for (const auto &p : places) {
        SCOPED_TRACE(p.what);
        std::filesystem::remove_all(pidFile);
        std::filesystem::remove(victim);
        ASSERT_NO_FATAL_FAILURE(p.make());
        ::testing::internal::CaptureStderr();
        OtherInstance refused(pidFile);
        const int status = refused.Release();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vxudev: can't open /run/vxudev.pid: " + p.why + "\n");
        EXPECT_FALSE(refused.Answered());
        EXPECT_EQ(status, 1);
        if (std::filesystem::exists(victim)) {
            std::ifstream in(victim);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                      "precious\n");
        }
    }
    std::filesystem::remove_all(pidFile);
    std::filesystem::remove(victim);
}

// A worker thread that fails ends the daemon at once, whatever the main loop's tick, with the
// end reported and a failing exit status.
std::atomic<bool> g_pollFails{false};
int FailingPoll(struct pollfd *fds, nfds_t count, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (g_pollFails) {
            errno = EIO;
            return -1;
        }
        int n = poll(fds, count, 10);
        if (n != 0) return n;
    }
    return 0;
}

TEST_F(UdevService, AWorkerThreadFailureEndsTheDaemon)
{
    g_pollFails = false;
    UDEV_SetMonitorPollHook(FailingPoll);
    UTIL_SetWaitMs(UTIL_WAIT_UDEV_TICK, 600000);
    StartDaemon({});
    ASSERT_TRUE(WaitFor([&] { return UDEV_GetMonitorThreadState() == 2 && !Sent().empty() &&
                                     Sent().back() == "get "; }));
    g_pollFails = true;
    EXPECT_EQ(WaitDaemon(), 1) << "ended without waiting for the ten-minute tick";
    EXPECT_THAT(notify_.Messages(), ElementsAre("STATUS=shutdown"));
    EXPECT_EQ(UDEV_GetMonitorThreadState(), 3);
    for (const char *line : {"ERROR poll func run failed.", "ERROR udev event monitor failed.",
                             "ERROR udev event monitor thread stop running.", "WARN activate Lvm thread exit.",
                             "ERROR udev handle thread run failed."}) {
        EXPECT_TRUE(Has(line)) << line;
    }
}

// The start reconciliation against the base module's list.
TEST_F(UdevService, StartReconciliationTable)
{
    struct Case {
        const char *what;
        std::string held;                      // the base module's list
        std::vector<std::pair<int, int>> present;  // NVMe namespaces present: (ns, minor)
        int heldAddAnswer;                     // the answer to an add of a held device
        std::vector<std::string> sent;
    } cases[] = {
        {"nothing held", "", {{1, 1}, {2, 2}}, 1061,
         {"add 259:1 nvme VARNEX VX5600 0:0:1:0", "add 259:2 nvme VARNEX VX5600 0:0:2:0"}},
        {"one held device gone", "259:1 259:2", {{1, 1}}, 1061,
         {"add 259:1 nvme VARNEX VX5600 0:0:1:0", "remove 259:2"}},
        {"held and present", "259:1", {{1, 1}}, 1061, {"add 259:1 nvme VARNEX VX5600 0:0:1:0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NewBed();
        ctrls_.clear();
        for (const auto &[ns, minor] : c.present) Nvme(0, ns, minor);
        base_.list = c.held;
        for (const std::string &d : {std::string("259:1"), std::string("259:2")}) {
            base_.Answer("add", d, c.held.find(d) != std::string::npos ? c.heldAddAnswer : 1024);
        }
        const size_t first = base_.Count();
        ClearLog();
        ASSERT_TRUE(UDEV_InitEventQueues());
        ASSERT_EQ(UDEV_CreateHandleThread(), MPI_RET_OK);
        ASSERT_TRUE(UDEV_Scan());
        ASSERT_TRUE(WaitFor([&] { return base_.Count() == first + 1 + c.sent.size(); }))
            << ::testing::PrintToString(Sent()) << ::testing::PrintToString(Bodies());
        std::vector<std::string> sent = Sent();
        sent.erase(sent.begin(), sent.begin() + static_cast<long>(first) + 1);
        EXPECT_EQ(sent, c.sent);
        UDEV_DestoryHandleThread();
        UDEV_UninitEventQueues();
        UTIL_LogResetForTest();
        ASSERT_EQ(UTIL_LogInit(kToolLog), 1024);
    }
}

// Partitions are logged and left out; in SAN-boot mode only the boot LUN is listed present, so a
// held disk of another LUN is given back; a walk that cannot be read fails the reconciliation.
TEST_F(UdevService, StartReconciliationFiltersAndFailures)
{
    const std::string disk = Nvme(0, 1, 1);
    Nvme(0, 2, 2, {}, {{"ID_WWN", "eui." + kWwn32}});
    const std::string part = tb_->Add("block", "nvme0n1p1", disk, {{"dev", "259:9"}},
                                      {{"DEVTYPE", "partition"}, {"MAJOR", "259"}, {"MINOR", "9"}});
    snprintf(g_udevSanbootParam.bootLunWwn, sizeof(g_udevSanbootParam.bootLunWwn), "0x%s", kWwn32.c_str());
    base_.list = "259:1 259:9";
    ASSERT_TRUE(UDEV_InitEventQueues());
    ASSERT_EQ(UDEV_CreateHandleThread(), MPI_RET_OK);
    ASSERT_TRUE(UDEV_Scan());
    ASSERT_TRUE(WaitFor([&] { return base_.Count() == 4; }));
    EXPECT_THAT(Sent(), ElementsAre("get ", "add 259:2 nvme VARNEX VX5600 0:0:2:0", "remove 259:1", "remove 259:9"));
    EXPECT_TRUE(Has("WARN the device type{partition} of {" + part + "} is not suppurted."));
    UDEV_DestoryHandleThread();
    UDEV_UninitEventQueues();

    base_.getFails = true;
    ClearLog();
    ASSERT_TRUE(UDEV_InitEventQueues());
    EXPECT_FALSE(UDEV_Scan());
    EXPECT_THAT(Bodies(), ::testing::IsSupersetOf({"ERROR ioctl inquiry failed.", "ERROR get devices from kernel failed.",
                                                  "ERROR Update physical device failed."}));
    UDEV_UninitEventQueues();
}

// The monitor thread: uevents of whole disks become requests to the base module; partitions and
// other subsystems never reach it.
TEST_F(UdevService, MonitorTurnsDiskUeventsIntoRequests)
{
    const std::string disk = Nvme(0, 1, 1);
    const std::string part = tb_->Add("block", "nvme0n1p1", disk, {{"dev", "259:9"}},
                                      {{"DEVTYPE", "partition"}, {"MAJOR", "259"}, {"MINOR", "9"}});
    ASSERT_NO_FATAL_FAILURE(StartWorkers());
    EXPECT_EQ(UDEV_GetMonitorThreadState(), 2);

    tb_->Uevent(part, "add");
    tb_->Uevent(ctrls_[0], "add");
    tb_->Uevent(disk, "add");
    ASSERT_TRUE(WaitFor([&] { return base_.Count() >= 1; }));
    tb_->Uevent(part, "remove");
    tb_->Uevent(disk, "change");
    ASSERT_TRUE(WaitFor([&] { return base_.Count() >= 2; }));
    tb_->Uevent(disk, "remove");
    ASSERT_TRUE(WaitFor([&] { return base_.Count() >= 3; }));
    EXPECT_THAT(Sent(), ElementsAre("add 259:1 nvme VARNEX VX5600 0:0:1:0", "change 259:1", "remove 259:1"));

    UDEV_DestoryMonitorThread();
    EXPECT_EQ(UDEV_GetMonitorThreadState(), 3);
    EXPECT_TRUE(UTIL_IsStopFlagSet());
    EXPECT_TRUE(Has("INFO start monitor udev event."));
    EXPECT_TRUE(Has("ERROR udev event monitor thread stop running."));
    UDEV_DestoryHandleThread();
    UDEV_UninitEventQueues();
}

// What the end of one wait leads to: an event, a quiet period or an interruption (one wakeup of
// the handling thread each, and listening goes on), or a failure (the thread ends).
std::atomic<int> g_pollCalls{0};
std::atomic<int> g_pollTimeout{0};
std::atomic<int> g_pollScript{0};  // 0 timeout, 1 EINTR, 2 EIO: the answer of the first call
int ScriptedPoll(struct pollfd *fds, nfds_t count, int timeoutMs)
{
    if (g_pollCalls++ == 0) {
        g_pollTimeout = timeoutMs;
        switch (g_pollScript.load()) {
            case 0: return 0;
            case 1: errno = EINTR; return -1;
            default: errno = EIO; return -1;
        }
    }
    return poll(fds, count, timeoutMs);
}

TEST_F(UdevService, MonitorWaitEnds)
{
    struct Case {
        int script;
        bool listening;
    } cases[] = {{0, true}, {1, true}, {2, false}};
    UDEV_SetMonitorPollHook(ScriptedPoll);
    UTIL_LogEnableSyslog();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        {
            std::lock_guard<std::mutex> g(g_syslogMu);
            g_syslog.clear();
        }
        UTIL_LogResetForTest();
        UTIL_SetSyslogOps(&kRecOps);
        UTIL_LogEnableSyslog();
        g_pollCalls = 0;
        g_pollScript = c.script;
        ASSERT_TRUE(UDEV_InitEventQueues());
        ASSERT_EQ(UDEV_CreateHandleThread(), MPI_RET_OK);
        UdevEventNode none;
        UDEV_ListInit(&none);
        UDEV_QueueEventList(&none);
        ASSERT_TRUE(WaitFor([] { return SyslogHas("udev handle thread running......\n"); }));
        {
            std::lock_guard<std::mutex> g(g_syslogMu);
            g_syslog.clear();
        }
        ASSERT_EQ(UDEV_CreateMonitorThread(), MPI_RET_OK);
        if (c.listening) {
            ASSERT_TRUE(WaitFor([] { return g_pollCalls.load() >= 2; }));
            EXPECT_EQ(g_pollTimeout.load(), 120000);
            ASSERT_TRUE(WaitFor([] { return SyslogHas("udev handle thread running......\n"); }));
            const std::vector<std::string> lines = Syslog();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "udev monitor thread running......\n"), 1);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "udev handle thread running......\n"), 1);
            EXPECT_EQ(UDEV_GetMonitorThreadState(), 2);
            EXPECT_FALSE(UTIL_IsStopFlagSet());
        } else {
            ASSERT_TRUE(WaitFor([] { return UDEV_GetMonitorThreadState() == 3; }));
            EXPECT_TRUE(UTIL_IsStopFlagSet());
            EXPECT_THAT(Syslog(), ::testing::IsSupersetOf({"poll func run failed.\n", "udev event monitor failed.\n",
                                                          "udev event monitor thread stop running.\n"}));
            EXPECT_TRUE(WaitFor([] { return UDEV_GetHandleThreadState() == 3; })) << "the handling thread ends too";
        }
        UDEV_DestoryMonitorThread();
        UDEV_DestoryHandleThread();
        UDEV_UninitEventQueues();
    }
}

// The volume-group activation thread with a recording lvm under the root; the main loop's ticks
// come from the test.
class UdevLvm : public UdevService {
 protected:
    void SetUp() override
    {
        UdevService::SetUp();
        UTIL_SetWaitMs(UTIL_WAIT_UDEV_TICK, 10);
        UTIL_SetWaitMs(UTIL_WAIT_UDEV_LVM_DELAY, 50);
        // The n-th run exits with the n-th status line (the last one once they run out). Only
        // the shell's own commands: a run is one process, however loaded the machine.
        WriteFile("/usr/sbin/lvm",
                  "#!/bin/sh\n"
                  "d=${0%/*}\n"
                  "echo \"$*\" >> \"$d/lvm.runs\"\n"
                  "n=0\n"
                  "while read -r l; do n=$((n + 1)); done < \"$d/lvm.runs\"\n"
                  "i=0\n"
                  "while read -r l; do i=$((i + 1)); s=$l; [ \"$i\" -eq \"$n\" ] && break; done < \"$d/lvm.status\"\n"
                  "exit \"$s\"\n");
        std::filesystem::permissions(Under("/usr/sbin/lvm"), std::filesystem::perms::owner_all);
        Status("0");
        UDEV_ClearActivateLvm();
        ticker_ = std::thread([this] {
            while (!stopTicks_) {
                if (!holdTicks_) UDEV_TickActivateLvm();
                std::this_thread::sleep_for(std::chrono::milliseconds(UTIL_WaitMs(UTIL_WAIT_UDEV_TICK)));
            }
        });
        ASSERT_EQ(UDEV_CreateActivateLvm(), MPI_RET_OK);
    }
    void TearDown() override
    {
        UDEV_DestroyActivateLvm();
        StopTicks();
        UdevService::TearDown();
    }
    void StopTicks()
    {
        stopTicks_ = true;
        if (ticker_.joinable()) ticker_.join();
    }
    void Status(const std::string &lines) { WriteFile("/usr/sbin/lvm.status", lines + "\n"); }
    int Runs() const
    {
        std::ifstream in(Under("/usr/sbin/lvm.runs"));
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            EXPECT_EQ(line, "pvscan --cache --activate ay");
            ++n;
        }
        return n;
    }
    int GiveUps() const
    {
        int n = 0;
        for (const std::string &b : Bodies()) n += b == "ERROR the maximum number of retries has been reached." ? 1 : 0;
        return n;
    }

    std::thread ticker_;
    std::atomic<bool> stopTicks_{false};
    std::atomic<bool> holdTicks_{false};  // the main loop stands still: no delay runs out
};

// Six runs of a shell script one after the other: a generous bound for a loaded machine.
constexpr int kLvmBound = 60000;

TEST_F(UdevLvm, DelayIsFiveTicksFromTheLastRequest)
{
    UDEV_DestroyActivateLvm();
    StopTicks();
    EXPECT_FALSE(UDEV_IsActivateLvmDue());
    for (int i = 0; i < 10; ++i) UDEV_TickActivateLvm();
    EXPECT_FALSE(UDEV_IsActivateLvmDue()) << "no request, no count";
    UDEV_RequestActivateLvm();
    for (int i = 0; i < 4; ++i) UDEV_TickActivateLvm();
    EXPECT_FALSE(UDEV_IsActivateLvmDue());
    UDEV_RequestActivateLvm();  // starts the delay again
    for (int i = 0; i < 4; ++i) UDEV_TickActivateLvm();
    EXPECT_FALSE(UDEV_IsActivateLvmDue());
    UDEV_TickActivateLvm();
    EXPECT_TRUE(UDEV_IsActivateLvmDue()) << "due after the fifth tick";
    UDEV_ClearActivateLvm();
    EXPECT_FALSE(UDEV_IsActivateLvmDue());
}

// Ten virtual disks arriving together through the monitor and the handling thread: one run. The
// main loop stands still until every event is handled, so that the burst counts as one however
// slowly a loaded machine hands them over.
TEST_F(UdevLvm, ABurstOfVirtualDisksGivesOneRun)
{
    WriteFile("/proc/devices", "Block devices:\n253 varnex\n259 blkext\n");
    std::vector<std::string> vluns;
    for (int i = 0; i < 10; ++i) {
        const std::string name = std::string("varnex") + static_cast<char>('a' + i);
        vluns.push_back(tb_->Add("block", "virtual/block/" + name, "", {{"dev", "253:" + std::to_string(i)}},
                                 {{"DEVTYPE", "disk"}, {"MAJOR", "253"}, {"MINOR", std::to_string(i)}}));
    }
    ASSERT_NO_FATAL_FAILURE(StartWorkers());
    holdTicks_ = true;
    for (const std::string &v : vluns) tb_->Uevent(v, "add");
    const auto dropped = [&] {
        int n = 0;
        for (const std::string &b : Bodies()) n += b.find("of udev device is not support.") != std::string::npos ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return dropped() == 10; })) << dropped();
    EXPECT_TRUE(UDEV_IsActivateLvmRequested());
    EXPECT_EQ(Runs(), 0);
    holdTicks_ = false;
    // The run done and nothing asked for since: no further run can come.
    ASSERT_TRUE(WaitFor([&] { return Runs() == 1 && !UDEV_IsActivateLvmRequested(); })) << Runs();
    EXPECT_EQ(Runs(), 1);
    EXPECT_EQ(GiveUps(), 0);
    EXPECT_EQ(base_.Count(), 0u) << "virtual disks are not sent to the base module";
    UDEV_DestroyActivateLvm();
    UDEV_DestoryMonitorThread();
    UDEV_DestoryHandleThread();
    UDEV_UninitEventQueues();
}

TEST_F(UdevLvm, FailuresAreRetriedFiveTimesInARow)
{
    Status("1");
    UDEV_RequestActivateLvm();
    // The give-up is logged just before the request is taken back: the end is both.
    ASSERT_TRUE(WaitFor([&] { return GiveUps() == 1 && !UDEV_IsActivateLvmRequested(); }))
        << GiveUps() << " " << UDEV_IsActivateLvmRequested();
    EXPECT_EQ(Runs(), 6);
    int failed = 0;
    for (const std::string &b : Bodies()) failed += b == "ERROR run command{/usr/sbin/lvm pvscan --cache --activate ay} failed." ? 1 : 0;
    EXPECT_EQ(failed, 6);

    // Two failures and a success leave two failures counted: a later failing request runs 4 times.
    std::filesystem::remove(Under("/usr/sbin/lvm.runs"));
    ClearLog();
    Status("1\n1\n0\n1");
    UDEV_RequestActivateLvm();
    ASSERT_TRUE(WaitFor([&] { return Runs() == 3 && !UDEV_IsActivateLvmRequested(); }, kLvmBound));
    EXPECT_EQ(GiveUps(), 0);
    UDEV_RequestActivateLvm();
    ASSERT_TRUE(WaitFor([&] { return GiveUps() == 1; }, kLvmBound));
    EXPECT_EQ(Runs(), 3 + 4);
}

TEST_F(UdevLvm, MissingProgramCountsAsAFailure)
{
    std::filesystem::remove(Under("/usr/sbin/lvm"));
    UDEV_RequestActivateLvm();
    ASSERT_TRUE(WaitFor([&] { return GiveUps() == 1; }, kLvmBound));
    EXPECT_TRUE(Has("ERROR run command{/usr/sbin/lvm pvscan --cache --activate ay} failed."));
}

}  // namespace
}  // namespace udevcore
