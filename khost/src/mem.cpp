// Kernel memory classes with failure injection and named object caches.
#include "khost/mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "khost/context.h"
#include "khost/log.h"

namespace kh {
namespace {

// Hands out memory from the C heap under kernel-style rules, and can make chosen allocations fail
// on demand. An allocation first checks that its context may sleep, unless it is atomic, then asks
// should_fail whether an armed injection for its class hits, and only then reaches raw_alloc.
// Caches add a unique name and a count of live objects, which decides whether a cache can be
// destroyed.
struct Injection {
  std::mutex m;
  int after = 0;
  int count = 0;  // < 0: forever
  // Written under m; read first without it, so that an allocation with nothing armed (every
  // allocation of the I/O road) takes no lock shared by all threads.
  std::atomic<bool> armed{false};
};

Injection g_inject[4];

// Uses up the armed plan one call at a time. With after = 2 and count = 1, two calls pass, the
// third fails, and the fourth finds count 0, disarms the class and passes.
bool should_fail(MemClass cls) {
  Injection& in = g_inject[static_cast<int>(cls)];
  if (!in.armed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> g(in.m);
  // Checked again under the lock, since a reset or another thread may have disarmed the class in
  // between.
  if (!in.armed.load(std::memory_order_relaxed)) return false;
  if (in.after > 0) {
    --in.after;
    return false;
  }
  if (in.count == 0) {
    in.armed.store(false, std::memory_order_relaxed);
    return false;
  }
  if (in.count > 0) --in.count;
  return true;
}

void* raw_alloc(size_t size, bool zero, size_t align = 0) {
  // A request for 0 bytes still gets a distinct pointer, so null means failure alone.
  if (size == 0) size = 1;
  void* p;
  if (align > alignof(std::max_align_t)) {
    // aligned_alloc wants a multiple of the alignment: size 100 with align 64 gives 163 / 64 * 64
    // = 128.
    size_t rounded = (size + align - 1) / align * align;
    p = std::aligned_alloc(align, rounded);
  } else {
    p = std::malloc(size);
  }
  if (p && zero) std::memset(p, 0, size);
  return p;
}

std::mutex g_cache_lock;
std::set<std::string> g_cache_names;
std::atomic<size_t> g_cache_count{0};

}  // namespace

struct KmemCache {
  std::string name;
  size_t size;
  size_t align;
  std::atomic<size_t> live{0};
};

void* kmalloc(size_t size, unsigned gfp) {
  bool atomic = (gfp & GFP_ATOMIC) != 0;
  if (!atomic) might_sleep("kmalloc(GFP_KERNEL)");
  if (should_fail(atomic ? MemClass::kAtomic : MemClass::kSleeping)) return nullptr;
  return raw_alloc(size, (gfp & GFP_ZERO) != 0);
}

void* kzalloc(size_t size, unsigned gfp) { return kmalloc(size, gfp | GFP_ZERO); }

void kfree(const void* p) { std::free(const_cast<void*>(p)); }

void* vmalloc(size_t size) {
  might_sleep("vmalloc");
  if (should_fail(MemClass::kLarge)) return nullptr;
  return raw_alloc(size, false);
}

void vfree(const void* p) {
  might_sleep("vfree");
  std::free(const_cast<void*>(p));
}

KmemCache* kmem_cache_create(const char* name, size_t object_size, size_t align) {
  might_sleep("kmem_cache_create");
  if (!name || !*name || object_size == 0) return nullptr;
  std::lock_guard<std::mutex> g(g_cache_lock);
  // The insert is both test and reservation, so two threads cannot create the same name.
  if (!g_cache_names.insert(name).second) {
    printk(KERN_ERR, "kmem_cache_create(%s) failed: duplicate cache name", name);
    return nullptr;
  }
  auto* c = new KmemCache{name, object_size, align, {}};
  ++g_cache_count;
  return c;
}

void* kmem_cache_alloc(KmemCache* c, unsigned gfp) {
  if (!c) return nullptr;
  if (!(gfp & GFP_ATOMIC)) might_sleep("kmem_cache_alloc(GFP_KERNEL)");
  if (should_fail(MemClass::kCache)) return nullptr;
  void* p = raw_alloc(c->size, (gfp & GFP_ZERO) != 0, c->align);
  // Counted on success only, so that each kmem_cache_free takes back exactly one.
  if (p) ++c->live;
  return p;
}

void kmem_cache_free(KmemCache* c, void* p) {
  if (!c || !p) return;
  --c->live;
  std::free(p);
}

void kmem_cache_destroy(KmemCache* c) {
  if (!c) return;
  might_sleep("kmem_cache_destroy");
  if (c->live != 0) {
    // As the kernel does, a cache with live objects is reported and left in place.
    printk(KERN_ERR, "kmem_cache_destroy %s: Slab cache still has objects (%zu)", c->name.c_str(),
           c->live.load());
    return;
  }
  {
    // The name is released before the delete, because the erase still reads c->name.
    std::lock_guard<std::mutex> g(g_cache_lock);
    g_cache_names.erase(c->name);
  }
  --g_cache_count;
  delete c;
}

size_t kmem_cache_live_objects(const KmemCache* c) { return c ? c->live.load() : 0; }

size_t kmem_cache_count() { return g_cache_count.load(); }

// Replaces any earlier plan for the class: the next `after` allocations pass, then `count` fail,
// or all of them until a reset when count is negative.
void mem_fail_inject(MemClass cls, int after, int count) {
  Injection& in = g_inject[static_cast<int>(cls)];
  std::lock_guard<std::mutex> g(in.m);
  in.after = after;
  in.count = count;
  in.armed.store(true, std::memory_order_release);
}

void mem_fail_reset() {
  for (Injection& in : g_inject) {
    std::lock_guard<std::mutex> g(in.m);
    in.armed.store(false, std::memory_order_relaxed);
    in.after = in.count = 0;
  }
}

}  // namespace kh
