// Handing complete views to the disks that use them, and a physical path's unit view to its
// logic paths. Views change hands under the arrays-list lock, then each disk's write lock, so
// that path selection (under the disk's read lock) never sees a freed view.
#include <cstring>

#include "kls_print.h"
#include "lbs.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_topology.h"
#include "lpm_view.h"
#include "mpi_mem.h"

// Publishes views to path selection. Shard and vnode views are owned by the array's context, while
// the disks hold plain pointers to them; an attach therefore looks up the disks, switches each one
// and only then frees the predecessor. A unit view is copied into the physical path, and the
// matching logic paths point at those arrays. Looked-up objects carry references that are given
// back one by one, and locks are taken in the order arrays-list, then disk.
#define LPM_VIEW_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 99, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Upper limit of disks switched by one attach; with 8-byte pointers the list takes 128 KiB.
constexpr uint32_t LPM_VIEW_MAX_DISKS = 16384;
constexpr uint32_t LPM_VIEW_MAX_PATHS = 128;

// The disk takes the view only when it is an aligned disk of this array (and domain).
bool DiskTakesViews(LPM_DISK_T *pstDisk, LPM_ARRAY_T *pstArray)
{
    return LPM_DiskAlignContext(pstDisk) != nullptr && LPM_ArrayAlignContext(pstArray) != nullptr &&
           pstDisk->uiArrayId == pstArray->uiArrayId && pstDisk->bAlignment == 1;
}

// The array's context is used without a check, so DiskTakesViews must have passed under the same
// locks.
void SetDriver(LPM_DISK_ALIGN_CONTEXT_T *pstAlign, LPM_ARRAY_T *pstArray)
{
    LBS_ALIGN_DRIVER_T *pstDrv = INTF_LBS_LookupAlignmentDriver(LPM_ArrayAlignContext(pstArray)->uiAlgVersion);
    if (pstAlign->pstAlignDrv != pstDrv) {
        pstAlign->pstAlignDrv = pstDrv;
    }
}

// Array, domain and alignment are tested under the disk's write lock, as the lookup that listed
// the disk ran before that lock was taken.
void DiskSetNewShardView(LPM_DISK_T *pstDisk, LPM_ARRAY_T *pstArray, LPM_SHARD_VIEW_T *pstView)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    if (DiskTakesViews(pstDisk, pstArray) && pstDisk->usDomainId == pstView->usDomainId) {
        LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
        LPM_VIEW_LOG(KLS_LOG_DEBUG, "disk {%u} replace old shard {%p} with new shard {%p}.", pstDisk->uiDiskId,
                     static_cast<void *>(pstAlign->pstShardView), static_cast<void *>(pstView));
        // A disk being removed gets no new view, but its pointer must still be cleared because the
        // old view is freed after this round.
        if (MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_REMOVING) {
            pstAlign->pstShardView = nullptr;
        } else {
            pstAlign->pstShardView = pstView;
            SetDriver(pstAlign, pstArray);
        }
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
}

// No domain test here: one vnode view serves the aligned disks of the whole array.
void DiskSetNewVnodeView(LPM_DISK_T *pstDisk, LPM_ARRAY_T *pstArray, LPM_VNODE_VIEW_T *pstView)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    if (DiskTakesViews(pstDisk, pstArray)) {
        LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
        LPM_VIEW_LOG(KLS_LOG_DEBUG, "disk {%u} replace old vnode {%p} with new vnode {%p}.", pstDisk->uiDiskId,
                     static_cast<void *>(pstAlign->pstVnodeView), static_cast<void *>(pstView));
        if (MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_REMOVING) {
            pstAlign->pstVnodeView = nullptr;
        } else {
            pstAlign->pstVnodeView = pstView;
            // Set with either kind of view, so it does not matter whether the shard or the vnode
            // view arrives first.
            SetDriver(pstAlign, pstArray);
        }
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
}

// GFP_KERNEL may sleep, so the attach methods call this before they take the arrays-list lock. The
// caller frees the list with FreeDiskList.
LPM_DISK_T **AllocDiskList()
{
    auto **ppstDisks = static_cast<LPM_DISK_T **>(
        MPI_ZMemAlloc(LPM_VIEW_MAX_DISKS * sizeof(LPM_DISK_T *), kh::GFP_KERNEL));
    if (ppstDisks == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", "malloc disk memory fail");
    }
    return ppstDisks;
}

void FreeDiskList(LPM_DISK_T **ppstDisks)
{
    MPI_MemFree(ppstDisks, LPM_VIEW_MAX_DISKS * sizeof(LPM_DISK_T *));
}

}  // namespace

// On success the array's list owns the view; on failure it was neither linked nor given to a disk,
// and the caller must free it.
MPI_RESULT_E LPM_AttachShardViewInfo(LPM_SHARD_VIEW_T *pstView, LPM_ARRAY_T *pstArray)
{
    LPM_DISK_T **ppstDisks = AllocDiskList();
    if (ppstDisks == nullptr) {
        return MPI_RET_FAIL;
    }
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    // The context can vanish between filling and attaching; without it there is no list to own the
    // view.
    if (pstCtx == nullptr) {
        LPM_UnLockForArraysListRwLock();
        FreeDiskList(ppstDisks);
        return MPI_RET_FAIL;
    }
    LPM_SHARD_VIEW_T *pstOld = nullptr;
    for (USI_LIST_T *p = pstCtx->stShardList.pstNext; p != &pstCtx->stShardList; p = p->pstNext) {
        auto *pstHave = USI_LIST_ENTRY(p, LPM_SHARD_VIEW_T, stList);
        if (pstHave->usDomainId == pstView->usDomainId) {
            // Only remembered for now, since disks may still point at it.
            pstOld = pstHave;
            break;
        }
    }
    // Matches on array and domain together, so disks of other domains keep their own shard views.
    LPM_DISK_DOMAIN_KEY_T stKey{pstArray->uiArrayId, pstView->usDomainId};
    MPI_REF_T stRef{};
    const uint32_t uiCount =
        INTF_LPM_LookupDisksByCondition(ppstDisks, LPM_VIEW_MAX_DISKS, &stKey, &stRef, INTF_LPM_PickAllDiskByDomainId);
    for (uint32_t i = 0; i < uiCount; ++i) {
        DiskSetNewShardView(ppstDisks[i], pstArray, pstView);
        // The lookup's reference keeps the disk alive up to here; each listed disk is given back
        // once, whether it took the view or not.
        LPM_INTF_DiskDeference(ppstDisks[i], &stRef);
    }
    // Must follow the loop: freed earlier, the old view could still be read by path selection
    // through a disk not yet switched.
    if (pstOld != nullptr) {
        USI_ListDelInit(&pstOld->stList);
        LPM_FreeShardView(pstOld);
    }
    // Added after the old view has left, which keeps one attached view per domain.
    USI_ListAddTail(&pstView->stList, &pstCtx->stShardList);
    LPM_UnLockForArraysListRwLock();
    LPM_VIEW_LOG(KLS_LOG_INFO, "attach array {%s} diskdomain {%u} shardview {%p} success.", pstArray->aucArraySn,
                 pstView->usDomainId, static_cast<void *>(pstView));
    FreeDiskList(ppstDisks);
    return MPI_RET_OK;
}

// As with shards, the caller keeps the view on failure. The array has one slot instead of a list,
// so the old view is simply whatever the slot held.
MPI_RESULT_E LPM_AttachVnodeViewInfo(LPM_VNODE_VIEW_T *pstView, LPM_ARRAY_T *pstArray)
{
    LPM_DISK_T **ppstDisks = AllocDiskList();
    if (ppstDisks == nullptr) {
        return MPI_RET_FAIL;
    }
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx == nullptr) {
        LPM_UnLockForArraysListRwLock();
        FreeDiskList(ppstDisks);
        return MPI_RET_FAIL;
    }
    uint32_t uiArrayId = pstArray->uiArrayId;
    MPI_REF_T stRef{};
    const uint32_t uiCount =
        INTF_LPM_LookupDisksByCondition(ppstDisks, LPM_VIEW_MAX_DISKS, &uiArrayId, &stRef, INTF_LPM_PickDiskByArrayId);
    for (uint32_t i = 0; i < uiCount; ++i) {
        DiskSetNewVnodeView(ppstDisks[i], pstArray, pstView);
        LPM_INTF_DiskDeference(ppstDisks[i], &stRef);
    }
    LPM_VNODE_VIEW_T *pstOld = pstCtx->pstVnode;
    pstCtx->pstVnode = pstView;
    // Freed under the lock: no disk points at it any more, and nothing can take it meanwhile.
    LPM_FreeVnodeView(pstOld);
    LPM_UnLockForArraysListRwLock();
    FreeDiskList(ppstDisks);
    return MPI_RET_OK;
}

// Stores the parsed slots in the physical path, then points its logic paths on all disks at them.
// An unknown physical path or a lack of memory fails; with no disks the result is still OK, but
// nothing is stored.
MPI_RESULT_E LPM_AttachUnitViewInfo(LPM_PATH_T *pstPath, const uint16_t ausMask[LPM_UNIT_TPG_SLOTS],
                                    const uint8_t aucMap[LPM_UNIT_TPG_SLOTS])
{
    MPI_REF_T stPhyRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stPhyRef);
    if (pstPhyPath == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "Query Unit view but not exist phypath, path {%u}.", pstPath->uiPathId);
        return MPI_RET_FAIL;
    }
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    // With 0 disks one slot is still requested, so a null list below means lack of memory and not
    // an empty request.
    const uint32_t uiDiskBytes = (uiDisks == 0 ? 1 : uiDisks) * static_cast<uint32_t>(sizeof(LPM_DISK_T *));
    const uint32_t uiPathBytes = LPM_VIEW_MAX_PATHS * static_cast<uint32_t>(sizeof(LPM_PATH_T *));
    auto **ppstDisks = static_cast<LPM_DISK_T **>(MPI_ZMemAlloc(uiDiskBytes, kh::GFP_KERNEL));
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiPathBytes, kh::GFP_KERNEL));
    MPI_RESULT_E eRet = MPI_RET_OK;
    // Either allocation may have failed alone, so the release at the end tests each pointer
    // separately.
    if (ppstDisks == nullptr || ppstPaths == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", ppstDisks == nullptr ? "Allocate memory for lookuping all disks fail"
                                                                 : "Allocate memory for lookuping paths of one disk fail");
        eRet = MPI_RET_FAIL;
    } else if (uiDisks == 0) {
        LPM_VIEW_LOG(KLS_LOG_WARN, "%s.", "Get the number of all disks failed");
    } else {
        const uint32_t uiId = pstPhyPath->uiPhyPathId;
        LPM_WriteLockForArraysListRwLock();
        for (uint32_t s = 0; s < LPM_UNIT_TPG_SLOTS; ++s) {
            if (aucMap[s] != LPM_UNIT_FREE_SLOT) {
                LPM_VIEW_LOG(KLS_LOG_INFO, "Change the Tpg{%u} Cpu=%u to Tpg{%u} Cpu=%u of phypath{%u}.", aucMap[s],
                             pstPhyPath->ausUnitCpuMask[s], aucMap[s], ausMask[s], uiId);
            }
            // Readers on the I/O road load each slot atomically.
            std::atomic_ref<uint16_t>(pstPhyPath->ausUnitCpuMask[s]).store(ausMask[s], std::memory_order_relaxed);
            std::atomic_ref<uint8_t>(pstPhyPath->aucUnitTpgMap[s]).store(aucMap[s], std::memory_order_relaxed);
        }
        LPM_UnLockForArraysListRwLock();
        uint32_t uiDiskCount = 0;
        MPI_REF_T stDiskRef{};
        // The earlier count limits how many disks fit in the list; uiDiskCount tells how many were
        // really filled in.
        LPM_INTF_DisksLookupAll(ppstDisks, uiDisks, &uiDiskCount, &stDiskRef);
        for (uint32_t d = 0; d < uiDiskCount; ++d) {
            uint32_t uiPathCount = 0;
            MPI_REF_T stPathRef{};
            LPM_INTF_PathsLookupOfDisk(ppstDisks[d], ppstPaths, LPM_VIEW_MAX_PATHS, &uiPathCount, &stPathRef);
            for (uint32_t p = 0; p < uiPathCount; ++p) {
                // A physical path can carry logic paths of many disks, so the search covers every
                // listed disk and compares ids.
                if (ppstPaths[p]->uiPathId == uiId) {
                    // Same lock order as in the view attaches; taking the disk lock first could
                    // deadlock against them.
                    LPM_WriteLockForArraysListRwLock();
                    MPI_FlagWriteLock(&ppstDisks[d]->stDiskRwLock);
                    // Pointers, not copies: a later unit answer shows through them at once. Slot 0
                    // must hold the TPG map and slot 1 the CPU masks, as
                    // INTF_LPM_FilterAlignmentPath casts them to bytes and 16-bit words.
                    ppstPaths[p]->apUnitView[0] = pstPhyPath->aucUnitTpgMap;
                    ppstPaths[p]->apUnitView[1] = pstPhyPath->ausUnitCpuMask;
                    MPI_FlagWriteUnlock(&ppstDisks[d]->stDiskRwLock);
                    LPM_UnLockForArraysListRwLock();
                }
                // Outside the id test, because the lookup took a reference on the other paths too.
                LPM_INTF_PathDeference(ppstPaths[p], &stPathRef);
            }
            LPM_INTF_DiskDeference(ppstDisks[d], &stDiskRef);
        }
    }
    // Every exit gives back the buffers and the physical path, so its removal is never blocked.
    if (ppstDisks != nullptr) {
        MPI_MemFree(ppstDisks, uiDiskBytes);
    }
    if (ppstPaths != nullptr) {
        MPI_MemFree(ppstPaths, uiPathBytes);
    }
    // Held until now because the loops read the id and the array addresses from the physical path.
    LPM_PhyPathDeference(pstPhyPath, &stPhyRef);
    return eRet;
}
