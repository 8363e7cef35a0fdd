// A small block driver for the block-layer tests: a gendisk whose queue keeps its data in memory
// and can be told to answer "resource", fail with a status, or hold requests until released.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "khost/blk.h"
#include "khost/blk_mq.h"

namespace blktest {

class MemDisk {
 public:
  struct Options {
    std::string name = "memdisk0";
    uint64_t bytes = 64ull << 20;
    unsigned int hw_queues = 2;
    unsigned int depth = 32;
    unsigned int cmd_size = 16;
    bool node = false;  // serve /dev/<name>
  };
  explicit MemDisk(const Options& o);
  ~MemDisk();
  MemDisk(const MemDisk&) = delete;
  MemDisk& operator=(const MemDisk&) = delete;

  kh::Gendisk* disk() const { return disk_; }
  kh::RequestQueue* queue() const { return queue_; }
  uint32_t devt() const { return kh::disk_devt(disk_); }
  uint32_t major() const { return major_; }

  // Behaviour of queue_rq for the next requests.
  std::atomic<int> resource_left{0};            // answer BLK_STS_RESOURCE this many times
  std::atomic<int> fail_status{0};              // complete with this status (0: succeed)
  std::atomic<bool> hold{false};                // start and keep requests (never complete)
  std::atomic<bool> timeout_completes{true};    // the timeout routine ends held requests
  std::atomic<int> queued{0};                   // queue_rq calls that accepted a request
  std::atomic<int> timeouts{0};
  std::atomic<int> opens{0};
  std::atomic<int> ioctls{0};
  std::atomic<int> partial_bytes{0};            // complete only this many bytes first, then the rest
  std::atomic<bool> busy{false};

  // A range of sectors.
  struct Range {
    uint64_t sector;
    uint64_t sectors;
    bool operator==(const Range&) const = default;
    friend void PrintTo(const Range& r, std::ostream* os) { *os << r.sectors << "@" << r.sector; }
  };
  // The discards served since the last call, in their order.
  std::vector<Range> discards_seen();

  // Completes the held requests with status.
  size_t release_held(kh::blk_status_t status);
  size_t held_count();
  uint8_t* data() { return data_.data(); }

 private:
  static kh::blk_status_t queue_rq(kh::HwQueue* hctx, const kh::QueueData* bd);
  static kh::BlkEhTimerReturn timeout(kh::Request* rq, bool reserved);
  static bool is_busy(kh::RequestQueue* q);
  static int open(kh::BlockDevice* bdev, uint32_t mode);
  static void release(kh::Gendisk* disk, uint32_t mode);
  static int ioctl(kh::BlockDevice* bdev, uint32_t mode, unsigned int cmd, unsigned long arg);
  void serve(kh::Request* rq);

  std::vector<uint8_t> data_;
  uint32_t major_ = 0;
  kh::TagSet set_{};
  kh::RequestQueue* queue_ = nullptr;
  kh::Gendisk* disk_ = nullptr;
  std::mutex held_mu_;
  std::vector<kh::Request*> held_;
  std::mutex discards_mu_;
  std::vector<Range> discards_;
};

// A disk attribute group for the sysfs tests: "wwid" (33 bytes, no newline) and "protocol".
extern const kh::AttributeGroup kTestAttrGroup;

}  // namespace blktest
