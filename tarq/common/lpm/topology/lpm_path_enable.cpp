// Enabling and disabling physical paths with every logical path over them, one logical path at
// a time (the path hook's set-enable operation), the rule that a disk keeps a usable path, and
// the path summary of a disk.
#include "lpm_path_enable.h"

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lbs.h"
#include "lpm_cmd.h"
#include "lpm_ping.h"
#include "lpm_reliab.h"
#include "lpm_codestream.h"
#include "lpm_phypath_status.h"

#define LPM_STATE_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 69, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
#define LPM_PATH_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 54, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// A null pstNext ends the walk as well, so a zeroed list head that was never initialized counts as
// empty. The step reads pos->pstNext after the body, so the body must not unlink pos.
#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

uint32_t PathState(LPM_PATH_T *pstPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
}

// The array's enable entry of a TPG id is disabled.
bool TpgEntryDisabled(LPM_ARRAY_T *pstArray, uint32_t uiTpgId)
{
    MPI_REF_T stRef{};
    LPM_TPG_ENABLE_T *pstEntry = INTF_LPM_ArrayTpgLookup(pstArray, uiTpgId, &stRef);
    // An array without an entry for this TPG id has not disabled it, so the answer is no.
    if (pstEntry == nullptr) {
        return false;
    }
    // Copied before the entry's remove lock and reference item are given back, as the entry must
    // not be read after that.
    const bool bDisabled = pstEntry->bIsTpgEnbale == 0;
    MPI_DiyRemoveLockRelease(&pstEntry->stRemoveLock);
    MPI_Ref_PutItem(stRef.uiSno);
    return bDisabled;
}

// What an enabled path that became good sets off on its physical path.
void AfterPathBecameGood(uint32_t uiPhyPathId)
{
    (void)LPM_INTF_ReliabilityUpdateRecoverTime(uiPhyPathId);
    // The physical path's own status is set before the active state is passed on to the logical
    // paths over it.
    LPM_INTF_PhyPathStatusSet(uiPhyPathId, LPM_PHYPATH_STATUS_ACTIVE);
    LPM_INTF_PhyPathSyncStateToLogicPath(uiPhyPathId, QRV_PATH_ACTIVE);
    LPM_INTF_ReliabilityReportCurrTpgStartDuration(uiPhyPathId);
}

}  // namespace

// Switches the physical path first and then each logical path over it. Only the value 1 enables.
// Each return after the lookup has to give back the physical path's reference, and the early ones
// do so before anything was changed.
MPI_RESULT_E LPM_INTF_PMPathesSetEnableById(uint32_t uiPhyPathId, uint8_t ucEnable)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_STATE_LOG(KLS_LOG_ERROR, "can't find physical path by id {%u}.", uiPhyPathId);
        return MPI_RET_INVALID_PARAM;
    }
    // Enabling is refused while the array has the TPG disabled, unless the physical path carries
    // the shared card flag. Disabling skips this test, so it isn't refused because of the TPG.
    if (ucEnable == 1 && pstPhyPath->uiSharedCardFlag != 1 &&
        TpgEntryDisabled(pstPhyPath->pstArray, pstPhyPath->uiTpgId)) {
        LPM_STATE_LOG(KLS_LOG_WARN, "tpg {%u} is in disable, but try to enable its path {%u}.",
                      pstPhyPath->uiTpgId, uiPhyPathId);
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return MPI_RET_INVALID_PARAM;
    }

    // The room for the logical paths is taken before anything changes, so that a memory
    // shortage leaves the physical path and its logical paths as they were.
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    LPM_PATH_T **ppstPaths = nullptr;
    // One slot for each disk; the same count limits the lookup below. The size is kept because
    // MPI_MemFree wants it again. Three disks with 8-byte pointers need 24 bytes.
    const uint32_t uiBytes = uiDisks * static_cast<uint32_t>(sizeof(LPM_PATH_T *));
    if (uiDisks != 0) {
        ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
        if (ppstPaths == nullptr) {
            LPM_STATE_LOG(KLS_LOG_ERROR, "malloc memory faild");
            LPM_PhyPathDeference(pstPhyPath, &stRef);
            return MPI_RET_NO_MEMORY;
        }
    }

    LPM_WriteLockForArraysListRwLock();
    // The old value is read under the same lock as the write, so bChanged belongs to this very
    // change. Setting the value it already has neither marks the array as changed nor starts the
    // code stream step.
    const uint8_t ucOld = pstPhyPath->bIsPhyPathEnable;
    const bool bChanged = ucOld != ucEnable;
    if (bChanged) {
        pstPhyPath->bIsPhyPathEnable = ucEnable;
        if (pstPhyPath->pstArray != nullptr) {
            pstPhyPath->pstArray->bIsArrayChanged = 1;
        }
    }
    LPM_UnLockForArraysListRwLock();
    if (bChanged) {
        LPM_STATE_LOG(KLS_LOG_INFO, "physical path {%u} set enable {%d} form {%d}.", uiPhyPathId,
                      ucEnable, ucOld);
        LPM_INTF_ReliabilityEnableStartCodeStream(pstPhyPath, ucEnable);
    }
    // The last use of pstPhyPath was just above; from here on only the id is needed.
    LPM_PhyPathDeference(pstPhyPath, &stRef);

    // With no disks nothing was allocated, so there is nothing to free. The physical path keeps
    // its new setting and the call still succeeds.
    if (uiDisks == 0) {
        LPM_STATE_LOG(KLS_LOG_WARN, "all disks without paths");
        return MPI_RET_OK;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stPathRef{};
    LPM_INTF_PathsLookupById(uiPhyPathId, ppstPaths, uiDisks, &uiCount, &stPathRef);
    LPM_STATE_LOG(KLS_LOG_DEBUG, "get {%u} paths of all disks with path id {%u}.", uiCount,
                  uiPhyPathId);
    LPM_PMPathesSetEnableById(uiPhyPathId, ppstPaths, uiCount, ucEnable);
    // The lookup took a reference on each path it returned, all through the one stPathRef; they
    // are held until the switching is over and given back one by one.
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_INTF_PathDeference(ppstPaths[i], &stPathRef);
    }
    MPI_MemFree(ppstPaths, uiBytes);
    return MPI_RET_OK;
}

// Applies the setting to a batch of logical paths over one physical path. The follow-up work of
// the physical path runs once after the loop, however many paths became good.
void LPM_PMPathesSetEnableById(uint32_t uiPhyPathId, LPM_PATH_T **ppstPaths, uint32_t uiCount,
                               uint8_t ucEnable)
{
    bool bAnyGood = false;
    bool bHostInfoSent = false;
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_PATH_T *pstPath = ppstPaths[i];
        // Empty slots and paths that already have the wanted setting are passed over, so repeating
        // a call does no work.
        if (pstPath == nullptr || pstPath->bIsPathEnable == ucEnable) {
            continue;
        }
        LPM_INTF_PathSetEnable(pstPath, ucEnable);
        if (ucEnable != 1) {
            continue;
        }
        (void)LPM_INTF_PathBeEnableProcess(pstPath, 0);
        // The state is read after the enable processing, which may have changed it. If three
        // disabled paths are enabled and end up good, bad and good, the host information goes out
        // once, over the first, and AfterPathBecameGood also runs once.
        if (LPM_PathStateIsGood(LPM_PathGetState(pstPath))) {
            bAnyGood = true;
            if (!bHostInfoSent) {
                (void)LPM_INTF_CmdHostInfoSend(pstPath, 1);
                bHostInfoSent = true;
            }
        }
    }
    if (bAnyGood) {
        AfterPathBecameGood(uiPhyPathId);
    }
}

// Sets a single logical path. Unlike the batch form it doesn't look at the present setting, so
// enabling an enabled path runs the enable processing again.
MPI_RESULT_E LPM_PMPathEnableSet(LPM_PATH_T *pstPath, uint8_t ucEnable)
{
    if (pstPath == nullptr) {
        LPM_STATE_LOG(KLS_LOG_ERROR, "%s.", "not found the path");
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_STATE_LOG(KLS_LOG_ERROR, "can't find physical path by id {%u}.", pstPath->uiPathId);
        return MPI_RET_INVALID_PARAM;
    }
    // For disabling, the physical path only has to exist; its own setting and that of the TPG
    // don't matter.
    if (ucEnable != 1) {
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        LPM_INTF_PathSetEnable(pstPath, ucEnable);
        return MPI_RET_OK;
    }
    // A logical path can't be enabled over a disabled physical path; the physical one has to be
    // enabled first. The reference is given back after the message, which still reads pstPhyPath.
    if (pstPhyPath->bIsPhyPathEnable == 0) {
        LPM_STATE_LOG(KLS_LOG_WARN, "phypath {%u} is in disable, but try to enable its path {%u}.",
                      pstPhyPath->uiPhyPathId, pstPath->uiPathId);
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return MPI_RET_INVALID_PARAM;
    }
    if (TpgEntryDisabled(pstPhyPath->pstArray, pstPhyPath->uiTpgId)) {
        LPM_STATE_LOG(KLS_LOG_WARN, "tpg {%u} is in disable, but try to enable its path {%u}.",
                      pstPhyPath->uiTpgId, pstPath->uiPathId);
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return MPI_RET_INVALID_PARAM;
    }
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    LPM_INTF_PathSetEnable(pstPath, ucEnable);
    (void)LPM_INTF_PathBeEnableProcess(pstPath, 0);
    if (LPM_PathStateIsGood(LPM_PathGetState(pstPath))) {
        (void)LPM_INTF_CmdHostInfoSend(pstPath, 1);
        AfterPathBecameGood(pstPath->uiPathId);
    }
    return MPI_RET_OK;
}

void LPM_INTF_PathSetEnable(LPM_PATH_T *pstPath, uint8_t ucEnable)
{
    // The lock covers just the exchange of the flag; logging and path selection run outside the
    // spin lock.
    MPI_SpinLockEnter(&pstPath->stPathLock);
    const uint8_t ucOld = pstPath->bIsPathEnable;
    pstPath->bIsPathEnable = ucEnable;
    MPI_SpinLockLeave(&pstPath->stPathLock);
    if (ucOld != ucEnable) {
        LPM_PATH_LOG(KLS_LOG_INFO, "set path{%u} enable status from {%d} to {%d}.",
                     pstPath->uiPathId, ucOld, ucEnable);
    }
    LPM_TPG_T *pstTpg = pstPath->pstTpg;
    // A path that isn't attached, such as a parked one, has no TPG and only gets its flag. For an
    // attached one the redundancy check is timed and the optimal paths are chosen anew, even if
    // the flag had this value before.
    if (pstTpg != nullptr && pstTpg->pstDisk != nullptr) {
        (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_REDUNDANCY, LPM_REDUNDANCY_CHECK_DELAY_MS);
        INTF_LPM_LbSelectOptimalPathSet(pstTpg->pstDisk, 1, 1);
    }
}

// Answers 1 when the path may be disabled and 0 when the disk would lose its last usable path of
// that kind. A path that is missing, disabled or not good can be given up freely, since the disk
// doesn't rely on it.
uint8_t LPM_INTF_PathIsCanDisabled(LPM_DISK_T *pstDisk, uint32_t uiPathId)
{
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupByIdOfDisk(pstDisk, uiPathId, &stRef);
    if (pstPath == nullptr) {
        return 1;
    }
    const bool bUsable = pstPath->bIsPathEnable == 1 && LPM_PathStateIsGood(LPM_PathGetState(pstPath));
    const uint32_t uiShared = pstPath->uiSharedCardFlag;
    LPM_INTF_PathDeference(pstPath, &stRef);
    if (!bUsable) {
        return 1;
    }
    bool bOther = false;
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    for (uint32_t t = 0; t < LPM_TPG_ID_COUNT && !bOther; ++t) {
        LPM_FOR_EACH(pos, &pstDisk->astTpgPathList[t]) {
            auto *pstOther = USI_LIST_ENTRY(pos, LPM_PATH_T, stDiskList);
            // A substitute must have the same shared card flag. With path 3 (flag 0) and path 5
            // (flag 1) both usable, asking for 3 gives 0; a usable path 7 with flag 0 would turn
            // that into 1. The break leaves only the inner walk, and the test of bOther in the
            // loop head ends the outer one.
            if (pstOther->uiPathId != uiPathId && pstOther->uiSharedCardFlag == uiShared &&
                pstOther->bIsPathEnable == 1 && LPM_PathStateIsGood(LPM_PathGetState(pstOther))) {
                bOther = true;
                break;
            }
        }
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (bOther) {
        return 1;
    }
    LPM_PATH_LOG(KLS_LOG_INFO, "path{%u} of disk{%u} can not be disable.", uiPathId,
                 pstDisk->uiDiskId);
    return 0;
}

void LPM_IoctlGetDiskPathState(LPM_DISK_T *pstDisk, LPM_DISK_PATH_SUMMARY_T *pstSummary)
{
    *pstSummary = LPM_DISK_PATH_SUMMARY_T{};
    // Locks nest from disk to TPG to path, and each is released in reverse order.
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    LPM_FOR_EACH(t, &pstDisk->stTpgList) {
        auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        LPM_FOR_EACH(p, &pstTpg->stPathList) {
            auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
            MPI_SpinLockEnter(&pstPath->stPathLock);
            // The limit applies to the two counts, not to the flags. With 130 usable paths both
            // counts stop at 128, yet the last two can still set bHasNormalPath or
            // bHasDegradedPath.
            const bool bCounted = pstSummary->uiPathCount < LPM_MAX_PATH_IN_SET;
            if (bCounted) {
                ++pstSummary->uiPathCount;
            }
            if (pstPath->bIsPathEnable == 1) {
                if (LPM_PathStateIsGood(LPM_PathGetState(pstPath))) {
                    const uint32_t uiIo = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathIoState));
                    // Failback counts as normal I/O; any other I/O state of a good path is
                    // degraded. Both flags can be set for one disk, each by a different path.
                    if (uiIo == QRV_PATH_IO_NORMAL || uiIo == QRV_PATH_IO_FAILBACK) {
                        pstSummary->bHasNormalPath = 1;
                    } else {
                        pstSummary->bHasDegradedPath = 1;
                    }
                    // A disabled path never gets here, so it adds to uiPathCount alone.
                    pstSummary->uiUsableCount += bCounted ? 1 : 0;
                } else if (PathState(pstPath) == QRV_PATH_INIT) {
                    pstSummary->uiUsableCount += bCounted ? 1 : 0;
                }
            }
            MPI_SpinLockLeave(&pstPath->stPathLock);
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
}
