// The disk's alignment record and its slicing parameters, the alignment attach of a path (which
// probes the array's views for its disk) and the detach of a disk from its views.
#include <cstring>

#include "kls_print.h"
#include "lbs.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_topology.h"
#include "lpm_ping.h"
#include "lpm_view.h"
#include "mpi_mem.h"
#include "vds_vendor_data.h"

#define LPM_VIEW_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 100, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

LPM_DISK_T *DiskOfPath(LPM_PATH_T *pstPath)
{
    return pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
}

// Brings task 38 within 5 s unless it is due sooner.
void ShortenViewTask()
{
    // Only ever moves the task forward: a remaining time at or below the delay is kept, so
    // repeated calls do not push the task back.
    const int64_t llLeft = LPM_INTF_PingGetTaskTimeCount(LPM_PING_TASK_VIEWS);
    if (llLeft > static_cast<int64_t>(LPM_VIEW_PROBE_DELAY_MS)) {
        (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_VIEWS, LPM_VIEW_PROBE_DELAY_MS);
    }
}

// Success means that the disk has a record, whether this call stored it or an earlier one did. The
// record is prepared outside the disk lock because a GFP_KERNEL allocation may sleep.
MPI_RESULT_E AllocDiskAlignInfo(LPM_DISK_T *pstDisk)
{
    auto *pstAlign = static_cast<LPM_DISK_ALIGN_CONTEXT_T *>(
        MPI_ZMemAlloc(sizeof(LPM_DISK_ALIGN_CONTEXT_T), kh::GFP_KERNEL));
    if (pstAlign == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "%s.", "Alloc the alignment temp context fail");
        return MPI_RET_FAIL;
    }
    // The zeroed entries would read as index 0, so each is marked as having no path set before the
    // record is published.
    for (auto &astRow : pstAlign->astAlignStream) {
        for (auto &stEntry : astRow) {
            stEntry.uiPathSetIndex = LPM_ALIGN_NO_INDEX;
        }
    }
    for (auto &stEntry : pstAlign->astSemiAlignStream) {
        stEntry.uiPathSetIndex = LPM_ALIGN_NO_INDEX;
    }
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // Tested under the lock, so an existing record with its attached views is never replaced; the
    // spare copy is freed below.
    const bool bStored = pstDisk->pAlignInfo == nullptr;
    if (bStored) {
        pstDisk->pAlignInfo = pstAlign;
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    if (!bStored) {
        MPI_MemFree(pstAlign, sizeof(LPM_DISK_ALIGN_CONTEXT_T));
    }
    return MPI_RET_OK;
}

// Links the disk to the array's shard view of its domain, or asks for a refresh when there is
// none. The caller holds the arrays-list write lock and the disk write lock, since both contexts
// are changed here. A disk already linked is left as it is.
void ProbeShardView(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk, LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx,
                    LPM_DISK_ALIGN_CONTEXT_T *pstAlign)
{
    if (pstAlign->pstShardView != nullptr) {
        return;
    }
    // Only the attached list is searched; views still in stCacheShardList are not handed to a
    // disk.
    for (USI_LIST_T *p = pstCtx->stShardList.pstNext; p != &pstCtx->stShardList; p = p->pstNext) {
        auto *pstView = USI_LIST_ENTRY(p, LPM_SHARD_VIEW_T, stList);
        if (pstView->usDomainId == pstDisk->usDomainId) {
            pstAlign->pstShardView = pstView;
            // The driver is set together with the view, from the algorithm version the array last
            // reported.
            pstAlign->pstAlignDrv = INTF_LBS_LookupAlignmentDriver(pstCtx->uiAlgVersion);
            return;
        }
    }
    // The flag is tested before it is raised below, so this message appears once per pending
    // refresh and only when other domains already have views.
    if (pstCtx->bNeedUpdate == 0 && !USI_ListIsEmpty(&pstCtx->stShardList)) {
        LPM_VIEW_LOG(KLS_LOG_INFO, "Detect a new diskdomain {%u} and attach it later.", pstDisk->usDomainId);
    }
    pstCtx->bNeedUpdate = 1;
    LPM_VIEW_LOG(KLS_LOG_INFO, "shard view on the disk{%u} of array{%u} need delay 5s to probe.",
                 pstDisk->uiDiskId, pstArray->uiArrayId);
}

// The vnode counterpart of ProbeShardView, called under the same two locks. A disk whose serial
// number differs from the array's returns without asking for a refresh.
void ProbeVnodeView(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk, LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx,
                    LPM_DISK_ALIGN_CONTEXT_T *pstAlign)
{
    if (std::memcmp(pstDisk->aucArraySn, pstArray->aucArraySn, LPM_ARRAY_SN_LEN) != 0) {
        LPM_VIEW_LOG(KLS_LOG_WARN, "the disk{%u} is not belong to the array{%u}, vnode view do not probe.",
                     pstDisk->uiDiskId, pstArray->uiArrayId);
        return;
    }
    if (pstAlign->pstVnodeView != nullptr) {
        return;
    }
    // The array id must match as well as the serial number. The disk gets only a pointer; the view
    // stays owned by the array context.
    if (pstCtx->pstVnode != nullptr && pstDisk->uiArrayId == pstArray->uiArrayId) {
        pstAlign->pstVnodeView = pstCtx->pstVnode;
        return;
    }
    if (pstCtx->bNeedUpdate == 0) {
        LPM_VIEW_LOG(KLS_LOG_INFO, "%s.", "Detect a new vonde and attach it later");
    }
    pstCtx->bNeedUpdate = 1;
    LPM_VIEW_LOG(KLS_LOG_INFO, "vnode view on the disk{%u} of array{%u} need delay 5s to probe.",
                 pstDisk->uiDiskId, pstArray->uiArrayId);
}

}  // namespace

// Returns 1 only when the slicing parameters changed. 0 covers a missing disk, a failed allocation
// and unchanged values alike, so it is not a plain error result.
uint8_t INTF_LPM_InitViewDiskInfo(LPM_DISK_T *pstDisk, const VDS_DISK_BASIC_INFO_T *pstInfo)
{
    if (pstDisk == nullptr || AllocDiskAlignInfo(pstDisk) != MPI_RET_OK) {
        return 0;
    }
    return INTF_LPM_GetGranularityInfo(pstInfo, pstDisk) ? 1 : 0;
}

// Compares and copies the four parameters under one hold of the disk write lock, so others taking
// that lock see them as one set. Returns false for null input, for a disk without a record and for
// equal values.
bool INTF_LPM_GetGranularityInfo(const VDS_DISK_BASIC_INFO_T *pstInfo, LPM_DISK_T *pstDisk)
{
    if (pstInfo == nullptr || pstDisk == nullptr) {
        return false;
    }
    bool bChanged = false;
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
    if (pstAlign != nullptr &&
        (pstAlign->granularity != pstInfo->granularity || pstAlign->skipStep != pstInfo->skipStep ||
         pstAlign->sliceSizeShiftInByte != pstInfo->sliceSizeShiftInByte ||
         pstAlign->sliceIdShift != pstInfo->sliceIdShift)) {
        pstAlign->granularity = pstInfo->granularity;
        pstAlign->skipStep = pstInfo->skipStep;
        pstAlign->sliceSizeShiftInByte = pstInfo->sliceSizeShiftInByte;
        pstAlign->sliceIdShift = pstInfo->sliceIdShift;
        bChanged = true;
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    return bChanged;
}

// Frees the record but not the views it points to, which belong to the array context. It takes no
// lock itself, and clearing the pointer makes a second call do nothing.
void INTF_LPM_FreeDiskAlignInfo(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr || pstDisk->pAlignInfo == nullptr) {
        return;
    }
    MPI_MemFree(pstDisk->pAlignInfo, sizeof(LPM_DISK_ALIGN_CONTEXT_T));
    pstDisk->pAlignInfo = nullptr;
}

// Acts only while bAlignment is still 1, so it has to run before that flag is cleared; afterwards
// the pointers would stay set.
void INTF_LPM_AlignmentDettach(LPM_DISK_T *pstDisk)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
    if (pstDisk->bAlignment == 1 && pstAlign != nullptr) {
        // The views stay with the array.
        pstAlign->pstShardView = nullptr;
        pstAlign->pstVnodeView = nullptr;
        pstAlign->pstAlignDrv = nullptr;
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
}

// Links the disk to the array's shard and vnode views and the path to its unit view. Whatever is
// still missing raises bNeedUpdate or brings the periodic task forward, and a later attach tries
// again.
void INTF_LPM_AlignmentAttach(LPM_PATH_T *pstPath)
{
    LPM_DISK_T *pstDisk = DiskOfPath(pstPath);
    if (pstDisk == nullptr) {
        return;
    }
    // A minor number of 7 or more is the same limit as the one for asking views, so an array that
    // cannot be asked is not attached either.
    const bool bVersion = pstPath->aucArrayVersion[0] > 2 ||
                          (pstPath->aucArrayVersion[0] == 2 && pstPath->aucArrayVersion[2] >= 7);
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    // An early exit under the read lock. The record may change once the lock is dropped, so it is
    // fetched and tested again under the write lock below.
    const bool bGo = bVersion && pstDisk->bAlignment == 1 && pstDisk->pAlignInfo != nullptr;
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (!bGo) {
        return;
    }
    // Looked up with no disk lock held: the arrays-list lock comes first.
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pstDisk->aucArraySn, &stRef);
    if (pstArray == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_ERROR, "Lookup array by sn {%.*s} failed when attaching alignment.",
                     static_cast<int>(LPM_ARRAY_SN_LEN), pstDisk->aucArraySn);
        return;
    }
    // The outcome is collected in two flags, and the task is rescheduled only after both locks are
    // released.
    bool bShorten = false;
    bool bNoPhyPath = false;
    LPM_WriteLockForArraysListRwLock();
    LPM_ARRAY_ALIGN_CONTEXT_T *pstCtx = LPM_ArrayAlignContext(pstArray);
    if (pstCtx != nullptr) {
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        LPM_DISK_ALIGN_CONTEXT_T *pstAlign = LPM_DiskAlignContext(pstDisk);
        if (pstAlign != nullptr) {
            ProbeShardView(pstArray, pstDisk, pstCtx, pstAlign);
            bShorten = pstAlign->pstShardView == nullptr;
            ProbeVnodeView(pstArray, pstDisk, pstCtx, pstAlign);
            // Either view missing is enough to shorten the wait.
            bShorten = bShorten || pstAlign->pstVnodeView == nullptr;
            LPM_PHYPATH_T *pstPhyPath = pstPath->pstPhyPath;
            if (pstPhyPath != nullptr) {
                // The path points into the arrays of the physical path instead of copying them, so
                // later changes there show through without another attach.
                pstPath->apUnitView[0] = pstPhyPath->aucUnitTpgMap;
                pstPath->apUnitView[1] = pstPhyPath->ausUnitCpuMask;
            } else {
                bNoPhyPath = true;
            }
        }
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForArraysListRwLock();
    if (bNoPhyPath) {
        LPM_VIEW_LOG(KLS_LOG_WARN, "There is no phypath on the disk{%u} of array{%u}, unit view delay 5s to probe.",
                     pstDisk->uiDiskId, pstArray->uiArrayId);
    }
    if (bShorten || bNoPhyPath) {
        ShortenViewTask();
    }
    LPM_ArrayDeference(pstArray, &stRef);
}

// Prepares a disk and its array for alignment and then requests a refresh. Calling it again is
// harmless to existing records, since both setup routines keep what is already stored.
void INTF_LPM_InitViewWithEnable(LPM_DISK_T *pstDisk)
{
    if (MPI_AtomicRead(&pstDisk->stDiskState) == QRV_DISK_ACTIVE) {
        (void)AllocDiskAlignInfo(pstDisk);
    }
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pstDisk->aucArraySn, &stRef);
    if (pstArray == nullptr) {
        LPM_VIEW_LOG(KLS_LOG_WARN, "%s.", "Can not setup update view flag because of array does not exist");
        return;
    }
    // Only an attached array gets a context here. In another state without an earlier context, the
    // retry below finds none and only logs that.
    if (MPI_AtomicRead(&pstArray->stArrayState) == QRV_ARRAY_ATTACHED) {
        INTF_LPM_InitViewArrayInfo(pstArray);
    }
    // Must follow the context setup, because the flag it raises lives in that context.
    INTF_LPM_NextPeriodRetry(pstArray);
    LPM_ArrayDeference(pstArray, &stRef);
    LPM_VIEW_LOG(KLS_LOG_INFO, "Disk {%u} update the align flag.", pstDisk->uiDiskId);
}
