// Per-command path choices outside the driver-command balancing: the direct read/write road with
// its in-flight counting on the starting processor's slot, and the one-path services of the
// driver's own commands.
#include "khost/context.h"
#include "lbs_log.h"
#include "lbs_policy.h"
#include "lbs_walk.h"
#include "lpm_inflight.h"

namespace {

constexpr uint32_t kFileNo = 67;

// Counts a direct command on slot uiSlot of a path's or physical path's in-flight counts.
void LBS_InFlightStart(LPM_INFLIGHT_T *pstInFlight, uint32_t uiSlot, uint32_t uiLen)
{
    // Marked once per slot and processor, so readers only sum the slots that were ever used.
    std::atomic_ref<uint32_t> uiUsed(pstInFlight->uiUsed);
    if ((uiUsed.load(std::memory_order_relaxed) & (1u << uiSlot)) == 0) {
        uiUsed.fetch_or(1u << uiSlot, std::memory_order_seq_cst);
    }
    LPM_SlotIoBytes(LPM_InFlightSlot(pstInFlight, uiSlot))
        .fetch_add(LPM_InFlightWord(uiLen), std::memory_order_release);
}

void LBS_InFlightEnd(LPM_INFLIGHT_T *pstInFlight, uint32_t uiSlot, uint32_t uiLen)
{
    LPM_SlotIoBytes(LPM_InFlightSlot(pstInFlight, uiSlot))
        .fetch_sub(LPM_InFlightWord(uiLen), std::memory_order_release);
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

LPM_PATH_T *INTF_LPM_DirectRwCmdSelectPathStart(LPM_DISK_T *pstDisk, uint32_t uiLen, uint64_t ullSector,
                                                MPI_REF_T *pstRef, uint64_t ullStartTicks, uint8_t *pucSlot)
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

    // Counted on this processor's slot, and ended on the same one wherever the command ends.
    const uint32_t uiSlot = kh::smp_processor_id() % LPM_INFLIGHT_SLOTS;
    *pucSlot = static_cast<uint8_t>(uiSlot);
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstPhy != nullptr) {
        LBS_InFlightStart(&pstPhy->stInFlight, uiSlot, uiLen);
    }
    LPM_INTF_FailoverSetHadActiveIO(pstDisk, 1);
    // The sensitive-delay clock of the slot starts when its commands rise from 0. The start is
    // stored before the count rises (the rise releases it), so a reader that sees the slot busy
    // never pairs it with the start of an earlier busy period. Only this processor's commands
    // raise the slot; should its last command end between the look and the rise, the slot keeps
    // that command's start, which only joins two busy periods with no gap between them.
    LPM_INFLIGHT_SLOT_T *pstSlot = LPM_InFlightSlot(&pstPath->stInFlight, uiSlot);
    if ((LPM_SlotIoBytes(pstSlot).load(std::memory_order_relaxed) & LPM_INFLIGHT_IO_MASK) == 0) {
        LPM_SlotBusySince(pstSlot).store(ullStartTicks != 0 ? ullStartTicks : MPI_GetPowerOnTicks(),
                                         std::memory_order_relaxed);
    }
    LBS_InFlightStart(&pstPath->stInFlight, uiSlot, uiLen);
    return pstPath;
}

void INTF_LPM_DirectRwCmdSelectPathEnd(LPM_PATH_T *pstPath, uint32_t uiLen, uint8_t ucSlot)
{
    if (pstPath == nullptr) {
        return;
    }
    const uint32_t uiSlot = ucSlot % LPM_INFLIGHT_SLOTS;
    LBS_InFlightEnd(&pstPath->stInFlight, uiSlot, uiLen);
    LPM_PHYPATH_T *pstPhy = pstPath->pstPhyPath;
    if (pstPhy != nullptr) {
        LBS_InFlightEnd(&pstPhy->stInFlight, uiSlot, uiLen);
    }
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
