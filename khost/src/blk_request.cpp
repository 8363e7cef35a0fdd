// Requests: allocation with a tag, data mapping, start, completion, partial and full end, and
// the synchronous and asynchronous execution helpers.
#include <cerrno>
#include <cstring>
#include <utility>

#include "blk_internal.h"
#include "wake_word.h"
#include "khost/clock.h"
#include "khost/context.h"
#include "khost/mem.h"

namespace kh {
namespace {

void mapped_bio_end(Bio* bio) { bio_free_mapped(bio); }

void reset_request(Request* rq, RequestQueue* q, HwQueue* hctx, unsigned int op,
                   unsigned int cpu) {
  rq->q = q;
  rq->mq_hctx = hctx;
  rq->cmd_flags = op;
  rq->rq_flags = 0;
  rq->__sector = ~0ull;
  rq->__data_len = 0;
  rq->bio = rq->biotail = nullptr;
  rq->rq_disk = nullptr;
  rq->start_time_ns = blk_time_ns();
  rq->timeout = 0;
  rq->end_io = nullptr;
  rq->end_io_data = nullptr;
  rq->special = nullptr;
  rq->status = BLK_STS_OK;
  rq->scsi.cmd = rq->scsi.__cmd;
  std::memset(rq->scsi.__cmd, 0, sizeof(rq->scsi.__cmd));
  rq->scsi.cmd_len = 0;
  rq->scsi.result = 0;
  rq->scsi.sense_len = 0;
  rq->scsi.resid_len = 0;
  rq->scsi.retries = 0;
  rq->scsi.sense = rq->scsi.sense_buf;
  rq->nvme.cmd = &rq->nvme.cmd_buf;
  rq->nvme.status = 0;
  rq->nvme.result = 0;
  rq->nvme.retries = 0;
  rq->nvme.flags = 0;
  std::memset(&rq->nvme.cmd_buf, 0, sizeof(rq->nvme.cmd_buf));
  rq->deadline_ns = 0;
  rq->queuelist = nullptr;
  rq->done_next = nullptr;
  rq->alloc_cpu = cpu;
  rq->clone_bytes = 0;
  // Free for blk_rq_map_kern, which clears the whole bio when it takes it.
  rq->inline_bio.bi_end_io = nullptr;
}

// Wakes a synchronous executor: with no system call when it has not gone to sleep (its request
// completed on its own thread, or while it spun briefly).
struct SyncWait {
  DoneWord done;
  blk_status_t status = BLK_STS_OK;
};

void end_sync_rq(Request* rq, blk_status_t status) {
  auto* w = static_cast<SyncWait*>(rq->end_io_data);
  w->status = status;
  w->done.set();  // the executor may return at once: w is not touched after this
}

}  // namespace

void* blk_mq_rq_to_pdu(Request* rq) { return rq + 1; }
Request* blk_mq_rq_from_pdu(void* pdu) { return static_cast<Request*>(pdu) - 1; }

unsigned int blk_rq_count_bios(const Request* rq) {
  unsigned int n = 0;
  for (const Bio* b = rq->bio; b; b = b->bi_next) ++n;
  return n;
}

namespace {

// Allocation: with `wait`, a missing tag queues it (blk_get_request_or_wait); otherwise a missing
// tag gives -EAGAIN (BLK_MQ_REQ_NOWAIT) or is waited for.
Request* alloc_request(RequestQueue* q, unsigned int op, unsigned int flags, BlkTagWait* wait,
                       int* err) {
  auto fail = [&](int e) -> Request* {
    if (err) *err = e;
    return nullptr;
  };
  if (!q || !q->mq) return fail(-EINVAL);
  // The retry after a wait takes its tag where it waited (the thread it runs on may map to
  // another hardware queue, whose tags need not be the ones given back).
  HwQueue* waited = wait ? std::exchange(wait->hctx, nullptr) : nullptr;
  if (blk_queue_dying(q)) return fail(-ENODEV);
  const unsigned int cpu = smp_processor_id();
  HwQueue* hctx = waited ? waited : hctx_for_cpu(q, cpu);
  Tags* t = hctx->impl->tags;
  std::atomic<int>& usage = queue_slot(q, cpu).usage;
  // Counted before the second look at the dying flag: blk_cleanup_queue sets the flag before it
  // sums the counts, so either it sees this request or this sees the flag.
  usage.fetch_add(1, std::memory_order_seq_cst);
  auto undo = [&](int e) {
    usage.fetch_sub(1, std::memory_order_acq_rel);
    return fail(e);
  };
  if (blk_queue_dying(q)) return undo(-ENODEV);
  int tag = t->get(cpu);
  if (tag < 0 && wait) {
    // Queued first, then looked at again: a tag given back in between either is seen here or
    // finds the wait queued. Once queued, the wait belongs to whoever takes it out.
    wait->hctx = hctx;
    t->add_async(wait);
    tag = t->get(cpu);
    if (tag < 0 && !blk_queue_dying(q)) return undo(-EAGAIN);
    if (!t->remove_async(wait)) {
      // A give-back (or the queue's death) took the wait: its fn runs, and the retry finds the
      // tag or the dying queue then.
      if (tag >= 0) t->put(static_cast<unsigned>(tag));
      return undo(-EAGAIN);
    }
    wait->hctx = nullptr;
    if (tag < 0) return undo(-ENODEV);  // the queue began dying after the wait was queued
  } else if (tag < 0) {
    if (flags & BLK_MQ_REQ_NOWAIT) return undo(-EAGAIN);
    might_sleep("blk_get_request");
    t->waiters.fetch_add(1, std::memory_order_seq_cst);
    t->wq.wait([&] { return blk_queue_dying(q) || (tag = t->get(cpu)) >= 0; });
    blk_time_forget();
    t->waiters.fetch_sub(1, std::memory_order_seq_cst);
    if (tag < 0) return undo(-ENODEV);
  }
  Request* rq = t->at(static_cast<unsigned>(tag));
  if (!rq) {
    if (t->make_block(static_cast<unsigned>(tag)) != 0) {
      t->put(static_cast<unsigned>(tag));
      return undo(-ENOMEM);
    }
    rq = t->at(static_cast<unsigned>(tag));
  }
  reset_request(rq, q, hctx, op, cpu);
  rq->state.store(RQ_IDLE, std::memory_order_release);
  if (err) *err = 0;
  return rq;
}

}  // namespace

Request* blk_mq_alloc_request(RequestQueue* q, unsigned int op, unsigned int flags, int* err) {
  return alloc_request(q, op, flags, nullptr, err);
}

Request* blk_get_request(RequestQueue* q, unsigned int op, unsigned int flags, int* err) {
  Request* rq = blk_mq_alloc_request(q, op, flags, err);
  if (rq && q->tag_set->ops->initialize_rq_fn) q->tag_set->ops->initialize_rq_fn(rq);
  return rq;
}

Request* blk_get_request_or_wait(RequestQueue* q, unsigned int op, BlkTagWait* wait, int* err) {
  if (!wait) {
    if (err) *err = -EINVAL;
    return nullptr;
  }
  Request* rq = alloc_request(q, op, 0, wait, err);
  if (rq && q->tag_set->ops->initialize_rq_fn) q->tag_set->ops->initialize_rq_fn(rq);
  return rq;
}

void blk_mq_free_request(Request* rq) {
  RequestQueue* q = rq->q;
  HwQueue* hctx = rq->mq_hctx;
  // Data the block layer mapped goes with the request; bios of other owners stay theirs.
  for (Bio* b = rq->bio; b;) {
    Bio* next = b->bi_next;
    if (b->bi_end_io == mapped_bio_end) bio_free_mapped(b);
    b = next;
  }
  rq->bio = rq->biotail = nullptr;
  rq->state.store(RQ_FREE, std::memory_order_release);
  hctx->impl->tags->put(static_cast<unsigned>(rq->tag));
  if (hctx->impl->restart.load(std::memory_order_seq_cst) &&
      hctx->impl->restart.exchange(false))
    worker_schedule(q, kWorkRun);
  // Last touch of the queue: blk_cleanup_queue may free it once the counts reach zero.
  queue_slot(q, smp_processor_id()).usage.fetch_sub(1, std::memory_order_acq_rel);
}

void blk_put_request(Request* rq) { blk_mq_free_request(rq); }

void bio_free_mapped(Bio* bio) {
  if (bio->bi_pool == nullptr && bio->bi_max_vecs == 0xffff) return;  // a request's inline bio
  kfree(bio);
}

int blk_rq_map_kern(RequestQueue* q, Request* rq, void* kbuf, unsigned int len,
                    unsigned int gfp) {
  if (!kbuf || len == 0 || uint64_t(len) > uint64_t(q->limits.max_hw_sectors) << 9)
    return -EINVAL;
  Bio* bio;
  if (!rq->bio && rq->inline_bio.bi_end_io == nullptr) {
    bio = &rq->inline_bio;
    std::memset(bio, 0, sizeof(*bio));
    bio->bi_max_vecs = 0xffff;  // marks the inline bio: never freed
  } else {
    bio = static_cast<Bio*>(kzalloc(sizeof(Bio), gfp & GFP_ATOMIC ? GFP_ATOMIC : GFP_KERNEL));
    if (!bio) return -ENOMEM;
  }
  bio->bi_io_vec = bio->bi_inline_vecs;
  bio->bi_inline_vecs[0] = BioVec{kbuf, len};
  bio->bi_vcnt = 1;
  bio->bi_size = len;
  bio->bi_opf = rq->cmd_flags;
  bio->bi_sector = rq->__sector == ~0ull ? 0 : rq->__sector + (rq->__data_len >> 9);
  bio->bi_end_io = mapped_bio_end;
  if (rq->biotail)
    rq->biotail->bi_next = bio;
  else
    rq->bio = bio;
  rq->biotail = bio;
  rq->__data_len += len;
  return 0;
}

void blk_rq_set_range(Request* rq, uint64_t sector, uint32_t bytes) {
  rq->__sector = sector;
  rq->__data_len = bytes;
}

void blk_mq_start_request(Request* rq) {
  RequestQueue* q = rq->q;
  const uint64_t now = blk_time_ns();
  rq->start_time_ns = now;
  if (!rq->timeout) rq->timeout = q->rq_timeout;
  rq->deadline_ns = add_sat(now, ticks_to_ns(rq->timeout));
  rq->rq_flags |= RQF_STARTED;
  rq->rq_flags &= ~RQF_TIMED_OUT;
  rq->state.store(RQ_IN_FLIGHT, std::memory_order_release);
  timeout_arm(q, rq->deadline_ns);
}

bool blk_mq_complete_request(Request* rq) {
  int s = rq->state.load(std::memory_order_acquire);
  for (;;) {
    if (s != RQ_IN_FLIGHT && s != RQ_TIMING_OUT) return false;
    if (rq->state.compare_exchange_weak(s, RQ_COMPLETE, std::memory_order_acq_rel)) break;
  }
  completion_raise(rq);
  return true;
}

bool blk_mq_complete_request_status(Request* rq, blk_status_t status) {
  rq->status = status;
  return blk_mq_complete_request(rq);
}

void bio_advance(Bio* bio, uint32_t bytes) {
  if (bytes > bio->bi_size) bytes = bio->bi_size;
  bio->bi_size -= bytes;
  bio->bi_sector += bytes >> 9;
  while (bytes && bio->bi_idx < bio->bi_vcnt) {
    const uint32_t left = bio->bi_io_vec[bio->bi_idx].len - bio->bi_bvec_done;
    if (bytes < left) {
      bio->bi_bvec_done += bytes;
      return;
    }
    bytes -= left;
    ++bio->bi_idx;
    bio->bi_bvec_done = 0;
  }
}

bool blk_update_request(Request* rq, blk_status_t status, unsigned int nr_bytes) {
  if (!rq->bio) {
    const uint32_t n = nr_bytes < rq->__data_len ? nr_bytes : rq->__data_len;
    rq->__data_len -= n;
    if (rq->__sector != ~0ull) rq->__sector += n >> 9;
    return rq->__data_len != 0;
  }
  uint32_t total = 0;
  while (rq->bio && nr_bytes) {
    Bio* bio = rq->bio;
    const uint32_t n = bio->bi_size < nr_bytes ? bio->bi_size : nr_bytes;
    if (status) bio->bi_status = status;
    bio_advance(bio, n);
    nr_bytes -= n;
    total += n;
    if (bio->bi_size == 0) {
      rq->bio = bio->bi_next;
      if (!rq->bio) rq->biotail = nullptr;
      bio->bi_next = nullptr;
      bio_endio(bio);
    }
  }
  // A zero-length bio left at the head (nothing more to move) ends with the request.
  while (rq->bio && rq->bio->bi_size == 0) {
    Bio* bio = rq->bio;
    rq->bio = bio->bi_next;
    if (!rq->bio) rq->biotail = nullptr;
    bio->bi_next = nullptr;
    if (status) bio->bi_status = status;
    bio_endio(bio);
  }
  if (!rq->bio) {
    rq->__data_len = 0;
    return false;
  }
  rq->__data_len = total < rq->__data_len ? rq->__data_len - total : 0;
  if (rq->__sector != ~0ull) rq->__sector += total >> 9;
  return true;
}

void __blk_mq_end_request(Request* rq, blk_status_t status) {
  rq->state.store(RQ_IDLE, std::memory_order_release);
  if (rq->end_io)
    rq->end_io(rq, status);
  else
    blk_mq_free_request(rq);
}

void blk_mq_end_request(Request* rq, blk_status_t status) {
  blk_update_request(rq, status, blk_rq_bytes(rq) ? blk_rq_bytes(rq) : ~0u);
  __blk_mq_end_request(rq, status);
}

void blk_execute_rq_nowait(RequestQueue* q, Gendisk* disk, Request* rq, bool at_head,
                           rq_end_io_fn* done) {
  rq->rq_disk = disk;
  rq->end_io = done;
  if (blk_queue_dying(q)) {
    rq->rq_flags |= RQF_QUIET;
    blk_mq_end_request(rq, BLK_STS_IOERR);
    return;
  }
  if (q->tag_set->flags & BLK_MQ_F_BLOCKING) {
    queue_insert_and_run(rq, at_head);  // its queue_rq may sleep
    return;
  }
  // A device that answers inside queue_rq (and a stacked queue whose clone it answers) completes
  // on this thread once the dispatch is over and the queue is no longer touched, as a soft
  // interrupt runs at interrupt exit on the processor that rang the doorbell: no completion
  // thread is woken. So `done` may run before this call returns, as it may on another processor
  // in the kernel. A submitter holding a spin lock keeps the completion threads.
  LocalCompletionScope local;
  queue_insert_and_run(rq, at_head);
}

blk_status_t blk_execute_rq(RequestQueue* q, Gendisk* disk, Request* rq, bool at_head) {
  might_sleep("blk_execute_rq");
  SyncWait w;
  rq->end_io_data = &w;
  blk_execute_rq_nowait(q, disk, rq, at_head, end_sync_rq);
  blk_time_forget();
  w.done.wait();
  return w.status;
}

blk_status_t blk_insert_cloned_request(RequestQueue* q, Request* rq) {
  if (rq->q != q || blk_queue_dying(q)) return BLK_STS_IOERR;
  const unsigned int op = req_op(rq);
  if (op != REQ_OP_DISCARD && op != REQ_OP_WRITE_ZEROES && op != REQ_OP_SECURE_ERASE &&
      uint64_t(blk_rq_bytes(rq)) > uint64_t(q->limits.max_sectors) << 9)
    return BLK_STS_IOERR;
  HwQueue* hctx = rq->mq_hctx;
  std::atomic<int>& dispatching = queue_slot(q, smp_processor_id()).dispatching;
  dispatching.fetch_add(1, std::memory_order_seq_cst);
  if (q->queue_flags.load() & ((1ul << QUEUE_FLAG_QUIESCED) | (1ul << QUEUE_FLAG_STOPPED))) {
    dispatching.fetch_sub(1, std::memory_order_release);
    return BLK_STS_RESOURCE;
  }
  const QueueData bd{rq, true};
  blk_status_t st;
  if (q->tag_set->flags & BLK_MQ_F_BLOCKING) {
    st = q->tag_set->ops->queue_rq(hctx, &bd);
  } else {
    AtomicSection atomic;
    DispatchTimeScope time;
    st = q->tag_set->ops->queue_rq(hctx, &bd);
  }
  dispatching.fetch_sub(1, std::memory_order_release);
  if (st != BLK_STS_OK) {
    rq->state.store(RQ_IDLE, std::memory_order_release);
    rq->rq_flags &= ~RQF_STARTED;
  }
  return st;
}

namespace {

// Walks the request's data from byte `off` for at most `len` bytes; copy(segment, done, n) moves
// n bytes between a segment and the caller's buffer at `done`. Returns the bytes walked.
template <class Copy>
size_t walk_data(const Request* rq, size_t off, size_t len, Copy copy) {
  size_t done = 0;
  for (const Bio* b = rq->bio; b && done < len; b = b->bi_next) {
    uint32_t skip = b->bi_bvec_done;
    uint32_t left = b->bi_size;
    for (uint16_t i = b->bi_idx; i < b->bi_vcnt && left && done < len; ++i) {
      char* base = static_cast<char*>(b->bi_io_vec[i].base) + skip;
      uint32_t seg = b->bi_io_vec[i].len - skip;
      skip = 0;
      if (seg > left) seg = left;
      left -= seg;
      if (off >= seg) {
        off -= seg;
        continue;
      }
      size_t n = seg - off;
      if (n > len - done) n = len - done;
      copy(base + off, done, n);
      done += n;
      off = 0;
    }
  }
  return done;
}

}  // namespace

size_t blk_rq_copy_from(const Request* rq, size_t off, void* dst, size_t len) {
  auto* out = static_cast<char*>(dst);
  return walk_data(rq, off, len, [out](const char* seg, size_t done, size_t n) {
    std::memcpy(out + done, seg, n);
  });
}

size_t blk_rq_copy_to(Request* rq, size_t off, const void* src, size_t len) {
  auto* in = static_cast<const char*>(src);
  return walk_data(rq, off, len, [in](char* seg, size_t done, size_t n) {
    std::memcpy(seg, in + done, n);
  });
}

void blk_rq_for_each_segment(const Request* rq, bool (*fn)(void*, uint32_t, void*), void* arg) {
  for (const Bio* b = rq->bio; b; b = b->bi_next) {
    uint32_t skip = b->bi_bvec_done;
    uint32_t left = b->bi_size;
    for (uint16_t i = b->bi_idx; i < b->bi_vcnt && left; ++i) {
      uint32_t seg = b->bi_io_vec[i].len - skip;
      if (seg > left) seg = left;
      if (!fn(static_cast<char*>(b->bi_io_vec[i].base) + skip, seg, arg)) return;
      left -= seg;
      skip = 0;
    }
  }
}

const char* blk_status_name(blk_status_t s) {
  static const char* const kNames[] = {"ok",      "not supported", "timeout",  "no space",
                                       "transport", "target",      "nexus",    "medium",
                                       "protection", "resource",   "I/O error", "dm requeue",
                                       "again",   "device resource"};
  return s < sizeof(kNames) / sizeof(kNames[0]) ? kNames[s] : "unknown";
}

int blk_status_to_errno(blk_status_t s) {
  switch (s) {
    case BLK_STS_OK: return 0;
    case BLK_STS_NOTSUPP: return -EOPNOTSUPP;
    case BLK_STS_TIMEOUT: return -ETIMEDOUT;
    case BLK_STS_NOSPC: return -ENOSPC;
    case BLK_STS_TRANSPORT: return -ENOLINK;
    case BLK_STS_TARGET: return -EREMOTEIO;
    case BLK_STS_NEXUS: return -EBADE;
    case BLK_STS_MEDIUM: return -ENODATA;
    case BLK_STS_PROTECTION: return -EILSEQ;
    case BLK_STS_RESOURCE: return -ENOMEM;
    case BLK_STS_DEV_RESOURCE: return -EBUSY;
    case BLK_STS_AGAIN: return -EAGAIN;
    default: return -EIO;
  }
}

}  // namespace kh
