// Limits of the topology: vluns, arrays in use, paths per disk and per TPG. A path
// over a limit is parked (not attached, not dropped) and offered again, 90 seconds later, each
// time the topology shrinks.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "vlm_vlun.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_pm.h"
#include "lpm_tpg.h"
#include "mpi_mem.h"

#define LPM_LIMIT_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 54, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
#define LPM_PM_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 63, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Called for a path that would bring one more array into use. Comparing with the limit less one
// refuses as soon as the limit is reached: the last free place is still given, the next path is
// turned away. MPI_RET_OK means not refused.
MPI_RESULT_E ArrayCountRefuses(LPM_PATH_T *pstPath)
{
    const uint32_t uiArrays = LPM_PMGetValidArrayNumber();
    if (uiArrays > LPM_SPEC_MAX_ARRAYS - 1) {
        LPM_LIMIT_LOG(KLS_LOG_ERROR, "attach path{%p} exceed specification of max array num{%d} with arraynum{%u}.",
                      static_cast<void *>(pstPath), static_cast<int32_t>(LPM_SPEC_MAX_ARRAYS), uiArrays);
        // The type stays on the path so that INTF_LPM_GetSpecificationInfo can report which limit
        // keeps it parked.
        pstPath->uiOverSpecType = LPM_OVER_SPEC_ARRAY;
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

}  // namespace

MPI_RESULT_E LPM_PMPathNumSpecificationVlunCountCheck(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = VLM_INTF_LookupVlunBySn(pstPath->aucSn, LPM_DISK_SN_LEN, &stRef);
    const int32_t iCount = INTF_VLM_GetVlunCount();
    // A vlun with this serial exists already, so the path adds none and passes however high the
    // count is. The reference served only for this test.
    if (pstVLun != nullptr) {
        INTF_VLM_VLunDeference(pstVLun);
        return MPI_RET_OK;
    }
    // The count is signed, so the limit is cast to match; otherwise the comparison would be done
    // unsigned.
    if (iCount > static_cast<int32_t>(LPM_SPEC_MAX_VLUNS - 1)) {
        LPM_LIMIT_LOG(KLS_LOG_ERROR, "attach path{%p} exceed specification of max disk num{%d} with disknum{%llu}.",
                      static_cast<void *>(pstPath), static_cast<int32_t>(LPM_SPEC_MAX_VLUNS),
                      static_cast<unsigned long long>(iCount));
        pstPath->uiOverSpecType = LPM_OVER_SPEC_VLUN;
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_PMPathNumSpecificationArrayCountCheck(LPM_PATH_T *pstPath)
{
    // Zero-filled and one byte longer than the serial, so a serial that uses its full length is
    // still terminated.
    char acKey[LPM_ARRAY_SN_LEN + 1] = {};
    // The WWN stands in as the key when the device is marked as Qgw or has no serial; otherwise
    // the serial is used.
    if (pstPath->bIsQgwDevice == 1 || pstPath->aucArraySn[0] == '\0') {
        std::memcpy(acKey, pstPath->aucArrayWWN, LPM_ARRAY_WWN_LEN);
    } else {
        std::memcpy(acKey, pstPath->aucArraySn, LPM_ARRAY_SN_LEN);
    }
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(acKey, &stRef);
    if (pstArray == nullptr) {
        return ArrayCountRefuses(pstPath);
    }
    // An array that is known but not in use would newly count as in use, so it has to pass the
    // limit just like an unknown one.
    const bool bInUse = LPM_PMGetIfArrayValid(pstArray) != 0;
    LPM_ArrayDeference(pstArray, &stRef);
    return bInUse ? MPI_RET_OK : ArrayCountRefuses(pstPath);
}

// Checks the vlun limit first. A path to a disk not yet known is then held against the array limit
// only, and one to a known disk against the path limits of that disk and its TPG. The first limit
// hit sets uiOverSpecType and ends the check.
MPI_RESULT_E LPM_PMPathNumSpecificationCheck(LPM_PATH_T *pstPath)
{
    if (LPM_PMPathNumSpecificationVlunCountCheck(pstPath) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    MPI_REF_T stDiskRef{};
    LPM_DISK_T *pstDisk = nullptr;
    (void)LPM_INTF_DiskLookupByPath(pstPath, &stDiskRef, &pstDisk);
    if (pstDisk == nullptr) {
        return LPM_PMPathNumSpecificationArrayCountCheck(pstPath);
    }
    if (pstDisk->uiNumOfPaths > LPM_SPEC_MAX_PATHS_PER_DISK - 1) {
        LPM_LIMIT_LOG(KLS_LOG_ERROR, "attach path{%p} exceed specification of max path num{%d} per disk with pathnum{%u}.",
                      static_cast<void *>(pstPath), static_cast<int32_t>(LPM_SPEC_MAX_PATHS_PER_DISK),
                      pstDisk->uiNumOfPaths);
        pstPath->uiOverSpecType = LPM_OVER_SPEC_DISK_PATH;
        LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
        return MPI_RET_FAIL;
    }
    MPI_REF_T stTpgRef{};
    // The disk lock is needed just for the lookup; after that the reference keeps the TPG.
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    LPM_TPG_T *pstTpg = LPM_INTF_TpgLookupByIdOfDisk(pstDisk, pstPath->uiTpgId, &stTpgRef);
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    MPI_RESULT_E eRet = MPI_RET_OK;
    // No TPG with this id on the disk means the path would be its first, so there is nothing to
    // count.
    if (pstTpg != nullptr) {
        if (pstTpg->uiNumOfPaths > LPM_SPEC_MAX_PATHS_PER_TPG - 1) {
            LPM_LIMIT_LOG(KLS_LOG_ERROR, "attach path{%p} exceed specification of max path num{%u} per tpg with pathnum{%u}.",
                          static_cast<void *>(pstPath), LPM_SPEC_MAX_PATHS_PER_TPG, pstTpg->uiNumOfPaths);
            pstPath->uiOverSpecType = LPM_OVER_SPEC_TPG_PATH;
            eRet = MPI_RET_FAIL;
        }
        LPM_INTF_TpgDeference(pstTpg, &stTpgRef);
    }
    LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
    return eRet;
}

void LPM_PMRetryAttachMgtWq()
{
    // Nothing is parked while the path manager has not started.
    USI_WORKQUEUE_T *pstQueue = INTF_LPM_GetPathManagerWkq();
    if (pstQueue == nullptr) {
        return;
    }
    LPM_MutexEnterForPathOverSpecificationListMutex();
    // Read under the list's mutex, because the count changes together with the list.
    const uint64_t ullParked = LPM_GetPathOverSpecificationCount();
    LPM_MutexExitForPathOverSpecificationListMutex();
    if (ullParked == 0) {
        return;
    }
    // GFP_ATOMIC keeps this allocation from sleeping. If it fails nothing is queued, and the
    // parked paths wait for the next call.
    auto *pstWork = static_cast<USI_SELF_FREE_WORK_T *>(MPI_ZMemAlloc(sizeof(USI_SELF_FREE_WORK_T), kh::GFP_ATOMIC));
    if (pstWork == nullptr) {
        LPM_PM_LOG(KLS_LOG_ERROR, "alloc work context mem for work fail");
        return;
    }
    // The queue runs USI_INTF_ExecuteAndFreeWork, which gets the whole record and through this
    // pointer finds the routine to run; the record must not be used here once it is scheduled.
    pstWork->pfnInnerRoutine = LPM_PMRetryAttachWkRoutine;
    INTF_USI_SetWork(&pstWork->stWork, 0, 0, pstWork, USI_INTF_ExecuteAndFreeWork);
    pstWork->stWork.iHeadFlag = 1;
    INTF_USI_WorkQueueSchedule(pstQueue, &pstWork->stWork);
}

void LPM_PMRetryAttachWkRoutine(void *pArg)
{
    (void)pArg;
    LPM_INTF_PMPathAttachOverSpecification();
}

// Makes one pass over the parked paths. They are moved to a private list first, so a path parked
// again by the second loop isn't met twice in this pass, and the mutex isn't held while attaches
// are queued.
void LPM_INTF_PMPathAttachOverSpecification()
{
    USI_LIST_T stPrivate;
    USI_ListInit(&stPrivate);
    LPM_MutexEnterForPathOverSpecificationListMutex();
    USI_LIST_T *pstHead = LPM_GetPathOverSpecificationList();
    while (pstHead->pstNext != pstHead) {
        USI_LIST_T *pos = pstHead->pstNext;
        USI_ListDelInit(pos);
        USI_ListAddTail(pos, &stPrivate);
        LPM_DecreasePathOverSpecificationCount();
    }
    LPM_MutexExitForPathOverSpecificationListMutex();
    while (stPrivate.pstNext != &stPrivate) {
        LPM_PATH_T *pstPath = USI_LIST_ENTRY(stPrivate.pstNext, LPM_PATH_T, stTpgList);
        // Counted as a retry while the path is out of the parked list, so that the reported total
        // still includes it.
        MPI_AtomicInc(LPM_GetPathOverSpecificationRetryCount());
        // The node has to be free before the attach is queued, as the same node later links the
        // path into its TPG.
        USI_ListDelInit(&pstPath->stTpgList);
        if (LPM_INTF_PMOverSpecificationPathHookAttach(pstPath) != MPI_RET_OK) {
            // It stays parked, still attachable by a later pass.
            MPI_AtomicSet(&pstPath->stPathState, QRV_PATH_INIT);
            LPM_MutexEnterForPathOverSpecificationListMutex();
            USI_ListAddTail(&pstPath->stTpgList, LPM_GetPathOverSpecificationList());
            // Moves the path from the retry count back to the parked count. With three parked and
            // one failing, the parked count goes from 3 to 0 to 1 and the retry count from 0 to 3
            // to 2, so the sum is 3 again.
            LPM_DecAtomicforPathOverSpecificationRetryCount();
            LPM_IncreasePathOverSpecificationCount();
            LPM_MutexExitForPathOverSpecificationListMutex();
        }
    }
}

// MPI_RET_OK means the delayed attach was queued, not that the path is attached.
MPI_RESULT_E LPM_INTF_PMOverSpecificationPathHookAttach(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        LPM_LIMIT_LOG(KLS_LOG_ERROR, "(LPM_EVENT) Path from PIA is NULL.");
        return MPI_RET_INVALID_PARAM;
    }
    if (LPM_PMPathQueueAttachDelayed(pstPath, LPM_OVER_SPEC_ATTACH_DELAY_MS) != MPI_RET_OK) {
        LPM_LIMIT_LOG(KLS_LOG_ERROR, "(LPM_EVENT) Alloc work for attach path {0x%p} fail.", static_cast<void *>(pstPath));
        // The caller in the retry pass sets the state back to QRV_PATH_INIT when it parks the path
        // again.
        MPI_AtomicSet(&pstPath->stPathState, QRV_PATH_REMOVING);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// The total covers parked and retried paths, while the kinds come from the parked list alone: two
// parked and one in retry give 3, with kinds from the two. Kinds are only ever set to 1 here, so
// the caller has to pass a cleared record.
void INTF_LPM_GetSpecificationInfo(VXIOC_DATA_PATH_SPEC_ST *pstInfo)
{
    const auto ullRetry = static_cast<uint64_t>(MPI_AtomicRead(LPM_GetPathOverSpecificationRetryCount()));
    const uint64_t ullTotal = LPM_GetPathOverSpecificationCount() + ullRetry;
    pstInfo->ullOverSpecPaths = ullTotal;
    LPM_MutexEnterForPathOverSpecificationListMutex();
    USI_LIST_T *pstHead = LPM_GetPathOverSpecificationList();
    for (USI_LIST_T *pos = pstHead->pstNext; pos != pstHead; pos = pos->pstNext) {
        const uint32_t uiType = USI_LIST_ENTRY(pos, LPM_PATH_T, stTpgList)->uiOverSpecType;
        // Keeps a type beyond the array from being written outside it.
        if (uiType < sizeof(pstInfo->aucOverSpecKind)) {
            pstInfo->aucOverSpecKind[uiType] = 1;
        }
    }
    LPM_MutexExitForPathOverSpecificationListMutex();
    if (ullTotal != 0) {
        LPM_PM_LOG(KLS_LOG_INFO,
                   "The overspecification path count is{%llu}. Retry count is {%llu}.Overspecification type: disk{%d}, "
                   "array{%d}, disk path{%d}, tpg path{%d}.",
                   static_cast<unsigned long long>(ullTotal), static_cast<unsigned long long>(ullRetry),
                   pstInfo->aucOverSpecKind[1], pstInfo->aucOverSpecKind[2], pstInfo->aucOverSpecKind[3], pstInfo->aucOverSpecKind[5]);
    }
}
