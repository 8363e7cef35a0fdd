// The capacity module's rescan of one disk's path devices against a sysfs tree under a temporary
// root: the size text compared byte for byte, the rescan attribute of NVMe and SCSI devices, every
// path tried, and a device name that cannot be used.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "uia_test_env.h"
#include "vx_root.h"
#include "vxcy_capacity.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGiB = 1073741824ull;  // 2097152 sectors

class VxcyRescan : public uiatest::Env {
 protected:
    void TearDown() override
    {
        Release();
        Env::TearDown();
    }
    // A block device with its size text; its rescan attribute writes newSize into size when set.
    void Device(const std::string &name, const std::string &size, bool rescanFile = true)
    {
        const std::string dir = root_ + "/sys/class/block/" + name;
        fs::create_directories(dir + "/device");
        std::ofstream(dir + "/size") << size;
        if (rescanFile) {
            const bool nvme = name.rfind("nvme", 0) == 0;
            std::ofstream(dir + "/device/" + (nvme ? "rescan_controller" : "rescan"));
        }
    }
    std::string Written(const std::string &name)
    {
        const bool nvme = name.rfind("nvme", 0) == 0;
        std::ifstream in(root_ + "/sys/class/block/" + name + "/device/" + (nvme ? "rescan_controller" : "rescan"),
                         std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A disk of the given capacity with one group holding these path device names.
    void Release()
    {
        for (UIL_PATH_INFO_T *p : paths_) delete p;
        paths_.clear();
        delete group_;
        group_ = nullptr;
    }
    const UIL_DISK_INFO_T &Disk(uint64_t capacity, const std::vector<std::string> &names)
    {
        Release();
        disk_ = {};
        disk_.uiDiskId = 7;
        disk_.ullCapacity = capacity;
        disk_.stTpgGroupList.next = disk_.stTpgGroupList.prev = &disk_.stTpgGroupList;
        if (names.empty()) return disk_;
        group_ = new UIL_DISK_TPG_T{};
        group_->stPathList.next = group_->stPathList.prev = &group_->stPathList;
        UIL_ListAddTail(&group_->stList, &disk_.stTpgGroupList);
        for (const std::string &n : names) {
            auto *p = new UIL_PATH_INFO_T{};
            memcpy(p->szDevName, n.data(), std::min(n.size(), sizeof(p->szDevName)));
            UIL_ListAddTail(&p->stList, &group_->stPathList);
            paths_.push_back(p);
        }
        return disk_;
    }
    UIL_DISK_INFO_T disk_{};
    UIL_DISK_TPG_T *group_ = nullptr;
    std::vector<UIL_PATH_INFO_T *> paths_;
};

TEST_F(VxcyRescan, SizeTextsMatchByteForByte)
{
    struct Case {
        const char *size;
        int32_t expected;
    } cases[] = {
        {"2097152\n", 1024}, {"2097152", 1024},  {"02097152\n", 1047}, {" 2097152\n", 1047},
        {"2097152\n\n", 1047}, {"1048576\n", 1047}, {"", 1030},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        Device("sdb", c.size, false);
        EXPECT_EQ(VXCY_MatchPathCapacity(kGiB, "sdb"), c.expected);
    }
    EXPECT_EQ(VXCY_MatchPathCapacity(kGiB, "sdz"), 1030);  // no such device
}

TEST_F(VxcyRescan, AnOldSizeIsRescannedThroughTheDevicesAttribute)
{
    Device("nvme1n2", "1048576\n");
    Device("sdc", "1048576\n");
    Device("sdd", "2097152\n");
    // The rescan is written ("1" and its NUL); the size read at once may still be the old one.
    EXPECT_EQ(VXCY_RescanPathDevice(kGiB, "nvme1n2"), 1047);
    EXPECT_EQ(Written("nvme1n2"), std::string("1\0", 2));
    EXPECT_EQ(VXCY_RescanPathDevice(kGiB, "sdc"), 1047);
    EXPECT_EQ(Written("sdc"), std::string("1\0", 2));
    // A device already at the size is not written.
    EXPECT_EQ(VXCY_RescanPathDevice(kGiB, "sdd"), 1024);
    EXPECT_EQ(Written("sdd"), "");
    // A rescan attribute that does not exist is not created.
    Device("sde", "1048576\n", false);
    EXPECT_EQ(VXCY_RescanPathDevice(kGiB, "sde"), 1030);
    EXPECT_FALSE(fs::exists(root_ + "/sys/class/block/sde/device/rescan"));
}

TEST_F(VxcyRescan, EveryPathOfADiskIsTried)
{
    Device("sda", "2097152\n");
    Device("sdb", "1048576\n");
    Device("sdc", "2097152\n");
    EXPECT_EQ(VXCY_RescanDiskDevice(&Disk(kGiB, {"sda", "sdb", "sdc"})), 1030);
    EXPECT_EQ(Written("sdb"), std::string("1\0", 2));
    std::ofstream(root_ + "/sys/class/block/sdb/size") << "2097152\n";
    EXPECT_EQ(VXCY_RescanDiskDevice(&Disk(kGiB, {"sda", "sdb", "sdc"})), 1024);
    EXPECT_EQ(VXCY_RescanDiskDevice(&Disk(kGiB, {})), 1030);  // no path
}

TEST_F(VxcyRescan, ANameThatLeavesItsDirectoryOrFillsItsFieldIsAFailedPath)
{
    Device("sda", "2097152\n");
    fs::create_directories(root_ + "/sys/class/x");
    std::ofstream(root_ + "/sys/class/x/size") << "2097152\n";
    EXPECT_EQ(VXCY_RescanDiskDevice(&Disk(kGiB, {"sda", "../x"})), 1030);
    std::vector<std::string> bodies;
    for (const uiatest::TraceLine &l : Lines()) bodies.push_back(l.body);
    EXPECT_THAT(bodies, ::testing::Contains("rescan disk{7} has some path{cnt: 1} fail."));
    // Seventeen characters with no terminator in the field: the first sixteen are never a device
    // of this tree, and nothing past the field is read.
    EXPECT_EQ(VXCY_RescanDiskDevice(&Disk(kGiB, {"sda", std::string(17, 'n')})), 1030);
}

}  // namespace
