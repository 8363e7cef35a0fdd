// Memory classes: failure injection per class and unique object cache names.
#include <gtest/gtest.h>

#include "khost/mem.h"

namespace {

// Steps the allocator and the object caches through fixed sequences in which the order of calls
// decides each result. Injected failures are counted per memory class, and the reset at the end
// keeps them from reaching later tests. The cache test compares counts with a starting value and
// ends with its own caches destroyed.
TEST(Mem, InjectionFailsOnlyItsClass) {
  // The arguments 1 and 2 let one atomic allocation pass and fail the next two, so the four atomic
  // calls give pass, fail, fail, pass.
  kh::mem_fail_inject(kh::MemClass::kAtomic, 1, 2);
  void* a = kh::kmalloc(8, kh::GFP_ATOMIC);  // passes (after = 1)
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(kh::kmalloc(8, kh::GFP_ATOMIC), nullptr);
  void* s = kh::kmalloc(8, kh::GFP_KERNEL);  // another class is untouched
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(kh::kmalloc(8, kh::GFP_ATOMIC), nullptr);
  void* b = kh::kmalloc(8, kh::GFP_ATOMIC);  // injection used up
  EXPECT_NE(b, nullptr);
  kh::kfree(a);
  kh::kfree(b);
  kh::kfree(s);
  kh::mem_fail_reset();
}

TEST(Mem, CacheNamesAreUniqueAndLeaksKeepTheName) {
  size_t before = kh::kmem_cache_count();
  kh::KmemCache* c = kh::kmem_cache_create("test_cache_a", 64, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(kh::kmem_cache_create("test_cache_a", 64, 0), nullptr);
  void* o = kh::kmem_cache_alloc(c, kh::GFP_KERNEL | kh::GFP_ZERO);
  ASSERT_NE(o, nullptr);
  // Byte 63 is the last of the 64-byte object, so zeroing must reach its end.
  EXPECT_EQ(static_cast<unsigned char*>(o)[63], 0);
  EXPECT_EQ(kh::kmem_cache_live_objects(c), 1u);
  kh::kmem_cache_destroy(c);  // refused: still has an object
  EXPECT_EQ(kh::kmem_cache_count(), before + 1);
  kh::kmem_cache_free(c, o);
  kh::kmem_cache_destroy(c);
  EXPECT_EQ(kh::kmem_cache_count(), before);
  kh::KmemCache* again = kh::kmem_cache_create("test_cache_a", 64, 0);
  EXPECT_NE(again, nullptr);
  kh::kmem_cache_destroy(again);
}

}  // namespace
