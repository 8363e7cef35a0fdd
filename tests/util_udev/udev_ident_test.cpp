// Walks over a udev subsystem and the vendor and product of SCSI and NVMe block devices, on
// umockdev test beds.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "udev_env.h"
#include "util_dev_attr.h"
#include "util_host_devices.h"
#include "util_udev.h"

namespace udevtest {
namespace {

class UdevWalk : public Env {
 protected:
    struct Visit {
        std::map<std::string, MPI_RESULT_E> answers;  // by sysname; 1024 when not named
        std::vector<std::string> seen;
    };
    // The device is recorded before its answer is looked up, so the one that stops a walk is also
    // in seen.
    static MPI_RESULT_E Answer(struct udev_device *dev, void *data)
    {
        auto *v = static_cast<Visit *>(data);
        const std::string name = udev_device_get_sysname(dev);
        v->seen.push_back(name);
        auto it = v->answers.find(name);
        return it == v->answers.end() ? MPI_RET_OK : it->second;
    }
};

// The expected lists are compared in order, so they also pin that loop0 is visited before loop1
// and loop2. In the first case the last device answers 1058 and the walk still returns MPI_RET_OK:
// that answer neither stops the walk nor becomes its result.
TEST_F(UdevWalk, CallbackResultsDecideWhetherTheWalkGoesOn)
{
    tb_->AddLoop("loop0", 7, 0);
    tb_->AddLoop("loop1", 7, 1);
    tb_->AddLoop("loop2", 7, 2);
    struct Case {
        const char *what;
        std::map<std::string, MPI_RESULT_E> answers;
        MPI_RESULT_E result;
        std::vector<std::string> seen;
    } cases[] = {
        {"1058 and 1024 mixed visit all", {{"loop0", MPI_RET_NOT_SUPPORT}, {"loop2", MPI_RET_NOT_SUPPORT}},
         MPI_RET_OK, {"loop0", "loop1", "loop2"}},
        {"1030 stops the walk", {{"loop1", MPI_RET_FAIL}}, MPI_RET_FAIL, {"loop0", "loop1"}},
        {"1055 stops the walk at once", {{"loop0", MPI_RET_NOT_TAKEN_OVER}}, MPI_RET_NOT_TAKEN_OVER,
         {"loop0"}},
    };
    struct udev *udev = udev_new();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new Visit per case, so that seen starts empty.
        Visit v{c.answers, {}};
        EXPECT_EQ(INTF_UTIL_TraverseSubsysUdev(udev, "block", &v, Answer), c.result);
        EXPECT_EQ(v.seen, c.seen);
    }
    Visit none;
    // A subsystem without devices is a success with no callback, not an error.
    EXPECT_EQ(INTF_UTIL_TraverseSubsysUdev(udev, "nvme", &none, Answer), MPI_RET_OK);
    EXPECT_TRUE(none.seen.empty());
    EXPECT_EQ(INTF_UTIL_TraverseSubsysUdev(nullptr, "block", &none, Answer), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(INTF_UTIL_TraverseSubsysUdev(udev, nullptr, &none, Answer), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(INTF_UTIL_TraverseSubsysUdev(udev, "block", &none, nullptr), MPI_RET_INVALID_PARAM);
    // The whole log is compared: one line for each of the three rejected calls, and none from the
    // walks before them, not even from those that a callback stopped.
    EXPECT_THAT(Bodies(), testing::ElementsAre("ERROR invalid parameter.", "ERROR invalid parameter.",
                                               "ERROR invalid parameter."));
    udev_unref(udev);
}

// This callback type has no data argument, so the results go to a global, which a test clears
// before each walk it wants to look at.
std::vector<std::string> g_ownSeen;

void Collect(const char *sysPath, struct udev_device *dev)
{
    // Path and sysname are joined in one string, so a match proves that both belong to the same
    // entry; a missing device shows as NULL.
    g_ownSeen.push_back(std::string(sysPath) + "|" +
                        (dev != nullptr ? udev_device_get_sysname(dev) : "NULL"));
}

TEST_F(UdevWalk, OwnContextSeesEveryEntry)
{
    const std::string loop = tb_->AddLoop("loop0", 7, 0);
    const std::string nvme = tb_->AddNvme("nvme0", "ACME-VX", "nvme0n1", 259, 0);
    g_ownSeen.clear();
    EXPECT_EQ(INTF_UTIL_UdevGetDevice("block", Collect), MPI_RET_OK);
    // The controller nvme0 is absent because it belongs to the nvme subsystem; just its namespace
    // is a block device. The order of the entries is left open.
    EXPECT_THAT(g_ownSeen, testing::UnorderedElementsAre(loop + "|loop0", nvme + "|nvme0n1"));
    g_ownSeen.clear();
    EXPECT_EQ(INTF_UTIL_UdevGetDevice("scsi", Collect), MPI_RET_OK);
    EXPECT_TRUE(g_ownSeen.empty());
    EXPECT_EQ(INTF_UTIL_UdevGetDevice(nullptr, Collect), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(INTF_UTIL_UdevGetDevice("block", nullptr), MPI_RET_INVALID_PARAM);
}

// A test bed counts only while it names its directory: the preload alone answers from the
// machine's own /sys, so then no walk is made and sys paths are taken under the root.
TEST_F(UdevWalk, OnlyATestBedThatNamesItsDirectoryCounts)
{
    const std::string loop = tb_->AddLoop("loop0", 7, 0);
    char buf[16] = {0};
    EXPECT_TRUE(UTIL_HostDevicesReachable());
    EXPECT_EQ(INTF_UTIL_Read(loop.c_str(), "dev", buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "7:0");

    const char *named = getenv("UMOCKDEV_DIR");
    ASSERT_NE(named, nullptr);
    // Copied, since the pointer from getenv need not stay valid once the variable is removed.
    const std::string dir = named;
    unsetenv("UMOCKDEV_DIR");
    EXPECT_FALSE(UTIL_HostDevicesReachable());
    g_ownSeen.clear();
    EXPECT_NE(INTF_UTIL_UdevGetDevice("block", Collect), MPI_RET_OK);
    EXPECT_TRUE(g_ownSeen.empty());
    // The bed still holds this file, but the path is now taken under the test root, where nothing
    // exists until the next lines create it.
    EXPECT_EQ(INTF_UTIL_Read(loop.c_str(), "dev", buf, sizeof(buf)), -1);
    std::filesystem::create_directories(Under(loop));
    std::ofstream(Under(loop + "/dev")) << "1:2\n";
    // The result counts the line feed that is cut from the text: "1:2" and the line feed make 4,
    // whereas "7:0" above was stored without one and gave 3.
    EXPECT_EQ(INTF_UTIL_Read(loop.c_str(), "dev", buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "1:2");
    // Put back before the bed is dropped in TearDown. The checks since the unsetenv are EXPECT and
    // not ASSERT, so a failed one still reaches this line.
    setenv("UMOCKDEV_DIR", dir.c_str(), 1);
    EXPECT_TRUE(UTIL_HostDevicesReachable());
}

class VendorProduct : public Env {
 protected:
    struct Got {
        MPI_RESULT_E ret;
        std::string vendor, product;
    };
    // The default sizes leave room for 8 and 16 characters and a terminating zero, the widths of
    // the SCSI inquiry fields. The buffers hold 64 bytes, so a test must not pass a larger size.
    // Texts are taken over on success alone; after a failure both stay empty.
    Got Ask(const std::string &syspath, int32_t vendorSize = 9, int32_t productSize = 17)
    {
        struct udev *udev = udev_new();
        struct udev_device *dev = udev_device_new_from_syspath(udev, syspath.c_str());
        EXPECT_NE(dev, nullptr) << syspath;
        char vendor[64] = {0}, product[64] = {0};
        Got g{INTF_UTIL_CheckVidPidByBlkudev(dev, vendor, vendorSize, product, productSize), "", ""};
        if (g.ret == MPI_RET_OK) {
            g.vendor = vendor;
            g.product = product;
        }
        udev_device_unref(dev);
        udev_unref(udev);
        return g;
    }
};

// Blanks are trimmed at the end only: those inside "FAST DISK X" stay, and so does a tab. The two
// failing texts are one character too long: 9 letters need 10 bytes where 9 are given, and 17 need
// 18 where 17 are given.
TEST_F(VendorProduct, ScsiInquiryTexts)
{
    struct Case {
        const char *vendor, *model;
        MPI_RESULT_E ret;
        const char *wantVendor, *wantProduct, *line;
    } cases[] = {
        {"ACME    ", "FAST            ", MPI_RET_OK, "ACME", "FAST", nullptr},
        {"ACME", "FAST DISK X     ", MPI_RET_OK, "ACME", "FAST DISK X", nullptr},
        {"ACME\t", "FAST", MPI_RET_OK, "ACME\t", "FAST", nullptr},
        {"ABCDEFGHI", "FAST", MPI_RET_FAIL, "", "", "ERROR sprintf_s vendor{ABCDEFGHI} fail."},
        {"ACME", "ABCDEFGHIJKLMNOPQ", MPI_RET_FAIL, "", "", "ERROR sprintf_s product{ABCDEFGHIJKLMNOPQ} fail."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        ClearTraceLog();
        // The cases reuse the same host, disk name and device number, so each needs a bed of its
        // own.
        NewBed();
        ScsiDisk d;
        d.vendor = c.vendor;
        d.model = c.model;
        const Got g = Ask(tb_->AddScsi(d));
        EXPECT_EQ(g.ret, c.ret);
        EXPECT_EQ(g.vendor, c.wantVendor);
        EXPECT_EQ(g.product, c.wantProduct);
        if (c.line != nullptr) EXPECT_THAT(Bodies(), testing::ElementsAre(c.line));
        else EXPECT_TRUE(Bodies().empty());
    }
}

// With two dashes the last one counts: "ACME-X-VX5600" gives "ACME-X" and "VX5600". Either half
// may be empty, but a model with no dash fails. The last two cases mark the length limit of the
// whole model: 5 + 35 = 40 characters get as far as the product copy and fail there, while 41 fail
// earlier with a different message.
TEST_F(VendorProduct, NvmeModelSplitAtItsLastDash)
{
    struct Case {
        std::string model;
        MPI_RESULT_E ret;
        const char *wantVendor, *wantProduct;
        std::string line;
    } cases[] = {
        {"ACME-VX5600", MPI_RET_OK, "ACME", "VX5600", ""},
        {"ACME-VX5600     ", MPI_RET_OK, "ACME", "VX5600", ""},  // blanks trimmed after the split
        {"ACME-X-VX5600", MPI_RET_OK, "ACME-X", "VX5600", ""},
        {"-VX5600", MPI_RET_OK, "", "VX5600", ""},
        {"ACME-", MPI_RET_OK, "ACME", "", ""},
        {"ACMEVX5600", MPI_RET_FAIL, "", "", "ERROR the model info {ACMEVX5600} is invalid."},
        {"ABCDEFGHI-VX", MPI_RET_FAIL, "", "", "ERROR strncpy_s vendor{ABCDEFGHI-VX} fail."},
        {"ACME-ABCDEFGHIJKLMNOPQ", MPI_RET_FAIL, "", "",
         "ERROR strcpy_s product{ACME-ABCDEFGHIJKLMNOPQ} fail."},
        {"ACME-" + std::string(35, 'V'), MPI_RET_FAIL, "", "",
         "ERROR strcpy_s product{ACME-" + std::string(35, 'V') + "} fail."},
        {"ACME-" + std::string(36, 'V'), MPI_RET_FAIL, "", "", "ERROR sprintf_s product{model} fail."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        ClearTraceLog();
        NewBed();
        const Got g = Ask(tb_->AddNvme("nvme0", c.model, "nvme0n1", 259, 0));
        EXPECT_EQ(g.ret, c.ret);
        EXPECT_EQ(g.vendor, c.wantVendor);
        EXPECT_EQ(g.product, c.wantProduct);
        if (!c.line.empty()) EXPECT_THAT(Bodies(), testing::ElementsAre(c.line));
        else EXPECT_TRUE(Bodies().empty());
    }
}

// The device's kind decides the result: an sd disk with no scsi_device above it is not found, an
// NVMe namespace with no controller fails, and loop and dm devices are not supported, which logs
// nothing.
TEST_F(VendorProduct, OtherDevicesAndArguments)
{
    const std::string loose = tb_->Add("block", "sdz", "", {{"dev", "65:160"}},
                                       {{"DEVTYPE", "disk"}, {"MAJOR", "65"}, {"MINOR", "160"}});
    const std::string loop = tb_->AddLoop("loop0", 7, 0);
    const std::string dm = tb_->Add("block", "dm-0", "", {{"dev", "253:0"}},
                                    {{"DEVTYPE", "disk"}, {"MAJOR", "253"}, {"MINOR", "0"}});
    const std::string nvmeNoCtrl = tb_->Add("block", "nvme9n1", "", {{"dev", "259:9"}},
                                            {{"DEVTYPE", "disk"}, {"MAJOR", "259"}, {"MINOR", "9"}});
    EXPECT_EQ(Ask(loose).ret, MPI_RET_NOT_FOUND);
    EXPECT_EQ(Ask(loop).ret, MPI_RET_NOT_SUPPORT);
    EXPECT_EQ(Ask(dm).ret, MPI_RET_NOT_SUPPORT);
    EXPECT_EQ(Ask(nvmeNoCtrl).ret, MPI_RET_FAIL);
    // The loop device would give MPI_RET_NOT_SUPPORT, so MPI_RET_FAIL here shows that the sizes
    // are checked before the kind of device.
    EXPECT_EQ(Ask(loop, 0).ret, MPI_RET_FAIL);
    EXPECT_EQ(Ask(loop, 9, -1).ret, MPI_RET_FAIL);
    // Four lines for six calls, since the loop and dm devices add none. The log is compared before
    // the null-pointer calls below, so their output plays no part.
    EXPECT_THAT(Bodies(), testing::ElementsAre("ERROR get device scsi_device parent fail.",
                                               "ERROR get device nvme device parent fail.",
                                               "ERROR the parameter is NULL.",
                                               "ERROR the parameter is NULL."));
    char v[9], p[17];
    EXPECT_EQ(INTF_UTIL_CheckVidPidByBlkudev(nullptr, v, 9, p, 17), MPI_RET_FAIL);
    EXPECT_EQ(UTIL_NvmeParseVendorProductByModel(v, 9, p, 17, nullptr), MPI_RET_FAIL);
}

}  // namespace
}  // namespace udevtest
