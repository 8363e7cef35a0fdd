// The block layer's part of the data files' road: each piece of a large request carries the bytes
// of its own place on the disk, a disk being removed ends every request sent to it or waiting for
// a tag, and a tag given back while a submitter is about to queue its wait is not lost.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "blk_env.h"
#include "blk_internal.h"
#include "mem_disk.h"

namespace blktest {
namespace {

using namespace kh;

using Clock = std::chrono::steady_clock;
Clock::time_point a_minute_on() { return Clock::now() + std::chrono::minutes(1); }

// Waits for what another thread does, until `until` (by default a minute).
bool eventually(const std::function<bool()>& cond, Clock::time_point until = a_minute_on()) {
  while (!cond()) {
    if (Clock::now() > until) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every 8 bytes of the disk name their own byte offset, so a piece moved from or to any other
// place shows.
uint64_t name_of(uint64_t disk_offset) { return 0x5eed000000000000ull | disk_offset; }

void fill_named(uint8_t* p, uint64_t disk_offset, size_t len) {
  for (size_t i = 0; i + 8 <= len; i += 8) {
    const uint64_t v = name_of(disk_offset + i);
    std::memcpy(p + i, &v, 8);
  }
}

// The first byte offset (from p) whose word does not name its place, or len.
size_t first_misplaced(const uint8_t* p, uint64_t disk_offset, size_t len) {
  for (size_t i = 0; i + 8 <= len; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    if (v != name_of(disk_offset + i)) return i;
  }
  return len;
}

// An asynchronous request as khost's users run it: its end only counts, and the thread that runs
// it sends the next piece (or the retry of a tag wait) after each end until it is complete.
struct Driven {
  BlkAsync a{};
  std::atomic<int> ends{0};
};

void count_end(BlkAsync* a) { static_cast<Driven*>(a->owner)->ends.fetch_add(1); }

// Waits for the end after `ends` ends so far: false when it does not come in time.
bool ended(const Driven& w, int ends, Clock::time_point until = a_minute_on()) {
  return eventually([&] { return w.ends.load() > ends; }, until);
}

// Sends the work's next piece and carries it on to its end: false when an end never came.
bool run_to_end(Driven& w, Clock::time_point until = a_minute_on()) {
  for (;;) {
    const int ends = w.ends.load();
    blkdev_async_next(&w.a);
    if (!ended(w, ends, until)) return false;
    if (w.a.complete) return true;
  }
}

// Synchronous and asynchronous reads and writes of several pieces, the last one short: each piece
// reads or writes its own part of the buffer at its own place on the disk, and nothing beside the
// range is touched.
TEST(BlkRoad, EachPieceOfALargeRequestMovesItsOwnPlace) {
  MemDisk d({.name = "memdisk1", .bytes = 8ull << 20});
  int err = 0;
  BlockDevice* b = blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_WRITE, nullptr, &err);
  ASSERT_NE(b, nullptr) << err;
  struct Case {
    bool async;
    bool write;
    uint32_t max_sectors;  // the queue's limit: the size of each piece
    uint64_t sector;
    uint64_t sectors;
  } cases[] = {
      {true, true, 8, 2048, 128},  {true, false, 8, 2048, 128},  // 16 pieces of 4 KiB
      {true, true, 9, 4097, 37},   {true, false, 9, 4097, 37},   // 4.5 KiB pieces, the last 0.5 KiB
      {true, true, 1, 7, 5},       {true, false, 1, 7, 5},       // a sector at a time
      {false, true, 9, 8000, 37},  {false, false, 9, 8000, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.async ? "asynchronous " : "synchronous ") + (c.write ? "write" : "read") +
                 " of " + std::to_string(c.sectors) + " sectors at " + std::to_string(c.sector) +
                 " in pieces of " + std::to_string(c.max_sectors));
    d.queue()->limits.max_sectors = c.max_sectors;
    const uint64_t at = c.sector * 512, len = c.sectors * 512;
    // The range and a sector each side: the disk's own names for a read, zeros for a write.
    if (c.write)
      std::memset(d.data() + at - 512, 0, len + 1024);
    else
      fill_named(d.data() + at - 512, at - 512, len + 1024);
    std::vector<uint8_t> buf(len);
    if (c.write) fill_named(buf.data(), at, len);
    const int queued_before = d.queued.load();
    if (c.async) {
      Driven w;
      ASSERT_EQ(blkdev_async_init(&w.a, b, c.write ? REQ_OP_WRITE : REQ_OP_READ, c.sector, buf.data(), len,
                                  count_end, &w),
                0);
      ASSERT_TRUE(run_to_end(w));
      EXPECT_EQ(w.a.error, 0);
      EXPECT_EQ(w.a.done, len);
      EXPECT_EQ(w.ends.load(), d.queued.load() - queued_before) << "one end per piece";
    } else {
      ASSERT_EQ(blkdev_issue_rw(b, c.write ? REQ_OP_WRITE : REQ_OP_READ, c.sector, buf.data(), len), 0);
    }
    EXPECT_EQ(d.queued.load() - queued_before, int((c.sectors + c.max_sectors - 1) / c.max_sectors));
    if (c.write) {
      EXPECT_EQ(first_misplaced(d.data() + at, at, len), len) << "on the disk";
      EXPECT_EQ(std::vector<uint8_t>(d.data() + at - 512, d.data() + at), std::vector<uint8_t>(512, 0))
          << "the sector before";
      EXPECT_EQ(std::vector<uint8_t>(d.data() + at + len, d.data() + at + len + 512), std::vector<uint8_t>(512, 0))
          << "the sector after";
    } else {
      EXPECT_EQ(first_misplaced(buf.data(), at, len), len) << "in the buffer read";
    }
  }
  blkdev_put(b, FMODE_READ | FMODE_WRITE);
}

// A discard of several pieces: each piece names its own sectors, together exactly the range; a
// read-only disk refuses it as it refuses a write.
TEST(BlkRoad, EachPieceOfALargeDiscardNamesItsOwnSectors) {
  MemDisk d({.name = "memdisk2", .bytes = 8ull << 20});
  blk_queue_flag_set(QUEUE_FLAG_DISCARD, d.queue());
  d.queue()->limits.max_discard_sectors = 24;
  int err = 0;
  BlockDevice* b = blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_WRITE, nullptr, &err);
  ASSERT_NE(b, nullptr) << err;
  for (const bool async : {true, false}) {
    SCOPED_TRACE(async ? "asynchronous" : "synchronous");
    d.discards_seen();  // forgets the earlier ones
    if (async) {
      Driven w;
      ASSERT_EQ(blkdev_async_init(&w.a, b, REQ_OP_DISCARD, 1000, nullptr, 100 * 512, count_end, &w), 0);
      ASSERT_TRUE(run_to_end(w));
      EXPECT_EQ(w.a.error, 0);
    } else {
      ASSERT_EQ(blkdev_issue_discard(b, 1000, 100), 0);
    }
    const std::vector<MemDisk::Range> want = {{1000, 24}, {1024, 24}, {1048, 24}, {1072, 24}, {1096, 4}};
    EXPECT_EQ(d.discards_seen(), want);
  }
  // On a read-only disk, neither reaches it.
  set_disk_ro(d.disk(), true);
  Driven w;
  EXPECT_EQ(blkdev_async_init(&w.a, b, REQ_OP_DISCARD, 1000, nullptr, 100 * 512, count_end, &w), -EROFS);
  EXPECT_EQ(blkdev_issue_discard(b, 1000, 100), -EROFS);
  EXPECT_TRUE(d.discards_seen().empty());
  set_disk_ro(d.disk(), false);
  blkdev_put(b, FMODE_READ | FMODE_WRITE);
}

// A disk being removed: every asynchronous request waiting for a tag ends (all of them, not one
// per wake), with -ENODEV; one sent to the dying queue ends at once; and one whose next piece
// finds the queue dying ends with what it had done.
TEST(BlkRoad, RequestsToADyingQueueAllEnd) {
  MemDisk d({.name = "memdisk3", .hw_queues = 1, .depth = 1});
  int err = 0;
  BlockDevice* b = blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_WRITE, nullptr, &err);
  ASSERT_NE(b, nullptr) << err;
  std::vector<uint8_t> buf(64 * 1024);

  // A request of two pieces whose first piece the disk holds: it keeps the only tag.
  d.queue()->limits.max_sectors = 8;
  d.hold = true;
  Driven pieces;
  ASSERT_EQ(blkdev_async_init(&pieces.a, b, REQ_OP_WRITE, 0, buf.data(), 8192, count_end, &pieces), 0);
  blkdev_async_next(&pieces.a);
  ASSERT_EQ(d.held_count(), 1u);

  constexpr int kWaiting = 4;
  Driven waiting[kWaiting];
  for (int i = 0; i < kWaiting; ++i) {
    Driven& w = waiting[i];
    ASSERT_EQ(blkdev_async_init(&w.a, b, REQ_OP_READ, 64 + 8 * i, buf.data() + 4096 * i, 4096, count_end, &w), 0);
    blkdev_async_next(&w.a);
    EXPECT_EQ(w.ends.load(), 0) << "waiting " << i << " for a tag";
  }

  blk_set_queue_dying(d.queue());
  const Clock::time_point until = a_minute_on();  // for all that follows
  const bool all_woken = eventually(
      [&] {
        for (const Driven& w : waiting)
          if (w.ends.load() == 0) return false;
        return true;
      },
      until);
  EXPECT_TRUE(all_woken) << "a dying queue woke only some of the " << kWaiting << " waiting requests";
  for (int i = 0; i < kWaiting; ++i) {
    Driven& w = waiting[i];
    if (w.ends.load() == 0) continue;
    EXPECT_EQ(w.ends.load(), 1) << "waiting " << i;
    EXPECT_FALSE(w.a.complete) << "waiting " << i;
    // Its retry finds the queue dying and ends the work.
    EXPECT_TRUE(run_to_end(w, until)) << "waiting " << i << " never ended";
    EXPECT_EQ(w.a.error, -ENODEV) << "waiting " << i;
  }

  Driven late;
  ASSERT_EQ(blkdev_async_init(&late.a, b, REQ_OP_READ, 0, buf.data(), 4096, count_end, &late), 0);
  EXPECT_TRUE(run_to_end(late, until)) << "a request sent to the dying queue did not end";
  EXPECT_EQ(late.a.error, -ENODEV);

  // The held piece ends well; the next one finds the queue dying.
  d.hold = false;
  EXPECT_EQ(d.release_held(BLK_STS_OK), 1u);
  ASSERT_TRUE(ended(pieces, 0, until)) << "the held piece never ended";
  EXPECT_FALSE(pieces.a.complete);
  EXPECT_TRUE(run_to_end(pieces, until)) << "the second piece never ended";
  EXPECT_EQ(pieces.a.error, -ENODEV);
  EXPECT_EQ(pieces.a.done, 4096u);
  EXPECT_EQ(blk_mq_queue_inflight(d.queue()), 0u);
  blkdev_put(b, FMODE_READ | FMODE_WRITE);
}

// A tag given back after a submitter found none, but before its wait is queued, is found by the
// submitter's second look: the give-back saw no wait to run, so nothing else would ever run it.
// The submitter is held at that point by the tags' wait-list lock, which the test keeps.
TEST(BlkRoad, ATagGivenBackBeforeTheWaitIsQueuedIsSeen) {
  MemDisk d({.name = "memdisk4", .hw_queues = 1, .depth = 1});
  int err = 0;
  Request* held = blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err);
  ASSERT_NE(held, nullptr) << err;
  Tags* tags = held->mq_hctx->impl->tags;

  struct Waiter {
    BlkTagWait wait{nullptr, [](BlkTagWait* w) { reinterpret_cast<Waiter*>(w)->runs.fetch_add(1); }, nullptr};
    std::atomic<int> runs{0};
  } w;
  std::atomic<Request*> got{nullptr};
  std::atomic<int> got_err{1};
  std::atomic<bool> returned{false};
  tags->async_lock.lock();
  std::thread submitter([&] {
    int e = 0;
    got = blk_get_request_or_wait(d.queue(), REQ_OP_WRITE, &w.wait, &e);
    got_err = e;
    returned = true;
  });
  // The submitter names the queue it waits on once its first look found no tag, just before it
  // queues the wait.
  const bool looked = eventually([&] { return std::atomic_ref<HwQueue*>(w.wait.hctx).load() != nullptr; });
  blk_put_request(held);
  tags->async_lock.unlock();
  submitter.join();
  ASSERT_TRUE(looked);
  ASSERT_TRUE(returned.load());
  EXPECT_NE(got.load(), nullptr) << "the tag given back was not seen (" << got_err.load() << "), and the wait's routine ran "
                                 << w.runs.load() << " times";
  EXPECT_EQ(w.runs.load(), 0);
  if (got.load()) {
    EXPECT_EQ(req_op(got.load()), REQ_OP_WRITE);
    blk_put_request(got.load());
  }
}

}  // namespace
}  // namespace blktest
