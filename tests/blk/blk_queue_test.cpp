// Block layer: opens by number with their modes, I/O through request queues (waiting or not),
// statuses, tags and waits for them, dying and quiesced queues, requeue, timeouts on the stepped
// clock, cloning and partial ends.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "blk_env.h"
#include "khost/chrdev.h"
#include "khost/context.h"
#include "khost/mem.h"
#include "khost/sync.h"
#include "mem_disk.h"

namespace blktest {
namespace {

using namespace kh;

// The tests here send requests to a MemDisk, whose fields make it hold, fail or put off requests
// and count what reached it. An end may run on another thread, so the end routines write into a
// record found through end_io_data or the owner pointer, and the tests poll that record with
// wait_for before they judge the result. Such a record lives on the test's stack and has to
// outlast the end of its request. The timeout tests stop the clock and step it by hand, so real
// time plays no part in them.
struct Ended {
  std::atomic<int> count{0};
  // -1 stands for no final status yet. The requeue test waits for this to change, because there
  // the count already rises at the first end, which is not the last.
  std::atomic<int> status{-1};
};

// The status is stored before the count rises, so a test that has seen the count reach 1 reads the
// status of that end.
void record_end(Request* rq, blk_status_t st) {
  auto* e = static_cast<Ended*>(rq->end_io_data);
  e->status = st;
  e->count.fetch_add(1);
}

// Polls up to 5000 times with a sleep of 1 ms, so it gives up after five seconds or somewhat more.
// The condition is evaluated once more for the result, even when the loop has just seen it true,
// so it should be one that stays true.
bool wait_for(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return cond();
}

TEST(BlkOpen, ExclusiveReadOnlyAndUnknownNumbers) {
  MemDisk d({});
  int holder_a = 0, holder_b = 0, err = 0;
  BlockDevice* a = blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_WRITE | FMODE_EXCL, &holder_a, &err);
  ASSERT_NE(a, nullptr) << err;
  EXPECT_EQ(blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_EXCL, &holder_b, &err), nullptr);
  EXPECT_EQ(err, -EBUSY);
  // Exclusivity binds exclusive openers only; the same holder may open again.
  BlockDevice* shared = blkdev_get_by_dev(d.devt(), FMODE_READ, nullptr, &err);
  ASSERT_NE(shared, nullptr);
  BlockDevice* again = blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_EXCL, &holder_a, &err);
  ASSERT_EQ(again, a);
  // Three opens succeeded: a, shared and again. The open refused to holder_b shows in neither
  // counter.
  EXPECT_EQ(disk_open_count(d.disk()), 3);
  EXPECT_EQ(d.opens.load(), 3);
  // again and a are the same pointer but two separate opens, so each has its own put with the
  // modes it was opened with. holder_b tries once more after both.
  blkdev_put(again, FMODE_READ | FMODE_EXCL);
  blkdev_put(a, FMODE_READ | FMODE_WRITE | FMODE_EXCL);
  BlockDevice* b = blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_EXCL, &holder_b, &err);
  ASSERT_NE(b, nullptr) << "the holder is gone after its last exclusive close";
  blkdev_put(b, FMODE_READ | FMODE_EXCL);
  blkdev_put(shared, FMODE_READ);
  EXPECT_EQ(disk_open_count(d.disk()), 0);

  set_disk_ro(d.disk(), true);
  EXPECT_EQ(blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_WRITE, nullptr, &err), nullptr);
  EXPECT_EQ(err, -EROFS);
  BlockDevice* ro = blkdev_get_by_dev(d.devt(), FMODE_READ, nullptr, &err);
  ASSERT_NE(ro, nullptr);
  blkdev_put(ro, FMODE_READ);

  // The major is the disk's own, but no disk has this minor, so a known major alone does not make
  // the open succeed.
  EXPECT_EQ(blkdev_get_by_dev(MKDEV(d.major(), 200), FMODE_READ, nullptr, &err), nullptr);
  EXPECT_EQ(err, -ENXIO);
  EXPECT_EQ(blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_EXCL, nullptr, &err), nullptr);
  EXPECT_EQ(err, -EINVAL) << "exclusive open without a holder";
}

TEST(BlkOpen, NamesNumbersAndProcDevices) {
  MemDisk d({.name = "memdisk1"});
  // The digit in the name decides the minor: memdisk1 is at 16 here and memdisk5 is at 80 in the
  // sysfs test, which is 16 minors for each step.
  const std::string num = std::to_string(d.major()) + ":16";
  EXPECT_EQ(name_to_dev_t(num.c_str()), d.devt());
  EXPECT_EQ(name_to_dev_t("memdisk1"), d.devt());
  EXPECT_EQ(name_to_dev_t("/dev/memdisk1"), d.devt());
  // 0 means that nothing was found, both for an unknown name and for a number whose minor is not
  // numeric.
  EXPECT_EQ(name_to_dev_t("nosuchdisk"), 0u);
  EXPECT_EQ(name_to_dev_t("8:x"), 0u);
  uint32_t dev = 0;
  EXPECT_EQ(lookup_bdev("/dev/memdisk1", &dev), 0);
  EXPECT_EQ(dev, d.devt());
  EXPECT_EQ(lookup_bdev("/dev/none", &dev), -ENOENT);
  const std::string devices = read_file(root_path("/proc/devices"));
  EXPECT_NE(devices.find(std::to_string(d.major()) + " memdisk"), std::string::npos) << devices;
  EXPECT_NE(devices.find("Block devices:"), std::string::npos);
}

// A disk's name becomes a directory below /sys/block, so an empty name, a dot name or one with a
// slash would lead to some other place in the tree.
TEST(BlkOpen, DiskNamesThatAreNotOneFileNameAreRefused) {
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
    Gendisk* g = alloc_disk(16);
    std::snprintf(g->disk_name, sizeof(g->disk_name), "%s", bad);
    g->major = 250;
    EXPECT_EQ(add_disk(g), -EINVAL) << bad;
    // A refused add_disk leaves the disk with its caller, who still has to put it.
    put_disk(g);
  }
}

TEST(BlkIo, DataRoundTripSplitToTheQueueLimits) {
  MemDisk d({});
  d.queue()->limits.max_sectors = 8;  // 4 KiB per request
  int err = 0;
  BlockDevice* b = blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_WRITE, nullptr, &err);
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> out(64 * 1024), in(out.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(blkdev_issue_rw(b, REQ_OP_WRITE, 2048, out.data(), out.size()), 0);
  // 64 KiB in pieces of 4 KiB gives 65536 / 4096 = 16 requests.
  EXPECT_EQ(d.queued.load(), 16);
  // Sector 2048 starts at byte 2048 * 512 = 1048576. Looking at the disk's memory directly catches
  // a wrong place that a write and a read would share.
  EXPECT_EQ(std::memcmp(d.data() + 2048 * 512, out.data(), out.size()), 0);
  ASSERT_EQ(blkdev_issue_rw(b, REQ_OP_READ, 2048, in.data(), in.size()), 0);
  EXPECT_EQ(in, out);
  // 100 bytes are not a whole number of 512-byte sectors. The next call has a good length but
  // starts at the capacity, which is the first sector past the end, and gets a different error.
  EXPECT_EQ(blkdev_issue_rw(b, REQ_OP_READ, 1, in.data(), 100), -EINVAL);
  EXPECT_EQ(blkdev_issue_rw(b, REQ_OP_READ, get_capacity(d.disk()), in.data(), 512), -EIO);
  blkdev_put(b, FMODE_READ | FMODE_WRITE);
}

TEST(BlkIo, DriverStatusesReachTheSubmitter) {
  MemDisk d({});
  const blk_status_t statuses[] = {BLK_STS_NOTSUPP, BLK_STS_TRANSPORT, BLK_STS_NEXUS,
                                   BLK_STS_MEDIUM, BLK_STS_IOERR, BLK_STS_TARGET};
  for (blk_status_t st : statuses) {
    d.fail_status = st;
    int err = 0;
    Request* rq = blk_get_request(d.queue(), REQ_OP_READ, 0, &err);
    ASSERT_NE(rq, nullptr);
    std::vector<uint8_t> buf(4096);
    rq->__sector = 0;
    ASSERT_EQ(blk_rq_map_kern(d.queue(), rq, buf.data(), 4096, GFP_KERNEL), 0);
    // This call waits and returns the block status itself, whereas blkdev_issue_rw and BlkAsync
    // report a negative errno.
    EXPECT_EQ(blk_execute_rq(d.queue(), d.disk(), rq, false), st) << blk_status_name(st);
    // The request stays with its owner after it has been executed, so each round gives it back
    // before taking the next one.
    blk_put_request(rq);
  }
}

TEST(BlkIo, ResourceAnswersAreRetriedUntilAccepted) {
  MemDisk d({});
  d.resource_left = 3;
  int err = 0;
  BlockDevice* b = blkdev_get_by_dev(d.devt(), FMODE_READ, nullptr, &err);
  std::vector<uint8_t> buf(4096);
  EXPECT_EQ(blkdev_issue_rw(b, REQ_OP_READ, 8, buf.data(), buf.size()), 0);
  EXPECT_EQ(d.resource_left.load(), 0);
  // The three answers of "resource" are not in this count, and the submitter sees nothing of them:
  // it gets one success for one accepted request.
  EXPECT_EQ(d.queued.load(), 1);
  blkdev_put(b, FMODE_READ);
}

TEST(BlkTags, NoWaitGivesAgainAndAWaiterGetsTheNextFreeTag) {
  MemDisk d({.hw_queues = 1, .depth = 2});
  int err = 0;
  Request* r1 = blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err);
  Request* r2 = blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err);
  ASSERT_TRUE(r1 && r2);
  EXPECT_NE(r1->tag, r2->tag);
  EXPECT_EQ(blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err), nullptr);
  EXPECT_EQ(err, -EAGAIN);
  // Neither request has been submitted; holding a tag is enough to count as in flight.
  EXPECT_EQ(blk_mq_queue_inflight(d.queue()), 2u);
  std::atomic<Request*> got{nullptr};
  std::thread waiter([&] {
    int e = 0;
    got = blk_get_request(d.queue(), REQ_OP_WRITE, 0, &e);
  });
  // The sleep gives the waiter time to reach its wait. On a slow machine it may not have got there
  // yet, but the check below holds then too, because both tags are taken either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(got.load(), nullptr);
  // This frees the tag that lets the waiter's call return; without it the join would never end.
  blk_put_request(r1);
  waiter.join();
  ASSERT_NE(got.load(), nullptr);
  EXPECT_EQ(req_op(got.load()), REQ_OP_WRITE);
  blk_put_request(got.load());
  blk_put_request(r2);
}

// Requests are made in blocks on the first use of one of their tags, and the depth stays whole.
TEST(BlkTags, RequestsAreMadeOnFirstUseUpToTheFullDepth) {
  MemDisk d({.hw_queues = 1, .depth = 40});
  TagSetMemory m{};
  blk_mq_tag_set_memory(d.queue()->tag_set, &m);
  EXPECT_EQ(m.requests, 16u);  // the first block, made with the tag set
  const size_t first_bytes = m.requests_bytes;
  std::vector<Request*> held;
  std::set<int> tags;
  int err = 0;
  // Taking all 40 tags without waiting makes a missing request show as a null pointer at its index
  // instead of a hang.
  for (int i = 0; i < 40; ++i) {
    Request* rq = blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err);
    ASSERT_NE(rq, nullptr) << "request " << i << ": " << err;
    // The way to the driver's area and back has to lead to the same request in the later blocks
    // too, not just in the first one.
    EXPECT_EQ(blk_mq_rq_from_pdu(blk_mq_rq_to_pdu(rq)), rq);
    std::memset(blk_mq_rq_to_pdu(rq), 0xa5, 16);  // the driver's area is there and writable
    tags.insert(rq->tag);
    held.push_back(rq);
  }
  // The set drops duplicates, so a size of 40 shows that no two held requests share a tag.
  EXPECT_EQ(tags.size(), 40u);
  EXPECT_EQ(blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err), nullptr);
  EXPECT_EQ(err, -EAGAIN);
  blk_mq_tag_set_memory(d.queue()->tag_set, &m);
  // The count stops at the depth of 40 and does not go on to 48, the next multiple of the first
  // block's 16.
  EXPECT_EQ(m.requests, 40u);
  EXPECT_GT(m.requests_bytes, first_bytes);
  for (Request* rq : held) blk_put_request(rq);
  // Given back, a tag reuses its request.
  Request* again = blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::count(held.begin(), held.end(), again), 1);
  blk_put_request(again);
}

// A submitter that must not sleep waits for a tag with a BlkTagWait: its routine runs when a tag
// is given back (one wait per tag, first queued first), its retry takes that tag, and a queue that
// starts dying runs every wait, whose retry then fails.
struct TagWaiter {
  // The wait has to stay the first member: the routine receives only the BlkTagWait pointer and
  // casts it to the TagWaiter, which works because both have the same address.
  BlkTagWait wait{nullptr, [](BlkTagWait* w) { reinterpret_cast<TagWaiter*>(w)->woken.fetch_add(1); }, nullptr};
  std::atomic<int> woken{0};
};

TEST(BlkTags, AWaitThatMustNotSleepRunsWhenATagIsGivenBack) {
  MemDisk d({.hw_queues = 1, .depth = 1});
  int err = 0;
  Request* held = blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err);
  ASSERT_NE(held, nullptr);
  TagWaiter first, second;
  // Here -EAGAIN also means that the wait has been queued, so first has to stay alive until its
  // routine has run.
  EXPECT_EQ(blk_get_request_or_wait(d.queue(), REQ_OP_WRITE, &first.wait, &err), nullptr);
  EXPECT_EQ(err, -EAGAIN);
  EXPECT_EQ(blk_get_request_or_wait(d.queue(), REQ_OP_WRITE, &second.wait, &err), nullptr);
  EXPECT_EQ(first.woken.load() + second.woken.load(), 0);
  blk_put_request(held);
  EXPECT_EQ(first.woken.load(), 1);
  EXPECT_EQ(second.woken.load(), 0) << "one tag given back wakes one wait";
  // The retry takes the only tag again, so second stays queued until rq is given back below.
  Request* rq = blk_get_request_or_wait(d.queue(), REQ_OP_WRITE, &first.wait, &err);
  ASSERT_NE(rq, nullptr) << err;
  EXPECT_EQ(req_op(rq), REQ_OP_WRITE);
  blk_put_request(rq);
  EXPECT_EQ(second.woken.load(), 1);

  // A free tag is taken at once, with no wait queued.
  rq = blk_get_request_or_wait(d.queue(), REQ_OP_READ, &second.wait, &err);
  ASSERT_NE(rq, nullptr);
  TagWaiter dying;
  // rq holds the only tag, so this wait is queued. No tag is given back before the queue starts
  // dying, so the dying itself is what runs the routine.
  EXPECT_EQ(blk_get_request_or_wait(d.queue(), REQ_OP_READ, &dying.wait, &err), nullptr);
  blk_set_queue_dying(d.queue());
  EXPECT_EQ(dying.woken.load(), 1);
  EXPECT_EQ(blk_get_request_or_wait(d.queue(), REQ_OP_READ, &dying.wait, &err), nullptr);
  EXPECT_EQ(err, -ENODEV);
  // The call that got its tag at once did not queue second again, so the dying queue had no wait
  // of it to run and the count stays at 1.
  EXPECT_EQ(second.woken.load(), 1);
  blk_put_request(rq);
}

// The retry after a wait takes the tag given back on the hardware queue it waited on, also from a
// processor whose own hardware queue has none free.
TEST(BlkTags, TheRetryOfAWaitTakesItsTagWhereItWaited) {
  cpu_set_t old;
  ASSERT_EQ(sched_getaffinity(0, sizeof(old), &old), 0);
  // The test has to move between two processors, so it is skipped when the process may not run on
  // both 0 and 1.
  if (CPU_COUNT(&old) < 2 || !CPU_ISSET(0, &old) || !CPU_ISSET(1, &old))
    GTEST_SKIP() << "needs processors 0 and 1";
  const auto run_on = [](int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Setting the affinity is not taken as enough: the processor number khost reports must have
    // changed too, since the test relies on each processor leading to its own hardware queue.
    return sched_setaffinity(0, sizeof(one), &one) == 0 && smp_processor_id() == unsigned(cpu);
  };
  MemDisk d({.hw_queues = 2, .depth = 1});
  int err = 0;
  ASSERT_TRUE(run_on(1));
  Request* on1 = blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err);
  ASSERT_TRUE(run_on(0));
  Request* on0 = blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err);
  ASSERT_TRUE(on0 && on1);
  // With a depth of 1 each hardware queue has one tag. Both are now taken, and the rest of the
  // test means something only if they belong to different queues.
  ASSERT_NE(on0->mq_hctx, on1->mq_hctx);
  TagWaiter w;
  // Called on processor 0, so the wait is queued at the hardware queue of on0, whose tag is given
  // back next.
  EXPECT_EQ(blk_get_request_or_wait(d.queue(), REQ_OP_READ, &w.wait, &err), nullptr);
  blk_put_request(on0);
  EXPECT_EQ(w.woken.load(), 1);
  // Processor 1 leads to the queue whose only tag on1 still holds. A retry that chose its queue by
  // the current processor would find nothing there.
  ASSERT_TRUE(run_on(1));
  Request* rq = blk_get_request_or_wait(d.queue(), REQ_OP_READ, &w.wait, &err);
  // The old affinity is restored before the ASSERT, because a failing ASSERT returns from the test
  // at once.
  sched_setaffinity(0, sizeof(old), &old);
  ASSERT_NE(rq, nullptr) << err;
  // There are two hardware queues, so not being on the queue of on1 means being on the one that
  // was waited on.
  EXPECT_NE(rq->mq_hctx, on1->mq_hctx);
  blk_put_request(rq);
  blk_put_request(on1);
}

// Asynchronous I/O: the checks of the synchronous calls, then one piece at a time within the
// queue's limits, each piece's end reported once (on this thread: the disk answers inside its
// dispatch), and a held piece reported only when the disk lets it go.
struct AsyncSeen {
  std::atomic<int> ends{0};
};

// owner is the last argument of blkdev_async_init. The routine only counts; the test itself reads
// complete, error and done and sends the next piece.
void count_end(BlkAsync* a) { static_cast<AsyncSeen*>(a->owner)->ends.fetch_add(1); }

TEST(BlkIo, AsynchronousIoGoesAPieceAtATime) {
  MemDisk d({});
  d.queue()->limits.max_sectors = 8;  // 4 KiB per request
  int err = 0;
  BlockDevice* b = blkdev_get_by_dev(d.devt(), FMODE_READ | FMODE_WRITE, nullptr, &err);
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> out(64 * 1024), in(out.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 5 + 1);
  AsyncSeen seen;
  BlkAsync a{};
  ASSERT_EQ(blkdev_async_init(&a, b, REQ_OP_WRITE, 2048, out.data(), out.size(), count_end, &seen), 0);
  int pieces = 0;
  while (!a.complete) {
    blkdev_async_next(&a);
    // Being an ASSERT, this also leaves the loop when an end is missing, so no further piece is
    // sent while one may still be in flight.
    ASSERT_EQ(seen.ends.load(), ++pieces);
  }
  EXPECT_EQ(pieces, 16);
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(a.done, out.size());
  EXPECT_EQ(std::memcmp(d.data() + 2048 * 512, out.data(), out.size()), 0);

  d.hold = true;
  ASSERT_EQ(blkdev_async_init(&a, b, REQ_OP_READ, 2048, in.data(), 4096, count_end, &seen), 0);
  blkdev_async_next(&a);
  EXPECT_EQ(seen.ends.load(), pieces) << "held: not ended";
  d.hold = false;
  EXPECT_EQ(d.release_held(BLK_STS_OK), 1u);
  // The counter is never reset between the parts of this test: it stood at 16 after the write, so
  // the held read brings it to 17.
  ASSERT_TRUE(wait_for([&] { return seen.ends.load() == pieces + 1; }));
  EXPECT_TRUE(a.complete);
  EXPECT_EQ(std::memcmp(in.data(), out.data(), 4096), 0);

  struct Case {
    const char* what;
    unsigned op;
    uint64_t sector, len;
    int rc;
  } cases[] = {
      {"unaligned", REQ_OP_READ, 1, 100, -EINVAL},
      {"empty", REQ_OP_READ, 0, 0, -EINVAL},
      {"beyond the end", REQ_OP_READ, get_capacity(d.disk()), 512, -EIO},
      {"no discard", REQ_OP_DISCARD, 0, 4096, -EOPNOTSUPP},
      {"flush", REQ_OP_FLUSH, 0, 0, 0},
  };
  // The flush is the one case that is accepted, and it comes last so that a is left set up for the
  // blkdev_async_next below. Any new refused case belongs before it.
  for (const Case& c : cases) {
    EXPECT_EQ(blkdev_async_init(&a, b, c.op, c.sector, in.data(), c.len, count_end, &seen), c.rc) << c.what;
  }
  blkdev_async_next(&a);  // the flush
  EXPECT_TRUE(a.complete);
  EXPECT_EQ(a.error, 0);
  // The device was opened for writing while the disk was still writable, yet the write is refused
  // at init, before any piece is sent.
  set_disk_ro(d.disk(), true);
  EXPECT_EQ(blkdev_async_init(&a, b, REQ_OP_WRITE, 0, out.data(), 4096, count_end, &seen), -EROFS);
  set_disk_ro(d.disk(), false);
  // A piece that fails ends the work with its status.
  d.fail_status = BLK_STS_MEDIUM;
  // 8192 bytes would be two pieces of 4 KiB. The first one fails, so the work is complete after a
  // single call and the second is not sent.
  ASSERT_EQ(blkdev_async_init(&a, b, REQ_OP_READ, 0, in.data(), 8192, count_end, &seen), 0);
  blkdev_async_next(&a);
  d.fail_status = 0;
  EXPECT_TRUE(a.complete);
  // The block status BLK_STS_MEDIUM reaches the caller as -ENODATA, and done stays 0 because no
  // piece ended well.
  EXPECT_EQ(a.error, -ENODATA);
  EXPECT_EQ(a.done, 0u);
  blkdev_put(b, FMODE_READ | FMODE_WRITE);
}

TEST(BlkQueue, DyingQueueRefusesNewRequestsAndWakesWaiters) {
  MemDisk d({.hw_queues = 1, .depth = 1});
  int err = 0;
  Request* r1 = blk_get_request(d.queue(), REQ_OP_READ, 0, &err);
  ASSERT_NE(r1, nullptr);
  // Starts at 1, which is neither the 0 of a request obtained nor a negative errno, so a waiter
  // that never stored its result would show.
  std::atomic<int> waiter_err{1};
  std::thread waiter([&] {
    int e = 0;
    Request* r = blk_get_request(d.queue(), REQ_OP_READ, 0, &e);
    waiter_err = r ? 0 : e;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  blk_set_queue_dying(d.queue());
  waiter.join();
  EXPECT_EQ(waiter_err.load(), -ENODEV);
  // r1 still holds the only tag, but the answer is -ENODEV and not -EAGAIN: a dying queue is
  // reported ahead of a lack of tags, so a caller does not keep retrying.
  EXPECT_EQ(blk_get_request(d.queue(), REQ_OP_READ, BLK_MQ_REQ_NOWAIT, &err), nullptr);
  EXPECT_EQ(err, -ENODEV);
  Ended e;
  r1->end_io_data = &e;
  // r1 was obtained before the queue began to die. Its end routine still runs exactly once, with
  // an error and without the driver seeing the request, and it has run by the time the call
  // returns.
  blk_execute_rq_nowait(d.queue(), d.disk(), r1, false, record_end);
  EXPECT_EQ(e.count.load(), 1);
  EXPECT_EQ(e.status.load(), BLK_STS_IOERR);
  EXPECT_EQ(d.queued.load(), 0);
  blk_put_request(r1);
}

// Where an asynchronous submission ends when the device answers inside queue_rq: on the
// submitting thread before the call returns, as a soft interrupt on the submitting processor;
// a submitter holding a spin lock (which the end might take) leaves it to a completion thread.
struct EndSeen {
  std::atomic<int> count{0};
  // thread and in_atomic are plain fields. They may be read only after count has been seen at 1
  // with an acquire load.
  std::thread::id thread;
  bool in_atomic = false;
};

// The count rises last and with release order, which publishes the two plain fields written before
// it.
void record_end_thread(Request* rq, blk_status_t) {
  auto* e = static_cast<EndSeen*>(rq->end_io_data);
  e->thread = std::this_thread::get_id();
  e->in_atomic = kh::in_atomic();
  e->count.fetch_add(1, std::memory_order_release);
}

TEST(BlkQueue, NowaitSubmissionEndsOnTheSubmitterUnlessItHoldsASpinLock) {
  MemDisk d({});
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "under a spin lock" : "no lock held");
    int err = 0;
    Request* rq = blk_get_request(d.queue(), REQ_OP_FLUSH, 0, &err);
    ASSERT_NE(rq, nullptr);
    EndSeen e;
    rq->end_io_data = &e;
    SpinLock lock;
    if (locked) lock.lock();
    blk_execute_rq_nowait(d.queue(), d.disk(), rq, false, record_end_thread);
    // Sampled before the unlock, so that it tells what had happened by the time the call returned.
    const int ended_before_return = e.count.load(std::memory_order_acquire);
    if (locked) lock.unlock();
    ASSERT_TRUE(wait_for([&] { return e.count.load(std::memory_order_acquire) == 1; }));
    // Under the lock the sample may be 0 or 1, since the completion thread may already have run
    // the end. Only the case without a lock has a fixed answer.
    if (!locked) {
      EXPECT_EQ(ended_before_return, 1);
    }
    EXPECT_EQ(e.thread == std::this_thread::get_id(), !locked);
    EXPECT_TRUE(e.in_atomic) << "an end runs in an atomic section wherever it runs";
    blk_put_request(rq);
  }
}

TEST(BlkQueue, QuiescedQueueHoldsRequestsUntilUnquiesced) {
  MemDisk d({});
  blk_mq_quiesce_queue(d.queue());
  int err = 0;
  Request* rq = blk_get_request(d.queue(), REQ_OP_FLUSH, 0, &err);
  Ended e;
  rq->end_io_data = &e;
  blk_execute_rq_nowait(d.queue(), d.disk(), rq, false, record_end);
  // Requests can still be obtained from a quiesced queue. An ordinary submission is kept for
  // later, but a clone is turned away with BLK_STS_RESOURCE and stays with its caller, who may try
  // again or put it back.
  Request* clone = blk_get_request(d.queue(), REQ_OP_FLUSH, 0, &err);
  EXPECT_EQ(blk_insert_cloned_request(d.queue(), clone), BLK_STS_RESOURCE);
  blk_put_request(clone);
  // Gives a dispatch that ignored the quiesce time to show up in the two counts below.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(d.queued.load(), 0);
  EXPECT_EQ(e.count.load(), 0);
  blk_mq_unquiesce_queue(d.queue());
  ASSERT_TRUE(wait_for([&] { return e.count.load() == 1; }));
  EXPECT_EQ(e.status.load(), BLK_STS_OK);
  blk_put_request(rq);
}

// End routine that gives the request back to the queue once.
void requeue_once(Request* rq, blk_status_t st) {
  auto* e = static_cast<Ended*>(rq->end_io_data);
  // fetch_add returns the old value, so only the first end can requeue. A second end is recorded
  // whatever its status, which keeps a lasting failure from looping.
  if (e->count.fetch_add(1) == 0 && st != BLK_STS_OK) {
    // The failure is cleared before the requeue, because the new dispatch may start on another
    // thread at once and would otherwise fail again.
    static_cast<MemDisk*>(rq->q->queuedata)->fail_status = 0;
    blk_mq_requeue_request(rq, true);
    return;
  }
  e->status = st;
}

TEST(BlkQueue, RequeuedRequestIsDispatchedAgainAfterTheKick) {
  MemDisk d({});
  d.fail_status = BLK_STS_RESOURCE;  // completed with "resource": its owner requeues it
  int err = 0;
  Request* rq = blk_get_request(d.queue(), REQ_OP_FLUSH, 0, &err);
  Ended e;
  rq->end_io_data = &e;
  blk_execute_rq_nowait(d.queue(), d.disk(), rq, false, requeue_once);
  // Waits for the status and not for the count, which is already 1 after the end that requeued the
  // request.
  ASSERT_TRUE(wait_for([&] { return e.status.load() != -1; }));
  EXPECT_EQ(e.status.load(), BLK_STS_OK);
  // The disk accepted the request both times, first ending it with an error and then with success,
  // hence 2. Answers of "resource" given at dispatch are not counted like this.
  EXPECT_EQ(d.queued.load(), 2);
  blk_put_request(rq);
}

// A factor of 0.0 stops the clock, so that it moves only by clock_step_ticks and a slow machine
// cannot time a request out. The clock runs again after the test body has ended and its disk is
// gone.
class BlkTimeout : public ::testing::Test {
 protected:
  void SetUp() override { clock_set_factor(0.0); }
  void TearDown() override { clock_set_factor(1.0); }
};

TEST_F(BlkTimeout, StartedRequestTimesOutOnlyWhenTheClockPassesItsTimeout) {
  MemDisk d({});
  d.hold = true;
  struct Case {
    uint32_t timeout;  // ticks, 0 = the queue's 30 s
    uint64_t before;   // ticks stepped that must not end it
  } cases[] = {{0, 30 * kHz - 1}, {5, 4}};
  for (const Case& c : cases) {
    d.timeouts = 0;
    int err = 0;
    Request* rq = blk_get_request(d.queue(), REQ_OP_FLUSH, 0, &err);
    rq->timeout = c.timeout;
    Ended e;
    rq->end_io_data = &e;
    blk_execute_rq_nowait(d.queue(), d.disk(), rq, false, record_end);
    ASSERT_EQ(d.held_count(), 1u);
    clock_step_ticks(c.before);
    // Lets any completion already raised run first, so that a timeout that came too early would be
    // seen by the next check.
    blk_mq_drain_completions();
    EXPECT_EQ(e.count.load(), 0) << "timeout " << c.timeout;
    // With a timeout of 5 the clock goes from 4 to 6 ticks after the start; with the queue's
    // default it goes from one tick below 30 s to one above.
    clock_step_ticks(2);
    ASSERT_TRUE(wait_for([&] { return e.count.load() == 1; }));
    EXPECT_EQ(e.status.load(), BLK_STS_TIMEOUT);
    EXPECT_EQ(d.timeouts.load(), 1);
    EXPECT_EQ(d.held_count(), 0u);
    // A late completion by the driver finds the request no longer in flight.
    EXPECT_FALSE(blk_mq_complete_request(rq));
    blk_put_request(rq);
  }
}

TEST_F(BlkTimeout, TimeoutThatResetsTheTimerKeepsTheRequest) {
  MemDisk d({});
  d.hold = true;
  d.timeout_completes = false;
  int err = 0;
  Request* rq = blk_get_request(d.queue(), REQ_OP_FLUSH, 0, &err);
  rq->timeout = 10;
  Ended e;
  rq->end_io_data = &e;
  blk_execute_rq_nowait(d.queue(), d.disk(), rq, false, record_end);
  // The timeout of 10 has passed at tick 11, where the timer is set anew and would expire at 21.
  // The second step reaches 22, which makes two timeouts while the disk still holds the request.
  clock_step_ticks(11);
  clock_step_ticks(11);
  EXPECT_EQ(d.timeouts.load(), 2);
  EXPECT_EQ(e.count.load(), 0);
  EXPECT_EQ(d.release_held(BLK_STS_OK), 1u);
  ASSERT_TRUE(wait_for([&] { return e.count.load() == 1; }));
  EXPECT_EQ(e.status.load(), BLK_STS_OK);
  blk_put_request(rq);
}

// A dispatch reads the clock once for what it starts, and the next dispatch reads it anew.
TEST_F(BlkTimeout, EachDispatchStampsTheTimeItStartedAt) {
  MemDisk d({});
  d.hold = true;
  Request* rqs[2] = {};
  for (int i = 0; i < 2; ++i) {
    int err = 0;
    rqs[i] = blk_get_request(d.queue(), REQ_OP_FLUSH, 0, &err);
    ASSERT_NE(rqs[i], nullptr);
    EXPECT_EQ(rqs[i]->start_time_ns, uptime_ns());
    // Moves the clock between obtaining and sending the request, so that the stamp made at the
    // dispatch differs from the one checked above.
    clock_step_ticks(3);
    const uint64_t now = uptime_ns();
    rqs[i]->timeout = 50;
    blk_execute_rq_nowait(d.queue(), d.disk(), rqs[i], false, nullptr);
    EXPECT_EQ(rqs[i]->start_time_ns, now);
    // Both loops together step 10 ticks, so a timeout of 50 leaves each deadline ahead and no
    // request expires while it is held.
    EXPECT_EQ(rqs[i]->deadline_ns, now + ticks_to_ns(50));
    clock_step_ticks(2);
  }
  EXPECT_EQ(d.release_held(BLK_STS_OK), 2u);
  blk_mq_drain_completions();
}

// Clone bios record their source in the bio set's front pad, as a stacking driver does.
struct CloneCtx {
  std::atomic<int> ctr{0};
  std::atomic<int> bio_ends{0};
  std::atomic<uint32_t> bytes{0};
};
// Lies in the space before each cloned bio that bioset_init reserves through sizeof(FrontPad).
// clone_ctr fills it in, and clone_bio_end relies on that.
struct FrontPad {
  Bio* src;
  CloneCtx* ctx;
};

void clone_bio_end(Bio* bio) {
  auto* pad = static_cast<FrontPad*>(bio_front_pad(bio));
  pad->ctx->bio_ends.fetch_add(1);
  // The size is read from the source bio, so the source request has to keep its bios until those
  // of the clone have ended.
  pad->ctx->bytes.fetch_add(pad->src->bi_size);
  // Put last, because the pad used above belongs to the bio.
  bio_put(bio);
}

// Runs once for each bio cloned, with data being the last argument of blk_rq_prep_clone.
int clone_ctr(Bio* clone, Bio* src, void* data) {
  auto* pad = static_cast<FrontPad*>(bio_front_pad(clone));
  pad->src = src;
  pad->ctx = static_cast<CloneCtx*>(data);
  pad->ctx->ctr.fetch_add(1);
  clone->bi_end_io = clone_bio_end;
  return 0;
}

TEST(BlkClone, CloneCarriesTheSourceDataToAnotherQueueAndEndsBiosPartly) {
  MemDisk top({.name = "memdisk2"});
  MemDisk bottom({.name = "memdisk3"});
  bottom.partial_bytes = 4096;  // the first bio ends before the request completes
  BioSet bs{};
  ASSERT_EQ(bioset_init(&bs, 64, sizeof(FrontPad), 0), 0);
  int err = 0;
  Request* src = blk_get_request(top.queue(), REQ_OP_WRITE, 0, &err);
  std::vector<uint8_t> a(4096, 0xA1), b(8192, 0xB2);
  src->__sector = 64;
  ASSERT_EQ(blk_rq_map_kern(top.queue(), src, a.data(), a.size(), GFP_KERNEL), 0);
  // The second mapping is added behind the first: two bios of 4096 and 8192 bytes, 12288 in all.
  ASSERT_EQ(blk_rq_map_kern(top.queue(), src, b.data(), b.size(), GFP_KERNEL), 0);
  ASSERT_EQ(blk_rq_count_bios(src), 2u);

  Request* clone = blk_get_request(bottom.queue(), src->cmd_flags | REQ_NOMERGE,
                                   BLK_MQ_REQ_NOWAIT, &err);
  ASSERT_NE(clone, nullptr);
  CloneCtx ctx;
  ASSERT_EQ(blk_rq_prep_clone(clone, src, &bs, GFP_ATOMIC, clone_ctr, &ctx), 0);
  EXPECT_EQ(ctx.ctr.load(), 2);
  EXPECT_EQ(blk_rq_pos(clone), 64u);
  EXPECT_EQ(blk_rq_bytes(clone), 12288u);
  Ended e;
  // blk_insert_cloned_request takes no end routine, so it is set on the clone itself before the
  // insert.
  clone->end_io = record_end;
  clone->end_io_data = &e;
  ASSERT_EQ(blk_insert_cloned_request(bottom.queue(), clone), BLK_STS_OK);
  ASSERT_TRUE(wait_for([&] { return e.count.load() == 1; }));
  EXPECT_EQ(e.status.load(), BLK_STS_OK);
  EXPECT_EQ(ctx.bio_ends.load(), 2);
  // The first 4096 bytes are exactly the first bio, so it ends alone and the second follows with
  // 8192. A bio ended twice or left out would change this sum.
  EXPECT_EQ(ctx.bytes.load(), 12288u);
  EXPECT_EQ(bs.live.load(), 0);
  EXPECT_EQ(bottom.data()[64 * 512], 0xA1);
  // The clone starts at byte 64 * 512 = 32768 of the disk. The data of b begins 4096 bytes further
  // on, and offset 12287 is its last byte.
  EXPECT_EQ(bottom.data()[64 * 512 + 4096], 0xB2);
  EXPECT_EQ(bottom.data()[64 * 512 + 12287], 0xB2);
  blk_rq_unprep_clone(clone);
  blk_put_request(clone);
  blk_put_request(src);
  bioset_exit(&bs);
}

// A clone's first bio lives in the clone request: a request of one bio is cloned without an
// allocation (so even when allocations fail), and a later bio still comes from the set.
TEST(BlkClone, TheFirstBioOfACloneNeedsNoAllocation) {
  MemDisk top({.name = "memdisk5"});
  MemDisk bottom({.name = "memdisk6"});
  BioSet bs{};
  ASSERT_EQ(bioset_init(&bs, 64, sizeof(FrontPad), 0), 0);
  int err = 0;
  Request* src = blk_get_request(top.queue(), REQ_OP_WRITE, 0, &err);
  std::vector<uint8_t> a(4096, 0xC3), b(4096, 0xD4);
  src->__sector = 8;
  ASSERT_EQ(blk_rq_map_kern(top.queue(), src, a.data(), a.size(), GFP_KERNEL), 0);
  Request* clone = blk_get_request(bottom.queue(), src->cmd_flags | REQ_NOMERGE, BLK_MQ_REQ_NOWAIT, &err);
  ASSERT_NE(clone, nullptr);
  CloneCtx ctx;
  mem_fail_inject(MemClass::kAtomic, 0, -1);
  const int one = blk_rq_prep_clone(clone, src, &bs, GFP_ATOMIC, clone_ctr, &ctx);
  // The injection is lifted before any check, since a failing ASSERT would return and leave it on
  // for the tests that follow.
  mem_fail_reset();
  ASSERT_EQ(one, 0);
  ASSERT_NE(clone->bio, nullptr);
  EXPECT_EQ(clone->bio->bi_embedded, 1);
  // live counts the bios taken from the set, and an embedded one is not among them.
  EXPECT_EQ(bs.live.load(), 0);
  Ended e;
  clone->end_io = record_end;
  clone->end_io_data = &e;
  ASSERT_EQ(blk_insert_cloned_request(bottom.queue(), clone), BLK_STS_OK);
  ASSERT_TRUE(wait_for([&] { return e.count.load() == 1; }));
  EXPECT_EQ(e.status.load(), BLK_STS_OK);
  EXPECT_EQ(ctx.bytes.load(), 4096u);
  EXPECT_EQ(bottom.data()[8 * 512], 0xC3);
  blk_rq_unprep_clone(clone);
  blk_put_request(clone);

  // Two bios: the second one is allocated, and its failure leaves the clone without bios.
  ASSERT_EQ(blk_rq_map_kern(top.queue(), src, b.data(), b.size(), GFP_KERNEL), 0);
  clone = blk_get_request(bottom.queue(), src->cmd_flags | REQ_NOMERGE, BLK_MQ_REQ_NOWAIT, &err);
  ASSERT_NE(clone, nullptr);
  mem_fail_inject(MemClass::kAtomic, 0, -1);
  const int two = blk_rq_prep_clone(clone, src, &bs, GFP_ATOMIC, clone_ctr, &ctx);
  mem_fail_reset();
  // src kept its first bio and now has two. The clone's first needs no allocation, so the failure
  // comes at the second, after the first was already prepared, and that one has to be undone as
  // well.
  EXPECT_EQ(two, -ENOMEM);
  EXPECT_EQ(clone->bio, nullptr);
  // After the failure the same clone can be prepared again without being given back first.
  ASSERT_EQ(blk_rq_prep_clone(clone, src, &bs, GFP_ATOMIC, clone_ctr, &ctx), 0);
  EXPECT_EQ(clone->bio->bi_embedded, 1);
  EXPECT_EQ(clone->bio->bi_next->bi_embedded, 0);
  EXPECT_EQ(bs.live.load(), 1);
  blk_rq_unprep_clone(clone);
  // These bios were never submitted, so no end routine puts them; unprep has to return the
  // allocated one to the set.
  EXPECT_EQ(bs.live.load(), 0);
  blk_put_request(clone);
  blk_put_request(src);
  bioset_exit(&bs);
}

TEST(BlkClone, CloneBeyondTheQueueLimitsIsRefused) {
  MemDisk bottom({.name = "memdisk4"});
  bottom.queue()->limits.max_sectors = 8;
  int err = 0;
  Request* clone = blk_get_request(bottom.queue(), REQ_OP_READ, 0, &err);
  // 8192 bytes are 16 sectors, twice the limit of 8. Only the range is set, since the clone is to
  // be refused before any data is needed.
  blk_rq_set_range(clone, 0, 8192);
  // The answer is an error and not BLK_STS_RESOURCE, because a retry could not make the request
  // fit. The clone still belongs to the caller.
  EXPECT_EQ(blk_insert_cloned_request(bottom.queue(), clone), BLK_STS_IOERR);
  EXPECT_EQ(bottom.queued.load(), 0);
  blk_put_request(clone);
}

TEST(BlkSysfs, AttributeFilesHoldTheRoutinesBytes) {
  // Held by a pointer so that the disk can be destroyed inside the test and the removal of its
  // directories checked afterwards.
  auto d = std::make_unique<MemDisk>(MemDisk::Options{.name = "memdisk5"});
  const std::string dir = root_path("/sys/block/memdisk5");
  ASSERT_EQ(sysfs_create_group(d->disk(), &kTestAttrGroup), 0);
  EXPECT_EQ(sysfs_create_group(d->disk(), &kTestAttrGroup), -EEXIST);
  const std::string wwid = read_file(dir + "/wwid");
  // 32 characters and the closing zero byte: the file holds every byte the routine returned, not
  // just the text before the zero.
  ASSERT_EQ(wwid.size(), 33u);
  EXPECT_EQ(wwid, std::string("60000000000000000000000000000050", 32) + std::string(1, '\0'));
  // The length is given explicitly because a string built from the bare literal would stop at the
  // zero byte.
  EXPECT_EQ(read_file(dir + "/protocol"), std::string("1\0", 2));
  char buf[64];
  EXPECT_EQ(disk_attr_read(d->disk(), "protocol", buf, sizeof(buf)), 2);
  EXPECT_EQ(disk_attr_read(d->disk(), "nothere", buf, sizeof(buf)), -ENOENT);
  EXPECT_EQ(read_file(dir + "/dev"), std::to_string(d->major()) + ":80\n");
  // The size is in sectors of 512 bytes: 131072 of them are 64 MiB.
  EXPECT_EQ(read_file(dir + "/size"), "131072\n");
  // The files have to follow a change of capacity made after the disk was added, under both paths.
  set_capacity(d->disk(), 2048);
  EXPECT_EQ(read_file(dir + "/size"), "2048\n");
  EXPECT_EQ(read_file(root_path("/sys/class/block/memdisk5/size")), "2048\n");
  sysfs_remove_group(d->disk(), &kTestAttrGroup);
  // Removing the group takes away its own files; the disk's directory goes only with the disk
  // itself below.
  EXPECT_FALSE(std::filesystem::exists(dir + "/wwid"));
  d.reset();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_FALSE(std::filesystem::exists(root_path("/sys/class/block/memdisk5")));
}

}  // namespace
}  // namespace blktest
