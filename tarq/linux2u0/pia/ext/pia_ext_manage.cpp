// The thread "PiaPathManageMgr" that detaches every physical device when the module unloads or
// hands over to its other build, the clearing flag that refuses attaches from then on, and the
// adapter's start and stop rows.
#include <cstring>

#include "khost/sched.h"
#include "kls_print.h"
#include "lpm_holdon.h"
#include "lpm_path_release.h"
#include "lpm_topology.h"
#include "pia_ext.h"
#include "pia_protocol.h"

#define KLS_FILE_NO 133

PIA_PATH_MANAGE_T g_piaPathManage;

namespace {

constexpr uint32_t PIA_CLEAR_ATTACH_WAIT_MS = 200;
constexpr uint32_t PIA_WAIT_ALL_CLEAR_MS = 2000;

void PIA_WaitClearAttachPath()
{
    for (;;) {
        MPI_SpinLockEnter(&g_piaPathManage.stLock);
        const int32_t iCount = MPI_AtomicRead(&g_piaPathManage.stAttachCount);
        MPI_SpinLockLeave(&g_piaPathManage.stLock);
        if (iCount == 0) {
            return;
        }
        MPI_Sleep(PIA_CLEAR_ATTACH_WAIT_MS);
    }
}

void PIA_PathMgrHandler(void *pData)
{
    (void)pData;
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "PIA_PathMgrHandler begin.");
    // The first clearing is done before the start returns, so it never takes a device that
    // arrives once the adapter has started.
    PIA_ClearAllDevPath();
    MPI_MutexLeave(&g_piaPathManage.stStartSem);
    while (__atomic_load_n(&g_piaPathManage.uiState, __ATOMIC_ACQUIRE) != PIA_MANAGE_STOPPING) {
        MPI_AtomicSet(&g_piaPathManage.stWaiting, 1);
        if (MPI_MutexInterruptibleEnter(&g_piaPathManage.stWakeSem) != MPI_RET_OK) {
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "MPI_MutexInterruptibleEnter failed.");
        }
        MPI_AtomicSet(&g_piaPathManage.stWaiting, 0);
        PIA_ClearAllDevPath();
    }
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "PIA_PathMgrHandler exit.");
    MPI_MutexLeave(&g_piaPathManage.stStartSem);
}

// Wakes the thread. The wake is raised even when the thread has not yet started to wait: a
// wake that arrives between its check and its wait would otherwise be lost, and one round too
// many only finds the list empty.
void PIA_WakePathMgr()
{
    if (MPI_AtomicRead(&g_piaPathManage.stWaiting) == 1) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "wakeup PIA_PathMgrHandler.");
    }
    MPI_MutexLeave(&g_piaPathManage.stWakeSem);
}

}  // namespace

bool INTF_PIA_CheckAttachAndIncCount()
{
    // Before the adapter's work row has run its lock does not exist yet and nothing may attach.
    if (__atomic_load_n(&g_piaPathManage.uiState, __ATOMIC_ACQUIRE) == PIA_MANAGE_NOT_STARTED) {
        return false;
    }
    bool bAllowed = false;
    MPI_SpinLockEnter(&g_piaPathManage.stLock);
    if (g_piaPathManage.bClearing == 0 &&
        __atomic_load_n(&g_piaPathManage.uiState, __ATOMIC_ACQUIRE) != PIA_MANAGE_STOPPING) {
        MPI_AtomicInc(&g_piaPathManage.stAttachCount);
        bAllowed = true;
    }
    MPI_SpinLockLeave(&g_piaPathManage.stLock);
    return bAllowed;
}

void INTF_PIA_DecPathAttachCount()
{
    MPI_SpinLockEnter(&g_piaPathManage.stLock);
    MPI_AtomicDec(&g_piaPathManage.stAttachCount);
    MPI_SpinLockLeave(&g_piaPathManage.stLock);
}

void PIA_ClearAllDevPath()
{
    const uint32_t uiCount = INTF_PIA_GetPathNum();
    for (;;) {
        char acDevNumber[PIA_DEV_NUMBER_LEN] = {};
        if (INTF_PIA_GetPathDevNumber(acDevNumber, sizeof(acDevNumber)) != MPI_RET_OK) {
            break;
        }
        (void)INTF_PIA_ExtDetachPhyDevcie(acDevNumber, sizeof(acDevNumber));
    }
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "Clear all path over.");
    if (uiCount != 0) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "excute clear pia_ext path, path count=%d",
                static_cast<int32_t>(uiCount));
    }
}

void INTF_PIA_ExtClearAllPath()
{
    if (__atomic_load_n(&g_piaPathManage.uiState, __ATOMIC_ACQUIRE) == PIA_MANAGE_NOT_STARTED) {
        return;
    }
    // The disks that lose their last path now are not held for paths that could come back:
    // their waiting I/O ends and they go, so that the unload does not wait out the hold time.
    // The paths let go of from now on still work: they are not reported or counted as failed.
    LPM_INTF_SetReleasingAllPaths(1);
    LPM_INTF_HoldOnDiskSetOutPend();
    MPI_SpinLockEnter(&g_piaPathManage.stLock);
    g_piaPathManage.bClearing = 1;
    MPI_SpinLockLeave(&g_piaPathManage.stLock);
    PIA_WaitClearAttachPath();
    if (__atomic_load_n(&g_piaPathManage.uiState, __ATOMIC_ACQUIRE) == PIA_MANAGE_RUNNING) {
        PIA_WakePathMgr();
    }
}

void INTF_PIA_ExtWaitAllPathClear()
{
    while (INTF_PIA_GetPathNum() != 0) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "wait detach disk...");
        MPI_Sleep(PIA_WAIT_ALL_CLEAR_MS);
    }
}

uint8_t INTF_PIA_ExtCheckIoZero()
{
    return INTF_PIA_GetPathNum() == 0 ? 1 : 0;
}

MPI_RESULT_E INTF_PIA_ExtStart()
{
    __atomic_store_n(&g_piaPathManage.uiState, PIA_MANAGE_NOT_STARTED, __ATOMIC_RELEASE);
    if (MPI_SpinLockInitialize(&g_piaPathManage.stLock) != MPI_RET_OK ||
        MPI_AtomicInitialize(&g_piaPathManage.stAttachCount) != MPI_RET_OK ||
        MPI_AtomicInitialize(&g_piaPathManage.stWaiting) != MPI_RET_OK ||
        MPI_SemaphareInitialize(&g_piaPathManage.stStartSem, 0) != MPI_RET_OK ||
        MPI_SemaphareInitialize(&g_piaPathManage.stWakeSem, 0) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "Create PiaPathManageMgr fail.");
        return MPI_RET_FAIL;
    }
    g_piaPathManage.bClearing = 0;
    LPM_INTF_SetReleasingAllPaths(0);
    g_piaPathManage.pstThread = MPI_ThreadCreate("PiaPathManageMgr", 0, PIA_PathMgrHandler, nullptr);
    if (g_piaPathManage.pstThread == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "Create PiaPathManageMgr fail.");
        return MPI_RET_FAIL;
    }
    __atomic_store_n(&g_piaPathManage.uiState, PIA_MANAGE_RUNNING, __ATOMIC_RELEASE);
    MPI_MutexEnter(&g_piaPathManage.stStartSem);
    return MPI_RET_OK;
}

void INTF_PIA_ExtStop()
{
    if (__atomic_load_n(&g_piaPathManage.uiState, __ATOMIC_ACQUIRE) != PIA_MANAGE_RUNNING) {
        return;
    }
    __atomic_store_n(&g_piaPathManage.uiState, PIA_MANAGE_STOPPING, __ATOMIC_RELEASE);
    PIA_WakePathMgr();
    MPI_MutexEnter(&g_piaPathManage.stStartSem);
    // The thread still has to leave its routine: the module's code must outlive it.
    kh::kthread_wait(g_piaPathManage.pstThread->pstThread);
    MPI_ThreadDestroy(g_piaPathManage.pstThread);
    g_piaPathManage.pstThread = nullptr;
}
