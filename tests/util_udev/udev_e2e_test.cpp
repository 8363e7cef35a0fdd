// End to end: khost runs as its own process (outside the umockdev preload) with a SCSI SAN, the
// base module and a driver stand-in; its misc device takes over some of the SAN's disks. A
// umockdev tree mirrors the same device numbers, and the host checks run in this process against
// the real misc device.
#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "udev_env.h"
#include "util_dev_ops.h"
#include "util_host_check.h"
#include "util_misc_ioctl.h"

extern char **environ;

namespace udevtest {
namespace {

constexpr const char *kSan = R"({
  "host_ports": [{"name": "hp0", "wwn": "21000024ff000001"}],
  "arrays": [{
    "name": "array0", "vendor": "ACME", "product": "FASTDISK", "revision": "1000",
    "serial": "2102354ACM10N7000001", "wwn": "2100b0a1c2d30001", "version": "2.17",
    "capability": 0, "protocol": "scsi",
    "controllers": [{"name": "A", "tpg": 0}],
    "target_ports": [{"name": "A0", "wwn": "2000b0a1c2d30a00", "controller": "A", "id": 0}],
    "luns": [{"id": 1, "capacity": "64M", "owner": "A"}, {"id": 2, "capacity": "64M", "owner": "A"},
             {"id": 3, "capacity": "64M", "owner": "A"}]
  }],
  "links": "all"
})";

class HostChecksOnKhost : public Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        UTIL_SetDevOps(nullptr);  // the real misc device of khost
        WriteFile("/etc/san.json", kSan);
        WriteFile("/etc/vx_plus.conf", "[common]\n[vendors]\nruler_name = \"Ruler_ACME_FASTDISK\", vendor_id = \"ACME\", product_id = \"FASTDISK\";\n");
        StartKhost();
    }

    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        Env::TearDown();
    }

    // khost must not see the preload: its device sockets live under the test root and the
    // preload would redirect its /dev/fuse.
    void StartKhost()
    {
        std::vector<std::string> words = {KHOST_BIN, "--root", root_, "--san", Under("/etc/san.json"),
                                          "--insmod", std::string(VX_MODULE_DIR) + "/varnex.so",
                                          "--insmod", std::string(VX_MODULE_DIR) + "/basetest_drv_b.so"};
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e) {
            if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "UMOCKDEV_DIR=", 13) != 0) env.emplace_back(*e);
        }
        std::vector<char *> argv, envp;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // khost says it is ready once the SAN is built and the modules are loaded.
        std::string text;
        char buf[256];
        ssize_t n;
        while (text.find("khost: ready") == std::string::npos && (n = read(out[0], buf, sizeof(buf))) > 0)
            text.append(buf, static_cast<size_t>(n));
        close(out[0]);
        ASSERT_NE(text.find("khost: ready"), std::string::npos) << text;
    }

    // The SAN's SCSI disks as khost shows them: name and major:minor, in name order.
    std::vector<std::pair<std::string, std::string>> Disks() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto &e : std::filesystem::directory_iterator(Under("/sys/block"))) {
            const std::string name = e.path().filename();
            if (name.rfind("sd", 0) != 0) continue;
            std::ifstream in(e.path() / "dev");
            std::string num;
            in >> num;
            out.emplace_back(name, num);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    static int Attach(const std::string &num, const std::string &name)
    {
        EXPECT_EQ(INTF_UTIL_MiscIoctlInit(), MPI_RET_OK);
        const int ret = INTF_UTIL_MiscIoctlAdd((num + " " + name).c_str());
        INTF_UTIL_MiscIoctlFini();
        return ret;
    }

    pid_t pid_ = -1;
};

TEST_F(HostChecksOnKhost, UntakenOverAndTimeouts)
{
    const auto disks = Disks();
    ASSERT_EQ(disks.size(), 3u);
    for (size_t i = 0; i < disks.size(); ++i) {
        ScsiDisk d;
        d.host = static_cast<int>(i);
        d.name = disks[i].first;
        const std::string &num = disks[i].second;
        d.major = std::stoi(num.substr(0, num.find(':')));
        d.minor = std::stoi(num.substr(num.find(':') + 1));
        tb_->AddScsi(d);
    }

    ASSERT_EQ(Attach(disks[0].second, disks[0].first), MPI_RET_OK);
    EXPECT_EQ(INTF_UIA_CheckUnTakenOver(), MPI_RET_NOT_TAKEN_OVER);
    EXPECT_TRUE(Logged("ERROR dev{" + disks[1].second + "} not find in dev numbers{" + disks[0].second + "}."));

    ASSERT_EQ(Attach(disks[2].second, disks[2].first), MPI_RET_OK);
    ClearTraceLog();
    EXPECT_EQ(INTF_UIA_CheckUnTakenOver(), MPI_RET_NOT_TAKEN_OVER);
    EXPECT_TRUE(Logged("ERROR dev{" + disks[1].second + "} not find in dev numbers{" + disks[0].second +
                       " " + disks[2].second + "}."));

    ASSERT_EQ(Attach(disks[1].second, disks[1].first), MPI_RET_OK);
    EXPECT_EQ(INTF_UIA_CheckUnTakenOver(), MPI_RET_OK);

    // The mirrored tree carries dev_loss_tmo 5, fast_io_fail_tmo 4 and a timeout of 30.
    WriteFile("/etc/vxLinux.conf", "dev_loss_tmo = 5\nfast_io_fail_tmo = 4\nscsi_timeout = 30\n");
    EXPECT_EQ(INTF_UIA_CheckSysConfig(), MPI_RET_OK);
    WriteFile("/etc/vxLinux.conf", "dev_loss_tmo = 9\n");
    ClearTraceLog();
    EXPECT_EQ(INTF_UIA_CheckSysConfig(), MPI_RET_WRONG_STATE);
    EXPECT_TRUE(Logged("ERROR device{" + disks[0].second + "} attr{dev_loss_tmo} val{5,9} is not match."));
}

}  // namespace
}  // namespace udevtest
