// Arrays: the arrays list and its lock, the start and stop of the array layer, creation with its
// id, removal (detach, free, delete all) and the sync list of pre-announced arrays.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_err_consult.h"
#include "lbs.h"
#include "lpm_holdon.h"
#include "lpm_reliab.h"
#include "lpm_phypath.h"
#include "vds_driver.h"
#include "lpm_view.h"

// Keeps one record per storage array and ties its lifetime to the paths found behind it. Attaching
// a path looks its array up by serial number and, if there is none, builds a record, fills it from
// the path, disk and vendor driver, then links it into the arrays list. Records announced
// beforehand wait in a second list with their ids reserved, and creation takes a matching one
// first. One spin lock guards both lists, the array count and the next id, while a remove lock in
// each record lets removal wait until lookups have given the record back.
#define LPM_ARRAY_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 48, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Both heads start out pointing at themselves, which is the empty state the list walks test for,
// so a walk before LPM_INTF_ArrayInit finds nothing instead of a null pointer.
USI_LIST_T g_stLPMArraysList = {&g_stLPMArraysList, &g_stLPMArraysList};
USI_LIST_T g_stLPMArraysSyncList = {&g_stLPMArraysSyncList, &g_stLPMArraysSyncList};
MPI_SPINLOCK_T g_arraysListRwLock;
uint32_t g_uiLPMArraysCount = 0;
uint32_t g_uiLPMArrayId = 0;
MPI_SEMAPHORE_T g_lpmPhypathStateSyncLock;
MPI_SPINLOCK_T g_stLPMSpecialHostInfoSnLock;
uint32_t g_uiLPMIntfUpdateRunState = 0;

void LPM_WriteLockForArraysListRwLock()
{
    MPI_SpinLockEnter(&g_arraysListRwLock);
}

// There is no shared mode: readers take the lock exclusively too.
void LPM_ReadLockForArraysListRwLock()
{
    MPI_SpinLockEnter(&g_arraysListRwLock);
}

void LPM_UnLockForArraysListRwLock()
{
    MPI_SpinLockLeave(&g_arraysListRwLock);
}

// Hands out the bare list head without locking. Hold the arrays list lock for the whole walk,
// since attach and detach relink entries under it.
USI_LIST_T *LPM_GetArraysList()
{
    return &g_stLPMArraysList;
}

// Takes no lock itself. The caller holds the arrays list lock and links the array in the same
// critical section, so that count and list agree.
void LPM_IncreaseArraysCount()
{
    ++g_uiLPMArraysCount;
}

// The counterpart of LPM_IncreaseArraysCount, with the same locking rule. The count is unsigned
// and would wrap below zero, so call it once per array that was really linked.
void LPM_DecreaseArraysCount()
{
    --g_uiLPMArraysCount;
}

// Takes the arrays list lock itself, so it must not be called by code that already holds that
// lock. The number is a snapshot and may be out of date on return.
uint32_t INTF_LPM_ArraysCountGet()
{
    LPM_ReadLockForArraysListRwLock();
    uint32_t uiCount = g_uiLPMArraysCount;
    LPM_UnLockForArraysListRwLock();
    return uiCount;
}

MPI_SEMAPHORE_T *LPM_GetPhypathStateSyncLock()
{
    return &g_lpmPhypathStateSyncLock;
}

// Accepts a null path and a path without a TPG, and returns null for both. No reference is taken
// on the disk, so the caller must keep it alive by other means.
LPM_DISK_T *LPM_PathGetDisk(const LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr || pstPath->pstTpg == nullptr) {
        return nullptr;
    }
    return pstPath->pstTpg->pstDisk;
}

// Leaves the remove lock that the lookup or creation entered, then returns the reference item by
// its number. Pass a null pstRef if none was taken. After this call a remover waiting in
// LPM_PMArrayFree may free the array, so the caller must not rely on the pointer.
void LPM_ArrayDeference(LPM_ARRAY_T *pstArray, MPI_REF_T *pstRef)
{
    if (pstArray == nullptr) {
        return;
    }
    MPI_DiyRemoveLockRelease(&pstArray->stRemoveLock);
    if (pstRef != nullptr) {
        MPI_Ref_PutItem(pstRef->uiSno);
    }
}

// ---- start and stop --------------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_ArrayInit()
{
    USI_ListInit(&g_stLPMArraysList);
    LPM_InitArraysSyncList();
    // The lock gets rank 2, below the disk, TPG and path ranks (3, 4 and 5) in the header.
    MPI_RESULT_E eRet = MPI_SpinLockRankedInitialize(&g_arraysListRwLock, LPM_LOCK_RANK_ARRAYS_LIST);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    // The initial count of 1 admits one holder at a time, so the semaphore works as a mutex that
    // may be held while sleeping.
    eRet = MPI_SemaphareInitialize(&g_lpmPhypathStateSyncLock, 1);
    if (eRet == MPI_RET_OK) {
        eRet = MPI_SpinLockInitialize(&g_stLPMSpecialHostInfoSnLock);
    }
    if (eRet != MPI_RET_OK) {
        MPI_SpinLockDestroy(&g_arraysListRwLock);
        return eRet;
    }
    g_uiLPMArraysCount = 0;
    g_uiLPMIntfUpdateRunState = LPM_INTF_UPDATE_IDLE;
    LPM_INTF_ReliabilityInitDefaultCfg();
    return MPI_RET_OK;
}

void LPM_INTF_ArrayFini()
{
    // Must come first: clearing the sync list takes the arrays list lock, which the next line
    // destroys.
    LPM_ArrayClearSyncInfo();
    MPI_SpinLockDestroy(&g_arraysListRwLock);
    MPI_SpinLockDestroy(&g_stLPMSpecialHostInfoSnLock);
}

// ---- creation --------------------------------------------------------------------------------------

namespace {

// A fresh zero-filled array with its remove lock and error-consult lists, or null.
LPM_ARRAY_T *ArrayRecordAlloc(MPI_RESULT_E *peRet)
{
    // Zero-filling matters because fields that creation does not set are read as 0 or null later.
    // The size has to match the one given to MPI_MemFree wherever the record is freed.
    auto *pstArray = static_cast<LPM_ARRAY_T *>(MPI_ZMemAlloc(sizeof(LPM_ARRAY_T), kh::GFP_KERNEL));
    if (pstArray == nullptr) {
        *peRet = MPI_RET_NO_MEMORY;
        return nullptr;
    }
    *peRet = MPI_DiyRemoveLockInit(&pstArray->stRemoveLock);
    if (*peRet != MPI_RET_OK) {
        MPI_MemFree(pstArray, sizeof(LPM_ARRAY_T));
        return nullptr;
    }
    *peRet = LPM_PMArrayInitErrorConsult(pstArray);
    // A failed step undoes the ones before it in reverse order, so the caller receives either a
    // complete record or nothing to release, with the reason in peRet.
    if (*peRet != MPI_RET_OK) {
        MPI_DiyRemoveLockDestroy(&pstArray->stRemoveLock);
        MPI_MemFree(pstArray, sizeof(LPM_ARRAY_T));
        return nullptr;
    }
    return pstArray;
}

uint32_t DiskIdOf(const LPM_DISK_T *pstDisk)
{
    return pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID;
}

// Prefers the id of the TPG the path is linked to and falls back to the id stored in the path
// while there is no link. The path itself must not be null.
uint32_t TpgIdOf(const LPM_PATH_T *pstPath)
{
    return pstPath->pstTpg != nullptr ? pstPath->pstTpg->uiTpgId : pstPath->uiTpgId;
}

// The SN the array of a path is known by: its disk's, else the path's own.
const char *PathArraySn(const LPM_PATH_T *pstPath)
{
    const LPM_DISK_T *pstDisk = LPM_PathGetDisk(pstPath);
    return pstDisk != nullptr ? pstDisk->aucArraySn : pstPath->aucArraySn;
}

}  // namespace

// Builds a bare record and gives it the next free id; LPM_PMArrayAlloc fills in the rest. The disk
// is used just for the serial number in the log lines and may be null.
LPM_ARRAY_T *LPM_ArrayMemAlloc(LPM_DISK_T *pstDisk)
{
    const char *pcSn = pstDisk != nullptr ? pstDisk->aucArraySn : "";
    MPI_RESULT_E eRet = MPI_RET_OK;
    LPM_ARRAY_T *pstArray = ArrayRecordAlloc(&eRet);
    if (pstArray == nullptr) {
        LPM_ARRAY_LOG(KLS_LOG_ERROR, "(LPM_EVENT) LPM alloc a new array fail, array SN {%.20s}.", pcSn);
        return nullptr;
    }
    LPM_WriteLockForArraysListRwLock();
    // LPM_MAX_ARRAY_ID itself is still handed out. Freeing an array does not give its id back, so
    // once the counter has passed the limit, creation here fails until LPM_PmResetArrayIdIndex is
    // called.
    if (g_uiLPMArrayId <= LPM_MAX_ARRAY_ID) {
        pstArray->uiArrayId = g_uiLPMArrayId++;
        LPM_UnLockForArraysListRwLock();
        return pstArray;
    }
    LPM_UnLockForArraysListRwLock();
    LPM_ARRAY_LOG(KLS_LOG_ERROR, "(LPM_EVENT) LPM get available array id fail, array SN {%.20s}.", pcSn);
    LPM_PMArrayFiniErrorConsult(pstArray);
    MPI_DiyRemoveLockDestroy(&pstArray->stRemoveLock);
    MPI_MemFree(pstArray, sizeof(LPM_ARRAY_T));
    return nullptr;
}

// Builds a filled record in state QRV_ARRAY_ALLOC that is not yet in the arrays list and not yet
// counted; LPM_PMArrayAttach does both. A path without a disk gives null, because serial number,
// name and retry delay come from the disk.
LPM_ARRAY_T *LPM_PMArrayAlloc(LPM_PATH_T *pstPath)
{
    LPM_DISK_T *pstDisk = LPM_PathGetDisk(pstPath);
    if (pstDisk == nullptr) {
        return nullptr;
    }
    // A record announced through LPM_ArraySyncArrayInfo is preferred because it carries the id
    // reserved for this serial number. A new id is drawn just when there is no such record.
    LPM_ARRAY_T *pstArray = LPM_GetAllocArrayFromSynclistBySn(pstDisk->aucArraySn);
    if (pstArray == nullptr) {
        pstArray = LPM_ArrayMemAlloc(pstDisk);
        if (pstArray == nullptr) {
            return nullptr;
        }
    }
    // The record came zero-filled, so its list heads still hold null. They must point at
    // themselves before anything is added or tested for empty.
    USI_ListInit(&pstArray->stList);
    USI_ListInit(&pstArray->stPhyPathList);
    USI_ListInit(&pstArray->stTpgEnableList);
    MPI_AtomicInitialize(&pstArray->stArrayState);
    MPI_AtomicSet(&pstArray->stArrayState, QRV_ARRAY_ALLOC);

    pstArray->bIntfUpdate = 0;
    std::memcpy(pstArray->aucVendorId, pstPath->aucVendorId, 8);
    std::memcpy(pstArray->aucProductId, pstPath->aucProductId, 16);
    std::memcpy(pstArray->aucRevisionId, pstPath->aucRevisionId, 4);
    // The two version parts are bytes 0 and 2 of the path's version field; byte 1 is skipped.
    pstArray->aucIntfVersion[0] = pstPath->aucArrayVersion[0];
    pstArray->aucIntfVersion[1] = pstPath->aucArrayVersion[2];
    // The first capability word goes to the field of the path's protocol, and the other protocol's
    // field keeps its zero. The second word is shared by both.
    if (pstPath->ucProtocol == 0) {
        pstArray->scsiCapability = pstPath->capability[0];
    } else {
        pstArray->nvmeCapability = pstPath->capability[0];
    }
    pstArray->capabilityExt = pstPath->capability[1];
    pstArray->bIsQgwDevice = pstPath->bIsQgwDevice;

    pstArray->ullAttachStamp = 0;
    std::memcpy(pstArray->aucArraySn, pstDisk->aucArraySn, LPM_ARRAY_SN_LEN);
    std::memcpy(pstArray->szArrayName, pstDisk->szArrayName, LPM_ARRAY_NAME_LEN);
    (void)LPM_INTF_FailoverArrayAlloc(pstArray, pstDisk);
    (void)LPM_INTF_HoldOnArrayAlloc(pstArray, pstDisk);
    pstArray->uiIoRetryDelay = pstDisk->uiCmdRetryDelay;

    std::memset(pstArray->szVenDriverName, 0, sizeof(pstArray->szVenDriverName));
    // Copying at most one byte less than the buffer, after clearing it, guarantees the closing
    // null.
    std::strncpy(pstArray->szVenDriverName, LPM_VENDOR_DRIVER_NAME, sizeof(pstArray->szVenDriverName) - 1);
    pstArray->bSendHostInfoFail = 1;

    VDS_DRIVER_T *pstVds = pstPath->pstVendorDriver;
    uint8_t ucSingle = 0;
    // Starts as a failure so that a missing driver or callback takes the same branch as a callback
    // that reports an error.
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    if (pstVds != nullptr && pstVds->ReportArrayConformation != nullptr) {
        eRet = pstVds->ReportArrayConformation(pstPath, &ucSingle);
    }
    if (eRet == MPI_RET_OK) {
        LPM_ARRAY_LOG(KLS_LOG_DEBUG, "Getting array conformation succeed, {%s}, array SN {%.20s}, array id {%u}.",
                      ucSingle == 1 ? "single tpg mode" : "not single tpg mode",
                      pstArray->aucArraySn, pstArray->uiArrayId);
    } else {
        // Reset on failure because the callback had access to the variable and may have written to
        // it before it gave up.
        ucSingle = 0;
        LPM_ARRAY_LOG(KLS_LOG_WARN,
                      "Getting array conformation fail, set array {not single tpg mode}, array SN {%.20s}, array id {%u}.",
                      pstArray->aucArraySn, pstArray->uiArrayId);
    }
    pstArray->bIsSingleTpgMode = ucSingle;

    const uint8_t ucMajor = pstArray->aucIntfVersion[0];
    const uint8_t ucMinor = pstArray->aucIntfVersion[1];
    // Set back to failure, or the result of the conformation query would pass for this one when
    // the call below is skipped.
    eRet = MPI_RET_FAIL;
    // The error consult is asked for from interface version 2.2 on: 2 and 1 skip it, 2 and 2 or 3
    // and 0 call the driver. Failure is logged at debug level and does not stop the creation.
    if ((ucMajor > 2 || (ucMajor == 2 && ucMinor > 1)) && pstVds != nullptr &&
        pstVds->ReportArrayErrConsult != nullptr) {
        eRet = pstVds->ReportArrayErrConsult(pstPath, pstArray);
    }
    if (eRet == MPI_RET_OK) {
        LPM_ARRAY_LOG(KLS_LOG_DEBUG, "Getting and upadate array error consult succeed. array SN {%.20s}, array id {%u}.",
                      pstArray->aucArraySn, pstArray->uiArrayId);
    } else {
        LPM_ARRAY_LOG(KLS_LOG_DEBUG, "Getting and upadate array error consult fail. array SN {%.20s}, array id {%u}.",
                      pstArray->aucArraySn, pstArray->uiArrayId);
    }

    LPM_ARRAY_LOG(KLS_LOG_DEBUG, "(LPM_EVENT) LPM alloc a new array succeed, array SN {%.20s}, array id {%u}.",
                  pstArray->aucArraySn, pstArray->uiArrayId);
    pstArray->lunPathNotRedundantFlag = 0;

    // The flag is copied out under the disk lock and the lock is released before the view is set
    // up, so the view code does not run with it held.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    const uint8_t bAlignment = pstDisk->bAlignment;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    if (bAlignment == 1) {
        INTF_LPM_InitViewArrayInfo(pstArray);
    }
    return pstArray;
}

// Both ways out with an array leave its remove lock entered and the reference taken, so the caller
// gives it back with LPM_ArrayDeference whether it was found or created. A path without a disk can
// still find an existing array by its own serial number, but cannot create one.
LPM_ARRAY_T *LPM_PMArrayLookupCreate(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    const LPM_DISK_T *pstDisk = LPM_PathGetDisk(pstPath);
    const char *pcSn = PathArraySn(pstPath);
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pcSn, pstRef);
    if (pstArray != nullptr) {
        LPM_ARRAY_LOG(KLS_LOG_INFO,
                      "LPM find array for path {0x%p} succeed, array SN {%.20s}, disk {%u}, tpg {%u}, path {%u}.",
                      static_cast<void *>(pstPath), pcSn, DiskIdOf(pstDisk), TpgIdOf(pstPath),
                      pstPath->uiPathId);
        return pstArray;
    }
    LPM_ARRAY_LOG(KLS_LOG_DEBUG,
                  "LPM find array for path {0x%p} fail, create a new one, array SN {%.20s}, disk {%u}, tpg {%u}, path {%u}.",
                  static_cast<void *>(pstPath), pcSn, DiskIdOf(pstDisk), TpgIdOf(pstPath),
                  pstPath->uiPathId);
    pstArray = LPM_PMArrayAlloc(pstPath);
    if (pstArray == nullptr) {
        LPM_ARRAY_LOG(KLS_LOG_ERROR,
                      "LPM create a new array for path {0x%p} fail, array SN {%.20s}, disk {%u}, tpg {%u}, path {%u}.",
                      static_cast<void *>(pstPath), pcSn, DiskIdOf(pstDisk), TpgIdOf(pstPath),
                      pstPath->uiPathId);
        return nullptr;
    }
    // Nobody else knows the new array yet: its remove lock always admits the creator.
    if (MPI_DiyRemoveLockAcquire(&pstArray->stRemoveLock) == 0) {
        LPM_ARRAY_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
    }
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    LPM_ARRAY_LOG(KLS_LOG_DEBUG,
                  "LPM create a new array for path {0x%p} succeed, array SN {%.20s}, disk {%u}, tpg {%u}, path {%u}.",
                  static_cast<void *>(pstPath), pcSn, DiskIdOf(pstDisk), TpgIdOf(pstPath),
                  pstPath->uiPathId);
    return pstArray;
}

// Returns the array with its remove lock entered for the caller, who gives it back with
// LPM_ArrayDeference.
LPM_ARRAY_T *LPM_PMArrayAttach(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    LPM_ARRAY_T *pstArray = LPM_PMArrayLookupCreate(pstPath, pstRef);
    if (pstArray == nullptr) {
        LPM_ARRAY_LOG(KLS_LOG_ERROR,
                      "LPM attach a new array for path {0x%p} fail, disk {%u}, tpg {%u}, path {%u}.",
                      static_cast<void *>(pstPath), DiskIdOf(LPM_PathGetDisk(pstPath)),
                      TpgIdOf(pstPath), pstPath->uiPathId);
        return nullptr;
    }
    // QRV_ARRAY_ALLOC marks a record that was just created. An array found in the list is past
    // that state and must not be linked or counted a second time.
    if (static_cast<uint32_t>(MPI_AtomicRead(&pstArray->stArrayState)) == QRV_ARRAY_ALLOC) {
        // Count, state and list membership change in one critical section, so code that holds the
        // lock does not see an array that is linked but not counted.
        LPM_WriteLockForArraysListRwLock();
        LPM_IncreaseArraysCount();
        MPI_AtomicSet(&pstArray->stArrayState, QRV_ARRAY_ATTACHED);
        USI_ListAddTail(&pstArray->stList, &g_stLPMArraysList);
        LPM_UnLockForArraysListRwLock();
    }
    return pstArray;
}

// ---- removal -----------------------------------------------------------------------------------------

void LPM_PMArrayDetach(uint32_t uiArrayId)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(uiArrayId, &stRef);
    if (pstArray == nullptr) {
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    // Tested under the same lock hold as the unlinking below; otherwise a path could be added
    // between the test and the removal.
    if (!USI_ListIsEmpty(&pstArray->stPhyPathList)) {
        LPM_UnLockForArraysListRwLock();
        LPM_ArrayDeference(pstArray, &stRef);
        return;
    }
    LPM_DecreaseArraysCount();
    USI_ListDelInit(&pstArray->stList);
    MPI_AtomicSet(&pstArray->stArrayState, QRV_ARRAY_DETACHED);
    LPM_UnLockForArraysListRwLock();
    // The reference from the lookup above has to go before the free, since LPM_PMArrayFree waits
    // for the remaining holders and would wait for this very caller.
    LPM_ArrayDeference(pstArray, &stRef);
    LPM_PMArrayFree(pstArray);
}

// Expects an array that is already out of the arrays list. It waits for the holders to leave, so
// the caller must hold neither a reference to the array nor a spin lock.
void LPM_PMArrayFree(LPM_ARRAY_T *pstArray)
{
    if (pstArray == nullptr) {
        return;
    }
    if (MPI_DiyRemoveLockAcquire(&pstArray->stRemoveLock) == 0) {
        // Another remover owns the array and frees it.
        LPM_ARRAY_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return;
    }
    // Gives up the hold taken just above and waits for the others. The acquire comes first because
    // this call releases one hold of its own.
    if (MPI_DiyRemoveLockReleaseAndWait(&pstArray->stRemoveLock) != MPI_RET_OK) {
        return;
    }
    // Nobody holds the array any more: its lists are ours.
    while (!USI_ListIsEmpty(&pstArray->stTpgEnableList)) {
        USI_LIST_T *pos = pstArray->stTpgEnableList.pstNext;
        // Unlinked before it is freed, so the loop always takes the next entry from the head and
        // does not follow a pointer inside released memory.
        USI_ListDelInit(pos);
        auto *pstEntry = USI_LIST_ENTRY(pos, LPM_TPG_ENABLE_T, stList);
        // Entries have a remove lock of their own, as lookups hand them out separately from the
        // array, so each one is drained before its memory goes.
        if (MPI_DiyRemoveLockAcquire(&pstEntry->stRemoveLock) == 0) {
            LPM_ARRAY_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        } else {
            (void)MPI_DiyRemoveLockReleaseAndWait(&pstEntry->stRemoveLock);
        }
        MPI_DiyRemoveLockDestroy(&pstEntry->stRemoveLock);
        MPI_MemFree(pstEntry, sizeof(LPM_TPG_ENABLE_T));
    }
    LPM_PMArrayFiniErrorConsult(pstArray);
    INTF_LPM_DiscardViewArrayInfo(pstArray);
    MPI_DiyRemoveLockDestroy(&pstArray->stRemoveLock);
    LPM_ARRAY_LOG(KLS_LOG_INFO, "(LPM_EVENT) LPM free the array{%u}.", pstArray->uiArrayId);
    MPI_MemFree(pstArray, sizeof(LPM_ARRAY_T));
}

namespace {

// Arrays plus physical paths in the list: a pass of the delete-all must lower it.
uint64_t TopologyWeight()
{
    uint64_t ullWeight = 0;
    for (USI_LIST_T *pos = g_stLPMArraysList.pstNext; pos != nullptr && pos != &g_stLPMArraysList;
         pos = pos->pstNext) {
        auto *pstArray = USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList);
        ++ullWeight;
        for (USI_LIST_T *p = pstArray->stPhyPathList.pstNext;
             p != nullptr && p != &pstArray->stPhyPathList; p = p->pstNext) {
            ++ullWeight;
        }
    }
    return ullWeight;
}

}  // namespace

// Takes one object per pass: the first physical path of an array or, if it has none, the array
// itself. The search starts again from the head each time, because the lock is dropped for the
// removal and the list may look different afterwards.
void LPM_INTF_PMArrayDelete()
{
    for (;;) {
        LPM_WriteLockForArraysListRwLock();
        if (USI_ListIsEmpty(&g_stLPMArraysList)) {
            LPM_UnLockForArraysListRwLock();
            return;
        }
        const uint64_t ullBefore = TopologyWeight();
        bool bArray = false;
        uint32_t uiId = LPM_INVALID_ID;
        for (USI_LIST_T *pos = g_stLPMArraysList.pstNext; pos != nullptr && pos != &g_stLPMArraysList;
             pos = pos->pstNext) {
            auto *pstArray = USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList);
            USI_LIST_T *pstFirst = pstArray->stPhyPathList.pstNext;
            // A null head means the path list was never initialised, so the array is passed over.
            // If no other candidate is found, uiId stays invalid and the weight check below ends
            // the loop.
            if (pstFirst == nullptr) {
                continue;
            }
            if (pstFirst == &pstArray->stPhyPathList) {
                bArray = true;
                uiId = pstArray->uiArrayId;
            } else {
                uiId = USI_LIST_ENTRY(pstFirst, LPM_PHYPATH_T, stList)->uiPhyPathId;
            }
            break;
        }
        // Both detach routines are called by id after unlocking: LPM_PMArrayDetach takes this lock
        // itself, and a pointer kept past the unlock could refer to freed memory.
        LPM_UnLockForArraysListRwLock();
        if (uiId != LPM_INVALID_ID) {
            if (bArray) {
                LPM_PMArrayDetach(uiId);
            } else {
                LPM_INTF_PMPhyPathDetach(uiId, 1);
            }
        }
        // A pass that removes nothing would repeat for ever: stop and say what is left.
        LPM_WriteLockForArraysListRwLock();
        const uint64_t ullAfter = TopologyWeight();
        const uint32_t uiArrays = g_uiLPMArraysCount;
        LPM_UnLockForArraysListRwLock();
        // With one array and two paths the weight before the pass is 3, so detaching a path must
        // leave 2 or less to go on. If it is still 3, nothing was removed and the loop gives up.
        if (ullAfter != 0 && ullAfter >= ullBefore) {
            LPM_ARRAY_LOG(KLS_LOG_ERROR,
                          "LPM delete all arrays stopped, {%u} arrays with {%lu} physical paths are left.",
                          uiArrays, static_cast<unsigned long>(ullAfter - uiArrays));
            return;
        }
    }
}

// Ids start again at 0, so call this when no array is left, or new arrays could share ids with
// existing ones. The counter is written without the lock, so no creation may run at the same time.
void LPM_PmResetArrayIdIndex()
{
    g_uiLPMArrayId = 0;
}

// ---- sync list -----------------------------------------------------------------------------------------

void LPM_InitArraysSyncList()
{
    USI_ListInit(&g_stLPMArraysSyncList);
}

USI_LIST_T *LPM_GetArraysSyncList()
{
    return &g_stLPMArraysSyncList;
}

// Reserves an id for an array that has not shown up yet. The record stays in the sync list until a
// path with the same serial number claims it or LPM_ArrayClearSyncInfo frees it.
MPI_RESULT_E LPM_ArraySyncArrayInfo(uint32_t uiArrayId, const char *pcSn)
{
    if (pcSn == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_RESULT_E eRet = MPI_RET_OK;
    LPM_ARRAY_T *pstArray = ArrayRecordAlloc(&eRet);
    if (pstArray == nullptr) {
        if (eRet == MPI_RET_NO_MEMORY) {
            LPM_ARRAY_LOG(KLS_LOG_ERROR, " LPM alloc array fail.");
        }
        return eRet;
    }
    pstArray->uiArrayId = uiArrayId;
    // Copies the full field length whatever the string length, so pcSn must point to at least
    // LPM_ARRAY_SN_LEN readable bytes.
    std::memcpy(pstArray->aucArraySn, pcSn, LPM_ARRAY_SN_LEN);
    LPM_WriteLockForArraysListRwLock();
    USI_ListAddTail(&pstArray->stList, &g_stLPMArraysSyncList);
    // Keeps later ids clear of the announced one. With the next id at 3, announcing 7 moves it to
    // 8, and announcing 2 after that leaves it at 8.
    if (uiArrayId >= g_uiLPMArrayId) {
        g_uiLPMArrayId = uiArrayId + 1;
    }
    LPM_UnLockForArraysListRwLock();
    return MPI_RET_OK;
}

// Moves the first matching record out of the sync list and into the caller's ownership. Its remove
// lock is not entered, unlike that of an array from a normal lookup.
LPM_ARRAY_T *LPM_GetAllocArrayFromSynclistBySn(const char *pcSn)
{
    LPM_ARRAY_T *pstFound = nullptr;
    LPM_WriteLockForArraysListRwLock();
    for (USI_LIST_T *pos = g_stLPMArraysSyncList.pstNext;
         pos != nullptr && pos != &g_stLPMArraysSyncList; pos = pos->pstNext) {
        auto *pstArray = USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList);
        // Compares the whole fixed-length field, including bytes after a terminator, so both sides
        // must be padded the same way to match.
        if (std::memcmp(pstArray->aucArraySn, pcSn, LPM_ARRAY_SN_LEN) == 0) {
            // Unlinked while the lock is still held, so that neither a second lookup nor
            // LPM_ArrayClearSyncInfo can get hold of the same record.
            USI_ListDelInit(pos);
            pstFound = pstArray;
            break;
        }
    }
    LPM_UnLockForArraysListRwLock();
    if (pstFound != nullptr) {
        LPM_ARRAY_LOG(KLS_LOG_INFO, "lookup Array form sync array list succeed, array sn {%.20s} , array id {%u}.",
                      pstFound->aucArraySn, pstFound->uiArrayId);
    }
    return pstFound;
}

void LPM_ArrayClearSyncInfo()
{
    USI_LIST_T stPrivate;
    USI_ListInit(&stPrivate);
    LPM_WriteLockForArraysListRwLock();
    // The entries move to a local list in one step, which leaves the shared list empty and usable.
    // Logging and freeing then run without the spin lock.
    USI_ListSpliceTailInit(&g_stLPMArraysSyncList, &stPrivate);
    LPM_UnLockForArraysListRwLock();
    while (!USI_ListIsEmpty(&stPrivate)) {
        USI_LIST_T *pos = stPrivate.pstNext;
        USI_ListDelInit(pos);
        auto *pstArray = USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList);
        LPM_ARRAY_LOG(KLS_LOG_INFO, "clear sync array info for ID {%u}", pstArray->uiArrayId);
        // The entry never became an array: give back what its allocation built.
        LPM_PMArrayFiniErrorConsult(pstArray);
        MPI_DiyRemoveLockDestroy(&pstArray->stRemoveLock);
        MPI_MemFree(pstArray, sizeof(LPM_ARRAY_T));
    }
}
