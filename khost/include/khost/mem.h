// Kernel memory: small allocations that may or must not sleep, large (virtually contiguous)
// allocations that may sleep, and named object caches. Each class can be made to fail for tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kh {

enum GfpFlags : unsigned {
  GFP_KERNEL = 0x1,  // may sleep
  GFP_ATOMIC = 0x2,  // must not sleep: never waits, fails instead
  GFP_ZERO = 0x100,  // zero-filled
};

void* kmalloc(size_t size, unsigned gfp);
void* kzalloc(size_t size, unsigned gfp);
void kfree(const void* p);

// Large allocations; may sleep, so never from an atomic section.
void* vmalloc(size_t size);
void vfree(const void* p);

// Object caches. Names are unique among live caches; creating a second cache with a live name fails.
struct KmemCache;
KmemCache* kmem_cache_create(const char* name, size_t object_size, size_t align);
void* kmem_cache_alloc(KmemCache* c, unsigned gfp);
void kmem_cache_free(KmemCache* c, void* p);
// Destroying a cache that still has objects logs the leak and keeps the cache's name reserved.
void kmem_cache_destroy(KmemCache* c);
size_t kmem_cache_live_objects(const KmemCache* c);
size_t kmem_cache_count();  // live caches, for leak checks

// Failure injection, per class. `after` successful calls pass, then `count` calls fail
// (count < 0: every later call fails). reset clears all injections.
enum class MemClass { kSleeping, kAtomic, kLarge, kCache };
void mem_fail_inject(MemClass cls, int after, int count);
void mem_fail_reset();

}  // namespace kh
