// What the physical path adapter relies on: the fabrics controller state file that follows the
// link and its scopes and goes at device loss, busy devices, NVMe submit I/O and the vendor
// discard opcode, records already in kernel memory, and kernel threads without user memory.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "khost/sched.h"
#include "khost/uaccess.h"
#include "san_test_util.h"

namespace santest {
namespace {

using namespace kh;

// A file that cannot be opened gives "(none)", so a state file that is gone can be told from an
// empty one.
std::string read_file(const std::string& path) {
  std::ifstream f(path);
  if (!f) return "(none)";
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class SanPiaSupport : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from load and not from the test that called it, which then goes
  // on. A dev_loss_tmo of 0 is used to have devices removed without waiting.
  void load(const char* protocol, uint32_t dev_loss_tmo = 60) {
    json j = small_san(protocol);
    j["dev_loss_tmo"] = dev_loss_tmo;
    std::string err;
    ASSERT_EQ(sansim::san_load_json(j, &err), 0) << err;
  }
  // Finds the controller anew at each call and has two different answers for failure: "(no
  // device)" when the link presents no LUN 1, "(none)" when the controller has no state file.
  static std::string state_of(const std::string& link) {
    sansim::DeviceInfo i;
    if (sansim::san_find_device(link, "arr", 1, &i) != 0) return "(no device)";
    return read_file(blktest::root_path("/sys/class/nvme-fabrics/ctl/nvme" + std::to_string(i.ctrl) +
                                        "/state"));
  }
  void TearDown() override {
    sansim::san_clear();
    sansim::san_sync();
  }
};

TEST_F(SanPiaSupport, ControllerStateFollowsEveryDownScope) {
  load("nvme");
  EXPECT_EQ(state_of("h0-ta"), "live\n");
  struct Case {
    const char* scope;
    // Four scopes, from the link itself up to the whole array, that each contain h0-ta. Each is
    // cleared and seen live again before the next is set, so a failure points to one scope.
    const char* id;
  } cases[] = {{"link", "h0-ta"}, {"port", "ta"}, {"controller", "arr:A"}, {"array", "arr"}};
  for (const Case& c : cases) {
    std::string err;
    ASSERT_EQ(sansim::san_fault_set(c.scope, c.id, {{"down", true}}, &err), 0) << err;
    EXPECT_EQ(state_of("h0-ta"), "connecting\n") << c.scope;
    ASSERT_EQ(sansim::san_fault_clear(c.scope, c.id, &err), 0) << err;
    EXPECT_EQ(state_of("h0-ta"), "live\n") << c.scope;
  }
  std::string err;
  // The same change once more through san_link_set, the other way to take a link down.
  ASSERT_EQ(sansim::san_link_set("h0-ta", false, &err), 0);
  EXPECT_EQ(state_of("h0-ta"), "connecting\n");
  ASSERT_EQ(sansim::san_link_set("h0-ta", true, &err), 0);
  EXPECT_EQ(state_of("h0-ta"), "live\n");
}

TEST_F(SanPiaSupport, DeviceLossRemovesTheStateFileWhileTheDeviceIsStillOpen) {
  // Loss timeout 0: the link going down is at once a device loss, without the stay in "connecting"
  // that the test above sees.
  load("nvme", 0);
  sansim::DeviceInfo i;
  ASSERT_EQ(sansim::san_find_device("h0-ta", "arr", 1, &i), 0);
  // The path is built while the device can still be found, as the controller number comes from the
  // lookup.
  const std::string state =
      blktest::root_path("/sys/class/nvme-fabrics/ctl/nvme" + std::to_string(i.ctrl) + "/state");
  // Kept open to the end of the test: the state file must go although the device still has a user.
  Open held(i.name);
  EXPECT_EQ(read_file(state), "live\n");
  std::string err;
  ASSERT_EQ(sansim::san_link_set("h0-ta", false, &err), 0);
  sansim::san_sync();
  EXPECT_EQ(read_file(state), "(none)");
}

TEST_F(SanPiaSupport, BusyDeviceReportsBusyAndTakesNothingUntilCleared) {
  load("nvme");
  const std::string name = device_of("h0-ta");
  Open dev(name);
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("lun", "arr:1", {{"busy", true}}, &err), 0) << err;
  EXPECT_TRUE(blk_lld_busy(dev.q()));
  std::atomic<bool> done{false};
  // Starts at -1 so that the 0 expected at the end can have come from the read alone.
  std::atomic<int> status{-1};
  // The read waits for as long as the device is busy, so it needs a thread of its own; issued from
  // the test's thread it would never reach the clearing of the fault.
  std::thread reader([&] {
    std::vector<uint8_t> buf(4096);
    status = blkdev_issue_rw(dev.get(), REQ_OP_READ, 0, buf.data(), buf.size());
    done = true;
  });
  // Gives the reader time to issue its read. After it the read must be unfinished, and the
  // device's count of read commands must still be 0: the request waits outside the device.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(sansim::san_counter(name, sansim::OpKind::kNvmeIo, nvme_cmd_read), 0u);
  // Has to come before the join, as the reader cannot end while the device is busy.
  ASSERT_EQ(sansim::san_fault_clear("lun", "arr:1", &err), 0) << err;
  reader.join();
  EXPECT_EQ(status.load(), 0);
  EXPECT_FALSE(blk_lld_busy(dev.q()));
}

TEST_F(SanPiaSupport, SubmitIoVendorDiscardAndKernelRecords) {
  load("nvme");
  const std::string name = device_of("h0-ta");
  Open dev(name);
  std::vector<uint8_t> out(8192, 0x5A), in(8192, 0);
  NvmeUserIo io{};
  io.opcode = nvme_cmd_write;
  // Counted from zero: 15 means 16 blocks of 512 bytes, the 8192 bytes of the buffers.
  io.nblocks = 15;
  io.slba = 32;
  io.addr = reinterpret_cast<uint64_t>(out.data());
  ASSERT_EQ(blkdev_ioctl(dev.get(), FMODE_READ, NVME_IOCTL_SUBMIT_IO, reinterpret_cast<unsigned long>(&io)), 0);
  io.opcode = nvme_cmd_read;
  io.addr = reinterpret_cast<uint64_t>(in.data());
  // The same record from kernel memory; its data still in the caller's memory.
  ASSERT_EQ(blkdev_ioctl(dev.get(), FMODE_READ | NVME_IOCTL_KERNEL_RECORD, NVME_IOCTL_SUBMIT_IO,
                         reinterpret_cast<unsigned long>(&io)),
            0);
  EXPECT_EQ(in, out);
  // Any flag is refused here. It is reset before the next call, so that the -EINVAL there can be
  // due to the opcode alone.
  io.flags = 1;
  EXPECT_EQ(blkdev_ioctl(dev.get(), FMODE_READ, NVME_IOCTL_SUBMIT_IO, reinterpret_cast<unsigned long>(&io)), -EINVAL);
  io.flags = 0;
  io.opcode = nvme_cmd_dsm;
  EXPECT_EQ(blkdev_ioctl(dev.get(), FMODE_READ, NVME_IOCTL_SUBMIT_IO, reinterpret_cast<unsigned long>(&io)), -EINVAL);

  // Vendor discard of blocks 40..47 as a kernel record.
  uint8_t range[16] = {};
  // The range is laid out as in the standard dataset management command: four bytes left at zero,
  // the block count at byte 4, the first block at byte 8.
  const uint32_t nlb = 8;
  const uint64_t slba = 40;
  std::memcpy(range + 4, &nlb, 4);
  std::memcpy(range + 8, &slba, 8);
  NvmePassthruCmd pt{};
  pt.opcode = nvme_cmd_vendor_dsm;
  pt.nsid = 1;
  pt.addr = reinterpret_cast<uint64_t>(range);
  // One range of 16 bytes, which goes with cdw10 = 0, a count of ranges that starts from zero.
  pt.data_len = sizeof(range);
  pt.cdw10 = 0;
  pt.cdw11 = 4;
  ASSERT_EQ(blkdev_ioctl(dev.get(), FMODE_READ | NVME_IOCTL_KERNEL_RECORD, NVME_IOCTL_IO_CMD,
                         reinterpret_cast<unsigned long>(&pt)),
            0);
  EXPECT_EQ(sansim::san_counter(name, sansim::OpKind::kNvmeIo, nvme_cmd_vendor_dsm), 1u);
  // Reads blocks 32 to 47 again. The discard began at 40, so the first 8 blocks (4096 bytes) keep
  // 0x5A and the other 8 read as zeros.
  ASSERT_EQ(blkdev_issue_rw(dev.get(), REQ_OP_READ, 32, in.data(), in.size()), 0);
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 4096), std::vector<uint8_t>(4096, 0x5A));
  EXPECT_EQ(std::vector<uint8_t>(in.begin() + 4096, in.end()), std::vector<uint8_t>(4096, 0));
}

TEST_F(SanPiaSupport, PassThroughFromAKernelThreadReachesNoUserMemory) {
  load("nvme");
  Open dev(device_of("h0-ta"));
  std::vector<uint8_t> buf(4096, 0);
  NvmeUserIo io{};
  io.opcode = nvme_cmd_read;
  // Eight blocks, 4096 bytes, the size of buf.
  io.nblocks = 7;
  io.addr = reinterpret_cast<uint64_t>(buf.data());
  // Carries the inputs to the thread and its results back. The thread function captures nothing,
  // so it can be passed as a plain function pointer and reaches the test's data through this
  // alone.
  struct Arg {
    BlockDevice* bdev;
    NvmeUserIo* io;
    int user_record, kernel_record;
    size_t left;
  } arg{dev.get(), &io, 0, 0, 0};
  KThread* t = kthread_run(
      [](void* p) {
        auto* a = static_cast<Arg*>(p);
        // Without the kernel flag even the record counts as user memory, so the call fails before
        // there is any data to move.
        a->user_record = blkdev_ioctl(a->bdev, FMODE_READ, NVME_IOCTL_SUBMIT_IO,
                                      reinterpret_cast<unsigned long>(a->io));
        // The record is in kernel memory, but the data it points to is user memory still.
        a->kernel_record = blkdev_ioctl(a->bdev, FMODE_READ | NVME_IOCTL_KERNEL_RECORD,
                                        NVME_IOCTL_SUBMIT_IO, reinterpret_cast<unsigned long>(a->io));
        uint64_t v = 0;
        // copy_to_user returns the number of bytes it did not copy, so 8 means that nothing was
        // written.
        a->left = copy_to_user(reinterpret_cast<uint64_t>(&a->left), &v, sizeof(v));
        return 0;
      },
      &arg, "santest");
  // The results are read after the thread has ended; arg and io are on this stack and must outlive
  // it.
  kthread_wait(t);
  EXPECT_EQ(arg.user_record, -EFAULT);
  EXPECT_EQ(arg.kernel_record, -EFAULT);
  EXPECT_EQ(arg.left, sizeof(uint64_t));
  // From the caller's own thread the same request works.
  EXPECT_EQ(blkdev_ioctl(dev.get(), FMODE_READ, NVME_IOCTL_SUBMIT_IO, reinterpret_cast<unsigned long>(&io)), 0);
}

}  // namespace
}  // namespace santest
