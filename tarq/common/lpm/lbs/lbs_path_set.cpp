// Rebuild of a disk's path sets: all usable paths (good ones first), the best health class, the
// local controllers of a QGW array, the round-robin list, and the narrowing to the optimal TPG
// (owner or work, the TPG pair of older arrays, mirror, then the least-loaded TPG).
#include <cstdio>

#include "lbs_log.h"
#include "lbs_path_snap.h"
#include "lbs_walk.h"
#include "../ping/lpm_ping.h"
#include "lpm_disk.h"
#include "lpm_tpg.h"
#include "lpm_array_capability.h"
#include "vlm_aggre.h"

namespace {

// Rebuilds the set of paths a disk's commands may use, in one locked pass that
// INTF_LPM_LbSelectOptimalPathSet drives. The old sets are cleared, usable paths are gathered, the
// best health class present fills apstPathSet, and successive filters then shrink that array in
// place. A filter that would leave nothing changes nothing, so narrowing never empties a set that
// had members. The array, uiNumInPathSet and each member's uiPathSetIndex describe the same set
// and must change together under the disk's write lock. The finished set is published as a
// snapshot for lock-free selectors.
constexpr uint32_t kFileNo = 66;
// Text length without the terminator; the callers' buffers are one byte larger.
constexpr uint32_t kPathIdsTextMax = 512;
constexpr uint32_t kCapTpgPair = 0x1000000;
constexpr uint32_t kFailoverCheckDelayMs = 5000;

// Must run before the fill steps, which append from count 0 and rely on an empty round-robin list.
void LPM_LbClearPathSetList(LPM_DISK_T *pstDisk)
{
    // Goes over the whole capacity rather than the counts, so each path still named in a slot gets
    // its back index reset.
    for (uint32_t i = 0; i < LPM_MAX_PATH_IN_SET; ++i) {
        if (pstDisk->apstPathSet[i] != nullptr) {
            pstDisk->apstPathSet[i]->uiPathSetIndex = LPM_PATH_NOT_IN_SET;
            pstDisk->apstPathSet[i] = nullptr;
        }
        if (pstDisk->apstAllPathSet[i] != nullptr) {
            pstDisk->apstAllPathSet[i]->uiAllPathSetIndex = LPM_PATH_NOT_IN_SET;
            pstDisk->apstAllPathSet[i] = nullptr;
        }
    }
    pstDisk->uiNumInPathSet = 0;
    pstDisk->uiNumInAllPathSet = 0;
    LBS_CurrentPath(pstDisk).store(nullptr, std::memory_order_relaxed);
    USI_LIST_T *pstHead = &pstDisk->stRRPathSetList;
    // A null next pointer means the head was never initialised; it has to become an empty ring
    // before the loop below tests and unlinks its entries.
    if (pstHead->pstNext == nullptr) {
        USI_ListInit(pstHead);
    }
    while (!USI_ListIsEmpty(pstHead)) {
        USI_ListDelInit(pstHead->pstNext);
    }
    INTF_LPM_ClearAlignmentSequentialLoadPath(pstDisk);
}

// Keeps good paths in front in one walk, with uiGood as the border between good and other paths.
// For A good, B busy, C good: A goes to 0 and B to 1, then C moves B to 2 and takes 1, giving A,
// C, B. Order within each group follows the walk.
void LPM_LbUpdateAllPathSetList(LPM_DISK_T *pstDisk)
{
    uint32_t uiGood = 0;
    LBS_ForEachPath(pstDisk, [&](LPM_PATH_T *pstPath) {
        if (!LBS_PathUsable(pstPath)) {
            return true;
        }
        uint32_t &uiNum = pstDisk->uiNumInAllPathSet;
        if (LBS_IoGood(LBS_PathIoState(pstPath))) {
            // Shifts from the end downwards so that no entry is overwritten before it is copied,
            // and corrects the index of each path it moves.
            for (uint32_t i = uiNum; i > uiGood; --i) {
                pstDisk->apstAllPathSet[i] = pstDisk->apstAllPathSet[i - 1];
                pstDisk->apstAllPathSet[i]->uiAllPathSetIndex = i;
            }
            pstDisk->apstAllPathSet[uiGood] = pstPath;
            pstPath->uiAllPathSetIndex = uiGood;
            uiGood++;
        } else {
            pstDisk->apstAllPathSet[uiNum] = pstPath;
            pstPath->uiAllPathSetIndex = uiNum;
        }
        uiNum++;
        // Returning false ends the walk when the array is full, which keeps the next store within
        // bounds.
        return uiNum < LPM_MAX_PATH_IN_SET;
    });
}

// Health classes, best first; the first that yields a path fills the path set.
bool LBS_ClassMatch(uint32_t uiClass, uint32_t uiIo)
{
    switch (uiClass) {
    case 1:
        return LBS_IoGood(uiIo);
    case 2:
        return uiIo == QRV_PATH_IO_SENSITIVE_DELAYED;
    case 3:
        return uiIo == QRV_PATH_IO_INTERMITTENT || uiIo == QRV_PATH_IO_NOT_STEADY ||
               uiIo == QRV_PATH_IO_TIMEOUT || uiIo == QRV_PATH_IO_HIGH_LATENCY;
    case 4:
        return uiIo == QRV_PATH_IO_BUSY;
    // Class 5 takes whatever I/O state is left, so a usable path in a state that no earlier class
    // names can still serve the disk.
    default:
        return true;
    }
}

// Classes are not mixed: with one path timed out and two busy, class 3 fills the set with the
// timed-out path alone and the busy ones stay out. Needs uiNumInPathSet at 0 on entry, as the
// clear step leaves it.
void LPM_LbSelectTopPriorityPaths(LPM_DISK_T *pstDisk)
{
    for (uint32_t uiClass = 1; uiClass <= 5; ++uiClass) {
        uint32_t uiMatched = 0;
        LBS_ForEachPath(pstDisk, [&](LPM_PATH_T *pstPath) {
            if (!LBS_PathUsable(pstPath) || !LBS_ClassMatch(uiClass, LBS_PathIoState(pstPath))) {
                return true;
            }
            uiMatched++;
            // Tested before the store, so the array is never written past its last slot; paths
            // beyond the limit are left out with a warning.
            if (uiMatched > LPM_MAX_PATH_IN_SET) {
                LBS_LOG(kFileNo, KLS_LOG_WARN, "Filter path real number {%u} exceeds max number {%d}.",
                        uiMatched, static_cast<int>(LPM_MAX_PATH_IN_SET));
                return false;
            }
            pstDisk->apstPathSet[pstDisk->uiNumInPathSet] = pstPath;
            pstPath->uiPathSetIndex = pstDisk->uiNumInPathSet;
            pstDisk->uiNumInPathSet++;
            return true;
        });
        if (pstDisk->uiNumInPathSet != 0) {
            // Only class 1 counts as normal; a set filled from any later class marks the disk
            // degraded.
            MPI_AtomicSet(&pstDisk->stDiskPriority,
                          uiClass == 1 ? QRV_DISK_PRIORITY_NORMAL : QRV_DISK_PRIORITY_DEGRADED);
            return;
        }
    }
    // Reached when not even class 5 matched, which means that the walks found no usable path.
    MPI_AtomicSet(&pstDisk->stDiskPriority, QRV_DISK_PRIORITY_NO_PATH);
}

// Keeps, in order, the members that pass; with none passing the set stays as it was.
template <typename F>
bool LBS_FilterPathSet(LPM_DISK_T *pstDisk, F &&fnPass)
{
    uint32_t uiNum = pstDisk->uiNumInPathSet;
    if (uiNum == 0) {
        return false;
    }
    uint32_t uiKept = 0;
    for (uint32_t i = 0; i < uiNum; ++i) {
        // Marks all members as out first; survivors get a new index below, and dropped ones keep
        // this mark.
        pstDisk->apstPathSet[i]->uiPathSetIndex = LPM_PATH_NOT_IN_SET;
    }
    // Counts before moving anything, because a filter that nobody passes must leave the array
    // intact for the next attempt.
    for (uint32_t i = 0; i < uiNum; ++i) {
        if (fnPass(pstDisk->apstPathSet[i])) {
            uiKept++;
        }
    }
    if (uiKept == 0) {
        for (uint32_t i = 0; i < uiNum; ++i) {
            pstDisk->apstPathSet[i]->uiPathSetIndex = i;
        }
        return false;
    }
    uint32_t uiOut = 0;
    // Compacts in place: uiOut never overtakes i, so only slots already read are overwritten. If B
    // and D pass out of A, B, C, D, the result is B, D, null, null with a count of 2.
    for (uint32_t i = 0; i < uiNum; ++i) {
        LPM_PATH_T *pstPath = pstDisk->apstPathSet[i];
        if (fnPass(pstPath)) {
            pstDisk->apstPathSet[uiOut] = pstPath;
            pstPath->uiPathSetIndex = uiOut;
            uiOut++;
        }
    }
    for (uint32_t i = uiOut; i < uiNum; ++i) {
        pstDisk->apstPathSet[i] = nullptr;
    }
    pstDisk->uiNumInPathSet = uiOut;
    return true;
}

// False means that no member belongs to this TPG and the set is unchanged, so callers can try one
// TPG after another.
bool LPM_LbSelectPathsByTpgId(LPM_DISK_T *pstDisk, uint32_t uiTpgId)
{
    return LBS_FilterPathSet(pstDisk, [uiTpgId](LPM_PATH_T *p) { return LBS_PathTpgId(p) == uiTpgId; });
}

// Locality outranks normal against failback: a local failback path beats a remote normal one.
// Normal still beats failback on the same side, so a local set holding both shrinks to its normal
// paths. The last two tests matter for sets filled from a degraded class.
void LPM_LbSelectQgwLocalPaths(LPM_DISK_T *pstDisk)
{
    // {remote TPG, io class}: 0 normal, 1 failback, 2 neither; local normal paths first.
    static const struct {
        bool bRemote;
        uint32_t uiKind;
    } astTests[] = {{false, 0}, {false, 1}, {true, 0}, {true, 1}, {false, 2}, {true, 2}};
    for (const auto &stTest : astTests) {
        bool bOk = LBS_FilterPathSet(pstDisk, [&](LPM_PATH_T *p) {
            // A path without a TPG counts as local.
            bool bRemote = p->pstTpg != nullptr && p->pstTpg->bIsRemoteTpg != 0;
            if (bRemote != stTest.bRemote) {
                return false;
            }
            uint32_t uiIo = LBS_PathIoState(p);
            switch (stTest.uiKind) {
            case 0:
                return uiIo == QRV_PATH_IO_NORMAL;
            case 1:
                return uiIo == QRV_PATH_IO_FAILBACK;
            default:
                return !LBS_IoGood(uiIo);
            }
        });
        if (bOk) {
            return;
        }
    }
}

// Takes the set as it stands at the call. The rebuild calls this before the TPG narrowing, so the
// list may hold paths that apstPathSet later drops.
void LPM_LbUpdateRRPathSetList(LPM_DISK_T *pstDisk)
{
    for (uint32_t i = 0; i < pstDisk->uiNumInPathSet; ++i) {
        USI_ListAddTail(&pstDisk->apstPathSet[i]->stPathSetList, &pstDisk->stRRPathSetList);
    }
    // The text is built only when the level is being written, which spares the formatting under
    // the lock otherwise.
    if (LBS_LogWritten(LBS_LOG_DEBUG64)) {
        char acIds[kPathIdsTextMax + 1];
        LBS_FormatPathIds(acIds, sizeof(acIds), pstDisk->apstPathSet, pstDisk->uiNumInPathSet);
        LBS_LOG(kFileNo, LBS_LOG_DEBUG64, "update disk{%u} round-robin path set {%s}.", pstDisk->uiDiskId,
                acIds);
    }
}

// Tries the mirror TPG, then the least-loaded TPG in the owner's group, then the least-loaded one
// in any group. One load count serves both later tries.
bool LPM_LBSelectPathsMirrorNeeds(LPM_DISK_T *pstDisk, uint32_t uiOwner, uint32_t uiMirror)
{
    if (LPM_LbSelectPathsByTpgId(pstDisk, uiMirror)) {
        return true;
    }
    uint32_t auiLoad[LPM_TPG_ID_COUNT] = {};
    LPM_LbGetPerTpgLoadWorktpgNum(pstDisk, auiLoad);
    MPI_REF_T stRef = {"LPM_LBSelectPathsMirrorNeeds", __LINE__, 0};
    LPM_TPG_T *pstOwner = LPM_INTF_TpgLookupByIdOfDisk(pstDisk, uiOwner, &stRef);
    if (pstOwner != nullptr) {
        // The group is copied out before the reference is given back, since the TPG must not be
        // read after that.
        uint32_t uiGroup = pstOwner->uiTpgGroup;
        LPM_INTF_TpgDeference(pstOwner, &stRef);
        if (LPM_LbSelectPathsByTpgId(pstDisk, LPM_LbGetLeastLoadTpgId(pstDisk, auiLoad, uiGroup))) {
            return true;
        }
    }
    return LPM_LbSelectPathsByTpgId(pstDisk, LPM_LbGetLeastLoadTpgId(pstDisk, auiLoad, LBS_ANY_TPG_GROUP));
}

// Compares bytes 0 and 2 as numbers: 2 and 6 is below, 2 and 7 is not, 1 and 9 is below, and 3 and
// 0 is not.
bool LBS_VersionBelow27(const LPM_PATH_T *pstPath)
{
    uint8_t ucMajor = pstPath->aucArrayVersion[0];
    uint8_t ucMinor = pstPath->aucArrayVersion[2];
    return ucMajor < 2 || (ucMajor == 2 && ucMinor <= 6);
}

// The first TPG that has a member in the set wins. With owner 1, work 2 and the owner preferred,
// the order is 1, the other TPG of its group if the array qualifies, 2, and then the mirror and
// load choices. Without valid TPG data the set stays as the earlier filters left it.
void LPM_LbSelectPathsInOptimalTpg(LPM_DISK_T *pstDisk, uint8_t bPreferOwner, uint32_t uiCap)
{
    uint32_t uiWork = 0, uiOwner = 0, uiMirror = 0, uiValid = 0;
    if (!LBS_VdsGetVendorData(pstDisk, &uiWork, &uiOwner, &uiMirror, &uiValid) || uiValid != 1) {
        LBS_LOG(kFileNo, LBS_LOG_DEBUG64, "invalid disk {%u} tpg info.", pstDisk->uiDiskId);
        return;
    }
    uint32_t uiFirst = bPreferOwner != 0 ? uiOwner : uiWork;
    if (LPM_LbSelectPathsByTpgId(pstDisk, uiFirst)) {
        return;
    }
    // The first entry of the all-path set stands for the array's version; a capability of 0, as
    // after a failed lookup, skips this pair step.
    LPM_PATH_T *pstFirstAll = pstDisk->apstAllPathSet[0];
    if (pstFirstAll != nullptr && LBS_VersionBelow27(pstFirstAll) && (uiCap & kCapTpgPair) != 0 &&
        LPM_LbSelectPathsByTpgId(pstDisk, LBS_VdsOtherTpgInGroup(pstDisk, uiFirst))) {
        return;
    }
    // When the work TPG was already the first try, repeating it could not help.
    if (uiWork != uiFirst && LPM_LbSelectPathsByTpgId(pstDisk, uiWork)) {
        return;
    }
    (void)LPM_LBSelectPathsMirrorNeeds(pstDisk, uiOwner, uiMirror);
}

void LPM_LbUpdatePathSetList(LPM_DISK_T *pstDisk, uint8_t bPreferOwner, uint8_t bInfoLog)
{
    // The clear step stored null, but a selector still reading the old snapshot may have stored a
    // path since. One that is in the new set is kept; otherwise the first member becomes current,
    // or null for an empty set.
    LPM_PATH_T *pstCurrent = LBS_CurrentPath(pstDisk).load(std::memory_order_relaxed);
    if (!LBS_PathInSet(pstCurrent)) {
        LBS_CurrentPath(pstDisk).store(pstDisk->uiNumInPathSet != 0 ? pstDisk->apstPathSet[0] : nullptr,
                                       std::memory_order_relaxed);
    }
    if (bPreferOwner == 1) {
        LPM_INTF_FailoverSynUpdatePathSet(pstDisk);
    }
    uint32_t uiLevel = bInfoLog != 0 ? static_cast<uint32_t>(KLS_LOG_INFO) : LBS_LOG_DEBUG64;
    if (LBS_LogWritten(uiLevel)) {
        char acIds[kPathIdsTextMax + 1];
        LBS_FormatPathIds(acIds, sizeof(acIds), pstDisk->apstPathSet, pstDisk->uiNumInPathSet);
        LBS_LOG(kFileNo, uiLevel, "[VDS]update disk{%u} path set {%s} perferownertpg{%d}.", pstDisk->uiDiskId,
                acIds, static_cast<int>(bPreferOwner));
    }
}

}  // namespace

// Writes each id at least three wide with a dot, so ids 7 and 12 give "  7. 12.". Null entries are
// skipped, and text that does not fit is cut, possibly inside an id, but still terminated.
void LBS_FormatPathIds(char *pcOut, uint32_t uiSize, LPM_PATH_T *const *ppstPaths, uint32_t uiNum)
{
    if (pcOut == nullptr || uiSize == 0) {
        return;
    }
    // One byte of the buffer is held back for the terminator.
    uint32_t uiLimit = uiSize - 1 < kPathIdsTextMax ? uiSize - 1 : kPathIdsTextMax;
    uint32_t uiLen = 0;
    pcOut[0] = '\0';
    for (uint32_t i = 0; i < uiNum && i < LPM_MAX_PATH_IN_SET && uiLen < uiLimit; ++i) {
        if (ppstPaths[i] == nullptr) {
            continue;
        }
        char acOne[16];
        int iLen = std::snprintf(acOne, sizeof(acOne), "%3u.", ppstPaths[i]->uiPathId);
        for (int j = 0; j < iLen && uiLen < uiLimit; ++j) {
            pcOut[uiLen++] = acOne[j];
        }
    }
    pcOut[uiLen] = '\0';
}

// Adds to puiLoad without clearing it, so the caller passes a zeroed table of LPM_TPG_ID_COUNT
// entries. Each other disk of the same array with valid TPG data adds at most one. The disk list
// must stay stable during the walk; the rebuild holds the list lock for that.
void LPM_LbGetPerTpgLoadWorktpgNum(LPM_DISK_T *pstDisk, uint32_t *puiLoad)
{
    USI_LIST_T *pstHead = LPM_GetDisksList();
    for (USI_LIST_T *pos = pstHead->pstNext; pos != nullptr && pos != pstHead; pos = pos->pstNext) {
        LPM_DISK_T *pstOther = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        // Skipping the disk itself also keeps the rebuild from taking the read lock of a disk
        // whose write lock it already holds.
        if (pstOther == pstDisk || pstOther->uiArrayId != pstDisk->uiArrayId ||
            pstOther->uiDiskId == pstDisk->uiDiskId) {
            continue;
        }
        uint32_t uiWork = 0, uiOwner = 0, uiMirror = 0, uiValid = 0;
        if (!LBS_VdsGetVendorData(pstOther, &uiWork, &uiOwner, &uiMirror, &uiValid) || uiValid != 1) {
            continue;
        }
        // Keeps that disk's own rebuild out while its current path and TPG are read.
        MPI_FlagReadLock(&pstOther->stDiskRwLock);
        LPM_PATH_T *pstCurrent = LBS_CurrentPath(pstOther).load(std::memory_order_relaxed);
        // The TPG really in use counts if it is known; a disk with bLbController set or with no
        // current path counts on its work TPG instead.
        if (pstOther->bLbController == 0 && pstCurrent != nullptr && pstCurrent->pstTpg != nullptr) {
            uint32_t uiId = pstCurrent->pstTpg->uiTpgId;
            if (uiId < LPM_TPG_ID_COUNT) {
                puiLoad[uiId]++;
            } else {
                LBS_LOG(kFileNo, KLS_LOG_WARN, "Current Path tpg id {%u} exceed max num {%u}.", uiId,
                        LPM_TPG_ID_COUNT);
            }
        } else if (uiWork < LPM_TPG_ID_COUNT) {
            puiLoad[uiWork]++;
        } else {
            LBS_LOG(kFileNo, KLS_LOG_WARN, "Work tpg id {%u} exceed max num {%u}.", uiWork,
                    LPM_TPG_ID_COUNT);
        }
        MPI_FlagReadUnlock(&pstOther->stDiskRwLock);
    }
}

// Considers just the TPGs that have a path in the set, and returns LBS_NO_TPG when none qualifies.
// With loads of 4, 2 and 2 for TPGs 1, 2 and 3 and TPG 3 preferred, the choice moves from 1 to 2
// and then to 3 on the tie.
uint32_t LPM_LbGetLeastLoadTpgId(LPM_DISK_T *pstDisk, const uint32_t *puiLoad, uint32_t uiGroup)
{
    uint32_t uiPreferred = LBS_NO_TPG;
    uint32_t uiWork = 0, uiOwner = 0, uiMirror = 0, uiValid = 0;
    if (LBS_VdsGetVendorData(pstDisk, &uiWork, &uiOwner, &uiMirror, &uiValid) && uiValid == 1) {
        LPM_PATH_T *pstCurrent = LBS_CurrentPath(pstDisk).load(std::memory_order_relaxed);
        // Preferring the TPG already in use keeps a tie from moving the disk.
        uiPreferred = pstCurrent != nullptr ? LBS_PathTpgId(pstCurrent) : uiWork;
    }
    uint32_t uiChoice = LBS_NO_TPG;
    for (uint32_t i = 0; i < pstDisk->uiNumInPathSet; ++i) {
        LPM_PATH_T *pstPath = pstDisk->apstPathSet[i];
        if (pstPath == nullptr || pstPath->pstTpg == nullptr) {
            continue;
        }
        if (uiGroup != LBS_ANY_TPG_GROUP && pstPath->pstTpg->uiTpgGroup != uiGroup) {
            continue;
        }
        uint32_t uiId = pstPath->pstTpg->uiTpgId;
        // The load table has 32 entries; a TPG beyond it has no count and is no candidate.
        if (uiId >= LPM_TPG_ID_COUNT) {
            continue;
        }
        // The LBS_NO_TPG test must come first, because it stops that value from being used as an
        // index into puiLoad.
        if (uiChoice == LBS_NO_TPG || puiLoad[uiId] < puiLoad[uiChoice] ||
            (puiLoad[uiId] == puiLoad[uiChoice] && uiId == uiPreferred)) {
            uiChoice = uiId;
        }
    }
    return uiChoice;
}

// Takes the disk-list lock before the disk's own lock. The list lock covers the walk over other
// disks' loads and is held until the old snapshot is retired.
void INTF_LPM_LbSelectOptimalPathSet(LPM_DISK_T *pstDisk, uint8_t bPreferOwner, uint8_t bInfoLog)
{
    if (pstDisk == nullptr) {
        return;
    }
    uint32_t uiCap = 0;
    if (INTF_LPM_ArrayCapabilityLookupByArrayId(pstDisk->uiArrayId, &uiCap) != MPI_RET_OK) {
        uiCap = 0;
        LBS_LOG(kFileNo, LBS_LOG_DEBUG64, "get the capabilityExt info of array by id[%u] failed.",
                pstDisk->uiArrayId);
    }
    LPM_WriteLockForDisksListRwLock();
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LPM_LbClearPathSetList(pstDisk);
    LPM_LbUpdateAllPathSetList(pstDisk);
    LPM_LbSelectTopPriorityPaths(pstDisk);
    bool bFound = pstDisk->uiNumInPathSet != 0;
    if (bFound) {
        LPM_LbSelectQgwLocalPaths(pstDisk);
        LPM_LbUpdateRRPathSetList(pstDisk);
        // Disks with either flag set keep paths from several TPGs, so the narrowing to one TPG is
        // left out.
        if (pstDisk->bLbController == 0 && pstDisk->bActiveActive == 0) {
            LPM_LbSelectPathsInOptimalTpg(pstDisk, bPreferOwner, uiCap);
        }
        if (pstDisk->bAlignment == 1) {
            INTF_LPM_UpdateAlignmentPathSet(pstDisk);
        }
        LPM_LbUpdatePathSetList(pstDisk, bPreferOwner, bInfoLog);
    } else {
        LBS_LOG(kFileNo, LBS_LOG_DEBUG64, "disk{%u} select normal and degrade path is null.",
                pstDisk->uiDiskId);
        // With no members this sets no new current path and leaves the round-robin list empty; the
        // publish below still replaces the old snapshot, so selectors stop finding its paths.
        LPM_LbUpdatePathSetList(pstDisk, bPreferOwner, bInfoLog);
        LPM_LbUpdateRRPathSetList(pstDisk);
    }
    LBS_PATH_SNAP_T *pstOldSnap = LBS_PathSnapPublish(pstDisk);
    // Must be released before the retire step, which takes this same write lock again after
    // waiting for the selectors.
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // Before the caller may let a path that left the set go away.
    LBS_PathSnapRetire(pstDisk, pstOldSnap);
    if (pstDisk->pstVLun != nullptr) {
        VLM_INTF_AggreUpdateDiskPriorGroup(pstDisk->pstVLun);
    }
    LPM_UnLockForDisksListRwLock();
    // The delayed failover check is requested only for a disk that has paths, after both locks are
    // released.
    if (bFound) {
        (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_FAILOVER_CHECK, kFailoverCheckDelayMs);
    }
}
