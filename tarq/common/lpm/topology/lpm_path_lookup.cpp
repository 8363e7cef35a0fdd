// Lookups of logical paths: by id of a disk, all paths of a TPG, a disk, a vlun's member disks
// or a disk's path set, filtered by state, by physical path id and state over all disks, any one
// path of a disk, and one path of an array or a set of disks. Every path handed out has its
// remove lock entered and a reference taken; a path whose removal has begun is skipped.
#include <cstring>

#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_tpg.h"
#include "lbs.h"
#include "lbs_driver.h"
#include "vlm_vlun.h"

// Finds path objects by walking the disk, TPG and path lists and hands them to the caller pinned.
// EnterPath is the gate those list walks share, and LPM_INTF_PathDeference undoes it for a path
// that is rejected or no longer needed. Locks nest in one direction: the disk's read-write lock,
// then a TPG's lock, then a path's lock. The all-disks lookups take a referenced snapshot of the
// disks, run the per-disk lookups on it and give back the candidates they do not return. The
// lookups by array or domain gather disks into a pooled buffer and leave the choice of path to the
// priority selection.
#define LPM_PATH_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 54, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_TPG_STATE_UNSELECTABLE = 102;
constexpr const char *LPM_LB_DEFAULT_DRIVER = "min-queue-depth";

uint32_t DiskState(const LPM_DISK_T *pstDisk)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState));
}

uint32_t TpgState(const LPM_TPG_T *pstTpg)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstTpg->stTpgState));
}

// Pins a path before its pointer leaves the list lock, so the caller must still hold the lock that
// keeps the path reachable. pstRef may be null, in which case only the remove lock is taken; the
// later LPM_INTF_PathDeference must then get null too, or the two counts no longer balance.
bool EnterPath(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    // Zero means the remove lock was refused. Nothing has been taken at this point, so the caller
    // moves on without a matching release.
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        LPM_PATH_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return false;
    }
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return true;
}

// Takes the path's own lock for the read, so it must not be called with that lock held. The answer
// is a snapshot: the state can change as soon as the lock is dropped.
uint32_t LockedPathState(LPM_PATH_T *pstPath)
{
    MPI_SpinLockEnter(&pstPath->stPathLock);
    const uint32_t uiState = LPM_PathGetState(pstPath);
    MPI_SpinLockLeave(&pstPath->stPathLock);
    return uiState;
}

// Runs fn(path) over the disk's TPGs and paths with the disk's read lock and each TPG's lock
// held; fn returns false to stop.
template <class Fn>
void WalkDiskLocked(LPM_DISK_T *pstDisk, Fn fn)
{
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    bool bGoOn = true;
    // bGoOn is tested before the next TPG is used, so a stop in the inner loop also ends the outer
    // one, after the current TPG's lock has been released.
    for (USI_LIST_T *t = pstDisk->stTpgList.pstNext; bGoOn && t != &pstDisk->stTpgList; t = t->pstNext) {
        auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        for (USI_LIST_T *p = pstTpg->stPathList.pstNext; p != &pstTpg->stPathList; p = p->pstNext) {
            if (!fn(USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList))) {
                bGoOn = false;
                break;
            }
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
}

// Keeps the entries that pass, in their order at the front; releases the others.
template <class Keep>
void FilterPaths(LPM_PATH_T **ppstPaths, uint32_t *puiCount, MPI_REF_T *pstRef, Keep fnKeep)
{
    uint32_t uiKept = 0;
    for (uint32_t i = 0; i < *puiCount; ++i) {
        LPM_PATH_T *pstPath = ppstPaths[i];
        // The slot is cleared before the verdict, so no released path stays visible in the array.
        // Since uiKept never exceeds i, the write below cannot overwrite an unread entry. With A,
        // B, C where B fails, A stays in slot 0, B is released, C moves to slot 1, slot 2 ends
        // null and the count becomes 2.
        ppstPaths[i] = nullptr;
        if (fnKeep(pstPath)) {
            ppstPaths[uiKept++] = pstPath;
        } else {
            LPM_INTF_PathDeference(pstPath, pstRef);
        }
    }
    *puiCount = uiKept;
}

// Needs both a good state and the enable flag. A disabled path therefore passes neither this test
// nor IsEnabledNotGood, and is missing from the active and the failed candidates alike.
bool IsEnabledGood(LPM_PATH_T *pstPath)
{
    return LPM_PathStateIsGood(LockedPathState(pstPath)) && pstPath->bIsPathEnable == 1;
}

bool IsEnabledNotGood(LPM_PATH_T *pstPath)
{
    return !LPM_PathStateIsGood(LockedPathState(pstPath)) && pstPath->bIsPathEnable == 1;
}

// Which of a disk's paths are the candidates of an all-disks walk.
enum class Candidates { kActive, kFailed };

// Walks a snapshot of all disks, takes each disk's candidates and keeps the first that fnSelect
// accepts. The walk ends there: the probe cycle looks one path up per physical path for several
// of its tasks, and going on would take and give back every path of every disk each time.
template <class Select>
LPM_PATH_T *LookupOverAllDisks(Candidates eSet, MPI_REF_T *pstRef, Select fnSelect)
{
    // The count only sizes the buffer. Disks may come or go before the snapshot is taken, so the
    // snapshot is bounded by this number and the loop below runs on the count it reports.
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    if (uiDisks == 0) {
        return nullptr;
    }
    const uint32_t uiDiskBytes = uiDisks * static_cast<uint32_t>(sizeof(LPM_DISK_T *));
    auto **ppstDisks = static_cast<LPM_DISK_T **>(MPI_ZMemAlloc(uiDiskBytes, kh::GFP_KERNEL));
    if (ppstDisks == nullptr) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "Allocate memory for lookuping all disks fail");
        return nullptr;
    }
    // One buffer serves all disks in turn. It has to hold LPM_MAX_PATH_IN_SET pointers, as that is
    // the room the per-disk lookups are told they have.
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(LPM_PATH_MEM_BUF_LEN, kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "Allocate memory for lookuping paths of one disk fail");
        MPI_MemFree(ppstDisks, uiDiskBytes);
        return nullptr;
    }
    uint32_t uiDiskCount = 0;
    MPI_REF_T stDiskRef{};
    LPM_INTF_DisksLookupAll(ppstDisks, uiDisks, &uiDiskCount, &stDiskRef);
    LPM_PATH_T *pstFound = nullptr;
    for (uint32_t d = 0; d < uiDiskCount; ++d) {
        // Once a path is found, the loop goes on only to drop the references on the remaining
        // disks; no further paths are taken.
        if (pstFound == nullptr) {
            uint32_t uiCount = 0;
            if (eSet == Candidates::kFailed) {
                LPM_INTF_PathsLookupFailedOfDisk(ppstDisks[d], ppstPaths, LPM_MAX_PATH_IN_SET, &uiCount, pstRef);
            } else {
                LPM_INTF_PathsLookupActiveOfDisk(ppstDisks[d], ppstPaths, LPM_MAX_PATH_IN_SET, &uiCount, pstRef);
            }
            for (uint32_t i = 0; i < uiCount; ++i) {
                // The accepted path keeps its pin, which passes to the caller. Each other
                // candidate is released here, including those after the match: with five
                // candidates and the third accepted, the first, second, fourth and fifth are given
                // back.
                if (pstFound == nullptr && fnSelect(ppstPaths[i])) {
                    pstFound = ppstPaths[i];
                } else {
                    LPM_INTF_PathDeference(ppstPaths[i], pstRef);
                }
                ppstPaths[i] = nullptr;
            }
        }
        LPM_INTF_DiskDeference(ppstDisks[d], &stDiskRef);
    }
    MPI_MemFree(ppstPaths, LPM_PATH_MEM_BUF_LEN);
    MPI_MemFree(ppstDisks, uiDiskBytes);
    return pstFound;
}

// Treats a state and its checking form as one: asking for QRV_PATH_ACTIVE also accepts
// QRV_PATH_ACTIVE_CHECKING, and likewise for failed. Asking for any other state matches nothing,
// so a LUN-fault lookup with such a value finds no path.
bool LunFaultStateFits(uint32_t uiAsked, uint32_t uiState)
{
    if (uiAsked == QRV_PATH_ACTIVE) {
        return uiState == QRV_PATH_ACTIVE || uiState == QRV_PATH_ACTIVE_CHECKING;
    }
    if (uiAsked == QRV_PATH_FAILED) {
        return uiState == QRV_PATH_FAILED || uiState == QRV_PATH_FAILED_CHECKING;
    }
    return false;
}

bool IsLunFault(LPM_PATH_T *pstPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stLunState)) == QRV_PATH_LUN_STATE_FAULT;
}

// The by-state rules: a real path (not in LUN fault), or a LUN-fault path whose state fits.
LPM_PATH_T *LookupWithState(uint32_t uiId, uint32_t uiState, uint8_t ucLunFault, bool bInband, bool bChoseRule,
                            uint8_t ucChose, MPI_REF_T *pstRef)
{
    // Any state other than QRV_PATH_FAILED selects the active candidates. For a path not in LUN
    // fault this is the only use made of uiState, so an unexpected value behaves like a request
    // for an active path.
    const Candidates eSet = uiState == QRV_PATH_FAILED ? Candidates::kFailed : Candidates::kActive;
    LPM_PATH_T *pstPath = LookupOverAllDisks(eSet, pstRef, [&](LPM_PATH_T *pstOne) {
        // With bChoseRule set, a path whose bChosen equals ucChose is passed over, so ucChose
        // names the value to avoid. Without the rule ucChose is ignored.
        if (pstOne->uiPathId != uiId || (bChoseRule && pstOne->bChosen == ucChose)) {
            return false;
        }
        if (bInband && INTF_LPM_PathCanSelectForInbandCommand(pstOne) != 1) {
            return false;
        }
        if (ucLunFault == 1) {
            // The state is read again here, after the candidate filter looked at it, so a path
            // that changed in between is judged by its newer state.
            return IsLunFault(pstOne) && LunFaultStateFits(uiState, LPM_PathGetState(pstOne));
        }
        return !IsLunFault(pstOne);
    });
    if (pstPath == nullptr) {
        LPM_PATH_LOG(KLS_LOG_DEBUG, "Can't find one path by physical path id {%u}.", uiId);
    }
    return pstPath;
}

}  // namespace

// Gives back what EnterPath took. Use the pstRef the path was looked up with, since the reference
// is returned by that object's uiSno, and do not touch the path afterwards without another pin. A
// null path is ignored, so the result of a failed lookup can be passed in.
void LPM_INTF_PathDeference(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    if (pstPath == nullptr) {
        return;
    }
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    if (pstRef != nullptr) {
        MPI_Ref_PutItem(pstRef->uiSno);
    }
}

// ---- one disk and one TPG ------------------------------------------------------------------------------

LPM_PATH_T *LPM_INTF_PathLookupByIdOfDiskWithIndex(LPM_DISK_T *pstDisk, uint32_t uiId, uint32_t uiIndex,
                                                   MPI_REF_T *pstRef)
{
    if (pstDisk == nullptr || pstRef == nullptr) {
        return nullptr;
    }
    LPM_PATH_T *pstFound = nullptr;
    uint32_t uiSeen = 0;
    WalkDiskLocked(pstDisk, [&](LPM_PATH_T *pstPath) {
        if (pstPath->uiPathId != uiId) {
            return true;
        }
        // Counts matches, not paths. With uiIndex 1, the first match sees 0 < 1 and is skipped,
        // and the second sees 1 < 1 fail and is tried. If that one cannot be entered, the counter
        // is already past the index, so the next match is tried instead of giving up.
        if (uiSeen++ < uiIndex) {
            return true;
        }
        if (EnterPath(pstPath, pstRef)) {
            pstFound = pstPath;
            return false;
        }
        return true;
    });
    return pstFound;
}

LPM_PATH_T *LPM_INTF_PathLookupByIdOfDisk(LPM_DISK_T *pstDisk, uint32_t uiId, MPI_REF_T *pstRef)
{
    if (pstDisk == nullptr) {
        return nullptr;
    }
    LPM_PATH_T *pstFound = nullptr;
    WalkDiskLocked(pstDisk, [&](LPM_PATH_T *pstPath) {
        // The id is compared first, so the remove lock is tried on matching paths only. A match
        // being removed does not end the walk, and a later path with the same id can still be
        // returned.
        if (pstPath->uiPathId == uiId && EnterPath(pstPath, pstRef)) {
            pstFound = pstPath;
            return false;
        }
        return true;
    });
    return pstFound;
}

// Takes the TPG's lock itself, so a caller must not hold it. The number comes from uiNumOfPaths
// and includes paths that the lookups would skip, so it can be higher than what they return.
uint32_t LPM_INTF_PathsGetCountOfTpg(LPM_TPG_T *pstTpg)
{
    if (pstTpg == nullptr) {
        return 0;
    }
    MPI_SpinLockEnter(&pstTpg->stTpgLock);
    const uint32_t uiCount = pstTpg->uiNumOfPaths;
    MPI_SpinLockLeave(&pstTpg->stTpgLock);
    return uiCount;
}

uint32_t LPM_INTF_PathsGetCountOfDisk(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr) {
        return 0;
    }
    // Each TPG is locked separately while its count is read, so the sum is not one instant's
    // total: paths can change in a TPG already counted. Treat it as a size hint and still bound
    // the later lookup.
    uint32_t uiCount = 0;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    for (USI_LIST_T *t = pstDisk->stTpgList.pstNext; t != &pstDisk->stTpgList; t = t->pstNext) {
        uiCount += LPM_INTF_PathsGetCountOfTpg(USI_LIST_ENTRY(t, LPM_TPG_T, stList));
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    return uiCount;
}

// Fills at most uiMax entries and reports the number through puiCount, which may be null. A null
// TPG or buffer, or a TPG being removed, gives zero rather than an error.
void LPM_INTF_PathsLookupOfTpg(LPM_TPG_T *pstTpg, LPM_PATH_T **ppstPaths, uint32_t uiMax, uint32_t *puiCount,
                               MPI_REF_T *pstRef)
{
    uint32_t uiCount = 0;
    if (pstTpg != nullptr && ppstPaths != nullptr) {
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        if (TpgState(pstTpg) != QRV_TPG_REMOVING) {
            for (USI_LIST_T *p = pstTpg->stPathList.pstNext; p != &pstTpg->stPathList && uiCount < uiMax;
                 p = p->pstNext) {
                auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
                // The two tests cover different stages: the state rejects a path already marked as
                // removing, while entering rejects one whose remove lock no longer admits users,
                // whatever its state says.
                if (LockedPathState(pstPath) != QRV_PATH_REMOVING && EnterPath(pstPath, pstRef)) {
                    ppstPaths[uiCount++] = pstPath;
                }
            }
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
    }
    if (puiCount != nullptr) {
        *puiCount = uiCount;
    }
}

// Differs from LPM_INTF_PathsLookupOfTpg in that the TPG's own state is not looked at, so the
// remaining paths of a TPG in QRV_TPG_REMOVING are still handed out.
uint32_t LPM_INTF_NonRemovingPathsLookupOfTpg(LPM_TPG_T *pstTpg, LPM_PATH_T **ppstPaths, uint32_t uiMax,
                                              MPI_REF_T *pstRef)
{
    if (pstTpg == nullptr || ppstPaths == nullptr) {
        return 0;
    }
    uint32_t uiCount = 0;
    MPI_SpinLockEnter(&pstTpg->stTpgLock);
    for (USI_LIST_T *p = pstTpg->stPathList.pstNext; p != &pstTpg->stPathList && uiCount < uiMax; p = p->pstNext) {
        auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
        if (LPM_PathGetState(pstPath) != QRV_PATH_REMOVING && EnterPath(pstPath, pstRef)) {
            ppstPaths[uiCount++] = pstPath;
        }
    }
    MPI_SpinLockLeave(&pstTpg->stTpgLock);
    return uiCount;
}

// Collects the paths TPG by TPG under the disk's read lock, which keeps the TPG list stable while
// each TPG's lock is taken in turn. A disk in QRV_DISK_REMOVING yields none.
void LPM_INTF_PathsLookupOfDisk(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t uiMax, uint32_t *puiCount,
                                MPI_REF_T *pstRef)
{
    uint32_t uiCount = 0;
    if (pstDisk != nullptr && ppstPaths != nullptr && DiskState(pstDisk) != QRV_DISK_REMOVING) {
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        for (USI_LIST_T *t = pstDisk->stTpgList.pstNext; t != &pstDisk->stTpgList && uiCount < uiMax;
             t = t->pstNext) {
            uint32_t uiOne = 0;
            // Each TPG appends behind the previous ones and sees only the room left. With uiMax 8
            // and three paths from the first TPG, the second writes from slot 3 with room for 5.
            LPM_INTF_PathsLookupOfTpg(USI_LIST_ENTRY(t, LPM_TPG_T, stList), ppstPaths + uiCount, uiMax - uiCount,
                                      &uiOne, pstRef);
            uiCount += uiOne;
        }
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    }
    if (puiCount != nullptr) {
        *puiCount = uiCount;
    }
}

// A disk that belongs to a vlun stands for the member disks of that vlun, so the result can hold
// paths of other disks than pstDisk. Here puiCount must not be null, as it is written before
// anything else.
void LPM_INTF_PathsLookupOfDisks(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t uiMax, uint32_t *puiCount,
                                 MPI_REF_T *pstRef)
{
    *puiCount = 0;
    if (pstDisk == nullptr) {
        return;
    }
    if (pstDisk->pstVLun == nullptr) {
        LPM_INTF_PathsLookupOfDisk(pstDisk, ppstPaths, uiMax, puiCount, pstRef);
        return;
    }
    LPM_DISK_T *apstMembers[2] = {};
    int32_t iMembers = 0;
    MPI_REF_T stDiskRef{};
    VLM_INTF_GetAllMemberDisk(pstDisk->pstVLun, apstMembers, 2, &iMembers, &stDiskRef);
    uint32_t uiCount = 0;
    for (int32_t m = 0; m < iMembers && m < 2; ++m) {
        LPM_PATH_T *apstOne[LPM_MAX_PATH_IN_SET] = {};
        uint32_t uiOne = 0;
        LPM_INTF_PathsLookupOfDisk(apstMembers[m], apstOne, LPM_MAX_PATH_IN_SET, &uiOne, pstRef);
        // A member's paths go in whole or not at all. With uiMax 10 and six paths from the first
        // member, five from the second exceed the 4 slots left, so all five are released and the
        // count stays 6. The subtraction cannot wrap, because uiCount grows only after this test.
        if (uiOne > uiMax - uiCount) {
            for (uint32_t i = 0; i < uiOne; ++i) {
                LPM_INTF_PathDeference(apstOne[i], pstRef);
            }
        } else {
            std::memcpy(ppstPaths + uiCount, apstOne, uiOne * sizeof(LPM_PATH_T *));
            uiCount += uiOne;
        }
        // The member's reference is dropped only after its paths have been collected or released,
        // as the disk must stay alive while its lists are walked.
        LPM_INTF_DiskDeference(apstMembers[m], &stDiskRef);
    }
    *puiCount = uiCount;
}

// The third argument is the room of the caller's buffer: no entry beyond it is written.
void LPM_INTF_PathsLookupInPathSet(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t uiMax, uint32_t *puiCount,
                                   MPI_REF_T *pstRef)
{
    uint32_t uiCount = 0;
    if (pstDisk != nullptr && ppstPaths != nullptr && DiskState(pstDisk) != QRV_DISK_REMOVING) {
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        // Clamped to the array's capacity so that the index stays inside apstPathSet whatever
        // uiNumInPathSet holds. Empty slots are skipped, and neither the state nor the enable flag
        // is checked, so a caller that needs a working path must test for it.
        const uint32_t uiInSet =
            pstDisk->uiNumInPathSet < LPM_MAX_PATH_IN_SET ? pstDisk->uiNumInPathSet : LPM_MAX_PATH_IN_SET;
        for (uint32_t i = 0; i < uiInSet && uiCount < uiMax; ++i) {
            LPM_PATH_T *pstPath = pstDisk->apstPathSet[i];
            if (pstPath != nullptr && EnterPath(pstPath, pstRef)) {
                ppstPaths[uiCount++] = pstPath;
            }
        }
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    }
    if (puiCount != nullptr) {
        *puiCount = uiCount;
    }
}

// Takes the disk's paths first and filters them in place. uiMax therefore bounds the paths before
// filtering: with room for 2 and a list of bad, bad, good, the result is empty. puiCount must not
// be null, since the filter reads it.
void LPM_INTF_PathsLookupActiveOfDisk(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t uiMax, uint32_t *puiCount,
                                      MPI_REF_T *pstRef)
{
    LPM_INTF_PathsLookupOfDisk(pstDisk, ppstPaths, uiMax, puiCount, pstRef);
    FilterPaths(ppstPaths, puiCount, pstRef, IsEnabledGood);
}

void LPM_INTF_PathsLookupFailedOfDisk(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t uiMax, uint32_t *puiCount,
                                      MPI_REF_T *pstRef)
{
    LPM_INTF_PathsLookupOfDisk(pstDisk, ppstPaths, uiMax, puiCount, pstRef);
    FilterPaths(ppstPaths, puiCount, pstRef, IsEnabledNotGood);
}

// Same choice between disk and vlun as LPM_INTF_PathsLookupOfDisks, but it asks for the useful
// disks of the vlun instead of all members, and a member that does not fit completely contributes
// as many paths as there is room for.
void LPM_INTF_PathsLookupActiveOfDisks(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t uiMax,
                                       uint32_t *puiCount, MPI_REF_T *pstRef)
{
    *puiCount = 0;
    if (pstDisk == nullptr) {
        return;
    }
    if (pstDisk->pstVLun == nullptr) {
        LPM_INTF_PathsLookupActiveOfDisk(pstDisk, ppstPaths, uiMax, puiCount, pstRef);
        return;
    }
    LPM_DISK_T *apstMembers[2] = {};
    int32_t iMembers = 0;
    MPI_REF_T stDiskRef{};
    VLM_INTF_GetAllUsefulDisk(pstDisk->pstVLun, apstMembers, 2, &iMembers, &stDiskRef);
    uint32_t uiCount = 0;
    for (int32_t m = 0; m < iMembers && m < 2; ++m) {
        // A full buffer skips the lookup but not the release below, so the disk references stay
        // balanced.
        if (uiCount >= uiMax) {
            LPM_PATH_LOG(KLS_LOG_ERROR, "lookup the active paths of the disks fail, disk {%u}.",
                         apstMembers[m]->uiDiskId);
        } else {
            uint32_t uiOne = 0;
            LPM_INTF_PathsLookupActiveOfDisk(apstMembers[m], ppstPaths + uiCount, uiMax - uiCount, &uiOne, pstRef);
            uiCount += uiOne;
        }
        LPM_INTF_DiskDeference(apstMembers[m], &stDiskRef);
    }
    *puiCount = uiCount;
}

// ---- by physical path id ------------------------------------------------------------------------------------

void LPM_INTF_PathsLookupById(uint32_t uiId, LPM_PATH_T **ppstPaths, uint32_t uiMax, uint32_t *puiCount,
                              MPI_REF_T *pstRef)
{
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    if (uiDisks == 0) {
        *puiCount = 0;
        return;
    }
    const uint32_t uiBytes = uiDisks * static_cast<uint32_t>(sizeof(LPM_DISK_T *));
    auto **ppstDisks = static_cast<LPM_DISK_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstDisks == nullptr) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "Allocating disks array buffer fail");
        return;
    }
    uint32_t uiDiskCount = 0;
    MPI_REF_T stDiskRef{};
    LPM_INTF_DisksLookupAll(ppstDisks, uiDisks, &uiDiskCount, &stDiskRef);
    uint32_t uiCount = 0;
    for (uint32_t d = 0; d < uiDiskCount; ++d) {
        // When the buffer is full the loop still runs on, because each disk in the snapshot
        // carries a reference that has to be dropped.
        if (uiCount < uiMax) {
            LPM_PATH_T *pstPath = LPM_INTF_PathLookupByIdOfDisk(ppstDisks[d], uiId, pstRef);
            if (pstPath != nullptr) {
                ppstPaths[uiCount++] = pstPath;
            }
        }
        LPM_INTF_DiskDeference(ppstDisks[d], &stDiskRef);
    }
    MPI_MemFree(ppstDisks, uiBytes);
    *puiCount = uiCount;
}

LPM_PATH_T *LPM_INTF_PathLookupWithStateById(uint32_t uiId, uint32_t uiState, uint8_t ucLunFault, MPI_REF_T *pstRef)
{
    // The real-path rule of this member waives the in-band check; the LUN-fault rule keeps it.
    return LookupWithState(uiId, uiState, ucLunFault, ucLunFault == 1, false, 0, pstRef);
}

// Considers only paths outside LUN fault and insists on the in-band check, which
// LPM_INTF_PathLookupWithStateById leaves out for such paths.
LPM_PATH_T *LPM_INTF_PathLookupWithStateById_2(uint32_t uiId, uint32_t uiState, MPI_REF_T *pstRef)
{
    const Candidates eSet = uiState == QRV_PATH_FAILED ? Candidates::kFailed : Candidates::kActive;
    return LookupOverAllDisks(eSet, pstRef, [&](LPM_PATH_T *pstPath) {
        return pstPath->uiPathId == uiId && !IsLunFault(pstPath) &&
               INTF_LPM_PathCanSelectForInbandCommand(pstPath) == 1;
    });
}

// The in-band check is switched off for both kinds of path here; the chosen flag takes its place
// as the extra condition.
LPM_PATH_T *LPM_INTF_PathLookupWithStateByIdAndChoseFlag(uint32_t uiId, uint32_t uiState, uint8_t ucLunFault,
                                                         uint8_t ucChose, MPI_REF_T *pstRef)
{
    return LookupWithState(uiId, uiState, ucLunFault, false, true, ucChose, pstRef);
}

// Does not look at the LUN fault state, so a path in LUN fault is returned if it is active,
// enabled and passes the in-band check.
LPM_PATH_T *LPM_INTF_PathLookupGoodById(uint32_t uiId, MPI_REF_T *pstRef)
{
    return LookupOverAllDisks(Candidates::kActive, pstRef, [&](LPM_PATH_T *pstPath) {
        return pstPath->uiPathId == uiId && INTF_LPM_PathCanSelectForInbandCommand(pstPath) == 1;
    });
}

// Accepts the first enabled path with this id whose state is not good, with no in-band or LUN
// fault test.
LPM_PATH_T *INTF_LPM_PathLookupFailedByPhyPathId(uint32_t uiId, MPI_REF_T *pstRef)
{
    LPM_PATH_T *pstPath = LookupOverAllDisks(Candidates::kFailed, pstRef,
                                             [&](LPM_PATH_T *pstOne) { return pstOne->uiPathId == uiId; });
    if (pstPath == nullptr) {
        LPM_PATH_LOG(KLS_LOG_DEBUG, "Can't find one path by physical path id {%u}.", uiId);
    }
    return pstPath;
}

// ---- one path of a disk, an array, a set of disks -----------------------------------------------------------

LPM_PATH_T *LPM_INTF_PathLookupInPathSet(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    if (pstDisk == nullptr) {
        return nullptr;
    }
    LPM_PATH_T *pstFound = nullptr;
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // Only slot 0 is considered. If it is empty or its path cannot be entered, the result is null
    // even when later slots are filled.
    if (pstDisk->uiNumInPathSet != 0 && pstDisk->apstPathSet[0] != nullptr &&
        EnterPath(pstDisk->apstPathSet[0], pstRef)) {
        pstFound = pstDisk->apstPathSet[0];
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    return pstFound;
}

// Settles for any enabled path whatever its state, so the result may be a failed one. It walks the
// lists itself instead of using WalkDiskLocked because it has to judge each TPG before looking at
// its paths.
LPM_PATH_T *LPM_INTF_PathLookupAnyOneOfDisk(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    if (pstDisk == nullptr) {
        return nullptr;
    }
    LPM_PATH_T *pstFound = nullptr;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    const uint32_t uiState = DiskState(pstDisk);
    // Only a disk in the init or active state with at least one TPG qualifies. The state is read
    // under the disk's lock, and the early return has to release that lock.
    if (USI_ListIsEmpty(&pstDisk->stTpgList) || (uiState != QRV_DISK_INIT && uiState != QRV_DISK_ACTIVE)) {
        LPM_PATH_LOG(KLS_LOG_WARN, "Disk{%u} is in bad status {%s}.", pstDisk->uiDiskId,
                     LPM_GetDiskStateName(uiState));
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
        return nullptr;
    }
    for (USI_LIST_T *t = pstDisk->stTpgList.pstNext; pstFound == nullptr && t != &pstDisk->stTpgList;
         t = t->pstNext) {
        auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        const uint32_t uiTpgState = TpgState(pstTpg);
        if (pstTpg->uiNumOfPaths != 0 && uiTpgState != QRV_TPG_REMOVING && uiTpgState != LPM_TPG_STATE_UNSELECTABLE) {
            for (USI_LIST_T *p = pstTpg->stPathList.pstNext; p != &pstTpg->stPathList; p = p->pstNext) {
                auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
                // The flag and the state are read under one hold of the path's lock, so they
                // belong together. The state serves only the log line; the flag decides.
                MPI_SpinLockEnter(&pstPath->stPathLock);
                const bool bEnabled = pstPath->bIsPathEnable == 1;
                const uint32_t uiPathState = LPM_PathGetState(pstPath);
                MPI_SpinLockLeave(&pstPath->stPathLock);
                if (!bEnabled) {
                    continue;
                }
                LPM_PATH_LOG(KLS_LOG_WARN, "Disk{%u} tpg{%u} path{%u} is at status {%s}.", pstDisk->uiDiskId,
                             pstTpg->uiTpgId, pstPath->uiPathId, LPM_GetPathStateName(uiPathState));
                if (EnterPath(pstPath, pstRef)) {
                    pstFound = pstPath;
                    // Leaves only the path loop. The TPG's lock is then released below, and the
                    // outer loop stops because pstFound is set.
                    break;
                }
            }
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    return pstFound;
}

// Asks the load balancer for one path on each disk of the array, in list order, and returns the
// first that is acceptable. The disks list stays read-locked for the whole walk, so the disks need
// no reference of their own.
LPM_PATH_T *LPM_INTF_PathLookupActiveOfArray(uint32_t uiArrayId, uint32_t uiMode, MPI_REF_T *pstRef)
{
    LPM_PATH_T *pstFound = nullptr;
    LPM_ReadLockForDisksListRwLock();
    USI_LIST_T *pstDisks = LPM_GetDisksList();
    for (USI_LIST_T *d = pstDisks->pstNext; pstFound == nullptr && d != pstDisks; d = d->pstNext) {
        auto *pstDisk = USI_LIST_ENTRY(d, LPM_DISK_T, stList);
        if (pstDisk->uiArrayId != uiArrayId) {
            continue;
        }
        LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, pstRef);
        if (pstPath == nullptr) {
            continue;
        }
        // Unless uiMode is 2, a path flagged LPM_SPECIAL_LUN_COMMAND is given back and the next
        // disk is tried; no second path is requested from the same disk.
        if (uiMode != 2 && (pstPath->uiSpecialLun & LPM_SPECIAL_LUN_COMMAND) != 0) {
            LPM_INTF_PathDeference(pstPath, pstRef);
            continue;
        }
        pstFound = pstPath;
    }
    LPM_UnLockForDisksListRwLock();
    return pstFound;
}

// Falls back step by step: normal priority disks, then degraded ones, then the abnormal selection.
// Each step runs only if the one before found nothing, so the order sets the preference.
LPM_PATH_T *LPM_PathLookupByDiskSet(uint32_t uiCount, LPM_DISK_T **ppstDisks, void *pUnused, MPI_REF_T *pstRef)
{
    (void)pUnused;
    LPM_PATH_T *pstPath = LPM_SelectPathByPriority(uiCount, ppstDisks, QRV_DISK_PRIORITY_NORMAL, pstRef);
    if (pstPath == nullptr) {
        pstPath = LPM_SelectPathByPriority(uiCount, ppstDisks, QRV_DISK_PRIORITY_DEGRADED, pstRef);
    }
    if (pstPath == nullptr) {
        pstPath = LPM_SelectAbnormalPath(uiCount, ppstDisks, pstRef);
    }
    return pstPath;
}

// On success the caller owns the pool entry and must return pstPoolEntry with LPM_INTF_DiskMemPut.
// ppstDisks points into that entry's buffer and must not be used after that. On failure there is
// nothing to return, as an entry without a buffer is put back here.
MPI_RESULT_E LPM_CreateDiskMemInfo(LPM_DISK_MEM_INFO_T *pstInfo)
{
    pstInfo->uiDiskCount = LPM_INTF_DisksGetAllCount();
    if (pstInfo->uiDiskCount == 0) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "No any disks exist");
        return MPI_RET_FAIL;
    }
    LPM_DISK_MEM_T *pstEntry = LPM_INTF_DiskMemGet();
    if (pstEntry == nullptr) {
        LPM_PATH_LOG(KLS_LOG_ERROR, "Look memory for all disks fail");
        return MPI_RET_FAIL;
    }
    if (pstEntry->ppstBuffer == nullptr) {
        LPM_INTF_DiskMemPut(pstEntry);
        LPM_PATH_LOG(KLS_LOG_ERROR, "Allocate disk memory fail");
        return MPI_RET_FAIL;
    }
    pstInfo->pstPoolEntry = pstEntry;
    pstInfo->ppstDisks = pstEntry->ppstBuffer;
    return MPI_RET_OK;
}

namespace {

LPM_PATH_T *LookupOverPickedDisks(void *pKey, LPM_DISK_SKIP_T pfnSkip, MPI_REF_T *pstRef)
{
    LPM_DISK_MEM_INFO_T stInfo{};
    if (LPM_CreateDiskMemInfo(&stInfo) != MPI_RET_OK) {
        return nullptr;
    }
    MPI_REF_T stDiskRef{};
    // The room passed is that of the pooled buffer, not uiDiskCount. pKey may point to a local of
    // the caller, since it is needed only during this call.
    const uint32_t uiCount =
        INTF_LPM_LookupDisksByCondition(stInfo.ppstDisks, LPM_DISK_MEM_BUF_DISKS, pKey, &stDiskRef, pfnSkip);
    LPM_PATH_T *pstPath = LPM_PathLookupByDiskSet(uiCount, stInfo.ppstDisks, nullptr, pstRef);
    // The order matters: the path is chosen while the disks are still referenced, the disk
    // references are dropped while the array can still be read, and only then does the buffer go
    // back to the pool.
    LPM_ReleaseDiskResoure(uiCount, stInfo.ppstDisks, &stDiskRef);
    LPM_INTF_DiskMemPut(stInfo.pstPoolEntry);
    return pstPath;
}

}  // namespace

LPM_PATH_T *INTF_LPM_PathLookupOfArrayIdByAlign(LPM_ARRAY_T *pstArray, MPI_REF_T *pstRef)
{
    if (pstArray == nullptr) {
        return nullptr;
    }
    uint32_t uiArrayId = pstArray->uiArrayId;
    return LookupOverPickedDisks(&uiArrayId, INTF_LPM_PickDiskByArrayId, pstRef);
}

LPM_PATH_T *INTF_LPM_PathLookupOfDiskDomain(uint32_t uiDomainId, uint16_t usValue, MPI_REF_T *pstRef)
{
    LPM_DISK_DOMAIN_KEY_T stKey{uiDomainId, usValue};
    return LookupOverPickedDisks(&stKey, INTF_LPM_PickDiskByDomainId, pstRef);
}

// The driver does not depend on the path: the default name is looked up each time, and pstPath is
// used only in the log. The result is null when no driver has that name.
LBS_DRIVER_T *LPM_PMPathLBDriverLookup(LPM_PATH_T *pstPath)
{
    LBS_DRIVER_T *pstDriver = LPM_LoadBalanceDriverLookup(LPM_LB_DEFAULT_DRIVER);
    if (pstDriver != nullptr) {
        LPM_PATH_LOG(KLS_LOG_DEBUG, "lookup the load balance driver {%s} for path {%p} succeed.", LPM_LB_DEFAULT_DRIVER,
                     static_cast<void *>(pstPath));
    } else {
        LPM_PATH_LOG(KLS_LOG_ERROR, "lookup the load balance driver {%s} for path {%p} fail.", LPM_LB_DEFAULT_DRIVER,
                     static_cast<void *>(pstPath));
    }
    return pstDriver;
}
