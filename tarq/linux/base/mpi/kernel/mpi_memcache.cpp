// Object caches of fixed-size objects, named by their owner's tag.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "khost/log.h"
#include "khost/mem.h"
#include "khost/sched.h"
#include "mpi_mem.h"
#include "mpi_time.h"

namespace {

// How long the destroy of a cache with outstanding objects waits between its warnings.
constexpr uint64_t MPI_MEMCACHE_LEAK_WAIT_TICKS = 2 * MPI_TICKS_PER_SECOND;

// The counter is a plain integer in the cache structure and becomes atomic only through this view,
// so concurrent access has to go through here.
std::atomic_ref<int32_t> MPI_MemCacheOutstanding(MPI_MEMCACHE_T *pstCache)
{
    return std::atomic_ref<int32_t>(pstCache->iOutstanding);
}

}  // namespace

uint32_t MPI_MemCacheInitialize(MPI_MEMCACHE_T *pstCache, uint32_t uiObjSize, uint64_t ullTag)
{
    if (pstCache == nullptr) {
        return 0;
    }
    std::memset(pstCache->acName, 0, sizeof(pstCache->acName));
    // The tag is printed in hex: 0x1f gives "MemCache_1f".
    snprintf(pstCache->acName, sizeof(pstCache->acName), "MemCache_%lx",
             static_cast<unsigned long>(ullTag));
    pstCache->pstCache = kh::kmem_cache_create(pstCache->acName, uiObjSize, 0);
    // On failure the handle stays null, which turns later alloc, free and destroy calls on this
    // cache into no-ops.
    if (pstCache->pstCache == nullptr) {
        return 0;
    }
    MPI_MemCacheOutstanding(pstCache).store(0);
    pstCache->uiObjSize = uiObjSize;
    return 1;
}

void *MPI_MemCacheAlloc(MPI_MEMCACHE_T *pstCache)
{
    if (pstCache == nullptr || pstCache->pstCache == nullptr) {
        return nullptr;
    }
    // GFP_ATOMIC keeps the allocation from sleeping, so it can fail under memory pressure and
    // callers must handle null.
    void *pObj = kh::kmem_cache_alloc(pstCache->pstCache, kh::GFP_ATOMIC);
    if (pObj != nullptr) {
        MPI_MemCacheOutstanding(pstCache).fetch_add(1);
        MPI_AddAllocMemory(pstCache->uiObjSize);
    }
    return pObj;
}

void MPI_MemCacheFree(MPI_MEMCACHE_T *pstCache, void *pObj)
{
    if (pstCache == nullptr || pstCache->pstCache == nullptr || pObj == nullptr) {
        return;
    }
    kh::kmem_cache_free(pstCache->pstCache, pObj);
    // Lowered only after the object is back in the cache, because MPI_MemCacheDestroy takes a zero
    // count as leave to destroy it.
    MPI_MemCacheOutstanding(pstCache).fetch_sub(1);
    MPI_DelAllocMemory(pstCache->uiObjSize);
}

void MPI_MemCacheDestroy(MPI_MEMCACHE_T *pstCache)
{
    if (pstCache == nullptr || pstCache->pstCache == nullptr) {
        return;
    }
    // Blocks until the last object is returned, with one warning per wait; an object that is never
    // freed keeps the caller here for good.
    while (MPI_MemCacheOutstanding(pstCache).load() > 0) {
        kh::schedule_timeout(MPI_MEMCACHE_LEAK_WAIT_TICKS);
        kh::printk(kh::KERN_WARNING, "WARNING, cache %s leak buff\n", pstCache->acName);
    }
    kh::kmem_cache_destroy(pstCache->pstCache);
    pstCache->pstCache = nullptr;
}
