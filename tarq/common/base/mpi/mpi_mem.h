// Guarded kernel memory (a guard block before and after the caller's bytes), object caches with
// owner tags, the zero-filled buffers of management requests and the module-wide byte count.
#ifndef MPI_MEM_H
#define MPI_MEM_H

#include <cstdint>

#include "khost/mem.h"
#include "mpi_base.h"
#include "mpi_lock.h"

constexpr uint32_t MPI_MEM_MAGIC = 4660;
constexpr uint32_t MPI_MEM_MAGIC_FREED = 0xFFFFEDCB;
constexpr uint32_t MPI_MEM_KIND_HEAP = 1;
constexpr uint32_t MPI_MEM_KIND_VIRTUAL = 2;
// Blocks (guards included) above this size come from virtual memory when the caller may sleep.
constexpr uint32_t MPI_MEM_HEAP_MAX = 0x7FFF;

// Written in front of the caller's bytes (head) and directly behind them, unaligned (tail).
struct MPI_MEM_HEAD_T {
    uint32_t uiMagic;
    void *pAddress;
    uint32_t uiLength;
    uint32_t uiFlags;
    uint32_t uiKind;
    const char *pcFile;
    const char *pcFunc;
    uint32_t uiLine;
    uint8_t aucReserved[20];
};
static_assert(sizeof(MPI_MEM_HEAD_T) == 72, "guard block size");
constexpr uint32_t MPI_MEM_GUARD_BYTES = 2 * sizeof(MPI_MEM_HEAD_T);

struct MPI_MEMCACHE_T {
    kh::KmemCache *pstCache;
    char acName[32];
    int32_t iOutstanding;
    uint32_t uiObjSize;
};

// Cache tags: three letters of the owner and a build character in the highest byte. The two
// driver builds use different build characters so that their caches have different names.
#ifndef MPI_BUILD_CHAR_0
#define MPI_BUILD_CHAR_0 0x40
#endif
#ifndef MPI_BUILD_CHAR_1
#define MPI_BUILD_CHAR_1 0x41
#endif
constexpr uint32_t MPI_CacheTag(char c1, char c2, char c3, uint32_t uiBuildChar)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(c1)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c2)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c3)) << 16) | (uiBuildChar << 24);
}

// Bytes handed out: live block lengths plus the object size of every live cache object.
extern MPI_ATOMIC_T g_itotalmem;

// uiFlags are khost's allocation flags (kh::GFP_KERNEL may sleep, kh::GFP_ATOMIC must not).
void *__MPI_MemAlloc(uint32_t uiLength, uint32_t uiFlags, const char *pcFile, const char *pcFunc,
                     uint32_t uiLine);
void *__MPI_ZMemAlloc(uint32_t uiLength, uint32_t uiFlags, const char *pcFile, const char *pcFunc,
                      uint32_t uiLine);
MPI_RESULT_E __MPI_MemFree(void *pAddress, uint32_t uiLength, const char *pcFile,
                           const char *pcFunc, uint32_t uiLine);

#define MPI_MemAlloc(len, flags) __MPI_MemAlloc((len), (flags), MPI_SITE)
#define MPI_ZMemAlloc(len, flags) __MPI_ZMemAlloc((len), (flags), MPI_SITE)
#define MPI_MemFree(p, len) __MPI_MemFree((p), (len), MPI_SITE)

void MPI_AddAllocMemory(uint32_t uiBytes);
void MPI_DelAllocMemory(uint32_t uiBytes);
int32_t MPI_GetAllocMemory();

// Returns 1 when the cache was created, 0 when not.
uint32_t MPI_MemCacheInitialize(MPI_MEMCACHE_T *pstCache, uint32_t uiObjSize, uint64_t ullTag);
// Never sleeps.
void *MPI_MemCacheAlloc(MPI_MEMCACHE_T *pstCache);
void MPI_MemCacheFree(MPI_MEMCACHE_T *pstCache, void *pObj);
// Waits until every object is given back, then destroys the cache.
void MPI_MemCacheDestroy(MPI_MEMCACHE_T *pstCache);

// Zero-filled buffer of a management request: 1024, 1026 without a result pointer, 1037.
MPI_RESULT_E MPI_IoctlMemAlloc(void **ppBuffer, uint32_t uiLength);
MPI_RESULT_E MPI_IoctlMemFree(void *pBuffer, uint32_t uiLength);

// Start and stop row of the platform layer.
MPI_RESULT_E INTF_MPI_Init();
void INTF_MPI_Fini();

#endif
