// TPG group membership, application of a reported work/owner/mirror triple to a disk, and the
// rescheduling of the own-work-TPG check.
#include "vds_tpg_group.h"

#include <cstring>

#include "kls_print.h"
#include "mpi_time.h"
#include "vds_driver.h"
#include "lbs.h"
#include "lpm_ping.h"
#include "lpm_path.h"

#define VDS_TPG_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 202, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {
constexpr uint64_t VDS_OWN_WORK_CHECK_SECONDS = 60;
constexpr int64_t VDS_OWN_WORK_CHECK_NEXT_MS = 5000;

void CopyTpgName(char *pcTo, const char *pcFrom)
{
    std::memset(pcTo, 0, VDS_TPG_NAME_ROOM);
    std::memcpy(pcTo, pcFrom, strnlen(pcFrom, VDS_TPG_NAME_LEN));
}
}  // namespace

uint32_t VDS_GetTheOtherTpgIDInGroup(uint32_t uiTpgId)
{
    return (uiTpgId & 1) != 0 ? uiTpgId - 1 : uiTpgId + 1;
}

uint8_t VDS_IsInOwnTpgGroup(LPM_PATH_T *pstPath, uint32_t uiOwner, uint32_t uiWork,
                            uint32_t uiMirror)
{
    uint32_t uiTpg = pstPath->uiTpgId;
    if (VDS_PathVersionAbove(pstPath, 2, 6)) {
        return (uiTpg == uiOwner || uiTpg == uiWork || uiTpg == uiMirror) ? 1 : 0;
    }
    if (uiTpg == uiOwner) {
        return 1;
    }
    uint32_t uiPartner = (pstPath->pstVendorDriver != nullptr &&
                          pstPath->pstVendorDriver->GetTheOtherTpgIDInGroup != nullptr)
                             ? pstPath->pstVendorDriver->GetTheOtherTpgIDInGroup(uiOwner)
                             : VDS_GetTheOtherTpgIDInGroup(uiOwner);
    return uiTpg == uiPartner ? 1 : 0;
}

void VDS_UpdateTpgInfoInDisk(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath,
                             const VDS_VENDOR_DISK_DATA_T *pstNew)
{
    // Rebuilds read the ids under the disk's lock, so they are written under it too.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    auto *pstOld = static_cast<VDS_VENDOR_DISK_DATA_T *>(pstDisk->pVendorData);
    if (pstOld == nullptr) {
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return;
    }
    bool bOwnerChanged = pstOld->uiOwnerTpgId != pstNew->uiOwnerTpgId;
    bool bWorkChanged = pstOld->uiWorkTpgId != pstNew->uiWorkTpgId;
    bool bMirrorChanged = pstOld->uiMirrorTpgId != pstNew->uiMirrorTpgId;
    uint32_t auiOld[3] = {pstOld->uiOwnerTpgId, pstOld->uiWorkTpgId, pstOld->uiMirrorTpgId};
    if (bOwnerChanged || bWorkChanged || bMirrorChanged) {
        pstOld->uiValid = 1;
    }
    pstOld->uiOwnerTpgId = pstNew->uiOwnerTpgId;
    pstOld->uiWorkTpgId = pstNew->uiWorkTpgId;
    pstOld->uiMirrorTpgId = pstNew->uiMirrorTpgId;
    CopyTpgName(pstOld->szWorkTpgName, pstNew->szWorkTpgName);
    CopyTpgName(pstOld->szOwnerTpgName, pstNew->szOwnerTpgName);
    CopyTpgName(pstOld->szMirrorTpgName, pstNew->szMirrorTpgName);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    if (bOwnerChanged || bWorkChanged || bMirrorChanged) {
        VDS_TPG_LOG(KLS_LOG_INFO, "disk {%u} owner/work/mirror tpg chang to {%u/%u/%u} form {%u/%u/%u}.",
                    pstDisk->uiDiskId, pstNew->uiOwnerTpgId, pstNew->uiWorkTpgId,
                    pstNew->uiMirrorTpgId, auiOld[0], auiOld[1], auiOld[2]);
    }

    if (bOwnerChanged) {
        INTF_LPM_LbSelectOptimalPathSet(pstDisk, 1, 1);
        return;
    }
    uint8_t ucTag = LPM_INTF_FailoverGetForceFailoverTag(pstDisk);
    bool bHasVersion = pstPath != nullptr &&
                       (pstPath->aucArrayVersion[0] != 0 || pstPath->aucArrayVersion[2] != 0);
    if (bHasVersion && ucTag != 1) {
        if (ucTag == 0 && bWorkChanged && LPM_INTF_FailoverGetNeedTrespass(pstDisk) == 0) {
            INTF_LPM_LbSelectOptimalPathSet(pstDisk, 0, 1);
            return;
        }
    } else {
        MPI_REF_T stRef{};
        LPM_PATH_T *pstSetPath = LPM_INTF_PathLookupInPathSet(pstDisk, &stRef);
        if (pstSetPath != nullptr) {
            if (pstSetPath->uiTpgId != pstNew->uiWorkTpgId) {
                MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
                LPM_INTF_FailoverFailUpdate(pstDisk);
                MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
            }
            MPI_DiyRemoveLockRelease(&pstSetPath->stRemoveLock);
            MPI_Ref_PutItem(stRef.uiSno);
        }
    }
    if (bMirrorChanged) {
        INTF_LPM_LbSelectOptimalPathSet(pstDisk, 1, 1);
    }
}

void VDS_TryScheduleNextCheckingOwnWorkTpg(LPM_DISK_T *pstDisk)
{
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    uint64_t ullStart = pstDisk->stOwnerWorkCheckStartTime.ullSeconds;
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    if (ullStart + VDS_OWN_WORK_CHECK_SECONDS < stNow.ullSeconds) {
        MPI_AtomicSet(&pstDisk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_IDLE);
        VDS_TPG_LOG(KLS_LOG_INFO, "disk {%u}: Stop Detect Owner Work Tpg", pstDisk->uiDiskId);
        return;
    }
    MPI_AtomicSet(&pstDisk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_WANTED);
    if (LPM_INTF_PingGetTaskTimeCount(LPM_PING_TASK_OWN_WORK_TPG) > VDS_OWN_WORK_CHECK_NEXT_MS) {
        (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_OWN_WORK_TPG, VDS_OWN_WORK_CHECK_NEXT_MS);
    }
}
