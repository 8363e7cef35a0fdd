// Misc device and the base list of physical devices: attach with its error cases and open
// fallbacks, the device-number list, detach, change and the binding refresh, and records whose
// lengths do not match their text.
#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base_fixture.h"
#include "khost/blk.h"
#include "khost/host.h"
#include "mem_disk.h"

namespace basetest {
namespace {

class BaseMisc : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    ASSERT_EQ(Load("basetest_drv_b"), 0);
    drv_ = Drv('b');
    ASSERT_NE(drv_, nullptr);
    for (const char* name : {"pdisk1", "pdisk2"}) {
      blktest::MemDisk::Options o;
      o.name = name;
      o.bytes = 1 << 20;
      disks_.push_back(std::make_unique<blktest::MemDisk>(o));
    }
  }
  void TearDown() override {
    // The base module closes the devices before they go away.
    UnloadAll();
    disks_.clear();
    BaseTest::TearDown();
  }
  std::vector<std::string> Numbers() const {
    std::vector<std::string> out;
    for (auto& d : disks_)
      out.push_back(DevNumber(d->devt()));
    return out;
  }
  // A list request with data capacity cap: the record and the ioctl's return.
  std::vector<char> List(uint32_t cap, int* rc) {
    std::vector<char> r(VX_MISC_REC_BYTES(cap) + 8, '#');
    auto* rec = Rec(r);
    rec->iResult = -1;
    rec->uiDataLen = cap;
    rec->uiRetLen = 12345;
    rec->uiNeedLen = 12345;
    *rc = Misc(VX_MISC_GET_CMD, r.data());
    return r;
  }

  DrvCtl* drv_ = nullptr;
  std::vector<std::unique_ptr<blktest::MemDisk>> disks_;
};

TEST_F(BaseMisc, AttachErrors) {
  const std::string dev = Numbers()[0];
  struct Case {
    std::string text;
    int32_t result;
  };
  const Case cases[] = {
      {"", MPI_RET_FAIL},                                 // empty text
      {dev, MPI_RET_FAIL},                                // no blank after the number
      {"12345678901234567 nvme", MPI_RET_FAIL},           // blank beyond 16 characters
      {"abc nvme", MPI_RET_NOTHING_DONE},                 // not a device number
      {"250:999 nvme", MPI_RET_NOTHING_DONE},             // no such device
      {dev + " nvme vendor", MPI_RET_OK},
      {dev + " nvme vendor", MPI_RET_ALREADY_EXIST},      // the driver refuses the duplicate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Attach(c.text), c.result);
  }
  int rc = 0;
  std::vector<char> r = List(64, &rc);
  EXPECT_EQ(std::string(Rec(r)->acData), dev);  // one entry, the extra open was closed
  EXPECT_EQ(drv_->attach_texts.back(), dev + " nvme vendor");
}

TEST_F(BaseMisc, DeviceNumberList) {
  const std::vector<std::string> nums = Numbers();
  const std::string all = nums[0] + " " + nums[1];
  const uint32_t need = static_cast<uint32_t>(all.size() + 1);

  int rc = 0;
  std::vector<char> r = List(16, &rc);  // empty list
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Rec(r)->iResult, MPI_RET_OK);
  EXPECT_EQ(Rec(r)->uiNeedLen, 0u);
  EXPECT_EQ(Rec(r)->uiRetLen, 0u);

  for (const std::string& n : nums) ASSERT_EQ(Attach(n + " nvme"), MPI_RET_OK);
  struct Case {
    const char* what;
    uint32_t cap;
    int32_t result;
    std::string text;
  };
  const Case cases[] = {
      {"exact fit", need, MPI_RET_OK, all},
      {"room to spare", need + 10, MPI_RET_OK, all},
      {"only the first fits", static_cast<uint32_t>(nums[0].size() + 1), MPI_RET_BUFFER_TOO_SMALL, nums[0]},
      {"one short", need - 1, MPI_RET_BUFFER_TOO_SMALL, nums[0]},
      {"nothing fits", 2, MPI_RET_BUFFER_TOO_SMALL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r = List(c.cap, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Rec(r)->iResult, c.result);
    EXPECT_EQ(Rec(r)->uiNeedLen, need);
    EXPECT_EQ(Rec(r)->uiRetLen, c.text.empty() ? 0u : c.text.size() + 1);
    EXPECT_EQ(std::string(Rec(r)->acData), c.text);
    // Nothing is written beyond the record the caller gave.
    EXPECT_EQ(r[VX_MISC_REC_BYTES(c.cap)], '#');
  }

  // Capacity 0: only the 19 bytes of such a record come back.
  r = List(0, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Rec(r)->iResult, MPI_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(Rec(r)->uiNeedLen, need);
  EXPECT_EQ(Rec(r)->uiRetLen, 0u);
  EXPECT_EQ(r[VX_MISC_REC_BYTES(0)], '#');

  // The largest data length is taken; one byte more and the record is refused and left as it
  // was.
  r = List(VX_MISC_MAX_DATA_LEN, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Rec(r)->iResult, MPI_RET_OK);
  EXPECT_EQ(Rec(r)->uiNeedLen, need);
  EXPECT_EQ(r[VX_MISC_REC_BYTES(VX_MISC_MAX_DATA_LEN)], '#');
  std::vector<char> big(VX_MISC_REC_HEAD_SIZE, 0);
  Rec(big)->iResult = -7;
  Rec(big)->uiDataLen = VX_MISC_MAX_DATA_LEN + 1;
  EXPECT_EQ(Misc(VX_MISC_GET_CMD, big.data()), -ENOTTY);
  EXPECT_EQ(Rec(big)->iResult, -7);
}

TEST_F(BaseMisc, TextIsUsedOnlyWithinItsDataLength) {
  const std::string dev = Numbers()[0];
  // The caller's bytes run on past the data length it gave and carry no NUL inside it.
  std::vector<char> r = MiscRecord(dev + " nvme-and-more-bytes");
  Rec(r)->uiDataLen = static_cast<uint32_t>(dev.size() + 5);  // "<dev> nvme" without its NUL
  ASSERT_EQ(Misc(VX_MISC_ATTACH_CMD, r.data()), 0);
  EXPECT_EQ(Rec(r)->iResult, MPI_RET_OK);
  EXPECT_EQ(drv_->attach_texts.back(), dev + " nvm");

  // Attach, detach and change need a data area.
  for (uint32_t cmd : {VX_MISC_ATTACH_CMD, VX_MISC_DETACH_CMD, VX_MISC_CHANGE_CMD}) {
    std::vector<char> empty = MiscRecord(dev + " nvme");
    Rec(empty)->uiDataLen = 0;
    EXPECT_EQ(Misc(cmd, empty.data()), -ENOTTY);
    EXPECT_EQ(Rec(empty)->iResult, -1);
  }
}

TEST_F(BaseMisc, DetachChangeAndBindingRefresh) {
  const std::vector<std::string> nums = Numbers();
  ASSERT_EQ(Attach(nums[0] + " nvme"), MPI_RET_OK);

  std::vector<char> r = MiscRecord(nums[0]);
  drv_->change_result = MPI_RET_NOT_EXIST;
  ASSERT_EQ(Misc(VX_MISC_CHANGE_CMD, r.data()), 0);
  EXPECT_EQ(Rec(r)->iResult, MPI_RET_NOT_EXIST);
  r = MiscRecord(nums[1]);  // not attached
  ASSERT_EQ(Misc(VX_MISC_CHANGE_CMD, r.data()), 0);
  EXPECT_EQ(Rec(r)->iResult, MPI_RET_OK);
  EXPECT_EQ(drv_->change_calls.load(), 1);

  r = MiscRecord(nums[0]);
  ASSERT_EQ(Misc(VX_MISC_DETACH_CMD, r.data()), 0);
  EXPECT_EQ(Rec(r)->iResult, MPI_RET_OK);
  EXPECT_THAT(drv_->removed, ::testing::ElementsAre(nums[0]));
  r = MiscRecord(nums[0]);  // no longer attached: only logged
  Mark();
  ASSERT_EQ(Misc(VX_MISC_DETACH_CMD, r.data()), 0);
  EXPECT_EQ(Rec(r)->iResult, MPI_RET_OK);
  EXPECT_TRUE(LogHas("the device{" + nums[0] + "} is not taken over."));
  // The device was closed: it can be opened exclusively by another holder again.
  int err = 0;
  char other[] = "other";
  kh::BlockDevice* b = kh::blkdev_get_by_dev(disks_[0]->devt(), kh::FMODE_READ | kh::FMODE_EXCL, other, &err);
  ASSERT_NE(b, nullptr) << err;
  kh::blkdev_put(b, kh::FMODE_READ | kh::FMODE_EXCL);

  EXPECT_EQ(Misc(VX_MISC_UPDATE_BIND_CMD, nullptr), 0);
  EXPECT_EQ(drv_->bind_updates.load(), 1);
  EXPECT_EQ(Misc(0xC014AB0A, r.data()), -ENOTTY);  // another type byte
  Mark();
  EXPECT_EQ(Misc(0xC014AC0F, r.data()), -ENOTTY);  // number 15
  EXPECT_TRUE(LogHas("unknown ioctl command{0xc014ac0f}."));
}

TEST_F(BaseMisc, OpenFallsBackWithoutExclusivityAndToReadOnly) {
  const std::vector<std::string> nums = Numbers();
  int err = 0;
  char other[] = "other holder";
  kh::BlockDevice* held = kh::blkdev_get_by_dev(disks_[0]->devt(), kh::FMODE_READ | kh::FMODE_EXCL, other, &err);
  ASSERT_NE(held, nullptr) << err;
  Mark();
  EXPECT_EQ(Attach(nums[0] + " nvme"), MPI_RET_OK);
  EXPECT_TRUE(LogHas("without FMODE_EXCL!"));

  kh::set_disk_ro(disks_[1]->disk(), true);
  EXPECT_EQ(Attach(nums[1] + " nvme"), MPI_RET_OK);
  kh::blkdev_put(held, kh::FMODE_READ | kh::FMODE_EXCL);
}

}  // namespace
}  // namespace basetest
