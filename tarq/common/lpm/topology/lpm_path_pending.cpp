// Least forms of the path walks by id, the physical path status setters, the probing task
// table and the command, load-balance and reliability hooks that path enabling calls: the
// walks go through the topology itself, the hooks do nothing a driver without I/O would need.
#include <atomic>

#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path_enable.h"
#include "lpm_pending.h"

namespace {

#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

constexpr uint64_t LPM_PHYPATH_REMOVE_DELAY_DEFAULT = 28800;

uint64_t g_ullLPMPypathRemoveDelayTime = LPM_PHYPATH_REMOVE_DELAY_DEFAULT;
std::atomic<uint32_t> g_auiPingTimeCount[LPM_PING_TASKS];
std::atomic<uint32_t> g_auiPingInterval[LPM_PING_TASKS];

bool PathEnterable(LPM_PATH_T *pstPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState)) != QRV_PATH_REMOVING &&
           MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) != 0;
}

// The disk's first path with the id, entered; the caller holds the disk's read lock.
LPM_PATH_T *FindPathOfDiskLocked(LPM_DISK_T *pstDisk, uint32_t uiPathId)
{
    for (USI_LIST_T &stHead : pstDisk->astTpgPathList) {
        LPM_FOR_EACH(pos, &stHead) {
            auto *pstPath = USI_LIST_ENTRY(pos, LPM_PATH_T, stDiskList);
            if (pstPath->uiPathId == uiPathId && PathEnterable(pstPath)) {
                return pstPath;
            }
        }
    }
    return nullptr;
}

}  // namespace

LPM_PATH_T *LPM_INTF_PathLookupByIdOfDisk(LPM_DISK_T *pstDisk, uint32_t uiPathId, MPI_REF_T *pstRef)
{
    if (pstDisk == nullptr) {
        return nullptr;
    }
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    LPM_PATH_T *pstPath = FindPathOfDiskLocked(pstDisk, uiPathId);
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    if (pstPath != nullptr && pstRef != nullptr) {
        MPI_Ref_GetItem(pstRef);
    }
    return pstPath;
}

void LPM_INTF_PathsLookupById(uint32_t uiPathId, LPM_PATH_T **ppstPaths, uint32_t uiMax,
                              uint32_t *puiCount, MPI_REF_T *pstRef)
{
    uint32_t uiCount = 0;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        if (uiCount >= uiMax) {
            break;
        }
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        LPM_PATH_T *pstPath = FindPathOfDiskLocked(pstDisk, uiPathId);
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
        if (pstPath != nullptr) {
            if (pstRef != nullptr) {
                MPI_Ref_GetItem(pstRef);
            }
            ppstPaths[uiCount++] = pstPath;
        }
    }
    LPM_UnLockForDisksListRwLock();
    *puiCount = uiCount;
}

void LPM_INTF_PhyPathDeference(LPM_PHYPATH_T *pstPhyPath, MPI_REF_T *pstRef)
{
    if (pstPhyPath == nullptr) {
        return;
    }
    MPI_DiyRemoveLockRelease(&pstPhyPath->stRemoveLock);
    if (pstRef != nullptr) {
        MPI_Ref_PutItem(pstRef->uiSno);
    }
}

uint32_t INTF_LPM_PhypathGetStatusByLogicPath(LPM_PHYPATH_T *pstPhyPath)
{
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    uint32_t uiStatus = LPM_PHYPATH_STATUS_FAILED;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        for (USI_LIST_T &stHead : pstDisk->astTpgPathList) {
            LPM_FOR_EACH(p, &stHead) {
                auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stDiskList);
                if (pstPath->uiPathId == pstPhyPath->uiPhyPathId && LPM_PathIsGood(pstPath)) {
                    uiStatus = LPM_PHYPATH_STATUS_ACTIVE;
                }
            }
        }
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForDisksListRwLock();
    // A physical path that carries no logical path keeps its own status.
    return uiDisks == 0 ? pstPhyPath->uiPhyPathState : uiStatus;
}

uint8_t LPM_INTF_PhyPathIsCanDisabled(LPM_ARRAY_T *pstArray, LPM_PHYPATH_T *pstPhyPath)
{
    (void)pstArray;
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_DISK_MEM_T *pstMem = nullptr;
    if (LPM_DiskMemGet(&pstMem) != MPI_RET_OK || pstMem == nullptr) {
        return 0;
    }
    LPM_DISK_T **ppstDisks = pstMem->ppstBuffer;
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
    LPM_INTF_PhyPathDeference(pstPhyPath, &stRef);
}

void LPM_INTF_PhyPathSyncStateToLogicPath(uint32_t uiPhyPathId, uint32_t uiState)
{
    (void)uiPhyPathId;
    (void)uiState;
}

uint64_t LPM_GetPypathRemoveDelayTime()
{
    return g_ullLPMPypathRemoveDelayTime;
}

void LPM_SetPypathRemoveDelayTime(uint64_t ullSeconds)
{
    g_ullLPMPypathRemoveDelayTime = ullSeconds;
}

uint8_t LPM_INTF_CmdHostInfoSend(LPM_PATH_T *pstPath, uint8_t ucRetry)
{
    (void)pstPath;
    (void)ucRetry;
    return 0;
}

void INTF_LPM_LbSelectOptimalPathSet(LPM_DISK_T *pstDisk, uint32_t uiAll, uint8_t ucFlag)
{
    (void)pstDisk;
    (void)uiAll;
    (void)ucFlag;
}

void LPM_INTF_ReliabilityEnableStartCodeStream(LPM_PHYPATH_T *pstPhyPath, uint8_t ucEnable)
{
    (void)pstPhyPath;
    (void)ucEnable;
}

uint32_t LPM_INTF_ReliabilityUpdateRecoverTime(uint32_t uiPhyPathId)
{
    (void)uiPhyPathId;
    return 10;
}

void LPM_INTF_ReliabilityReportCurrTpgStartDuration(uint32_t uiPhyPathId)
{
    (void)uiPhyPathId;
}

void LPM_INTF_PingSetTaskTimeCount(uint32_t uiTask, uint32_t uiMs)
{
    if (uiTask < LPM_PING_TASKS) {
        g_auiPingTimeCount[uiTask] = uiMs;
    }
}

uint32_t LPM_PingGetTaskTimeCount(uint32_t uiTask)
{
    return uiTask < LPM_PING_TASKS ? g_auiPingTimeCount[uiTask].load() : 0;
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
