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

#include "khost_bed.h"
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

class UdevOnKhost : public KhostBed {
 protected:
    void SetUp() override
    {
        KhostBed::SetUp();
        if (HasFatalFailure()) return;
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
        UTIL_LogResetForTest();
        KhostBed::TearDown();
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
