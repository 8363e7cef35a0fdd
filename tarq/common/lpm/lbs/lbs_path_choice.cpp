// Per-command path choices outside the driver-command balancing: the direct read/write road with
// its in-flight counting, and the one-path services of the driver's own commands.
#include "lbs_log.h"
#include "lbs_policy.h"
#include "lbs_walk.h"

namespace {

constexpr uint32_t kFileNo = 67;

std::atomic_ref<uint64_t> LBS_SDStart(LPM_PATH_T *pstPath)
{
    return std::atomic_ref<uint64_t>(pstPath->ulSDIoStartTime);
}

LPM_PATH_T *LPM_ChooseOneUsablePath(LPM_DISK_T *pstDisk)
{
    LPM_PATH_T *pstGood = nullptr;
    LPM_PATH_T *pstUsable = nullptr;
    LPM_PATH_T *pstInit = nullptr;
    LBS_ForEachPath(pstDisk, [&](LPM_PATH_T *pstPath) {
        if (LBS_PathUsable(pstPath)) {
            if (LBS_IoGood(LBS_PathIoState(pstPath))) {
                pstGood = pstPath;
                return false;
            }
            pstUsable = pstPath;
        } else if (static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState)) == QRV_PATH_INIT) {
            pstInit = pstPath;
        }
        return true;
    });
    if (pstGood != nullptr) {
        return pstGood;
    }
    return pstUsable != nullptr ? pstUsable : pstInit;
}

bool LBS_PhyPathHealthy(LPM_PATH_T *pstPath)
{
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstPhy == nullptr ||
        static_cast<uint32_t>(MPI_AtomicRead(&pstPhy->stPhyPathState)) == QRV_PHYPATH_REMOVED) {
        return false;
    }
    uint32_t uiIo = static_cast<uint32_t>(MPI_AtomicRead(&pstPhy->stPhyPathIoState));
    return (uiIo == QRV_PHYPATH_IO_NORMAL || uiIo == QRV_PHYPATH_IO_FAILBACK) &&
           pstPhy->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE && pstPhy->bIsPhyPathEnable == 1;
}

}  // namespace

LPM_PATH_T *INTF_LPM_DirectRwCmdSelectPathStart(LPM_DISK_T *pstDisk, uint32_t uiLen,
                                                uint64_t ullSector, MPI_REF_T *pstRef)
{
    LPM_PRIVATE_CMD_T stCtx = {};
    stCtx.pstDisk = pstDisk;
    LPM_PATH_T *pstPath = nullptr;
    if (LBS_SelectWithoutLock(&stCtx, pstDisk, pstRef, true)) {
        pstPath = stCtx.pstPath;
        if (pstPath == nullptr) {
            return nullptr;
        }
    } else {
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        if (pstDisk->uiNumInPathSet <= 1 && pstDisk->apstPathSet[0] != nullptr) {
            // One member: no policy and no stream to keep.
            pstPath = pstDisk->apstPathSet[0];
            if (!LBS_EnterPath(pstPath, pstRef)) {
                MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
                return nullptr;
            }
        } else {
            (void)LPM_LoadBalanceInPathSet(&stCtx, ullSector * 512, pstDisk, pstRef);
            pstPath = stCtx.pstPath;
            if (pstPath == nullptr) {
                MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
                return nullptr;
            }
        }
        LBS_SetCurrentPath(pstDisk, pstPath);
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    }

    LBS_Counter(pstPath->stPathLBSData.stCmdIoCount).fetch_add(1, std::memory_order_relaxed);
    LBS_Bytes(pstPath->stPathLBSData.stCmdBlockSize).fetch_add(uiLen, std::memory_order_relaxed);
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstPhy != nullptr) {
        LBS_Counter(pstPhy->stPhyPathLBSData.stCmdIoCount).fetch_add(1, std::memory_order_relaxed);
        LBS_Bytes(pstPhy->stPhyPathLBSData.stCmdBlockSize).fetch_add(uiLen, std::memory_order_relaxed);
    }
    LPM_INTF_FailoverSetHadActiveIO(pstDisk, 1);
    // The sensitive-delay clock starts when the in-flight count rises from 0; deciding that on
    // the increment itself keeps a racing end from hiding the rise.
    if (LBS_Counter(pstPath->stSDIoCount).fetch_add(1, std::memory_order_relaxed) == 0) {
        LBS_SDStart(pstPath).store(MPI_GetPowerOnTicks(), std::memory_order_relaxed);
    }
    return pstPath;
}

void INTF_LPM_DirectRwCmdSelectPathEnd(LPM_PATH_T *pstPath, uint32_t uiLen)
{
    if (pstPath == nullptr) {
        return;
    }
    LBS_Counter(pstPath->stSDIoCount).fetch_sub(1, std::memory_order_relaxed);
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstPhy != nullptr) {
        LBS_Counter(pstPhy->stPhyPathLBSData.stCmdIoCount).fetch_sub(1, std::memory_order_relaxed);
        LBS_Bytes(pstPhy->stPhyPathLBSData.stCmdBlockSize).fetch_sub(uiLen, std::memory_order_relaxed);
    }
    LBS_Counter(pstPath->stPathLBSData.stCmdIoCount).fetch_sub(1, std::memory_order_relaxed);
    LBS_Bytes(pstPath->stPathLBSData.stCmdBlockSize).fetch_sub(uiLen, std::memory_order_relaxed);
}

LPM_PATH_T *INTF_LPM_LbSelectOneUseablePath(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    if (pstDisk == nullptr) {
        return nullptr;
    }
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    LPM_PATH_T *pstPath = LPM_LbGetStreamThresholdPath(pstDisk, pstRef);
    if (pstPath == nullptr) {
        pstPath = LPM_ChooseOneUsablePath(pstDisk);
        if (pstPath != nullptr && !LBS_EnterPath(pstPath, pstRef)) {
            pstPath = nullptr;
        }
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    return pstPath;
}

LPM_PATH_T *LPM_LbSelectUseablePathInBalance(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    if (pstDisk == nullptr) {
        return nullptr;
    }
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    uint32_t uiNum = pstDisk->uiNumInPathSet;
    if (uiNum != 0 && uiNum <= LPM_MAX_PATH_IN_SET) {
        LPM_PATH_T *pstPath = pstDisk->apstPathSet[pstDisk->uiDiskId % uiNum];
        if (pstPath != nullptr && MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) != 0) {
            if (pstRef != nullptr) {
                MPI_Ref_GetItem(pstRef);
            }
            MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
            return pstPath;
        }
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    return INTF_LPM_LbSelectOneUseablePath(pstDisk, pstRef);
}

LPM_PATH_T *INTF_LPM_LbSelectOneAbnormalPath(LPM_DISK_T *pstDisk, MPI_REF_T *pstRef)
{
    if (pstDisk == nullptr) {
        return nullptr;
    }
    LPM_PATH_T *pstFound = nullptr;
    LPM_PATH_T *pstLast = nullptr;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    LBS_ForEachPath(pstDisk, [&](LPM_PATH_T *pstPath) {
        pstLast = pstPath;
        if (LBS_PhyPathHealthy(pstPath) && MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) != 0) {
            pstFound = pstPath;
            return false;
        }
        return true;
    });
    if (pstFound == nullptr && pstLast != nullptr &&
        MPI_DiyRemoveLockAcquire(&pstLast->stRemoveLock) != 0) {
        pstFound = pstLast;
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (pstFound != nullptr && pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return pstFound;
}
