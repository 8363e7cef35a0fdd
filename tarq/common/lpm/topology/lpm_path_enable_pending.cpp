// Least forms of the physical path status setters, the host information command and the
// reliability hooks that path enabling calls, and the probing task intervals: the status is kept
// on the physical path, the hooks do nothing a driver without I/O would need.
#include <atomic>

#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_path_enable.h"
#include "lpm_phypath.h"

namespace {

std::atomic<uint32_t> g_auiPingInterval[LPM_PING_TASKS];

}  // namespace

uint32_t INTF_LPM_PhypathGetStatusByLogicPath(LPM_PHYPATH_T *pstPhyPath)
{
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupGoodById(pstPhyPath->uiPhyPathId, &stRef);
    if (pstPath == nullptr) {
        return LPM_PHYPATH_STATUS_FAILED;
    }
    LPM_INTF_PathDeference(pstPath, &stRef);
    return LPM_PHYPATH_STATUS_ACTIVE;
}

uint8_t LPM_INTF_PhyPathIsCanDisabled(LPM_ARRAY_T *pstArray, LPM_PHYPATH_T *pstPhyPath)
{
    (void)pstArray;
    LPM_DISK_MEM_T *pstMem = nullptr;
    if (LPM_DiskMemGet(&pstMem) != MPI_RET_OK || pstMem == nullptr || pstMem->ppstBuffer == nullptr) {
        if (pstMem != nullptr) {
            LPM_INTF_DiskMemPut(pstMem);
        }
        return 0;
    }
    LPM_DISK_T **ppstDisks = pstMem->ppstBuffer;
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_DisksLookupAll(ppstDisks, LPM_DISK_MEM_BUF_DISKS, &uiCount, &stRef);
    uint8_t ucCan = 1;
    for (uint32_t i = 0; i < uiCount; ++i) {
        if (ucCan == 1 && LPM_INTF_PathIsCanDisabled(ppstDisks[i], pstPhyPath->uiPhyPathId) == 0) {
            ucCan = 0;
        }
        LPM_INTF_DiskDeference(ppstDisks[i], &stRef);
    }
    LPM_INTF_DiskMemPut(pstMem);
    return ucCan;
}

void LPM_INTF_PhyPathStatusSet(uint32_t uiPhyPathId, uint32_t uiStatus)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    pstPhyPath->uiPhyPathState = uiStatus;
    LPM_UnLockForArraysListRwLock();
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

void LPM_INTF_PhyPathSyncStateToLogicPath(uint32_t uiPhyPathId, uint32_t uiState)
{
    (void)uiPhyPathId;
    (void)uiState;
}

void LPM_INTF_ReliabilityEnableStartCodeStream(LPM_PHYPATH_T *pstPhyPath, uint8_t ucEnable)
{
    (void)pstPhyPath;
    (void)ucEnable;
}

void LPM_INTF_ReliabilityReportCurrTpgStartDuration(uint32_t uiPhyPathId)
{
    (void)uiPhyPathId;
}

void LPM_PingSetTaskInterval(uint32_t uiTask, uint32_t uiMs)
{
    if (uiTask < LPM_PING_TASKS) {
        g_auiPingInterval[uiTask] = uiMs;
    }
}

uint32_t LPM_PingGetTaskInterval(uint32_t uiTask)
{
    return uiTask < LPM_PING_TASKS ? g_auiPingInterval[uiTask].load() : 0;
}
