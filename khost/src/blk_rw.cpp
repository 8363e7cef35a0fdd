// I/O helpers on an opened block device: requests split to the queue's limits, executed one after
// the other, either waiting for each (blkdev_issue_*) or handing each piece's end to the caller
// (blkdev_async_*).
#include <cerrno>
#include <cstddef>
#include <optional>

#include "blk_internal.h"
#include "khost/context.h"
#include "khost/vdev.h"

namespace kh {

// Without the FUSE server built in, disks are served in-process only.
__attribute__((weak)) int vdev_serve_start() { return -ENOSYS; }
__attribute__((weak)) void vdev_serve_stop() {}
__attribute__((weak)) bool vdev_serving() { return false; }
__attribute__((weak)) void vdev_internal_stop() {}
__attribute__((weak)) void vdev_serve_detach() {}
__attribute__((weak)) size_t vdev_requests_in_service() { return 0; }
__attribute__((weak)) void vdev_disk_added(Gendisk*) {}
__attribute__((weak)) void vdev_disk_removed(Gendisk*) {}
__attribute__((weak)) void vdev_set_limits(unsigned, size_t) {}

namespace {

int run_one(BlockDevice* bdev, unsigned int op, uint64_t sector, void* buf, uint32_t len) {
  RequestQueue* q = bdev->bd_queue;
  // Allocation and dispatch share one clock reading, unless the driver may sleep in between.
  std::optional<DispatchTimeScope> time;
  if (!(q->tag_set->flags & BLK_MQ_F_BLOCKING)) time.emplace();
  int err = 0;
  Request* rq = blk_get_request(q, op, 0, &err);
  if (!rq) return err;
  rq->__sector = sector;
  if (buf) {
    err = blk_rq_map_kern(q, rq, buf, len, GFP_KERNEL);
    if (err != 0) {
      blk_put_request(rq);
      return err;
    }
  } else {
    blk_rq_set_range(rq, sector, len);
  }
  blk_status_t st = blk_execute_rq(q, bdev->bd_disk, rq, false);
  blk_put_request(rq);
  return blk_status_to_errno(st);
}

// The checks of a read or write of len bytes at sector: 0 or -errno. *max is the longest piece
// one request may carry.
int check_rw(BlockDevice* bdev, unsigned int op, uint64_t sector, const void* buf, uint64_t len,
             uint64_t* max) {
  RequestQueue* q = bdev ? bdev->bd_queue : nullptr;
  if (!q || !q->mq) return -ENXIO;
  const unsigned int kind = op_of(op);
  if (kind != REQ_OP_READ && kind != REQ_OP_WRITE) return -EINVAL;
  const uint32_t lbs = q->limits.logical_block_size ? q->limits.logical_block_size : 512;
  if (((sector << 9) % lbs) != 0 || len % lbs != 0 || !buf) return -EINVAL;
  if (sector + (len >> 9) > get_capacity(bdev->bd_disk)) return -EIO;
  if (kind == REQ_OP_WRITE && get_disk_ro(bdev->bd_disk)) return -EROFS;
  uint64_t most = uint64_t(q->limits.max_sectors) << 9;
  if (most < lbs) most = lbs;
  *max = most - most % lbs;
  return 0;
}

// The same for a discard of nr_sects at sector; *max in sectors.
int check_discard(BlockDevice* bdev, uint64_t sector, uint64_t nr_sects, uint64_t* max) {
  RequestQueue* q = bdev ? bdev->bd_queue : nullptr;
  if (!q || !q->mq) return -ENXIO;
  if (!blk_queue_flag_test(QUEUE_FLAG_DISCARD, q)) return -EOPNOTSUPP;
  if (sector + nr_sects > get_capacity(bdev->bd_disk)) return -EIO;
  if (get_disk_ro(bdev->bd_disk)) return -EROFS;  // a discard changes the data as a write does
  *max = q->limits.max_discard_sectors ? q->limits.max_discard_sectors : (1u << 22);
  return 0;
}

void async_end(Request* rq, blk_status_t status) {
  auto* a = static_cast<BlkAsync*>(rq->end_io_data);
  blk_put_request(rq);
  if (const int err = blk_status_to_errno(status); err != 0) {
    a->error = err;
    a->complete = true;
  } else {
    a->done += a->piece;
    a->complete = a->done >= a->len;
  }
  a->piece = 0;
  a->end(a);
}

void async_tag_free(BlkTagWait* w) {
  auto* a = reinterpret_cast<BlkAsync*>(reinterpret_cast<char*>(w) - offsetof(BlkAsync, tag_wait));
  a->end(a);
}

void async_fail(BlkAsync* a, int err) {
  a->error = err;
  a->complete = true;
  a->end(a);
}

}  // namespace

int blkdev_issue_rw(BlockDevice* bdev, unsigned int op, uint64_t sector, void* buf, size_t len) {
  might_sleep("blkdev_issue_rw");
  uint64_t max = 0;
  if (int rc = check_rw(bdev, op, sector, buf, len, &max); rc != 0) return rc;
  size_t done = 0;
  while (done < len) {
    const uint32_t chunk = static_cast<uint32_t>(len - done < max ? len - done : max);
    int rc = run_one(bdev, op, sector + (done >> 9), static_cast<char*>(buf) + done, chunk);
    if (rc != 0) return rc;
    done += chunk;
  }
  return 0;
}

int blkdev_issue_flush(BlockDevice* bdev) {
  might_sleep("blkdev_issue_flush");
  if (!bdev || !bdev->bd_queue || !bdev->bd_queue->mq) return -ENXIO;
  return run_one(bdev, REQ_OP_FLUSH, 0, nullptr, 0);
}

int blkdev_issue_discard(BlockDevice* bdev, uint64_t sector, uint64_t nr_sects) {
  might_sleep("blkdev_issue_discard");
  uint64_t max = 0;
  if (int rc = check_discard(bdev, sector, nr_sects, &max); rc != 0) return rc;
  while (nr_sects) {
    const uint64_t n = nr_sects < max ? nr_sects : max;
    int rc = run_one(bdev, REQ_OP_DISCARD, sector, nullptr, static_cast<uint32_t>(n << 9));
    if (rc != 0) return rc;
    sector += n;
    nr_sects -= n;
  }
  return 0;
}

int blkdev_async_init(BlkAsync* a, BlockDevice* bdev, unsigned int op, uint64_t sector, void* buf,
                      uint64_t len, void (*end)(BlkAsync* a), void* owner) {
  uint64_t max = 0;
  switch (op_of(op)) {
    case REQ_OP_READ:
    case REQ_OP_WRITE:
      if (len == 0) return -EINVAL;
      if (int rc = check_rw(bdev, op, sector, buf, len, &max); rc != 0) return rc;
      break;
    case REQ_OP_FLUSH:
      if (!bdev || !bdev->bd_queue || !bdev->bd_queue->mq) return -ENXIO;
      buf = nullptr;
      len = 0;
      break;
    case REQ_OP_DISCARD:
      if (len % 512 != 0 || len == 0) return -EINVAL;
      if (int rc = check_discard(bdev, sector, len >> 9, &max); rc != 0) return rc;
      buf = nullptr;
      break;
    default:
      return -EINVAL;
  }
  *a = BlkAsync{};
  a->bdev = bdev;
  a->op = op;
  a->sector = sector;
  a->buf = static_cast<char*>(buf);
  a->len = len;
  a->end = end;
  a->owner = owner;
  a->tag_wait.fn = async_tag_free;
  return 0;
}

void blkdev_async_next(BlkAsync* a) {
  RequestQueue* q = a->bdev->bd_queue;
  const unsigned int kind = op_of(a->op);
  // The next piece, within the queue's limit for its kind (checked again: the limits may have
  // changed since the last piece).
  uint64_t max = 0;
  int rc = 0;
  if (kind == REQ_OP_DISCARD)
    rc = check_discard(a->bdev, a->sector, a->len >> 9, &max);
  else if (kind != REQ_OP_FLUSH)
    rc = check_rw(a->bdev, a->op, a->sector, a->buf, a->len, &max);
  if (rc != 0) {
    async_fail(a, rc);
    return;
  }
  if (kind == REQ_OP_DISCARD) max <<= 9;
  const uint64_t left = a->len - a->done;
  const uint32_t piece = static_cast<uint32_t>(left < max ? left : max);
  // Allocation and dispatch share one clock reading, unless the driver may sleep in between.
  std::optional<DispatchTimeScope> time;
  if (!(q->tag_set->flags & BLK_MQ_F_BLOCKING)) time.emplace();
  int err = 0;
  Request* rq = blk_get_request_or_wait(q, a->op, &a->tag_wait, &err);
  if (!rq) {
    if (err != -EAGAIN) async_fail(a, err);
    return;  // -EAGAIN: end runs once a tag may be free
  }
  const uint64_t sector = a->sector + (a->done >> 9);
  rq->__sector = sector;
  if (a->buf) {
    err = blk_rq_map_kern(q, rq, a->buf + a->done, piece, GFP_KERNEL);
    if (err != 0) {
      blk_put_request(rq);
      async_fail(a, err);
      return;
    }
  } else {
    blk_rq_set_range(rq, sector, piece);
  }
  a->piece = piece;
  rq->end_io_data = a;
  // `a` may be ended and reused by another thread from here on.
  blk_execute_rq_nowait(q, a->bdev->bd_disk, rq, false, async_end);
}

}  // namespace kh
