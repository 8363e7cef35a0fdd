// The I/O road end to end: data written through a vlun lands on its LUN and reads back, in-process
// through khost's block layer and through the vlun's FUSE data file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include "child_process.h"
#include "e2e_road.h"
#include "khost/blk_mq.h"
#include "khost/mem.h"
#include "khost/sched.h"

namespace e2etest {
namespace {

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

Buffer Aligned(size_t len) { return Buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, len))); }

void Fill(uint8_t* p, size_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < len; ++i) p[i] = static_cast<uint8_t>(rng());
}

class IoRoad : public E2eRoad {};

TEST_F(IoRoad, WritesThroughAVlunLandOnItsLunAndReadBack) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  for (const std::string& name : vluns_) {
    SCOPED_TRACE(name);
    const uint32_t lun = VlunLun(name);
    ASSERT_NE(lun, UINT32_MAX);
    kh::BlockDevice* v = Open(name);
    ASSERT_NE(v, nullptr);
    sansim::san_counters_reset();
    // Sizes around the queue limits: one block, a large request the road splits, a 1 MiB write.
    for (const size_t len : {size_t(4096), size_t(65536), size_t(1) << 20}) {
      const uint64_t sector = 2048 + (len >> 9) * lun;
      Buffer out = Aligned(len), in = Aligned(len);
      Fill(out.get(), len, static_cast<uint32_t>(len + lun));
      ASSERT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_WRITE, sector, out.get(), len), 0);
      std::memset(in.get(), 0, len);
      ASSERT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_READ, sector, in.get(), len), 0);
      EXPECT_EQ(std::memcmp(in.get(), out.get(), len), 0) << len;
      // Every physical device of the LUN sees the same data.
      for (const auto& d : LunDevices(lun)) {
        kh::BlockDevice* p = Open(d.name);
        ASSERT_NE(p, nullptr);
        std::memset(in.get(), 0, len);
        ASSERT_EQ(kh::blkdev_issue_rw(p, kh::REQ_OP_READ, sector, in.get(), len), 0) << d.name;
        EXPECT_EQ(std::memcmp(in.get(), out.get(), len), 0) << d.name << " " << len;
        Close(p);
      }
    }
    Close(v);
    // The writes went to the LUN's own devices alone.
    uint64_t writes = 0;
    for (const auto& d : LunDevices(lun)) writes += sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x01);
    EXPECT_GE(writes, 3u);
  }
}

// After I/O, every device given back and the driver unloaded: no vlun disk, no thread and no
// object cache of the driver are left.
TEST_F(IoRoad, UnloadAfterIoLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  std::set<std::string> physical;
  for (const auto& d : sansim::san_devices()) physical.insert(d.name);
  for (const std::string& name : vluns_) {
    kh::BlockDevice* v = Open(name);
    ASSERT_NE(v, nullptr);
    Buffer out = Aligned(65536);
    Fill(out.get(), 65536, 3);
    for (uint64_t s = 0; s < 64; ++s) ASSERT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_WRITE, s * 1024, out.get(), 65536), 0);
    Close(v);
  }
  DetachAll();
  ASSERT_EQ(Unload("varnex_b"), 0);
  std::vector<char[32]> names(4096);
  const size_t n = kh::disk_list(names.data(), names.size());
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(physical.count(names[i]), 1u) << names[i];
  for (int i = 0; i < 2000 && kh::kthread_count() != base_threads_; ++i) usleep(1000);
  EXPECT_EQ(kh::kthread_count(), base_threads_);
  EXPECT_EQ(kh::kmem_cache_count(), base_caches_);
}

TEST_F(IoRoad, VlunDataFileReadsAndWritesThroughFuse) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  if (kh::vdev_serve_start() != 0) GTEST_SKIP() << "FUSE mount refused";
  const std::string file = root_ + "/vdev/" + vluns_[0];
  for (int i = 0; i < 2000 && access(file.c_str(), F_OK) != 0; ++i) usleep(1000);
  const int fd = open(file.c_str(), O_RDWR | O_DIRECT);
  ASSERT_GE(fd, 0) << file << ": " << std::strerror(errno);
  const size_t len = 256 * 1024;
  Buffer out = Aligned(len), in = Aligned(len);
  Fill(out.get(), len, 7);
  EXPECT_EQ(pwrite(fd, out.get(), len, 1 << 20), ssize_t(len));
  EXPECT_EQ(pread(fd, in.get(), len, 1 << 20), ssize_t(len));
  EXPECT_EQ(std::memcmp(in.get(), out.get(), len), 0);
  close(fd);
  // The same bytes in-process through the block layer.
  kh::BlockDevice* v = Open(vluns_[0]);
  ASSERT_NE(v, nullptr);
  std::memset(in.get(), 0, len);
  ASSERT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_READ, (1 << 20) >> 9, in.get(), len), 0);
  EXPECT_EQ(std::memcmp(in.get(), out.get(), len), 0);
  Close(v);
  kh::vdev_serve_stop();
}

// Another user neither reads nor writes a vlun's file or a path device's file (khost's, mode
// 0660) and the data stays as it was; a user of the files' group reads it, so the refusal is the
// mode's and not the way to the files.
TEST_F(IoRoad, OtherUsersNeitherReadNorWriteVlunAndPathFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  ASSERT_NO_FATAL_FAILURE(BuildRoad());
  if (kh::vdev_serve_start() != 0) GTEST_SKIP() << "FUSE mount refused";
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  const std::vector<sansim::DeviceInfo> paths = LunDevices(VlunLun(vluns_[0]));
  ASSERT_FALSE(paths.empty());
  constexpr size_t kLen = 4096;
  constexpr uint64_t kSector = 1000 * (kLen >> 9);  // block 1000
  for (const std::string& name : {vluns_[0], paths[0].name}) {
    SCOPED_TRACE(name);
    const std::string file = root_ + "/vdev/" + name;
    for (int i = 0; i < 2000 && access(file.c_str(), F_OK) != 0; ++i) usleep(1000);
    kh::BlockDevice* d = Open(name);
    ASSERT_NE(d, nullptr);
    Buffer out = Aligned(kLen), in = Aligned(kLen);
    Fill(out.get(), kLen, 11);
    ASSERT_EQ(kh::blkdev_issue_rw(d, kh::REQ_OP_WRITE, kSector, out.get(), kLen), 0);
    const auto as = [&](gid_t gid, std::vector<std::string> argv) {
      return testproc::RunCommand(testproc::AsUser(65534, gid, std::move(argv)), root_);
    };
    const std::vector<std::string> read = {"dd", "if=" + file, "bs=4096", "skip=1000", "count=1",
                                           "status=none"};
    const auto rd = as(65534, read);
    EXPECT_NE(rd.status, 0);
    EXPECT_NE(rd.out.find("Permission denied"), std::string::npos) << rd.out;
    const auto wr = as(65534, {"dd", "if=/dev/zero", "of=" + file, "bs=4096", "seek=1000", "count=1",
                               "conv=notrunc", "status=none"});
    EXPECT_NE(wr.status, 0);
    EXPECT_NE(wr.out.find("Permission denied"), std::string::npos) << wr.out;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    const auto grp = as(st.st_gid, read);
    EXPECT_EQ(grp.status, 0) << grp.out;
    EXPECT_EQ(grp.out, std::string(reinterpret_cast<const char*>(out.get()), kLen));
    std::memset(in.get(), 0, kLen);
    ASSERT_EQ(kh::blkdev_issue_rw(d, kh::REQ_OP_READ, kSector, in.get(), kLen), 0);
    EXPECT_EQ(std::memcmp(in.get(), out.get(), kLen), 0);
    Close(d);
  }
  kh::vdev_serve_stop();
}

}  // namespace
}  // namespace e2etest
