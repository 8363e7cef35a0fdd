// Unaligned reads and writes of the disks' data files: a read answers the bytes asked, and a
// read-modify-write (an unaligned write) never undoes a write that meets it: whatever the order,
// the blocks end as one of the serial orders of the two. Skipped with a message where FUSE cannot
// be mounted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "blk_env.h"
#include "khost/blk.h"
#include "khost/vdev.h"
#include "mem_disk.h"
#include "vdev_io.h"

namespace blktest {
namespace {

using namespace kh;

constexpr size_t kBlock = 512;  // the test disk's logical block

// Waits for a condition another thread brings about, with a bound of a minute.
bool WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class VdevUnaligned : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<MemDisk>(MemDisk::Options{.name = "memdisk5", .bytes = 8ull << 20});
    if (int rc = vdev_serve_start(); rc != 0) GTEST_SKIP() << "FUSE cannot be mounted here (" << rc << "): skipping";
    file_ = root_path("/vdev/memdisk5");
  }
  void TearDown() override {
    disk_->hold = false;
    disk_->release_held(BLK_STS_OK);
    vdev_serve_stop();
    disk_.reset();
  }
  std::string bytes(size_t off, size_t len) { return std::string(reinterpret_cast<char*>(disk_->data()) + off, len); }

  std::unique_ptr<MemDisk> disk_;
  std::string file_;
};

// Every byte of the disk differs from the one a block (or a few) before it, so an answer taken
// from the wrong place in its blocks shows.
TEST_F(VdevUnaligned, AReadAnswersTheBytesAsked) {
  std::mt19937 gen(7);
  const size_t size = 8ull << 20;
  for (size_t i = 0; i < size; ++i) disk_->data()[i] = static_cast<uint8_t>(gen());
  const int fd = ::open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  struct Case {
    size_t off, len;
  } cases[] = {
      {1, 10},                         // inside one block
      {511, 2},                        // across a block's end
      {100, 1000},                     // from inside one block to inside the third
      {4097, 8191},                    // several blocks, neither end aligned
      {2 * kBlock, 3 * kBlock - 1},    // aligned start, unaligned end
      {3 * kBlock + 1, 3 * kBlock - 1},  // unaligned start, aligned end
      {size - 5, 100},                 // past the end: the bytes up to it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.off) + ", " + std::to_string(c.len) + " bytes");
    std::string got(c.len, '\0');
    const ssize_t n = ::pread(fd, got.data(), c.len, static_cast<off_t>(c.off));
    const size_t want = std::min(c.len, size - c.off);
    ASSERT_EQ(n, static_cast<ssize_t>(want)) << std::strerror(errno);
    got.resize(want);
    EXPECT_TRUE(got == bytes(c.off, want)) << "the bytes answered are not those at the offset asked";
  }
  ::close(fd);
}

// One write of a pair: an unaligned one is a read-modify-write of its blocks.
struct Write {
  size_t off, len;
  char fill;
};

// The second of two writes meets the first while the disk holds the first: where they share
// bytes and one of them rewrites whole blocks it read, the second waits (parked, not at the disk)
// until the first has ended, then goes on; writes that do not clash both reach the disk at once.
// Every pair ends as the first then the second.
TEST_F(VdevUnaligned, AWriteMeetingAReadModifyWriteWaitsForItThenGoesOn) {
  constexpr size_t kAt = 64 * kBlock;
  struct Case {
    const char* what;
    Write first, second;
    bool waits;
  } cases[] = {
      {"two read-modify-writes of one block", {kAt + 100, 200, 'a'}, {kAt + 250, 100, 'b'}, true},
      {"a whole-block write over a read-modify-write", {kAt + 100, 200, 'a'}, {kAt, kBlock, 'b'}, true},
      {"a read-modify-write over a whole-block write", {kAt, 2 * kBlock, 'b'}, {kAt + 600, 200, 'a'}, true},
      {"read-modify-writes of neighbouring blocks", {kAt + 100, 200, 'a'}, {kAt + kBlock + 5, 10, 'b'}, false},
      {"a whole-block write beside a read-modify-write", {kAt + 100, 200, 'a'}, {kAt + kBlock, kBlock, 'b'}, false},
  };
  const int fd = ::open(file_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(disk_->data() + kAt, 'o', 4 * kBlock);
    std::string want = bytes(kAt, 4 * kBlock);
    for (const Write& w : {c.first, c.second}) std::memset(want.data() + (w.off - kAt), w.fill, w.len);
    std::atomic<int> done{0}, ok{0};
    const auto send = [&](const Write& w) {
      return std::thread([&, w] {
        const std::string data(w.len, w.fill);
        if (::pwrite(fd, data.data(), w.len, static_cast<off_t>(w.off)) == static_cast<ssize_t>(w.len))
          ok.fetch_add(1);
        done.fetch_add(1);
      });
    };
    disk_->hold = true;
    std::thread first = send(c.first);
    ASSERT_TRUE(WaitFor([&] { return disk_->held_count() == 1; })) << "the first write never reached the disk";
    std::thread second = send(c.second);
    const bool settled = WaitFor([&] { return vdevio::parked() == 1 || disk_->held_count() == 2; });
    const size_t parked = vdevio::parked(), held = disk_->held_count();
    disk_->hold = false;
    const bool ended = WaitFor([&] {
      disk_->release_held(BLK_STS_OK);
      return done.load() == 2;
    });
    if (!ended) vdev_serve_detach();  // the waiting writes fail, so that their threads end
    first.join();
    second.join();
    ASSERT_TRUE(settled) << "the second write neither waited nor reached the disk";
    EXPECT_EQ(parked, c.waits ? 1u : 0u);
    EXPECT_EQ(held, c.waits ? 1u : 2u);
    ASSERT_TRUE(ended) << "a write that waited never went on";
    EXPECT_EQ(ok.load(), 2);
    EXPECT_EQ(vdevio::parked(), 0u);
    EXPECT_EQ(bytes(kAt, 4 * kBlock), want);
  }
  ::close(fd);
}

// Two threads write one block at the same moment, round after round: one 200 bytes inside it (a
// read-modify-write), the other the whole block. The block always ends as one write after the
// other, never with the old bytes around the small write.
TEST_F(VdevUnaligned, RacingWritesOfOneBlockEndInASerialOrder) {
  constexpr int kRounds = 4000;
  constexpr size_t kAt = 100 * kBlock;
  const int small_fd = ::open(file_.c_str(), O_RDWR);
  const int whole_fd = ::open(file_.c_str(), O_RDWR);
  ASSERT_TRUE(small_fd >= 0 && whole_fd >= 0) << std::strerror(errno);
  const std::string small(200, 'a'), whole(kBlock, 'b');
  const std::string small_last = std::string(100, 'b') + small + std::string(212, 'b');
  std::atomic<int> round{0}, written{0}, failed{0};
  std::atomic<bool> stop{false};
  // Each writer starts its write when a round begins, both at once.
  const auto writer = [&](int fd, const std::string& data, off_t off) {
    return std::thread([&, fd, off] {
      for (int r = 1; r <= kRounds; ++r) {
        for (int seen = round.load(); seen < r && !stop.load(); seen = round.load()) round.wait(seen);
        if (stop.load()) return;
        if (::pwrite(fd, data.data(), data.size(), off) != static_cast<ssize_t>(data.size())) failed.fetch_add(1);
        written.fetch_add(1);
      }
    });
  };
  std::thread a = writer(small_fd, small, static_cast<off_t>(kAt + 100));
  std::thread b = writer(whole_fd, whole, static_cast<off_t>(kAt));
  int torn = 0, rounds = 0;
  std::string seen;
  for (int r = 1; r <= kRounds; ++r) {
    std::memset(disk_->data() + kAt, 'o', kBlock);
    round.store(r);
    round.notify_all();
    if (!WaitFor([&] { return written.load() == 2 * r; })) {
      // A write that never ends: the others are let go with an error.
      stop.store(true);
      round.store(kRounds + 1);
      round.notify_all();
      vdev_serve_detach();
      break;
    }
    ++rounds;
    const std::string got = bytes(kAt, kBlock);
    if (got != whole && got != small_last && torn++ == 0) seen = got;
  }
  a.join();
  b.join();
  ::close(small_fd);
  ::close(whole_fd);
  EXPECT_EQ(rounds, kRounds) << "a round's writes never ended";
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn, 0) << "of " << rounds << " rounds; first: " << seen.substr(0, 120) << "...";
}

}  // namespace
}  // namespace blktest
