// Base virtual disks made by a test-double driver: the block device with its attributes, node
// and data file, requests through the driver, open counts against detach and delete, and the
// other operations by type.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>

#include "base_fixture.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khdev.h"

namespace basetest {
namespace {

// Runs the base module's virtual disk requests through Vhba() while a loaded test driver answers
// them. A test attaches a disk, finds it by name with Disk(), looks at it through sysfs, the node,
// the block layer or the data file, and ends by detaching it or unloading the modules. drv_ is the
// control block shared with the driver: an alias is written there before an attach, and the
// counters are read afterwards. Detach succeeds only once every open of the disk has been
// released, so opens and closes must balance before it.
const std::string kSn = "6a0b1c2d3e4f50617283940a1b2c3d4e";  // 32 characters

class BaseVdisk : public BaseTest {
 protected:
  // The driver has to be loaded before drv_ is fetched, because Param() takes the slot index from
  // it and the driver stores that index only after it has registered.
  void SetUp() override {
    BaseTest::SetUp();
    ASSERT_EQ(Load("basetest_drv_b"), 0);
    drv_ = Drv('b');
    ASSERT_NE(drv_, nullptr);
  }
  // Two tests start the data file serving and neither stops it, so it is stopped here, before the
  // base fixture is torn down.
  void TearDown() override {
    if (kh::vdev_serving()) kh::vdev_serve_stop();
    BaseTest::TearDown();
  }
  // Requests built here share ext_ and setup_, so two of them with the same serial number describe
  // the same driver vlun. A test that needs a conflicting one passes its own DrvVlun to
  // VlunParam().
  VHBA_BASE_VLUN_PARAM_T Param(const std::string& sn, uint8_t protocol = VHBA_PROTOCOL_NVME) {
    return VlunParam(drv_->index.load(), sn, &ext_, &setup_, protocol);
  }
  // Returns null when the name has no device or no disk stands behind it, so the tests also use it
  // to prove that a disk is gone. Fetch the pointer again after a delete and restore.
  kh::Gendisk* Disk(const std::string& name) {
    uint32_t dev = 0;
    if (kh::lookup_bdev(("/dev/" + name).c_str(), &dev) != 0) return nullptr;
    kh::Gendisk* d = kh::get_gendisk(dev);
    if (d) kh::put_disk(d);  // the base module holds it; the pointer stays valid meanwhile
    return d;
  }

  DrvCtl* drv_ = nullptr;
  // The driver reads the protocol from here on each dispatch to locate the command, so this must
  // outlive the disks attached with it.
  DrvVlun ext_;
  VHBA_EXT_MQ_SETUP_T setup_ = {16, -1, 0, 2};
};

TEST_F(BaseVdisk, DiskAppearsWithAttributesNodeAndDataFile) {
  // Serving may be unavailable on the machine; then only the data file checks are skipped and the
  // rest of the test still runs.
  const bool fuse = kh::vdev_serve_start() == 0;
  // Has to be set before the attach, since the driver copies this name out while the attach is
  // running.
  snprintf(drv_->alias, sizeof(drv_->alias), "vxlun1");
  VHBA_BASE_VLUN_PARAM_T p = Param(kSn);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &p), MPI_RET_OK);
  EXPECT_STREQ(p.aucAlias, "vxlun1");
  EXPECT_NE(p.pBaseVlun, nullptr);

  EXPECT_EQ(ReadFile("/sys/block/vxlun1/wwid"), kSn + std::string(1, '\0'));
  // The length 2 is needed: without it the string would end at the NUL, while the attribute holds
  // the digit and the NUL.
  EXPECT_EQ(ReadFile("/sys/block/vxlun1/protocol"), std::string("1\0", 2));
  EXPECT_EQ(ReadFile("/sys/block/vxlun1/wwntype"), std::string("3\0", 2));
  EXPECT_TRUE(Exists("/dev/vxlun1"));
  kh::Gendisk* disk = Disk("vxlun1");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->minors, 16);
  EXPECT_EQ(kh::get_capacity(disk), 2048u);
  EXPECT_EQ(disk->queue->tag_set->cmd_size, VHBA_BASE_NVME_CMD_SIZE);
  EXPECT_THAT(ReadFile("/proc/devices"), ::testing::HasSubstr("varnex"));
  if (fuse) {
    std::error_code ec;
    // 2048 sectors of 512 bytes make 1048576 bytes. With the error code passed in, a missing file
    // fails this check with a message instead of throwing.
    EXPECT_EQ(std::filesystem::file_size(RootPath("/vdev/vxlun1"), ec), 2048u * 512) << ec.message();
    // An open of the data file counts like any other open of the disk.
    int fd = ::open(RootPath("/vdev/vxlun1").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    VHBA_BASE_VLUN_PARAM_T q = Param(kSn);
    EXPECT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &q), MPI_RET_FAIL);
    ::close(fd);
  } else {
    GTEST_LOG_(INFO) << "FUSE serving unavailable: the data file is not checked";
  }

  // A second attach of the same serial number from the same driver makes no second disk.
  VHBA_BASE_VLUN_PARAM_T again = Param(kSn);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &again), MPI_RET_OK);
  EXPECT_EQ(again.pBaseVlun, p.pBaseVlun);
  // Still 1 after two attaches: the driver is asked for a name only when a disk is really made.
  EXPECT_EQ(drv_->alias_calls.load(), 1);
  // Two attaches are matched by two detaches. This one must leave the serial number known, because
  // the detach of an unknown one fails and the loop below would never succeed.
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &again), MPI_RET_OK);

  // The release of a data file may reach the disk a little after close() returned.
  int32_t detached = MPI_RET_FAIL;
  // Detach is refused while the open still counts, so it is tried up to 2000 times with a 1 ms
  // pause, which gives the release about two seconds or more.
  for (int i = 0; i < 2000 && detached != MPI_RET_OK; ++i) {
    detached = Vhba(VHBA_BASE_HANDLE_DETACH, &p);
    if (detached != MPI_RET_OK) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(detached, MPI_RET_OK);
  EXPECT_FALSE(Exists("/sys/block/vxlun1"));
  EXPECT_EQ(Disk("vxlun1"), nullptr);
}

TEST_F(BaseVdisk, RequestsReachTheDriverAndOpenDiskRefusesDetach) {
  VHBA_BASE_VLUN_PARAM_T p = Param(kSn);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &p), MPI_RET_OK);
  kh::Gendisk* disk = Disk(p.aucAlias);
  ASSERT_NE(disk, nullptr);

  int err = 0;
  // This open is what makes the later detach, lock and delete fail; it lasts until the matching
  // blkdev_put().
  kh::BlockDevice* bdev = kh::blkdev_get_by_dev(kh::disk_devt(disk), kh::FMODE_READ, nullptr, &err);
  ASSERT_NE(bdev, nullptr) << err;
  std::vector<char> buf(8192);
  EXPECT_EQ(kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, 0, buf.data(), buf.size()), 0);
  EXPECT_EQ(kh::blkdev_issue_rw(bdev, kh::REQ_OP_WRITE, 8, buf.data(), 4096), 0);
  // Only a lower bound, since the block layer may split one transfer into several requests.
  EXPECT_GE(drv_->dispatched.load(), 2);
  // No wait is needed: the driver counts a completion before it ends the request, so both counters
  // are settled once the calls above have returned.
  EXPECT_EQ(drv_->completed.load(), drv_->dispatched.load());
  // The driver answers 77 to any block ioctl, so this value shows that the command got through to
  // it.
  EXPECT_EQ(kh::blkdev_ioctl(bdev, kh::FMODE_READ, 0x1234, 0), 77);

  // While open: detach, lock and delete are refused and the disk stays.
  for (uint32_t type : {VHBA_BASE_HANDLE_DETACH, VHBA_BASE_HANDLE_LOCK_FOR_DETACH,
                        VHBA_BASE_HANDLE_DELETE_BLKDEV}) {
    SCOPED_TRACE(type);
    VHBA_BASE_VLUN_PARAM_T q = Param(kSn);
    EXPECT_EQ(Vhba(type, &q), MPI_RET_FAIL);
  }
  std::vector<char> small(512);
  // The refused requests must not have harmed the open disk, so a read through the same handle
  // still has to work.
  EXPECT_EQ(kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, 0, small.data(), small.size()), 0);
  kh::blkdev_put(bdev, kh::FMODE_READ);

  // Locked for detach: no new open, until unlocked.
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_LOCK_FOR_DETACH, &p), MPI_RET_OK);
  // The lock keeps the disk but turns new opens away, so nobody can slip in between the lock and a
  // detach.
  EXPECT_EQ(kh::blkdev_get_by_dev(kh::disk_devt(disk), kh::FMODE_READ, nullptr, &err), nullptr);
  EXPECT_EQ(err, -ENXIO);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_UNLOCK_FOR_DETACH, &p), MPI_RET_OK);
  bdev = kh::blkdev_get_by_dev(kh::disk_devt(disk), kh::FMODE_READ, nullptr, &err);
  ASSERT_NE(bdev, nullptr) << err;
  kh::blkdev_put(bdev, kh::FMODE_READ);

  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &p), MPI_RET_OK);
}

TEST_F(BaseVdisk, DeleteRestoreCapacityAndRefusals) {
  VHBA_BASE_VLUN_PARAM_T p = Param(kSn);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &p), MPI_RET_OK);
  // Copied because p is passed to many more requests below.
  const std::string name = p.aucAlias;
  const uint32_t first_minor = Disk(name)->first_minor;
  EXPECT_EQ(first_minor, 0u);

  // Removes the disk but keeps the vlun, which is why the following requests with the same serial
  // number are still accepted.
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DELETE_BLKDEV, &p), MPI_RET_OK);
  EXPECT_EQ(Disk(name), nullptr);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DELETE_BLKDEV, &p), MPI_RET_OK);  // nothing left to delete
  // Set while there is no disk: the value has to be remembered and show up on the restored one,
  // 4096 sectors instead of 2048.
  p.ullCapacity = 4096;
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_RESET_CAPACITY, &p), MPI_RET_OK);
  // Same serial number and slot but another driver vlun, so the restore must be refused. It is
  // tried before the valid restore, while the disk is still missing.
  DrvVlun other;
  VHBA_BASE_VLUN_PARAM_T conflict = VlunParam(drv_->index.load(), kSn, &other, &setup_);
  EXPECT_EQ(Vhba(VHBA_BASE_HANDLE_RESTORE, &conflict), MPI_RET_FAIL);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_RESTORE, &p), MPI_RET_OK);
  ASSERT_NE(Disk(name), nullptr);
  // The restored disk must get its old minors back, so that its device number does not change.
  EXPECT_EQ(Disk(name)->first_minor, first_minor);
  EXPECT_EQ(kh::get_capacity(Disk(name)), 4096u);
  p.ullCapacity = 8192;
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_RESET_CAPACITY, &p), MPI_RET_OK);
  // With the disk present the new capacity takes effect at once, without a delete and restore.
  EXPECT_EQ(kh::get_capacity(Disk(name)), 8192u);

  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_UPDATE_VLUN_INFO, &p), MPI_RET_OK);
  EXPECT_EQ(drv_->vlun_updates.load(), 1);
  VHBA_BASE_VLUN_PARAM_T unknown = Param("ffffffffffffffffffffffffffffffff");
  // An unknown serial number is told apart only here: an update reports that it does not exist,
  // while a detach gives the general failure.
  EXPECT_EQ(Vhba(VHBA_BASE_HANDLE_UPDATE_VLUN_INFO, &unknown), MPI_RET_NOT_EXIST);
  EXPECT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &unknown), MPI_RET_FAIL);
  EXPECT_EQ(Vhba(8, &p), MPI_RET_UNSUPPORTED_TYPE);
  EXPECT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &p, 119), MPI_RET_INVALID_PARAM);

  // A second disk takes the next 16 minors; after the first is gone, minor 0 is reused.
  VHBA_BASE_VLUN_PARAM_T second = Param("6a0b1c2d3e4f50617283940a1b2c3d4f");
  snprintf(drv_->alias, sizeof(drv_->alias), "vxsecond");
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &second), MPI_RET_OK);
  // The first disk holds minors 0 to 15, so this one starts at 16.
  EXPECT_EQ(Disk("vxsecond")->first_minor, 16u);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &p), MPI_RET_OK);
  VHBA_BASE_VLUN_PARAM_T third = Param("6a0b1c2d3e4f50617283940a1b2c3d50");
  snprintf(drv_->alias, sizeof(drv_->alias), "vxthird");
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &third), MPI_RET_OK);
  EXPECT_EQ(Disk("vxthird")->first_minor, 0u);

  // The single-queue kind is refused.
  VHBA_BASE_VLUN_PARAM_T single = Param("6a0b1c2d3e4f50617283940a1b2c3d51");
  single.uiQueueType = VHBA_QUEUE_TYPE_SINGLE;
  snprintf(drv_->alias, sizeof(drv_->alias), "vxsingle");
  Mark();
  EXPECT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &single), MPI_RET_NOTHING_DONE);
  EXPECT_TRUE(LogHas("init queue type(0) for vlun sn{6a0b1c2d3e4f50617283940a1b2c3d51} fail"));
  EXPECT_EQ(Disk("vxsingle"), nullptr);

  // The range the refused disk took is free again and taken next; then a new range follows the
  // last one made.
  VHBA_BASE_VLUN_PARAM_T fourth = Param("6a0b1c2d3e4f50617283940a1b2c3d52");
  snprintf(drv_->alias, sizeof(drv_->alias), "vxfourth");
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &fourth), MPI_RET_OK);
  // The third disk holds 0 to 15 and the second 16 to 31, so the refused one had taken 32. A range
  // not given back would make this disk start at 48.
  EXPECT_EQ(Disk("vxfourth")->first_minor, 32u);
  VHBA_BASE_VLUN_PARAM_T fifth = Param("6a0b1c2d3e4f50617283940a1b2c3d53");
  snprintf(drv_->alias, sizeof(drv_->alias), "vxfifth");
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &fifth), MPI_RET_OK);
  EXPECT_EQ(Disk("vxfifth")->first_minor, 48u);

  // Four detaches are enough: the first disk was detached above and the refused one never came to
  // exist.
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &second), MPI_RET_OK);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &third), MPI_RET_OK);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &fourth), MPI_RET_OK);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_DETACH, &fifth), MPI_RET_OK);
}

// What programs see of the size: BLKGETSIZE64 on the node and the size of the data file.
TEST_F(BaseVdisk, CapacityResetReachesTheNodeAndTheDataFile) {
  const bool fuse = kh::vdev_serve_start() == 0;
  snprintf(drv_->alias, sizeof(drv_->alias), "vxgrow");
  VHBA_BASE_VLUN_PARAM_T p = Param(kSn);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &p), MPI_RET_OK);
  // Opens the node anew on each call, so the size is what a newly started program would see. A
  // failed open is recorded and gives 0, which matches none of the expected sizes.
  auto nodeBytes = []() -> uint64_t {
    int fd = KHDEV_Open("/dev/vxgrow", O_RDONLY);
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd < 0) return 0;
    uint64_t bytes = 0;
    EXPECT_EQ(KHDEV_Ioctl(fd, BLKGETSIZE64, &bytes), 0) << strerror(errno);
    KHDEV_Close(fd);
    return bytes;
  };
  auto fileBytes = [this]() -> uint64_t {
    std::error_code ec;
    uint64_t bytes = std::filesystem::file_size(RootPath("/vdev/vxgrow"), ec);
    EXPECT_FALSE(ec) << ec.message();
    return bytes;
  };
  EXPECT_EQ(nodeBytes(), 2048u * 512);
  if (fuse) {
    EXPECT_EQ(fileBytes(), 2048u * 512);
  }
  // Grows the disk from 2048 to 8192 sectors and then shrinks it to 1024, that is 4194304 and then
  // 524288 bytes, so both directions are covered.
  for (uint64_t sectors : {8192u, 1024u}) {
    p.ullCapacity = sectors;
    ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_RESET_CAPACITY, &p), MPI_RET_OK);
    EXPECT_EQ(nodeBytes(), sectors * 512);
    if (fuse) {
      EXPECT_EQ(fileBytes(), sectors * 512);
    }
  }
  if (!fuse) GTEST_LOG_(INFO) << "FUSE serving unavailable: the data file is not checked";
  // The release of the node may reach the disk a little after the close returned.
  int32_t detached = MPI_RET_FAIL;
  for (int i = 0; i < 2000 && detached != MPI_RET_OK; ++i) {
    detached = Vhba(VHBA_BASE_HANDLE_DETACH, &p);
    if (detached != MPI_RET_OK) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(detached, MPI_RET_OK);
}

TEST_F(BaseVdisk, RequestsFailWithoutAWorkingDriverAndUnloadRemovesLeftDisks) {
  VHBA_BASE_VLUN_PARAM_T p = Param(kSn, VHBA_PROTOCOL_SCSI);
  ASSERT_EQ(Vhba(VHBA_BASE_HANDLE_ATTACH, &p), MPI_RET_OK);
  const std::string name = p.aucAlias;
  EXPECT_EQ(Disk(name)->queue->tag_set->cmd_size, VHBA_BASE_SCSI_CMD_SIZE);
  // The driver leaves without detaching its disk.
  ASSERT_EQ(Unload("basetest_drv_b"), 0);
  int err = 0;
  kh::BlockDevice* bdev = kh::blkdev_get_by_dev(kh::disk_devt(Disk(name)), kh::FMODE_READ, nullptr, &err);
  ASSERT_NE(bdev, nullptr) << err;
  std::vector<char> buf(4096);
  // The disk can still be opened without its driver, but a read ends with an error instead of
  // hanging.
  EXPECT_EQ(kh::blkdev_issue_rw(bdev, kh::REQ_OP_READ, 0, buf.data(), buf.size()),
            kh::blk_status_to_errno(kh::BLK_STS_NEXUS));
  // The driver's 77 is gone; the base module itself now answers that the command is unknown.
  EXPECT_EQ(kh::blkdev_ioctl(bdev, kh::FMODE_READ, 0x1234, 0), -ENOTTY);
  // The open is released first, because the unload below must remove the disk that nobody
  // detached.
  kh::blkdev_put(bdev, kh::FMODE_READ);
  ASSERT_EQ(Unload("varnex"), 0);
  EXPECT_EQ(Disk(name), nullptr);
  EXPECT_FALSE(Exists("/sys/block/" + name));
}

}  // namespace
}  // namespace basetest
