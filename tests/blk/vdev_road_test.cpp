// The data files' road as a program meets it: each failed call answers the errno of its own
// cause, an open whose caller gave up gives its disk back, and every piece of a large read or
// write (aligned or not) moves the bytes of its own place. Skipped where FUSE cannot be mounted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <linux/fuse.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blk_env.h"
#include "khost/vdev.h"
#include "mem_disk.h"

// The kernel refuses an answer to a request it no longer has (writev fails with ENOENT), as for
// an open whose caller gave up before it was answered. Today's kernels mostly wait for the answer
// of a request the server has read, so the refusal is made here, at the system call: armed, the
// next successful open answer is refused, the opener is told EINTR in its place (as a caller that
// gave up is), and the server learns that its answer went nowhere. Every other write to any
// descriptor goes through unchanged.
namespace {
std::atomic<bool> g_refuse_open_reply{false};
std::atomic<int> g_open_replies_refused{0};

bool is_fuse_device(int fd) {
  char link[64];
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(path.c_str(), link, sizeof(link) - 1);
  return n > 0 && std::string(link, static_cast<size_t>(n)) == "/dev/fuse";
}

bool is_open_reply(const struct iovec* iov, int count) {
  if (count != 2 || iov[0].iov_len != sizeof(fuse_out_header) || iov[1].iov_len != sizeof(fuse_open_out))
    return false;
  fuse_out_header out;
  std::memcpy(&out, iov[0].iov_base, sizeof(out));
  return out.unique != 0 && out.error == 0 && out.len == sizeof(fuse_out_header) + sizeof(fuse_open_out);
}
}  // namespace

extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (g_refuse_open_reply.load() && is_open_reply(iov, count) && is_fuse_device(fd) &&
      g_refuse_open_reply.exchange(false)) {
    fuse_out_header out;
    std::memcpy(&out, iov[0].iov_base, sizeof(out));
    // Counted before the opener can learn of it.
    g_open_replies_refused.fetch_add(1);
    const fuse_out_header gave_up{static_cast<uint32_t>(sizeof(fuse_out_header)), -EINTR, out.unique};
    ::syscall(SYS_write, fd, &gave_up, sizeof(gave_up));
    errno = ENOENT;
    return -1;
  }
  return ::syscall(SYS_writev, fd, iov, count);
}

namespace blktest {
namespace {

using namespace kh;

constexpr uint64_t kDiskBytes = 16ull << 20;

// Waits for what another thread does, at most a minute.
bool eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each 8 bytes name their own byte offset in the file (with a tag telling two writings apart), so
// bytes read from or written to any other place show.
uint64_t name_of(uint64_t offset, uint64_t tag) { return (tag << 48) | offset; }

void fill_named(uint8_t* p, uint64_t offset, size_t len, uint64_t tag) {
  for (size_t i = 0; i + 8 <= len; i += 8) {
    const uint64_t v = name_of(offset + i, tag);
    std::memcpy(p + i, &v, 8);
  }
}

// The first offset (from p) whose word does not name its place with tag, or len.
size_t first_misplaced(const uint8_t* p, uint64_t offset, size_t len, uint64_t tag) {
  for (size_t i = 0; i + 8 <= len; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    if (v != name_of(offset + i, tag)) return i;
  }
  return len;
}

class VdevRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<MemDisk>(MemDisk::Options{.name = "memdisk1", .bytes = kDiskBytes});
    const int rc = vdev_serve_start();
    if (rc != 0) GTEST_SKIP() << "FUSE cannot be mounted here (" << rc << "): skipping";
    served_ = true;
    file_ = root_path("/vdev/memdisk1");
  }
  void TearDown() override {
    if (served_) vdev_serve_stop();
    disk_.reset();
  }
  // Opens the disk's file; -1 after a failed assertion.
  int Open(int flags) {
    const int fd = ::open(file_.c_str(), flags);
    EXPECT_GE(fd, 0) << file_ << ": " << std::strerror(errno);
    return fd;
  }

  std::unique_ptr<MemDisk> disk_;
  bool served_ = false;
  std::string file_;
};

// Each refusal names its cause: bad input, a read-only open or disk, a call the file does not
// serve, or the status the disk answered. A refused call changes nothing on the disk.
TEST_F(VdevRoad, AFailedCallAnswersTheErrnoOfItsCause) {
  enum class Op { kRead, kWrite, kPunch, kAllocate, kZeroRange, kFsync };
  enum : unsigned { kReadOnlyOpen = 1, kReadOnlyDisk = 2, kNoDiscard = 4 };
  struct Case {
    const char* what;
    Op op;
    off_t off, len;
    unsigned setup;             // kReadOnlyOpen, kReadOnlyDisk, kNoDiscard
    blk_status_t disk_status;   // the disk answers every request with it
    int err;                    // the errno expected; 0: the call succeeds
  };
  constexpr off_t kEnd = static_cast<off_t>(kDiskBytes);
  const Case cases[] = {
      {"a write at the end", Op::kWrite, kEnd, 4096, 0, BLK_STS_OK, ENOSPC},
      {"a write past the end", Op::kWrite, kEnd + 8192, 4096, 0, BLK_STS_OK, ENOSPC},
      {"an unaligned write past the end", Op::kWrite, kEnd + 100, 10, 0, BLK_STS_OK, ENOSPC},
      // The kernel answers these two before the call reaches the file's server.
      {"a write through a read-only open", Op::kWrite, 0, 4096, kReadOnlyOpen, BLK_STS_OK, EBADF},
      {"a hole punched through a read-only open", Op::kPunch, 0, 4096, kReadOnlyOpen, BLK_STS_OK, EBADF},
      {"a hole at an unaligned offset", Op::kPunch, 100, 4096, 0, BLK_STS_OK, EINVAL},
      {"a hole of an unaligned length", Op::kPunch, 4096, 1000, 0, BLK_STS_OK, EINVAL},
      {"an allocation", Op::kAllocate, 0, 4096, 0, BLK_STS_OK, EOPNOTSUPP},
      {"a zeroed range", Op::kZeroRange, 0, 4096, 0, BLK_STS_OK, EOPNOTSUPP},
      {"a hole on a disk without discard", Op::kPunch, 0, 4096, kNoDiscard, BLK_STS_OK, EOPNOTSUPP},
      {"a write on a read-only disk", Op::kWrite, 0, 4096, kReadOnlyDisk, BLK_STS_OK, EROFS},
      {"an unaligned write on a read-only disk", Op::kWrite, 100, 10, kReadOnlyDisk, BLK_STS_OK, EROFS},
      {"a hole on a read-only disk", Op::kPunch, 0, 4096, kReadOnlyDisk, BLK_STS_OK, EROFS},
      {"a read the disk fails (medium)", Op::kRead, 0, 4096, 0, BLK_STS_MEDIUM, ENODATA},
      {"a read the disk fails (timeout)", Op::kRead, 0, 4096, 0, BLK_STS_TIMEOUT, ETIMEDOUT},
      {"a read the disk fails (I/O error)", Op::kRead, 0, 4096, 0, BLK_STS_IOERR, EIO},
      {"a write the disk fails (target)", Op::kWrite, 0, 4096, 0, BLK_STS_TARGET, EREMOTEIO},
      {"an unaligned write whose read the disk fails (transport)", Op::kWrite, 100, 10, 0, BLK_STS_TRANSPORT,
       ENOLINK},
      {"a hole the disk fails (protection)", Op::kPunch, 0, 4096, 0, BLK_STS_PROTECTION, EILSEQ},
      {"a flush the disk fails (no space)", Op::kFsync, 0, 0, 0, BLK_STS_NOSPC, ENOSPC},
      // A disk without a write cache has nothing to flush.
      {"a flush of a disk that has no flush", Op::kFsync, 0, 0, 0, BLK_STS_NOTSUPP, 0},
      {"a hole", Op::kPunch, 0, 4096, 0, BLK_STS_OK, 0},
      {"a hole at the end", Op::kPunch, kEnd, 4096, 0, BLK_STS_OK, EINVAL},
      {"a hole past the end", Op::kPunch, kEnd + 8192, 4096, 0, BLK_STS_OK, EINVAL},
      {"a hole that runs past the end stops there", Op::kPunch, kEnd - 4096, 8192, 0, BLK_STS_OK, 0},
  };
  const int rw = Open(O_RDWR);
  const int ro = Open(O_RDONLY);
  ASSERT_TRUE(rw >= 0 && ro >= 0);
  std::vector<uint8_t> buf(64 * 1024, 'w');
  constexpr size_t kWatched = 64 * 1024;  // the disk's first bytes, which the calls aim at
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(disk_->data(), 0x5a, kWatched);
    disk_->discards_seen();
    if (c.setup & kNoDiscard)
      blk_queue_flag_clear(QUEUE_FLAG_DISCARD, disk_->queue());
    else
      blk_queue_flag_set(QUEUE_FLAG_DISCARD, disk_->queue());
    set_disk_ro(disk_->disk(), c.setup & kReadOnlyDisk);
    disk_->fail_status = c.disk_status;
    const int fd = c.setup & kReadOnlyOpen ? ro : rw;
    const size_t len = static_cast<size_t>(c.len);
    long rc = -1;
    errno = 0;
    switch (c.op) {
      case Op::kRead: rc = ::pread(fd, buf.data(), len, c.off); break;
      case Op::kWrite: rc = ::pwrite(fd, buf.data(), len, c.off); break;
      case Op::kPunch: rc = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, c.off, c.len); break;
      case Op::kAllocate: rc = ::fallocate(fd, 0, c.off, c.len); break;
      case Op::kZeroRange: rc = ::fallocate(fd, FALLOC_FL_ZERO_RANGE, c.off, c.len); break;
      case Op::kFsync: rc = ::fsync(fd); break;
    }
    const int got = rc < 0 ? errno : 0;
    disk_->fail_status = 0;
    set_disk_ro(disk_->disk(), false);
    EXPECT_EQ(got, c.err) << "answered \"" << std::strerror(got) << "\", not \"" << std::strerror(c.err) << "\"";
    const std::vector<MemDisk::Range> discards = disk_->discards_seen();
    if (c.err != 0) {
      size_t changed = 0;
      while (changed < kWatched && disk_->data()[changed] == 0x5a) ++changed;
      EXPECT_EQ(changed, kWatched) << "a refused call changed the disk";
      EXPECT_TRUE(discards.empty()) << "a refused hole reached the disk";
    } else if (c.op == Op::kPunch) {
      const uint64_t reach = std::min<uint64_t>(len, kDiskBytes - static_cast<uint64_t>(c.off));
      EXPECT_EQ(discards, (std::vector<MemDisk::Range>{{static_cast<uint64_t>(c.off) / 512, reach / 512}}));
    }
  }
  ::close(rw);
  ::close(ro);
}

// An open that the server answers after its caller gave up (the kernel refuses the answer) is
// never released by the kernel: the server gives the disk's open back itself.
TEST_F(VdevRoad, AnOpenWhoseCallerGaveUpGivesItsDiskBack) {
  const int kept = Open(O_RDONLY);  // an open that stays, so the count has something to go back to
  ASSERT_GE(kept, 0);
  ASSERT_EQ(disk_open_count(disk_->disk()), 1);
  const int driver_opens = disk_->opens.load();
  g_open_replies_refused = 0;
  g_refuse_open_reply = true;
  errno = 0;
  const int fd = ::open(file_.c_str(), O_RDWR);
  const int open_errno = errno;
  g_refuse_open_reply = false;
  if (fd >= 0) ::close(fd);
  ASSERT_EQ(g_open_replies_refused.load(), 1) << "the open's answer was not refused";
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(open_errno, EINTR);
  ASSERT_TRUE(eventually([&] { return disk_open_count(disk_->disk()) == 1 && disk_->opens.load() == driver_opens; }))
      << "the disk stays open " << disk_open_count(disk_->disk()) << " times after its open was given up";
  // The file opens and closes as before.
  const int again = Open(O_RDWR);
  EXPECT_EQ(disk_open_count(disk_->disk()), 2);
  if (again >= 0) ::close(again);
  ::close(kept);
  EXPECT_TRUE(eventually([&] { return disk_open_count(disk_->disk()) == 0; }));
}

// A read or write larger than a request of the disk goes in pieces; each piece moves the bytes of
// its own place, whether the call is aligned to the disk's blocks or not (the partial blocks at
// its ends are read, changed and written back).
TEST_F(VdevRoad, EachPieceOfALargeCallMovesItsOwnPlace) {
  disk_->queue()->limits.max_sectors = 24;  // pieces of 12 KiB
  const int fd = Open(O_RDWR);
  ASSERT_GE(fd, 0);
  constexpr uint64_t kOld = 1, kNew = 2;
  fill_named(disk_->data(), 0, kDiskBytes, kOld);
  struct Case {
    const char* what;
    bool write;
    uint64_t off;
    size_t len;
  } cases[] = {
      {"an aligned read", false, 3 * 4096, 1 << 20},
      {"an unaligned read", false, 3 * 4096 + 1000, 700000},
      {"an aligned write", true, 5 << 20, 1 << 20},
      {"an unaligned write", true, (9 << 20) + 1000, 700000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buf(c.len);
    if (c.write) fill_named(buf.data(), c.off, c.len, kNew);
    const ssize_t n = c.write ? ::pwrite(fd, buf.data(), c.len, static_cast<off_t>(c.off))
                              : ::pread(fd, buf.data(), c.len, static_cast<off_t>(c.off));
    ASSERT_EQ(n, static_cast<ssize_t>(c.len)) << std::strerror(errno);
    if (!c.write) {
      EXPECT_EQ(first_misplaced(buf.data(), c.off, c.len, kOld), c.len) << "in the bytes read";
      continue;
    }
    EXPECT_EQ(first_misplaced(disk_->data() + c.off, c.off, c.len, kNew), c.len) << "on the disk";
    // The rest of the blocks it touched, and a block each side, keep their bytes.
    const uint64_t before = c.off - c.off % 4096 - 4096, after = c.off + c.len;
    EXPECT_EQ(first_misplaced(disk_->data() + before, before, c.off - before, kOld), c.off - before);
    EXPECT_EQ(first_misplaced(disk_->data() + after, after, 8192, kOld), 8192u);
  }
  ::close(fd);
}

}  // namespace
}  // namespace blktest
