// Target port groups of a disk: lookup-create on path attach, state, detach and free, the TPG
// lookups of a disk, the state of all paths of a TPG, availability, the rules that refuse
// disabling a TPG, the enable switch applied by physical path ids and the owner/working check.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_tpg.h"
#include "lbs_driver.h"
#include "lpm_ping.h"
#include "lpm_path.h"
#include "lpm_path_basic_info.h"
#include "lpm_path_enable.h"
#include "lpm_phypath.h"
#include "lpm_pm.h"
#include "vds_driver.h"

// A TPG here is a counted object that hangs on its disk's list: attaching a path finds or creates
// it, and detaching frees it once no path is left. Lookups enter the TPG's remove lock before
// handing it out, and freeing waits on that same lock, so a handed-out TPG stays valid until it is
// given back. The disk's read-write lock guards the list and the TPG count, each TPG's spin lock
// guards its state and paths, and the disk lock is taken before the TPG lock. The disabling rules
// build on these lookups, going from array to disk to TPG to path.
#define LPM_TPG_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 57, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The step reads pos->pstNext after the body has run, so a body must not unlink or free the
// current entry. The null test makes a zeroed, never initialised head behave like an empty list.
#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

// Enters an object's remove lock for a caller; a lock whose removal has begun admits nobody.
bool EnterRemoveLock(MPI_DIY_REMOVE_LOCK_T *pstLock, MPI_REF_T *pstRef)
{
    if (MPI_DiyRemoveLockAcquire(pstLock) == 0) {
        LPM_TPG_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return false;
    }
    // The reference record is optional. A caller that passes one must hand the same record back on
    // release, because its uiSno identifies the item to put.
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return true;
}

uint32_t TpgState(LPM_TPG_T *pstTpg)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstTpg->stTpgState));
}

}  // namespace

// Undoes one successful EnterRemoveLock. Pass the record used at lookup, or null if none was used;
// a null TPG is accepted, so a failed lookup needs no test before this call.
void LPM_INTF_TpgDeference(LPM_TPG_T *pstTpg, MPI_REF_T *pstRef)
{
    if (pstTpg == nullptr) {
        return;
    }
    MPI_DiyRemoveLockRelease(&pstTpg->stRemoveLock);
    if (pstRef != nullptr) {
        MPI_Ref_PutItem(pstRef->uiSno);
    }
}

// ---- creation and removal ------------------------------------------------------------------------------

LPM_TPG_T *LPM_PMTpgAlloc()
{
    auto *pstTpg = static_cast<LPM_TPG_T *>(MPI_ZMemAlloc(sizeof(LPM_TPG_T), kh::GFP_KERNEL));
    if (pstTpg == nullptr) {
        LPM_TPG_LOG(KLS_LOG_ERROR, "%s.", "alloc new tpg memory for path fail");
        return nullptr;
    }
    if (MPI_SpinLockInitialize(&pstTpg->stPerf.stLock) != MPI_RET_OK ||
        MPI_DiyRemoveLockInit(&pstTpg->stRemoveLock) != MPI_RET_OK) {
        MPI_MemFree(pstTpg, sizeof(LPM_TPG_T));
        return nullptr;
    }
    // The TPG lock carries a rank because it is taken while other locks, such as the disk's, are
    // already held.
    if (MPI_SpinLockRankedInitialize(&pstTpg->stTpgLock, LPM_LOCK_RANK_TPG) != MPI_RET_OK) {
        MPI_DiyRemoveLockDestroy(&pstTpg->stRemoveLock);
        MPI_MemFree(pstTpg, sizeof(LPM_TPG_T));
        return nullptr;
    }
    // Both links must be valid before the TPG is published: the path list is walked by every state
    // and availability check, and stList is what joins the disk's list.
    USI_ListInit(&pstTpg->stList);
    USI_ListInit(&pstTpg->stPathList);
    pstTpg->bCmdTpgTimeout = 0;
    pstTpg->bIsRemoteTpg = 0;
    MPI_AtomicInitialize(&pstTpg->stTpgState);
    MPI_AtomicSet(&pstTpg->stTpgState, QRV_TPG_ALLOC);
    return pstTpg;
}

// A balancing driver is optional, and so is its attach hook. Having neither counts as success, so
// only a hook that really refuses stops the creation of the TPG.
MPI_RESULT_E LPM_PMTpgSpecificAttach(LPM_DISK_T *pstDisk, LPM_TPG_T *pstTpg)
{
    LBS_DRIVER_T *pstLb = pstDisk->lb;
    if (pstLb == nullptr || pstLb->pfnTpgAttach == nullptr) {
        return MPI_RET_OK;
    }
    MPI_RESULT_E eRet = pstLb->pfnTpgAttach(pstTpg);
    if (eRet != MPI_RET_OK) {
        LPM_TPG_LOG(KLS_LOG_INFO, "disk Id {%u} LB driver attach op fail for tpg {%p}.",
                    pstDisk->uiDiskId, static_cast<void *>(pstTpg));
    }
    return eRet;
}

void LPM_PMTpgSpecificDetach(LPM_DISK_T *pstDisk, LPM_TPG_T *pstTpg)
{
    if (pstDisk->lb != nullptr && pstDisk->lb->pfnTpgDetach != nullptr) {
        pstDisk->lb->pfnTpgDetach(pstTpg);
    }
}

// Returns the TPG with its remove lock entered, whether it was found or newly made, so the caller
// owes an LPM_INTF_TpgDeference. The disk reference taken on the way is given back on every exit.
LPM_TPG_T *LPM_PMTpgLookupCreate(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    uint32_t uiTpgId = LPM_INVALID_ID;
    char acName[LPM_TPG_NAME_LEN + 1] = {};
    if (LPM_PMPathGetTpgId(pstPath, &uiTpgId, acName) != MPI_RET_OK) {
        LPM_TPG_LOG(KLS_LOG_ERROR, "get tpg id for path {0x%p} fail.", static_cast<void *>(pstPath));
        return nullptr;
    }
    // Every per-TPG table of the disk and the array holds ids 0..31 only.
    if (uiTpgId > LPM_MAX_TPG_ID) {
        LPM_TPG_LOG(KLS_LOG_ERROR, "tpg id {%u} of path {0x%p} is out of range, the tpg is not created.",
                    uiTpgId, static_cast<void *>(pstPath));
        return nullptr;
    }
    MPI_REF_T stDiskRef{};
    LPM_DISK_T *pstDisk = LPM_PMDiskLookupCreate(pstPath, &stDiskRef);
    if (pstDisk == nullptr) {
        LPM_TPG_LOG(KLS_LOG_ERROR, "lookup disk for path {0x%p} fail.", static_cast<void *>(pstPath));
        return nullptr;
    }

    // LPM_INTF_TpgLookupByIdOfDisk walks the list without locking the disk itself, so the read
    // lock has to be taken here.
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    LPM_TPG_T *pstTpg = LPM_INTF_TpgLookupByIdOfDisk(pstDisk, uiTpgId, pstRef);
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (pstTpg != nullptr) {
        LPM_TPG_LOG(KLS_LOG_INFO, "find an existed tpg {%u} for path {0x%p}.", uiTpgId,
                    static_cast<void *>(pstPath));
        LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
        return pstTpg;
    }

    pstTpg = LPM_PMTpgAlloc();
    if (pstTpg == nullptr) {
        LPM_TPG_LOG(KLS_LOG_ERROR, "alloc new tpg for path {0x%p} fail.", static_cast<void *>(pstPath));
        // The lookup above may have created this disk just for the path, so a failure offers it
        // for detaching. Our own reference goes back first, since the detach must not find it
        // still held by us.
        LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
        LPM_PMDiskDetach(pstDisk);
        return nullptr;
    }
    // The port location of the TPG is the last element of the path's location array.
    pstTpg->uiPortLocation = pstPath->auiPortLocation[LPM_PORT_LOCATION_NUM - 1];
    pstTpg->uiTpgId = uiTpgId;
    pstTpg->pstDisk = pstDisk;
    // Copies the name without the terminator byte that acName has room for.
    std::memcpy(pstTpg->aucTpgName, acName, LPM_TPG_NAME_LEN);

    // The TPG is not on the disk's list yet, so nobody else can have found it and it can be freed
    // directly.
    if (LPM_PMTpgSpecificAttach(pstDisk, pstTpg) != MPI_RET_OK) {
        (void)LPM_PMTpgStateSet(pstTpg, QRV_TPG_REMOVING);
        LPM_PMTpgFree(pstTpg);
        LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
        LPM_PMDiskDetach(pstDisk);
        return nullptr;
    }
    (void)EnterRemoveLock(&pstTpg->stRemoveLock, pstRef);

    // The remove lock was entered before this point on purpose: once linked, the TPG can be found
    // and detached by others, and our hold keeps it alive until the caller is done. List and
    // counter change under one write lock so that they agree for every reader.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    USI_ListAddTail(&pstTpg->stList, &pstDisk->stTpgList);
    ++pstDisk->uiNumOfTpgs;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);

    LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
    return pstTpg;
}

// Removal is final. A TPG in QRV_TPG_REMOVING that is asked to go back to QRV_TPG_ALLOC keeps its
// state and the call returns MPI_RET_FAIL, while asking for QRV_TPG_REMOVING again succeeds. Test
// and store share one hold of the TPG lock, so a detach cannot slip in between.
MPI_RESULT_E LPM_PMTpgStateSet(LPM_TPG_T *pstTpg, uint32_t uiState)
{
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    MPI_SpinLockEnter(&pstTpg->stTpgLock);
    if (uiState == QRV_TPG_REMOVING || TpgState(pstTpg) != QRV_TPG_REMOVING) {
        MPI_AtomicSet(&pstTpg->stTpgState, static_cast<int32_t>(uiState));
        eRet = MPI_RET_OK;
    }
    MPI_SpinLockLeave(&pstTpg->stTpgLock);
    return eRet;
}

// Does nothing while paths remain, so it can be called after each path leaves. The caller must not
// use the TPG afterwards, because it may have been freed.
void LPM_PMTpgDetach(LPM_TPG_T *pstTpg)
{
    LPM_DISK_T *pstDisk = pstTpg->pstDisk;
    MPI_SpinLockEnter(&pstTpg->stTpgLock);
    if (pstTpg->uiNumOfPaths != 0) {
        // Copied for the log line, which is written after the lock is dropped.
        const uint32_t uiPaths = pstTpg->uiNumOfPaths;
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
        LPM_TPG_LOG(KLS_LOG_INFO, "disk {%u} tpg {%u} have {%u} pathes, the tpg is not removable.",
                    pstDisk->uiDiskId, pstTpg->uiTpgId, uiPaths);
        return;
    }
    MPI_AtomicSet(&pstTpg->stTpgState, QRV_TPG_REMOVING);
    MPI_SpinLockLeave(&pstTpg->stTpgLock);

    // The driver's hook runs without the spin lock and while the TPG is still linked and
    // allocated.
    LPM_PMTpgSpecificDetach(pstDisk, pstTpg);

    // Only the TPG that leaves the disk without any goes on to detach it: two TPGs leaving at
    // once must not both detach (and free) the disk, and once the last has left the disk may
    // be gone, so nothing of it is read after the lock.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    USI_ListDelInit(&pstTpg->stList);
    --pstDisk->uiNumOfTpgs;
    // With two TPGs leaving, the counter goes from 2 to 1 for the first and from 1 to 0 for the
    // second, so only the second sees bLast.
    const bool bLast = pstDisk->uiNumOfTpgs == 0;
    const uint32_t uiDiskId = pstDisk->uiDiskId;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);

    LPM_TPG_LOG(KLS_LOG_INFO, "finish to detach the tpg, disk {%u}, tpg {%u}.", uiDiskId, pstTpg->uiTpgId);
    LPM_PMTpgFree(pstTpg);
    if (bLast) {
        LPM_PMDiskDetach(pstDisk);
    }
}

void LPM_PMTpgFree(LPM_TPG_T *pstTpg)
{
    if (pstTpg == nullptr) {
        return;
    }
    // The wait below gives up one hold of its own, so one is taken first. If entry is refused,
    // removal has already begun elsewhere and this call leaves the TPG to it.
    if (MPI_DiyRemoveLockAcquire(&pstTpg->stRemoveLock) == 0) {
        LPM_TPG_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return;
    }
    // Blocks until the other holders have released the TPG. A thread that still holds a reference
    // must give it back before freeing, or it waits for itself.
    if (MPI_DiyRemoveLockReleaseAndWait(&pstTpg->stRemoveLock) != MPI_RET_OK) {
        return;
    }
    MPI_SpinLockDestroy(&pstTpg->stTpgLock);
    MPI_SpinLockDestroy(&pstTpg->stPerf.stLock);
    MPI_DiyRemoveLockDestroy(&pstTpg->stRemoveLock);
    MPI_MemFree(pstTpg, sizeof(LPM_TPG_T));
}

// ---- lookups on a disk -----------------------------------------------------------------------------------

LPM_TPG_T *LPM_INTF_TpgLookupByIdOfDisk(LPM_DISK_T *pstDisk, uint32_t uiTpgId, MPI_REF_T *pstRef)
{
    if (pstDisk == nullptr) {
        return nullptr;
    }
    // The caller holds stDiskRwLock; only the single TPG is locked here.
    LPM_FOR_EACH(pos, &pstDisk->stTpgList) {
        auto *pstTpg = USI_LIST_ENTRY(pos, LPM_TPG_T, stList);
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        if (pstTpg->uiTpgId == uiTpgId) {
            // A matching TPG that refuses entry ends the search with null, so callers see a TPG
            // being freed as one that does not exist.
            const bool bEntered = EnterRemoveLock(&pstTpg->stRemoveLock, pstRef);
            MPI_SpinLockLeave(&pstTpg->stTpgLock);
            return bEntered ? pstTpg : nullptr;
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
    }
    return nullptr;
}

// The count is a snapshot and may be out of date as soon as the lock is dropped.
uint32_t LPM_INTF_TpgsGetCountOfDisk(LPM_DISK_T *pstDisk)
{
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    const uint32_t uiCount = pstDisk->uiNumOfTpgs;
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    return uiCount;
}

// ppstTpgs needs room for uiMax entries, and each TPG returned must be given back. A disk being
// removed yields a count of 0.
void LPM_INTF_TpgsLookupOfDisk(LPM_DISK_T *pstDisk, LPM_TPG_T **ppstTpgs, uint32_t uiMax,
                               uint32_t *puiCount, MPI_REF_T *pstRef)
{
    uint32_t uiCount = 0;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    if (static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState)) != QRV_DISK_REMOVING) {
        LPM_FOR_EACH(pos, &pstDisk->stTpgList) {
            if (uiCount >= uiMax) {
                break;
            }
            auto *pstTpg = USI_LIST_ENTRY(pos, LPM_TPG_T, stList);
            MPI_SpinLockEnter(&pstTpg->stTpgLock);
            const bool bRemoving = TpgState(pstTpg) == QRV_TPG_REMOVING;
            MPI_SpinLockLeave(&pstTpg->stTpgLock);
            // Skipped TPGs use up no slot: with ids 0, 1 and 2, id 1 being removed and uiMax 2,
            // the result is 0 and 2.
            if (!bRemoving && EnterRemoveLock(&pstTpg->stRemoveLock, pstRef)) {
                ppstTpgs[uiCount++] = pstTpg;
            }
        }
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    *puiCount = uiCount;
}

// ---- state of paths -------------------------------------------------------------------------------------

void LPM_INTF_TpgSetAllPathesState(LPM_TPG_T *pstTpg, uint32_t uiState)
{
    // Paths are collected under the TPG lock but changed after it is dropped, so that setting a
    // state never runs inside the spin lock. Each path's remove lock keeps it valid in between.
    LPM_PATH_T *apstPaths[LPM_MAX_PATH_IN_SET];
    uint32_t uiCount = 0;
    MPI_SpinLockEnter(&pstTpg->stTpgLock);
    LPM_FOR_EACH(pos, &pstTpg->stPathList) {
        if (uiCount >= LPM_MAX_PATH_IN_SET) {
            break;
        }
        auto *pstPath = USI_LIST_ENTRY(pos, LPM_PATH_T, stTpgList);
        if (static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState)) == QRV_PATH_REMOVING) {
            continue;
        }
        // No reference record is used here, which is why the release below has no matching
        // MPI_Ref_PutItem.
        if (EnterRemoveLock(&pstPath->stRemoveLock, nullptr)) {
            apstPaths[uiCount++] = pstPath;
        }
    }
    MPI_SpinLockLeave(&pstTpg->stTpgLock);

    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_PATH_T *pstPath = apstPaths[i];
        // A port on a card both controllers share stays usable when one controller fails.
        if (!(uiState == QRV_PATH_FAILED && pstPath->uiSharedCardFlag == 1)) {
            (void)LPM_INTF_PathSetState(pstPath, uiState, 1);
        }
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    }
}

// Works through the ids one by one: an unknown id or one on a shared card is skipped and the rest
// still go ahead. The result is MPI_RET_OK in every case, so it does not tell whether a path was
// changed.
MPI_RESULT_E LPM_INTF_SetTpgPathState(uint32_t uiCount, const uint32_t *puiPhyPathIds, uint8_t ucEnable)
{
    for (uint32_t i = 0; i < uiCount && puiPhyPathIds != nullptr; ++i) {
        const uint32_t uiId = puiPhyPathIds[i];
        MPI_REF_T stRef{};
        LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiId, &stRef);
        if (pstPhyPath == nullptr) {
            LPM_TPG_LOG(KLS_LOG_ERROR, "can't find physical path by id {%u}.", uiId);
            continue;
        }
        // The flag is copied while the reference is held, because the physical path must not be
        // touched after the release. The enable call then finds the path again by its id.
        const bool bShared = pstPhyPath->uiSharedCardFlag == 1;
        MPI_DiyRemoveLockRelease(&pstPhyPath->stRemoveLock);
        MPI_Ref_PutItem(stRef.uiSno);
        if (bShared) {
            LPM_TPG_LOG(KLS_LOG_INFO, "the path{%u} is linked to shared card and do not process.", uiId);
            continue;
        }
        (void)LPM_INTF_PMPathesSetEnableById(uiId, ucEnable);
    }
    return MPI_RET_OK;
}

// ---- availability and disabling ---------------------------------------------------------------------------

uint8_t LPM_INTF_TpgIsAvailable(LPM_TPG_T *pstTpg)
{
    uint8_t bAvailable = 0;
    MPI_SpinLockEnter(&pstTpg->stTpgLock);
    if (TpgState(pstTpg) != QRV_TPG_REMOVING) {
        LPM_FOR_EACH(pos, &pstTpg->stPathList) {
            auto *pstPath = USI_LIST_ENTRY(pos, LPM_PATH_T, stTpgList);
            // Paths on a shared card do not count, so a TPG whose usable paths are all on such a
            // card is reported as unavailable.
            if (pstPath->uiSharedCardFlag != 1 && LPM_INTF_PathIsAvailable(pstPath)) {
                bAvailable = 1;
                break;
            }
        }
    }
    MPI_SpinLockLeave(&pstTpg->stTpgLock);
    return bAvailable;
}

// Returns 1 if the disk would not lose its last available TPG. With TPGs 0 and 1 both available, 0
// may be disabled; if 1 has no available path, the answer for 0 is 0. A TPG that is absent or
// already unavailable can be disabled, as the disk loses nothing.
uint8_t LPM_INTF_TpgIsCanDisabledOfDisk(LPM_DISK_T *pstDisk, uint32_t uiTpgId)
{
    MPI_REF_T stRef{};
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    LPM_TPG_T *pstTpg = LPM_INTF_TpgLookupByIdOfDisk(pstDisk, uiTpgId, &stRef);
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (pstTpg == nullptr) {
        return 1;
    }
    const uint8_t bAvailable = LPM_INTF_TpgIsAvailable(pstTpg);
    LPM_INTF_TpgDeference(pstTpg, &stRef);
    if (bAvailable == 0) {
        return 1;
    }
    uint8_t bOther = 0;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    LPM_FOR_EACH(pos, &pstDisk->stTpgList) {
        auto *pstOther = USI_LIST_ENTRY(pos, LPM_TPG_T, stList);
        if (pstOther->uiTpgId != uiTpgId && LPM_INTF_TpgIsAvailable(pstOther)) {
            bOther = 1;
            break;
        }
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (bOther == 0) {
        LPM_TPG_LOG(KLS_LOG_INFO, "tpg {%u} of disk {%u} can not be disable.", uiTpgId, pstDisk->uiDiskId);
    }
    return bOther;
}

// The caller holds the arrays-list lock.
uint8_t LPM_CheckAllPathOfTpgIsDisabled(LPM_ARRAY_T *pstArray, uint32_t uiTpgId)
{
    // A TPG without a single physical path in the list also counts as all disabled.
    LPM_FOR_EACH(pos, &pstArray->stPhyPathList) {
        auto *pstPhyPath = USI_LIST_ENTRY(pos, LPM_PHYPATH_T, stList);
        if (pstPhyPath->uiTpgId == uiTpgId && pstPhyPath->bIsPhyPathEnable == 1) {
            return 0;
        }
    }
    LPM_TPG_LOG(KLS_LOG_INFO, "All paths are disabled of tpg {%u}.", uiTpgId);
    return 1;
}

// Another TPG counts as enabled only if its own switch is on and at least one of its physical
// paths is enabled. With 0 and 1 both switched on but every physical path of 1 disabled, 0 is the
// last one and the result is 1.
uint8_t LPM_IsLastEnableTPG(LPM_ARRAY_T *pstArray, uint32_t uiTpgId)
{
    uint8_t bLast = 1;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &pstArray->stTpgEnableList) {
        auto *pstEntry = USI_LIST_ENTRY(pos, LPM_TPG_ENABLE_T, stList);
        if (pstEntry->uiTpgId == uiTpgId || pstEntry->bIsTpgEnbale == 0) {
            continue;
        }
        if (LPM_CheckAllPathOfTpgIsDisabled(pstArray, pstEntry->uiTpgId) == 0) {
            bLast = 0;
            break;
        }
    }
    LPM_UnLockForArraysListRwLock();
    if (bLast == 1) {
        LPM_TPG_LOG(KLS_LOG_INFO, "tpg {%u} can not be disable, because there is not another enable tpg.",
                    uiTpgId);
    }
    return bLast;
}

// Two rules must both pass: the array keeps another enabled TPG, and each of its disks keeps an
// available one. The first check has dropped the arrays lock before the disks lock is taken, so
// the two are not nested.
uint8_t LPM_INTF_TpgIsCanDisabledOfArray(LPM_ARRAY_T *pstArray, uint32_t uiTpgId)
{
    if (LPM_IsLastEnableTPG(pstArray, uiTpgId) == 1) {
        return 0;
    }
    uint8_t bCan = 1;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        // The list holds the disks of all arrays, hence the filter by array id. One refusing disk
        // is enough to refuse the whole request.
        if (pstDisk->uiArrayId == pstArray->uiArrayId &&
            LPM_INTF_TpgIsCanDisabledOfDisk(pstDisk, uiTpgId) == 0) {
            bCan = 0;
            break;
        }
    }
    LPM_UnLockForDisksListRwLock();
    return bCan;
}

uint8_t LPM_INTF_TpgIsHasPathOfArray(LPM_ARRAY_T *pstArray, uint32_t uiTpgId)
{
    uint8_t bHas = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &pstArray->stPhyPathList) {
        auto *pstPhyPath = USI_LIST_ENTRY(pos, LPM_PHYPATH_T, stList);
        // A physical path that carries no LUN does not count as having a logical path.
        if (pstPhyPath->uiTpgId == uiTpgId && pstPhyPath->uiLunNum > 0) {
            bHas = 1;
            break;
        }
    }
    LPM_UnLockForArraysListRwLock();
    if (bHas == 0) {
        LPM_TPG_LOG(KLS_LOG_WARN, "TPG {%u} has no logical path.", uiTpgId);
    }
    return bHas;
}

// A disabled HBA and a disabled TPG exclude each other: this check refuses disabling a TPG, and
// LPM_INTF_ConflictedWithTpg is its counterpart for changing an HBA.
MPI_RESULT_E LPM_INTF_IsConflictedWithHba()
{
    uint32_t uiHbaId = 0;
    if (LPM_FirstDisabledHbaId(&uiHbaId)) {
        LPM_TPG_LOG(KLS_LOG_ERROR, "User cannot disable current tpg, cause exist HBA {%u} in disable status.",
                    uiHbaId);
        return MPI_RET_WRONG_STATE;
    }
    return MPI_RET_OK;
}

// A single switched-off entry in any array is enough to refuse, whichever array the HBA serves.
MPI_RESULT_E LPM_INTF_ConflictedWithTpg()
{
    bool bDisabled = false;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &g_stLPMArraysList) {
        auto *pstArray = USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList);
        LPM_FOR_EACH(e, &pstArray->stTpgEnableList) {
            if (USI_LIST_ENTRY(e, LPM_TPG_ENABLE_T, stList)->bIsTpgEnbale == 0) {
                bDisabled = true;
                break;
            }
        }
        // The break above leaves only the inner loop, so the flag is tested again to end the walk
        // over the arrays.
        if (bDisabled) {
            break;
        }
    }
    LPM_UnLockForArraysListRwLock();
    if (bDisabled) {
        LPM_TPG_LOG(KLS_LOG_WARN, "%s.", "Tpg has been set to disable, can not set HBA state");
        return MPI_RET_WRONG_STATE;
    }
    return MPI_RET_OK;
}

// ---- periodic owner/working check ------------------------------------------------------------------------

int32_t LPM_PingDetectOwnWorkTpgInfo(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr ||
        static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stOwnerWorkCheckState)) != QRV_OWN_WORK_CHECK_WANTED) {
        return LPM_PING_DONE;
    }
    // Set before the request goes out: the report is asynchronous, and storing RUNNING afterwards
    // could overwrite a state set by its completion.
    MPI_AtomicSet(&pstDisk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_RUNNING);
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    if (pstDisk->pstVendorDriver != nullptr && pstDisk->pstVendorDriver->AsyncReportOwnWorkTpg != nullptr) {
        eRet = pstDisk->pstVendorDriver->AsyncReportOwnWorkTpg(pstDisk);
    }
    // A driver without the hook leaves eRet at MPI_RET_FAIL too, so the check stays wanted and the
    // next call tries again. Any other result leaves the state as it is.
    if (eRet == MPI_RET_FAIL) {
        MPI_AtomicSet(&pstDisk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_WANTED);
    }
    return LPM_PING_DONE;
}
