// Migration vluns: the source and the target LUN of a migration between arrays. All I/O goes to
// one side, chosen by two flags the start-migration request sets, with a fall-back to the other
// side while the chosen one has no usable path.
#include "kls_print.h"
#include "vlm_aggre.h"
#include "vlm_log.h"
#include "vlm_vlun.h"

namespace {

constexpr uint32_t VLM_FILE_NO = 152;

// Gives null for a missing aggregate as well as for one whose private data has not been created,
// so callers need a single test.
VLM_MIGRATE_INFO_T *VLM_MigrateInfo(VLM_AGGRE_INFO_T *pstAggre)
{
    return pstAggre != nullptr ? static_cast<VLM_MIGRATE_INFO_T *>(pstAggre->pPrivate) : nullptr;
}

VLM_VLUN_OPS_T *VLM_MigrateOps(VLM_AGGRE_INFO_T *pstAggre)
{
    return pstAggre->pstVLun != nullptr ? pstAggre->pstVLun->pstOps : nullptr;
}

uint32_t VLM_MigrateVLunId(VLM_AGGRE_INFO_T *pstAggre)
{
    return pstAggre->pstVLun != nullptr ? pstAggre->pstVLun->uiVLunId : VLM_VLUN_ID_NONE;
}

// Tells the target from the source by one attribute bit. Without an operations record or slot the
// disk counts as a source.
bool VLM_IsTarget(VLM_VLUN_OPS_T *pstOps, LPM_DISK_T *pstDisk)
{
    return pstOps != nullptr && pstOps->pfnGetSpecialLunAttr != nullptr &&
           (pstOps->pfnGetSpecialLunAttr(pstDisk) & VLM_SPECIAL_ATTR_MIGRATE_DST) != 0;
}

bool VLM_IsImage(VLM_VLUN_OPS_T *pstOps, LPM_DISK_T *pstDisk)
{
    return pstOps != nullptr && pstOps->pfnGetSpecialLunType != nullptr &&
           (pstOps->pfnGetSpecialLunType(pstDisk) & VLM_SPECIAL_LUN_IMAGE) != 0;
}

// Without a way to ask for the priority the answer is false, so the path is taken as usable and no
// fall-back happens.
bool VLM_NoUsablePath(VLM_VLUN_OPS_T *pstOps, LPM_DISK_T *pstDisk)
{
    return pstOps != nullptr && pstOps->pfnGetDiskPriority != nullptr &&
           pstOps->pfnGetDiskPriority(pstDisk) == VLM_DISK_PRIORITY_NO_PATH;
}

}  // namespace

// Sorts the members into source and target by attribute, not by slot. Success does not promise two
// disks: either side, or both, may be null, and callers must check.
MPI_RESULT_E VLM_MigrateGetSrcAndDstDisk(VLM_AGGRE_INFO_T *pstAggre, VLM_MIGRATE_PAIR_T *pstPair)
{
    if (pstAggre == nullptr || pstPair == nullptr) {
        return MPI_RET_FAIL;
    }
    // Cleared first, so a failure below leaves no stale disk in the pair.
    pstPair->pstSrc = nullptr;
    pstPair->pstDst = nullptr;
    VLM_VLUN_OPS_T *pstOps = VLM_MigrateOps(pstAggre);
    LPM_DISK_T *pstM0 = pstAggre->apstMembers[0];
    LPM_DISK_T *pstM1 = pstAggre->apstMembers[1];
    switch (pstAggre->ucMemberCount) {
    case 0:
        return MPI_RET_OK;
    case 1: {
        // The one member left may sit in either slot.
        LPM_DISK_T *pstDisk = pstM0 != nullptr ? pstM0 : pstM1;
        if (pstDisk == nullptr) {
            return MPI_RET_OK;
        }
        (VLM_IsTarget(pstOps, pstDisk) ? pstPair->pstDst : pstPair->pstSrc) = pstDisk;
        return MPI_RET_OK;
    }
    case 2: {
        if (pstM0 == nullptr || pstM1 == nullptr) {
            return MPI_RET_FAIL;
        }
        bool bDst0 = VLM_IsTarget(pstOps, pstM0);
        bool bDst1 = VLM_IsTarget(pstOps, pstM1);
        // Two sources or two targets cannot be told apart, so the pair is refused. With a source
        // in slot 0 and a target in slot 1, the target is member 1 and the source member 0.
        if (bDst0 == bDst1) {
            return MPI_RET_FAIL;
        }
        pstPair->pstDst = bDst0 ? pstM0 : pstM1;
        pstPair->pstSrc = bDst0 ? pstM1 : pstM0;
        return MPI_RET_OK;
    }
    default:
        return MPI_RET_FAIL;
    }
}

// Returns 1 when I/O should go to the target. With bDstIsPrior and bRollBack as a pair: 1,0 gives
// the target; 1,1 the target unless it has no usable path; 0,1 the source unless it has no usable
// path; 0,0 the source. So the path state matters only while bRollBack is 1.
uint8_t VLM_MigrateDstIsPrior(VLM_MIGRATE_INFO_T *pstInfo, LPM_DISK_T *pstSrc, LPM_DISK_T *pstDst,
                              VLM_VLUN_OPS_T *pstOps)
{
    if (pstInfo == nullptr) {
        return 0;
    }
    if (pstInfo->bDstIsPrior == 1) {
        if (pstInfo->bRollBack != 1) {
            return 1;
        }
        return VLM_NoUsablePath(pstOps, pstDst) ? 0 : 1;
    }
    if (pstInfo->bRollBack == 1) {
        return VLM_NoUsablePath(pstOps, pstSrc) ? 1 : 0;
    }
    return 0;
}

// Offers the one chosen disk, or none if no side may be used.
static void VLM_MigrateGetAllUsefulDisks(VLM_AGGRE_INFO_T *pstAggre, LPM_DISK_T **ppstDisks, int32_t iMax,
                                         int32_t *piCount)
{
    *piCount = 0;
    if (iMax > 0 && pstAggre->apstPriorGroup[0] != nullptr) {
        ppstDisks[0] = pstAggre->apstPriorGroup[0];
        *piCount = 1;
    }
}

// Chooses the disk that takes the I/O and stores it in apstPriorGroup[0], where the two selection
// routines read it. It has to run again after the members, flags or path states change for the
// choice to follow them.
static void VLM_MigrateUpdateDiskPriorGroup(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_MIGRATE_PAIR_T stPair{};
    if (VLM_MigrateGetSrcAndDstDisk(pstAggre, &stPair) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "get src and dst disk fail for aggre id {%u}.",
                VLM_MigrateVLunId(pstAggre));
        // Leaves before the group is cleared, so the previous choice stays in force when the
        // members cannot be sorted.
        return;
    }
    pstAggre->ucPriorGroupCount = 0;
    pstAggre->apstPriorGroup[0] = nullptr;
    pstAggre->apstPriorGroup[1] = nullptr;
    VLM_MIGRATE_INFO_T *pstInfo = VLM_MigrateInfo(pstAggre);
    uint8_t bDstIsPrior = pstInfo != nullptr ? pstInfo->bDstIsPrior : 0;
    uint8_t bRollBack = pstInfo != nullptr ? pstInfo->bRollBack : 0;
    if (stPair.pstSrc == nullptr && stPair.pstDst == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_WARN, "pstSrcCtx and pstDstCtx are NULL");
        return;
    }
    LPM_DISK_T *pstChosen = nullptr;
    if (stPair.pstSrc != nullptr && stPair.pstDst != nullptr) {
        pstChosen = VLM_MigrateDstIsPrior(pstInfo, stPair.pstSrc, stPair.pstDst, VLM_MigrateOps(pstAggre)) == 1
                        ? stPair.pstDst
                        : stPair.pstSrc;
    } else if (stPair.pstSrc != nullptr) {
        // A lone source is refused when the flags are 1,0, where I/O belongs on the target with no
        // way back; with 0,0, 0,1 or 1,1 it is used.
        if (!(bDstIsPrior == 1 && bRollBack != 1)) {
            pstChosen = stPair.pstSrc;
        }
    } else if (bDstIsPrior == 1 || bRollBack == 1) {
        // A lone target is used once either flag is 1. With 0,0 the I/O belongs on the source, so
        // no disk is chosen.
        pstChosen = stPair.pstDst;
    }
    // With no choice the count stays 0, and VLM_MigrateSelectDiskForCmd then returns null.
    if (pstChosen != nullptr) {
        pstAggre->apstPriorGroup[0] = pstChosen;
        pstAggre->ucPriorGroupCount = 1;
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "updated diskset,now %d,g1=%p,g2=%p ",
            static_cast<int32_t>(pstAggre->ucPriorGroupCount), static_cast<void *>(pstAggre->apstPriorGroup[0]),
            static_cast<void *>(pstAggre->apstPriorGroup[1]));
}

static LPM_DISK_T *VLM_MigrateSelectDiskForCmd(VLM_AGGRE_INFO_T *pstAggre, uint64_t ullOffset)
{
    (void)ullOffset;
    // The offset plays no part, because one side takes all the I/O.
    return pstAggre->ucPriorGroupCount > 0 ? pstAggre->apstPriorGroup[0] : nullptr;
}

// Adds the private data. Calling it again keeps the existing flags and still succeeds.
static MPI_RESULT_E VLM_MigrateCreate(VLM_AGGRE_INFO_T *pstAggre)
{
    if (pstAggre->pPrivate != nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "MigrateInfo is not NULL for VlunID{%u}.",
                VLM_MigrateVLunId(pstAggre));
        return MPI_RET_OK;
    }
    // Zeroed memory is the starting state: both flags 0, so I/O goes to the source. A GFP_KERNEL
    // allocation may sleep, so no spin lock may be held here.
    void *pInfo = MPI_ZMemAlloc(sizeof(VLM_MIGRATE_INFO_T), kh::GFP_KERNEL);
    if (pInfo == nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "alloc Migrate Lun ID{%u} failed.",
                VLM_MigrateVLunId(pstAggre));
        return MPI_RET_FAIL;
    }
    pstAggre->pPrivate = pInfo;
    return MPI_RET_OK;
}

static void VLM_MigrateClear(VLM_AGGRE_INFO_T *pstAggre)
{
    if (pstAggre->pPrivate != nullptr) {
        MPI_MemFree(pstAggre->pPrivate, sizeof(VLM_MIGRATE_INFO_T));
        // Lets a second clear do nothing and a later create allocate again.
        pstAggre->pPrivate = nullptr;
    }
}

// Returns 1 when the migration vlun may turn into a common one. It also records in bDstAttrCleared
// how the target bit changed, and does so before the member count is tested, so the change is
// remembered even when the answer is 0.
uint8_t VLM_MigrateCanTransToCommon(VLM_AGGRE_INFO_T *pstAggre, uint32_t uiOldLun, uint32_t uiNewLun,
                                    uint32_t uiOldAttr, uint32_t uiNewAttr)
{
    (void)uiOldLun;
    (void)uiNewLun;
    VLM_MIGRATE_INFO_T *pstInfo = VLM_MigrateInfo(pstAggre);
    if (pstInfo == nullptr) {
        return 0;
    }
    bool bOld = (uiOldAttr & VLM_SPECIAL_ATTR_MIGRATE_DST) != 0;
    bool bNew = (uiNewAttr & VLM_SPECIAL_ATTR_MIGRATE_DST) != 0;
    if (bOld && !bNew) {
        pstInfo->bDstAttrCleared = 1;
    } else if (!bOld && bNew) {
        pstInfo->bDstAttrCleared = 0;
    }
    // With both sides still present the vlun stays a migration vlun.
    if (pstAggre->ucMemberCount > 1) {
        return 0;
    }
    if (pstInfo->bDstAttrCleared == 1) {
        // The target bit was taken away, so the remaining disk may stand alone if I/O was already
        // directed to the target: bDstIsPrior 1 gives 1, and 0 gives 0.
        return pstInfo->bDstIsPrior == 1 ? 1 : 0;
    }
    // Otherwise the remaining disk must be a plain source and both flags 0, as when no switch to
    // the target was requested.
    return !bNew && pstInfo->bDstIsPrior == 0 && pstInfo->bRollBack == 0 ? 1 : 0;
}

// The entries are matched by position, so their order must follow the fields of
// VLM_AGGRE_DRIVER_T.
VLM_AGGRE_DRIVER_T g_vlmMigrateDriver = {
    VLM_MigrateGetAllUsefulDisks, VLM_MigrateUpdateDiskPriorGroup, VLM_MigrateSelectDiskForCmd,
    VLM_MigrateCreate,            VLM_MigrateClear,                VLM_MigrateCanTransToCommon,
};

// Accepts a pair as a migration when both slots are filled, at least one member is an image LUN
// and exactly one is the target. Two sources or two targets give 0.
uint8_t VLM_INTF_IsMigrateLun(VLM_AGGRE_INFO_T *pstAggre, VLM_VLUN_OPS_T *pstOps)
{
    if (pstAggre == nullptr || pstAggre->apstMembers[0] == nullptr || pstAggre->apstMembers[1] == nullptr) {
        return 0;
    }
    LPM_DISK_T *pstM0 = pstAggre->apstMembers[0];
    LPM_DISK_T *pstM1 = pstAggre->apstMembers[1];
    if (!VLM_IsImage(pstOps, pstM0) && !VLM_IsImage(pstOps, pstM1)) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "no found image lun for aggre {0x%p}.",
                static_cast<void *>(pstAggre));
        return 0;
    }
    bool bDst0 = VLM_IsTarget(pstOps, pstM0);
    bool bDst1 = VLM_IsTarget(pstOps, pstM1);
    if (!bDst0 && !bDst1) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "all member disks are source lun for aggre {0x%p}.",
                static_cast<void *>(pstAggre));
        return 0;
    }
    if (bDst0 && bDst1) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "all member disks are target lun for aggre {0x%p}.",
                static_cast<void *>(pstAggre));
        return 0;
    }
    return 1;
}

// Returns the target for bToDestination 1 and the source for any other value. Null means either
// that the side is absent or that the members could not be sorted.
LPM_DISK_T *VLM_INTF_MigrateGetDirDisk(VLM_AGGRE_INFO_T *pstAggre, uint8_t bToDestination)
{
    VLM_MIGRATE_PAIR_T stPair{};
    if (VLM_MigrateGetSrcAndDstDisk(pstAggre, &stPair) != MPI_RET_OK) {
        return nullptr;
    }
    return bToDestination == 1 ? stPair.pstDst : stPair.pstSrc;
}

// Delivers both flags or, on a null argument or missing private data, neither. It takes no lock;
// the migration query calls it with the vlun's lock held.
MPI_RESULT_E VLM_INTF_MigrateGetPteInfo(VLM_AGGRE_INFO_T *pstAggre, uint8_t *pbDstIsPrior, uint8_t *pbRollBack)
{
    VLM_MIGRATE_INFO_T *pstInfo = VLM_MigrateInfo(pstAggre);
    if (pstInfo == nullptr || pbDstIsPrior == nullptr || pbRollBack == nullptr) {
        return MPI_RET_FAIL;
    }
    *pbDstIsPrior = pstInfo->bDstIsPrior;
    *pbRollBack = pstInfo->bRollBack;
    return MPI_RET_OK;
}

// Changes just the flags. The disk in use moves when VLM_MigrateUpdateDiskPriorGroup next runs.
MPI_RESULT_E VLM_INTF_MigrateSetPteInfo(VLM_AGGRE_INFO_T *pstAggre, uint8_t *pbDstIsPrior, uint8_t *pbRollBack)
{
    VLM_MIGRATE_INFO_T *pstInfo = VLM_MigrateInfo(pstAggre);
    if (pstInfo == nullptr || pbDstIsPrior == nullptr || pbRollBack == nullptr) {
        return MPI_RET_FAIL;
    }
    pstInfo->bDstIsPrior = *pbDstIsPrior;
    pstInfo->bRollBack = *pbRollBack;
    return MPI_RET_OK;
}

// Resets the roll-back flag alone; bDstIsPrior keeps its value, so the preferred side is not
// changed.
void VLM_INTF_MigrateInfoInit(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_MIGRATE_INFO_T *pstInfo = VLM_MigrateInfo(pstAggre);
    if (pstInfo != nullptr) {
        pstInfo->bRollBack = 0;
    }
}
