// Id lists of the topology: arrays, disks (all, of an array, of a physical path), vluns, logical
// paths of a disk, physical paths and target port groups, each with the size routine that
// fits the record to the count the caller asks for.
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_ioctl.h"
#include "lpm_path.h"

// Any caller may send these queries as often as it likes: their lines are rate-limited.
#define LPM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG_RATELIMITED(KLS_MOD_LPM, 63, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The walk is over at the head or at a null link. It takes no lock itself: the caller has to hold
// the one that guards the list for the whole loop.
#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

// Raises the record to header + n ids; n = 0 keeps the row size, n over the limit refuses.
MPI_RESULT_E SizeForCount(uint32_t n, uint32_t uiLimit, uint32_t uiHeaderWords, const char *pcWhat,
                          uint32_t *puiSize)
{
    if (n == 0) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "Max %s number is 0.", pcWhat);
        return MPI_RET_OK;
    }
    // The limit keeps the size calculation from overflowing. Ten disk ids with five header words
    // give (10 + 5) * 4 = 60 bytes.
    if (n > uiLimit) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "Max %s number exceed the limit.", pcWhat);
        return MPI_RET_IOCTL_FAIL;
    }
    *puiSize = (n + uiHeaderWords) * static_cast<uint32_t>(sizeof(uint32_t));
    return MPI_RET_OK;
}

uint32_t DiskState(LPM_DISK_T *pstDisk)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState));
}

bool DiskNotAttached(LPM_DISK_T *pstDisk)
{
    // Read once, so both comparisons see the same state even if it changes in between.
    const uint32_t uiState = DiskState(pstDisk);
    return uiState == QRV_DISK_ALLOC || uiState == QRV_DISK_INIT;
}

bool IdListed(const uint32_t *puiIds, uint32_t uiCount, uint32_t uiId)
{
    // Looks only at the first uiCount ids, because the callers pass the answer they are still
    // building and the rest of it is not written yet. With a count of 0 the result is false.
    for (uint32_t i = 0; i < uiCount; ++i) {
        if (puiIds[i] == uiId) {
            return true;
        }
    }
    return false;
}

// A disk that has a path (any state but removing) with that id.
bool DiskHasPath(LPM_DISK_T *pstDisk, uint32_t uiPathId)
{
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupByIdOfDisk(pstDisk, uiPathId, &stRef);
    if (pstPath == nullptr) {
        return false;
    }
    // Only the existence matters, so the reference from the lookup is given back at once; keeping
    // it would hold on to the path after the query.
    LPM_INTF_PathDeference(pstPath, &stRef);
    return true;
}

}  // namespace

// ---- size routines -------------------------------------------------------------------------------------

MPI_RESULT_E LPM_IoctlGetAllArrayIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize)
{
    (void)uiRowSize;
    // The 3 is the number of 32-bit words in front of the ids and has to follow the record's
    // layout. A request for 20 arrays needs (20 + 3) * 4 = 92 bytes.
    return SizeForCount(static_cast<VXIOC_DATA_ARRAY_IDS_ST *>(pRecord)->uiMax, VXIOC_MAX_ARRAY_IDS,
                        3, "array", puiSize);
}

MPI_RESULT_E LPM_IoctlGetDiskIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize)
{
    (void)uiRowSize;
    // Used for records of type VXIOC_DATA_DISK_IDS_ST, which both disk queries fill: the one by
    // array and the one by physical path.
    return SizeForCount(static_cast<VXIOC_DATA_DISK_IDS_ST *>(pRecord)->uiMax, VXIOC_MAX_DISK_IDS, 5,
                        "disk", puiSize);
}

MPI_RESULT_E LPM_IoctlGetVlunIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize)
{
    (void)uiRowSize;
    return SizeForCount(static_cast<VXIOC_DATA_VLUN_IDS_ST *>(pRecord)->uiMax, VXIOC_MAX_VLUN_IDS, 4,
                        "vlun", puiSize);
}

MPI_RESULT_E LPM_IoctlGetPathIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize)
{
    (void)uiRowSize;
    return SizeForCount(static_cast<VXIOC_DATA_PATH_IDS_ST *>(pRecord)->uiMax, VXIOC_MAX_PATH_IDS, 3,
                        "path", puiSize);
}

MPI_RESULT_E LPM_IoctlGetPhyPathIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize)
{
    (void)uiRowSize;
    return SizeForCount(static_cast<VXIOC_DATA_PHYPATH_IDS_ST *>(pRecord)->uiMax,
                        VXIOC_MAX_PHYPATH_IDS, 4, "phypath", puiSize);
}

MPI_RESULT_E LPM_IoctlGetTpgIdsSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize)
{
    (void)uiRowSize;
    return SizeForCount(static_cast<VXIOC_DATA_TPG_IDS_ST *>(pRecord)->uiMax, VXIOC_MAX_TPG_IDS, 3,
                        "tpg", puiSize);
}

MPI_RESULT_E LPM_IoctlGetTpgInfoSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize)
{
    (void)uiRowSize;
    // The count asked for lies inside unOut, next to the fields that the handler fills in later,
    // so it is an input here and part of the answer afterwards.
    return SizeForCount(static_cast<VXIOC_DATA_TPG_INFO_ST *>(pRecord)->unOut.stInfo.uiMax,
                        VXIOC_MAX_TPG_PHYPATH_IDS, 6, "tpginfo phypath", puiSize);
}

// ---- aggregated vluns ------------------------------------------------------------------------------------

uint8_t LPM_OneMemberOfAgreeIsExisted(LPM_DISK_T *pstDisk, const uint32_t *puiIds, uint32_t uiCount)
{
    // Finds out whether a vlun made of two disks is already in the list through one of them. With
    // members 5 and 9 and a list that holds 5, the call for disk 9 gives 1, and the caller leaves
    // 9 out.
    uint32_t auiMembers[2] = {};
    const uint32_t uiMembers = LPM_IoctlVlunMemberDiskIds(pstDisk, auiMembers, 2);
    // Fewer than two members means that the disk stands alone and cannot have a partner in the
    // list.
    if (uiMembers < 2) {
        return 0;
    }
    for (uint32_t i = 0; i < uiMembers; ++i) {
        if (IdListed(puiIds, uiCount, auiMembers[i])) {
            return 1;
        }
    }
    return 0;
}

// The counterpart for lists of vlun ids: both members lead to the same vlun, so it is the vlun id
// and not a member's disk id that is searched for.
uint8_t LPM_OneMemberOfAgreeIsExistedForVlun(LPM_DISK_T *pstDisk, const uint32_t *puiIds,
                                             uint32_t uiCount)
{
    uint32_t auiMembers[2] = {};
    if (LPM_IoctlVlunMemberDiskIds(pstDisk, auiMembers, 2) < 2) {
        return 0;
    }
    return IdListed(puiIds, uiCount, LPM_IoctlVlunIdOfDisk(pstDisk)) ? 1 : 0;
}

// ---- handlers --------------------------------------------------------------------------------------------

MPI_RESULT_E LPM_IoctlGetAllArrayIds(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_ARRAY_IDS_ST *>(pRecord);
    const uint32_t n = pstRecord->uiMax;
    // The loop below writes up to n ids, so the limit is tested here as well as in the size
    // routine.
    if (n > VXIOC_MAX_ARRAY_IDS) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM array id's num is invalid{%u}.", n);
        return MPI_RET_FAIL;
    }
    uint32_t uiCount = 0;
    bool bOver = false;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, LPM_GetArraysList()) {
        // Tested before the write, so at most n ids are stored. With n at 0 the first array
        // already ends the walk. The flag is kept for later so that the log line is written after
        // the lock is released.
        if (uiCount == n) {
            bOver = true;
            break;
        }
        pstRecord->auiIds[uiCount++] = USI_LIST_ENTRY(pos, LPM_ARRAY_T, stList)->uiArrayId;
    }
    LPM_UnLockForArraysListRwLock();
    if (bOver) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM array id's num is over max {%u} required by ioctl.", n);
    }
    // The number really stored. A list that was cut short still returns MPI_RET_OK, so a caller
    // that gets as many ids as it asked for may not have them all.
    pstRecord->uiCount = uiCount;
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetDiskIds(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_DISK_IDS_ST *>(pRecord);
    const uint32_t n = pstRecord->uiMax;
    const uint32_t uiArrayId = pstRecord->uiArrayId;
    if (n > VXIOC_MAX_DISK_IDS) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM disk id's num is invalid{%u}.", n);
        return MPI_RET_FAIL;
    }
    uint32_t uiCount = 0;
    bool bOver = false;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        // VXIOC_ALL_ARRAYS turns the filter off. Disks of other arrays are passed over before the
        // room is tested, so they cannot end the walk.
        if (uiArrayId != VXIOC_ALL_ARRAYS && uiArrayId != pstDisk->uiArrayId) {
            continue;
        }
        if (uiCount == n) {
            bOver = true;
            break;
        }
        // Of an aggregated vlun only the disk that comes first in the disks list is reported. The
        // check needs the ids stored so far, which is why it runs for each disk in the same pass.
        if (DiskNotAttached(pstDisk) ||
            LPM_OneMemberOfAgreeIsExisted(pstDisk, pstRecord->auiIds, uiCount) == 1) {
            continue;
        }
        pstRecord->auiIds[uiCount++] = pstDisk->uiDiskId;
    }
    LPM_UnLockForDisksListRwLock();
    if (bOver) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM disk id's num is over max {%u} required by ioctl.", n);
    }
    pstRecord->uiCount = uiCount;
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetDiskIdsByPhyPathId(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_DISK_IDS_ST *>(pRecord);
    const uint32_t n = pstRecord->uiMax;
    if (n > VXIOC_MAX_DISK_IDS) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM disk id's num is invalid{%u}.", n);
        return MPI_RET_FAIL;
    }
    uint32_t uiCount = 0;
    bool bOver = false;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        // Comes before the test for room, so only a disk that has this path can mark the list as
        // cut short.
        if (!DiskHasPath(pstDisk, pstRecord->uiPhyPathId)) {
            continue;
        }
        if (uiCount == n) {
            bOver = true;
            break;
        }
        // No check for aggregated vluns here: both member disks are listed when both have the
        // path.
        if (DiskNotAttached(pstDisk)) {
            continue;
        }
        pstRecord->auiIds[uiCount++] = pstDisk->uiDiskId;
    }
    LPM_UnLockForDisksListRwLock();
    if (bOver) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM disk id's num is over max {%u} required by ioctl.", n);
    }
    pstRecord->uiCount = uiCount;
    return MPI_RET_OK;
}

// Lists the vluns whose own sector count differs from the one stored for their disk. It goes
// through the disks of all arrays, as uiArrayId is not looked at.
MPI_RESULT_E LPM_IoctlGetVlunIdsWithChangCY(VXIOC_DATA_VLUN_IDS_ST *pstRecord)
{
    const uint32_t n = pstRecord->uiMax;
    uint32_t uiCount = 0;
    bool bOver = false;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        if (uiCount == n) {
            bOver = true;
            break;
        }
        // Leaves out disks that are not attached yet, disks whose priority says that they have no
        // path, and the second member of a vlun already listed.
        if (DiskNotAttached(pstDisk) || LPM_INTF_GetDiskPriority(pstDisk) == QRV_DISK_PRIORITY_NO_PATH ||
            LPM_OneMemberOfAgreeIsExistedForVlun(pstDisk, pstRecord->auiIds, uiCount) == 1) {
            continue;
        }
        const uint32_t uiVlunId = LPM_IoctlVlunIdOfDisk(pstDisk);
        // The id is tested first, so a disk without a vlun is never compared. A vlun of 4096
        // sectors on a disk recorded with 2048 is listed, one with 2048 on both sides is not.
        if (uiVlunId != VXIOC_NO_VLUN_ID && LPM_IoctlVlunSectors(pstDisk) != pstDisk->ullSectors) {
            pstRecord->auiIds[uiCount++] = uiVlunId;
        }
    }
    LPM_UnLockForDisksListRwLock();
    if (bOver) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM vlun id's num is over max {%u}.", n);
    }
    pstRecord->uiCount = uiCount;
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetVlunIds(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_VLUN_IDS_ST *>(pRecord);
    // The kind selects another walk with its own conditions; the array filter below applies only
    // to the other kinds.
    if (pstRecord->uiKind == VXIOC_VLUN_LIST_CHANGED_CY) {
        return LPM_IoctlGetVlunIdsWithChangCY(pstRecord);
    }
    const uint32_t n = pstRecord->uiMax;
    const uint32_t uiArrayId = pstRecord->uiArrayId;
    uint32_t uiCount = 0;
    bool bOver = false;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        if (uiArrayId != VXIOC_ALL_ARRAYS && uiArrayId != pstDisk->uiArrayId) {
            continue;
        }
        if (uiCount == n) {
            bOver = true;
            break;
        }
        // For an aggregated vlun the id was stored with its first member, so the second member is
        // passed over and the id appears once.
        if (DiskNotAttached(pstDisk) ||
            LPM_OneMemberOfAgreeIsExistedForVlun(pstDisk, pstRecord->auiIds, uiCount) == 1) {
            continue;
        }
        pstRecord->auiIds[uiCount++] = LPM_IoctlVlunIdOfDisk(pstDisk);
    }
    LPM_UnLockForDisksListRwLock();
    if (bOver) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM vlun id's num is over max {%u} required by ioctl.", n);
    }
    pstRecord->uiCount = uiCount;
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetPathIds(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_PATH_IDS_ST *>(pRecord);
    const uint32_t n = pstRecord->uiMax;
    MPI_REF_T stRef{};
    LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupById(pstRecord->uiDiskId, &stRef);
    // An unknown disk is an empty answer and no error. The count is set to 0 here because
    // otherwise the caller would get back whatever the field held.
    if (pstDisk == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_DEBUG, "LPM can't find disk by id {%u}.", pstRecord->uiDiskId);
        pstRecord->uiCount = 0;
        return MPI_RET_OK;
    }
    uint32_t uiCount = 0;
    // Two locks are nested: the disk's lock covers the list of groups, and each group's spin lock
    // covers its paths. They are taken in this order and released in reverse.
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    LPM_FOR_EACH(t, &pstDisk->stTpgList) {
        auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
        bool bOver = false;
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        LPM_FOR_EACH(p, &pstTpg->stPathList) {
            // The break leaves only this group. The walk goes on to the next one, where uiCount is
            // still at n, so nothing more is stored.
            if (uiCount >= n) {
                bOver = true;
                break;
            }
            pstRecord->auiIds[uiCount++] = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList)->uiPathId;
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
        // Logged once the group's spin lock is released, which keeps the time under it short. Each
        // further group that has paths logs again.
        if (bOver) {
            LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM path id's num is over max {%u} required by ioctl.", n);
        }
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    pstRecord->uiCount = uiCount;
    // Goes last, since the reference is what keeps the disk and its lock valid up to this point.
    LPM_INTF_DiskDeference(pstDisk, &stRef);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetPhyPathIds(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_PHYPATH_IDS_ST *>(pRecord);
    const uint32_t n = pstRecord->uiMax;
    const uint32_t uiArrayId = pstRecord->uiArrayId;
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(a, LPM_GetArraysList()) {
        auto *pstArray = USI_LIST_ENTRY(a, LPM_ARRAY_T, stList);
        // The arrays lock is held over both loops, so neither the arrays nor their physical paths
        // change while the ids are gathered.
        if (uiArrayId != VXIOC_ALL_ARRAYS && uiArrayId != pstArray->uiArrayId) {
            continue;
        }
        bool bOver = false;
        LPM_FOR_EACH(p, &pstArray->stPhyPathList) {
            // uiCount runs on across the arrays. With n at 5 and two arrays of 4 paths each, the
            // answer holds 4 ids of the first and 1 of the second.
            if (uiCount >= n) {
                bOver = true;
                break;
            }
            pstRecord->auiIds[uiCount++] = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList)->uiPhyPathId;
        }
        if (bOver) {
            LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM path id's num is over max {%u} required by ioctl.", n);
        }
    }
    LPM_UnLockForArraysListRwLock();
    pstRecord->uiCount = uiCount;
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetTpgIds(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_TPG_IDS_ST *>(pRecord);
    const uint32_t n = pstRecord->uiMax;
    if (n > VXIOC_MAX_TPG_IDS) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM tpg id's num is invalid{%u}.", n);
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstRecord->uiArrayId, &stRef);
    // No such array gives an empty list with MPI_RET_OK, whereas LPM_IoctlGetTpgInfo treats the
    // same case as a wrong parameter.
    if (pstArray == nullptr) {
        pstRecord->uiCount = 0;
        return MPI_RET_OK;
    }
    uint32_t uiCount = 0;
    bool bOver = false;
    LPM_ReadLockForArraysListRwLock();
    // The groups come from the list of enable entries, the same one in which
    // LPM_IoctlSetTpgEnableStateForArray looks for its group.
    LPM_FOR_EACH(e, &pstArray->stTpgEnableList) {
        if (uiCount == n) {
            bOver = true;
            break;
        }
        pstRecord->auiIds[uiCount++] = USI_LIST_ENTRY(e, LPM_TPG_ENABLE_T, stList)->uiTpgId;
    }
    LPM_UnLockForArraysListRwLock();
    if (bOver) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM tpg id's num is over max {%u} required by ioctl.", n);
    }
    pstRecord->uiCount = uiCount;
    LPM_ArrayDeference(pstArray, &stRef);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetTpgInfo(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_TPG_INFO_ST *>(pRecord);
    // Copied before unOut is filled in, so the limit for the loop stays as the caller gave it.
    const uint32_t n = pstRecord->unOut.stInfo.uiMax;
    const uint32_t uiTpgId = pstRecord->uiTpgId;
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstRecord->uiArrayId, &stRef);
    if (pstArray == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    uint32_t uiCount = 0;
    bool bOver = false;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(p, &pstArray->stPhyPathList) {
        auto *pstPhyPath = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList);
        // The physical paths are kept per array and not per group, so the whole list is searched
        // and the paths of other groups are passed over.
        if (pstPhyPath->uiTpgId != uiTpgId) {
            continue;
        }
        if (uiCount >= n) {
            bOver = true;
            break;
        }
        pstRecord->auiPhyPathIds[uiCount++] = pstPhyPath->uiPhyPathId;
    }
    LPM_UnLockForArraysListRwLock();
    if (bOver) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM tpg's path id's num is over max {%u} required by ioctl.", n);
    }
    MPI_REF_T stEntryRef{};
    // Runs after the arrays lock is released and takes its own hold on the entry. A group without
    // an entry makes the request fail, even if ids were stored above.
    LPM_TPG_ENABLE_T *pstEntry = INTF_LPM_ArrayTpgLookup(pstArray, uiTpgId, &stEntryRef);
    if (pstEntry == nullptr) {
        LPM_ArrayDeference(pstArray, &stRef);
        return MPI_RET_INVALID_PARAM;
    }
    pstRecord->unOut.stInfo.uiEnable = pstEntry->bIsTpgEnbale;
    pstRecord->unOut.stInfo.uiCount = uiCount;
    // The id comes from the caller and is used as an index, so it is compared with the size of the
    // table first; an id beyond it is reported as not remote.
    pstRecord->unOut.stInfo.bIsRemote =
        uiTpgId < LPM_TPG_ID_COUNT ? pstArray->aucRemoteTpg[uiTpgId] : 0;
    // The entry is given back in two parts, its remove lock and then the reference item named by
    // uiSno. Both come before the array's reference, as the entry belongs to the array.
    MPI_DiyRemoveLockRelease(&pstEntry->stRemoveLock);
    MPI_Ref_PutItem(stEntryRef.uiSno);
    LPM_ArrayDeference(pstArray, &stRef);
    return MPI_RET_OK;
}
