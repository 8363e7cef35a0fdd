// A stacked disk reduced to its clone and its end in place (see bare_stack.h).
#include "bare_stack.h"

#include <cstdio>

namespace vxbench {

using namespace kh;

namespace {

constexpr unsigned int kDepth = 128;
constexpr unsigned int kHwQueues = 8;

// Each clone bio goes back to its set when it ends (the one carried in the clone request is
// left to the request).
int clone_bio_ctr(Bio* clone, Bio*, void*) {
  clone->bi_end_io = &bio_put;
  return 0;
}

}  // namespace

// Any failing step returns early and leaves bdev_ null, which is what ok() tests. The flags and
// pointers set so far tell the destructor what to undo.
BareStack::BareStack(BlockDevice* lower) : lower_(lower) {
  // Static, because the tag set and the disk keep pointers to these tables after the constructor
  // returns.
  static const MqOps ops = [] {
    MqOps o{};
    o.queue_rq = &BareStack::queue_rq;
    return o;
  }();
  static const BlockDeviceOps fops = {};
  major_ = register_blkdev(0, "barestack");
  if (major_ < 0) return;
  if (bioset_init(&bs_, kDepth, 0, 0) != 0) return;
  bs_ready_ = true;
  set_.ops = &ops;
  set_.nr_hw_queues = kHwQueues;
  set_.queue_depth = kDepth;
  set_.numa_node = -1;
  set_.driver_data = this;
  if (blk_mq_alloc_tag_set(&set_) != 0) return;
  set_ready_ = true;
  int err = 0;
  queue_ = blk_mq_init_queue(&set_, &err);
  if (!queue_) return;
  // Set before add_disk, since queue_rq finds its BareStack through it as soon as I/O can arrive.
  queue_->queuedata = this;
  disk_ = alloc_disk(16);
  if (!disk_) return;
  std::snprintf(disk_->disk_name, sizeof(disk_->disk_name), "barestack0");
  disk_->major = static_cast<uint32_t>(major_);
  disk_->first_minor = 0;
  disk_->fops = &fops;
  disk_->queue = queue_;
  disk_->private_data = this;
  disk_->flags |= GENHD_FL_NO_NODE;
  // Clones go to the same sectors as their originals, so both disks have the same size.
  set_capacity(disk_, get_capacity(lower->bd_disk));
  if (add_disk(disk_) != 0) return;
  added_ = true;
  bdev_ = blkdev_get_by_dev(disk_devt(disk_), FMODE_READ | FMODE_WRITE, nullptr, &err);
}

BareStack::~BareStack() {
  // Users go before what they use: the opener, the disk, the queue, then the tag set and the bio
  // set that its requests draw on.
  if (bdev_) blkdev_put(bdev_, FMODE_READ | FMODE_WRITE);
  if (added_) del_gendisk(disk_);
  if (queue_) blk_cleanup_queue(queue_);
  if (disk_) put_disk(disk_);
  if (set_ready_) blk_mq_free_tag_set(&set_);
  if (bs_ready_) bioset_exit(&bs_);
  if (major_ >= 0) unregister_blkdev(static_cast<uint32_t>(major_), "barestack");
}

blk_status_t BareStack::queue_rq(HwQueue* hctx, const QueueData* bd) {
  auto* self = static_cast<BareStack*>(hctx->queue->queuedata);
  Request* rq = bd->rq;
  RequestQueue* lower = self->lower_->bd_queue;
  int err = 0;
  // NOWAIT gives null instead of sleeping when the lower queue has no free tag. The original is
  // not started yet, so BLK_STS_RESOURCE has it dispatched again later.
  Request* clone = blk_get_request(lower, rq->cmd_flags | REQ_NOMERGE, BLK_MQ_REQ_NOWAIT, &err);
  if (!clone) return BLK_STS_RESOURCE;
  if (blk_rq_prep_clone(clone, rq, &self->bs_, GFP_ATOMIC, &clone_bio_ctr, nullptr) != 0) {
    blk_put_request(clone);
    return BLK_STS_RESOURCE;
  }
  clone->rq_disk = self->lower_->bd_disk;
  clone->end_io = &BareStack::clone_end;
  clone->end_io_data = rq;
  // Started before the insert, because the clone may end, and clone_end complete rq, before the
  // insert returns.
  blk_mq_start_request(rq);
  const blk_status_t st = blk_insert_cloned_request(lower, clone);
  if (st != BLK_STS_OK) {
    blk_rq_unprep_clone(clone);
    blk_put_request(clone);
    blk_mq_complete_request_status(rq, BLK_STS_IOERR);  // the bench counts it
  }
  // OK even after a refused insert: rq has already been completed with an error, and returning one
  // too would end it twice.
  return BLK_STS_OK;
}

// On the clone's completion pass: the original ends in the same pass.
void BareStack::clone_end(Request* clone, blk_status_t status) {
  auto* rq = static_cast<Request*>(clone->end_io_data);
  // The clone's bios and tag are given back first, so they are free again when the original's end
  // lets its submitter send more.
  blk_rq_unprep_clone(clone);
  blk_put_request(clone);
  blk_mq_complete_request_status(rq, status);
}

}  // namespace vxbench
