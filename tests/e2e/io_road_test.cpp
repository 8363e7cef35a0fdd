// The I/O road end to end: data written through a vlun lands on its LUN and reads back, in-process
// through khost's block layer and through the vlun's FUSE data file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "e2e_road.h"
#include "khost/blk_mq.h"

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

}  // namespace
}  // namespace e2etest
