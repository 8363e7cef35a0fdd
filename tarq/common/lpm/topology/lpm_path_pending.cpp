// Least forms of the services the path code calls from parts that are not built yet: no path
// manager work queue, no commands, no vlun manager, no load-balance policy.
#include <cstring>

#include "lpm_codestream.h"
#include "khost/context.h"
#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_path_pending.h"
#include "lpm_pending.h"

// Supplies fixed answers, initial state and simple dispatch for the path code. The vlun queries
// report no disks and the vhba command fails. Attaching a physical path resets its reliability
// fields, and the vendor calls forward to hooks in the path's driver table, where a missing hook
// is a failure for the two report calls but success for the cluster call.
#define LPM_PATH_PENDING_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 64, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Only the count is written, so puiCount must be valid; the disk buffer and the reference object
// stay untouched. The caller has no disk to release.
void VLM_INTF_GetAllUsefulDisk(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, uint32_t uiRoom,
                               uint32_t *puiCount, MPI_REF_T *pstRef)
{
    (void)pstVLun;
    (void)ppstDisks;
    (void)uiRoom;
    (void)pstRef;
    *puiCount = 0;
}

void VLM_INTF_GetAllMemberDisk(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, uint32_t uiRoom,
                               uint32_t *puiCount, MPI_REF_T *pstRef)
{
    VLM_INTF_GetAllUsefulDisk(pstVLun, ppstDisks, uiRoom, puiCount, pstRef);
}

MPI_RESULT_E INTF_VLM_ExecuteForVhbaVlun(VLM_VLUN_T *pstVLun, uint32_t uiCommand, uint64_t ullArg)
{
    (void)uiCommand;
    (void)ullArg;
    LPM_PATH_PENDING_LOG(KLS_LOG_WARN, "get vhba hook fun fail. {%p}", static_cast<void *>(pstVLun));
    return MPI_RET_FAIL;
}

int32_t LPM_ReliabilityGetFailbackTime()
{
    return 0;
}

MPI_RESULT_E LPM_INTF_ReliabilityPhyPathAttachAlloc(LPM_PHYPATH_T *pstPhyPath)
{
    // The lock comes first because it is the one step whose failure is reported. On failure the
    // remaining fields keep their old contents, so the physical path must not be used.
    const MPI_RESULT_E eRet = MPI_SpinLockInitialize(&pstPhyPath->stReliabilityLock);
    if (eRet != MPI_RET_OK) {
        LPM_PATH_PENDING_LOG(KLS_LOG_ERROR, "init spinlock fail.");
        return eRet;
    }
    std::memset(pstPhyPath->auiReliabilityWords, 0, sizeof(pstPhyPath->auiReliabilityWords));
    pstPhyPath->uiPhyPathFailedCount = 0;
    pstPhyPath->bFailedMark = 0;
    pstPhyPath->bFirstDelaySample = 1;
    (void)MPI_AtomicInitialize(&pstPhyPath->stBusyPathNum);
    USI_ListInit(&pstPhyPath->stReliabilityList);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPhyPathIoState);
    // Each atomic is initialised before it is set; the initialise call must stay ahead of the
    // starting value.
    MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPhyPathDetectStartType);
    MPI_AtomicSet(&pstPhyPath->stPhyPathDetectStartType, 20);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPathCheckStep);
    MPI_AtomicSet(&pstPhyPath->stPathCheckStep, 100);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPathCheckStepShow);
    MPI_AtomicSet(&pstPhyPath->stPathCheckStepShow, 100);
    (void)MPI_AtomicInitialize(&pstPhyPath->stLinkErrorDetectSuccessCount);
    for (LPM_DELAY_STAT_T &stStat : pstPhyPath->astDelayStat) {
        // The third member starts with all bits set, so zeroing the array would not give the same
        // starting state.
        stStat = {0, 0, ~0ULL};
    }
    pstPhyPath->ullDelayStatEnd = 0;
    return MPI_RET_OK;
}

void LPM_INTF_ReliabilityPhyPathDetachFree() {}

MPI_RESULT_E LPM_VdsPathExtInquiry(LPM_PATH_T *pstPath)
{
    // Tests run from the path to the driver to the hook, so each pointer is checked before it is
    // followed.
    if (pstPath == nullptr || pstPath->pstVendorDriver == nullptr ||
        pstPath->pstVendorDriver->ReportPathSundryInfo == nullptr) {
        return MPI_RET_FAIL;
    }
    return pstPath->pstVendorDriver->ReportPathSundryInfo(pstPath);
}

MPI_RESULT_E LPM_VdsPathSpecialAttr(LPM_PATH_T *pstPath, uint32_t *puiPriority)
{
    // The output pointer is checked here as well, so the hook is not entered without a place for
    // the priority.
    if (pstPath == nullptr || pstPath->pstVendorDriver == nullptr || puiPriority == nullptr ||
        pstPath->pstVendorDriver->ReportPhypathSpecialAttr == nullptr) {
        return MPI_RET_FAIL;
    }
    return pstPath->pstVendorDriver->ReportPhypathSpecialAttr(pstPath, puiPriority);
}

MPI_RESULT_E LPM_VdsPathClusterNewPath(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr || pstPath->pstVendorDriver == nullptr ||
        pstPath->pstVendorDriver->HandleClusterForNewPath == nullptr) {
        // Having no hook means there is nothing to do for a new path, so this counts as success,
        // and a null path does too.
        return MPI_RET_OK;
    }
    return pstPath->pstVendorDriver->HandleClusterForNewPath(pstPath);
}
