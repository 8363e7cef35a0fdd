// The least a stacked disk can do on khost: a disk whose requests are cloned onto one lower disk
// and ended in place when the clone ends, with nothing else (no path choice, no counts). The
// benchmark runs it beside the vlun, so the table shows the ceiling of vlun/direct that a stacked
// disk over this in-memory SAN can reach at all.
#pragma once

#include "khost/blk.h"
#include "khost/blk_mq.h"

namespace vxbench {

class BareStack {
 public:
  // Over `lower` (opened by the caller, kept open while this lives); ok() tells whether it came up.
  explicit BareStack(kh::BlockDevice* lower);
  ~BareStack();
  BareStack(const BareStack&) = delete;
  BareStack& operator=(const BareStack&) = delete;

  bool ok() const { return bdev_ != nullptr; }
  kh::BlockDevice* bdev() const { return bdev_; }

 private:
  static kh::blk_status_t queue_rq(kh::HwQueue* hctx, const kh::QueueData* bd);
  static void clone_end(kh::Request* clone, kh::blk_status_t status);

  kh::BlockDevice* lower_;
  int major_ = -1;
  kh::BioSet bs_{};
  bool bs_ready_ = false;
  kh::TagSet set_{};
  bool set_ready_ = false;
  kh::RequestQueue* queue_ = nullptr;
  kh::Gendisk* disk_ = nullptr;
  bool added_ = false;
  kh::BlockDevice* bdev_ = nullptr;
};

}  // namespace vxbench
