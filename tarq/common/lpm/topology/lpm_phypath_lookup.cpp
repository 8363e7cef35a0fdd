// Lookups of physical paths: by id (with or without taking the arrays-list lock) and by the
// identity of a logical path. A physical path whose removal has begun is never handed out.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_path.h"
#include "lpm_phypath.h"

// Finds a physical path by walking the arrays list and the list of physical paths under each
// array, and hands it out with its remove lock held. The walks need the arrays-list lock: the two
// plain lookups take it for reading, while the other two rely on their caller for it. Because the
// remove lock is taken before the list lock is dropped, the result stays usable after the return,
// until LPM_PhyPathDeference gives it back.
#define LPM_PHYPATH_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 55, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

bool Enter(LPM_PHYPATH_T *pstPhyPath, MPI_REF_T *pstRef)
{
    // Zero means the remove lock refuses new holders, so the walk must not return this entry.
    if (MPI_DiyRemoveLockAcquire(&pstPhyPath->stRemoveLock) == 0) {
        LPM_PHYPATH_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
        return false;
    }
    if (pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return true;
}

// The four identity rules of a physical path for a logical path of the given disk.
bool SameIdentity(const LPM_PHYPATH_T *pstPhyPath, const LPM_PATH_T *pstPath, const LPM_DISK_T *pstDisk)
{
    if (std::strncmp(pstPhyPath->szInitiatorWWN, pstPath->szInitiatorWWN, LPM_PHYPATH_PORT_NAME_LEN) != 0 ||
        std::strncmp(pstPhyPath->szTargetWWN, pstPath->szTargetWWN, LPM_PHYPATH_PORT_NAME_LEN) != 0) {
        return false;
    }
    // iSCSI needs both the host and the target id to match: equal port names on host 3 and host 4
    // are two physical paths. RoCE compares the host id alone, and other port types neither.
    if (pstPath->ucPathPortType == LPM_PORT_TYPE_ISCSI &&
        (pstPhyPath->uiHostId != pstPath->uiHostId || pstPhyPath->uiTgtId != pstPath->uiTgtId)) {
        return false;
    }
    if (pstPath->ucPathPortType == LPM_PORT_TYPE_ROCE && pstPhyPath->uiHostId != pstPath->uiHostId) {
        return false;
    }
    if (pstPhyPath->pstArray == nullptr ||
        std::memcmp(pstPhyPath->pstArray->aucArraySn, pstDisk->aucArraySn, LPM_ARRAY_SN_LEN) != 0) {
        return false;
    }
    return pstPhyPath->uiTpgId == pstPath->pstTpg->uiTpgId;
}

}  // namespace

// Undoes Enter, so pass a reference here exactly when one was given to the lookup; otherwise the
// reference count goes out of balance. A null physical path is ignored.
void LPM_PhyPathDeference(LPM_PHYPATH_T *pstPhyPath, MPI_REF_T *pstRef)
{
    if (pstPhyPath == nullptr) {
        return;
    }
    MPI_DiyRemoveLockRelease(&pstPhyPath->stRemoveLock);
    if (pstRef != nullptr) {
        MPI_Ref_PutItem(pstRef->uiSno);
    }
}

LPM_PHYPATH_T *INTF_LPM_PhyPathLookupByIdWithoutLock(uint32_t uiPhyPathId, MPI_REF_T *pstRef)
{
    USI_LIST_T *pstArrays = LPM_GetArraysList();
    for (USI_LIST_T *a = pstArrays->pstNext; a != pstArrays; a = a->pstNext) {
        auto *pstArray = USI_LIST_ENTRY(a, LPM_ARRAY_T, stList);
        for (USI_LIST_T *p = pstArray->stPhyPathList.pstNext; p != &pstArray->stPhyPathList; p = p->pstNext) {
            auto *pstPhyPath = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList);
            if (pstPhyPath->uiPhyPathId == uiPhyPathId) {
                // Ids are unique among attached physical paths.
                return Enter(pstPhyPath, pstRef) ? pstPhyPath : nullptr;
            }
        }
    }
    return nullptr;
}

LPM_PHYPATH_T *INTF_LPM_PhyPathLookupById(uint32_t uiPhyPathId, MPI_REF_T *pstRef)
{
    LPM_ReadLockForArraysListRwLock();
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupByIdWithoutLock(uiPhyPathId, pstRef);
    LPM_UnLockForArraysListRwLock();
    if (pstPhyPath == nullptr) {
        // Requests look up the ids their callers give, as often as those like.
        KLS_LOG_RATELIMITED(KLS_MOD_LPM, 55, KLS_LOG_WARN, "lookup physical Path id {%u} fail.", uiPhyPathId);
    }
    return pstPhyPath;
}

LPM_PHYPATH_T *LPM_PhyPathFindByIdentityLocked(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    // SameIdentity reads the TPG and the disk without checking them, so an incomplete logical path
    // has to end here.
    if (pstPath == nullptr || pstPath->pstTpg == nullptr || pstPath->pstTpg->pstDisk == nullptr) {
        return nullptr;
    }
    const LPM_DISK_T *pstDisk = pstPath->pstTpg->pstDisk;
    USI_LIST_T *pstArrays = LPM_GetArraysList();
    for (USI_LIST_T *a = pstArrays->pstNext; a != pstArrays; a = a->pstNext) {
        auto *pstArray = USI_LIST_ENTRY(a, LPM_ARRAY_T, stList);
        for (USI_LIST_T *p = pstArray->stPhyPathList.pstNext; p != &pstArray->stPhyPathList; p = p->pstNext) {
            auto *pstPhyPath = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList);
            // A match that refuses its remove lock does not end the walk, so a later entry with
            // the same identity can still be found. The lookup by id gives up at its first match
            // instead.
            if (SameIdentity(pstPhyPath, pstPath, pstDisk) && Enter(pstPhyPath, pstRef)) {
                return pstPhyPath;
            }
        }
    }
    return nullptr;
}

LPM_PHYPATH_T *INTF_LPM_PhyPathLookup(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    LPM_ReadLockForArraysListRwLock();
    LPM_PHYPATH_T *pstPhyPath = LPM_PhyPathFindByIdentityLocked(pstPath, pstRef);
    LPM_UnLockForArraysListRwLock();
    return pstPhyPath;
}
