// Bios, bio sets with a front pad, request cloning, and queue limits.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "blk_internal.h"
#include "khost/log.h"
#include "khost/mem.h"

namespace kh {

int bioset_init(BioSet* bs, unsigned int pool_size, unsigned int front_pad, int /*flags*/) {
  if (!bs) return -EINVAL;
  bs->pool_size = pool_size;
  // Rounds the pad up to a multiple of 8 so that the Bio placed right behind it stays aligned: 20
  // becomes 24, and 24 stays 24.
  bs->front_pad = (front_pad + 7) & ~7u;
  bs->live.store(0);
  bs->integrity_pool.store(nullptr);
  return 0;
}

void bioset_exit(BioSet* bs) {
  if (!bs) return;
  // Bios still in use are only reported, not freed. Each holds a pointer to the set and bio_put
  // writes to its counter, so they must be put before the set's memory goes away.
  if (bs->live.load() != 0)
    printk(KERN_WARNING, "blk: bio set freed with %lld bios in use",
           static_cast<long long>(bs->live.load()));
  kfree(bs->integrity_pool.exchange(nullptr));
}

// The pool stands for the payloads the kernel keeps ready: one small record per entry.
int bioset_integrity_create(BioSet* bs, int pool_size) {
  if (!bs || pool_size <= 0) return -EINVAL;
  // A set that already has its pool succeeds at once; a different pool_size on a later call does
  // not resize it.
  if (bs->integrity_pool.load(std::memory_order_acquire) != nullptr) return 0;
  constexpr size_t kPayloadRecord = 16;
  void* pool = kzalloc(size_t(pool_size) * kPayloadRecord, GFP_ATOMIC);
  if (!pool) return -ENOMEM;
  void* none = nullptr;
  // Of two callers racing here one installs its pool and the other frees its own; both report
  // success, since the set is ready either way.
  if (!bs->integrity_pool.compare_exchange_strong(none, pool, std::memory_order_acq_rel))
    kfree(pool);  // another caller created it meanwhile
  return 0;
}

bool bioset_integrity_ready(const BioSet* bs) {
  return bs && bs->integrity_pool.load(std::memory_order_acquire) != nullptr;
}

Bio* bio_alloc_bioset(unsigned int gfp, int nr_vecs, BioSet* bs) {
  if (!bs || nr_vecs < 0 || nr_vecs > 256) return nullptr;
  // Up to 4 vectors use the ones inside the Bio. A larger count, say 16, gets its array directly
  // behind the Bio in the same allocation.
  const size_t vecs = nr_vecs > 4 ? size_t(nr_vecs) : 0;
  // Pad, Bio and vectors are one block, so bio_put releases all of them with a single kfree of the
  // pad's start.
  const size_t size = bs->front_pad + sizeof(Bio) + vecs * sizeof(BioVec);
  auto* mem = static_cast<char*>(kzalloc(size, gfp & GFP_ATOMIC ? GFP_ATOMIC : GFP_KERNEL));
  if (!mem) return nullptr;
  auto* bio = reinterpret_cast<Bio*>(mem + bs->front_pad);
  bio->bi_pool = bs;
  bio->bi_max_vecs = static_cast<uint16_t>(nr_vecs > 4 ? nr_vecs : 4);
  bio->bi_io_vec = vecs ? reinterpret_cast<BioVec*>(bio + 1) : bio->bi_inline_vecs;
  bs->live.fetch_add(1, std::memory_order_relaxed);
  return bio;
}

void bio_put(Bio* bio) {
  // An embedded bio lives in its clone request and was never counted in the set, so there is
  // nothing to free or to subtract.
  if (!bio || bio->bi_embedded) return;
  if (!bio->bi_pool) {
    bio_free_mapped(bio);
    return;
  }
  // The counter is reached through the bio, so it must be lowered before the block that holds the
  // bio is freed.
  bio->bi_pool->live.fetch_sub(1, std::memory_order_relaxed);
  kfree(bio_front_pad(bio));
}

bool bio_add_kern(Bio* bio, void* base, uint32_t len) {
  // A clone made by blk_rq_prep_clone has bi_max_vecs 0 and is therefore always refused here,
  // which keeps it from writing into the vectors it shares with its source.
  if (bio->bi_vcnt >= bio->bi_max_vecs) return false;
  bio->bi_io_vec[bio->bi_vcnt++] = BioVec{base, len};
  bio->bi_size += len;
  return true;
}

void bio_endio(Bio* bio) {
  if (bio->bi_end_io) bio->bi_end_io(bio);
}

namespace {

// The clone request's own bio with its front pad zeroed, or null when the set's pad does not fit.
// Not counted in the set's live bios: it goes with the request.
Bio* clone_bio_in_request(Request* rq, BioSet* bs) {
  if (bs->front_pad > Request::kCloneBioPadMax) return nullptr;
  // The pad is placed to end where the bio begins, so the bio has the same offset in the area for
  // every pad size. With a pad of 24 the zeroing starts 24 bytes before the bio.
  unsigned char* pad = rq->clone_bio_area + Request::kCloneBioPadMax - bs->front_pad;
  std::memset(pad, 0, bs->front_pad + sizeof(Bio));
  auto* bio = reinterpret_cast<Bio*>(rq->clone_bio_area + Request::kCloneBioPadMax);
  bio->bi_pool = bs;
  bio->bi_embedded = 1;
  bio->bi_io_vec = bio->bi_inline_vecs;
  return bio;
}

}  // namespace

// Builds one clone per source bio and links them to rq in the source's order. On failure every
// clone made so far is released and rq is left with an empty list. The clones borrow the source's
// vectors, so those must outlive them.
int blk_rq_prep_clone(Request* rq, Request* rq_src, BioSet* bs, unsigned int gfp,
                      int (*bio_ctr)(Bio*, Bio*, void*), void* data) {
  if (!bs) return -EINVAL;
  for (Bio* src = rq_src->bio; src; src = src->bi_next) {
    // The request has room for one embedded bio, so only the first source bio may use it, and only
    // while rq has no bio yet. The others, or a pad too large for the area, fall back to the set.
    Bio* clone = src == rq_src->bio && !rq->bio ? clone_bio_in_request(rq, bs) : nullptr;
    if (!clone) clone = bio_alloc_bioset(gfp, 0, bs);
    if (!clone) {
      blk_rq_unprep_clone(rq);
      return -ENOMEM;
    }
    // The clone shares the source's data and starts where the source stands now.
    clone->bi_sector = src->bi_sector;
    clone->bi_size = src->bi_size;
    clone->bi_opf = src->bi_opf;
    clone->bi_io_vec = src->bi_io_vec;
    clone->bi_vcnt = src->bi_vcnt;
    // The index and the bytes done within the current vector are copied too, so a partly completed
    // source is cloned from where it stands and not from its first vector.
    clone->bi_idx = src->bi_idx;
    clone->bi_bvec_done = src->bi_bvec_done;
    clone->bi_max_vecs = 0;
    if (bio_ctr) {
      int rc = bio_ctr(clone, src, data);
      if (rc != 0) {
        // This clone is not linked to rq yet, so the unprep call below would not find it; it has
        // to be put on its own.
        bio_put(clone);
        blk_rq_unprep_clone(rq);
        return rc;
      }
    }
    if (rq->biotail)
      rq->biotail->bi_next = clone;
    else
      rq->bio = clone;
    rq->biotail = clone;
  }
  rq->__sector = blk_rq_pos(rq_src);
  rq->__data_len = blk_rq_bytes(rq_src);
  rq->clone_bytes = blk_rq_bytes(rq_src);
  rq->special = rq_src->special;
  return 0;
}

void blk_rq_unprep_clone(Request* rq) {
  while (Bio* bio = rq->bio) {
    // The list head moves on before the put, because the put may free the bio and its bi_next with
    // it. On an empty list the function only clears biotail, so calling it again does nothing
    // more.
    rq->bio = bio->bi_next;
    bio->bi_next = nullptr;
    bio_put(bio);
  }
  rq->biotail = nullptr;
}

void blk_set_default_limits(QueueLimits* lim) {
  // Limits not set below stay 0, among them the discard, write-same and write-zeroes sizes, until
  // the driver or blk_stack_limits fills them in.
  std::memset(lim, 0, sizeof(*lim));
  lim->max_hw_sectors = 2560;  // 1280 KiB
  lim->max_sectors = 2560;
  lim->max_segment_size = 65536;
  lim->max_segments = 128;
  lim->max_discard_segments = 1;
  lim->logical_block_size = 512;
  lim->physical_block_size = 512;
  lim->io_min = 512;
}

namespace {

// Zero stands for "no limit given", so it must not win as the smaller value: 0 and 128 give 128,
// while 2560 and 1024 give 1024.
template <class T>
T min_nonzero(T a, T b) {
  if (!a) return b;
  if (!b) return a;
  return a < b ? a : b;
}

}  // namespace

// Narrows the upper device's limits t by those of one lower device b. Results accumulate in t, so
// it can be called once for each lower device. A return of -1 reports misalignment, but t has been
// merged all the same.
int blk_stack_limits(QueueLimits* t, const QueueLimits* b, uint64_t start) {
  t->max_sectors = min_nonzero(t->max_sectors, b->max_sectors);
  t->max_hw_sectors = min_nonzero(t->max_hw_sectors, b->max_hw_sectors);
  // Plain minimum here: 0 means the operation is not offered, so a 0 on either side keeps it off
  // for the stacked device.
  t->max_write_same_sectors = std::min(t->max_write_same_sectors, b->max_write_same_sectors);
  t->max_write_zeroes_sectors = std::min(t->max_write_zeroes_sectors, b->max_write_zeroes_sectors);
  t->max_segments = min_nonzero(t->max_segments, b->max_segments);
  t->max_discard_segments = min_nonzero(t->max_discard_segments, b->max_discard_segments);
  t->max_segment_size = min_nonzero(t->max_segment_size, b->max_segment_size);
  t->misaligned |= b->misaligned;
  t->logical_block_size = std::max(t->logical_block_size, b->logical_block_size);
  t->physical_block_size = std::max(t->physical_block_size, b->physical_block_size);
  t->io_min = std::max(t->io_min, b->io_min);
  t->io_opt = std::max(t->io_opt, b->io_opt);
  t->chunk_sectors = min_nonzero(t->chunk_sectors, b->chunk_sectors);
  int ret = 0;
  const uint64_t align =
      (start + b->alignment_offset) % (b->physical_block_size ? b->physical_block_size : 512);
  // Tests the physical block size already merged above. With start 512, offset 0 and 4096-byte
  // blocks the remainder is 512, so t is marked misaligned; with an offset of 3584 the sum is 4096
  // and the remainder 0.
  if (align != 0 && t->physical_block_size > 512) {
    t->misaligned = 1;
    ret = -1;
  }
  // A lower device without discard leaves t's discard limits as they are instead of clearing them.
  if (b->discard_granularity) {
    t->max_discard_sectors = min_nonzero(t->max_discard_sectors, b->max_discard_sectors);
    t->max_hw_discard_sectors = min_nonzero(t->max_hw_discard_sectors, b->max_hw_discard_sectors);
    t->discard_granularity = std::max(t->discard_granularity, b->discard_granularity);
    t->discard_alignment = b->discard_alignment;
  }
  if (b->zoned) t->zoned = b->zoned;
  return ret;
}

}  // namespace kh
