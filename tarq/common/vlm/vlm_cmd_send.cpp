// Sending driver commands through their vlun's operations: asynchronous, synchronous and direct
// read/write sends, the completion entry of the vlun manager, the failover-retry runs and the
// cluster state lock of a vlun. Also the printed names of the driver statuses.
#include <cstring>

#include "kls_print.h"
#include "khost/mem.h"
#include "khost/sched.h"
#include "vlm_cmd.h"
#include "vlm_log.h"
#include "vlm_vlun.h"
#include "lpm_cmd.h"

namespace {
// Carries commands from the vlun manager down to a vlun's operations and brings their completions
// back. Sends and completions share the vlun's I/O counter: it is raised before the lower layer
// sees a command and lowered when the completion arrives. A synchronous send is an asynchronous
// one whose completion posts a wait record that the sender sleeps on and then frees. Commands for
// failover retry are queued under the vlun lock, and a work item restarts them in batches.
constexpr uint32_t VLM_FILE_NO = 142;
// Each round of a synchronous wait; a lost wake-up costs at most this long.
constexpr uint32_t VLM_SYNC_WAIT_ROUND_MS = 100;
}  // namespace

// Ordered by status value starting at 1, so a new status needs its string at the matching
// position.
const char *const g_vxDriverErrList[VX_DRVRET_NAMED_COUNT] = {
    "VX_DRVRET_SUCCESS ",
    "VX_DRVRET_INSUFFICIENT_RESOURCE",
    "VX_DRVRET_ILLEGAL_PARAMETER",
    "VX_DRVRET_PHBA_TIMEOUT",
    "VX_DRVRET_PHBA_ERROR",
    "VX_DRVRET_PHBA_BUSY",
    "VX_DRVRET_NO_PATH",
    "VX_DRVRET_BUS_RESET",
    "VX_DRVRET_CMD_ABORTED",
    "VX_DRVRET_CMD_TIMEOUT",
    "VX_DRVRET_LPM_ERROR",
    "VX_DRVRET_FAST_FAIL",
    "VX_DRVRET_PHYPATH_ERROR",
    "VX_DRVRET_NEED_RETRY",
    "VX_DRVRET_UNKNOWN",
    "VX_DRVRET_LINK_DOWN",
    "VX_DRVRET_DRIVER_NOEXIST",
    "VX_DRVRET_AIX_PATH_BUSY",
    "VX_DRVRET_AIX_DEVICE_NOT_OPEN",
    "VX_DRVRET_AIX_CMDLIST_FULL",
    "VX_DRVRET_DEV_PATH_ERROR",
    "VX_DRVRET_SENSITIVE_DELAYED",
    "VX_DRVRET_BUSY_RETRY",
};

// Status values start at 1 while the table starts at 0: status 1 reads entry 0, and status 7 reads
// entry 6, VX_DRVRET_NO_PATH. Status 0 and values above the named count get the fallback text, so
// the result can always be printed.
const char *VLM_DrvStatusName(uint8_t ucDrvStatus)
{
    if (ucDrvStatus >= 1 && ucDrvStatus <= VX_DRVRET_NAMED_COUNT) {
        return g_vxDriverErrList[ucDrvStatus - 1];
    }
    return "unknown driver status";
}

MPI_RESULT_E INTF_VLM_AsynchronousScsiCmd(VLM_CMD_T *pstCmd, uint64_t ullArg,
                                          VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    VLM_VLUN_T *pstVLun = pstCmd->pstVLun;
    // Only a vlun has a start operation: a command of no vlun is refused unsent.
    if (pstVLun == nullptr || pstVLun->pstOps == nullptr || pstVLun->pstOps->pfnStart == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // The caller's routine goes onto the command first, because VLM_CmdDone is what the lower
    // layer gets and it finds the caller's routine there.
    VLM_CmdPushDone(pstCmd, ullArg, pfnDone);
    // Counted before the start, since the completion may run before pfnStart returns and must find
    // the count already raised.
    MPI_PercpuInc(&pstVLun->stIoCount);
    return pstVLun->pstOps->pfnStart(pstCmd, 0, VLM_CmdDone);
}

void VLM_CmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    // The count is lowered before the pop, because the caller's routine may free or reuse the
    // command, after which its vlun pointer can no longer be read.
    if (pstCmd->pstVLun != nullptr) {
        MPI_PercpuDec(&pstCmd->pstVLun->stIoCount);
    }
    VLM_CmdPopDone(pstCmd);
}

void INTF_VLM_DirectFailRwCmdDone(VLM_CMD_T *pstCmd)
{
    VLM_CmdDone(pstCmd, 0);
}

// Builds the record a synchronous sender sleeps on. The zeroed allocation makes iDone start as
// "not finished". Each failed step undoes the ones before it, and *ppstWait is written on success
// alone. The GFP_KERNEL allocation may sleep, so the caller must be in a context that allows it.
MPI_RESULT_E VLM_SyncWaitCreate(VLM_SYNC_CMD_WAIT_T **ppstWait)
{
    auto *pstWait = static_cast<VLM_SYNC_CMD_WAIT_T *>(MPI_ZMemAlloc(sizeof(VLM_SYNC_CMD_WAIT_T), kh::GFP_KERNEL));
    if (pstWait == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    MPI_RESULT_E eRet = MPI_SpinLockInitialize(&pstWait->stLock);
    if (eRet == MPI_RET_OK) {
        eRet = MPI_EventInitialize(&pstWait->stEvent);
        if (eRet == MPI_RET_OK) {
            eRet = MPI_SemaphareInitialize(&pstWait->stWaitSem, 1);
            if (eRet != MPI_RET_OK) {
                MPI_EventDestroy(&pstWait->stEvent);
            }
        }
        if (eRet != MPI_RET_OK) {
            MPI_SpinLockDestroy(&pstWait->stLock);
        }
    }
    if (eRet != MPI_RET_OK) {
        MPI_MemFree(pstWait, sizeof(VLM_SYNC_CMD_WAIT_T));
        return eRet;
    }
    *ppstWait = pstWait;
    return MPI_RET_OK;
}

// The completion touches the record only inside its lock, so the sender frees it only after the
// completion has finished with it.
void VLM_SyncWaitPost(VLM_SYNC_CMD_WAIT_T *pstWait)
{
    MPI_SpinLockEnter(&pstWait->stLock);
    pstWait->iDone = 1;
    MPI_EventSignal(&pstWait->stEvent);
    MPI_SpinLockLeave(&pstWait->stLock);
}

// A signal given before the sleep stays in the event, so the wait cannot miss it; a wake without
// the flag only repeats the check. Signals of the caller neither end the wait nor make it spin.
void VLM_SyncWaitEnd(VLM_SYNC_CMD_WAIT_T *pstWait, uint32_t uiRoundMs)
{
    // The semaphore is created with a count of 1 and serves as the mutex that the event wait
    // requires.
    MPI_MutexEnter(&pstWait->stWaitSem);
    for (;;) {
        MPI_SpinLockEnter(&pstWait->stLock);
        // Read under the lock that the poster holds while it sets the flag and signals. Seeing 1
        // here therefore means the poster is past its last access, and the record may be freed
        // below.
        const int32_t iDone = pstWait->iDone;
        MPI_SpinLockLeave(&pstWait->stLock);
        if (iDone != 0) {
            break;
        }
        kh::cond_resched();
        MPI_EventWaitWithMutex(&pstWait->stEvent, &pstWait->stWaitSem, uiRoundMs);
    }
    MPI_MutexLeave(&pstWait->stWaitSem);
    MPI_EventDestroy(&pstWait->stEvent);
    MPI_SpinLockDestroy(&pstWait->stLock);
    MPI_MemFree(pstWait, sizeof(VLM_SYNC_CMD_WAIT_T));
}

// The argument is the address of the wait record, passed as an integer by
// INTF_VLM_SynchronousScsiCmd.
void VLM_SynCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)pstCmd;
    VLM_SyncWaitPost(reinterpret_cast<VLM_SYNC_CMD_WAIT_T *>(ullArg));
}

// Must be called where sleeping is allowed. MPI_RET_OK says that the wait has ended, not that the
// device succeeded; the outcome is in the command's status fields.
MPI_RESULT_E INTF_VLM_SynchronousScsiCmd(VLM_CMD_T *pstCmd)
{
    VLM_SYNC_CMD_WAIT_T *pstWait = nullptr;
    const MPI_RESULT_E eRet = VLM_SyncWaitCreate(&pstWait);
    if (eRet != MPI_RET_OK) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "Alloc for syschronous data fail");
        // Nothing was sent, so the status is set here for callers that judge the command by its
        // own fields.
        pstCmd->ucDrvStatus = VX_DRVRET_INSUFFICIENT_RESOURCE;
        return eRet;
    }
    (void)INTF_VLM_AsynchronousScsiCmd(pstCmd, reinterpret_cast<uint64_t>(pstWait), VLM_SynCmdDone);
    VLM_SyncWaitEnd(pstWait, VLM_SYNC_WAIT_ROUND_MS);
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_VLM_DirectAsyncSendRwCmd(void *pDirectCmd, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    if (pDirectCmd == nullptr || pfnDone == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // A direct command is opaque here except for its start: its first member must be the pointer
    // to its vlun.
    VLM_VLUN_T *pstVLun = *static_cast<VLM_VLUN_T **>(pDirectCmd);
    if (pstVLun == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // The count raised here is lowered by INTF_VLM_DirectRwCmdDone when the command completes, or
    // just below when the send is refused. A lower layer that returns an error must therefore not
    // complete the command as well, or the count would drop twice.
    MPI_PercpuInc(&pstVLun->stIoCount);
    MPI_RESULT_E eRet = pstVLun->pstOps->pfnDirectSendRw(pDirectCmd, pfnDone);
    if (eRet != MPI_RET_OK) {
        MPI_PercpuDec(&pstVLun->stIoCount);
    }
    return eRet;
}

void INTF_VLM_DirectRwCmdDone(VLM_VLUN_T *pstVLun, uint64_t ullArg, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    if (pstVLun != nullptr) {
        MPI_PercpuDec(&pstVLun->stIoCount);
    }
    // A direct send has no VLM_CMD_T, so the routine gets null and must find its request through
    // ullArg.
    pfnDone(nullptr, ullArg);
}

MPI_RESULT_E INTF_VLM_DirectRwCmdInitVxCmd(VLM_CMD_T *pstCmd, void *pReqCtx)
{
    VLM_VLUN_HOOK_T *pstHook = VLM_GetVLMVLunHook();
    if (pstHook == nullptr || pstHook->pfnInitDirectRwVxCmd == nullptr) {
        return MPI_RET_FAIL;
    }
    return pstHook->pfnInitDirectRwVxCmd(pstCmd, pReqCtx);
}

/* ---- Failover retry ---- */

void VLM_INTF_CmdAddToFailoverRetry(VLM_CMD_T *pstCmd)
{
    VLM_VLUN_T *pstVLun = pstCmd->pstVLun;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    pstCmd->uiDeferred = 1;
    USI_ListAddTail(&pstCmd->stNode, &pstVLun->stFailoverRetryList);
    // The pending flag means a run is already scheduled or active and will find this command. If
    // three commands arrive before the run, the first schedules the work and the other two are
    // merely queued.
    if (pstVLun->bFailoverRetryPending != 0) {
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        return;
    }
    pstVLun->bFailoverRetryPending = 1;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    INTF_USI_ImmedateSchedule(&pstVLun->stFailoverRetryWork);
}

void VLM_CmdFailoverRetry(void *pVLun)
{
    auto *pstVLun = static_cast<VLM_VLUN_T *>(pVLun);
    uint32_t uiRestarted = 0;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    while (!USI_ListIsEmpty(&pstVLun->stFailoverRetryList)) {
        // Limits how long one run occupies the worker. The pending flag stays 1 across the
        // reschedule, so commands added meanwhile do not schedule the work a second time.
        if (uiRestarted >= VLM_FAILOVER_RETRY_PER_RUN) {
            MPI_SpinLockLeave(&pstVLun->stVLunLock);
            INTF_USI_ImmedateSchedule(&pstVLun->stFailoverRetryWork);
            return;
        }
        VLM_CMD_T *pstCmd = USI_LIST_ENTRY(pstVLun->stFailoverRetryList.pstNext, VLM_CMD_T, stNode);
        USI_ListDelInit(&pstCmd->stNode);
        // The lock is dropped for the restart, because a command that fails again may come back
        // through VLM_INTF_CmdAddToFailoverRetry, which takes the same lock.
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        LPM_CmdVhbaStart(pstCmd);
        ++uiRestarted;
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
    }
    // Cleared in the same lock hold that saw the list empty. A command added later finds 0 and
    // schedules a new run, so none is left waiting on the list.
    pstVLun->bFailoverRetryPending = 0;
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
}

/* ---- Cluster state lock ---- */

uint32_t INTF_VLM_VlunClusterChangeStateLock(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        return 0xFFFFFFFF;
    }
    uint32_t uiTaken = 0;
    MPI_SpinLockEnter(&pstVLun->stClusterLock);
    // A value of 1 means the state lock is free, and taking it writes 0. After one clear, two
    // calls in a row return 1 and then 0; a null vlun gives 0xFFFFFFFF, so callers must compare
    // with 1 rather than test for nonzero.
    if (pstVLun->uiClusterStateLock == 1) {
        pstVLun->uiClusterStateLock = 0;
        uiTaken = 1;
    }
    MPI_SpinLockLeave(&pstVLun->stClusterLock);
    return uiTaken;
}

void INTF_VLM_VlunClusterClearStateLock(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&pstVLun->stClusterLock);
    // Makes the lock available again whoever held it; clearing twice has the same effect as
    // clearing once.
    pstVLun->uiClusterStateLock = 1;
    MPI_SpinLockLeave(&pstVLun->stClusterLock);
}
