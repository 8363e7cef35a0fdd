// Per-disk queries and setters over a disk's TPGs and paths, the path counts the vlun manager
// reads, the TwinSite priority update and the diagnostic dumps of all disks.
#include <cstring>

#include "kcf.h"
#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_tpg.h"
#include "lbs_driver.h"
#include "lpm_holdon.h"
#include "lpm_path.h"
#include "lpm_pm.h"
#include "vds_driver.h"
#include "vlm_aggre.h"

// Answers questions about a disk by walking its TPGs and their paths, changes disk, TPG and path
// state, and logs the whole topology. Walks nest their locks in one order: disk list, disk, TPG,
// path. Work that must run without the disk lock first takes a remove lock or a reference on the
// object, leaves the disk lock, acts, and then gives the hold back. Helpers that return arrays of
// paths or disks hand over one reference per entry, which the loops here release as they go.
// Removing disks and TPGs are skipped by most state queries, while the dumps log them in a single
// line.
#define LPM_DTOPO_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 74, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The walk ends at the head or at a null link, so a zeroed list head reads as empty. The next link
// is read after the body has run, so the body must not unlink or free the current entry.
#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

uint32_t DiskState(LPM_DISK_T *pstDisk)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState));
}

uint32_t PathState(LPM_PATH_T *pstPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
}

bool PathGood(LPM_PATH_T *pstPath)
{
    // A path under checking still counts as good, so a running check does not by itself make a TPG
    // look dead.
    const uint32_t uiState = PathState(pstPath);
    return uiState == QRV_PATH_ACTIVE || uiState == QRV_PATH_ACTIVE_CHECKING;
}

uint32_t TpgState(LPM_TPG_T *pstTpg)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstTpg->stTpgState));
}

// Bounds the on-stack array in LPM_INTF_DiskSetAllPathesState.
constexpr uint32_t LPM_DISK_MAX_TPGS_SET = 32;

}  // namespace

// ---- queries ---------------------------------------------------------------------------------------------

uint32_t LPM_INTF_DiskGetIDByDisk(LPM_DISK_T *pstDisk)
{
    return pstDisk->uiDiskId;
}

const char *LPM_INTF_DiskGetSnByDisk(LPM_DISK_T *pstDisk)
{
    return pstDisk->aucSn;
}

const char *LPM_INTF_GetDiskArraySn(LPM_DISK_T *pstDisk)
{
    return pstDisk->aucArraySn;
}

uint32_t LPM_INTF_GetDiskSpecialLunType(LPM_DISK_T *pstDisk)
{
    return pstDisk->uiSpecialLun;
}

uint32_t LPM_INTF_GetDiskSpecialLunAttr(LPM_DISK_T *pstDisk)
{
    return pstDisk->uiSpecialLunAttr;
}

uint32_t LPM_INTF_GetDiskCmdCnt(LPM_DISK_T *pstDisk)
{
    return static_cast<uint32_t>(MPI_PercpuRead(&pstDisk->atCmdCount));
}

uint32_t LPM_INTF_GetDiskPriority(LPM_DISK_T *pstDisk)
{
    // A disk whose WWN has changed is reported as having no path, whatever priority is stored, so
    // callers comparing priorities do not prefer it.
    if (pstDisk->bWwnChanged == 1) {
        return QRV_DISK_PRIORITY_NO_PATH;
    }
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskPriority));
}

uint32_t INTF_LPM_GetDiskTwPriority(LPM_DISK_T *pstDisk)
{
    // A missing disk yields priority 1 instead of a failure, so callers cannot tell it from a disk
    // whose stored priority is 1.
    if (pstDisk == nullptr) {
        return 1;
    }
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stTwPriority));
}

uint8_t LPM_INTF_DiskHasActivePath(LPM_DISK_T *pstDisk)
{
    // This reads the stored priority without a lock and accepts a null disk. It does not look at
    // bWwnChanged, so it can answer 1 where LPM_INTF_GetDiskPriority reports no path.
    return (pstDisk != nullptr &&
            static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskPriority)) != QRV_DISK_PRIORITY_NO_PATH)
               ? 1
               : 0;
}

uint8_t LPM_INTF_DiskIsHaveActivePath(LPM_DISK_T *pstDisk)
{
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    // Here the test is membership in the disk's path set, not the stored priority, and the count
    // is read under the disk lock. The disk must not be null.
    const uint8_t bHas = pstDisk->uiNumInPathSet != 0 ? 1 : 0;
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    return bHas;
}

uint8_t LPM_INTF_DiskIsUnUseful(LPM_DISK_T *pstDisk)
{
    return DiskState(pstDisk) == QRV_DISK_REMOVING ? 1 : 0;
}

uint8_t LPM_INTF_DiskIsHaveActivePathInWorkTpg(LPM_DISK_T *pstDisk)
{
    const auto *pstVendor = static_cast<const LPM_VENDOR_DISK_DATA_T *>(pstDisk->pVendorData);
    // Without valid vendor data the working TPG is unknown, so the answer is 0 even if the disk
    // has good paths.
    if (pstVendor == nullptr || pstVendor->uiValid != 1) {
        return 0;
    }
    uint8_t bHas = 0;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    if (DiskState(pstDisk) != QRV_DISK_REMOVING) {
        LPM_FOR_EACH(pos, &pstDisk->stTpgList) {
            auto *pstTpg = USI_LIST_ENTRY(pos, LPM_TPG_T, stList);
            MPI_SpinLockEnter(&pstTpg->stTpgLock);
            // The id comparison narrows the search to the working TPG; good paths in other TPGs do
            // not count.
            if (pstTpg->uiTpgId == pstVendor->uiWorkTpgId && TpgState(pstTpg) != QRV_TPG_REMOVING) {
                LPM_FOR_EACH(p, &pstTpg->stPathList) {
                    if (PathGood(USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList))) {
                        bHas = 1;
                        break;
                    }
                }
            }
            MPI_SpinLockLeave(&pstTpg->stTpgLock);
            // The inner break leaves just the path loop. The TPG spinlock has to be released
            // before this second break ends the TPG loop.
            if (bHas == 1) {
                break;
            }
        }
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    return bHas;
}

uint8_t LPM_INTF_IsAvailableDiskPathLinkedSharedCard(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr) {
        LPM_DTOPO_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return 0;
    }
    uint8_t bHas = 0;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    if (DiskState(pstDisk) != QRV_DISK_REMOVING) {
        LPM_FOR_EACH(pos, &pstDisk->stTpgList) {
            auto *pstTpg = USI_LIST_ENTRY(pos, LPM_TPG_T, stList);
            MPI_SpinLockEnter(&pstTpg->stTpgLock);
            if (TpgState(pstTpg) != QRV_TPG_REMOVING) {
                LPM_FOR_EACH(p, &pstTpg->stPathList) {
                    auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
                    // Both conditions must hold on the same path. A shared-card path that is
                    // unavailable, next to an available path on another card, still gives 0.
                    if (pstPath->uiSharedCardFlag == 1 && LPM_INTF_PathIsAvailable(pstPath)) {
                        bHas = 1;
                        break;
                    }
                }
            }
            MPI_SpinLockLeave(&pstTpg->stTpgLock);
            if (bHas == 1) {
                break;
            }
        }
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    return bHas;
}

MPI_RESULT_E LPM_INTF_DiskGetSingleTpgState(uint32_t uiVlunId, uint8_t *pucSingle)
{
    *pucSingle = 0;
    MPI_REF_T stRef{};
    LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupByVlunId(uiVlunId, &stRef);
    if (pstDisk == nullptr) {
        LPM_DTOPO_LOG(KLS_LOG_ERROR, "Get disk for vlun{%u} fail.", uiVlunId);
        return MPI_RET_FAIL;
    }
    // The answer is 1 when exactly one TPG is attached and no available path runs over a shared
    // card. Two attached TPGs give 0, and so does one attached TPG with such a path. The output
    // was already cleared, so it reads 0 when the lookup fails.
    uint32_t uiAttached = 0;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    LPM_FOR_EACH(pos, &pstDisk->stTpgList) {
        auto *pstTpg = USI_LIST_ENTRY(pos, LPM_TPG_T, stList);
        if (TpgState(pstTpg) == QRV_TPG_ATTACHED) {
            ++uiAttached;
        }
    }
    // The read lock is dropped before the shared-card query, because that function takes the same
    // lock itself.
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (uiAttached == 1 && LPM_INTF_IsAvailableDiskPathLinkedSharedCard(pstDisk) == 0) {
        *pucSingle = 1;
    }
    LPM_INTF_DiskDeference(pstDisk, &stRef);
    return MPI_RET_OK;
}

uint8_t LPM_INTF_IsDiskWWNChanged()
{
    uint8_t bChanged = 0;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        // The variable is overwritten for each disk, so the walk must stop at the first hit;
        // otherwise a later unchanged disk would reset the answer to 0. An empty list gives 0.
        bChanged = pstDisk->bWwnChanged == 1 ? 1 : 0;
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
        if (bChanged == 1) {
            break;
        }
    }
    LPM_UnLockForDisksListRwLock();
    return bChanged;
}

uint8_t LPM_INTF_DiskGetLbController(LPM_DISK_T *pstDisk)
{
    // The mode is read from the configuration store rather than from bLbController, so it reflects
    // the stored setting even if that has not been applied to the disk. A failed query or an
    // unconvertible text gives 0.
    char acValue[KCF_TEXT_LEN] = {};
    if (INTF_KCF_GetUserCfg(pstDisk->aucSn, pstDisk->aucArraySn, "workingmode", acValue,
                            sizeof(acValue)) != MPI_RET_OK) {
        return 0;
    }
    uint8_t ucFlag = 0;
    if (INTF_KCF_ConvertModeStrToBool(acValue, &ucFlag) == 0) {
        return 0;
    }
    return ucFlag;
}

MPI_RESULT_E INTF_LPM_DiskGetPathCount(LPM_DISK_T *pstDisk, uint64_t *pullInitOk, uint64_t *pullGood,
                                       uint64_t *pullDegraded, uint64_t *pullFault)
{
    if (pstDisk == nullptr) {
        LPM_DTOPO_LOG(KLS_LOG_ERROR, "%s.", "disk is null");
        return MPI_RET_FAIL;
    }
    // The pointer array goes on the heap and is sized for a full path set. The same byte count is
    // needed again when it is freed.
    constexpr uint32_t uiBytes = LPM_MAX_PATH_IN_SET * sizeof(LPM_PATH_T *);
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_ATOMIC));
    if (ppstPaths == nullptr) {
        LPM_DTOPO_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory fail for getting good path count");
        return MPI_RET_NO_MEMORY;
    }
    MPI_REF_T stRef{};
    uint32_t uiCount = 0;
    // Each returned path carries a reference, so the disk lock is not needed while the states are
    // read. The states may change between two paths, so the totals are not an exact snapshot.
    LPM_INTF_PathsLookupOfDisk(pstDisk, ppstPaths, LPM_MAX_PATH_IN_SET, &uiCount, &stRef);
    uint64_t ullInit = 0;
    uint64_t ullGood = 0;
    uint64_t ullDegraded = 0;
    uint64_t ullFault = 0;
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_PATH_T *pstPath = ppstPaths[i];
        const uint32_t uiState = PathState(pstPath);
        // The enable flag outranks the path state: a disabled path is counted as faulty whether it
        // is initialising or active. For example, one enabled normal path, one enabled busy path
        // and one disabled active path give good 1, degraded 1, fault 1.
        const bool bEnabled = pstPath->bIsPathEnable == 1;
        if (uiState == QRV_PATH_INIT) {
            (bEnabled ? ullInit : ullFault) += 1;
        } else if ((uiState == QRV_PATH_ACTIVE || uiState == QRV_PATH_ACTIVE_CHECKING) && bEnabled) {
            switch (static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathIoState))) {
                case QRV_PATH_IO_NORMAL:
                case QRV_PATH_IO_FAILBACK:
                    ++ullGood;
                    break;
                case QRV_PATH_IO_BUSY:
                case QRV_PATH_IO_INTERMITTENT:
                case QRV_PATH_IO_NOT_STEADY:
                case QRV_PATH_IO_TIMEOUT:
                case QRV_PATH_IO_HIGH_LATENCY:
                case QRV_PATH_IO_POTENTIAL_FAULT:
                    ++ullDegraded;
                    break;
                default:
                    break;  // sensitive-delayed and not-ready paths count nowhere
            }
        } else {
            ++ullFault;
        }
        LPM_INTF_PathDeference(pstPath, &stRef);
    }
    MPI_MemFree(ppstPaths, uiBytes);
    // The totals are gathered locally and written at the end, so on an early failure the caller's
    // variables keep their old contents. Each output may be null if the caller does not need it.
    if (pullInitOk != nullptr) *pullInitOk = ullInit;
    if (pullGood != nullptr) *pullGood = ullGood;
    if (pullDegraded != nullptr) *pullDegraded = ullDegraded;
    if (pullFault != nullptr) *pullFault = ullFault;
    return MPI_RET_OK;
}

// ---- setters and actions --------------------------------------------------------------------------------

void LPM_INTF_DiskSetDeviceName(const char *pcName, LPM_DISK_T *pstDisk)
{
    if (pcName == nullptr || pstDisk == nullptr) {
        return;
    }
    // Copies at most LPM_DEVICE_NAME_LEN characters and clears the remainder, so no part of a
    // longer former name survives. A name that fills the field loses its last character to the
    // terminator.
    uint32_t i = 0;
    for (; i < LPM_DEVICE_NAME_LEN && pcName[i] != '\0'; ++i) {
        pstDisk->szDeviceName[i] = pcName[i];
    }
    std::memset(pstDisk->szDeviceName + i, 0, LPM_DEVICE_NAME_LEN - i);
    pstDisk->szDeviceName[LPM_DEVICE_NAME_LEN - 1] = '\0';
}

void LPM_INTF_SyncDataforDisk(LPM_DISK_T *pstDst, LPM_DISK_T *pstSrc)
{
    // Copies the device name and the reservation data from one disk to the other. No lock is taken
    // here, and each atomic is copied by itself, so a concurrent change on the source can leave a
    // mixture of old and new values.
    std::memcpy(pstDst->szDeviceName, pstSrc->szDeviceName, LPM_DEVICE_NAME_LEN);
    pstDst->szDeviceName[LPM_DEVICE_NAME_LEN - 1] = '\0';
    std::memcpy(pstDst->ucLockKey, pstSrc->ucLockKey, sizeof(pstDst->ucLockKey));
    MPI_AtomicSet(&pstDst->stLockType, MPI_AtomicRead(&pstSrc->stLockType));
    MPI_AtomicSet(&pstDst->stLockState, MPI_AtomicRead(&pstSrc->stLockState));
    pstDst->ucAPTPL = pstSrc->ucAPTPL;
    // The test uses the state just copied, so it must follow the copies above. A destination in
    // the registered state has its pending state reset to 0.
    if (static_cast<uint32_t>(MPI_AtomicRead(&pstDst->stLockState)) == QRV_PR_REGISTER) {
        LPM_INTF_HoldOnDiskSetPendState(pstDst, 0);
    }
}

void LPM_INTF_SetVLunCtxOfDisk(LPM_DISK_T *pstDisk, VLM_VLUN_T *pstVLun)
{
    // A plain pointer store that takes neither a lock nor a reference. Configuration dispatch
    // reads this field: with null it uses the disk's own array serial and takes no member mutex.
    pstDisk->pstVLun = pstVLun;
}

uint8_t LPM_INTF_HandleDiskRemoveLock(LPM_DISK_T *pstDisk, uint8_t ucEnter)
{
    // The caller must not leave a lock it never entered, so a refused entry is answered.
    if (ucEnter == 1) {
        // Zero from the acquire means entry was refused, and the caller must then not make the
        // matching release call. Any ucEnter other than 1 is treated as a release.
        if (MPI_DiyRemoveLockAcquire(&pstDisk->stRemoveLock) == 0) {
            LPM_DTOPO_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
            return 0;
        }
        return 1;
    }
    MPI_DiyRemoveLockRelease(&pstDisk->stRemoveLock);
    return 1;
}

void LPM_INTF_DiskProcessCluster(LPM_DISK_T *pstDisk)
{
    LPM_PATH_T *pstPath = nullptr;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    // Applies to an active disk with exactly one path, the first one. With two paths, or an empty
    // first slot, the function does nothing.
    if (DiskState(pstDisk) == QRV_DISK_ACTIVE && pstDisk->uiNumOfPaths == 1 &&
        pstDisk->apstPathSet[0] != nullptr) {
        // The path stays alive while it is used after the disk lock is left.
        if (MPI_DiyRemoveLockAcquire(&pstDisk->apstPathSet[0]->stRemoveLock) != 0) {
            pstPath = pstDisk->apstPathSet[0];
        }
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (pstPath == nullptr) {
        return;
    }
    (void)LPM_INTF_PathBeEnableProcess(pstPath, 0);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "process cluster for first path {%p} in the disk id {%u}.",
                  static_cast<void *>(pstPath), pstDisk->uiDiskId);
    // Balances the acquire made under the disk lock. It has to come last, after the log line,
    // because it ends the hold on pstPath.
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
}

MPI_RESULT_E LPM_INTF_DiskDetectSpecialFlag(LPM_DISK_T *pstDisk, void *pArg)
{
    // The path walk delivers no result that is looked at here, so the return value is fixed and
    // says nothing about individual paths.
    LPM_INTF_PathExecuteForEachOfDisk(pstDisk, LPM_INTF_PathDetectSpecialFlag, pArg);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_DiskSyncLinkdownToAllPath(LPM_DISK_T *pstDisk, void *pArg)
{
    LPM_INTF_PathExecuteForEachOfDisk(pstDisk, LPM_INTF_PathSyncLinkdown, pArg);
    return MPI_RET_OK;
}

void LPM_INTF_DiskSetAllPathesState(LPM_DISK_T *pstDisk, uint32_t uiState)
{
    // The TPGs are first collected under the disk lock and then updated without it, so the per-TPG
    // call does not run inside the disk lock.
    LPM_TPG_T *apstTpgs[LPM_DISK_MAX_TPGS_SET];
    uint32_t uiCount = 0;
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LPM_FOR_EACH(pos, &pstDisk->stTpgList) {
        // The array has 32 slots. On a disk with more usable TPGs the collection stops there and
        // the rest keep their path states.
        if (uiCount >= LPM_DISK_MAX_TPGS_SET) {
            break;
        }
        auto *pstTpg = USI_LIST_ENTRY(pos, LPM_TPG_T, stList);
        // The remove lock is tried only for a TPG that is not already removing, and a refusal
        // leaves it out. Each collected entry therefore owes exactly one release, made in the loop
        // below.
        if (TpgState(pstTpg) != QRV_TPG_REMOVING && MPI_DiyRemoveLockAcquire(&pstTpg->stRemoveLock) != 0) {
            apstTpgs[uiCount++] = pstTpg;
        }
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_INTF_TpgSetAllPathesState(apstTpgs[i], uiState);
        MPI_DiyRemoveLockRelease(&apstTpgs[i]->stRemoveLock);
    }
}

MPI_RESULT_E INTF_LPM_UpdateDisksTwPriorityByPypath(uint32_t uiPhyPathId, uint32_t uiPriority)
{
    // With no disks there is nothing to update, and that is reported as a failure before any
    // buffer is claimed.
    if (LPM_INTF_DisksGetAllCount() == 0) {
        return MPI_RET_FAIL;
    }
    LPM_DISK_MEM_T *pstEntry = LPM_INTF_DiskMemGet();
    if (pstEntry == nullptr) {
        LPM_DTOPO_LOG(KLS_LOG_ERROR, "%s.", "Lookup memory for all disks fail");
        return MPI_RET_FAIL;
    }
    // An entry can arrive without its disk array. It must still be put back, like on every later
    // exit, or the entry would stay claimed.
    if (pstEntry->ppstBuffer == nullptr) {
        LPM_INTF_DiskMemPut(pstEntry);
        LPM_DTOPO_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for lookuping all disks fail");
        return MPI_RET_FAIL;
    }
    constexpr uint32_t uiPathBytes = LPM_MAX_PATH_IN_SET * sizeof(LPM_PATH_T *);
    // GFP_KERNEL may sleep, so this function must not be called with a spinlock held or from
    // interrupt context. The one path array is reused for all disks.
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiPathBytes, kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        LPM_INTF_DiskMemPut(pstEntry);
        LPM_DTOPO_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for lookuping paths of one disk fail");
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    uint32_t uiDisks = 0;
    LPM_INTF_DisksLookupAll(pstEntry->ppstBuffer, LPM_DISK_MEM_BUF_DISKS, &uiDisks, &stRef);
    for (uint32_t i = 0; i < uiDisks; ++i) {
        LPM_DISK_T *pstDisk = pstEntry->ppstBuffer[i];
        uint32_t uiPaths = 0;
        LPM_INTF_PathsLookupOfDisk(pstDisk, ppstPaths, LPM_MAX_PATH_IN_SET, &uiPaths, &stRef);
        for (uint32_t j = 0; j < uiPaths; ++j) {
            // Each disk that owns a path with this id gets the new priority. If none does, the
            // function still returns MPI_RET_OK.
            if (ppstPaths[j]->uiPathId == uiPhyPathId) {
                // The priority is stored before the vlun manager is called, so a recalculation of
                // the working mode can already see the new value.
                MPI_AtomicSet(&pstDisk->stTwPriority, static_cast<int32_t>(uiPriority));
                INTF_VLM_AggreUpdateTwAutoWorkingmode(pstDisk->pstVLun);
            }
            LPM_INTF_PathDeference(ppstPaths[j], &stRef);
        }
        LPM_INTF_DiskDeference(pstDisk, &stRef);
        // The slot is cleared once the reference is gone, so the buffer returns without pointers
        // to disks that may since have been freed.
        pstEntry->ppstBuffer[i] = nullptr;
    }
    MPI_MemFree(ppstPaths, uiPathBytes);
    LPM_INTF_DiskMemPut(pstEntry);
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_LPM_SetDiskIoRetryTimes(LPM_DISK_T *pstDisk)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->uiMaxCmdRetries = LPM_GetIoRetryTimes();
    // The value is copied while the lock is held, so the log line after the unlock shows what this
    // call stored, even if another thread changes the field meanwhile.
    const uint32_t uiValue = pstDisk->uiMaxCmdRetries;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "disk{%u} retry time is updated to {%u}", pstDisk->uiDiskId, uiValue);
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_LPM_SetDiskIoRetryDelay(LPM_DISK_T *pstDisk)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->uiCmdRetryDelay = LPM_GetIoRetryDelay();
    const uint32_t uiValue = pstDisk->uiCmdRetryDelay;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_DTOPO_LOG(KLS_LOG_DEBUG, "disk{%u} retrydelay is updated to {%u}", pstDisk->uiDiskId, uiValue);
    return MPI_RET_OK;
}

// ---- dumps ------------------------------------------------------------------------------------------------

void LPM_PrintOneDiskInfo(LPM_DISK_T *d)
{
    auto at = [](const MPI_ATOMIC_T &a) { return static_cast<unsigned long>(MPI_AtomicRead(&a)); };
    // Two hex digits per byte plus a terminator. The high nibble goes first, so byte 0xA5 is
    // written as "a5".
    char acUuid[2 * LPM_UUID_LEN + 1] = {};
    for (uint32_t i = 0; i < LPM_UUID_LEN; ++i) {
        static const char acHex[] = "0123456789abcdef";
        acUuid[2 * i] = acHex[d->UUID[i] >> 4];
        acUuid[2 * i + 1] = acHex[d->UUID[i] & 0xF];
    }
    char acWwn[2 * LPM_ARRAY_WWN_LEN + 1] = {};
    for (uint32_t i = 0; i < LPM_ARRAY_WWN_LEN; ++i) {
        static const char acHex[] = "0123456789abcdef";
        acWwn[2 * i] = acHex[d->aucArrayWWN[i] >> 4];
        acWwn[2 * i + 1] = acHex[d->aucArrayWWN[i] & 0xF];
    }
    // Five characters are reserved per path, plus the two braces and the terminator. An id below
    // 1000 takes four, so paths 7 and 12 print as "{  7. 12.}".
    char acSet[LPM_MAX_PATH_IN_SET * 5 + 3] = "{";
    size_t uiLen = 1;
    for (uint32_t i = 0; i < d->uiNumInPathSet && i < LPM_MAX_PATH_IN_SET; ++i) {
        // Empty slots are skipped, and an entry is appended just while enough room remains for it
        // and the closing brace.
        if (d->apstPathSet[i] != nullptr && uiLen + 6 < sizeof(acSet)) {
            uiLen += static_cast<size_t>(std::snprintf(acSet + uiLen, sizeof(acSet) - uiLen, "%3u.",
                                                       d->apstPathSet[i]->uiPathId));
        }
    }
    std::snprintf(acSet + uiLen, sizeof(acSet) - uiLen, "}");
    uint64_t ullKey = 0;
    for (uint8_t uc : d->ucLockKey) {
        // The key bytes are joined with the first byte as the most significant. A key that ends in
        // 0x01 0x02 after zero bytes prints as 258.
        ullKey = (ullKey << 8) | uc;
    }
    // The slots start as invalid ids, so a disk without a vendor driver logs those instead of
    // stack contents. Slots 0, 1 and 2 are printed below as work, owner and mirror; slot 3
    // receives a further value that is not logged.
    uint32_t auiVendor[4] = {LPM_INVALID_ID, LPM_INVALID_ID, LPM_INVALID_ID, 0};
    if (d->pstVendorDriver != nullptr && d->pstVendorDriver->GetVendorData != nullptr) {
        d->pstVendorDriver->GetVendorData(d, &auiVendor[3], &auiVendor[0], &auiVendor[1], &auiVendor[2]);
    }
    LPM_DTOPO_LOG(KLS_LOG_INFO, "%s", "--------------------------------------------------------");
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiDiskId=%u", d->uiDiskId);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "UUID=%s", acUuid);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "szDiskAlias=%.256s", d->szDiskAlias);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "acDiskUniqueId=%.256s", d->acDiskUniqueId);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "aucArrayWWN=%s", acWwn);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ullPLunId=%lu", static_cast<unsigned long>(d->ullPLunId));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiFlags=%u", d->uiFlags);
    // The precision in this and similar formats limits how far a fixed-size field is read, so a
    // serial that fills its field without a terminator does not run into the next member.
    LPM_DTOPO_LOG(KLS_LOG_INFO, "aucArraySn=%.20s", d->aucArraySn);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "szArrayName=%.80s", d->szArrayName);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiArrayId=%u", d->uiArrayId);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiSpecialLun=%u", d->uiSpecialLun);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiSpecialLunAttr=%u", d->uiSpecialLunAttr);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stDiskState=%lu", at(d->stDiskState));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bLunTrespass=%u", d->bLunTrespass);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bSupportTrespass=%u", d->bSupportTrespass);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bNeedTrespass=%u", d->bNeedTrespass);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bForceFailoverTag=%u", d->bForceFailoverTag);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "iTimeoutLunTrespassDelayTime=%d", d->iTimeoutLunTrespassDelayTime);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "iSensitiveLunTrespassDelayTime=%d", d->iSensitiveLunTrespassDelayTime);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "iTwStopToNormalTresspassDelayTime=%d", d->iTwStopToNormalTresspassDelayTime);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bLbController=%u", d->bLbController);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bQuiesceBusyRecover=%u", d->bQuiesceBusyRecover);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiIoCount=%u", d->uiIoCount);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "atCmdCount=%lu", static_cast<unsigned long>(MPI_PercpuPeek(&d->atCmdCount)));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stLBStreamCount=%lu", at(d->stLBStreamCount));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ulLBStreamThreshold=%lu", static_cast<unsigned long>(d->ulLBStreamThreshold));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "aucVendorId=%.8s", d->aucVendorId);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "aucProductId=%.16s", d->aucProductId);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "aucRevisionId=%.4s", d->aucRevisionId);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "aucSn=%.32s", d->aucSn);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ullSectors=%lu", static_cast<unsigned long>(d->ullSectors));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ulBlockSize=%u", d->ulBlockSize);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiMaxCmdThrottle=%lu", static_cast<unsigned long>(d->uiMaxCmdThrottle));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ullTotalCmds=%u", d->ullTotalCmds);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stNumOfOutstandingCmds=%lu", at(d->stNumOfOutstandingCmds));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiMaxCmdRetries=%u", d->uiMaxCmdRetries);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiCmdRetryDelay=%u", d->uiCmdRetryDelay);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiBusyRetryDelay=%u", d->uiBusyRetryDelay);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiMaxBusyRetries=%u", d->uiMaxBusyRetries);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiMaxCmdQDepth=%u", d->uiMaxCmdQDepth);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiNumOfTpgs=%u", d->uiNumOfTpgs);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiNumOfPaths=%u", d->uiNumOfPaths);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiNumInPathSet=%u", d->uiNumInPathSet);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "apstPathSet=%s", acSet);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stNormalPathNum=%lu", at(d->stNormalPathNum));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ucLockKey=%lu", static_cast<unsigned long>(ullKey));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stLockState=%lu", at(d->stLockState));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stLockType=%lu", at(d->stLockType));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ucAPTPL=%u", d->ucAPTPL);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "iPathAttachTime=%d", d->iPathAttachTime);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bHoldOnForCluster=%u", d->bHoldOnForCluster);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bDiskCanBeHoldOn=%u", d->bDiskCanBeHoldOn);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stDiskHoldOnState=%lu", at(d->stDiskHoldOnState));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "iDiskHoldOnInterval=%d", d->iDiskHoldOnInterval);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "iHoldOnTime=%u", d->iHoldOnTime);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "iHoldOnTimeForCmd=%d", d->iHoldOnTimeForCmd);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "lb=%.128s", d->lb != nullptr ? d->lb->acName : "");
    // A disk without a vendor driver is logged as ff, so the line appears in either case.
    LPM_DTOPO_LOG(KLS_LOG_INFO, "vendorType=%x",
                  d->pstVendorDriver != nullptr ? d->pstVendorDriver->ucProtocol : 0xFFu);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "Owner/Work/Mirror =%u/%u/%u", auiVendor[1], auiVendor[0], auiVendor[2]);
}

void LPM_PrintOneTpgInfo(LPM_TPG_T *t)
{
    // Called with the TPG spinlock held by the dump, so the logged counters and state are read in
    // one hold of that lock.
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiTpgId=%u", t->uiTpgId);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ullNumOfReadsSuccess=%lu", static_cast<unsigned long>(t->stPerf.ullNumOfReadsSuccess));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ullNumOfWritesSuccess=%lu", static_cast<unsigned long>(t->stPerf.ullNumOfWritesSuccess));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ullNumOfReadErrors=%lu", static_cast<unsigned long>(t->stPerf.ullNumOfReadErrors));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ullNumOfWriteErrors=%lu", static_cast<unsigned long>(t->stPerf.ullNumOfWriteErrors));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ullBytesOfReadsSuccess=%lu", static_cast<unsigned long>(t->stPerf.ullBytesOfReadsSuccess));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ullBytesOfWritesSuccess=%lu", static_cast<unsigned long>(t->stPerf.ullBytesOfWritesSuccess));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stTpgState=%lu", static_cast<unsigned long>(MPI_AtomicRead(&t->stTpgState)));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bCmdTpgTimeout=%u", t->bCmdTpgTimeout);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiNumOfPaths=%u", t->uiNumOfPaths);
}

void LPM_PrintOnePathInfo(LPM_PATH_T *p)
{
    auto at = [](const MPI_ATOMIC_T &a) { return static_cast<unsigned long>(MPI_AtomicRead(&a)); };
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiPathId=%u", p->uiPathId);
    // The set index doubles as the membership flag: LPM_PATH_NOT_IN_SET means the path is outside
    // the disk's path set, and any other index means it is in.
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bIsInDiskPathSet=%u", p->uiPathSetIndex != LPM_PATH_NOT_IN_SET ? 1u : 0u);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "ucProtocol=%u", p->ucProtocol);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "aucSn=%.32s", p->aucSn);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "aucArraySn=%.20s", p->aucArraySn);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiHostId=%u uiChannelId=%u uiTgtId=%u ullPLunId=%lu", p->uiHostId,
                  p->uiChannelId, p->uiTgtId, static_cast<unsigned long>(p->ullPLunId));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiTpgId=%u", p->uiTpgId);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stPathState=%lu", at(p->stPathState));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stLunState=%lu", at(p->stLunState));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "stPathIoState=%lu", at(p->stPathIoState));
    LPM_DTOPO_LOG(KLS_LOG_INFO, "bIsPathEnable=%u", p->bIsPathEnable);
    // The two capability words are merged into one number, so the log shows that a bit is set but
    // not in which word.
    LPM_DTOPO_LOG(KLS_LOG_INFO, "capability=%u", p->capability[0] | p->capability[1]);
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiSharedCardFlag=%u", p->uiSharedCardFlag);
}

void LPM_PrintOneDiskHoldOnIoInfo(LPM_DISK_T *pstDisk)
{
    // Limits the per-command lines, while counting goes on past the limit. With 600 held commands,
    // 511 lines are logged and the closing line still reports 600.
    constexpr int32_t LPM_HOLDON_PRINT_MAX = 511;
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiDiskId={%u}Holdonlist start", pstDisk->uiDiskId);
    int32_t iCount = 0;
    if (USI_ListIsEmpty(&pstDisk->stHoldOnCmdList)) {
        LPM_DTOPO_LOG(KLS_LOG_INFO, "uiDiskId={%u}Holdonlist empty", pstDisk->uiDiskId);
    } else {
        // Held commands belong to the command layer; their transaction number and CDB are shown
        // once that layer's record is known here.
        LPM_FOR_EACH(pos, &pstDisk->stHoldOnCmdList) {
            ++iCount;
            if (iCount <= LPM_HOLDON_PRINT_MAX) {
                LPM_DTOPO_LOG(KLS_LOG_INFO, "Holdonlist uiDiskId={%u} count{%d} ,transId{%lu},cdb{%d}",
                              pstDisk->uiDiskId, iCount, 0ul, 0);
            }
        }
    }
    LPM_DTOPO_LOG(KLS_LOG_INFO, "uiDiskId={%u}Holdonlist total count={%d} end", pstDisk->uiDiskId, iCount);
}

int32_t INTF_LPM_DisksPrint()
{
    // The count is read before the list lock is taken, so it can differ from the number of disks
    // listed below if one is added or removed in between.
    LPM_DTOPO_LOG(KLS_LOG_INFO, "g_uiLPMDisksCount       =%u", INTF_LPM_GetDisksCount());
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        if (DiskState(pstDisk) == QRV_DISK_REMOVING) {
            LPM_DTOPO_LOG(KLS_LOG_INFO, "disk {%u} is in state {%lu}.", pstDisk->uiDiskId,
                          static_cast<unsigned long>(DiskState(pstDisk)));
            // This branch leaves the iteration early and must release the disk lock itself before
            // moving on.
            MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
            continue;
        }
        LPM_PrintOneDiskInfo(pstDisk);
        LPM_FOR_EACH(t, &pstDisk->stTpgList) {
            auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
            MPI_SpinLockEnter(&pstTpg->stTpgLock);
            if (TpgState(pstTpg) == QRV_TPG_REMOVING) {
                LPM_DTOPO_LOG(KLS_LOG_INFO, "tpg {%u} is removing.", pstTpg->uiTpgId);
            } else {
                LPM_PrintOneTpgInfo(pstTpg);
                LPM_FOR_EACH(p, &pstTpg->stPathList) {
                    auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
                    // The innermost of the four locks. The whole dump of a disk runs under its
                    // read lock with spinlocks held inside, so nothing called from here may sleep.
                    MPI_SpinLockEnter(&pstPath->stPathLock);
                    if (PathState(pstPath) == QRV_PATH_REMOVING) {
                        LPM_DTOPO_LOG(KLS_LOG_INFO, "path {%u} is removing.", pstPath->uiPathId);
                    } else {
                        LPM_PrintOnePathInfo(pstPath);
                    }
                    MPI_SpinLockLeave(&pstPath->stPathLock);
                }
            }
            MPI_SpinLockLeave(&pstTpg->stTpgLock);
        }
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForDisksListRwLock();
    return 0;
}

int32_t INTF_LPM_DisksPrintIO()
{
    LPM_DTOPO_LOG(KLS_LOG_INFO, "g_uiLPMDisksCount       =%u", INTF_LPM_GetDisksCount());
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        // The state is captured once, so the decision made after the unlock agrees with what was
        // logged even if the disk starts removing in between.
        const bool bRemoving = DiskState(pstDisk) == QRV_DISK_REMOVING;
        if (bRemoving) {
            LPM_DTOPO_LOG(KLS_LOG_INFO, "disk {%u} is in state {%lu}.", pstDisk->uiDiskId,
                          static_cast<unsigned long>(DiskState(pstDisk)));
        } else {
            LPM_PrintOneDiskHoldOnIoInfo(pstDisk);
        }
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
        // The disk lock is already released at this point, so ending the walk leaves just the list
        // lock to be given back. Disks behind a removing one are not listed by this dump.
        if (bRemoving) {
            break;
        }
    }
    LPM_UnLockForDisksListRwLock();
    return 0;
}
