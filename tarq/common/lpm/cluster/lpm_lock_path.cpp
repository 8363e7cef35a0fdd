// Registration of a disk's paths: a path that joins a registered disk is registered with the
// disk's key (or the disk's registration is dropped when the LUN no longer has it), a path of an
// unregistered disk is unregistered, and a RESERVATION CONFLICT on a registered disk registers
// the command's path again.
#include <algorithm>
#include <cstring>

#include "kls_print.h"
#include "vds_driver.h"
#include "lpm_lock.h"
#include "lpm_lock_base.h"
#include "lpm_cmd.h"

// Each entry point here reads the disk's lock state first and lets it decide what is sent on the
// path. A newly joined path is handled under its remove lock: an unregistered disk gets a register
// command with a zero key, a registered one gets its own key once the array's key list confirms
// it, and a disk in the initial state gets nothing. Registering and unregistering share one build,
// dispatch and free sequence and differ only in the key. The conflict handler sends nothing itself
// but goes through the vendor driver's new-path routine.
#define LPM_LOCK_PATH_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 137, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

uint32_t DiskIdOf(LPM_PATH_T *pstPath)
{
    // A path without a target port group or a disk yields 0, so messages about it show disk{0}.
    return pstPath->pstTpg != nullptr && pstPath->pstTpg->pstDisk != nullptr ? pstPath->pstTpg->pstDisk->uiDiskId : 0;
}

// pbBuilt tells the caller whether a command was sent at all: the flags alone could not separate a
// failed build from a dispatch that reports LPM_PR_NO_RESOURCE. The command is freed here on every
// route where it was built, so callers own nothing.
uint64_t DoRegisterOnePath(LPM_PATH_T *pstPath, const uint8_t *pucKey, uint8_t ucAptpl, bool *pbBuilt)
{
    VLM_CMD_T *pstCmd = LPM_LockBaseBuildPROutRegisterCmd(pucKey, ucAptpl);
    *pbBuilt = pstCmd != nullptr;
    if (pstCmd == nullptr) {
        return LPM_PR_NO_RESOURCE;
    }
    const uint64_t ullFlags = LPM_LockBaseDispatchPRCmdOnThePath(pstCmd, pstPath);
    LPM_LockBaseFreePRCmd(pstCmd);
    return ullFlags;
}

void UnregisterPath(LPM_PATH_T *pstPath)
{
    // In persistent reservations, registering a service action key of zero removes the
    // registration of the path the command arrives on.
    const uint8_t aucZero[LPM_PR_KEY_LEN] = {};
    bool bBuilt = false;
    const uint64_t ullFlags = DoRegisterOnePath(pstPath, aucZero, 0, &bBuilt);
    const uint32_t uiDisk = DiskIdOf(pstPath);
    if (!bBuilt) {
        LPM_LOCK_PATH_LOG(KLS_LOG_ERROR, "Unregister path fail, because build PROut unregister cmd fail. Disk{%u} tpg{%u} path{%u}.",
                          uiDisk, pstPath->uiTpgId, pstPath->uiPathId);
    } else if ((ullFlags & LPM_PR_GOOD) != 0) {
        LPM_LOCK_PATH_LOG(KLS_LOG_INFO, "Unregister path succeed. Set disk PR status is unregister. Disk{%u} tpg{%u} path{%u}.",
                          uiDisk, pstPath->uiTpgId, pstPath->uiPathId);
    } else {
        LPM_LOCK_PATH_LOG(KLS_LOG_ERROR, "Unregister path fail, for dispach fail with PR flag {%llx}. Disk{%u} tpg{%u} path{%u}.",
                          static_cast<unsigned long long>(ullFlags), uiDisk, pstPath->uiTpgId, pstPath->uiPathId);
    }
}

MPI_RESULT_E NewPathOfRegisteredDisk(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    uint64_t ullFlags = 0;
    // The list is read over the joining path itself, which needs no registration for that. On null
    // there is nothing to free; otherwise the buffer belongs to this function until
    // LPM_LockBaseFreePRCmd below.
    VLM_CMD_T *pstKeys = LPM_LockGetKeysBufferInVxCmd(pstPath, &ullFlags);
    if (pstKeys == nullptr) {
        LPM_LOCK_PATH_LOG(KLS_LOG_ERROR, "Read keys fail. PR flag is {%llx}. Disk{%u} tpg{%u} path{%u}.",
                          static_cast<unsigned long long>(ullFlags), pstDisk->uiDiskId, pstPath->uiTpgId,
                          pstPath->uiPathId);
        return MPI_RET_FAIL;
    }
    const uint8_t *pucData = LPM_LockBasePRCmdData(pstKeys);
    // The keys are searched in the first buffer piece (the whole list unless it is very long).
    const uint32_t uiFirst = pstKeys->stSgl.ucEntryCount != 0 ? pstKeys->stSgl.astEntry[0].uiLength : 0;
    // The smaller length wins: 8192 bytes of data with a first piece of 4096 gives 4096, and a
    // list without pieces gives 0.
    const uint32_t uiKeys = LPM_LockBaseKeysInAnswer(pucData, std::min(pstKeys->uiDataLen, uiFirst));
    LPM_LOCK_PATH_LOG(KLS_LOG_INFO, "The number of disk{%u} keys is {%u}.", pstDisk->uiDiskId, uiKeys);
    uint8_t aucKey[LPM_PR_KEY_LEN] = {};
    uint8_t ucAptpl = 0;
    // Key and APTPL are copied under one read lock so that they belong to the same registration;
    // the copies let the later commands run without holding it.
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    std::memcpy(aucKey, pstDisk->ucLockKey, LPM_PR_KEY_LEN);
    ucAptpl = pstDisk->ucAPTPL;
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    LPM_LOCK_PATH_LOG(KLS_LOG_INFO, "Reservation key of disk{%u}.", pstDisk->uiDiskId);
    const uint64_t ullOwn = LPM_LockBaseCovertKeyToNum(aucKey);
    bool bFound = false;
    // Keys follow an 8-byte header, so with 8-byte keys the entry for i = 2 starts at offset 24.
    // The search must end before pstKeys is freed, because pucData points into it.
    for (uint32_t i = 0; i < uiKeys && !bFound; ++i) {
        LPM_LOCK_PATH_LOG(KLS_LOG_INFO, "The {%u} reservation key of disk{%u}.", i, pstDisk->uiDiskId);
        bFound = LPM_LockBaseCovertKeyToNum(pucData + 8 + i * LPM_PR_KEY_LEN) == ullOwn;
    }
    LPM_LockBaseFreePRCmd(pstKeys);
    if (bFound) {
        LPM_LOCK_PATH_LOG(KLS_LOG_INFO, "The disk{%u} is registered in the array.", pstDisk->uiDiskId);
    } else {
        // The array no longer lists the disk's key, which includes an empty list. Registering the
        // old key again would bring back a registration the array has dropped, so the local one is
        // cleared and the path is sent a zero key with APTPL off instead.
        LPM_LockBaseClearPRKey(pstDisk);
        LPM_LockSetHoldOnDiskSetPendState(pstDisk, 1);
        if (uiKeys != 0) {
            LPM_LOCK_PATH_LOG(KLS_LOG_INFO, "The disk{%u} is unregistered in the array", pstDisk->uiDiskId);
        }
        std::memset(aucKey, 0, sizeof(aucKey));
        ucAptpl = 0;
    }
    bool bBuilt = false;
    ullFlags = DoRegisterOnePath(pstPath, aucKey, ucAptpl, &bBuilt);
    if (!bBuilt) {
        LPM_LOCK_PATH_LOG(KLS_LOG_ERROR, "Register path fail, because build PROut register cmd fail.Disk{%u} tpg{%u} path{%u}.",
                          pstDisk->uiDiskId, pstPath->uiTpgId, pstPath->uiPathId);
        return MPI_RET_FAIL;
    }
    // After a missing key, success here means the path was unregistered, so MPI_RET_OK does not
    // prove that the disk is still registered.
    if ((ullFlags & LPM_PR_GOOD) == 0) {
        LPM_LOCK_PATH_LOG(KLS_LOG_ERROR,
                          "Register path fail, because dispatch cmd on the path fail, PR flag is {%llx}. Disk{%u} tpg{%u} path{%u}.",
                          static_cast<unsigned long long>(ullFlags), pstDisk->uiDiskId, pstPath->uiTpgId, pstPath->uiPathId);
        return MPI_RET_FAIL;
    }
    LPM_LOCK_PATH_LOG(KLS_LOG_INFO, "Register path succeed. Disk{%u} tpg{%u} path{%u}.", pstDisk->uiDiskId,
                      pstPath->uiTpgId, pstPath->uiPathId);
    return MPI_RET_OK;
}

}  // namespace

MPI_RESULT_E LPM_INTF_LockCheckPRRegistration(LPM_PATH_T *pstPath)
{
    // A path without a disk is treated as QRV_PR_INIT below, so it only produces a debug message
    // and MPI_RET_OK.
    LPM_DISK_T *pstDisk = pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
    // Zero means the lock was not obtained, so this return must not release it. Once it is held,
    // all branches run on to the single release at the end.
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        LPM_LOCK_PATH_LOG(KLS_LOG_WARN, "Get the removelock for disk{%u} tpg{%u} path{%u} fail.", DiskIdOf(pstPath),
                          pstPath->uiTpgId, pstPath->uiPathId);
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = MPI_RET_OK;
    const uint32_t uiState = pstDisk != nullptr ? static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stLockState)) : QRV_PR_INIT;
    const uint32_t uiDisk = DiskIdOf(pstPath);
    if (uiState == QRV_PR_UNREGISTER) {
        LPM_LOCK_PATH_LOG(KLS_LOG_INFO, "Disk{%u} tpg{%u} path{%u} PR status is unregistered.", uiDisk, pstPath->uiTpgId,
                          pstPath->uiPathId);
        // The outcome is only logged; eRet stays MPI_RET_OK even if the unregistration fails.
        UnregisterPath(pstPath);
    } else if (uiState == QRV_PR_REGISTER) {
        LPM_LOCK_PATH_LOG(KLS_LOG_INFO, "Disk{%u} tpg{%u} path{%u} PR status is registered.", uiDisk, pstPath->uiTpgId,
                          pstPath->uiPathId);
        eRet = NewPathOfRegisteredDisk(pstDisk, pstPath);
    } else if (uiState == QRV_PR_INIT) {
        LPM_LOCK_PATH_LOG(KLS_LOG_DEBUG, "Disk{%u} tpg{%u} path{%u} PR status is init.", uiDisk, pstPath->uiTpgId,
                          pstPath->uiPathId);
    } else {
        LPM_LOCK_PATH_LOG(KLS_LOG_WARN, "Unknown PR status {%u} of disk{%u} tpg{%u} path{%u}.", uiState, uiDisk,
                          pstPath->uiTpgId, pstPath->uiPathId);
    }
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    return eRet;
}

MPI_RESULT_E LPM_INTF_LockProcessCmdConflictError(LPM_PRIVATE_CMD_T *pstLpm, void *pErrCtx)
{
    (void)pErrCtx;
    if (pstLpm == nullptr || pstLpm->pstCmd == nullptr) {
        return MPI_RET_OK;
    }
    LPM_PATH_T *pstPath = pstLpm->pstPath;
    LPM_DISK_T *pstDisk = pstLpm->pstDisk;
    // The null tests come before the reads they protect. A conflict counts only while the disk is
    // registered; otherwise the path has no key to renew and the conflict is left as it stands.
    if (pstPath == nullptr || pstPath->pstTpg == nullptr || pstDisk == nullptr ||
        pstLpm->pstCmd->stScsi.ucScsiStatus != LPM_SCSI_STATUS_CONFLICT ||
        static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stLockState)) != QRV_PR_REGISTER) {
        return MPI_RET_OK;
    }
    LPM_LOCK_PATH_LOG(KLS_LOG_INFO, "Disk{%u} tpg{%u} path{%u} need register.", pstDisk->uiDiskId, pstPath->uiTpgId,
                      pstPath->uiPathId);
    // Both the driver and this routine are optional, and a path without them is reported as
    // MPI_RET_OK.
    if (pstPath->pstVendorDriver == nullptr || pstPath->pstVendorDriver->HandleClusterForNewPath == nullptr) {
        return MPI_RET_OK;
    }
    return pstPath->pstVendorDriver->HandleClusterForNewPath(pstPath);
}
