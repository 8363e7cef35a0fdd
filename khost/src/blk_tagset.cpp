// Tag sets: per hardware queue, a lock-free bitmap of tags and the requests made for them in
// blocks on first use.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "blk_internal.h"
#include "khost/context.h"

namespace kh {

// Hands out request tags and builds the request memory behind them. A tag is claimed by setting
// its bit in an atomic word, starting at a word chosen by processor, and giving it back clears the
// bit and wakes waiters. Requests are built a block at a time under a mutex and published through
// an atomic pointer. Allocating a set makes one such structure per hardware queue; freeing it
// tears down the blocks through the driver's exit hook before the structures go.
void Tags::init_bitmap() {
  // Words narrow enough that every processor can have one of its own, down to 8 tags per word.
  const unsigned int cpus = std::min(num_possible_cpus(), 64u);
  // Depth 256 with 4 processors keeps 64 tags per word and gives 4 words. Depth 128 with 16
  // processors narrows to 8 tags per word and gives 16 words.
  word_shift = 6;
  while (word_shift > 3 && (depth >> word_shift) < cpus) --word_shift;
  words = (depth + (1u << word_shift) - 1) >> word_shift;
  bitmap = std::make_unique<TagWord[]>(words);
}

int Tags::get(unsigned int cpu) {
  const unsigned int per_word = 1u << word_shift;
  // Processors start at different words where possible, so that they seldom contend for one; the
  // loop then wraps round through the others.
  const unsigned int start = cpu % words;
  for (unsigned int i = 0; i < words; ++i) {
    unsigned int w = start + i;
    if (w >= words) w -= words;
    const unsigned int first = w << word_shift;
    // The last word may be partly used: depth 100 with 64-bit words leaves 36 valid bits in word
    // 1.
    const unsigned int bits_in_word = std::min(per_word, depth - first);
    // Shifting a 64-bit value by 64 is undefined, so a full word needs its own case.
    const uint64_t valid = bits_in_word == 64 ? ~0ull : ((1ull << bits_in_word) - 1);
    std::atomic<uint64_t>& word = bitmap[w].bits;
    uint64_t cur = word.load(std::memory_order_relaxed);
    while ((cur & valid) != valid) {
      const unsigned int bit = __builtin_ctzll(~cur & valid);
      const uint64_t mask = 1ull << bit;
      // fetch_or returns the value before the change. If the bit was already set, another thread
      // won it, and the fresh value serves for the next try. Acquire pairs with the release in
      // put, so the new owner sees the last owner's writes.
      cur = word.fetch_or(mask, std::memory_order_acquire);
      if (!(cur & mask)) return static_cast<int>(first + bit);
    }
  }
  return -1;
}

void Tags::put(unsigned int tag) {
  // With 16 tags per word, tag 37 is bit 5 of word 2.
  const uint64_t mask = 1ull << (tag & ((1u << word_shift) - 1));
  bitmap[tag >> word_shift].bits.fetch_and(~mask, std::memory_order_release);
  if (waiters.load(std::memory_order_seq_cst) > 0) {
    // One tag came free, so one queued callback is taken, while the sleeping threads are all woken
    // to compete for it.
    wake_async(false);
    wq.wake_up_all();
  }
}

void Tags::add_async(BlkTagWait* w) {
  std::lock_guard<SpinLock> g(async_lock);
  // Waits are appended at the tail and taken from the head, so the longest waiting one is called
  // first.
  w->next = nullptr;
  if (async_tail)
    async_tail->next = w;
  else
    async_head = w;
  async_tail = w;
  waiters.fetch_add(1, std::memory_order_seq_cst);
}

bool Tags::remove_async(BlkTagWait* w) {
  std::lock_guard<SpinLock> g(async_lock);
  BlkTagWait* prev = nullptr;
  for (BlkTagWait* at = async_head; at; prev = at, at = at->next) {
    if (at != w) continue;
    (prev ? prev->next : async_head) = w->next;
    if (async_tail == w) async_tail = prev;
    waiters.fetch_sub(1, std::memory_order_seq_cst);
    return true;
  }
  // False also means that wake_async has already detached the wait, so its callback has run or is
  // about to, and the caller must not assume it was cancelled.
  return false;
}

void Tags::wake_async(bool all) {
  BlkTagWait* list;
  {
    std::lock_guard<SpinLock> g(async_lock);
    list = async_head;
    if (!list) return;
    BlkTagWait* last = list;
    int n = 1;
    if (all) {
      while (last->next) last = last->next, ++n;
    }
    // Cuts off the front of the list, either one wait or the whole of it, and lowers the count
    // under the same lock.
    async_head = last->next;
    if (!async_head) async_tail = nullptr;
    last->next = nullptr;
    waiters.fetch_sub(n, std::memory_order_seq_cst);
  }
  // Outside the lock: fn may queue its wait again on another hardware queue.
  while (list) {
    // Read before the callback, because queuing the wait again overwrites its next pointer.
    BlkTagWait* next = list->next;
    list->fn(list);
    list = next;
  }
}

int Tags::make_block(unsigned int tag) {
  const unsigned int b = tag / kTagsBlock;
  std::lock_guard<std::mutex> g(block_mu);
  // Another thread may have built the block while this one waited for the mutex.
  if (blocks[b].load(std::memory_order_acquire)) return 0;
  const unsigned int first = b * kTagsBlock;
  const unsigned int n = std::min(kTagsBlock, depth - first);
  char* mem = static_cast<char*>(
      ::operator new(rq_size * n, std::align_val_t(64), std::nothrow));
  if (!mem) return -ENOMEM;
  // Clears the driver's private area too, which the Request constructor does not reach.
  std::memset(mem, 0, rq_size * n);
  for (unsigned int i = 0; i < n; ++i) {
    auto* rq = new (mem + size_t(i) * rq_size) Request();
    rq->tag = static_cast<int>(first + i);
    rq->hctx_idx = static_cast<uint16_t>(hctx_idx);
    if (set->ops->init_request &&
        set->ops->init_request(set, rq, hctx_idx, set->numa_node < 0 ? 0 : set->numa_node) != 0) {
      // Undo the requests of this block made so far.
      for (unsigned int j = 0; j < i; ++j) {
        auto* done = reinterpret_cast<Request*>(mem + size_t(j) * rq_size);
        if (set->ops->exit_request) set->ops->exit_request(set, done, hctx_idx);
        done->~Request();
      }
      // This request's own init_request failed, so it is destroyed without exit_request.
      rq->~Request();
      ::operator delete(mem, std::align_val_t(64));
      return -ENOMEM;
    }
  }
  // Published only once each request is built, so a reader that loads the pointer with acquire
  // never sees a half-made block.
  blocks[b].store(mem, std::memory_order_release);
  return 0;
}

void Tags::free_blocks() {
  for (unsigned int b = 0; b * kTagsBlock < depth; ++b) {
    // Taking the pointer out leaves null behind, so a second call finds nothing to free.
    char* mem = blocks[b].exchange(nullptr);
    if (!mem) continue;
    const unsigned int n = std::min(kTagsBlock, depth - b * kTagsBlock);
    for (unsigned int i = 0; i < n; ++i) {
      auto* rq = reinterpret_cast<Request*>(mem + size_t(i) * rq_size);
      if (set->ops->exit_request) set->ops->exit_request(set, rq, hctx_idx);
      rq->~Request();
    }
    ::operator delete(mem, std::align_val_t(64));
  }
}

size_t Tags::blocks_made() const {
  size_t n = 0;
  for (unsigned int b = 0; b * kTagsBlock < depth; ++b)
    if (blocks[b].load(std::memory_order_acquire)) ++n;
  return n;
}

int blk_mq_alloc_tag_set(TagSet* set) {
  might_sleep("blk_mq_alloc_tag_set");
  // A depth of at least 1 also guarantees at least one bitmap word, which get needs for its
  // modulo.
  if (!set || !set->ops || !set->ops->queue_rq || set->nr_hw_queues == 0 ||
      set->queue_depth == 0 || set->queue_depth > 10240 || set->nr_hw_queues > 1024)
    return -EINVAL;
  auto impl = std::make_unique<TagSet::Impl>();
  // The private area follows the request, aligned for any type the driver keeps there.
  const size_t rq_size = (sizeof(Request) + set->cmd_size + 63) & ~size_t(63);
  for (unsigned int h = 0; h < set->nr_hw_queues; ++h) {
    auto t = std::make_unique<Tags>();
    t->depth = set->queue_depth;
    t->rq_size = rq_size;
    t->set = set;
    t->hctx_idx = h;
    t->init_bitmap();
    const unsigned int nblocks = (t->depth + kTagsBlock - 1) / kTagsBlock;
    t->blocks = std::make_unique<std::atomic<char*>[]>(nblocks);
    for (unsigned int b = 0; b < nblocks; ++b) t->blocks[b].store(nullptr);
    impl->tags.push_back(std::move(t));
  }
  // The first block is made now, so that a driver whose requests cannot be set up learns it
  // when it makes the tag set, not at its first I/O.
  if (int rc = impl->tags[0]->make_block(0); rc != 0) return rc;
  // Handed over only on success; on failure the unique_ptr frees the structures and set->impl is
  // left as it was.
  set->impl = impl.release();
  return 0;
}

size_t blk_mq_tag_set_memory(const TagSet* set, TagSetMemory* out) {
  TagSetMemory m{};
  if (set && set->impl) {
    m.tags_bytes = sizeof(TagSet::Impl);
    for (const auto& t : set->impl->tags) {
      const unsigned int nblocks = (t->depth + kTagsBlock - 1) / kTagsBlock;
      m.tags_bytes += sizeof(Tags) + t->words * sizeof(TagWord) + nblocks * sizeof(char*);
      const size_t made = t->blocks_made();
      m.requests += static_cast<unsigned int>(std::min<size_t>(made * kTagsBlock, t->depth));
      m.requests_bytes += made * kTagsBlock * t->rq_size;
    }
  }
  if (out) *out = m;
  return m.tags_bytes + m.requests_bytes;
}

void blk_mq_free_tag_set(TagSet* set) {
  if (!set || !set->impl) return;
  // The exit hooks are reached through set->ops, so the driver's operations must still be valid
  // here.
  for (auto& t : set->impl->tags) t->free_blocks();
  std::unique_ptr<TagSet::Impl> owned(set->impl);
  set->impl = nullptr;
}

}  // namespace kh
