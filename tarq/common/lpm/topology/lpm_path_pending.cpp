// Least forms of the services the path code calls from parts that are not built yet: no path
// manager work queue, no commands, no vlun manager, no load-balance policy; the probing
// scheduler keeps only each task's next due time.
#include <atomic>
#include <cstring>

#include "khost/context.h"
#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_path_pending.h"
#include "lpm_pending.h"

#define LPM_PATH_PENDING_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 64, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_PING_MIN_TIME_MS = 100;

struct LPM_PING_TASK_TIME_T {
    uint32_t uiTaskId;
    std::atomic<uint32_t> uiTimeCount;
    std::atomic<uint8_t> ucNeedUpdate;
};

// The probing tasks' rows with their default intervals as the first due time.
LPM_PING_TASK_TIME_T g_astPingTaskTime[] = {
    {1, {60000}, {0}},    {2, {11000}, {0}},   {3, {10000}, {0}},     {5, {600000}, {0}},
    {6, {10000}, {0}},    {9, {600000}, {0}},  {10, {70000}, {0}},    {11, {60000}, {0}},
    {12, {600000}, {0}},  {20, {60000}, {0}},  {24, {61000}, {0}},    {25, {60000}, {0}},
    {33, {60000}, {0}},   {34, {3600000}, {0}}, {39, {86400000}, {0}}, {43, {10000}, {0}},
};

LPM_PING_TASK_TIME_T *PingTask(uint32_t uiTaskId)
{
    for (LPM_PING_TASK_TIME_T &stTask : g_astPingTaskTime) {
        if (stTask.uiTaskId == uiTaskId) {
            return &stTask;
        }
    }
    return nullptr;
}

}  // namespace

MPI_RESULT_E LPM_PMPathEnableSet(LPM_PATH_T *pstPath, uint8_t ucEnable)
{
    if (pstPath == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_SpinLockEnter(&pstPath->stPathLock);
    pstPath->bIsPathEnable = ucEnable;
    MPI_SpinLockLeave(&pstPath->stPathLock);
    return MPI_RET_OK;
}

void INTF_LPM_LbSelectOptimalPathSet(LPM_DISK_T *pstDisk, uint32_t uiMode, uint8_t ucFlag)
{
    LPM_PATH_PENDING_LOG(KLS_LOG_DEBUG, "select the path set of disk {%u} again, mode {%u}, flag {%u}.",
                         pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID, uiMode, ucFlag);
}

// Every name finds the one least policy, whose operations all succeed and choose nothing.
LBS_DRIVER_T *LPM_LoadBalanceDriverLookup(const char *pcName)
{
    static LBS_DRIVER_T s_stLeastPolicy = {0, "min-queue-depth", nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    (void)pcName;
    return &s_stLeastPolicy;
}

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

MPI_RESULT_E LPM_INTF_PingSetTaskTimeCount(uint32_t uiTaskId, uint32_t uiMs)
{
    LPM_PING_TASK_TIME_T *pstTask = PingTask(uiTaskId);
    if (pstTask == nullptr) {
        return MPI_RET_FAIL;
    }
    pstTask->uiTimeCount.store(uiMs == 0 ? LPM_PING_MIN_TIME_MS : uiMs);
    pstTask->ucNeedUpdate.store(0);
    return MPI_RET_OK;
}

void LPM_INTF_PingNeedUpdateTaskTime(uint32_t uiTaskId)
{
    LPM_PING_TASK_TIME_T *pstTask = PingTask(uiTaskId);
    if (pstTask != nullptr) {
        pstTask->ucNeedUpdate.store(1);
    }
}

bool LPM_INTF_PingGetTaskTime(uint32_t uiTaskId, uint32_t *puiMs, uint8_t *pucNeedUpdate)
{
    LPM_PING_TASK_TIME_T *pstTask = PingTask(uiTaskId);
    if (pstTask == nullptr) {
        return false;
    }
    if (puiMs != nullptr) {
        *puiMs = pstTask->uiTimeCount.load();
    }
    if (pucNeedUpdate != nullptr) {
        *pucNeedUpdate = pstTask->ucNeedUpdate.load();
    }
    return true;
}

void LPM_INTF_PingResetTaskTimes()
{
    for (LPM_PING_TASK_TIME_T &stTask : g_astPingTaskTime) {
        stTask.uiTimeCount.store(0);
        stTask.ucNeedUpdate.store(0);
    }
}

MPI_RESULT_E LPM_PingPath(LPM_PATH_T *pstPath, LPM_PING_DONE_T pfnDone)
{
    (void)pstPath;
    (void)pfnDone;
    return MPI_RET_NO_MEMORY;
}

void LPM_ValidatePath(LPM_PATH_T *pstPath)
{
    (void)pstPath;
}

uint32_t LPM_GetCpuNum()
{
    const uint32_t uiCpus = kh::num_possible_cpus();
    return uiCpus == 0 ? 1 : uiCpus;
}

int32_t LPM_ReliabilityGetFailbackTime()
{
    return 0;
}

void LPM_INTF_ReliabilityPathStateDataClear(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        return;
    }
    MPI_AtomicSet(&pstPath->stPathReliabilityData.stCmdSuccessCount, 0);
    MPI_AtomicSet(&pstPath->stPathReliabilityData.stCmdBusyCount, 0);
    MPI_AtomicSet(&pstPath->stPathReliabilityData.stCmdTimeoutCount, 0);
    MPI_AtomicSet(&pstPath->stPathReliabilityData.stCmdUnknownErrorCount, 0);
}

MPI_RESULT_E LPM_INTF_ReliabilityPhyPathAttachAlloc(LPM_PHYPATH_T *pstPhyPath)
{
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
    MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPhyPathDetectStartType);
    MPI_AtomicSet(&pstPhyPath->stPhyPathDetectStartType, 20);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPathCheckStep);
    MPI_AtomicSet(&pstPhyPath->stPathCheckStep, 100);
    (void)MPI_AtomicInitialize(&pstPhyPath->stPathCheckStepShow);
    MPI_AtomicSet(&pstPhyPath->stPathCheckStepShow, 100);
    (void)MPI_AtomicInitialize(&pstPhyPath->stLinkErrorDetectSuccessCount);
    for (LPM_DELAY_STAT_T &stStat : pstPhyPath->astDelayStat) {
        stStat = {0, 0, ~0ULL};
    }
    pstPhyPath->ullDelayStatEnd = 0;
    return MPI_RET_OK;
}

void LPM_INTF_ReliabilityPhyPathDetachFree() {}

void LPM_INTF_ReliabilityPhyPathNotSteadyStart(LPM_PHYPATH_T *pstPhyPath)
{
    (void)pstPhyPath;
}

uint32_t LPM_INTF_ReliabilityPhyPathFailProcess(LPM_PHYPATH_T *pstPhyPath)
{
    pstPhyPath->uiPhyPathFailedCount += 1;
    pstPhyPath->bFailedMark = 1;
    return pstPhyPath->uiPhyPathFailedCount;
}

void LPM_INTF_ReliabilityClearPhyPathIoStatus(uint32_t uiPhyPathId, uint32_t uiMode)
{
    (void)uiPhyPathId;
    (void)uiMode;
}

void LPM_INTF_ReliabilityPhyPathDetachProcess(LPM_PHYPATH_T *pstPhyPath)
{
    (void)pstPhyPath;
}

void LPM_INTF_HoldOnPathAttach(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
}

void INTF_LPM_AsyncInquireUnitData(LPM_PATH_T *pstPath)
{
    (void)pstPath;
}

void INTF_LPM_AlignmentAttach(LPM_PATH_T *pstPath)
{
    (void)pstPath;
}

void LPM_ArrayFirstSetCapabitity(LPM_ARRAY_T *pstArray, LPM_PATH_T *pstPath)
{
    (void)pstArray;
    (void)pstPath;
}

MPI_RESULT_E LPM_VdsPathExtInquiry(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr || pstPath->pstVendorDriver == nullptr ||
        pstPath->pstVendorDriver->ReportPathSundryInfo == nullptr) {
        return MPI_RET_FAIL;
    }
    return pstPath->pstVendorDriver->ReportPathSundryInfo(pstPath);
}

MPI_RESULT_E LPM_VdsPathSpecialAttr(LPM_PATH_T *pstPath, uint32_t *puiPriority)
{
    if (pstPath == nullptr || pstPath->pstVendorDriver == nullptr ||
        pstPath->pstVendorDriver->ReportPhypathSpecialAttr == nullptr || puiPriority == nullptr) {
        return MPI_RET_FAIL;
    }
    return pstPath->pstVendorDriver->ReportPhypathSpecialAttr(pstPath, puiPriority);
}

MPI_RESULT_E LPM_VdsPathClusterNewPath(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr || pstPath->pstVendorDriver == nullptr ||
        pstPath->pstVendorDriver->HandleClusterForNewPath == nullptr) {
        return MPI_RET_OK;
    }
    return pstPath->pstVendorDriver->HandleClusterForNewPath(pstPath);
}
