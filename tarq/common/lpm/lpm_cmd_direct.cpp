// The direct read/write door: an NVMe read or write of a virtual disk goes to the adapter on the
// selected path without a command record; its completion counts the latency per processor, and
// a failed attempt becomes a command of the vlun bound to the same path, judged by the
// completion as if it had just failed there.
#include "khost/context.h"
#include "lbs.h"
#include "lpm_cmd.h"
#include "lpm_cmd_log.h"
#include "lpm_reliab.h"
#include "pia_cmd.h"
#include "vhba_ext.h"
#include "vlm_vlun.h"
#include "lpm_reliab.h"
#include "vlm_aggre.h"

namespace {

// Carries reads and writes to the adapter with no command record as long as they succeed. After an
// accepted send the path's load count and remove lock stay held until INTF_LPM_DirectRwCmdDone
// gives them back. If the attempt failed, that remove lock passes to a full command built by
// LPM_AsyncHandleDirectFailRwCmd. The routine here then runs from the schedule, fills in the
// disk's retry budget and delay, and enters the ordinary completion, which picks the error action.
void LPM_DirectFailRwCmdDone(VLM_CMD_T *pstCmd)
{
    LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
    pstCmd->uiRetryCount = static_cast<int32_t>(pstDisk->uiMaxCmdRetries);
    pstCmd->iDiskIoRetry = static_cast<int32_t>(pstDisk->uiMaxCmdRetries);
    pstCmd->uiScheduleDelay = static_cast<int32_t>(pstDisk->uiCmdRetryDelay);
    pstCmd->ulRetryTimeStart = 0;
    pstCmd->ucFirstError = 1;
    if (pstCmd->ullStartTicks == 0) {
        pstCmd->ullStartTicks = MPI_GetPowerOnTicks();
    }
    VLM_CmdPushDone(pstCmd, 0, LPM_INTF_CmdAsynchronousDone);
    LPM_DispatchCmdDone(pstCmd, 0);
}

}  // namespace

MPI_RESULT_E INTF_LPM_VlunDirectSendRwCmd(void *pDirectCmd, LPM_CMD_DONE_T pfnDone)
{
    auto *pstDirect = static_cast<VHBA_EXT_DIRECT_RW_CMD_T *>(pDirectCmd);
    VLM_VLUN_T *pstVLun = pstDirect->pstVLun;
    LPM_DISK_T *pstDisk = nullptr;
    // A common vlun has one disk in pstDiskCtx. For other types the disk depends on the byte
    // offset, so sector 8 is looked up as byte 4096, with the vlun's lock held during the choice.
    if (pstVLun->ucType == VLM_VLUN_TYPE_COMMON) {
        pstDisk = pstVLun->pstDiskCtx;
    } else {
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
        pstDisk = VLM_INTF_AggreSelectDiskForCmd(pstVLun, pstDirect->ullSector * 512);
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
    }
    if (pstDisk == nullptr || pstDisk->bWwnChanged != 0) {
        return LPM_RET_NO_DISK;
    }
    // Raised before the hold-on state is read, so a sender that goes on is already counted. Every
    // exit below has to lower it exactly once.
    LPM_DiskCmdCountInc(pstDisk);
    if (static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskHoldOnState)) == LPM_DISK_HOLDON_CLOCK_RUNNING) {
        LPM_DiskCmdCountDec(pstDisk);
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef = {};
    const uint32_t uiLen = static_cast<uint32_t>(pstDirect->ullLength);
    uint8_t ucSlot = 0;
    LPM_PATH_T *pstPath = INTF_LPM_DirectRwCmdSelectPathStart(pstDisk, uiLen, pstDirect->ullSector, &stRef,
                                                              pstDirect->ullStartTicks, &ucSlot);
    if (pstPath == nullptr) {
        LPM_DiskCmdCountDec(pstDisk);
        return MPI_RET_NO_USABLE_PATH;
    }
    // The completion needs this slot to take the load off the same place it was added. It is
    // stored before the send because the completion can run as soon as the adapter has the
    // request.
    if (pstDirect->pstReqCtx != nullptr) {
        pstDirect->pstReqCtx->ucPathSlot = ucSlot;
    }
    const MPI_RESULT_E eRet = INTF_PIA_DirectAsyncSendRwCmd(pstDirect, pstPath, pfnDone);
    if (eRet == MPI_RET_OK) {
        // Only the disk count and the reference item are dropped here. The path's load count and
        // remove lock now belong to the request in flight.
        LPM_DiskCmdCountDec(pstDisk);
        MPI_Ref_PutItem(stRef.uiSno);
        return MPI_RET_OK;
    }
    // The adapter did not take the request, so everything the selection acquired is undone here
    // and the caller learns of it only through the return code; pfnDone is not called.
    INTF_LPM_DirectRwCmdSelectPathEnd(pstPath, uiLen, ucSlot);
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    MPI_Ref_PutItem(stRef.uiSno);
    LPM_DiskCmdCountDec(pstDisk);
    return eRet;
}

void INTF_LPM_DirectRwCmdDone(void *pDirectCmd, LPM_PATH_T *pstPath, LPM_CMD_DONE_T pfnDone)
{
    auto *pstDirect = static_cast<VHBA_EXT_DIRECT_RW_CMD_T *>(pDirectCmd);
    const uint32_t uiLen = static_cast<uint32_t>(pstDirect->ullLength);
    const uint8_t ucSlot = pstDirect->pstReqCtx != nullptr ? pstDirect->pstReqCtx->ucPathSlot : 0;
    // The load is taken off for both outcomes before success is looked at. A fallback command must
    // therefore not end load balancing again, which its LPM_PATH_BIND_DIRECT binding ensures.
    INTF_LPM_DirectRwCmdSelectPathEnd(pstPath, uiLen, ucSlot);
    if (pstDirect->ucSuccess != 0) {
        if (pstPath->bIfHaveActiveIO != 1) {
            pstPath->bIfHaveActiveIO = 1;  // written on a change only: every completion sets it
        }
        const uint64_t ullLatency = MPI_GetPowerOnTicks() - pstDirect->ullStartTicks;
        const uint32_t uiCpu = kh::smp_processor_id();
        if (uiCpu < LPM_GetCpuNum()) {
            // The success count of this processor's slot is the path's count of completed
            // reads and writes: no shared word is raised for it, so completions on different
            // processors do not take the path's line from each other. Reads and writes both
            // count as successes, which the latency sampling reads.
            LPM_ReliabilityCountIo(pstPath, pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr, uiCpu, 0,
                                   ullLatency, uiLen);
        } else {
            LPM_CMD_LOG(KLS_LOG_DEBUG, "current cpu id error {%lu}.", static_cast<unsigned long>(uiCpu));
        }
        if (LPM_GetEnableIoPerf() != 0 || LPM_GetEnablePerfRecord() != 0) {
            const bool bRead = pstDirect->uiDirection == VLM_CMD_DIR_READ;
            // These totals are shared by all processors, unlike the per-processor counts above, so
            // they need the lock; it is taken only while one of the two statistics switches is on.
            MPI_SpinLockEnter(&pstPath->stPerf.stLock);
            if (bRead) {
                pstPath->stPerf.ullNumOfReadsSuccess++;
                pstPath->stPerf.ullBytesOfReadsSuccess += uiLen;
                pstPath->stPerf.ullTotalResonseTimeOfReads += ullLatency;
            } else {
                pstPath->stPerf.ullNumOfWritesSuccess++;
                pstPath->stPerf.ullBytesOfWritesSuccess += uiLen;
                pstPath->stPerf.ullTotalResonseTimeOfWrites += ullLatency;
            }
            MPI_SpinLockLeave(&pstPath->stPerf.stLock);
            LPM_CmdPerfOnPhyPath(pstPath->pstPhyPath, bRead ? 1 : 0, 1, ullLatency, uiLen);
        }
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    } else {
        // On MPI_RET_OK the new command owns the path's remove lock and will run pfnDone itself,
        // so neither may be done here. Otherwise no command exists, and the lock is released and
        // the failed request reported to the vlun below.
        if (LPM_AsyncHandleDirectFailRwCmd(pstPath, pstDirect->pstVLun, pstDirect, pfnDone) == MPI_RET_OK) {
            return;
        }
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    }
    INTF_VLM_DirectRwCmdDone(pstDirect->pstVLun, reinterpret_cast<uint64_t>(pstDirect->pstReqCtx), pfnDone);
}

MPI_RESULT_E LPM_AsyncHandleDirectFailRwCmd(LPM_PATH_T *pstPath, VLM_VLUN_T *pstVLun, void *pDirectCmd,
                                            LPM_CMD_DONE_T pfnDone)
{
    auto *pstDirect = static_cast<VHBA_EXT_DIRECT_RW_CMD_T *>(pDirectCmd);
    VLM_CMD_T *pstCmd = INTF_VLM_VLunCmdAlloc(pstVLun);
    if (pstCmd == nullptr) {
        LPM_CMD_LOG(KLS_LOG_ERROR, "no vxcmd alloc for vlun{%s}.", pstVLun->aucSn);
        return MPI_RET_NO_MEMORY;
    }
    const MPI_RESULT_E eRet = INTF_VLM_DirectRwCmdInitVxCmd(pstCmd, pstDirect->pstReqCtx);
    if (eRet != MPI_RET_OK) {
        INTF_VLM_VLunCmdFree(pstVLun, pstCmd);
        LPM_CMD_LOG(KLS_LOG_ERROR, "init vx cmd for vlun{%s}.", pstVLun->aucSn);
        return eRet;
    }
    pstCmd->stBusyClock.ullSec = 0;
    pstCmd->stBusyClock.ullUsec = 0;
    pstCmd->ullBusyTime = 0;
    pstCmd->ullBusyCount = 0;
    pstCmd->uiScheduleDelay = 0;
    pstCmd->ucPathSetMode = 0;
    // Latency statistics in the completion count from this value, so the time spent in the direct
    // attempt is included.
    pstCmd->ullFirstTicks = pstDirect->ullStartTicks;
    LPM_PRIVATE_CMD_T *pstLpm = pstCmd->pstLpmCmd;
    pstLpm->pstPath = pstPath;
    pstLpm->pstDisk = pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : pstVLun->pstDiskCtx;
    pstLpm->uiPathBind = LPM_PATH_BIND_DIRECT;
    // The sender already put its reference item after the send, so the command holds none; only
    // the remove lock is left for LPM_INTF_CmdProcessCompletion to release.
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    // Completion routines form a stack: pfnDone goes in first and so runs last, after the vlun's
    // own step pushed next. LPM_DirectFailRwCmdDone later puts the path manager's completion on
    // top of both.
    VLM_CmdPushDone(pstCmd, 0, pfnDone);
    VLM_CmdPushDone(pstCmd, 0, [](VLM_CMD_T *pstDone, uint64_t) { INTF_VLM_DirectFailRwCmdDone(pstDone); });
    pstCmd->uiRealLen = 0;
    INTF_PIA_DirectFailRwCmdDone(pstCmd);
    LPM_INTF_CmdSchedule(pstCmd, LPM_DirectFailRwCmdDone);
    return MPI_RET_OK;
}
