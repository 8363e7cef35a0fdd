// Private state of the block layer shared by its source files: request states, tags, hardware
// queue and queue internals, the completion threads and the block worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/sched.h"
#include "khost/mem.h"
#include "khost/sync.h"

namespace kh {

enum RqState : int {
  RQ_FREE = 0,       // tag not allocated
  RQ_IDLE = 1,       // allocated, not started (or ended / requeued)
  RQ_IN_FLIGHT = 2,  // started by the driver
  RQ_TIMING_OUT = 3, // the timeout routine runs for it
  RQ_COMPLETE = 4,   // completion raised, end pending
};

// Requests and their tag bitmap, one per hardware queue index of a tag set. The requests are
// made in blocks of kTagsBlock on the first use of a tag of the block, so a queue that never sees
// I/O costs its bitmap only and one that does costs the blocks its submitters reached, while the
// depth stays as configured. The bitmap is cut into words of a cache line each, and a submitter
// starts its search at the word of its processor: submitters on different processors take and
// give back tags without writing one another's line.
constexpr unsigned int kTagsBlock = 16;
struct alignas(64) TagWord {
  std::atomic<uint64_t> bits{0};
};
struct Tags {
  unsigned int depth = 0;
  size_t rq_size = 0;
  TagSet* set = nullptr;
  unsigned int hctx_idx = 0;
  std::unique_ptr<std::atomic<char*>[]> blocks;  // (depth + kTagsBlock - 1) / kTagsBlock
  std::mutex block_mu;                           // making a block
  std::unique_ptr<TagWord[]> bitmap;
  unsigned int words = 0;
  unsigned int word_shift = 6;  // tags per word: 1 << word_shift
  std::atomic<int> waiters{0};  // sleepers in wq and queued asynchronous waits
  WaitQueue wq;
  // Asynchronous waits (BlkTagWait), first come first woken: each tag given back runs one.
  SpinLock async_lock;
  BlkTagWait* async_head = nullptr;
  BlkTagWait* async_tail = nullptr;

  // Sizes the bitmap for depth tags (depth set first).
  void init_bitmap();
  // The request of a tag, or null while its block is not made yet.
  Request* at(unsigned int tag) const {
    char* b = blocks[tag / kTagsBlock].load(std::memory_order_acquire);
    return b ? reinterpret_cast<Request*>(b + size_t(tag % kTagsBlock) * rq_size) : nullptr;
  }
  // Makes the block of tag (and runs init_request for its requests): 0 or -ENOMEM.
  int make_block(unsigned int tag);
  void free_blocks();
  size_t blocks_made() const;
  int get(unsigned int cpu);  // a free tag (searched from cpu's word first) or -1
  void put(unsigned int tag);
  void add_async(BlkTagWait* w);
  // Takes a queued wait out again: false when a give-back has taken it already (its fn runs).
  bool remove_async(BlkTagWait* w);
  // Runs fn of the first queued wait, or of all of them (a dying queue).
  void wake_async(bool all);
  bool busy(unsigned int tag) const {
    const uint64_t mask = 1ull << (tag & ((1u << word_shift) - 1));
    return bitmap[tag >> word_shift].bits.load(std::memory_order_acquire) & mask;
  }
};

struct TagSet::Impl {
  std::vector<std::unique_ptr<Tags>> tags;
};

struct HwQueue::Impl {
  SpinLock lock;  // the dispatch list
  Request* head = nullptr;
  Request* tail = nullptr;
  std::atomic<int> listed{0};
  std::atomic<bool> restart{false};  // queue_rq said "resource": run again when a request ends
  Tags* tags = nullptr;
};

// Counts of a queue kept per processor, each processor's on a line of its own, so that
// submitters on different processors do not write one line: requests allocated and not freed
// (counted up where allocated and down where freed, so that only the sum means anything) and
// queue_rq calls running (up and down on one slot).
struct alignas(64) QueueSlot {
  std::atomic<int> usage{0};
  std::atomic<int> dispatching{0};
};

// Work the block worker does for a queue (bits of RequestQueue::Impl::pending_work).
enum : unsigned int { kWorkRun = 1, kWorkRequeue = 2 };

class NodeServer;

struct Gendisk::Impl {
  std::atomic<int> refs{1};  // the driver's, each open, each lookup
  std::atomic<uint64_t> capacity{0};
  std::atomic<bool> ro{false};
  std::mutex open_mu;        // opens, releases and the exclusive holder
  std::atomic<int> opens{0};
  void* excl_holder = nullptr;
  int excl_count = 0;
  std::string module_owner;  // the module holding fops, held by each open
  bool added = false;        // registry state, under the registry lock
  bool deleted = false;
  BlockDevice bdev{};
  std::atomic<uint64_t> bdev_size{0};  // the block device's size in bytes (bd_set_size)
  std::mutex attr_mu;        // groups and the sysfs directory
  std::vector<const AttributeGroup*> groups;
  std::string sysfs_dir;
  std::unique_ptr<NodeServer, void (*)(NodeServer*)> node{nullptr, nullptr};
  RequestQueue* held_queue = nullptr;  // the queue reference taken by add_disk
  // The protection profile: written under integrity_lock, published by has_integrity.
  SpinLock integrity_lock;
  BlkIntegrity integrity{};
  std::atomic<bool> has_integrity{false};
  // SCSI generic node of a disk below a SCSI device; the name stays for the disk's descriptions.
  int sg_number = -1;
  std::string sg_name;
  std::unique_ptr<NodeServer, void (*)(NodeServer*)> sg_node{nullptr, nullptr};
};

void disk_get(Gendisk* disk);

struct RequestQueue::Impl {
  std::vector<std::unique_ptr<HwQueue>> hw;
  std::vector<std::unique_ptr<HwQueue::Impl>> hw_impl;
  std::atomic<int> refs{1};        // creator + disks + pending worker items
  std::unique_ptr<QueueSlot[]> slots;  // per processor, nslots of them
  unsigned int nslots = 0;
  SpinLock requeue_lock;
  Request* requeue_head = nullptr;
  Request* requeue_tail = nullptr;
  std::atomic<unsigned int> pending_work{0};
  Timer* timeout_timer = nullptr;
  Timer* requeue_timer = nullptr;
  Timer* rerun_timer = nullptr;
  SpinLock timer_lock;
  std::atomic<uint64_t> timer_expires_ns{0};  // 0: the timeout timer is not armed
  WaitQueue drain_wq;
};

// The counting slot of a processor, and the requests allocated on q and not freed (the sum).
inline QueueSlot& queue_slot(RequestQueue* q, unsigned int cpu) {
  return q->impl->slots[cpu % q->impl->nslots];
}
int queue_usage(const RequestQueue* q);

// Queue references (the queue is freed at the last one, after blk_cleanup_queue).
void queue_get(RequestQueue* q);
void queue_put(RequestQueue* q);

// Hardware queue of the calling CPU.
HwQueue* hctx_for_cpu(RequestQueue* q, unsigned int cpu);
// Puts a request on its hardware queue (head or tail) and runs it, or issues it directly.
void queue_insert_and_run(Request* rq, bool at_head);
void hctx_run(HwQueue* hctx);
// Timers: the timeout check and the delayed reruns.
void queue_timers_init(RequestQueue* q);
void queue_timers_fini(RequestQueue* q);
void timeout_arm(RequestQueue* q, uint64_t deadline_ns);

// Completion threads: runs the request's completion on the thread of its allocating CPU, or on
// this thread when it is inside a LocalCompletionScope.
void completion_raise(Request* rq);
// Runs one raised completion here (in an atomic section) and counts it done.
void completion_run(Request* rq);
// Queues the completion on this thread when it is inside an active LocalCompletionScope.
bool completion_keep_local(Request* rq);
// A section (a submitter's dispatch to a non-blocking queue, a completion pass)
// whose raised completions run on this thread when the outermost one exits. It is inactive when
// entered holding a spin lock outside any other section.
class LocalCompletionScope {
 public:
  LocalCompletionScope();
  ~LocalCompletionScope();
  LocalCompletionScope(const LocalCompletionScope&) = delete;
  LocalCompletionScope& operator=(const LocalCompletionScope&) = delete;

 private:
  bool active_;
};
// The block worker: runs `work` bits for q soon on its own thread (takes a queue reference).
void worker_schedule(RequestQueue* q, unsigned int work);
void worker_run_requeue_list(RequestQueue* q);

// Time stamped on requests (blk_time_ns, blk_mq.h): the uptime, read once per DispatchTimeScope
// (a submission or dispatch that does not sleep) and shared by every request allocated or started
// within it. A thread about to sleep inside a scope forgets the reading.
void blk_time_forget();
class DispatchTimeScope {
 public:
  DispatchTimeScope();
  ~DispatchTimeScope();
  DispatchTimeScope(const DispatchTimeScope&) = delete;
  DispatchTimeScope& operator=(const DispatchTimeScope&) = delete;
};

// Bios made by blk_rq_map_kern beyond the request's inline bio are freed with the request.
void bio_free_mapped(Bio* bio);
void bio_advance(Bio* bio, uint32_t bytes);

// Disks: the node server and the sysfs directory.
int disk_node_start(Gendisk* disk);
// Opens the disk's block device for a node's file: read-write unless the disk is read-only.
int disk_node_open_bdev(uint32_t devt, BlockDevice** bdev, uint32_t* mode);
void disk_node_stop(Gendisk* disk);
void disk_nodes_stop_all();
// The SCSI generic node of a disk below a SCSI device (none for other disks), and its name.
void sg_node_start(Gendisk* disk);
void sg_node_stop(Gendisk* disk);
std::string disk_sg_name(const Gendisk* disk);
int disk_sysfs_add(Gendisk* disk);
void disk_sysfs_remove(Gendisk* disk);
std::string disk_sysfs_dir(const Gendisk* disk);
// Ends the disk's writable attributes (before its sysfs directory goes).
void disk_store_attrs_remove(Gendisk* disk);

// Stops FUSE serving (implemented by the FUSE server when it is built in).
void vdev_internal_stop();
// A disk was added or is being removed: its data file gets or loses its own mount.
void vdev_disk_added(Gendisk* disk);
void vdev_disk_removed(Gendisk* disk);

}  // namespace kh
