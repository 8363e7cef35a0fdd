// Tag sets: per hardware queue, a lock-free bitmap of tags and the requests preallocated for them.
#include <cerrno>
#include <cstring>
#include <new>

#include "blk_internal.h"
#include "khost/context.h"

namespace kh {

int Tags::get() {
  const unsigned int start = hint.load(std::memory_order_relaxed) % words;
  for (unsigned int i = 0; i < words; ++i) {
    const unsigned int w = (start + i) % words;
    const unsigned int bits_in_word = (w == words - 1 && depth % 64) ? depth % 64 : 64;
    const uint64_t valid = bits_in_word == 64 ? ~0ull : ((1ull << bits_in_word) - 1);
    uint64_t cur = bitmap[w].load(std::memory_order_relaxed);
    while ((cur & valid) != valid) {
      const unsigned int bit = __builtin_ctzll(~cur & valid);
      const uint64_t mask = 1ull << bit;
      cur = bitmap[w].fetch_or(mask, std::memory_order_acquire);
      if (!(cur & mask)) {
        hint.store(w, std::memory_order_relaxed);
        return static_cast<int>(w * 64 + bit);
      }
    }
  }
  return -1;
}

void Tags::put(unsigned int tag) {
  bitmap[tag / 64].fetch_and(~(1ull << (tag % 64)), std::memory_order_release);
  if (waiters.load(std::memory_order_seq_cst) > 0) wq.wake_up_all();
}

namespace {

void free_tags(TagSet* set, size_t upto) {
  for (size_t h = 0; h < upto && h < set->impl->tags.size(); ++h) {
    Tags* t = set->impl->tags[h].get();
    if (!t) continue;
    for (Request* rq : t->rqs) {
      if (!rq) continue;
      if (set->ops->exit_request) set->ops->exit_request(set, rq, static_cast<unsigned>(h));
      rq->~Request();
    }
  }
}

}  // namespace

int blk_mq_alloc_tag_set(TagSet* set) {
  might_sleep("blk_mq_alloc_tag_set");
  if (!set || !set->ops || !set->ops->queue_rq || set->nr_hw_queues == 0 ||
      set->queue_depth == 0 || set->queue_depth > 10240 || set->nr_hw_queues > 1024)
    return -EINVAL;
  auto impl = std::make_unique<TagSet::Impl>();
  set->impl = impl.get();
  // The private area follows the request, aligned for any type the driver keeps there.
  const size_t rq_size = (sizeof(Request) + set->cmd_size + 63) & ~size_t(63);
  for (unsigned int h = 0; h < set->nr_hw_queues; ++h) {
    auto t = std::make_unique<Tags>();
    t->depth = set->queue_depth;
    t->rq_size = rq_size;
    t->words = (t->depth + 63) / 64;
    t->bitmap = std::make_unique<std::atomic<uint64_t>[]>(t->words);
    for (unsigned int w = 0; w < t->words; ++w) t->bitmap[w].store(0);
    t->mem.reset(new (std::nothrow) char[rq_size * t->depth + 64]);
    if (!t->mem) {
      free_tags(set, h);
      set->impl = nullptr;
      return -ENOMEM;
    }
    char* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(t->mem.get()) + 63) &
                                         ~uintptr_t(63));
    t->rqs.assign(t->depth, nullptr);
    Tags* raw = t.get();
    impl->tags.push_back(std::move(t));
    for (unsigned int i = 0; i < raw->depth; ++i) {
      char* p = base + size_t(i) * rq_size;
      std::memset(p, 0, rq_size);
      auto* rq = new (p) Request();
      rq->tag = static_cast<int>(i);
      rq->hctx_idx = static_cast<uint16_t>(h);
      raw->rqs[i] = rq;
      if (set->ops->init_request &&
          set->ops->init_request(set, rq, h, set->numa_node < 0 ? 0 : set->numa_node) != 0) {
        // Undo the requests made so far, this hardware queue included.
        rq->~Request();
        raw->rqs[i] = nullptr;
        free_tags(set, h + 1);
        set->impl = nullptr;
        return -ENOMEM;
      }
    }
  }
  impl.release();
  return 0;
}

void blk_mq_free_tag_set(TagSet* set) {
  if (!set || !set->impl) return;
  free_tags(set, set->impl->tags.size());
  std::unique_ptr<TagSet::Impl> owned(set->impl);
  set->impl = nullptr;
}

}  // namespace kh
