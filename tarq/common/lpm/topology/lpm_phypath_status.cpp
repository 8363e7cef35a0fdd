// Physical path status: set with its event, carried into the logical paths under the state-sync
// semaphore, reported to the management side; walks and counts over physical paths; the probes
// of an active and of a failed physical path and the description refresh.
#include "lpm_phypath_status.h"

#include <cstring>

#include "kls_log.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "vlm_vlun.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "mpi_mem.h"
#include "lpm_ping.h"
#include "lpm_ping_probe.h"
#include "lpm_path_enable.h"
#include "vds_driver.h"

// Keeps the status of a physical path and the state of the logical paths that run over it in step.
// A change first goes into the physical path under the arrays-list write lock, then reaches the
// logical paths through ForEachPathWithId, which matches them by path id across a snapshot of the
// disks. The walks over an array's physical paths also work on a referenced snapshot, so their
// routines run without the list lock. The probes pick one logical path to stand for the physical
// path and send the inquiry through it.
#define LPM_PHYST_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 56, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
#define LPM_PHYST_EVENT(fmt, ...) KLS_LOG(KLS_MOD_EVENT, 56, KLS_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int32_t LPM_CHECK_STEP_RUNNING = 101;
constexpr int32_t LPM_CHECK_STEP_RUNNING2 = 102;
// The limit is compared with "greater than", so a count of 10 still allows a request and 11 ends
// them.
constexpr int32_t LPM_DESC_TRY_MAX = 10;

#define LPM_FOR_EACH(pos, head) for (USI_LIST_T *pos = (head)->pstNext; pos != (head); pos = pos->pstNext)

// Written with the arrays-list lock held.
void StatusEvent(LPM_PHYPATH_T *pstPhyPath, bool bNormal)
{
    const uint32_t uiLevel = bNormal ? LPM_EVENT_LEVEL_NORMAL : LPM_EVENT_LEVEL_FAILED;
    const uint32_t uiNumber = bNormal ? LPM_EVENT_PHYPATH_NORMAL : LPM_EVENT_PHYPATH_FAILED;
    const char *pcWord = bNormal ? "normal" : "failed";
    // The serial, the time and the queueing of the event in one order with the other events.
    const KLS_EVENT_ORDER_T stEventOrder(KLS_MOD_EVENT);
    const auto ulTran = static_cast<unsigned long>(KLS_GetEventLogTranNum());
    // The array is read without a check; LPM_INTF_PhyPathStatusSet calls this only when the
    // physical path has one.
    const char *pcSn = pstPhyPath->pstArray->aucArraySn;
    // For iSCSI the names go through LPM_ConvertPortStrToSecure before they are logged, and the
    // host id, target id and initiator address are added, since the port names alone do not tell
    // such paths apart.
    if (pstPhyPath->ucPhyPathPortType == LPM_PORT_TYPE_ISCSI) {
        char szIni[LPM_PATH_PORT_NAME_LEN + 1];
        char szTgt[LPM_PATH_PORT_NAME_LEN + 1];
        char szIp[LPM_IP_TEXT_LEN];
        LPM_ConvertPortStrToSecure(szIni, LPM_PATH_PORT_NAME_LEN, pstPhyPath->szInitiatorWWN, LPM_PORT_TYPE_ISCSI);
        LPM_ConvertPortStrToSecure(szTgt, LPM_PATH_PORT_NAME_LEN, pstPhyPath->szTargetWWN, LPM_PORT_TYPE_ISCSI);
        LPM_GetIPfromInitiatorWwn(pstPhyPath->szInitiatorWWN, szIp, sizeof(szIp));
        LPM_PHYST_EVENT("[%u][%.20s][%u][%lu]Physical path becomes %s: Initiator WWN {%.223s::%s::%u}, Target WWN "
                        "{%.223s::%u}.",
                        uiLevel, pcSn, uiNumber, ulTran, pcWord, szIni, szIp, pstPhyPath->uiHostId, szTgt,
                        pstPhyPath->uiTgtId);
        return;
    }
    LPM_PHYST_EVENT("[%u][%.20s][%u][%lu]Physical path becomes %s: Initiator WWN {%s}, Target WWN {%s}.", uiLevel,
                    pcSn, uiNumber, ulTran, pcWord, pstPhyPath->szInitiatorWWN, pstPhyPath->szTargetWWN);
}

// A snapshot of all disks and, for each, of its logical paths with the physical path's id; fn
// returns false to stop. Everything taken is given back.
template <class Fn>
void ForEachPathWithId(uint32_t uiPhyPathId, Fn fn)
{
    // The count sizes the array and is also passed as the limit of the lookup, so a disk added in
    // between may be left out of this walk. With no disks or no memory, fn is not called at all.
    // The allocations may sleep, so do not call this with a spin lock held.
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    if (uiDisks == 0) {
        return;
    }
    auto **ppstDisks = static_cast<LPM_DISK_T **>(MPI_ZMemAlloc(uiDisks * sizeof(LPM_DISK_T *), kh::GFP_KERNEL));
    if (ppstDisks == nullptr) {
        LPM_PHYST_LOG(KLS_LOG_ERROR, "Allocate memory for lookuping all disks fail");
        return;
    }
    // One buffer serves all the disks in turn: the paths of a disk are given back before the next
    // disk's are looked up.
    auto **ppstPaths =
        static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(LPM_MAX_PATH_IN_SET * sizeof(LPM_PATH_T *), kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        LPM_PHYST_LOG(KLS_LOG_ERROR, "Allocate memory for lookuping paths of one disk fail");
        MPI_MemFree(ppstDisks, uiDisks * sizeof(LPM_DISK_T *));
        return;
    }
    MPI_REF_T stDiskRef{};
    uint32_t uiTaken = 0;
    LPM_INTF_DisksLookupAll(ppstDisks, uiDisks, &uiTaken, &stDiskRef);
    bool bGoOn = true;
    for (uint32_t d = 0; d < uiTaken; ++d) {
        uint32_t uiPaths = 0;
        MPI_REF_T stPathRef{};
        // After fn asked to stop, uiPaths stays 0 for the remaining disks, and the loop goes on
        // only to give back their references.
        if (bGoOn) {
            LPM_INTF_PathsLookupOfDisk(ppstDisks[d], ppstPaths, LPM_MAX_PATH_IN_SET, &uiPaths, &stPathRef);
        }
        for (uint32_t p = 0; p < uiPaths; ++p) {
            if (bGoOn && ppstPaths[p]->uiPathId == uiPhyPathId) {
                bGoOn = fn(ppstPaths[p]);
            }
            // Matching or not, the path is given back here, so fn must not keep the pointer after
            // it returns.
            LPM_INTF_PathDeference(ppstPaths[p], &stPathRef);
        }
        LPM_INTF_DiskDeference(ppstDisks[d], &stDiskRef);
    }
    MPI_MemFree(ppstPaths, LPM_MAX_PATH_IN_SET * sizeof(LPM_PATH_T *));
    MPI_MemFree(ppstDisks, uiDisks * sizeof(LPM_DISK_T *));
}

void SyncLinkDown(uint32_t uiPhyPathId, uint8_t ucLinkDown)
{
    LPM_LINKDOWN_SYNC_T stSync{uiPhyPathId, ucLinkDown};
    ForEachPathWithId(uiPhyPathId, [&](LPM_PATH_T *pstPath) {
        (void)LPM_INTF_PathSyncLinkdown(pstPath, &stSync);
        return true;
    });
}

// A good path of the physical path, else a failed one in LUN-fault state.
LPM_PATH_T *UsablePathOf(uint32_t uiPhyPathId, MPI_REF_T *pstRef)
{
    // The caller gives the result back with LPM_INTF_PathDeference and must allow for null.
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupGoodById(uiPhyPathId, pstRef);
    if (pstPath == nullptr) {
        pstPath = LPM_INTF_PathLookupWithStateById(uiPhyPathId, QRV_PATH_FAILED, 1, pstRef);
    }
    return pstPath;
}

}  // namespace

// ---- lookups, counts, walks -----------------------------------------------------------------------------------

// Whatever their status or switch: the walks over an array's physical paths must see the failed
// and disabled ones too. One whose remove lock refuses is going away and is left out.
void INTF_LPM_PhysicalPathLookup(LPM_ARRAY_T *pstArray, LPM_PHYPATH_T **ppstPhyPaths, uint32_t uiMax,
                                 uint32_t *puiCount, MPI_REF_T *pstRef)
{
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &pstArray->stPhyPathList) {
        // The list may have grown since the caller counted it; entries beyond uiMax are left out
        // rather than written past the array.
        if (uiCount >= uiMax) {
            break;
        }
        auto *pstPhyPath = USI_LIST_ENTRY(pos, LPM_PHYPATH_T, stList);
        if (MPI_DiyRemoveLockAcquire(&pstPhyPath->stRemoveLock) == 0) {
            LPM_PHYST_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
            // No slot is used up for a refused entry, so the first *puiCount slots are filled
            // without gaps.
            continue;
        }
        if (pstRef != nullptr) {
            MPI_Ref_GetItem(pstRef);
        }
        ppstPhyPaths[uiCount++] = pstPhyPath;
    }
    LPM_UnLockForArraysListRwLock();
    *puiCount = uiCount;
}

// Counts list entries without entering them, including those already being removed. The number is
// a size for a following lookup, which may return fewer.
uint32_t INTF_LPM_PhysicalPathsCountGet(LPM_ARRAY_T *pstArray)
{
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(pos, &pstArray->stPhyPathList) {
        ++uiCount;
    }
    LPM_UnLockForArraysListRwLock();
    return uiCount;
}

// Counts a physical path once if it is switched off, has an I/O state outside the three good ones,
// or has failed status. One that is enabled and active but whose I/O state is none of the three is
// therefore counted as bad.
uint32_t INTF_LPM_BadPhyPathCountGet()
{
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(a, LPM_GetArraysList()) {
        auto *pstArray = USI_LIST_ENTRY(a, LPM_ARRAY_T, stList);
        LPM_FOR_EACH(p, &pstArray->stPhyPathList) {
            auto *pstPhy = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList);
            const int32_t iIo = MPI_AtomicRead(&pstPhy->stPhyPathIoState);
            const bool bIoGood = iIo == QRV_PHYPATH_IO_NORMAL || iIo == QRV_PHYPATH_IO_FAILBACK ||
                                 iIo == QRV_PHYPATH_IO_TIMEOUTCHECKING;
            if (pstPhy->bIsPhyPathEnable == 0 || !bIoGood || pstPhy->uiPhyPathState == LPM_PHYPATH_STATUS_FAILED) {
                ++uiCount;
            }
        }
    }
    LPM_UnLockForArraysListRwLock();
    return uiCount;
}

uint32_t INTF_LPM_CheckingPhyPathCountGet()
{
    uint32_t uiCount = 0;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(a, LPM_GetArraysList()) {
        auto *pstArray = USI_LIST_ENTRY(a, LPM_ARRAY_T, stList);
        LPM_FOR_EACH(p, &pstArray->stPhyPathList) {
            // Either of the two running steps counts; the step is read atomically because the list
            // lock guards the list and not this value.
            const int32_t iStep = MPI_AtomicRead(&USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList)->stPathCheckStepShow);
            if (iStep == LPM_CHECK_STEP_RUNNING || iStep == LPM_CHECK_STEP_RUNNING2) {
                ++uiCount;
            }
        }
    }
    LPM_UnLockForArraysListRwLock();
    return uiCount;
}

// Every physical path of the array, whatever its status: the failed ones are what the checks
// of failed paths and the recoveries look for.
void INTF_LPM_ExecuteFuncForEachPhyPath(LPM_ARRAY_T *pstArray, LPM_PHYPATH_ROUTINE_T pfnRoutine, void *pData)
{
    if (pstArray == nullptr || pfnRoutine == nullptr) {
        return;
    }
    const uint32_t uiCount = INTF_LPM_PhysicalPathsCountGet(pstArray);
    if (uiCount == 0) {
        return;
    }
    auto **ppstPhy = static_cast<LPM_PHYPATH_T **>(MPI_ZMemAlloc(uiCount * sizeof(LPM_PHYPATH_T *), kh::GFP_KERNEL));
    if (ppstPhy == nullptr) {
        LPM_PHYST_LOG(KLS_LOG_ERROR, "%s.", "Allocate physical path memory fail");
        return;
    }
    uint32_t uiTaken = 0;
    MPI_REF_T stRef{};
    // The references keep the entries alive after the list lock is dropped. This lets a routine
    // call functions that take that lock themselves, such as LPM_INTF_PhyPathStatusSet.
    INTF_LPM_PhysicalPathLookup(pstArray, ppstPhy, uiCount, &uiTaken, &stRef);
    for (uint32_t i = 0; i < uiTaken; ++i) {
        pfnRoutine(ppstPhy[i], pData);
        LPM_PhyPathDeference(ppstPhy[i], &stRef);
    }
    MPI_MemFree(ppstPhy, uiCount * sizeof(LPM_PHYPATH_T *));
}

// The array must not be null here. A routine result other than MPI_RET_OK ends the visits but is
// not passed on, and the return value is still MPI_RET_OK; a caller that needs the outcome has to
// carry it in pData.
MPI_RESULT_E INTF_LPM_PhypathExecuteEachInArray(LPM_ARRAY_T *pstArray, void *pData,
                                                LPM_PHYPATH_RESULT_ROUTINE_T pfnRoutine)
{
    const uint32_t uiCount = INTF_LPM_PhysicalPathsCountGet(pstArray);
    if (uiCount == 0) {
        return MPI_RET_NO_USABLE_PATH;
    }
    auto **ppstPhy = static_cast<LPM_PHYPATH_T **>(MPI_ZMemAlloc(uiCount * sizeof(LPM_PHYPATH_T *), kh::GFP_KERNEL));
    if (ppstPhy == nullptr) {
        // The caller must not take an unvisited array for a visited one.
        LPM_PHYST_LOG(KLS_LOG_ERROR, "allocate physical path memory fail");
        return MPI_RET_NO_MEMORY;
    }
    uint32_t uiTaken = 0;
    MPI_REF_T stRef{};
    INTF_LPM_PhysicalPathLookup(pstArray, ppstPhy, uiCount, &uiTaken, &stRef);
    bool bGoOn = true;
    for (uint32_t i = 0; i < uiTaken; ++i) {
        if (bGoOn && pfnRoutine(ppstPhy[i], pData) != MPI_RET_OK) {
            bGoOn = false;
        }
        // Entries after the stop are not visited but were taken all the same, so they are given
        // back too.
        LPM_PhyPathDeference(ppstPhy[i], &stRef);
    }
    MPI_MemFree(ppstPhy, uiCount * sizeof(LPM_PHYPATH_T *));
    return MPI_RET_OK;
}

// A routine result other than MPI_RET_OK ends the walk over all disks, not just over the current
// one. The caller keeps its reference to the physical path throughout, as the routine receives the
// pointer each time.
void LPM_ExcuteEachPathInPhypath(LPM_PHYPATH_T *pstPhyPath, void *pData, LPM_PHYPATH_PATH_ROUTINE_T pfnRoutine)
{
    ForEachPathWithId(pstPhyPath->uiPhyPathId,
                      [&](LPM_PATH_T *pstPath) { return pfnRoutine(pstPhyPath, pstPath, pData) == MPI_RET_OK; });
}

// ---- status ----------------------------------------------------------------------------------------------------------

void LPM_INTF_PhyPathStatusSet(uint32_t uiPhyPathId, uint32_t uiStatus)
{
    MPI_REF_T stRef{};
    // This lookup takes and drops the arrays-list lock itself, so it has to come before the write
    // lock below. The reference keeps the physical path alive between the two.
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_PHYST_LOG(KLS_LOG_ERROR,
                      "Setting physical path status fail, because of looking for physical path{%u} fail.", uiPhyPathId);
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    // Setting the status it already has does nothing, so repeated reports of the same link state
    // write one event and not many.
    if (pstPhyPath->uiPhyPathState != uiStatus) {
        pstPhyPath->uiPhyPathState = uiStatus;
        // Any status other than active is logged and reported as failed.
        const bool bNormal = uiStatus == LPM_PHYPATH_STATUS_ACTIVE;
        LPM_PHYST_LOG(KLS_LOG_INFO, "physical path {%u} status become {%s}.", uiPhyPathId, bNormal ? "active" : "failed");
        if (pstPhyPath->pstArray != nullptr) {
            StatusEvent(pstPhyPath, bNormal);
        }
    }
    LPM_UnLockForArraysListRwLock();
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

// Does not take the state-sync lock itself. LPM_PMPhyPathAndDiskHoldOnHandleForActive holds it
// from its test of the status to the end of this call, so that no other holder can change the
// status in between. For example, link down 0 with QRV_PATH_ACTIVE sets the status to active, then
// the path states, then clears the link-down mark.
void LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(uint32_t uiPhyPathId, uint8_t ucLinkDown,
                                                        uint32_t uiPathState)
{
    LPM_INTF_PhyPathStatusSet(uiPhyPathId, ucLinkDown == 0 ? LPM_PHYPATH_STATUS_ACTIVE : LPM_PHYPATH_STATUS_FAILED);
    if (ucLinkDown != 0) {
        // The paths learn of the link first, so nothing picks them while their state changes.
        SyncLinkDown(uiPhyPathId, ucLinkDown);
        LPM_INTF_PhyPathSyncStateToLogicPath(uiPhyPathId, uiPathState);
        return;
    }
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_FAILBACK_RECOVER);
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_NOT_STEADY_RECOVER);
    LPM_INTF_PhyPathSyncStateToLogicPath(uiPhyPathId, uiPathState);
    // The reverse of the order for a lost link: the paths stay marked as down until their states
    // are set, so none is picked with its old state.
    SyncLinkDown(uiPhyPathId, ucLinkDown);
}

// Carries only the link-down mark to the logical paths; the status of the physical path and the
// states of its logical paths stay as they are.
void LPM_SynAllDiskLogicPathFlagForPhyPathstatusChange(uint32_t uiPhyPathId, uint8_t ucLinkDown)
{
    SyncLinkDown(uiPhyPathId, ucLinkDown);
    if (ucLinkDown == 0) {
        LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_FAILBACK_RECOVER);
        LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_NOT_STEADY_RECOVER);
    }
}

// Offers the state to each logical path found; LPM_PathSetStatusWithinPhypath decides whether the
// path takes it.
void LPM_INTF_PhyPathSyncStateToLogicPath(uint32_t uiPhyPathId, uint32_t uiPathState)
{
    ForEachPathWithId(uiPhyPathId, [&](LPM_PATH_T *pstPath) {
        LPM_PathSetStatusWithinPhypath(pstPath, uiPhyPathId, uiPathState);
        return true;
    });
}

// Leaves alone a path of another physical path, one in LUN fault, one still in its initial state,
// and one whose running check already belongs to the wanted state. So a path in
// QRV_PATH_FAILED_CHECKING ignores QRV_PATH_FAILED but does take QRV_PATH_ACTIVE.
void LPM_PathSetStatusWithinPhypath(LPM_PATH_T *pstPath, uint32_t uiPhyPathId, uint32_t uiPathState)
{
    // A LUN fault concerns this one LUN, so a change of the link must not overwrite the path's
    // state.
    if (pstPath->uiPathId != uiPhyPathId ||
        static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stLunState)) == QRV_PATH_LUN_STATE_FAULT) {
        return;
    }
    const uint32_t uiState = LPM_PathGetState(pstPath);
    if (uiState == QRV_PATH_INIT || (uiState == QRV_PATH_ACTIVE_CHECKING && uiPathState == QRV_PATH_ACTIVE) ||
        (uiState == QRV_PATH_FAILED_CHECKING && uiPathState == QRV_PATH_FAILED)) {
        return;
    }
    (void)LPM_INTF_PathSetState(pstPath, uiPathState, 0);
}

// Take this before the arrays-list lock, never while holding it: the status change made under this
// mutex acquires the list lock, and the opposite order could deadlock.
void LPM_INTF_PhyPathStateSyncLockGet()
{
    MPI_MutexEnter(LPM_GetPhypathStateSyncLock());
}

// To be called on every way out after the matching get, by the thread that took the mutex.
void LPM_INTF_PhyPathStateSyncLockPut()
{
    MPI_MutexLeave(LPM_GetPhypathStateSyncLock());
}

// Works out a status from the logical paths without storing it. One path that is active, or active
// and being checked, is enough for active and ends the walk; if none is found the answer stays
// failed.
uint32_t INTF_LPM_PhypathGetStatusByLogicPath(LPM_PHYPATH_T *pstPhyPath)
{
    uint32_t uiStatus = LPM_PHYPATH_STATUS_FAILED;
    ForEachPathWithId(pstPhyPath->uiPhyPathId, [&](LPM_PATH_T *pstPath) {
        const uint32_t uiState = LPM_PathGetState(pstPath);
        if (uiState == QRV_PATH_ACTIVE || uiState == QRV_PATH_ACTIVE_CHECKING) {
            uiStatus = LPM_PHYPATH_STATUS_ACTIVE;
            return false;
        }
        return true;
    });
    return uiStatus;
}

// Answers 1 only if another physical path of the array could take over and no disk of the array
// objects. The answer is a snapshot, since both locks are released before the return.
uint8_t LPM_INTF_PhyPathIsCanDisabled(LPM_ARRAY_T *pstArray, LPM_PHYPATH_T *pstPhyPath)
{
    if (pstArray == nullptr || pstPhyPath == nullptr) {
        LPM_PHYST_LOG(KLS_LOG_ERROR, "Invalid parameter");
        return 0;
    }
    bool bOther = false;
    LPM_ReadLockForArraysListRwLock();
    LPM_FOR_EACH(p, &pstArray->stPhyPathList) {
        auto *pstOther = USI_LIST_ENTRY(p, LPM_PHYPATH_T, stList);
        // The other path must be enabled and have the same shared-card flag. With paths 1 and 2 on
        // flag 0 and path 3 alone on flag 1, path 1 passes this test while path 2 is enabled, but
        // path 3 does not.
        bOther = bOther || (pstOther->uiPhyPathId != pstPhyPath->uiPhyPathId &&
                            pstOther->uiSharedCardFlag == pstPhyPath->uiSharedCardFlag &&
                            pstOther->bIsPhyPathEnable == 1);
    }
    LPM_UnLockForArraysListRwLock();
    if (!bOther) {
        LPM_PHYST_LOG(KLS_LOG_INFO, "Phypath{%u} can not be disable, because there is not another enable Phypath.",
                      pstPhyPath->uiPhyPathId);
        return 0;
    }
    uint8_t ucCan = 1;
    // The arrays-list lock was released before this one is taken, so the two are not nested here.
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(d, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(d, LPM_DISK_T, stList);
        // The first disk that needs this physical path settles the answer. An array without disks
        // has none to object and leaves it at 1.
        if (pstDisk->uiArrayId == pstArray->uiArrayId &&
            LPM_INTF_PathIsCanDisabled(pstDisk, pstPhyPath->uiPhyPathId) == 0) {
            ucCan = 0;
            break;
        }
    }
    LPM_UnLockForDisksListRwLock();
    return ucCan;
}

// ---- interface version and descriptions ---------------------------------------------------------------------------------

void LPM_UpdatePhypathDescriptionToAllPath(LPM_PHYPATH_T *pstPhyPath)
{
    ForEachPathWithId(pstPhyPath->uiPhyPathId, [&](LPM_PATH_T *pstPath) {
        // Both strings change under the path's spin lock, so a reader that takes the lock does not
        // see a half-copied text or a new frame with an old port location.
        MPI_SpinLockEnter(&pstPath->stPathLock);
        std::memcpy(pstPath->szFrameIdDesc, pstPhyPath->szFrameIdDesc, LPM_FRAME_DESC_LEN);
        // Each buffer has one byte beyond the copied length; ending the text there bounds it even
        // if the source fills the whole length.
        pstPath->szFrameIdDesc[LPM_FRAME_DESC_LEN] = '\0';
        std::memcpy(pstPath->szPortLocationDesc, pstPhyPath->szPortLocationDesc, LPM_PORT_LOCATION_DESC_LEN);
        pstPath->szPortLocationDesc[LPM_PORT_LOCATION_DESC_LEN] = '\0';
        MPI_SpinLockLeave(&pstPath->stPathLock);
        return true;
    });
}

// ---- probing tasks ----------------------------------------------------------------------------------------------------------

int32_t LPM_PingDetectActivePhyPath(LPM_PHYPATH_T *pstPhyPath)
{
    // The status may have changed since the task chose this physical path; a failed one is left to
    // LPM_PingDetectFailedPhyPath.
    if (pstPhyPath->uiPhyPathState != LPM_PHYPATH_STATUS_ACTIVE) {
        return LPM_PING_DONE;
    }
    MPI_REF_T stRef{};
    uint32_t uiState = QRV_PATH_ACTIVE;
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupWithStateById(pstPhyPath->uiPhyPathId, QRV_PATH_ACTIVE, 0, &stRef);
    if (pstPath == nullptr) {
        LPM_PHYST_LOG(KLS_LOG_DEBUG, "physical path{%u} is active, but all its logicapath is failed",
                      pstPhyPath->uiPhyPathId);
        // With no active logical path a failed one is probed instead, so the physical path does
        // not go untested. The state has to follow the choice, because it is handed on with the
        // inquiry.
        uiState = QRV_PATH_FAILED;
        pstPath = LPM_INTF_PathLookupWithStateById(pstPhyPath->uiPhyPathId, QRV_PATH_FAILED, 0, &stRef);
    }
    if (pstPath != nullptr) {
        LPM_PingSendInquiryToPath(pstPath, uiState);
        LPM_INTF_PathDeference(pstPath, &stRef);
    }
    return LPM_PING_DONE;
}

int32_t LPM_PingDetectFailedPhyPath(LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath->uiPhyPathState != LPM_PHYPATH_STATUS_FAILED) {
        return LPM_PING_DONE;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupWithStateById(pstPhyPath->uiPhyPathId, QRV_PATH_FAILED, 0, &stRef);
    if (pstPath == nullptr) {
        // The first search leaves out paths in LUN fault. Falling back to them still gives the
        // inquiry a way to the target when every failed path has that fault.
        pstPath = INTF_LPM_PathLookupFailedByPhyPathId(pstPhyPath->uiPhyPathId, &stRef);
        LPM_PHYST_LOG(KLS_LOG_DEBUG, "physical path{%u} has no failed path out of lun fault, found {%p}.",
                      pstPhyPath->uiPhyPathId, static_cast<void *>(pstPath));
    }
    if (pstPath == nullptr) {
        return LPM_PING_DONE;
    }
    LPM_PHYST_LOG(KLS_LOG_INFO, "physical path{%u} is fault, send inquiry cmd to detect it.", pstPhyPath->uiPhyPathId);
    LPM_PingSendInquiryToPath(pstPath, QRV_PATH_FAILED);
    LPM_INTF_PathDeference(pstPath, &stRef);
    return LPM_PING_DONE;
}

// Asks for the descriptions again while one of the three texts is empty, the interface version is
// above 2.2 and the tries are not used up. The count is only read here.
int32_t LPM_PingUpdatePhypathDescription(LPM_PHYPATH_T *pstPhyPath)
{
    const bool bComplete = pstPhyPath->szLocationName2[0] != '\0' && pstPhyPath->szFrameIdDesc[0] != '\0' &&
                           pstPhyPath->szPortLocationDesc[0] != '\0';
    const uint8_t ucMajor = pstPhyPath->aucIntfVersion[0];
    const uint8_t ucMinor = pstPhyPath->aucIntfVersion[1];
    // Versions up to and including 2.2 count as old: 1.9 and 2.2 are skipped, while 2.3 and 3.0 go
    // on.
    const bool bOld = ucMajor < 2 || (ucMajor == 2 && ucMinor <= 2);
    if (bComplete || bOld || pstPhyPath->uiDescInquiryTryCount > LPM_DESC_TRY_MAX) {
        return LPM_PING_DONE;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = UsablePathOf(pstPhyPath->uiPhyPathId, &stRef);
    if (pstPath == nullptr) {
        return LPM_PING_DONE;
    }
    LPM_PHYST_LOG(KLS_LOG_DEBUG, "Ping update phypath {%u} inqure try {%d} times.", pstPhyPath->uiPhyPathId,
                  pstPhyPath->uiDescInquiryTryCount);
    // A path may have no vendor driver, or one without this routine; then nothing is sent and the
    // texts stay as they are.
    if (pstPath->pstVendorDriver != nullptr && pstPath->pstVendorDriver->AsyncReportPhypathDescription != nullptr) {
        pstPath->pstVendorDriver->AsyncReportPhypathDescription(pstPath);
    }
    LPM_INTF_PathDeference(pstPath, &stRef);
    return LPM_PING_DONE;
}
