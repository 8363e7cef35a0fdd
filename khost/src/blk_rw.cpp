// Synchronous I/O helpers on an opened block device: requests split to the queue's limits and
// executed one after the other.
#include <cerrno>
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

}  // namespace

int blkdev_issue_rw(BlockDevice* bdev, unsigned int op, uint64_t sector, void* buf, size_t len) {
  might_sleep("blkdev_issue_rw");
  RequestQueue* q = bdev ? bdev->bd_queue : nullptr;
  if (!q || !q->mq) return -ENXIO;
  const unsigned int kind = op_of(op);
  if (kind != REQ_OP_READ && kind != REQ_OP_WRITE) return -EINVAL;
  const uint32_t lbs = q->limits.logical_block_size ? q->limits.logical_block_size : 512;
  if (((sector << 9) % lbs) != 0 || len % lbs != 0 || !buf) return -EINVAL;
  if (sector + (len >> 9) > get_capacity(bdev->bd_disk)) return -EIO;
  if (kind == REQ_OP_WRITE && get_disk_ro(bdev->bd_disk)) return -EROFS;
  uint64_t max = uint64_t(q->limits.max_sectors) << 9;
  if (max < lbs) max = lbs;
  max -= max % lbs;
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
  RequestQueue* q = bdev ? bdev->bd_queue : nullptr;
  if (!q || !q->mq) return -ENXIO;
  if (!blk_queue_flag_test(QUEUE_FLAG_DISCARD, q)) return -EOPNOTSUPP;
  if (sector + nr_sects > get_capacity(bdev->bd_disk)) return -EIO;
  uint64_t max = q->limits.max_discard_sectors ? q->limits.max_discard_sectors : (1u << 22);
  while (nr_sects) {
    const uint64_t n = nr_sects < max ? nr_sects : max;
    int rc = run_one(bdev, REQ_OP_DISCARD, sector, nullptr, static_cast<uint32_t>(n << 9));
    if (rc != 0) return rc;
    sector += n;
    nr_sects -= n;
  }
  return 0;
}

}  // namespace kh
