// The array's view context and the update cycle: versions asked by the periodic task, the
// decision to refresh, the shard, vnode and unit requests, and the count of outstanding
// requests that keeps two updates from overlapping.
#include <cstring>

#include "kls_print.h"
#include "lbs.h"
#include "lpm_array.h"
#include "lpm_array_capability.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_topology.h"
#include "lpm_view.h"
#include "mpi_mem.h"
#include "mpi_time.h"
#include "vds_driver.h"

// The __VA_OPT__ drops the comma when a call passes only a format string, so both forms expand to
// a valid KLS_LOG call.
#define LPM_VIEW_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 97, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Returned by the ping on each of its exits, so the result does not tell whether a version request
// was sent.
constexpr int32_t LPM_VIEW_PING_DONE = 3001;
constexpr uint32_t LPM_PATH_STATE_FAILED_LOOKUP = 15;

// Null when the path has no TPG, and also when the TPG has no disk, so callers test the result
// before touching the disk.
LPM_DISK_T *DiskOfPath(LPM_PATH_T *pstPath)
{
    return pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
}

// Views are asked only through paths of arrays above interface version 2.6.
bool PathCanAskViews(const LPM_PATH_T *pstPath)
{
    // The major number is byte 0 and the minor number is byte 2; byte 1 is not looked at. With
    // bytes 0 and 2 being 2 and 6 the path is refused, 2 and 7 pass, and 3 and 0 pass on the major
    // number alone.
    const uint8_t ucMajor = pstPath->aucArrayVersion[0];
    const uint8_t ucMinor = pstPath->aucArrayVersion[2];
    return ucMajor > 2 || (ucMajor == 2 && ucMinor > 6);
}

// Each successful lookup must be paired with LPM_ArrayDeference on the same pstRef, on the early
// exits too. A null result needs no release.
LPM_ARRAY_T *ArrayOfPath(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    return INTF_LPM_ArrayLookupBySn(pstPath->aucArraySn, pstRef);
}

// A driver without the operation gives the same failure as a send that went wrong, so the caller
// has a single case to undo.
MPI_RESULT_E AskView(LPM_PATH_T *pstPath, uint32_t uiType, uint32_t uiStart)
{
    VDS_DRIVER_T *pstDrv = pstPath->pstVendorDriver;
    if (pstDrv == nullptr || pstDrv->AsyncReportView == nullptr) {
        return MPI_RET_FAIL;
    }
    return pstDrv->AsyncReportView(pstPath, uiType, uiStart);
}

// Takes the arrays-list write lock itself, so callers come here without holding it. The lock
// matters although the add is atomic: the ping reads the count and then sets it in two steps under
// this lock, and a change slipping in between would be overwritten. An array without a context is
// left alone.
void FlushCountAdd(LPM_ARRAY_T *pstArray, int32_t iDelta)
{
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx != nullptr) {
        MPI_AtomicAdd(&pstCtx->stFlushViewCnt, iDelta);
    }
    LPM_UnLockForArraysListRwLock();
}

// A shard or vnode request counts as outstanding until its answer (or failed send) lowers it.
void AsyncInquireView(LPM_PATH_T *pstPath, LPM_ARRAY_T *pstArray, uint32_t uiType, uint32_t uiStart)
{
    // Raised before the send, because the answer may come in before AskView returns. Raised
    // afterwards, a fast answer would take the count from 0 to -1 first.
    FlushCountAdd(pstArray, 1);
    // A path of an older array is never handed to the driver, and its increment is taken back
    // exactly as for a failed send.
    if (!PathCanAskViews(pstPath) || AskView(pstPath, uiType, uiStart) != MPI_RET_OK) {
        FlushCountAdd(pstArray, -1);
    }
}

// Sends one shard request for each disk domain of the array, each through a path that belongs to
// that domain. The path passed in only serves to find the array.
void AsyncFlushShardView(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = ArrayOfPath(pstPath, &stRef);
    if (pstArray == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "Can not find array{%s} of path{%u}.", pstPath->aucArraySn, pstPath->uiPathId);
        return;
    }
    // The count of all disks is the capacity of the id buffer and the limit handed to the domain
    // lookup, so the lookup knows how many ids fit.
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    if (uiDisks == 0) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "Can not find any disks of array{%s}.", pstArray->aucArraySn);
        LPM_ArrayDeference(pstArray, &stRef);
        return;
    }
    const uint32_t uiBytes = uiDisks * static_cast<uint32_t>(sizeof(uint16_t));
    auto *pusIds = static_cast<uint16_t *>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (pusIds == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", "Allocate diskdomain id memory fail");
        LPM_ArrayDeference(pstArray, &stRef);
        return;
    }
    uint32_t uiCount = 0;
    if (INTF_LPM_DomainIdsLookupByArray(pstArray, uiDisks, pusIds, &uiCount) != MPI_RET_OK) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", "Lookup diskdomain id fail");
        // Emptying the count skips the loop but still runs through the common exit, which frees
        // the buffer and drops the array reference.
        uiCount = 0;
    }
    for (uint32_t i = 0; i < uiCount; ++i) {
        MPI_REF_T stPathRef{};
        LPM_PATH_T *pstDomainPath = INTF_LPM_PathLookupOfDiskDomain(pstArray->uiArrayId, pusIds[i], &stPathRef);
        if (pstDomainPath == nullptr) {
            LPM_VIEW_LOG(KLS_LOG_ERROR, "Can not find path of array{%u} diskdomain{%u}.", pstArray->uiArrayId,
                         pusIds[i]);
            // A domain without a path loses only its own request; the remaining domains are still
            // asked. Nothing was counted for it yet, so there is nothing to take back.
            continue;
        }
        LPM_VIEW_LOG(KLS_LOG_DEBUG, "Find path{%u} of array{%u} diskdomain{%u}.", pstDomainPath->uiPathId,
                     pstArray->uiArrayId, pusIds[i]);
        AsyncInquireView(pstDomainPath, pstArray, LPM_VIEW_TYPE_SHARD, 0);
        LPM_INTF_PathDeference(pstDomainPath, &stPathRef);
    }
    MPI_MemFree(pusIds, uiBytes);
    LPM_ArrayDeference(pstArray, &stRef);
}

// The vnode view belongs to the whole array and not to a disk domain, so one request through the
// caller's own path is enough.
void AsyncFlushVnodeView(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = ArrayOfPath(pstPath, &stRef);
    if (pstArray == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_INFO, "can not find array{%s} path{%u}.", pstPath->aucArraySn, pstPath->uiPathId);
        return;
    }
    AsyncInquireView(pstPath, pstArray, LPM_VIEW_TYPE_VNODE, 0);
    LPM_ArrayDeference(pstArray, &stRef);
}

// Asks for the unit view of each physical path of the array. These requests go through
// INTF_LPM_AsyncInquireUnitData, which does not touch stFlushViewCnt, so they do not hold back the
// next ping.
void AsyncFlushUnitView(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = ArrayOfPath(pstPath, &stRef);
    if (pstArray == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_INFO, "can not find array{%s} path{%u}.", pstPath->aucArraySn, pstPath->uiPathId);
        return;
    }
    // The ids first, so that no lock is held while asking.
    uint32_t uiMax = 0;
    // The list is walked twice, once to count and once to copy, because the GFP_KERNEL allocation
    // between the walks may sleep and is made with the lock released.
    LPM_ReadLockForArraysListRwLock();
    // The null test makes a head that was never linked read as an empty list.
    for (USI_LIST_T *p = pstArray->stPhyPathList.pstNext; p != nullptr && p != &pstArray->stPhyPathList;
         p = p->pstNext) {
        ++uiMax;
    }
    LPM_UnLockForArraysListRwLock();
    // With no physical paths one slot of 4 bytes is still requested, so a null buffer means only
    // that the allocation failed.
    const uint32_t uiBytes = (uiMax == 0 ? 1 : uiMax) * static_cast<uint32_t>(sizeof(uint32_t));
    auto *puiIds = static_cast<uint32_t *>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (puiIds == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", "Allocate physical path memory fail");
        LPM_ArrayDeference(pstArray, &stRef);
        return;
    }
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    for (USI_LIST_T *p = pstArray->stPhyPathList.pstNext; p != nullptr && p != &pstArray->stPhyPathList;
         p = p->pstNext) {
        // The list may have changed since it was counted. If 4 paths were counted and 5 are found
        // now, the fifth is left out instead of being written past the buffer; if fewer are found,
        // uiCount ends lower and only the filled ids are used.
        if (uiCount < uiMax) {
            puiIds[uiCount++] = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList)->uiPhyPathId;
        }
    }
    LPM_UnLockForArraysListRwLock();
    for (uint32_t i = 0; i < uiCount; ++i) {
        MPI_REF_T stPathRef{};
        LPM_PATH_T *pstUnitPath = LPM_INTF_PathLookupGoodById(puiIds[i], &stPathRef);
        if (pstUnitPath == nullptr) {
            // Second try when the physical path has no good path: one in the given state is
            // accepted as well.
            pstUnitPath = LPM_INTF_PathLookupWithStateById(puiIds[i], LPM_PATH_STATE_FAILED_LOOKUP, 0, &stPathRef);
        }
        if (pstUnitPath == nullptr) {
            LPM_VIEW_LOG(KLS_LOG_INFO, "can not find any paths with phypath_id{%u}.", puiIds[i]);
            continue;
        }
        LPM_DISK_T *pstDisk = DiskOfPath(pstUnitPath);
        // Units are asked only for disks with alignment switched on. The result is dropped, so one
        // failed request does not stop the others.
        if (pstDisk != nullptr && pstDisk->bAlignment == 1) {
            (void)INTF_LPM_AsyncInquireUnitData(pstUnitPath);
        }
        LPM_INTF_PathDeference(pstUnitPath, &stPathRef);
    }
    MPI_MemFree(puiIds, uiBytes);
    LPM_ArrayDeference(pstArray, &stRef);
}

// Whether the views must be asked now; clears the flag and the forced-refresh clock when so.
bool RefreshDue(LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx)
{
    // A raised flag wins over the clock and is consumed here, so one change leads to one refresh.
    // The clock is cleared with it, which makes the forced interval start over from the next call.
    if (pstCtx->bNeedUpdate != 0) {
        pstCtx->bNeedUpdate = 0;
        pstCtx->ulForceFlushStartTime = 0;
        return true;
    }
    const uint64_t ullNow = MPI_GetPowerOnTicks();
    if (pstCtx->ulForceFlushStartTime == 0) {
        // 0 means "not running": a start at tick 0 is kept as tick 1.
        pstCtx->ulForceFlushStartTime = ullNow == 0 ? 1 : ullNow;
        return false;
    }
    // The call that finds the clock at 0 only starts it. With a start at tick 500 and an interval
    // of P ticks, calls before 500 + P return false, the first at or after it returns true, and
    // the call after that starts the clock again.
    if (ullNow - pstCtx->ulForceFlushStartTime >= LPM_VIEW_FORCE_FLUSH_SECONDS * MPI_TICKS_PER_SECOND) {
        pstCtx->ulForceFlushStartTime = 0;
        pstCtx->bNeedUpdate = 0;
        return true;
    }
    return false;
}

}  // namespace

// Takes no lock. A null array and an array without a context both give null, so callers need a
// single test.
LPM_ARRAY_ALIGN_CONTEXT_T *LPM_ArrayAlignContext(LPM_ARRAY_T *pstArray)
{
    return pstArray != nullptr ? static_cast<LPM_ARRAY_ALIGN_CONTEXT_T *>(pstArray->pAlignContext) : nullptr;
}

// May be called again for the same array: the context stored first stays, with its lists, versions
// and count. The new one is completely set up before it is published under the lock.
void INTF_LPM_InitViewArrayInfo(LPM_ARRAY_T *pstArray)
{
    if (pstArray == nullptr) {
        return;
    }
    auto *pstCtx = static_cast<LPM_ARRAY_ALIGN_CONTEXT_T *>(
        MPI_ZMemAlloc(sizeof(LPM_ARRAY_ALIGN_CONTEXT_T), kh::GFP_KERNEL));
    if (pstCtx == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", "Alloc the alignment temp context fail");
        return;
    }
    // The zeroed heads must be linked to themselves before others can see them, since the list
    // walks end on reaching the head again and not on null.
    USI_ListInit(&pstCtx->stCacheShardList);
    USI_ListInit(&pstCtx->stShardList);
    MPI_AtomicSet(&pstCtx->stFlushViewCnt, 0);
    // All ones stands for no version seen yet, so the first ordinary version reported differs from
    // it and raises bNeedUpdate.
    pstCtx->ulViewVersion = ~0ULL;
    LPM_WriteLockForArraysListRwLock();
    // Decided under the write lock, so of two callers arriving together one stores its context and
    // the other frees its own copy.
    const bool bStored = pstArray->pAlignContext == nullptr;
    if (bStored) {
        pstArray->pAlignContext = pstCtx;
    }
    LPM_UnLockForArraysListRwLock();
    if (!bStored) {
        MPI_MemFree(pstCtx, sizeof(LPM_ARRAY_ALIGN_CONTEXT_T));
    }
}

// Frees the context together with the cached and the attached views it owns. Attached disks point
// straight at these views, so they have to be detached first. No lock is taken here.
void INTF_LPM_DiscardViewArrayInfo(LPM_ARRAY_T *pstArray)
{
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx == nullptr) {
        return;
    }
    for (USI_LIST_T *pstHead : {&pstCtx->stShardList, &pstCtx->stCacheShardList}) {
        // Takes the first node until the head links to itself. Each node is unlinked before it is
        // freed, so the list never leads through released memory.
        while (pstHead->pstNext != pstHead) {
            USI_LIST_T *pstNode = pstHead->pstNext;
            USI_ListDelInit(pstNode);
            LPM_FreeShardView(USI_LIST_ENTRY(pstNode, LPM_SHARD_VIEW_T, stList));
        }
    }
    LPM_FreeVnodeView(pstCtx->pstCacheVnode);
    LPM_FreeVnodeView(pstCtx->pstVnode);
    MPI_MemFree(pstCtx, sizeof(LPM_ARRAY_ALIGN_CONTEXT_T));
    pstArray->pAlignContext = nullptr;
}

// Sends nothing itself. It raises the flag that RefreshDue consumes when INTF_LPM_UpdateAllViews
// next runs for this array.
void INTF_LPM_NextPeriodRetry(LPM_ARRAY_T *pstArray)
{
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx != nullptr) {
        pstCtx->bNeedUpdate = 1;
    } else if (pstArray != nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "The alignContext of array{%u} does not exist.", pstArray->uiArrayId);
    }
    LPM_UnLockForArraysListRwLock();
}

// Drops the cached shard views of one domain; the attached ones in stShardList stay in use. It
// takes no lock itself, and INTF_LPM_ReportViewRetry calls it with the arrays-list write lock
// held.
void LPM_FreeCacheShardView(LPM_ARRAY_T *pstArray, uint16_t usDomainId)
{
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx == nullptr) {
        return;
    }
    USI_LIST_T *pstHead = &pstCtx->stCacheShardList;
    for (USI_LIST_T *p = pstHead->pstNext; p != pstHead;) {
        // The successor is read first, because unlinking resets the links of the node and freeing
        // it ends their use.
        USI_LIST_T *pstNext = p->pstNext;
        auto *pstView = USI_LIST_ENTRY(p, LPM_SHARD_VIEW_T, stList);
        if (pstView->usDomainId == usDomainId) {
            USI_ListDelInit(p);
            LPM_FreeShardView(pstView);
        }
        p = pstNext;
    }
}

// Starts a version request only while no counted request is outstanding. The state is checked and
// claimed under the locks, and the driver is called after both are released.
int32_t INTF_LPM_PingUpdateAllViewsInfo(LPM_ARRAY_T *pstArray)
{
    if (pstArray == nullptr || INTF_LPM_GetAlignmentStat() != 1) {
        return LPM_VIEW_PING_DONE;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = INTF_LPM_PathLookupOfArrayIdByAlign(pstArray, &stRef);
    if (pstPath == nullptr) {
        return LPM_VIEW_PING_DONE;
    }
    if (!PathCanAskViews(pstPath)) {
        LPM_INTF_PathDeference(pstPath, &stRef);
        return LPM_VIEW_PING_DONE;
    }
    LPM_DISK_T *pstDisk = DiskOfPath(pstPath);
    bool bStart = false;
    // The arrays-list lock is taken before the disk lock, the same order as in
    // INTF_LPM_AlignmentAttach; the reverse order could deadlock against it.
    LPM_WriteLockForArraysListRwLock();
    if (pstDisk != nullptr) {
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
        if (pstDisk->bAlignment == 1) {
            if (pstDisk->pAlignInfo != nullptr && pstCtx != nullptr &&
                MPI_AtomicRead(&pstCtx->stFlushViewCnt) == 0) {
                // The version request claims the count as its own 1, so a second ping finds it
                // non-zero and does not start. INTF_LPM_DecreFlushViewCnt lowers it again.
                MPI_AtomicSet(&pstCtx->stFlushViewCnt, 1);
                bStart = true;
            } else {
                LPM_VIEW_LOG(KLS_LOG_WARN,
                             "Updating view failed path{%u},disk{%u},enable{%u},diskalignContext{0x%p},arrayalignContext{0x%p}.",
                             pstPath->uiPathId, pstDisk->uiDiskId, pstDisk->bAlignment, pstDisk->pAlignInfo,
                             static_cast<void *>(pstCtx));
            }
        }
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForArraysListRwLock();
    if (!bStart) {
        LPM_VIEW_LOG(KLS_LOG_INFO, "%s.", "No need to update views info");
    } else {
        VDS_DRIVER_T *pstDrv = pstPath->pstVendorDriver;
        if (pstDrv == nullptr || pstDrv->AsyncUpdateAllView == nullptr ||
            pstDrv->AsyncUpdateAllView(pstPath) != MPI_RET_OK) {
            // No answer follows a failed send, so the claim is given back here. Otherwise the
            // count would stay at 1 and no later ping could start.
            FlushCountAdd(pstArray, -1);
            LPM_VIEW_LOG(KLS_LOG_WARN, "%s.", "Update all views info failed");
        }
    }
    LPM_INTF_PathDeference(pstPath, &stRef);
    return LPM_VIEW_PING_DONE;
}

// Records the versions an array reports and raises bNeedUpdate if either differs. The requests
// themselves are left to INTF_LPM_UpdateAllViews. Only an unknown serial number gives a failure;
// an array without a context still returns MPI_RET_OK.
MPI_RESULT_E INTF_LPM_UpdateViewsVersion(const char *pcArraySn, uint64_t ullViewVersion, uint32_t uiAlgVersion)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pcArraySn, &stRef);
    if (pstArray == nullptr) {
        return MPI_RET_FAIL;
    }
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    // The algorithm version counts as well, since ProbeShardView picks the alignment driver by it.
    // Equal versions leave a flag raised earlier untouched.
    if (pstCtx != nullptr && (pstCtx->ulViewVersion != ullViewVersion || pstCtx->uiAlgVersion != uiAlgVersion)) {
        LPM_VIEW_LOG(KLS_LOG_INFO,
                     "View version {%llu} chang to {%llu}, alg version {%u} change to {%u} of arrayid {%u}.",
                     static_cast<unsigned long long>(pstCtx->ulViewVersion),
                     static_cast<unsigned long long>(ullViewVersion), pstCtx->uiAlgVersion, uiAlgVersion,
                     pstArray->uiArrayId);
        pstCtx->ulViewVersion = ullViewVersion;
        pstCtx->uiAlgVersion = uiAlgVersion;
        pstCtx->bNeedUpdate = 1;
    }
    LPM_UnLockForArraysListRwLock();
    LPM_ArrayDeference(pstArray, &stRef);
    return MPI_RET_OK;
}

void INTF_LPM_UpdateAllViews(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = ArrayOfPath(pstPath, &stRef);
    if (pstArray == nullptr) {
        return;
    }
    // The flag and the refresh clock change under the write lock, as every other writer does.
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    const bool bDue = pstCtx != nullptr && RefreshDue(pstCtx);
    LPM_UnLockForArraysListRwLock();
    // The requests go out after the unlock because FlushCountAdd takes the same write lock. With
    // three domains that each have a path and no failed send, the count rises by 4: three shard
    // requests and one vnode request.
    if (bDue) {
        LPM_VIEW_LOG(KLS_LOG_INFO, "Array_sn {%s} all views will be updated.", pstArray->aucArraySn);
        AsyncFlushShardView(pstPath);
        AsyncFlushVnodeView(pstPath);
        AsyncFlushUnitView(pstPath);
    }
    LPM_ArrayDeference(pstArray, &stRef);
}

// Must run once for each counted request that is finished. One call too many takes the count below
// 0, and the ping, which waits for exactly 0, would then not start.
void INTF_LPM_DecreFlushViewCnt(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = ArrayOfPath(pstPath, &stRef);
    if (pstArray == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "Lookup array by sn {%.*s} failed when clearing the flush count.",
                     static_cast<int>(LPM_ARRAY_SN_LEN), pstPath->aucArraySn);
        return;
    }
    FlushCountAdd(pstArray, -1);
    LPM_ArrayDeference(pstArray, &stRef);
}

// An older array gives MPI_RET_NOTHING_DONE and not a failure, so a caller can tell a request that
// does not apply from one that could not be sent.
MPI_RESULT_E INTF_LPM_AsyncInquireUnitData(LPM_PATH_T *pstPath)
{
    if (!PathCanAskViews(pstPath)) {
        return MPI_RET_NOTHING_DONE;
    }
    return AskView(pstPath, LPM_VIEW_TYPE_UNIT, 0);
}

// Throws away the partly received view and raises the flag, so the next refresh asks from the
// beginning. The outstanding count is not lowered here.
void INTF_LPM_ReportViewRetry(LPM_PATH_T *pstPath, uint32_t uiViewType)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = ArrayOfPath(pstPath, &stRef);
    if (pstArray == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "Lookup array by sn {%.*s} failed when retrying view {%u}.",
                     static_cast<int>(LPM_ARRAY_SN_LEN), pstPath->aucArraySn, uiViewType);
        return;
    }
    LPM_DISK_T *pstDisk = DiskOfPath(pstPath);
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx != nullptr) {
        // Only the domain of this path's disk is dropped; cached shard views of other domains keep
        // what they have received.
        if (uiViewType == LPM_VIEW_TYPE_SHARD && pstDisk != nullptr) {
            LPM_FreeCacheShardView(pstArray, pstDisk->usDomainId);
        } else if (uiViewType == LPM_VIEW_TYPE_VNODE) {
            LPM_FreeVnodeView(pstCtx->pstCacheVnode);
            // Cleared after the free so that INTF_LPM_DiscardViewArrayInfo does not free the same
            // view again.
            pstCtx->pstCacheVnode = nullptr;
        }
        // Raised for each view type. A unit answer has no cached view to drop, so for it the flag
        // is the whole retry.
        pstCtx->bNeedUpdate = 1;
    } else {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "The alignContext of array{%u} does not exist.", pstArray->uiArrayId);
    }
    LPM_UnLockForArraysListRwLock();
    LPM_ArrayDeference(pstArray, &stRef);
}
