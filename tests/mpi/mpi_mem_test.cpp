// Guarded allocation: heap or virtual memory at the size boundary, guard checks at free, the
// byte count, object caches and ioctl buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "khost/clock.h"
#include "khost/mem.h"
#include "mpi_mem.h"
#include "mpi_test_env.h"

namespace {

using mpitest::KlogMark;

const MPI_MEM_HEAD_T* Head(const void* p) {
  return reinterpret_cast<const MPI_MEM_HEAD_T*>(static_cast<const uint8_t*>(p) - 72);
}

MPI_MEM_HEAD_T Tail(const void* p, uint32_t len) {
  MPI_MEM_HEAD_T t;
  std::memcpy(&t, static_cast<const uint8_t*>(p) + len, sizeof(t));
  return t;
}

class MpiMemTest : public ::testing::Test {
 protected:
  void TearDown() override { kh::mem_fail_reset(); }
};

struct ThresholdCase {
  uint32_t length;
  uint32_t flags;
  uint32_t kind;
};

TEST_F(MpiMemTest, HeapOrVirtualMemoryAtTheBoundary) {
  const ThresholdCase cases[] = {
      {0x7FFF - 144, kh::GFP_KERNEL, MPI_MEM_KIND_HEAP},     // guards included: exactly 32767
      {0x7FFF - 143, kh::GFP_KERNEL, MPI_MEM_KIND_VIRTUAL},  // one byte more
      {1, kh::GFP_KERNEL, MPI_MEM_KIND_HEAP},
      // An allocation that must not sleep stays on the heap however large it is.
      {0x7FFF - 143, kh::GFP_ATOMIC, MPI_MEM_KIND_HEAP},
      {200000, kh::GFP_ATOMIC, MPI_MEM_KIND_HEAP},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(c.length);
    void* p = MPI_MemAlloc(c.length, c.flags);
    ASSERT_NE(p, nullptr);
    const MPI_MEM_HEAD_T* head = Head(p);
    MPI_MEM_HEAD_T tail = Tail(p, c.length);
    EXPECT_EQ(head->uiKind, c.kind);
    for (const MPI_MEM_HEAD_T* g : {head, static_cast<const MPI_MEM_HEAD_T*>(&tail)}) {
      EXPECT_EQ(g->uiMagic, 4660u);
      EXPECT_EQ(g->pAddress, p);
      EXPECT_EQ(g->uiLength, c.length);
      EXPECT_EQ(g->uiFlags, c.flags);
      EXPECT_STREQ(g->pcFunc, "TestBody");
    }
    EXPECT_EQ(MPI_GetAllocMemory(), static_cast<int32_t>(c.length));
    EXPECT_EQ(MPI_MemFree(p, c.length), MPI_RET_OK);
    EXPECT_EQ(MPI_GetAllocMemory(), 0);
  }
}

TEST_F(MpiMemTest, HeapFailureFallsBackOnlyForSleepingCallers) {
  {
    KlogMark mark;
    kh::mem_fail_inject(kh::MemClass::kAtomic, 0, 1);
    EXPECT_EQ(MPI_MemAlloc(100, kh::GFP_ATOMIC), nullptr);
    EXPECT_TRUE(mark.Has("__MPI_MemAlloc allocate memory failed.[size:244]"));
    EXPECT_FALSE(mark.Has("kmalloc fail"));
  }
  {
    KlogMark mark;
    kh::mem_fail_inject(kh::MemClass::kSleeping, 0, 1);
    void* p = MPI_MemAlloc(100, kh::GFP_KERNEL);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Head(p)->uiKind, MPI_MEM_KIND_VIRTUAL);
    EXPECT_TRUE(mark.Has("kmalloc fail,vmalloc memory size:244 ."));
    EXPECT_EQ(MPI_MemFree(p, 100), MPI_RET_OK);
  }
  {
    kh::mem_fail_inject(kh::MemClass::kLarge, 0, 1);
    EXPECT_EQ(MPI_MemAlloc(40000, kh::GFP_KERNEL), nullptr);
  }
  EXPECT_EQ(MPI_MemAlloc(0, kh::GFP_KERNEL), nullptr);
  EXPECT_EQ(MPI_GetAllocMemory(), 0);
}

TEST_F(MpiMemTest, ZeroFilledBlocksAndIoctlBuffers) {
  // Dirty a block, free it, and take the same size again: the allocator tends to return it.
  void* dirty = MPI_MemAlloc(512, kh::GFP_KERNEL);
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xA5, 512);
  ASSERT_EQ(MPI_MemFree(dirty, 512), MPI_RET_OK);

  void* buf = nullptr;
  ASSERT_EQ(MPI_IoctlMemAlloc(&buf, 512), MPI_RET_OK);
  const uint8_t zero[512] = {};
  EXPECT_EQ(std::memcmp(buf, zero, sizeof(zero)), 0);
  EXPECT_EQ(MPI_IoctlMemFree(buf, 512), MPI_RET_OK);

  void* z = MPI_ZMemAlloc(512, kh::GFP_ATOMIC);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(std::memcmp(z, zero, sizeof(zero)), 0);
  EXPECT_EQ(MPI_MemFree(z, 512), MPI_RET_OK);

  kh::mem_fail_inject(kh::MemClass::kSleeping, 0, 1);
  kh::mem_fail_inject(kh::MemClass::kLarge, 0, 1);
  EXPECT_EQ(MPI_IoctlMemAlloc(&buf, 64), MPI_RET_NO_MEMORY);
  EXPECT_EQ(MPI_IoctlMemAlloc(nullptr, 64), MPI_RET_INVALID_PARAM);
}

TEST_F(MpiMemTest, TailOverrunIsLoggedAndTheBlockFreed) {
  uint8_t* p = static_cast<uint8_t*>(MPI_MemAlloc(40, kh::GFP_KERNEL));
  ASSERT_NE(p, nullptr);
  p[40] = 0xFF;  // one byte past the end lands in the tail's magic
  KlogMark mark;
  EXPECT_EQ(MPI_MemFree(p, 40), MPI_RET_OK);
  EXPECT_TRUE(mark.Has("*** Memory magic error ptr ")) << "tail overrun not reported";
  EXPECT_TRUE(mark.Has(" at (TestBody, "));
  EXPECT_EQ(MPI_GetAllocMemory(), 0);
}

TEST_F(MpiMemTest, FreeOfNullIsAWarning) {
  KlogMark mark;
  EXPECT_EQ(MPI_MemFree(nullptr, 10), MPI_RET_OK);
  EXPECT_TRUE(mark.Has("try to free a NULL pointer."));
}

TEST_F(MpiMemTest, DoubleFreeStopsTheKernel) {
  EXPECT_DEATH(
      {
        void* p = MPI_MemAlloc(64, kh::GFP_KERNEL);
        MPI_MemFree(p, 64);
        MPI_MemFree(p, 64);
      },
      // The freed block's head is gone: address or magic check. Under AddressSanitizer the
      // read of the freed head is itself reported first.
      "System panic at file .* function \"__MPI_MemFree\"|heap-use-after-free");
}

TEST_F(MpiMemTest, LengthMismatchStopsTheKernelWithoutReadingPastTheBlock) {
  // A length larger than the block would place the tail check outside it; the recorded length
  // is compared first.
  EXPECT_DEATH(
      {
        void* p = MPI_MemAlloc(100, kh::GFP_KERNEL);
        MPI_MemFree(p, 4000);
      },
      "System panic at file .* function \"__MPI_MemFree\"");
  EXPECT_DEATH(
      {
        void* p = MPI_MemAlloc(100, kh::GFP_KERNEL);
        MPI_MemFree(p, 50);
      },
      "System panic at file .* function \"__MPI_MemFree\"");
}

TEST_F(MpiMemTest, LengthMismatchIsLoggedBeforeTheStop) {
  // The ERROR line reaches the kernel log, which outlives the child as the kmsg file (its older
  // lines in kmsg.1).
  EXPECT_DEATH(
      {
        void* p = MPI_MemAlloc(100, kh::GFP_KERNEL);
        MPI_MemFree(p, 37);
      },
      "");
  std::string kmsg;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(mpitest::Root())) {
    if (entry.path().filename() == "kmsg" || entry.path().filename() == "kmsg.1") {
      std::ifstream in(entry.path());
      kmsg.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  EXPECT_NE(kmsg.find(", 100 bytes allocated but 37 bytes free"), std::string::npos);
}

TEST_F(MpiMemTest, ObjectCachesCountObjectsAndBytes) {
  const uint32_t tag = MPI_CacheTag('S', 'S', 'S', MPI_BUILD_CHAR_0);
  EXPECT_EQ(tag, 0x40535353u);
  MPI_MEMCACHE_T cache{};
  ASSERT_EQ(MPI_MemCacheInitialize(&cache, 64, tag), 1u);
  EXPECT_STREQ(cache.acName, "MemCache_40535353");

  // A second live cache with the same tag cannot exist.
  MPI_MEMCACHE_T twin{};
  EXPECT_EQ(MPI_MemCacheInitialize(&twin, 64, tag), 0u);

  void* a = MPI_MemCacheAlloc(&cache);
  void* b = MPI_MemCacheAlloc(&cache);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(cache.iOutstanding, 2);
  EXPECT_EQ(MPI_GetAllocMemory(), 128);

  kh::mem_fail_inject(kh::MemClass::kCache, 0, 1);
  EXPECT_EQ(MPI_MemCacheAlloc(&cache), nullptr);
  EXPECT_EQ(cache.iOutstanding, 2);

  MPI_MemCacheFree(&cache, a);
  MPI_MemCacheFree(&cache, b);
  EXPECT_EQ(cache.iOutstanding, 0);
  EXPECT_EQ(MPI_GetAllocMemory(), 0);
  MPI_MemCacheDestroy(&cache);
  EXPECT_EQ(kh::kmem_cache_count(), 0u);
}

TEST_F(MpiMemTest, CacheDestroyWaitsForOutstandingObjects) {
  mpitest::FrozenClock frozen;
  MPI_MEMCACHE_T cache{};
  ASSERT_EQ(MPI_MemCacheInitialize(&cache, 32, MPI_CacheTag('T', 'S', 'T', MPI_BUILD_CHAR_1)), 1u);
  void* obj = MPI_MemCacheAlloc(&cache);
  ASSERT_NE(obj, nullptr);
  KlogMark mark;
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    MPI_MemCacheDestroy(&cache);
    destroyed = true;
  });
  // Every 2 seconds of the khost clock the destroy warns about the object still out.
  auto stepUntil = [](auto done) {
    while (!done()) {
      kh::clock_step_ticks(10);
      for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::yield();
    }
  };
  stepUntil([&] { return mark.Has("WARNING, cache MemCache_41545354 leak buff"); });
  EXPECT_FALSE(destroyed.load());
  MPI_MemCacheFree(&cache, obj);
  stepUntil([&] { return destroyed.load(); });
  destroyer.join();
  EXPECT_EQ(cache.pstCache, nullptr);
}

}  // namespace
