// The test bed mirror of khost's block devices: how NVMe namespaces, SCSI disks and virtual disks
// look through libudev, and the uevents of add, change and remove, a name coming back included.
#include <gmock/gmock.h>
#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "udev_mirror.h"

namespace {

using nlohmann::json;

// The tests feed JSON descriptions of disks to a udevmirror::Mirror over a umockdev test bed and
// check what libudev and the test bed's files then show. Namespace and ScsiDisk build the
// descriptions; Add puts a disk in directly, and Apply takes an event with the disk inside it. Dev
// finds a device through the path the mirror keeps for its name, so the disk has to be in the
// mirror first. Next returns events one at a time and needs Listen before it, called before the
// change whose event is awaited.
json Namespace(const std::string &name, unsigned minor, const std::string &ctrl, uint64_t capacity = 2048)
{
    // The number is given both as text and in parts, and the two must agree: minor 1 gives
    // "259:1". The nsid and wwid are the same for every namespace made here, so tests tell them
    // apart by name.
    return {{"name", name},
            {"dev", "259:" + std::to_string(minor)},
            {"major", 259},
            {"minor", minor},
            {"capacity", capacity},
            {"ro", false},
            {"attrs", {{"nsid", "1"}, {"wwid", "eui.6afa7f922c37dfda2000000000000001"}}},
            {"parent", {{"name", ctrl}, {"kind", "nvme"}, {"attrs", {{"model", "VARNEX-VX5600"}}}}}};
}

// The fixture has the same name as the class under test, so that class is written with its
// namespace throughout.
class Mirror : public ::testing::Test {
 protected:
    void SetUp() override
    {
        tb_ = umockdev_testbed_new();
        udev_ = udev_new();
        // The mirror works on the test bed it is given here, so TearDown destroys it before
        // dropping the test bed.
        mirror_ = std::make_unique<udevmirror::Mirror>(tb_);
    }
    void TearDown() override
    {
        // Tests that never call Listen have no monitor.
        if (mon_ != nullptr) udev_monitor_unref(mon_);
        udev_unref(udev_);
        mirror_.reset();
        g_object_unref(tb_);
    }
    void Listen()
    {
        mon_ = udev_monitor_new_from_netlink(udev_, "udev");
        // The filter is set before receiving starts, so it holds from the first event. It keeps
        // out the events of parent devices, which would otherwise come between the disks' own.
        udev_monitor_filter_add_match_subsystem_devtype(mon_, "block", "disk");
        ASSERT_EQ(udev_monitor_enable_receiving(mon_), 0);
    }
    // The next uevent as "action name size", or "" when none comes.
    std::string Next()
    {
        pollfd p = {udev_monitor_get_fd(mon_), POLLIN, 0};
        // Five seconds bound the wait. A timeout and a failed receive both give "", which matches
        // no expected event.
        if (poll(&p, 1, 5000) != 1) return "";
        struct udev_device *d = udev_monitor_receive_device(mon_);
        if (d == nullptr) return "";
        // The size is read from sysfs on receipt and is not part of the event. A change therefore
        // shows the new capacity, and a removed disk has no attribute left and gives "-".
        const char *size = udev_device_get_sysattr_value(d, "size");
        std::string out = std::string(udev_device_get_action(d)) + " " + udev_device_get_sysname(d) + " " +
                          (size != nullptr ? size : "-");
        udev_device_unref(d);
        return out;
    }
    // The caller owns the returned device and has to release it.
    struct udev_device *Dev(const std::string &name)
    {
        return udev_device_new_from_syspath(udev_, mirror_->SysPath(name).c_str());
    }

    UMockdevTestbed *tb_ = nullptr;
    struct udev *udev_ = nullptr;
    struct udev_monitor *mon_ = nullptr;
    std::unique_ptr<udevmirror::Mirror> mirror_;
};

TEST_F(Mirror, DevicesLookAsAHostShowsThem)
{
    mirror_->Add(Namespace("nvme0n1", 0, "nvme0"), false);
    // The parent's address builds the path: 2:0:1:3 lies below host2 and target2:0:1. A disk with
    // no parent, as the next one, goes under virtual/block.
    mirror_->Add({{"name", "sdb"}, {"dev", "8:16"}, {"major", 8}, {"minor", 16}, {"capacity", 64},
                  {"parent", {{"name", "2:0:1:3"}, {"kind", "scsi"}, {"attrs", {{"vendor", "VARNEX  "}}}}}},
                 false);
    mirror_->Add({{"name", "varnexa"}, {"dev", "253:0"}, {"major", 253}, {"minor", 0}, {"capacity", 64}}, false);
    EXPECT_EQ(mirror_->SysPath("nvme0n1"), "/sys/devices/virtual/nvme-fabrics/ctl/nvme0/nvme0n1");
    EXPECT_EQ(mirror_->SysPath("sdb"), "/sys/devices/host2/target2:0:1/2:0:1:3/sdb");
    EXPECT_EQ(mirror_->SysPath("varnexa"), "/sys/devices/virtual/block/varnexa");

    struct udev_device *ns = Dev("nvme0n1");
    ASSERT_NE(ns, nullptr);
    EXPECT_STREQ(udev_device_get_property_value(ns, "MAJOR"), "259");
    EXPECT_STREQ(udev_device_get_property_value(ns, "MINOR"), "0");
    EXPECT_STREQ(udev_device_get_devtype(ns), "disk");
    // The mirror makes this property from the wwid attribute; the description has no property of
    // that name.
    EXPECT_STREQ(udev_device_get_property_value(ns, "ID_WWN"), "eui.6afa7f922c37dfda2000000000000001");
    EXPECT_STREQ(udev_device_get_sysattr_value(ns, "nsid"), "1");
    // A parent from this call is borrowed from its child, so it is not released itself and must
    // not be used after ns is.
    struct udev_device *ctrl = udev_device_get_parent_with_subsystem_devtype(ns, "nvme", nullptr);
    ASSERT_NE(ctrl, nullptr);
    EXPECT_STREQ(udev_device_get_sysattr_value(ctrl, "model"), "VARNEX-VX5600");
    udev_device_unref(ns);

    struct udev_device *sd = Dev("sdb");
    struct udev_device *sdev = udev_device_get_parent_with_subsystem_devtype(sd, "scsi", "scsi_device");
    ASSERT_NE(sdev, nullptr);
    EXPECT_STREQ(udev_device_get_sysname(sdev), "2:0:1:3");
    // The blanks that pad the vendor are kept, as in the description.
    EXPECT_STREQ(udev_device_get_sysattr_value(sdev, "vendor"), "VARNEX  ");
    EXPECT_NE(udev_device_get_parent_with_subsystem_devtype(sd, "scsi", "scsi_target"), nullptr);
    udev_device_unref(sd);
}

TEST_F(Mirror, EventsFollowAddChangeAndRemoveAndANameComesBack)
{
    // Added before Listen, so the first event read is that of nvme0n2.
    mirror_->Add(Namespace("nvme0n1", 0, "nvme0"), false);
    Listen();
    EXPECT_TRUE(mirror_->Apply({{"event", "add"}, {"disk", Namespace("nvme0n2", 1, "nvme0")}}));
    EXPECT_EQ(Next(), "add nvme0n2 2048");
    EXPECT_TRUE(mirror_->Apply({{"event", "change"}, {"disk", Namespace("nvme0n2", 1, "nvme0", 4096)}}));
    // The same name and number with capacity 4096 in place of 2048 updates the device that is
    // there.
    EXPECT_EQ(Next(), "change nvme0n2 4096");
    EXPECT_TRUE(mirror_->Apply({{"event", "remove"}, {"disk", Namespace("nvme0n2", 1, "nvme0")}}));
    EXPECT_EQ(Next(), "remove nvme0n2 -");  // gone by the time it is read
    EXPECT_EQ(mirror_->SysPath("nvme0n2"), "");
    EXPECT_TRUE(mirror_->Apply({{"event", "add"}, {"disk", Namespace("nvme0n2", 1, "nvme0")}}));
    EXPECT_EQ(Next(), "add nvme0n2 2048");
    // The same disk listed and announced both is one device.
    mirror_->Add(Namespace("nvme0n2", 1, "nvme0"), true);
    EXPECT_EQ(mirror_->Disks(), 2u);
    // An event name the mirror does not know is turned down with false.
    EXPECT_FALSE(mirror_->Apply({{"event", "move"}, {"disk", Namespace("nvme0n2", 1, "nvme0")}}));
}

json ScsiDisk(const std::string &sg)
{
    return {{"name", "sdb"}, {"dev", "8:16"}, {"major", 8}, {"minor", 16}, {"capacity", 64}, {"generic", sg},
            {"parent", {{"name", "2:0:1:3"}, {"kind", "scsi"}, {"attrs", {{"vendor", "VARNEX  "}}}}}};
}

// A SCSI disk's SCSI device goes with it and comes again at its address; what is written to the
// device's "delete" and the host's "scan" is reported once per write, and the file emptied.
TEST_F(Mirror, AScsiDeviceGoesWithItsDiskAndTheHostsWritesAreReported)
{
    // Nonblocking reads let the loop in writes() end once the queue is empty, instead of waiting
    // for another event.
    const int ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(ifd, 0);
    // The descriptor is handed over before a SCSI disk is added, so that the files made with the
    // disk are watched from the start.
    mirror_->WatchWrites(ifd);
    gchar *dir = umockdev_testbed_get_root_dir(tb_);
    // The C string belongs to the caller and is freed with g_free, so it is copied first.
    const std::string root = dir;
    g_free(dir);
    const std::string device = root + "/sys/devices/host2/target2:0:1/2:0:1:3";
    const std::string scan = root + "/sys/devices/host2/scsi_host/host2/scan";
    // The stream is a temporary and closes at the end of the statement, so each call is one
    // finished write.
    auto put = [](const std::string &path, const std::string &text) { std::ofstream(path) << text; };
    auto read = [](const std::string &path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    // Reads all waiting events and keeps those the mirror reports as writes, as "attribute device
    // text".
    auto writes = [&] {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(ifd, buf, sizeof(buf))) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
                udevmirror::Mirror::Write w;
                if (mirror_->TakeWrite(*ev, &w)) out.push_back(w.attr + " " + w.device + " " + w.text);
                // Entries vary in length: a fixed header is followed by ev->len bytes of name, and
                // both have to be skipped to reach the next.
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        return out;
    };

    mirror_->Add(ScsiDisk("sg1"), false);
    put(device + "/delete", "");
    EXPECT_TRUE(writes().empty()) << "nothing written, nothing to report";
    put(device + "/delete", "1");
    put(scan, "- - -\n");
    // A delete is reported with the full SCSI address, a scan with the host number alone. The text
    // comes unchanged, line end included.
    EXPECT_EQ(writes(), (std::vector<std::string>{"delete 2:0:1:3 1", "scan 2 - - -\n"}));
    EXPECT_EQ(read(device + "/delete"), "");
    EXPECT_EQ(read(scan), "");

    // The name alone is enough for a removal.
    EXPECT_TRUE(mirror_->Apply({{"event", "remove"}, {"disk", {{"name", "sdb"}}}}));
    namespace fs = std::filesystem;
    EXPECT_FALSE(fs::exists(device));
    EXPECT_FALSE(fs::exists(root + "/sys/class/scsi_disk/2:0:1:3"));
    EXPECT_FALSE(fs::exists(root + "/sys/class/scsi_generic/sg1"));
    EXPECT_TRUE(fs::exists(scan)) << "the host stays";

    // Back at the same address with another generic node, its "delete" watched again.
    EXPECT_TRUE(mirror_->Apply({{"event", "add"}, {"disk", ScsiDisk("sg4")}}));
    EXPECT_EQ(mirror_->SysPath("sdb"), "/sys/devices/host2/target2:0:1/2:0:1:3/sdb");
    EXPECT_EQ(fs::read_symlink(device + "/generic").string(), "scsi_generic/sg4");
    struct udev_device *sd = Dev("sdb");
    ASSERT_NE(sd, nullptr);
    EXPECT_STREQ(udev_device_get_sysattr_value(udev_device_get_parent_with_subsystem_devtype(sd, "scsi", "scsi_device"),
                                               "vendor"),
                 "VARNEX  ");
    udev_device_unref(sd);
    put(device + "/delete", "1");
    // A watch ends with the file it was on, so a report here proves that the new "delete" got a
    // watch of its own.
    EXPECT_EQ(writes(), std::vector<std::string>{"delete 2:0:1:3 1"});
    close(ifd);
}

}  // namespace
