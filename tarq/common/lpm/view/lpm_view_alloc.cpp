// Shard and vnode views: one allocation each, the table right after the head.
#include <cstring>

#include "kls_print.h"
#include "lpm_view.h"
#include "mpi_mem.h"

// Creates and releases the two kinds of view. The size of a block is never stored: it is worked
// out from usTotalNum at allocation and again at release, so that field must not change while the
// view lives. A total of 0 or a lack of memory gives null.
#define LPM_VIEW_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 95, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// 100 entries need the head plus 200 bytes; a 16-bit total cannot overflow the 32-bit result.
uint32_t ShardBytes(uint16_t usTotal)
{
    return static_cast<uint32_t>(sizeof(LPM_SHARD_VIEW_T) + usTotal * sizeof(uint16_t));
}

uint32_t VnodeBytes(uint16_t usTotal)
{
    return static_cast<uint32_t>(sizeof(LPM_VNODE_VIEW_T) + usTotal * sizeof(uint32_t));
}

}  // namespace

LPM_SHARD_VIEW_T *LPM_AllocShardView(uint16_t usTotal, uint16_t usDomainId)
{
    if (usTotal == 0) {
        return nullptr;
    }
    // The zeroing allocation also sets the shard entries, so no fill follows.
    auto *pstView = static_cast<LPM_SHARD_VIEW_T *>(MPI_ZMemAlloc(ShardBytes(usTotal), kh::GFP_ATOMIC));
    if (pstView == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "alloc shard view memory fail,length {%u}.", ShardBytes(usTotal));
        return nullptr;
    }
    USI_ListInit(&pstView->stList);
    pstView->usDomainId = usDomainId;
    pstView->usCurNum = 0;
    pstView->usTotalNum = usTotal;
    // The table lies inside the same block and must never be freed on its own.
    pstView->ausShard = reinterpret_cast<uint16_t *>(pstView + 1);
    return pstView;
}

void LPM_FreeShardView(LPM_SHARD_VIEW_T *pstView)
{
    if (pstView == nullptr) {
        return;
    }
    LPM_VIEW_LOG(KLS_LOG_DEBUG, "LPM free the disk domain {%u} shard {%p}.", pstView->usDomainId,
                 static_cast<void *>(pstView));
    MPI_MemFree(pstView, ShardBytes(pstView->usTotalNum));
}

LPM_VNODE_VIEW_T *LPM_AllocVnodeView(uint16_t usTotal)
{
    if (usTotal == 0) {
        return nullptr;
    }
    auto *pstView = static_cast<LPM_VNODE_VIEW_T *>(MPI_MemAlloc(VnodeBytes(usTotal), kh::GFP_ATOMIC));
    if (pstView == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "alloc cpu view memory fail, expect data length {%u}.",
                     VnodeBytes(usTotal));
        return nullptr;
    }
    pstView->usCurNum = 0;
    pstView->usTotalNum = usTotal;
    pstView->auiVnode = reinterpret_cast<uint32_t *>(pstView + 1);
    // All ones marks an entry not yet answered; 0 would read as TPG 0, CPU 0.
    std::memset(pstView->auiVnode, 0xFF, usTotal * sizeof(uint32_t));
    return pstView;
}

// Null is accepted because callers pass on the previous view, which may not exist.
void LPM_FreeVnodeView(LPM_VNODE_VIEW_T *pstView)
{
    if (pstView == nullptr) {
        return;
    }
    LPM_VIEW_LOG(KLS_LOG_DEBUG, "start free vnode view {%p}.", static_cast<void *>(pstView));
    MPI_MemFree(pstView, VnodeBytes(pstView->usTotalNum));
}
