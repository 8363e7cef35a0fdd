// Guarded allocation and free, the module-wide byte count, ioctl buffers and the start row.
#include <cstring>

#include "khost/log.h"
#include "khost/mem.h"
#include "mpi_log.h"
#include "mpi_mem.h"

// Puts a guard record before the caller's bytes and a copy right behind them, and checks both
// copies when the block comes back. The record also carries the kind of allocator used, which the
// free path needs to release the block. Allocations and frees move one shared byte count,
// g_itotalmem, which other allocators can feed through the add and delete functions. INTF_MPI_Init
// sets that count up, so it belongs before the first allocation.
#define MPI_LOG_MODULE KLS_MOD_MPI
#define MPI_LOG_FILE_NO 40

MPI_ATOMIC_T g_itotalmem;

namespace {

void MPI_MemFillGuard(MPI_MEM_HEAD_T *pstGuard, void *pAddress, uint32_t uiLength,
                      uint32_t uiFlags, uint32_t uiKind, const char *pcFile, const char *pcFunc,
                      uint32_t uiLine)
{
    std::memset(pstGuard, 0, sizeof(*pstGuard));
    pstGuard->uiMagic = MPI_MEM_MAGIC;
    pstGuard->pAddress = pAddress;
    pstGuard->uiLength = uiLength;
    pstGuard->uiFlags = uiFlags;
    pstGuard->uiKind = uiKind;
    pstGuard->pcFile = pcFile;
    pstGuard->pcFunc = pcFunc;
    pstGuard->uiLine = uiLine;
}

// The tail sits right behind the caller's bytes, without alignment.
uint32_t MPI_MemReadTailMagic(const void *pAddress, uint32_t uiLength)
{
    // Copied bytewise because the tail may be misaligned: behind a 5-byte request it starts at
    // offset 5.
    uint32_t uiMagic;
    std::memcpy(&uiMagic, static_cast<const uint8_t *>(pAddress) + uiLength, sizeof(uiMagic));
    return uiMagic;
}

}  // namespace

void *__MPI_MemAlloc(uint32_t uiLength, uint32_t uiFlags, const char *pcFile, const char *pcFunc,
                     uint32_t uiLine)
{
    if (uiLength == 0) {
        return nullptr;
    }
    // The sum is 64 bits wide, so a length near the 32-bit limit cannot wrap to a small block.
    // MPI_MEM_GUARD_BYTES has to cover both copies of the record.
    uint64_t ullTotal = static_cast<uint64_t>(uiLength) + MPI_MEM_GUARD_BYTES;
    // An allocation that must not sleep never takes the sleeping virtual-memory path.
    bool bMayNotSleep = (uiFlags & kh::GFP_ATOMIC) != 0;
    uint8_t *pucBlock = nullptr;
    uint32_t uiKind = MPI_MEM_KIND_HEAP;

    if (ullTotal > MPI_MEM_HEAP_MAX && !bMayNotSleep) {
        pucBlock = static_cast<uint8_t *>(kh::vmalloc(ullTotal));
        uiKind = MPI_MEM_KIND_VIRTUAL;
    } else {
        pucBlock = static_cast<uint8_t *>(kh::kmalloc(ullTotal, uiFlags));
        // The fallback needs the flags to be exactly GFP_KERNEL; a request with further flags set
        // fails here instead of moving to virtual memory.
        if (pucBlock == nullptr && uiFlags == kh::GFP_KERNEL) {
            kh::printk(kh::KERN_WARNING, "kmalloc fail,vmalloc memory size:%u .\n",
                       static_cast<uint32_t>(ullTotal));
            pucBlock = static_cast<uint8_t *>(kh::vmalloc(ullTotal));
            uiKind = MPI_MEM_KIND_VIRTUAL;
        }
    }
    if (pucBlock == nullptr) {
        kh::printk(kh::KERN_ERR, "%s allocate memory failed.[size:%u]\n", "__MPI_MemAlloc",
                   static_cast<uint32_t>(ullTotal));
        return nullptr;
    }

    uint8_t *pucUser = pucBlock + sizeof(MPI_MEM_HEAD_T);
    MPI_MEM_HEAD_T stGuard;
    MPI_MemFillGuard(&stGuard, pucUser, uiLength, uiFlags, uiKind, pcFile, pcFunc, uiLine);
    std::memcpy(pucBlock, &stGuard, sizeof(stGuard));
    // Both copies are identical and hold the caller's length, not the block size. The caller gets
    // the address between them and must pass the same length to the free.
    std::memcpy(pucUser + uiLength, &stGuard, sizeof(stGuard));
    MPI_AddAllocMemory(uiLength);
    return pucUser;
}

void *__MPI_ZMemAlloc(uint32_t uiLength, uint32_t uiFlags, const char *pcFile, const char *pcFunc,
                      uint32_t uiLine)
{
    void *pAddress = __MPI_MemAlloc(uiLength, uiFlags, pcFile, pcFunc, uiLine);
    if (pAddress != nullptr) {
        std::memset(pAddress, 0, uiLength);
    }
    return pAddress;
}

MPI_RESULT_E __MPI_MemFree(void *pAddress, uint32_t uiLength, const char *pcFile,
                           const char *pcFunc, uint32_t uiLine)
{
    (void)pcFile;
    if (pAddress == nullptr) {
        MPI_LOG(KLS_LOG_WARN, "try to free a NULL pointer.");
        return MPI_RET_OK;
    }
    auto *pstHead = reinterpret_cast<MPI_MEM_HEAD_T *>(static_cast<uint8_t *>(pAddress) -
                                                        sizeof(MPI_MEM_HEAD_T));
    // Catches a pointer that did not come from __MPI_MemAlloc, such as one into the middle of a
    // block, because the header records the exact address handed out.
    if (pstHead->pAddress != pAddress) {
        MPI_LOG(KLS_LOG_ERROR, "*** Memory address error ptr %p", pAddress);
        MPI_PANIC_HERE();
    }
    if (pstHead->uiMagic != MPI_MEM_MAGIC) {
        MPI_LOG(KLS_LOG_ERROR, "*** Memory magic error ptr %p", pAddress);
        MPI_PANIC_HERE();
    }
    // The recorded length is compared before the tail is read, so a wrong length never makes
    // the check read outside the block.
    if (pstHead->uiLength != uiLength) {
        pstHead->uiMagic = MPI_MEM_MAGIC_FREED;
        MPI_LOG(KLS_LOG_ERROR, "*** Memory free error ptr %p, %u bytes allocated but %u bytes free",
                pAddress, pstHead->uiLength, uiLength);
        MPI_PANIC_HERE();
    }
    // A damaged tail means something wrote past the end of the caller's bytes. It is logged with
    // the site of the free, and the release goes on.
    if (MPI_MemReadTailMagic(pAddress, uiLength) != MPI_MEM_MAGIC) {
        MPI_LOG(KLS_LOG_ERROR, "*** Memory magic error ptr %p at (%s, %u)", pAddress,
                pcFunc != nullptr ? pcFunc : "", uiLine);
    }
    pstHead->uiMagic = MPI_MEM_MAGIC_FREED;

    // The size cannot tell the allocator, since a small block may have fallen back to virtual
    // memory; only the recorded kind can. The header is the start of the block, so its address is
    // what gets released.
    if (pstHead->uiKind == MPI_MEM_KIND_HEAP) {
        kh::kfree(pstHead);
    } else {
        kh::vfree(pstHead);
    }
    MPI_DelAllocMemory(uiLength);
    return MPI_RET_OK;
}

void MPI_AddAllocMemory(uint32_t uiBytes)
{
    // Counts caller bytes without the guards. The delete side uses the same cast, so a matching
    // pair cancels out.
    MPI_AtomicAdd(&g_itotalmem, static_cast<int32_t>(uiBytes));
}

void MPI_DelAllocMemory(uint32_t uiBytes)
{
    MPI_AtomicSub(&g_itotalmem, static_cast<int32_t>(uiBytes));
}

int32_t MPI_GetAllocMemory()
{
    return MPI_AtomicRead(&g_itotalmem);
}

MPI_RESULT_E MPI_IoctlMemAlloc(void **ppBuffer, uint32_t uiLength)
{
    if (ppBuffer == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    *ppBuffer = MPI_ZMemAlloc(uiLength, kh::GFP_KERNEL);
    // A zero length also ends as MPI_RET_NO_MEMORY, because the allocator returns null for it.
    return *ppBuffer != nullptr ? MPI_RET_OK : MPI_RET_NO_MEMORY;
}

MPI_RESULT_E MPI_IoctlMemFree(void *pBuffer, uint32_t uiLength)
{
    return MPI_MemFree(pBuffer, uiLength);
}

MPI_RESULT_E INTF_MPI_Init()
{
    (void)INTF_MPI_RankLock_Init();
    (void)MPI_AtomicInitialize(&g_itotalmem);
    MPI_LOG(KLS_LOG_DEBUG, "MPI initialize succeed.");
    return MPI_RET_OK;
}

void INTF_MPI_Fini()
{
    INTF_MPI_RankLock_Fini();
    MPI_LOG(KLS_LOG_DEBUG, "MPI destroy succeed.");
}
