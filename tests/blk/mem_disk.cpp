// In-memory block driver used by the block-layer and FUSE tests.
#include "mem_disk.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "khost/uaccess.h"

namespace blktest {

using namespace kh;

namespace {

// The number is the disk's first minor in hex, padded to 31 digits after the leading 6: minor 96
// gives a 6, 29 zeros and 60. A device without a disk reads as empty.
ssize_t wwid_show(Device* dev, const DeviceAttribute*, char* buf) {
  Gendisk* disk = dev_to_disk(dev);
  if (!disk) return 0;
  std::memset(buf, 0, 33);
  std::snprintf(buf, 33, "6%031x", disk->first_minor);
  return 33;  // 32 characters and one zero byte, no newline
}

ssize_t protocol_show(Device*, const DeviceAttribute*, char* buf) {
  buf[0] = '1';
  buf[1] = 0;
  return 2;
}

const DeviceAttribute kWwid = {"wwid", 0444, wwid_show};
const DeviceAttribute kProtocol = {"protocol", 0444, protocol_show};
const DeviceAttribute* const kAttrs[] = {&kWwid, &kProtocol, nullptr};

}  // namespace

const AttributeGroup kTestAttrGroup = {nullptr, kAttrs, nullptr};

MemDisk::MemDisk(const Options& o) : data_(o.bytes) {
  // One static table serves every MemDisk, so the callbacks find their own disk through queuedata.
  static const MqOps ops = [] {
    MqOps o{};
    o.queue_rq = &MemDisk::queue_rq;
    o.timeout = &MemDisk::timeout;
    o.busy = &MemDisk::is_busy;
    return o;
  }();
  static const BlockDeviceOps fops = {&MemDisk::open, &MemDisk::release, &MemDisk::ioctl};

  int m = register_blkdev(0, "memdisk");
  if (m < 0) throw std::runtime_error("register_blkdev");
  major_ = static_cast<uint32_t>(m);
  set_.ops = &ops;
  set_.nr_hw_queues = o.hw_queues;
  set_.queue_depth = o.depth;
  set_.cmd_size = o.cmd_size;
  set_.numa_node = -1;
  set_.driver_data = this;
  if (blk_mq_alloc_tag_set(&set_) != 0) throw std::runtime_error("tag set");
  int err = 0;
  queue_ = blk_mq_init_queue(&set_, &err);
  if (!queue_) throw std::runtime_error("queue");
  // Set before add_disk, because queue_rq, timeout and is_busy cast it without a null check.
  queue_->queuedata = this;
  // The 16 matches the step between first minors below: memdisk6 has 96 to 111 and memdisk7 starts
  // at 112. Only the name's last character counts, so it must be a digit.
  disk_ = alloc_disk(16);
  std::snprintf(disk_->disk_name, sizeof(disk_->disk_name), "%s", o.name.c_str());
  disk_->major = major_;
  // Each test disk takes its own 16 minors from its name's trailing number.
  disk_->first_minor = 16 * static_cast<uint32_t>(o.name.back() - '0');
  disk_->fops = &fops;
  disk_->queue = queue_;
  disk_->private_data = this;
  if (!o.node) disk_->flags |= GENHD_FL_NO_NODE;
  set_capacity(disk_, o.bytes >> 9);
  if (add_disk(disk_) != 0) throw std::runtime_error("add_disk");
}

// Held requests end first, while their queue and tags still exist. The tag set is freed only after
// the queue built on it.
MemDisk::~MemDisk() {
  release_held(BLK_STS_IOERR);
  del_gendisk(disk_);
  blk_cleanup_queue(queue_);
  put_disk(disk_);
  blk_mq_free_tag_set(&set_);
  unregister_blkdev(major_, "memdisk");
}

void MemDisk::serve(Request* rq) {
  const uint64_t off = blk_rq_pos(rq) << 9;
  const uint32_t len = blk_rq_bytes(rq);
  switch (req_op(rq)) {
    case REQ_OP_READ:
      blk_rq_copy_to(rq, 0, data_.data() + off, len);
      break;
    case REQ_OP_WRITE:
      blk_rq_copy_from(rq, 0, data_.data() + off, len);
      break;
    // A discard is only recorded: data_ keeps its bytes, so a later read still returns them.
    case REQ_OP_DISCARD: {
      std::lock_guard<std::mutex> g(discards_mu_);
      discards_.push_back({blk_rq_pos(rq), len >> 9});
      break;
    }
    default:
      break;
  }
}

// Once a request is started the answer is BLK_STS_OK even if it fails, because the error travels
// with the completion.
blk_status_t MemDisk::queue_rq(HwQueue* hctx, const QueueData* bd) {
  auto* self = static_cast<MemDisk*>(hctx->queue->queuedata);
  Request* rq = bd->rq;
  // Refused before blk_mq_start_request, so the request is not counted in queued and can be
  // offered again.
  if (self->resource_left.load() > 0) {
    self->resource_left.fetch_sub(1);
    return BLK_STS_RESOURCE;
  }
  blk_mq_start_request(rq);
  self->queued.fetch_add(1);
  // Tested before fail_status, so a held request ignores that setting and takes its status from
  // release_held or timeout.
  if (self->hold.load()) {
    std::lock_guard<std::mutex> g(self->held_mu_);
    self->held_.push_back(rq);
    return BLK_STS_OK;
  }
  const int fail = self->fail_status.load();
  if (fail) {
    blk_mq_complete_request_status(rq, static_cast<blk_status_t>(fail));
    return BLK_STS_OK;
  }
  // An end equal to the size still fits: on 64 MiB, 4096 bytes at sector 131064 end at exactly
  // 67108864, and one sector further gives BLK_STS_IOERR.
  const uint64_t end = (blk_rq_pos(rq) << 9) + blk_rq_bytes(rq);
  if ((req_op(rq) == REQ_OP_READ || req_op(rq) == REQ_OP_WRITE) && end > self->data_.size()) {
    blk_mq_complete_request_status(rq, BLK_STS_IOERR);
    return BLK_STS_OK;
  }
  self->serve(rq);
  // The whole request has been served by now, so both parts carry their data. With 4096 set, a
  // 16384-byte request ends 4096 bytes first and 12288 after; one of 4096 bytes or fewer completes
  // in one go.
  const int part = self->partial_bytes.load();
  if (part > 0 && static_cast<uint32_t>(part) < blk_rq_bytes(rq)) {
    // Partial completion: the first bytes end now, the rest with the completion.
    blk_update_request(rq, BLK_STS_OK, static_cast<unsigned>(part));
  }
  blk_mq_complete_request_status(rq, BLK_STS_OK);
  return BLK_STS_OK;
}

BlkEhTimerReturn MemDisk::timeout(Request* rq, bool) {
  auto* self = static_cast<MemDisk*>(rq->q->queuedata);
  self->timeouts.fetch_add(1);
  if (!self->timeout_completes.load()) return BLK_EH_RESET_TIMER;
  {
    // Taken off the list before it is completed, so a later release_held cannot complete it again.
    std::lock_guard<std::mutex> g(self->held_mu_);
    auto& v = self->held_;
    for (auto it = v.begin(); it != v.end(); ++it)
      if (*it == rq) {
        v.erase(it);
        break;
      }
  }
  blk_mq_complete_request_status(rq, BLK_STS_TIMEOUT);
  return BLK_EH_DONE;
}

bool MemDisk::is_busy(RequestQueue* q) { return static_cast<MemDisk*>(q->queuedata)->busy; }

// The swap empties held_ under the lock and completes outside it. A request held meanwhile waits
// for the next call, so callers that lift hold may have to repeat this.
size_t MemDisk::release_held(blk_status_t status) {
  std::vector<Request*> v;
  {
    std::lock_guard<std::mutex> g(held_mu_);
    v.swap(held_);
  }
  for (Request* rq : v) {
    // Data moves only on success, and before the completion gives the request back; with another
    // status a held write leaves data_ unchanged.
    if (status == BLK_STS_OK) serve(rq);
    blk_mq_complete_request_status(rq, status);
  }
  return v.size();
}

std::vector<MemDisk::Range> MemDisk::discards_seen() {
  std::lock_guard<std::mutex> g(discards_mu_);
  return std::exchange(discards_, {});
}

size_t MemDisk::held_count() {
  std::lock_guard<std::mutex> g(held_mu_);
  return held_.size();
}

int MemDisk::open(BlockDevice* bdev, uint32_t) {
  static_cast<MemDisk*>(bdev->bd_disk->private_data)->opens.fetch_add(1);
  return 0;
}

void MemDisk::release(Gendisk* disk, uint32_t) {
  static_cast<MemDisk*>(disk->private_data)->opens.fetch_sub(1);
}

// Every call is counted, even a refused one. The known command copies four bytes out and returns
// 7, a positive result distinct from plain success.
int MemDisk::ioctl(BlockDevice* bdev, uint32_t, unsigned int cmd, unsigned long arg) {
  static_cast<MemDisk*>(bdev->bd_disk->private_data)->ioctls.fetch_add(1);
  if (cmd != 0x4D01) return -ENOTTY;
  uint32_t v = 0x5a5a5a5a;
  return copy_to_user(arg, &v, sizeof(v)) == 0 ? 7 : -EFAULT;
}

}  // namespace blktest
