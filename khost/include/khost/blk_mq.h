// Multi-queue request queues: tag sets, hardware queues, requests and their data (bios),
// submission, completion, requeue, quiesce, timeouts and request cloning.
//
// Life of a request: allocated with a tag (blk_get_request / blk_mq_alloc_request, or by khost
// for in-process and FUSE I/O), submitted (blk_execute_rq[_nowait], blk_insert_cloned_request),
// handed to the driver's queue_rq on the submitting thread, started by the driver
// (blk_mq_start_request: timeout tracking begins), completed by the driver from any context
// (blk_mq_complete_request: the driver's complete routine then runs on a completion thread, an
// atomic context that must not sleep) and ended (blk_mq_end_request: bios end, then end_io or
// the request is freed). The I/O path takes no global lock: tags are per hardware queue and
// completions are spread over per-CPU completion threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "khost/blk.h"
#include "khost/mem.h"
#include "khost/nvme.h"
#include "khost/scsi.h"

namespace kh {

struct Request;
struct HwQueue;
struct TagSet;

// ---- Operations (low 8 bits of cmd_flags) and request flags ----
enum : unsigned int {
  REQ_OP_READ = 0,
  REQ_OP_WRITE = 1,
  REQ_OP_FLUSH = 2,
  REQ_OP_DISCARD = 3,
  REQ_OP_SECURE_ERASE = 5,
  REQ_OP_WRITE_SAME = 7,
  REQ_OP_WRITE_ZEROES = 9,
  REQ_OP_SCSI_IN = 32,
  REQ_OP_SCSI_OUT = 33,
  REQ_OP_DRV_IN = 34,
  REQ_OP_DRV_OUT = 35,
  REQ_OP_MASK = 0xff,
};
enum : unsigned int {
  REQ_FAILFAST_DEV = 1u << 8,
  REQ_FAILFAST_TRANSPORT = 1u << 9,
  REQ_FAILFAST_DRIVER = 1u << 10,
  REQ_SYNC = 1u << 11,
  REQ_NOMERGE = 1u << 14,
  REQ_FUA = 1u << 17,
  REQ_PREFLUSH = 1u << 18,
  REQ_NOWAIT = 1u << 21,
  REQ_FAILFAST_MASK = REQ_FAILFAST_DEV | REQ_FAILFAST_TRANSPORT | REQ_FAILFAST_DRIVER,
};
// Request-private flags (rq_flags).
enum : unsigned int {
  RQF_STARTED = 1u << 1,
  RQF_DONTPREP = 1u << 7,
  RQF_QUIET = 1u << 11,
  RQF_ADMIN = 1u << 16,  // khost: an NVMe admin command (else an I/O command)
  RQF_TIMED_OUT = 1u << 21,
};
// Allocation flags of blk_get_request / blk_mq_alloc_request.
enum : unsigned int {
  BLK_MQ_REQ_NOWAIT = 1u << 0,  // fail with -EAGAIN instead of waiting for a free tag
  BLK_MQ_REQ_RESERVED = 1u << 1,
};
// Tag-set flags, kept as given; BLK_MQ_F_BLOCKING lets queue_rq sleep.
enum : unsigned int {
  BLK_MQ_F_SHOULD_MERGE = 1u << 0,
  BLK_MQ_F_TAG_SHARED = 1u << 1,
  BLK_MQ_F_BLOCKING = 1u << 5,
  BLK_MQ_F_NO_SCHED = 1u << 6,
};
// Queue flag bit numbers (queue_flags word), as the kernel the modules are built for numbers them.
enum : unsigned int {
  QUEUE_FLAG_STOPPED = 1,
  QUEUE_FLAG_DYING = 2,
  QUEUE_FLAG_NOMERGES = 5,
  QUEUE_FLAG_NONROT = 9,
  QUEUE_FLAG_IO_STAT = 10,
  QUEUE_FLAG_DISCARD = 11,
  QUEUE_FLAG_ADD_RANDOM = 13,
  QUEUE_FLAG_SECERASE = 14,
  QUEUE_FLAG_DEAD = 16,
  QUEUE_FLAG_NO_SG_MERGE = 18,
  QUEUE_FLAG_WC = 20,
  QUEUE_FLAG_DAX = 23,
  QUEUE_FLAG_SCSI_PASSTHROUGH = 27,
  QUEUE_FLAG_QUIESCED = 28,
};

inline unsigned int op_of(unsigned int cmd_flags) { return cmd_flags & REQ_OP_MASK; }
inline bool op_is_write(unsigned int op) { return op & 1; }

// ---- Bios: one piece of a request's data ----
struct BioVec {
  void* base;
  uint32_t len;
};
struct BioSet;
struct Bio {
  Bio* bi_next;
  uint64_t bi_sector;  // position of what is left, in 512-byte sectors
  uint32_t bi_size;    // bytes left
  unsigned int bi_opf;
  blk_status_t bi_status;
  uint16_t bi_vcnt;       // 0 for operations without a payload (discard, write zeroes)
  uint16_t bi_idx;        // first segment not yet consumed
  uint32_t bi_bvec_done;  // bytes consumed of segment bi_idx
  BioVec* bi_io_vec;
  void (*bi_end_io)(Bio* bio);
  void* bi_private;
  BioSet* bi_pool;
  uint16_t bi_max_vecs;
  uint8_t bi_embedded;  // lives inside a request (a clone's first bio): bio_put frees nothing
  BioVec bi_inline_vecs[4];
};

// A pool of bios with `front_pad` bytes of the owner's data placed right before each bio.
struct BioSet {
  uint32_t pool_size;
  uint32_t front_pad;
  std::atomic<int64_t> live;  // bios allocated and not yet put
  std::atomic<void*> integrity_pool;  // the integrity payload pool, once created
};
int bioset_init(BioSet* bs, unsigned int pool_size, unsigned int front_pad, int flags);
// Frees the set's integrity pool too.
void bioset_exit(BioSet* bs);
// Gives the set a pool of pool_size integrity payloads, for bios cloned from disks with a
// protection profile. 0 (also when the set has one already) or -ENOMEM; the pool is taken
// without sleeping, so failure injection of MemClass::kAtomic makes it fail.
int bioset_integrity_create(BioSet* bs, int pool_size);
// Whether the set has its integrity pool.
bool bioset_integrity_ready(const BioSet* bs);
// A zeroed bio with room for nr_vecs segments (its front pad zeroed too). nullptr on no memory.
Bio* bio_alloc_bioset(unsigned int gfp, int nr_vecs, BioSet* bs);
void bio_put(Bio* bio);
// Appends a segment of kernel memory; false when the bio is full.
bool bio_add_kern(Bio* bio, void* base, uint32_t len);
// Ends the bio: runs bi_end_io (which normally puts it).
void bio_endio(Bio* bio);
inline void* bio_front_pad(Bio* bio) {
  return reinterpret_cast<char*>(bio) - (bio->bi_pool ? bio->bi_pool->front_pad : 0);
}

// ---- Requests ----
using rq_end_io_fn = void(Request* rq, blk_status_t status);

// SCSI pass-through part: CDB, result word (driver/host/status bytes), sense, residual.
struct ScsiRequestPart {
  uint8_t __cmd[BLK_MAX_CDB];
  uint8_t* cmd;  // __cmd, or a longer CDB of the owner
  uint16_t cmd_len;
  uint32_t result;
  uint32_t sense_len;
  uint32_t resid_len;
  int retries;
  uint8_t* sense;  // sense_buf unless the owner points it elsewhere
  uint8_t sense_buf[SCSI_SENSE_BUFFERSIZE];
};
// NVMe part: the command (the owner's, or cmd_buf) and the status the host driver stores.
struct NvmeRequestPart {
  NvmeCommand* cmd;
  uint32_t status;  // NVME_SC_*; 0 success
  uint64_t result;  // completion dword 0
  uint8_t retries;
  uint8_t flags;
  NvmeCommand cmd_buf;
};

struct Request {
  RequestQueue* q;
  HwQueue* mq_hctx;
  unsigned int cmd_flags;  // operation | REQ_* flags
  unsigned int rq_flags;
  int tag;
  uint64_t __sector;
  uint32_t __data_len;
  Bio* bio;
  Bio* biotail;
  Gendisk* rq_disk;
  uint64_t start_time_ns;  // khost uptime when allocated, then when started
  uint32_t timeout;        // ticks; 0 takes the queue's default when started
  rq_end_io_fn* end_io;
  void* end_io_data;
  void* special;
  blk_status_t status;  // the status blk_mq_complete_request_status ends it with
  ScsiRequestPart scsi;
  NvmeRequestPart nvme;

  // khost's own bookkeeping.
  std::atomic<int> state;   // RqState in blk_internal.h
  uint64_t deadline_ns;     // while started
  Request* queuelist;       // dispatch and requeue lists
  Request* done_next;       // completion list
  unsigned int alloc_cpu;
  uint16_t hctx_idx;
  uint32_t clone_bytes;     // data length of a prepared clone
  Bio inline_bio;           // used by blk_rq_map_kern for the first buffer
  // A prepared clone's first bio, with its bio set's front pad right before it, so that cloning
  // a request of one bio allocates nothing.
  static constexpr size_t kCloneBioPadMax = 64;
  alignas(8) unsigned char clone_bio_area[kCloneBioPadMax + sizeof(Bio)];
};

inline unsigned int req_op(const Request* rq) { return op_of(rq->cmd_flags); }
inline uint64_t blk_rq_pos(const Request* rq) { return rq->__sector; }
inline uint32_t blk_rq_bytes(const Request* rq) { return rq->__data_len; }
inline uint32_t blk_rq_sectors(const Request* rq) { return rq->__data_len >> 9; }
inline bool blk_rq_is_scsi(const Request* rq) {
  return req_op(rq) == REQ_OP_SCSI_IN || req_op(rq) == REQ_OP_SCSI_OUT;
}
inline bool blk_rq_is_passthrough(const Request* rq) { return req_op(rq) >= REQ_OP_SCSI_IN; }
inline bool blk_noretry_request(const Request* rq) { return rq->cmd_flags & REQ_FAILFAST_MASK; }
unsigned int blk_rq_count_bios(const Request* rq);
// The driver's private area of cmd_size bytes (tag set), and back.
void* blk_mq_rq_to_pdu(Request* rq);
Request* blk_mq_rq_from_pdu(void* pdu);
// The time the block layer stamps on requests ("now" for a driver stamping its own): inside a
// submission or dispatch that does not sleep, one uptime reading shared by every request of it.
uint64_t blk_time_ns();

// ---- Queue limits ----
struct QueueLimits {
  uint32_t max_hw_sectors;
  uint32_t max_sectors;
  uint32_t max_segment_size;
  uint32_t physical_block_size;
  uint32_t alignment_offset;
  uint32_t io_min;
  uint32_t io_opt;
  uint32_t max_discard_sectors;
  uint32_t max_hw_discard_sectors;
  uint32_t max_write_same_sectors;
  uint32_t max_write_zeroes_sectors;
  uint32_t discard_granularity;
  uint32_t discard_alignment;
  uint16_t logical_block_size;
  uint16_t max_segments;
  uint16_t max_discard_segments;
  uint8_t misaligned;
  uint8_t discard_misaligned;
  uint8_t zoned;  // 0 none
  uint32_t chunk_sectors;
};
void blk_set_default_limits(QueueLimits* lim);
// Combines the bottom device's limits into the top's (the smallest maximum, the largest
// granularity). Returns 0, or -1 when the alignments cannot be combined.
int blk_stack_limits(QueueLimits* t, const QueueLimits* b, uint64_t start);

// ---- Tag sets and queues ----
struct QueueData {
  Request* rq;
  bool last;
};
enum BlkEhTimerReturn { BLK_EH_DONE = 0, BLK_EH_RESET_TIMER = 1 };

struct MqOps {
  // Takes the request to the device. BLK_STS_OK: accepted (the driver completes it later);
  // BLK_STS_RESOURCE / BLK_STS_DEV_RESOURCE: not now, khost queues it again and retries when a
  // request of the queue ends or after a short delay; any other status ends the request with it.
  blk_status_t (*queue_rq)(HwQueue* hctx, const QueueData* bd);
  // Completion context (atomic, must not sleep); normally ends the request. Without it the
  // request ends with rq->status.
  void (*complete)(Request* rq);
  // Once per request when it is made: the first block of requests when the tag set is made
  // (non-zero fails the tag set), each further block at the first use of one of its tags (non-zero
  // fails that allocation with -ENOMEM). May be called from the allocating context.
  int (*init_request)(TagSet* set, Request* rq, unsigned int hctx_idx, unsigned int numa_node);
  void (*exit_request)(TagSet* set, Request* rq, unsigned int hctx_idx);
  // At each allocation by blk_get_request.
  void (*initialize_rq_fn)(Request* rq);
  // A started request outlived its timeout (timer context, must not sleep). Without it the
  // timer is restarted.
  BlkEhTimerReturn (*timeout)(Request* rq, bool reserved);
  bool (*busy)(RequestQueue* q);
  int (*init_hctx)(HwQueue* hctx, void* driver_data, unsigned int hctx_idx);
};

struct TagSet {
  const MqOps* ops;
  unsigned int nr_hw_queues;
  unsigned int queue_depth;
  unsigned int reserved_tags;
  unsigned int cmd_size;  // per-request private area
  int numa_node;
  unsigned int timeout;  // ticks; 0 gives 30 seconds
  unsigned int flags;
  void* driver_data;
  struct Impl;
  Impl* impl;
};
// Preallocates queue_depth requests per hardware queue. 0, -EINVAL or -ENOMEM.
int blk_mq_alloc_tag_set(TagSet* set);
void blk_mq_free_tag_set(TagSet* set);
// What a tag set holds now: its tag bitmaps and bookkeeping, and the requests made so far.
struct TagSetMemory {
  size_t tags_bytes;
  size_t requests_bytes;
  unsigned int requests;
};
size_t blk_mq_tag_set_memory(const TagSet* set, TagSetMemory* out);
// What the block layer holds for the added disk `name`: 0, or -ENOENT when no disk has that name.
struct BlkDiskMemory {
  size_t disk_bytes;      // the disk and its private part
  size_t queue_bytes;     // its request queue and the queue's private part
  size_t hctx_bytes;      // its hardware queue contexts (one per CPU up to the tag set's count)
  unsigned int hw_queues;
  size_t tags_bytes;      // the tag set's bitmaps and bookkeeping
  size_t requests_bytes;  // the requests made so far with the driver's private areas
  unsigned int requests;
  unsigned int depth;     // every hardware queue's depth together
};
int blk_disk_memory(const char* name, BlkDiskMemory* out);

struct HwQueue {
  RequestQueue* queue;
  unsigned int queue_num;
  void* driver_data;
  struct Impl;
  Impl* impl;
};

struct RequestQueue {
  void* queuedata;
  QueueLimits limits;
  std::atomic<unsigned long> queue_flags;
  TagSet* tag_set;
  unsigned int rq_timeout;  // ticks
  bool mq;                  // initialised with a tag set
  ScsiDevice* scsi_device;  // set by a SCSI driver for its disks' queues
  int numa_node;
  struct Impl;
  Impl* impl;
};

// A queue not yet bound to a tag set (then blk_mq_init_allocated_queue), or nullptr.
RequestQueue* blk_alloc_queue_node(unsigned int gfp, int numa_node);
int blk_mq_init_allocated_queue(TagSet* set, RequestQueue* q);
// Both steps; nullptr with *err on failure.
RequestQueue* blk_mq_init_queue(TagSet* set, int* err);
// Marks the queue dying, waits until no request of it is allocated or running, frees it.
void blk_cleanup_queue(RequestQueue* q);

void blk_queue_flag_set(unsigned int flag, RequestQueue* q);
void blk_queue_flag_clear(unsigned int flag, RequestQueue* q);
bool blk_queue_flag_test(unsigned int flag, const RequestQueue* q);
// New requests fail at once (allocation gives -ENODEV), waiters for tags are woken.
void blk_set_queue_dying(RequestQueue* q);
bool blk_queue_dying(const RequestQueue* q);
bool blk_queue_quiesced(const RequestQueue* q);
// Whether the queue's driver reports itself busy (its busy routine), false without one.
bool blk_lld_busy(RequestQueue* q);
// Requests of the queue allocated and not yet freed.
unsigned int blk_mq_queue_inflight(RequestQueue* q);

// ---- Allocation ----
// A request of the queue for op|flags. With BLK_MQ_REQ_NOWAIT no free tag gives -EAGAIN;
// otherwise it waits (may sleep). A dying queue gives -ENODEV. blk_get_request also runs the
// driver's initialize_rq_fn.
Request* blk_get_request(RequestQueue* q, unsigned int op, unsigned int flags, int* err);
Request* blk_mq_alloc_request(RequestQueue* q, unsigned int op, unsigned int flags, int* err);
void blk_put_request(Request* rq);
void blk_mq_free_request(Request* rq);

// A submitter that must not sleep waiting for a tag (it serves others meanwhile) waits with one
// of these instead: fn runs once a tag of the hardware queue it waits on is given back, or the
// queue starts dying, in the context that gave it back (an end_io, a completion, a spin lock
// held), so fn only hands the retry to a thread.
struct BlkTagWait {
  BlkTagWait* next;
  void (*fn)(BlkTagWait* wait);
  HwQueue* hctx;  // khost: the hardware queue waited on, whose tags the retry takes (or null)
};
// As blk_get_request without waiting: when no tag is free, queues `wait` and gives -EAGAIN;
// wait->fn then runs once, and the retry (this call again, on the same queue with the same wait,
// from any thread) takes its tag from the hardware queue that was waited on. -ENODEV for a dying
// queue. A wait is queued at most once: call again only after fn ran.
Request* blk_get_request_or_wait(RequestQueue* q, unsigned int op, BlkTagWait* wait, int* err);

// Adds a kernel buffer as the request's data (one more bio). 0 or -EINVAL / -ENOMEM.
int blk_rq_map_kern(RequestQueue* q, Request* rq, void* kbuf, unsigned int len, unsigned int gfp);
// Sets the position and length of a request without data (flush, discard, write zeroes).
void blk_rq_set_range(Request* rq, uint64_t sector, uint32_t bytes);

// ---- Submission ----
// Queues the request (at the head or the tail) and runs the queue; done runs once it ends.
// A dying queue ends it at once with BLK_STS_IOERR. done may run before this returns: a device
// that answers inside queue_rq completes on the submitting thread once the dispatch is over.
void blk_execute_rq_nowait(RequestQueue* q, Gendisk* disk, Request* rq, bool at_head,
                           rq_end_io_fn* done);
// The same, waiting for the end (may sleep). Returns the status it ended with.
blk_status_t blk_execute_rq(RequestQueue* q, Gendisk* disk, Request* rq, bool at_head);
// Gives a prepared clone straight to the driver of q and returns queue_rq's answer; on anything
// but BLK_STS_OK the clone is the caller's again. A quiesced or stopped queue answers
// BLK_STS_RESOURCE, a dying one BLK_STS_IOERR, a clone beyond the queue's limits BLK_STS_IOERR.
blk_status_t blk_insert_cloned_request(RequestQueue* q, Request* rq);
// Runs the queue's pending requests now (async: on khost's block worker).
void blk_mq_run_hw_queues(RequestQueue* q, bool async);

// ---- For drivers ----
// Starts the request: its timeout begins (rq->timeout, or the queue's).
void blk_mq_start_request(Request* rq);
// From any context: hands the started request to its completion thread. False when it is not
// in flight any more (already completed or being ended by its timeout).
bool blk_mq_complete_request(Request* rq);
bool blk_mq_complete_request_status(Request* rq, blk_status_t status);
// Completes nr_bytes of the request with status: bios wholly covered end (an error status is
// stored in each), a partly covered one advances. Returns true when bytes remain.
bool blk_update_request(Request* rq, blk_status_t status, unsigned int nr_bytes);
// Ends what is left with status, then runs end_io (or frees the request).
void blk_mq_end_request(Request* rq, blk_status_t status);
void __blk_mq_end_request(Request* rq, blk_status_t status);
// Gives a started request back to the queue's requeue list; kick runs the list now.
void blk_mq_requeue_request(Request* rq, bool kick_requeue_list);
void blk_mq_kick_requeue_list(RequestQueue* q);
void blk_mq_delay_kick_requeue_list(RequestQueue* q, unsigned long msecs);
// Quiesce: no queue_rq runs after it returns (it waits for running ones); unquiesce runs the
// requests that waited. Stop/start do the same without waiting.
void blk_mq_quiesce_queue(RequestQueue* q);
void blk_mq_unquiesce_queue(RequestQueue* q);
void blk_mq_stop_hw_queues(RequestQueue* q);
void blk_mq_start_hw_queues(RequestQueue* q);

// Data of a request, from its current position: copies up to len bytes at byte offset off.
// Return the bytes copied.
size_t blk_rq_copy_from(const Request* rq, size_t off, void* dst, size_t len);
size_t blk_rq_copy_to(Request* rq, size_t off, const void* src, size_t len);
// Calls fn for each segment from the current position until it returns false.
void blk_rq_for_each_segment(const Request* rq, bool (*fn)(void* base, uint32_t len, void* arg),
                             void* arg);

// ---- Cloning (a request of one queue carried out on another) ----
// Gives the clone (allocated on the target queue with the source's operation and flags) the
// source's position, length and special payload, and clones the source's bios from bs, sharing
// their data; bio_ctr runs for each clone bio (non-zero fails the preparation, which then frees
// what it made). 0, -ENOMEM or the constructor's result.
int blk_rq_prep_clone(Request* rq, Request* rq_src, BioSet* bs, unsigned int gfp,
                      int (*bio_ctr)(Bio* clone, Bio* src, void* data), void* data);
void blk_rq_unprep_clone(Request* rq);

// ---- Synchronous I/O on an opened block device (in-process users, FUSE, benchmarks) ----
// Reads or writes len bytes at sector (both multiples of the logical block size), split to the
// queue's limits; op is REQ_OP_READ or REQ_OP_WRITE, with REQ_* flags. 0 or -errno (the block
// status as an errno; -EINVAL unaligned, -EIO beyond the end, -EROFS writing a read-only disk).
// May sleep.
int blkdev_issue_rw(BlockDevice* bdev, unsigned int op, uint64_t sector, void* buf, size_t len);
int blkdev_issue_flush(BlockDevice* bdev);
int blkdev_issue_discard(BlockDevice* bdev, uint64_t sector, uint64_t nr_sects);

// ---- Asynchronous I/O on an opened block device (submitters that must not wait: FUSE) ----
// The work of blkdev_issue_rw, _flush and _discard, one piece (at most the queue's limit) at a
// time, with nothing waiting for it: blkdev_async_next sends the next piece, and `end` runs once
// that piece has ended (from its completion: an atomic context, possibly on another thread,
// possibly before blkdev_async_next returns) or, when no tag was free, once one may be. `end`
// only hands the work on; a thread then calls blkdev_async_next again while !complete.
struct BlkAsync {
  BlockDevice* bdev;
  unsigned int op;  // REQ_OP_READ, REQ_OP_WRITE (with REQ_* flags), REQ_OP_FLUSH, REQ_OP_DISCARD
  uint64_t sector;
  char* buf;        // reads and writes
  uint64_t len;     // bytes; 0 for a flush
  void (*end)(BlkAsync* a);
  void* owner;
  // Progress, as end finds it.
  uint64_t done;    // bytes completed
  int error;        // 0, or the -errno of the piece that failed
  bool complete;    // the last piece ended, or one failed: nothing more to send
  // khost's
  uint32_t piece;   // bytes of the piece in flight
  BlkTagWait tag_wait;
};
// Checks the work as the synchronous calls do (their -errno; len 0 for a read or write is
// -EINVAL) and prepares `a` for it: 0, and then blkdev_async_next sends the first piece.
int blkdev_async_init(BlkAsync* a, BlockDevice* bdev, unsigned int op, uint64_t sector, void* buf,
                      uint64_t len, void (*end)(BlkAsync* a), void* owner);
// Sends the next piece, or waits for a tag; a piece that cannot be sent sets error and complete.
// Each call is followed by exactly one run of end. Does not sleep (unless the queue's driver may
// sleep in its queue_rq).
void blkdev_async_next(BlkAsync* a);

// Waits until every completion raised so far has run (tests, shutdown).
void blk_mq_drain_completions();

}  // namespace kh
