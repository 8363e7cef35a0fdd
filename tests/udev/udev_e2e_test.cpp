// End to end: khost runs as its own process (outside the umockdev preload) with the default SAN,
// the base module and the driver; the test bed tool mirrors its block devices into a umockdev
// test bed; this process (under the preload) runs the handling thread against khost's misc device,
// queues the NVMe namespaces as the start reconciliation does, and forwards the test bed's
// uevents as the udev monitor does.
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tool_log_lines.h"
#include "udev_activate_lvm.h"
#include "udev_event_queue.h"
#include "udev_protocol.h"
#include "util_dev_ops.h"
#include "util_log.h"
#include "util_misc_ioctl.h"
#include "util_rule_reader.h"
#include "util_udev.h"
#include "vx_root.h"

extern char **environ;

namespace udevcore {
namespace {

UdevEventNode *g_startList = nullptr;

// What the start reconciliation makes of each present disk: a complete add node, or nothing.
void CollectPresent(const char *, struct udev_device *dev)
{
    UdevEventNode *node = UDEV_AllocEventNode();
    if (dev != nullptr && UDEV_InitEventNodeBasicInfo(dev, node) == MPI_RET_OK &&
        UDEV_InitAddEventNode(dev, node) == MPI_RET_OK) {
        UDEV_ListAddTail(node, g_startList);
    } else {
        UDEV_DeleteEventNode(node);
    }
}

class UdevOnKhost : public ::testing::Test {
 protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vx_udev_e2e.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        namespace fs = std::filesystem;
        for (const char *d : {"/etc", "/opt/Varnex_NVMe/backup", "/opt/Varnex_NVMe/log"}) fs::create_directories(root_ + d);
        fs::copy_file(CONF_TEMPLATE, root_ + "/etc/vx_plus.conf");
        fs::copy_file(CONF_TEMPLATE, root_ + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak");
        khost_ = Spawn({KHOST_BIN, "--root", root_, "--san", "default", "--insmod",
                        std::string(VX_MODULE_DIR) + "/varnex.so", "--insmod",
                        std::string(VX_MODULE_DIR) + "/varnex_b.so"},
                       root_ + "/khost.out");
        ASSERT_TRUE(WaitFile(root_ + "/khost.out", "khost: ready")) << Read(root_ + "/khost.out");
        testbed_ = Spawn({TESTBED_BIN, "--root", root_}, root_ + "/testbed.out");
        ASSERT_TRUE(WaitFile(root_ + "/testbed.out", "UMOCKDEV_DIR=")) << Read(root_ + "/testbed.out");
        std::string out = Read(root_ + "/testbed.out");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex("UMOCKDEV_DIR=(\\S+)")));
        setenv("UMOCKDEV_DIR", m[1].str().c_str(), 1);

        vxroot::set_root(root_);
        UTIL_LogResetForTest();
        ASSERT_EQ(UTIL_LogInit(kToolLog), 1024);
        ASSERT_TRUE(UDEV_InitConfig());
        UTIL_SetDevOps(nullptr);
        ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
        UDEV_ClearVlunMajorCache();
        UDEV_ClearActivateLvm();
        ASSERT_TRUE(UDEV_InitEventQueues());
        ASSERT_EQ(UDEV_CreateHandleThread(), MPI_RET_OK);
        forwarder_ = std::thread([this] { Forward(); });
    }

    void TearDown() override
    {
        stop_ = true;
        if (forwarder_.joinable()) forwarder_.join();
        UDEV_DestoryHandleThread();
        UDEV_UninitEventQueues();
        INTF_UTIL_MiscIoctlFini();
        UDEV_FreeProductList();
        for (pid_t *pid : {&testbed_, &khost_}) {
            if (*pid > 0) {
                kill(*pid, SIGTERM);
                waitpid(*pid, nullptr, 0);
            }
        }
        UTIL_LogResetForTest();
        vxroot::set_root("");
        unsetenv("UMOCKDEV_DIR");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // The udev monitor's part: every block disk event of the test bed becomes a queued node.
    void Forward()
    {
        struct udev *udev = udev_new();
        struct udev_monitor *mon = udev_monitor_new_from_netlink(udev, "udev");
        udev_monitor_filter_add_match_subsystem_devtype(mon, "block", "disk");
        udev_monitor_enable_receiving(mon);
        monitoring_ = true;
        while (!stop_) {
            pollfd p = {udev_monitor_get_fd(mon), POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            if (struct udev_device *dev = udev_monitor_receive_device(mon)) {
                UdevEventNode *node = UDEV_AllocEventNode();
                node->udevDev = dev;
                UDEV_QueueEventNode(node);
            }
        }
        udev_monitor_unref(mon);
        udev_unref(udev);
    }

    // Starts a program outside the preload, in the test's root, with its output in a file.
    pid_t Spawn(std::vector<std::string> words, const std::string &out) const
    {
        std::vector<std::string> env = {"VARNEX_ROOT=" + root_};
        for (char **e = environ; *e != nullptr; ++e) {
            if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "UMOCKDEV_DIR=", 13) != 0 &&
                strncmp(*e, "VARNEX_ROOT=", 12) != 0) {
                env.emplace_back(*e);
            }
        }
        std::vector<char *> argv, envp;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << words[0];
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Runs a program outside the preload to its end; its output.
    std::string Run(const std::vector<std::string> &words) const
    {
        const std::string out = root_ + "/run.out";
        pid_t pid = Spawn(words, out);
        int status = 0;
        waitpid(pid, &status, 0);
        return Read(out);
    }
    std::string Ctl(const std::vector<std::string> &args) const
    {
        std::vector<std::string> words = {KHOSTCTL_BIN, "--root", root_};
        words.insert(words.end(), args.begin(), args.end());
        return Run(words);
    }

    static std::string Read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool WaitFor(const std::function<bool()> &cond, int seconds = 60)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    static bool WaitFile(const std::string &path, const std::string &text)
    {
        return WaitFor([&] { return Read(path).find(text) != std::string::npos; }, 30);
    }

    // Lines of the tool log "device{DEV} action{ACTION} with ret{RESULT}.".
    int Answered(const std::string &action, int result) const
    {
        int n = 0;
        for (const ToolLine &l : ParseToolLog(Read(root_ + kToolLog))) {
            if (std::regex_match(l.body, std::regex("device\\{[^}]*\\} action\\{" + action + "\\} with ret\\{" +
                                                    std::to_string(result) + "\\}\\."))) {
                ++n;
            }
        }
        return n;
    }
    static std::vector<std::string> Held()
    {
        char *text = INTF_UTIL_MiscIoctlGet();
        std::vector<std::string> out;
        if (text == nullptr) return out;
        std::istringstream in(text);
        std::string w;
        while (in >> w) out.push_back(w);
        free(text);
        return out;
    }
    // Paths per disk as the driver reports them.
    std::vector<int> DiskPaths() const
    {
        std::vector<int> out;
        std::istringstream in(Run({SAN_TOOL_BIN, "show"}));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("  paths:", 0) == 0) {
                static const std::regex path(" p[0-9]+ tpg");
                out.push_back(static_cast<int>(std::distance(
                    std::sregex_iterator(line.begin(), line.end(), path), std::sregex_iterator())));
            }
        }
        return out;
    }

    std::string root_;
    pid_t khost_ = -1;
    pid_t testbed_ = -1;
    std::thread forwarder_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> monitoring_{false};
};

TEST_F(UdevOnKhost, NamespacesOfTheDefaultSanReachTheDriverAndFollowTheirLinks)
{
    ASSERT_TRUE(WaitFor([&] { return monitoring_.load(); }));
    UdevEventNode list;
    UDEV_ListInit(&list);
    g_startList = &list;
    ASSERT_EQ(INTF_UTIL_UdevGetDevice("block", CollectPresent), MPI_RET_OK);
    size_t count = 0;
    for (UdevEventNode *n = list.next; n != &list; n = n->next) ++count;
    ASSERT_EQ(count, 32u);
    EXPECT_STREQ(list.next->devInfo, "259:0 nvme VARNEX VX5600 0:0:1:1");
    UDEV_QueueEventList(&list);

    EXPECT_TRUE(WaitFor([&] { return Answered("add", 1024) == 32; })) << Answered("add", 1024);
    EXPECT_TRUE(WaitFor([&] { return Held().size() == 32; })) << Held().size();
    for (const std::string &d : Held()) EXPECT_EQ(d.rfind("259:", 0), 0u) << d;
    std::vector<int> paths;
    EXPECT_TRUE(WaitFor([&] {
        paths = DiskPaths();
        return paths == std::vector<int>{8, 8, 8, 8};
    })) << testing::PrintToString(paths);
    // The base module's new virtual disks come as add events and ask for volume-group activation.
    EXPECT_TRUE(WaitFor([] { return UDEV_IsActivateLvmRequested(); }));
    const std::string disks = Ctl({"disks"});
    EXPECT_EQ(std::count(disks.begin(), disks.end(), '\n'), 1 + 32 + 4) << disks;
    EXPECT_THAT(disks, ::testing::HasSubstr("parent.model=VARNEX-VX5600"));

    // A link down past its device-loss time takes its 4 namespaces away; back, they return.
    Ctl({"san", "link", "hp0-A0", "down"});
    Ctl({"clock", "step", "--ms", "61000"});
    EXPECT_TRUE(WaitFor([&] { return Answered("remove", 1024) == 4; })) << Answered("remove", 1024);
    EXPECT_TRUE(WaitFor([&] { return Held().size() == 28; })) << Held().size();
    Ctl({"san", "link", "hp0-A0", "up"});
    EXPECT_TRUE(WaitFor([&] { return Answered("add", 1024) == 36; }))
        << Read(root_ + "/testbed.out") << Read(root_ + kToolLog).substr(Read(root_ + kToolLog).size() - 3000);
    EXPECT_TRUE(WaitFor([&] { return Held().size() == 32; })) << Held().size();
}

}  // namespace
}  // namespace udevcore
