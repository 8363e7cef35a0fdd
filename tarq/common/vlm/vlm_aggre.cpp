// The generic aggregate layer: joining a second disk to a vlun and leaving it again, turning a
// common vlun into an aggregate and back when a LUN's special-LUN value changes, applying the
// configuration to the members, and handing the per-command member choice to the kind's driver.
#include <cstring>

#include "kls_print.h"
#include "usi.h"
#include "vlm_aggre.h"
#include "vlm_log.h"
#include "vlm_vlun.h"
#include "lpm_pm.h"

namespace {

// Keeps a two-slot member record behind a vlun's pstAggreInfo and moves the vlun between common
// and aggregate. Attach fills the record, derives a type from its members, finds the driver for
// that type in g_vlmAggreDriver and publishes the type in the vlun's ucType as its last step;
// readers treat a vlun whose ucType is still common as having no aggregate. Detach and the work
// routines undo this, unhooking the record under stVLunLock and freeing it after the lock is
// released. Online changes are queued as work that holds a vlun reference, and the routines check
// the state again when they run. Where both locks are needed, stMemberCfgSem is taken before
// stVLunLock.
constexpr uint32_t VLM_FILE_NO = 150;
constexpr int32_t VLM_AGGRE_WORK_KIND = 5;

// True from the start of a removal onwards. The work routines test it because a removal can begin
// between queueing a transition and running it.
bool VLM_IsGoing(VLM_VLUN_T *pstVLun)
{
    int32_t iState = MPI_AtomicRead(&pstVLun->stState);
    return iState == VLUN_REMOVING || iState == VLUN_REMOVED;
}

// Searches by type, so the order of the table rows does not matter. A type without a row, such as
// the common one, gives null, which attach treats as a failure.
VLM_AGGRE_DRIVER_T *VLM_AggreDriverOf(uint32_t uiType)
{
    for (const VLM_AGGRE_DRIVER_ROW_T &stRow : g_vlmAggreDriver) {
        if (stRow.uiType == uiType) {
            return stRow.pstDriver;
        }
    }
    return nullptr;
}

// Runs the driver's Clear and frees a record that is no longer reachable from its vlun.
void VLM_AggreClear(VLM_AGGRE_INFO_T *pstAggre, uint32_t uiVLunId)
{
    // Null is an ordinary input: callers pass on whatever they unhooked, which may be nothing.
    if (pstAggre == nullptr) {
        return;
    }
    // The driver gets the record while it is still whole, so this has to come before the free.
    // There is no driver yet when attach gives up before choosing one.
    if (pstAggre->pstDriver != nullptr && pstAggre->pstDriver->pfnClear != nullptr) {
        pstAggre->pstDriver->pfnClear(pstAggre);
    }
    pstAggre->pstDriver = nullptr;
    MPI_MemFree(pstAggre, sizeof(VLM_AGGRE_INFO_T));
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "clear AggreLun %u Successfully.", uiVLunId);
}

// Unhooks the record under the vlun lock, then clears it: no selection under the lock can reach
// it once it is being freed.
void VLM_AggreUnhookAndClear(VLM_VLUN_T *pstVLun, VLM_AGGRE_INFO_T *pstAggre)
{
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    // Another record may have been hooked in the meantime; the hook is cleared only if it still
    // points to this one.
    if (pstVLun->pstAggreInfo == pstAggre) {
        pstVLun->pstAggreInfo = nullptr;
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    VLM_AggreClear(pstAggre, pstVLun->uiVLunId);
}

// Takes disk out of the members and the preferred group; the caller holds the vlun lock.
void VLM_ClearAggreInfoInAggreDettach(VLM_AGGRE_INFO_T *pstAggre, LPM_DISK_T *pstDisk)
{
    // Members and preferred group are separate arrays, so the disk is looked for in both. The
    // checks before each decrement keep the 8-bit counts from wrapping from 0 to 255. Members are
    // not packed here; VLM_INTF_AggreDettach does that afterwards.
    for (int32_t i = 0; i < VLM_AGGRE_MAX_MEMBERS; ++i) {
        if (pstAggre->apstMembers[i] == pstDisk) {
            pstAggre->apstMembers[i] = nullptr;
            if (pstAggre->ucMemberCount > 0) {
                pstAggre->ucMemberCount--;
            }
        }
        if (pstAggre->apstPriorGroup[i] == pstDisk) {
            pstAggre->apstPriorGroup[i] = nullptr;
            if (pstAggre->ucPriorGroupCount > 0) {
                pstAggre->ucPriorGroupCount--;
            }
        }
    }
    // Keep the group packed from slot 0.
    if (pstAggre->apstPriorGroup[0] == nullptr && pstAggre->apstPriorGroup[1] != nullptr) {
        pstAggre->apstPriorGroup[0] = pstAggre->apstPriorGroup[1];
        pstAggre->apstPriorGroup[1] = nullptr;
    }
}

// Prepares the record and places the members under the vlun lock. Returns the record, whether it
// is new, and the place given to disk (-1 none).
MPI_RESULT_E VLM_AggreAttachInit(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, VLM_AGGRE_INFO_T **ppstAggre,
                                 bool *pbNew, int32_t *piPlaced)
{
    *pbNew = false;
    *piPlaced = -1;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    // The spare record is allocated between two lock holds because a GFP_KERNEL allocation may
    // sleep, which is not allowed under a spin lock. The hook is therefore read again below before
    // the spare is used.
    VLM_AGGRE_INFO_T *pstNew = nullptr;
    if (pstAggre == nullptr) {
        pstNew = static_cast<VLM_AGGRE_INFO_T *>(MPI_ZMemAlloc(sizeof(VLM_AGGRE_INFO_T), kh::GFP_KERNEL));
        if (pstNew == nullptr) {
            KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "alloc AggreLun %u failed", pstVLun->uiVLunId);
            return MPI_RET_FAIL;
        }
    }
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    pstAggre = pstVLun->pstAggreInfo;
    // With both slots taken a further disk is refused. The lock is released before logging and
    // before freeing the spare.
    if (pstAggre != nullptr && pstAggre->ucMemberCount >= VLM_AGGRE_MAX_MEMBERS) {
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "aggre vlun %u already have %d member disk.",
                pstVLun->uiVLunId, static_cast<int32_t>(pstAggre->ucMemberCount));
        if (pstNew != nullptr) {
            MPI_MemFree(pstNew, sizeof(VLM_AGGRE_INFO_T));
        }
        return MPI_RET_FAIL;
    }
    if (pstAggre == nullptr) {
        pstAggre = pstNew;
        pstNew = nullptr;
        pstAggre->pstVLun = pstVLun;
        // The vlun's current disk takes slot 0 and a different joining disk slot 1. With current
        // disk A, joining B gives {A, B}, count 2, place 1; joining A itself gives {A, null},
        // count 1, place 0.
        pstAggre->apstMembers[0] = pstVLun->pstDiskCtx;
        pstAggre->ucMemberCount = pstVLun->pstDiskCtx != nullptr ? 1 : 0;
        if (pstDisk != pstVLun->pstDiskCtx) {
            pstAggre->apstMembers[1] = pstDisk;
            pstAggre->ucMemberCount++;
            *piPlaced = 1;
        } else {
            *piPlaced = 0;
        }
        // Hooked once the members are filled in, within the same lock hold, so nobody taking the
        // lock sees a half-built record. Its ucType is still 0, which tells attach that no kind
        // has been decided.
        pstVLun->pstAggreInfo = pstAggre;
        *pbNew = true;
    } else {
        // An existing record takes the disk in its first empty slot: {A, null} becomes {A, B} with
        // place 1.
        for (int32_t i = 0; i < VLM_AGGRE_MAX_MEMBERS; ++i) {
            if (pstAggre->apstMembers[i] == nullptr) {
                pstAggre->apstMembers[i] = pstDisk;
                pstAggre->ucMemberCount++;
                *piPlaced = i;
                break;
            }
        }
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    // Another attach hooked its record first, so the spare was not needed.
    if (pstNew != nullptr) {
        MPI_MemFree(pstNew, sizeof(VLM_AGGRE_INFO_T));
    }
    *ppstAggre = pstAggre;
    return MPI_RET_OK;
}

// The TW test comes first and wins if both tests match. Common means that neither matched, and
// attach then does not keep a fresh record.
uint32_t VLM_AggreDecideType(VLM_AGGRE_INFO_T *pstAggre, VLM_VLUN_OPS_T *pstOps)
{
    if (VLM_INTF_IsTwLun(pstAggre, pstOps) == 1) {
        return VLM_VLUN_TYPE_TW;
    }
    if (VLM_INTF_IsMigrateLun(pstAggre, pstOps) == 1) {
        return VLM_VLUN_TYPE_MIGRATE;
    }
    return VLM_VLUN_TYPE_COMMON;
}

// Queue item and vlun pointer share one allocation, which VLM_AggreWorkRun frees as a whole once
// the transition has run.
struct VLM_AGGRE_WORK_CTX_T {
    VLM_VLUN_T *pstVLun;
    USI_WORK_T stWork;
};

// Attaches the vlun's own disk to itself, which builds a record with one member in slot 0; a
// second disk can join later through the normal attach.
void VLM_CommonToAggreWkRoutine(VLM_VLUN_T *pstVLun)
{
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    // Checked at run time, not when queued: by now the vlun may be going away or a regular attach
    // may already have built the record.
    bool bSkip = VLM_IsGoing(pstVLun) || pstVLun->pstAggreInfo != nullptr;
    LPM_DISK_T *pstDisk = pstVLun->pstDiskCtx;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    if (bSkip || pstDisk == nullptr) {
        return;
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "transe VLun %u to AggreLun", pstVLun->uiVLunId);
    (void)VLM_INTF_AggreAttach(pstVLun, pstDisk);
    MPI_MutexEnter(&pstVLun->stMemberCfgSem);
    // The result of the attach is not used; ucType shows whether an aggregate came out of it. If
    // the type is still common there are no member settings to apply.
    if (pstVLun->ucType != VLM_VLUN_TYPE_COMMON) {
        VLM_AgreeSetAllMemberCfg(pstVLun);
    }
    MPI_MutexLeave(&pstVLun->stMemberCfgSem);
}

// Drops the record and gives the remaining disk its single-disk settings. The member mutex is held
// across both steps, so the aggregate settings applied by the opposite routine cannot interleave
// with these.
void VLM_AgreeToCommonWkRoutine(VLM_VLUN_T *pstVLun)
{
    VLM_AGGRE_INFO_T *pstFree = nullptr;
    MPI_MutexEnter(&pstVLun->stMemberCfgSem);
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    LPM_DISK_T *pstDisk = nullptr;
    // A record with two members is left alone, even though the transition was queued. In that case
    // pstFree and pstDisk stay null, and the configuration and the clearing below do nothing.
    if (!VLM_IsGoing(pstVLun) && pstAggre != nullptr && pstAggre->ucMemberCount <= 1) {
        pstVLun->ucType = VLM_VLUN_TYPE_COMMON;
        pstVLun->pstAggreInfo = nullptr;
        pstFree = pstAggre;
        pstDisk = pstVLun->pstDiskCtx;
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    VLM_VLUN_OPS_T *pstOps = pstVLun->pstOps;
    // Done after the spin lock is released but still under the mutex. Here the array serial number
    // is passed along, unlike in VLM_AgreeSetAllMemberCfg, which passes null.
    if (pstDisk != nullptr && pstOps != nullptr && pstOps->pfnDiskSetAllConfig != nullptr) {
        const char *pcArraySn = pstOps->pfnGetDiskArraySn != nullptr ? pstOps->pfnGetDiskArraySn(pstDisk) : nullptr;
        pstOps->pfnDiskSetAllConfig(pstDisk, pcArraySn);
    }
    MPI_MutexLeave(&pstVLun->stMemberCfgSem);
    VLM_AggreClear(pstFree, pstVLun->uiVLunId);
}

// Common tail of both work entries. The vlun reference is dropped after the transition because the
// routine uses the vlun until it returns.
void VLM_AggreWorkRun(void *pArg, bool bToAggre)
{
    auto *pstCtx = static_cast<VLM_AGGRE_WORK_CTX_T *>(pArg);
    VLM_VLUN_T *pstVLun = pstCtx->pstVLun;
    if (bToAggre) {
        VLM_CommonToAggreWkRoutine(pstVLun);
    } else {
        VLM_AgreeToCommonWkRoutine(pstVLun);
    }
    VLM_VlunDecReference(pstVLun);
    MPI_MemFree(pstCtx, sizeof(VLM_AGGRE_WORK_CTX_T));
}

void VLM_CommonToAggreWork(void *pArg)
{
    VLM_AggreWorkRun(pArg, true);
}

void VLM_AgreeToCommonWork(void *pArg)
{
    VLM_AggreWorkRun(pArg, false);
}

// Queues a transition on the path manager's queue; the vlun is held until it has run.
VLM_AGGRE_WORK_CTX_T *VLM_AggreQueueWork(VLM_VLUN_T *pstVLun, USI_WORK_ROUTINE_T pfnRoutine)
{
    // GFP_ATOMIC is needed because VLM_INTF_AggreOnLineTrans also calls this while holding the
    // vlun spin lock. A missing queue and a failed allocation both return null, with no reference
    // taken.
    USI_WORKQUEUE_T *pstQueue = INTF_LPM_GetPathManagerWkq();
    auto *pstCtx = pstQueue != nullptr ? static_cast<VLM_AGGRE_WORK_CTX_T *>(
                                             MPI_ZMemAlloc(sizeof(VLM_AGGRE_WORK_CTX_T), kh::GFP_ATOMIC))
                                       : nullptr;
    if (pstCtx == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "alloc work context mem for work fail");
        return nullptr;
    }
    pstCtx->pstVLun = pstVLun;
    // The reference must be taken before scheduling, since the work may run and drop it at once.
    VLM_VlunIncReference(pstVLun);
    INTF_USI_SetWork(&pstCtx->stWork, VLM_AGGRE_WORK_KIND, 0, pstCtx, pfnRoutine);
    INTF_USI_WorkQueueSchedule(pstQueue, &pstCtx->stWork);
    // From the schedule call on, the context belongs to the work, which may already have freed it.
    // Callers may test or print the pointer but must not follow it.
    return pstCtx;
}

}  // namespace

// Attach looks up its driver here. The size is repeated in the extern declaration in the header,
// so a new kind needs both changed, as well as a test in VLM_AggreDecideType.
VLM_AGGRE_DRIVER_ROW_T g_vlmAggreDriver[2] = {
    {VLM_VLUN_TYPE_TW, &g_vlmTwDriver},
    {VLM_VLUN_TYPE_MIGRATE, &g_vlmMigrateDriver},
};

// Nothing to prepare: the driver table is initialised statically and records are allocated on
// attach.
MPI_RESULT_E INTF_VLM_AggreInit()
{
    return MPI_RET_OK;
}

void INTF_VLM_AggreFini() {}

// Places the disk, decides the kind from the members now present, creates the driver's part and
// publishes the type. MPI_RET_VLUN_NOT_ACTIVE means the steps went through but the vlun is not in
// the active state; MPI_RET_NOTHING_DONE means a foreign disk did not make the vlun an aggregate.
MPI_RESULT_E VLM_INTF_AggreAttach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk)
{
    if (pstVLun == nullptr || pstDisk == nullptr || pstVLun->pstOps == nullptr) {
        return MPI_RET_FAIL;
    }
    VLM_AGGRE_INFO_T *pstAggre = nullptr;
    bool bNew = false;
    int32_t iPlaced = -1;
    if (VLM_AggreAttachInit(pstVLun, pstDisk, &pstAggre, &bNew, &iPlaced) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    // Decided after placement, so the new disk counts in the decision. uiOldType is what an
    // earlier attach settled on, or 0.
    uint32_t uiKind = VLM_AggreDecideType(pstAggre, pstVLun->pstOps);
    uint32_t uiOldType = pstAggre->ucType;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);

    if (uiKind == VLM_VLUN_TYPE_COMMON && uiOldType == 0) {
        // The vlun's own disk coming back to a common vlun (a removal taken back) joins as it is.
        bool bOwnDisk = bNew && iPlaced == 0;
        if (!bOwnDisk) {
            KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "vlun {%u} is common lun, but may be an err.",
                    pstVLun->uiVLunId);
        }
        VLM_AggreUnhookAndClear(pstVLun, pstAggre);
        if (!bOwnDisk) {
            return MPI_RET_NOTHING_DONE;
        }
        return MPI_AtomicRead(&pstVLun->stState) == VLUN_ACTIVE ? MPI_RET_OK : MPI_RET_VLUN_NOT_ACTIVE;
    }
    // An established kind is not changed by a joining disk. The attach is refused and the disk
    // taken out again, while the record and its earlier member stay.
    if (uiOldType != 0 && uiOldType != uiKind) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "aggre {%u} type {%u} changed to {%u}, but may be an err.",
                pstVLun->uiVLunId, uiOldType, uiKind);
        if (iPlaced >= 0) {
            MPI_SpinLockEnter(&pstVLun->stVLunLock);
            // The lock was released since the placement, so the slot is emptied only if it still
            // holds this disk.
            if (pstAggre->apstMembers[iPlaced] == pstDisk) {
                pstAggre->apstMembers[iPlaced] = nullptr;
                pstAggre->ucMemberCount--;
            }
            MPI_SpinLockLeave(&pstVLun->stVLunLock);
        }
        return MPI_RET_FAIL;
    }
    // Fixes the kind in the record only. The vlun's own ucType follows at the end, so commands are
    // not yet routed through the aggregate on a first attach.
    if (uiOldType == 0) {
        pstAggre->ucType = static_cast<uint8_t>(uiKind);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "setup AggreLun %u type {%u} Successfully.",
                pstVLun->uiVLunId, uiKind);
    }
    if (pstAggre->pstDriver == nullptr) {
        pstAggre->pstDriver = VLM_AggreDriverOf(uiKind);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "register driver for aggre LUN Type {%u} successfully.",
                uiKind);
    }
    // pfnCreate runs on each attach that gets this far, including a second disk joining a record
    // that already has its driver. If it fails, the whole record is discarded and the vlun falls
    // back to common.
    if (pstAggre->pstDriver == nullptr || pstAggre->pstDriver->pfnCreate == nullptr ||
        pstAggre->pstDriver->pfnCreate(pstAggre) != MPI_RET_OK) {
        VLM_AggreUnhookAndClear(pstVLun, pstAggre);
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
        pstVLun->ucType = VLM_VLUN_TYPE_COMMON;
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        return MPI_RET_FAIL;
    }
    // Called without the spin lock and after pfnCreate, before the disk is tied to the vlun below.
    VLM_INTF_VLunSetAllConfig(pstVLun);

    VLM_VLUN_OPS_T *pstOps = pstVLun->pstOps;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    if (pstOps->pfnSetVLunCtxOfDisk != nullptr) {
        pstOps->pfnSetVLunCtxOfDisk(pstDisk, pstVLun);
    }
    // The preferred group is rebuilt now that the new member is in place and before the type is
    // published, so the first selection finds it ready.
    if (pstAggre->pstDriver->pfnUpdateDiskPriorGroup != nullptr) {
        pstAggre->pstDriver->pfnUpdateDiskPriorGroup(pstAggre);
    }
    // Only a disk that completes the pair is synchronised, with the vlun's current disk as the
    // other party. An own disk attached alone skips this.
    if (pstAggre->ucMemberCount == VLM_AGGRE_MAX_MEMBERS && pstDisk != pstVLun->pstDiskCtx &&
        pstOps->pfnSyncDataForDisk != nullptr) {
        pstOps->pfnSyncDataForDisk(pstDisk, pstVLun->pstDiskCtx);
    }
    // Publishing the type opens the record to selection and member listing, which both refuse a
    // common vlun, so it comes last in this lock hold.
    pstVLun->ucType = pstAggre->ucType;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "attach AggreLun %u success", pstVLun->uiVLunId);
    return MPI_AtomicRead(&pstVLun->stState) == VLUN_ACTIVE ? MPI_RET_OK : MPI_RET_VLUN_NOT_ACTIVE;
}

// MPI_RET_OK means a member remains and the vlun lives on with it. MPI_RET_NOT_PRESENT means no
// aggregate is left, either because there was none or because the last member has just gone.
MPI_RESULT_E VLM_INTF_AggreDettach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk)
{
    if (pstVLun == nullptr) {
        return MPI_RET_NOT_PRESENT;
    }
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    if (pstAggre == nullptr) {
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        return MPI_RET_NOT_PRESENT;
    }
    VLM_ClearAggreInfoInAggreDettach(pstAggre, pstDisk);
    if (pstAggre->ucMemberCount > 0) {
        // Moves the survivor to slot 0 so that it can become the vlun's current disk. When A
        // leaves {A, B}, the slots go from {null, B} to {B, null} and pstDiskCtx becomes B. The
        // type stays as it was, even with one member.
        if (pstAggre->apstMembers[0] == nullptr) {
            pstAggre->apstMembers[0] = pstAggre->apstMembers[1];
            pstAggre->apstMembers[1] = nullptr;
        }
        if (pstAggre->pstDriver != nullptr && pstAggre->pstDriver->pfnUpdateDiskPriorGroup != nullptr) {
            pstAggre->pstDriver->pfnUpdateDiskPriorGroup(pstAggre);
        }
        pstVLun->pstDiskCtx = pstAggre->apstMembers[0];
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        return MPI_RET_OK;
    }
    pstVLun->ucType = VLM_VLUN_TYPE_COMMON;
    pstVLun->pstAggreInfo = nullptr;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    VLM_AggreClear(pstAggre, pstVLun->uiVLunId);
    return MPI_RET_NOT_PRESENT;
}

// Returns 1 if a transition was queued, not if it has finished or will take effect, since the work
// routine decides again when it runs.
uint8_t VLM_INTF_AggreOnLineTrans(VLM_VLUN_T *pstVLun, uint32_t uiOldLun, uint32_t uiNewLun,
                                  uint32_t uiOldAttr, uint32_t uiNewAttr, LPM_DISK_T *pstDisk)
{
    if (pstVLun == nullptr) {
        return 0;
    }
    uint8_t ucRet = 0;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    bool bNoRecord = pstVLun->pstAggreInfo == nullptr;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    // Only a vlun without a record is turned into an aggregate, and the trigger is the bit in the
    // new value; the old value is not compared here.
    if (bNoRecord && (uiNewLun & VLM_SPECIAL_LUN_TW_MEMBER) != 0) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "uiCurSpecialLun{0x%x}.", uiNewLun);
        VLM_AGGRE_WORK_CTX_T *pstCtx = VLM_AggreQueueWork(pstVLun, VLM_CommonToAggreWork);
        if (pstCtx != nullptr) {
            KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "add work : transe VLun %u to AggreLun, pCtx {0x%p}.",
                    pstVLun->uiVLunId, static_cast<void *>(pstDisk));
            ucRet = 1;
        }
    }
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    bool bToCommon = false;
    if (pstVLun->ucType != VLM_VLUN_TYPE_COMMON && pstAggre != nullptr) {
        VLM_AGGRE_DRIVER_T *pstDriver = pstAggre->pstDriver;
        // A driver that is missing or has no say counts as consent. The member count is not looked
        // at here; the work routine refuses while two members remain.
        bToCommon = pstDriver == nullptr || pstDriver->pfnCanTransToCommon == nullptr ||
                    pstDriver->pfnCanTransToCommon(pstAggre, uiOldLun, uiNewLun, uiOldAttr, uiNewAttr) == 1;
    }
    if (bToCommon) {
        // Queued with the vlun lock still held, so nothing on this path may sleep.
        VLM_AGGRE_WORK_CTX_T *pstCtx = VLM_AggreQueueWork(pstVLun, VLM_AgreeToCommonWork);
        if (pstCtx != nullptr) {
            KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "add work : transe AgreeLun %u to CommonLun, pCtx 0x%p.",
                    pstVLun->uiVLunId, static_cast<void *>(pstCtx));
            ucRet = 1;
        }
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    return ucRet;
}

void VLM_AgreeSetAllMemberCfg(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr || pstVLun->pstOps == nullptr) {
        return;
    }
    VLM_VLUN_OPS_T *pstOps = pstVLun->pstOps;
    LPM_DISK_T *apstDisks[VLM_AGGRE_MAX_MEMBERS] = {};
    int32_t iCount = 0;
    MPI_REF_T stRef{};
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    // Collecting under the lock enters each disk's remove lock, which lets the configuration below
    // run with the spin lock released. The put at the end must be given the same disks, count and
    // reference.
    VLM_INTF_AggreGetAllMemberDisks(pstVLun, apstDisks, VLM_AGGRE_MAX_MEMBERS, &iCount, &stRef);
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    for (int32_t i = 0; i < iCount; ++i) {
        // No array serial number: the pair's settings never come from one array's keys alone.
        if (pstOps->pfnDiskSetAllConfig != nullptr) {
            pstOps->pfnDiskSetAllConfig(apstDisks[i], nullptr);
        }
    }
    VLM_PutMemberDisks(pstVLun, apstDisks, iCount, &stRef);
}

// Unhooks whatever record there is and frees it outside the lock. The vlun's ucType is left
// untouched, so readers must also check the hook for null.
void VLM_INTF_AggreInfoClear(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    pstVLun->pstAggreInfo = nullptr;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    VLM_AggreClear(pstAggre, pstVLun->uiVLunId);
}

// Empty slots and disks being removed are skipped, so the results are packed and their index need
// not match the member slot. For {null, B} the caller gets B at index 0 and count 1.
void VLM_INTF_AggreGetAllMemberDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                                     int32_t *piCount, MPI_REF_T *pstRef)
{
    *piCount = 0;
    VLM_AGGRE_INFO_T *pstAggre = pstVLun != nullptr ? pstVLun->pstAggreInfo : nullptr;
    if (pstAggre == nullptr || pstVLun->ucType == VLM_VLUN_TYPE_COMMON) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "aggre vlun id {%u} is common lun or null.",
                pstVLun != nullptr ? pstVLun->uiVLunId : VLM_VLUN_ID_NONE);
        return;
    }
    for (int32_t i = 0; i < VLM_AGGRE_MAX_MEMBERS && *piCount < iMax; ++i) {
        LPM_DISK_T *pstDisk = pstAggre->apstMembers[i];
        if (pstDisk == nullptr) {
            continue;
        }
        // A member whose removal has begun is not handed out.
        if (pstVLun->pstOps->pfnHandleDiskRemoveLock(pstDisk, 1) != 1) {
            continue;
        }
        // One reference item is taken per disk handed out, and none when the caller passes no
        // pstRef.
        if (pstRef != nullptr) {
            MPI_Ref_GetItem(pstRef);
        }
        ppstDisks[(*piCount)++] = pstDisk;
    }
}

// Leaves the choice to the driver and takes no remove locks itself, unlike the listing of all
// members. The count stays 0 if there is no aggregate or the driver lacks the operation.
void VLM_INTF_AggreGetAllUsefulDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                                     int32_t *piCount)
{
    *piCount = 0;
    VLM_AGGRE_INFO_T *pstAggre = pstVLun != nullptr ? pstVLun->pstAggreInfo : nullptr;
    if (pstAggre == nullptr || pstVLun->ucType == VLM_VLUN_TYPE_COMMON) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "aggre vlun id {%u} is common lun or null.",
                pstVLun != nullptr ? pstVLun->uiVLunId : VLM_VLUN_ID_NONE);
        return;
    }
    if (pstAggre->pstDriver != nullptr && pstAggre->pstDriver->pfnGetAllUsefulDisks != nullptr) {
        pstAggre->pstDriver->pfnGetAllUsefulDisks(pstAggre, ppstDisks, iMax, piCount);
    }
}

// Null means that no member was chosen: the vlun is common, has no record, or its driver cannot
// select. Callers have to handle it.
LPM_DISK_T *VLM_INTF_AggreSelectDiskForCmd(VLM_VLUN_T *pstVLun, uint64_t ullOffset)
{
    VLM_AGGRE_INFO_T *pstAggre = pstVLun != nullptr ? pstVLun->pstAggreInfo : nullptr;
    if (pstAggre == nullptr || pstVLun->ucType == VLM_VLUN_TYPE_COMMON) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "aggre vlun id {%u} is common lun or null.",
                pstVLun != nullptr ? pstVLun->uiVLunId : VLM_VLUN_ID_NONE);
        return nullptr;
    }
    if (pstAggre->pstDriver == nullptr || pstAggre->pstDriver->pfnSelectDiskForCmd == nullptr) {
        return nullptr;
    }
    return pstAggre->pstDriver->pfnSelectDiskForCmd(pstAggre, ullOffset);
}

// For changes outside attach and detach, which rebuild the group themselves. It takes stVLunLock,
// so it must not be called with that lock held.
void VLM_INTF_AggreUpdateDiskPriorGroup(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    if (pstVLun->ucType != VLM_VLUN_TYPE_COMMON && pstAggre != nullptr && pstAggre->pstDriver != nullptr &&
        pstAggre->pstDriver->pfnUpdateDiskPriorGroup != nullptr) {
        pstAggre->pstDriver->pfnUpdateDiskPriorGroup(pstAggre);
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
}

// Reports common until attach has published the type, even if a record is already hooked.
uint8_t VLM_INTF_AggreGetVlunType(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr || pstVLun->ucType == VLM_VLUN_TYPE_COMMON || pstVLun->pstAggreInfo == nullptr) {
        return VLM_VLUN_TYPE_COMMON;
    }
    return pstVLun->pstAggreInfo->ucType;
}

// Walks the vlun ids upwards and stops at the first TW vlun whose routine returns 1, so the lowest
// matching id supplies the default. Returns 0, with nothing found, when no vlun qualifies.
uint8_t VLM_AggreGetTwDefaultSetting(VLM_AGGRE_DEFAULT_ROUTINE_T pfnRoutine, void *pOut)
{
    for (uint32_t uiId = 0; uiId < VLM_MAX_VLUN_NUM; ++uiId) {
        MPI_REF_T stRef{};
        VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookupForSafe(uiId, &stRef);
        if (pstVLun == nullptr) {
            continue;
        }
        uint8_t ucFound = pstVLun->ucType == VLM_VLUN_TYPE_TW ? pfnRoutine(pstVLun, pOut) : 0;
        // The lookup's hold on the vlun and its reference item are both given back before the
        // result is tested, so the early return leaks neither.
        INTF_VLM_VLunDeference(pstVLun);
        MPI_Ref_PutItem(stRef.uiSno);
        if (ucFound == 1) {
            return 1;
        }
    }
    return 0;
}

uint8_t VLM_INTF_AggreGetDefaultMasterSN(char *pcSn)
{
    return VLM_AggreGetTwDefaultSetting(VLM_INTF_TWGetDefaultMasterSN, pcSn);
}

uint8_t VLM_INTF_AggreGetDefaultTwAutoMode(uint32_t *puiMode)
{
    return VLM_AggreGetTwDefaultSetting(INTF_VLM_TWGetDefaultAutoMode, puiMode);
}
