// umockdev test bed builders, the fake misc device, and the test program's start: it runs
// itself again under the umockdev preload so that libudev reads the test bed's /sys.
#include "udev_env.h"

#include "umockdev_preload.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "util_dev_ops.h"
#include "util_host_timeout.h"
#include "util_misc_ioctl.h"

namespace udevtest {
namespace {

// The device operations are plain functions with no context argument, so MiscOpen and MiscIoctl
// reach the running fixture's misc_ through this pointer. It has to be set, as Env::SetUp does,
// before either of them runs.
FakeMisc *g_misc = nullptr;
// A made-up number, not an open file: MiscIoctl checks that the caller hands it back, and
// MiscClose leaves real descriptors alone.
constexpr int kMiscFd = 77;

int MiscOpen(const char *path, int)
{
    EXPECT_STREQ(path, "/dev/misc_tarq");
    if (g_misc->openFails) {
        errno = ENOENT;
        return -1;
    }
    return kMiscFd;
}

int MiscClose(int) { return 0; }

// Answers the list request in two stages. A buffer that is too short still gives a return value of
// 0, with the refusal in iResult and the wanted size in uiNeedLen, so a caller has to look at the
// record and not just at the return value.
int MiscIoctl(int fd, unsigned long cmd, void *arg)
{
    EXPECT_EQ(fd, kMiscFd);
    if (cmd != VX_MISC_GET_CMD) {
        errno = ENOTTY;
        return -1;
    }
    auto *rec = static_cast<MISC_IOCTL_DEV_NUMER_ST *>(arg);
    // Counted before the length check, so a refused call and its repeat with a larger buffer make
    // two.
    ++g_misc->gets;
    // The length includes the terminating zero: "8:0 8:16" has 8 characters and needs 9 bytes. An
    // empty list needs 0, so no buffer is too short for it.
    const uint32_t need = g_misc->list.empty() ? 0 : static_cast<uint32_t>(g_misc->list.size() + 1);
    rec->uiNeedLen = need;
    if (rec->uiDataLen < need) {
        rec->iResult = 1038;
        rec->uiRetLen = 0;
        return 0;
    }
    memcpy(rec->acData, g_misc->list.c_str(), g_misc->list.size() + 1);
    rec->uiRetLen = need;
    rec->iResult = 1024;
    return 0;
}

const UTIL_DEV_OPS_T kMiscOps = {MiscOpen, MiscIoctl, MiscClose};

}  // namespace

Testbed::Testbed() : tb_(umockdev_testbed_new()) {}

// Drops the reference taken in the constructor; copying is deleted in the class, so it is dropped
// once.
Testbed::~Testbed() { g_object_unref(tb_); }

std::string Testbed::Root() const
{
    // The library allocates this string for the caller, hence the copy and the g_free.
    gchar *dir = umockdev_testbed_get_root_dir(tb_);
    std::string out = dir;
    g_free(dir);
    return out;
}

void Testbed::Uevent(const std::string &sysPath, const std::string &action)
{
    umockdev_testbed_uevent(tb_, sysPath.c_str(), action.c_str());
}

// The returned sys path is what callers pass as parent for the next level, so a tree is built from
// the top down.
std::string Testbed::Add(const std::string &subsystem, const std::string &name,
                         const std::string &parent, const Pairs &attrs, const Pairs &props)
{
    std::vector<gchar *> a = umockdevutil::Flatten(attrs);
    std::vector<gchar *> p = umockdevutil::Flatten(props);
    gchar *path = umockdev_testbed_add_devicev(tb_, subsystem.c_str(), name.c_str(),
                                               parent.empty() ? nullptr : parent.c_str(), a.data(),
                                               p.data());
    EXPECT_NE(path, nullptr) << name;
    std::string out = path != nullptr ? path : "";
    g_free(path);
    for (const auto &kv : attrs) {
        if (kv.first == "dev" && subsystem == "block") {
            // The test bed has no /sys/dev links of its own.
            namespace fs = std::filesystem;
            fs::create_directories(Root() + "/sys/dev/block");
            // The link is relative to /sys/dev/block, two levels below /sys, and substr(4) cuts
            // the leading "/sys": /sys/devices/loop0 becomes ../../devices/loop0. Creating a link
            // that exists throws, so a device number can be used once per bed.
            fs::create_directory_symlink("../.." + out.substr(4), Root() + "/sys/dev/block/" + kv.second);
        }
    }
    return out;
}

// The host number runs through the names: host 2 gives host2, rport-2:0-0, target2:0:0 and
// 2:0:0:0. With kSas no transport level is added and the target sits right under the host.
std::string Testbed::AddScsi(const ScsiDisk &d)
{
    const std::string h = std::to_string(d.host);
    const std::string host = Add("scsi_host", "host" + h, "", {}, {});
    std::string above = host;
    if (d.transport == ScsiDisk::kFc) {
        const std::string port = "rport-" + h + ":0-0";
        above = Add("fc_transport", port, host, {}, {});
        if (!d.noPortClass) {
            // The timeouts belong to this class device below the rport, not to the rport itself.
            Add("fc_remote_ports", port, above,
                {{"dev_loss_tmo", d.devLoss}, {"fast_io_fail_tmo", d.fastIoFail}}, {});
        }
    } else if (d.transport == ScsiDisk::kIscsi) {
        const std::string session = "session" + h;
        above = Add("iscsi_transport", session, host, {}, {});
        Add("iscsi_session", session, above, {{"recovery_tmo", d.recovery}}, {});
    }
    const std::string target =
        d.noTarget ? above : Add("scsi", "target" + h + ":0:0", above, {}, {{"DEVTYPE", "scsi_target"}});
    const std::string sdev = Add("scsi", h + ":0:0:0", target,
                                 {{"vendor", d.vendor}, {"model", d.model}, {"timeout", d.timeout}},
                                 {{"DEVTYPE", "scsi_device"}});
    const std::string maj = std::to_string(d.major), min = std::to_string(d.minor);
    const std::string disk = Add("block", d.name, sdev, {{"dev", maj + ":" + min}},
                                 {{"DEVTYPE", "disk"}, {"MAJOR", maj}, {"MINOR", min}});
    if (d.partition) {
        // The partition takes the next minor: sda at 8:0 gets sda1 at 8:1.
        const std::string pmin = std::to_string(d.minor + 1);
        Add("block", d.name + "1", disk, {{"dev", maj + ":" + pmin}},
            {{"DEVTYPE", "partition"}, {"MAJOR", maj}, {"MINOR", pmin}});
    }
    return disk;
}

// The model sits on the controller, while the path returned is that of the namespace below it.
std::string Testbed::AddNvme(const std::string &ctrl, const std::string &model,
                             const std::string &ns, int major, int minor)
{
    const std::string c = Add("nvme", ctrl, "", {{"model", model}}, {});
    const std::string maj = std::to_string(major), min = std::to_string(minor);
    return Add("block", ns, c, {{"dev", maj + ":" + min}},
               {{"DEVTYPE", "disk"}, {"MAJOR", maj}, {"MINOR", min}});
}

std::string Testbed::AddLoop(const std::string &name, int major, int minor)
{
    const std::string maj = std::to_string(major), min = std::to_string(minor);
    return Add("block", name, "", {{"dev", maj + ":" + min}},
               {{"DEVTYPE", "disk"}, {"MAJOR", maj}, {"MINOR", min}});
}

void Env::SetUp()
{
    uiatest::Env::SetUp();
    tb_ = std::make_unique<Testbed>();
    g_misc = &misc_;
    // Installed for the whole process, not per fixture; a test that wants the real device calls
    // UTIL_SetDevOps(nullptr) after this SetUp.
    UTIL_SetDevOps(&kMiscOps);
    // The timeout table lives for the process: every case starts from the defaults.
    for (const auto &[name, value] : std::vector<std::pair<const char *, int>>{
             {"dev_loss_tmo", 5}, {"fast_io_fail_tmo", 4}, {"recovery_tmo", 5}, {"scsi_timeout", 30}}) {
        ASSERT_EQ(UDEV_UpdateVxLinuxCfg(name, value), MPI_RET_OK);
    }
}

void Env::TearDown()
{
    tb_.reset();
    // misc_ dies with the fixture, so the pointer must not outlive it.
    g_misc = nullptr;
    uiatest::Env::TearDown();
}

void Env::WriteFile(const std::string &literal, const std::string &text) const
{
    std::filesystem::create_directories(std::filesystem::path(Under(literal)).parent_path());
    // Opening truncates, so a second call with the same path replaces the text.
    std::ofstream(Under(literal)) << text;
}

// Trailing blanks of the level are cut so that expected lines can be written with a single blank
// between level and body.
std::vector<std::string> Env::Bodies() const
{
    std::vector<std::string> out;
    for (const uiatest::TraceLine &l : Lines()) {
        std::string level = l.level;
        while (!level.empty() && level.back() == ' ') level.pop_back();
        out.push_back(level + " " + l.body);
    }
    return out;
}

// Compares whole lines, level included; a part of a line does not match.
bool Env::Logged(const std::string &body) const
{
    for (const std::string &b : Bodies()) {
        if (b == body) return true;
    }
    return false;
}

}  // namespace udevtest

// The test bed is read through the umockdev preload, so the program runs itself again under it.
int main(int argc, char **argv)
{
    // Has to come before InitGoogleTest, which removes the options it knows from argv: the rerun
    // would otherwise lose a --gtest_filter.
    umockdevutil::EnsurePreload(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
