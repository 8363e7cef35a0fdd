// View answers of the vendor drivers: chunks accumulate in the array's cached views, complete
// views go to the disks, a unit answer goes to the paths of its physical path. Every refused
// or failed answer asks for the whole view again at the next update.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_path.h"
#include "lpm_topology.h"
#include "lpm_view.h"
#include "vds_driver.h"

// Handles one answer at a time. For shards and vnodes it finds the array by serial number, takes
// the partial view out of the cache or allocates one, and appends the chunk. A complete view is
// attached; an incomplete one is parked again and the next chunk requested. Taking a view out
// under the arrays-list write lock makes the handler its sole owner until it is attached, parked
// or freed. Unit answers are parsed and attached in one go, without the cache.
#define LPM_VIEW_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 98, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

LPM_DISK_T *DiskOfPath(LPM_PATH_T *pstPath)
{
    return pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
}

// On success the array is held through pstRef and the caller must give it back with
// LPM_ArrayDeference; on null there is nothing to give back.
LPM_ARRAY_T *ArrayOfPath(LPM_PATH_T *pstPath, MPI_REF_T *pstRef, const char *pcView)
{
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pstPath->aucArraySn, pstRef);
    if (pstArray == nullptr) {
        // The precision bounds the print to the field's length, so the serial number needs no
        // terminator.
        LPM_VIEW_LOG(KLS_LOG_ERROR, "Lookup array by sn {%.*s} failed when filling %s view.",
                     static_cast<int>(LPM_ARRAY_SN_LEN), pstPath->aucArraySn, pcView);
    }
    return pstArray;
}

// The context is fetched under the lock and may be gone by now; then there is nothing to mark.
void SetNeedUpdate(LPM_ARRAY_T *pstArray)
{
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx != nullptr) {
        pstCtx->bNeedUpdate = 1;
    }
    LPM_UnLockForArraysListRwLock();
}

// The next chunk of a view; counted as outstanding like the first request.
void AskNext(LPM_PATH_T *pstPath, LPM_ARRAY_T *pstArray, uint32_t uiType, uint32_t uiStart)
{
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx != nullptr) {
        // Counted before the request leaves, so the count cannot read 0 while this request is on
        // its way.
        MPI_AtomicInc(&pstCtx->stFlushViewCnt);
    }
    LPM_UnLockForArraysListRwLock();
    VDS_DRIVER_T *pstDrv = pstPath->pstVendorDriver;
    // The driver is called without the lock, since an answer delivered from within the call would
    // take the same lock.
    if (pstDrv == nullptr || pstDrv->AsyncReportView == nullptr ||
        pstDrv->AsyncReportView(pstPath, uiType, uiStart) != MPI_RET_OK) {
        // A request that was not sent gets no answer, so its count is taken back here; otherwise
        // the count would not return to 0 and no new update could start. The context is looked up
        // again because the lock was released in between.
        LPM_WriteLockForArraysListRwLock();
        pstCtx = LPM_ArrayAlignContext(pstArray);
        if (pstCtx != nullptr) {
            MPI_AtomicDec(&pstCtx->stFlushViewCnt);
        }
        LPM_UnLockForArraysListRwLock();
    }
}

// Takes the cached shard view of the domain out of the cache (unlinked), or none.
LPM_SHARD_VIEW_T *TakeCachedShard(LPM_ARRAY_T *pstArray, uint16_t usDomainId)
{
    LPM_SHARD_VIEW_T *pstFound = nullptr;
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx != nullptr) {
        USI_LIST_T *pstHead = &pstCtx->stCacheShardList;
        for (USI_LIST_T *p = pstHead->pstNext; p != pstHead; p = p->pstNext) {
            auto *pstView = USI_LIST_ENTRY(p, LPM_SHARD_VIEW_T, stList);
            if (pstView->usDomainId == usDomainId) {
                // The loop ends right after the unlink, so the removed node's links are not
                // followed.
                USI_ListDelInit(p);
                pstFound = pstView;
                break;
            }
        }
    }
    LPM_UnLockForArraysListRwLock();
    return pstFound;
}

// Parks an incomplete view; false when the array has no context any more.
bool CacheShard(LPM_ARRAY_T *pstArray, LPM_SHARD_VIEW_T *pstView)
{
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx != nullptr) {
        USI_ListAddTail(&pstView->stList, &pstCtx->stCacheShardList);
    }
    LPM_UnLockForArraysListRwLock();
    return pstCtx != nullptr;
}

// Emptying the slot under the same lock keeps two answers from filling one view.
LPM_VNODE_VIEW_T *TakeCachedVnode(LPM_ARRAY_T *pstArray)
{
    LPM_VNODE_VIEW_T *pstView = nullptr;
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx != nullptr) {
        pstView = pstCtx->pstCacheVnode;
        pstCtx->pstCacheVnode = nullptr;
    }
    LPM_UnLockForArraysListRwLock();
    return pstView;
}

// Another answer may have parked a view while this one was being filled; the newer replaces it. On
// false the caller still owns pstView.
bool CacheVnode(LPM_ARRAY_T *pstArray, LPM_VNODE_VIEW_T *pstView)
{
    LPM_VNODE_VIEW_T *pstOld = nullptr;
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx != nullptr) {
        pstOld = pstCtx->pstCacheVnode;
        pstCtx->pstCacheVnode = pstView;
    }
    LPM_UnLockForArraysListRwLock();
    // Null when the slot was empty or the context is gone, which the free accepts.
    LPM_FreeVnodeView(pstOld);
    return pstCtx != nullptr;
}

// A total above 65535 becomes 0, which the allocators refuse; plain truncation would turn 65537
// into a view of one entry.
uint16_t Total16(uint32_t uiTotal)
{
    return uiTotal > 0xFFFF ? 0 : static_cast<uint16_t>(uiTotal);
}

}  // namespace

// Each branch settles who owns the view: freed here on failure, handed to the array when attached,
// or left in the cache. Only the last asks for more.
MPI_RESULT_E INTF_LPM_FillShardViewInfo(LPM_PATH_T *pstPath, const uint16_t *pusItems, uint32_t uiTotal,
                                        uint32_t uiCount)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = ArrayOfPath(pstPath, &stRef, "shard");
    if (pstArray == nullptr) {
        return MPI_RET_FAIL;
    }
    LPM_DISK_T *pstDisk = DiskOfPath(pstPath);
    // The disk's domain selects which partial view the chunk belongs to; a path without a disk
    // uses domain 0.
    const uint16_t usDomain = pstDisk != nullptr ? pstDisk->usDomainId : 0;
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    LPM_SHARD_VIEW_T *pstView = TakeCachedShard(pstArray, usDomain);
    if (pstView == nullptr) {
        // The answer's total sizes a new view only; for a cached one the fill checks that the
        // totals agree.
        pstView = LPM_AllocShardView(Total16(uiTotal), usDomain);
    }
    if (pstView == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", "Alloc the shard view failed");
    } else if (LPM_FillShardViewInfo(pstView, pusItems, uiTotal, uiCount) != MPI_RET_OK) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", "Fill shard view failed");
        // A refused chunk discards the chunks gathered so far as well, so the next answer starts a
        // new view.
        LPM_FreeShardView(pstView);
    } else if (LPM_ShardViewComplete(pstView)) {
        eRet = LPM_AttachShardViewInfo(pstView, pstArray);
        if (eRet != MPI_RET_OK) {
            LPM_VIEW_LOG(KLS_LOG_ERROR, "Update all disk shard view of array {%u} failed.", pstArray->uiArrayId);
            LPM_FreeShardView(pstView);
        }
    } else if (CacheShard(pstArray, pstView)) {
        // The entries already held are the start of the next chunk: with 300 of 1000 filled, the
        // request starts at 300.
        AskNext(pstPath, pstArray, LPM_VIEW_TYPE_SHARD, pstView->usCurNum);
        eRet = MPI_RET_OK;
    } else {
        LPM_FreeShardView(pstView);
    }
    if (eRet != MPI_RET_OK) {
        SetNeedUpdate(pstArray);
    }
    // Given back last, because marking the array for an update still uses it.
    LPM_ArrayDeference(pstArray, &stRef);
    return eRet;
}

// Same course as for shards, but an array has a single vnode view, so no domain is involved.
MPI_RESULT_E INTF_LPM_FillVnodeViewInfo(LPM_PATH_T *pstPath, const LPM_VNODE_ITEM_T *pstItems, uint32_t uiTotal,
                                        uint32_t uiCount)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = ArrayOfPath(pstPath, &stRef, "vnode");
    if (pstArray == nullptr) {
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    LPM_VNODE_VIEW_T *pstView = TakeCachedVnode(pstArray);
    if (pstView == nullptr) {
        pstView = LPM_AllocVnodeView(Total16(uiTotal));
    }
    if (pstView == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s", "Alloc the vnode view failed.");
    } else if (LPM_FillVnodeViewInfo(pstView, pstItems, uiTotal, uiCount) != MPI_RET_OK) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s", "Fill vnode info failed.");
        LPM_FreeVnodeView(pstView);
    } else if (LPM_VnodeViewComplete(pstView)) {
        // Logged before the attach: afterwards the view belongs to the array, and another answer
        // could replace and free it.
        LPM_LogVnodeView(pstArray->uiArrayId, pstView);
        eRet = LPM_AttachVnodeViewInfo(pstView, pstArray);
        if (eRet != MPI_RET_OK) {
            LPM_VIEW_LOG(KLS_LOG_ERROR, "Update all disk vnode view of array {%u} failed.", pstArray->uiArrayId);
            LPM_FreeVnodeView(pstView);
        }
    } else if (CacheVnode(pstArray, pstView)) {
        AskNext(pstPath, pstArray, LPM_VIEW_TYPE_VNODE, pstView->usCurNum);
        eRet = MPI_RET_OK;
    } else {
        LPM_FreeVnodeView(pstView);
    }
    if (eRet != MPI_RET_OK) {
        SetNeedUpdate(pstArray);
    }
    LPM_ArrayDeference(pstArray, &stRef);
    return eRet;
}

MPI_RESULT_E INTF_LPM_FillUnitViewInfo(LPM_PATH_T *pstPath, const uint32_t *puiItems, uint32_t uiTotal,
                                       uint32_t uiCount)
{
    (void)uiTotal;
    // Parsed into local arrays first, so a refused answer leaves the unit view in use untouched.
    uint8_t aucMap[LPM_UNIT_TPG_SLOTS];
    uint16_t ausMask[LPM_UNIT_TPG_SLOTS];
    if (LPM_FillUnitViewInfo(puiItems, uiCount, aucMap, ausMask) != MPI_RET_OK) {
        LPM_VIEW_LOG(KLS_LOG_INFO, "%s.", "Parse unit view data info failed");
        return MPI_RET_FAIL;
    }
    if (LPM_AttachUnitViewInfo(pstPath, ausMask, aucMap) != MPI_RET_OK) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", "Attach unit view data info failed");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}
