// The vlun control requests: start (or change) a migration, I/O suspension control and capacity
// reset.
#include "kls_print.h"
#include "mpi_thread.h"
#include "vlm_ioctl.h"
#include "vlm_vlun.h"
#include "vxioc_common.h"
#include "vlm_aggre.h"

namespace {

// Handles management requests that change a vlun. The migration and suspension requests look the
// vlun up by the id in the record, which takes a reference, and give that reference back on each
// path after a successful lookup. Migration checks and stores its settings under the vlun lock and
// regroups the disks after releasing it. Suspension sets a hold time on the member disks and then
// polls until their outstanding commands are gone or the hold runs out.
constexpr uint32_t VLM_FILE_NO = 151;

#define VLM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Undoes INTF_VLM_VLunLookupForSafe: both the vlun reference and the reference item recorded in
// pstRef must go. The vlun must not be used afterwards.
void PutVLun(VLM_VLUN_T *pstVLun, MPI_REF_T *pstRef)
{
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(pstRef->uiSno);
}

// Checks the migration request under the vlun lock and stores its flags: 1024 when stored,
// 1042 when the requested side has no usable path, 1031 for a vlun that cannot migrate.
MPI_RESULT_E CheckAndSetMigration(VLM_VLUN_T *pstVLun, VXIOC_DATA_START_MIGRATION_ST *pstRec)
{
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    if (pstVLun->ucType != VLM_VLUN_TYPE_MIGRATE) {
        VLM_IOCTL_LOG(KLS_LOG_ERROR, "Vlun id {%u} does not support migrate lun type.", pstRec->uiVlunId);
        return MPI_RET_IOCTL_FAIL;
    }
    if (pstAggre == nullptr || pstAggre->pPrivate == nullptr) {
        VLM_IOCTL_LOG(KLS_LOG_ERROR, "no found Migrate Lun ID{%u} failed.", pstRec->uiVlunId);
        return MPI_RET_IOCTL_FAIL;
    }
    // A migration needs a source and a destination, so a vlun with a single member is refused.
    if (pstAggre->ucMemberCount <= 1) {
        VLM_IOCTL_LOG(KLS_LOG_ERROR, "Vlun id {%u} does support migrate condition.", pstRec->uiVlunId);
        return MPI_RET_IOCTL_FAIL;
    }
    // bDstIsPrior picks the side whose disk must have a usable path, and this is checked before
    // any setting is stored.
    LPM_DISK_T *pstDisk = VLM_INTF_MigrateGetDirDisk(pstAggre, pstRec->bDstIsPrior);
    if (pstDisk == nullptr || pstVLun->pstOps->pfnGetDiskPriority(pstDisk) == VLM_DISK_PRIORITY_NO_PATH) {
        pstRec->uiResult = MPI_RET_NO_USABLE_PATH;
        return MPI_RET_NO_USABLE_PATH;
    }
    (void)VLM_INTF_MigrateSetPteInfo(pstAggre, &pstRec->bDstIsPrior, &pstRec->bRollBack);
    return MPI_RET_OK;
}

}  // namespace

MPI_RESULT_E VLM_IoctlStartMigration(void *pRecord)
{
    auto *pstRec = static_cast<VXIOC_DATA_START_MIGRATION_ST *>(pRecord);
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookupForSafe(pstRec->uiVlunId, &stRef);
    if (pstVLun == nullptr) {
        VLM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find vlun id {%u}.", pstRec->uiVlunId);
        return MPI_RET_IOCTL_FAIL;
    }
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    MPI_RESULT_E eRet = CheckAndSetMigration(pstVLun, pstRec);
    // Released before the regrouping, which takes this lock itself and would otherwise deadlock.
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    if (eRet == MPI_RET_OK) {
        // Takes the vlun lock itself.
        VLM_INTF_AggreUpdateDiskPriorGroup(pstVLun);
    } else if (eRet == MPI_RET_NO_USABLE_PATH) {
        // The registry copies the record back only on success, and the management library reads
        // the word at byte 8 to report the side without a path: answer with the record.
        eRet = MPI_RET_OK;
    }
    PutVLun(pstVLun, &stRef);
    return eRet;
}

MPI_RESULT_E VLM_IoctlCtrlIOSus(void *pRecord)
{
    auto *pstRec = static_cast<VXIOC_DATA_VLUN_INFO_ST *>(pRecord);
    // Passed on as a signed value, while the test further down uses the unsigned field; zero means
    // there is nothing to wait for.
    const auto iTime = static_cast<int32_t>(pstRec->uiHoldOnTime);
    VLM_IOCTL_LOG(KLS_LOG_INFO, "#####id {%u}, timeout {%d}.", pstRec->uiVlunId, iTime);
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookupForSafe(pstRec->uiVlunId, &stRef);
    if (pstVLun == nullptr) {
        VLM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find vlun id {%u}.", pstRec->uiVlunId);
        return MPI_RET_IOCTL_FAIL;
    }
    VLM_VLUN_OPS_T *pstOps = pstVLun->pstOps;
    LPM_DISK_T *apstDisks[VLM_MAX_MEMBER_DISKS] = {};
    int32_t iCount = 0;
    MPI_REF_T stDiskRef{};
    // Collects the member disks together with a reference, so they can be used without the vlun
    // lock while this request sleeps. VLM_PutMemberDisks gives them back.
    VLM_INTF_GetAllMemberDisk(pstVLun, apstDisks, VLM_MAX_MEMBER_DISKS, &iCount, &stDiskRef);
    // The hold is set on all members before any of them is waited for, so the disks drain at the
    // same time.
    for (int32_t i = 0; i < iCount; ++i) {
        pstOps->pfnCtrlDiskHoldOnForCmd(apstDisks[i], iTime);
    }
    MPI_RESULT_E eRet = MPI_RET_OK;
    if (pstRec->uiHoldOnTime != 0) {
        MPI_Sleep(VLM_IOSUS_WAIT_MS);
        for (int32_t i = 0; i < iCount; ++i) {
            uint32_t uiCmds = 0;
            // With 2 commands outstanding and 40 ms of hold left, this logs, sleeps 5 ms and looks
            // again. It ends when the count reaches 0 or no hold time remains.
            while ((uiCmds = pstOps->pfnGetDiskCmdCnt(apstDisks[i])) != 0) {
                VLM_IOCTL_LOG(KLS_LOG_INFO, "####sleep vlun id {%u} DiskCmdCnt {%lu}.", pstRec->uiVlunId,
                              static_cast<unsigned long>(uiCmds));
                uint32_t uiTimeMs = 0;
                uint32_t uiRemainMs = 0;
                pstOps->pfnGetHoldOnTimeInfoForCmd(apstDisks[i], &uiTimeMs, &uiRemainMs);
                if (uiRemainMs == 0) {
                    eRet = MPI_RET_IOCTL_FAIL;
                    // Leaves the loop of this disk alone. The remaining disks are still waited
                    // for, but the request keeps its failure result.
                    break;
                }
                MPI_Sleep(VLM_IOSUS_WAIT_MS);
            }
        }
    }
    VLM_PutMemberDisks(pstVLun, apstDisks, iCount, &stDiskRef);
    VLM_IOCTL_LOG(KLS_LOG_INFO, "ctrl io suspension for vlun id {%u} status {%d}.", pstRec->uiVlunId,
                  static_cast<int32_t>(eRet));
    PutVLun(pstVLun, &stRef);
    return eRet;
}

MPI_RESULT_E VLM_IoctlResetCapacity(void *pRecord)
{
    const auto *pstRec = static_cast<const VXIOC_DATA_VLUN_INFO_ST *>(pRecord);
    // Any failure is folded into MPI_RET_IOCTL_FAIL, so the requester does not see the specific
    // cause.
    return VLM_VlunResetCapacity(pstRec->uiVlunId) == MPI_RET_OK ? MPI_RET_OK : MPI_RET_IOCTL_FAIL;
}
