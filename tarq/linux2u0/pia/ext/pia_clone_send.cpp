// The command road of the adapter: a command of a virtual disk is cloned from its block request
// onto the physical device; the driver's own commands go out as private requests at the head of
// the queue; an NVMe discard can go out as a translated private request. Every send ends in
// exactly one call of the command's completion routine.
#include <cerrno>
#include <cstring>

#include "khost/clock.h"
#include "khost/context.h"
#include "khost/sched.h"
#include "kls_print.h"
#include "lpm_cmd.h"
#include "lpm_topology.h"
#include "pia_ext.h"
#include "pia_path_hook.h"
#include "pia_protocol.h"
#include "vhba_ext.h"

// Carries commands to the physical device and turns what comes back into a command result.
// PIA_SendCmdOnPath resets the context and hands it to the protocol layer; the send roads then
// issue a clone, a private request or a translated one. On the clone road PIA_EndCloneBio adds up
// finished bytes in the context, and PIA_EndCloneRequest reports them with the block status.
// Commands that fail before issue mostly go through PIA_CompleteCmd, and these paths meet in
// PIA_CallDone. Context and request must be fully set up before the issuing call, because the
// completion can run before that call returns.
#define KLS_FILE_NO 140

namespace {

constexpr int PIA_GET_REQUEST_TRIES = 5;
constexpr uint64_t PIA_GET_REQUEST_SLEEP_MS = 100;
constexpr uint8_t PIA_SCSI_PR_OUT = 0x5F;
// Failfast asks the lower layers to give up early instead of retrying, so a path error comes back
// to this driver quickly.
constexpr unsigned int PIA_FAILFAST_ALL =
    kh::REQ_FAILFAST_DEV | kh::REQ_FAILFAST_TRANSPORT | kh::REQ_FAILFAST_DRIVER;

kh::RequestQueue *PIA_QueueOf(kh::BlockDevice *pstBdev)
{
    if (pstBdev == nullptr) {
        return nullptr;
    }
    // The disk's queue is preferred and bd_queue is the fallback. The result can still be null, so
    // callers test it before use.
    return pstBdev->bd_disk != nullptr && pstBdev->bd_disk->queue != nullptr ? pstBdev->bd_disk->queue
                                                                             : pstBdev->bd_queue;
}

// Last step of a send. Both request pointers are cleared before the callback because the callback
// takes over the command, and nothing here touches the context after it. A null pstSrcRequest also
// makes PIA_EndCloneBio leave the source request alone.
void PIA_CallDone(PIA_CMD_T *pstPiaCmd)
{
    pstPiaCmd->pstSrcRequest = nullptr;
    pstPiaCmd->pstRequest = nullptr;
    pstPiaCmd->pfnDone(pstPiaCmd->pstCmd, pstPiaCmd->ullDoneArg);
}

// Clone bios of the command road: the completed bytes of the source request are counted until
// the first failure, and the source request learns what completed.
void PIA_EndCloneBio(kh::Bio *pstBio)
{
    auto *pstInfo = static_cast<PIA_CLONE_BIO_INFO_T *>(kh::bio_front_pad(pstBio));
    auto *pstPiaCmd = static_cast<PIA_CMD_T *>(pstInfo->pOwner);
    kh::Bio *pstSrc = pstInfo->pstSrcBio;
    if (pstPiaCmd == nullptr || pstSrc == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "%s.", "invalid parameter, the system may have a bug");
        kh::bio_put(pstBio);
        return;
    }
    // Size and last-bio mark are read before blk_update_request, which advances and completes the
    // source bios and so changes what these fields say.
    const uint32_t uiSize = pstSrc->bi_size;
    const uint8_t ucStatus = pstBio->bi_status;
    const bool bLast = pstSrc->bi_next == nullptr;
    // The front pad lies in the same allocation as the clone bio, so it is read and cleared before
    // bio_put gives the memory back.
    pstInfo->pstSrcBio = nullptr;
    pstInfo->pOwner = nullptr;
    kh::bio_put(pstBio);
    // After the first failure later bios no longer count, even when they succeed, so uiDoneBytes
    // stays the length finished before the error.
    if (pstPiaCmd->ucCloneError != 0 || pstPiaCmd->pstSrcRequest == nullptr) {
        return;
    }
    if (ucStatus != 0) {
        // Only the bytes before the failure are completed on the source request. With three bios
        // of 4096 bytes and an error on the second, uiDoneBytes is 4096, the source is updated by
        // 4096, and the third bio returns at the check above.
        pstPiaCmd->ucCloneError = ucStatus;
        (void)kh::blk_update_request(pstPiaCmd->pstSrcRequest, 0, pstPiaCmd->uiDoneBytes);
        return;
    }
    pstPiaCmd->uiDoneBytes += uiSize;
    const VLM_CMD_T *pstCmd = pstPiaCmd->pstCmd;
    const bool bPrOut = !VLM_CmdIsNvme(pstCmd) && pstCmd->stScsi.aucCdb[0] == PIA_SCSI_PR_OUT;
    // On success the source is updated once, at its last bio, with the whole sum: three good bios
    // of 4096 bytes give one update of 12288. For the SCSI opcode 0x5F the source request is not
    // updated here; the bytes are still counted and reach uiRealLen.
    if (bLast && !bPrOut) {
        (void)kh::blk_update_request(pstPiaCmd->pstSrcRequest, 0, pstPiaCmd->uiDoneBytes);
    }
}

int PIA_RequestBioConstructor(kh::Bio *pstClone, kh::Bio *pstSrc, void *pData)
{
    // Runs for each bio that blk_rq_prep_clone copies. PIA_EndCloneBio finds the source bio and
    // the command context through this pad, so both must be set before the clone is issued.
    auto *pstInfo = static_cast<PIA_CLONE_BIO_INFO_T *>(kh::bio_front_pad(pstClone));
    pstInfo->pstSrcBio = pstSrc;
    pstInfo->pOwner = pData;
    pstClone->bi_end_io = PIA_EndCloneBio;
    pstClone->bi_private = pData;
    return 0;
}

void PIA_EndCloneRequest(kh::Request *pstClone, kh::blk_status_t ucStatus)
{
    auto *pstPiaCmd = pstClone != nullptr ? static_cast<PIA_CMD_T *>(pstClone->end_io_data) : nullptr;
    if (pstPiaCmd == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "%s.", "invalid parameter, the system may have a bug");
        return;
    }
    VLM_CMD_T *pstCmd = pstPiaCmd->pstCmd;
    auto *pstCtx = static_cast<VHBA_EXT_REQUEST_CTX_T *>(pstCmd->pUpperData);
    // The byte count goes in before the protocol end routine runs, so that routine sees the
    // command with its transferred length already set.
    pstCmd->uiRealLen = pstPiaCmd->uiDoneBytes;
    PIA_ProtocolEndCloneRequest(pstCmd, pstClone, ucStatus);
    pstPiaCmd->pstRequest = nullptr;
    // A SCSI clone that ended well and is not deferred stays attached to the request context
    // instead of being released here. If the same context is sent again, PIA_AsynchronousVhbaCmd
    // releases the kept clone first.
    const bool bKeep = !VLM_CmdIsNvme(pstCmd) && pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS &&
                       pstCmd->stScsi.ucScsiStatus == 0 && pstCmd->uiDeferred == 0;
    if (!bKeep) {
        // The context's pointer is dropped before the clone is released, otherwise the next send
        // would release the same clone a second time. The comparison leaves a different clone in
        // the context untouched.
        if (pstCtx != nullptr && pstCtx->pstClone == pstClone) {
            pstCtx->pstClone = nullptr;
        }
        if (VLM_CmdIsNvme(pstCmd)) {
            PIA_ReleaseClone(pstClone);
        } else {
            // SCSI clones go to the worker for release in process context, while NVMe clones are
            // released directly in the completion.
            PIA_PutCloneRequestLater(pstClone);
        }
    }
    PIA_CallDone(pstPiaCmd);
}

void PIA_EndPrivateRequest(kh::Request *pstRequest, kh::blk_status_t ucStatus)
{
    auto *pstPiaCmd = pstRequest != nullptr ? static_cast<PIA_CMD_T *>(pstRequest->end_io_data) : nullptr;
    if (pstPiaCmd == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "%s.",
                pstRequest == nullptr ? "invalid parameter rq, the system may have a bug"
                                      : "invalid parameter rq and data, the system may have a bug");
        return;
    }
    // The protocol routine reads the result out of the request, so it has to run before
    // blk_put_request; the callback comes last, when the request is already returned.
    PIA_ProtocolEndPrivRequest(pstPiaCmd->pstCmd, pstRequest, ucStatus);
    kh::blk_put_request(pstRequest);
    PIA_CallDone(pstPiaCmd);
}

void PIA_EndTransPrivRequest(kh::Request *pstRequest, kh::blk_status_t ucStatus)
{
    auto *pstPiaCmd = pstRequest != nullptr ? static_cast<PIA_CMD_T *>(pstRequest->end_io_data) : nullptr;
    if (pstPiaCmd == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "%s.", "invalid parameter, the system may have a bug");
        return;
    }
    PIA_ProtocolEndPrivRequest(pstPiaCmd->pstCmd, pstRequest, ucStatus);
    (void)PIA_ProtocolEndTransPrivReq(pstPiaCmd);
    kh::blk_put_request(pstRequest);
    PIA_CallDone(pstPiaCmd);
}

// The private-request preparation shared by the private and translated roads.
void PIA_PreparePrivRequest(kh::Request *pstRequest, kh::RequestQueue *pstQueue, PIA_CMD_T *pstPiaCmd)
{
    // An all-ones sector is the block layer's mark for a request without a position on the disk.
    pstRequest->__sector = ~0ULL;
    pstRequest->start_time_ns = kh::uptime_ns();
    pstRequest->cmd_flags |= PIA_FAILFAST_ALL;
    pstRequest->rq_flags |= kh::RQF_QUIET;
    pstRequest->timeout = pstQueue->rq_timeout;
    // The end routines get back to the command only through end_io_data; with a null there they
    // log and return without completing it.
    pstRequest->end_io_data = pstPiaCmd;
}

// A failure return means that nothing was issued and the completion routine was not called, so the
// caller can still use the clone road. After MPI_RET_OK the command belongs to
// PIA_EndTransPrivRequest.
MPI_RESULT_E PIA_SendTransPrivRequest(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev, uint32_t uiNsid)
{
    kh::RequestQueue *pstQueue = PIA_QueueOf(pstBdev);
    if (pstQueue == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "%s", "the request_queue of physical disk is NULL.");
        return MPI_RET_FAIL;
    }
    if (PIA_ProtocolHandleTransPrivReq(pstPiaCmd, pstBdev, uiNsid) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    uint8_t ucBlkStatus = kh::BLK_STS_IOERR;
    int32_t iAllocErr = 0;
    kh::Request *pstRequest =
        PIA_ProtocolGetPrivRequest(pstPiaCmd->pstCmd, pstPiaCmd, pstBdev, &ucBlkStatus, &iAllocErr);
    if (pstRequest == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "%s", "get discard request failed.");
        (void)PIA_ProtocolEndTransPrivReq(pstPiaCmd);
        return MPI_RET_FAIL;
    }
    PIA_PreparePrivRequest(pstRequest, pstQueue, pstPiaCmd);
    pstPiaCmd->pstRequest = pstRequest;
    kh::blk_execute_rq_nowait(pstQueue, pstBdev->bd_disk, pstRequest, true, PIA_EndTransPrivRequest);
    return MPI_RET_OK;
}

// A request could not be had at once: five more tries with a pause, where sleeping is allowed.
kh::Request *PIA_GetRequestRetry(kh::RequestQueue *pstQueue, unsigned int uiOp, int *piErr)
{
    for (int i = 0; i < PIA_GET_REQUEST_TRIES; ++i) {
        kh::Request *pstRequest = kh::blk_get_request(pstQueue, uiOp, kh::BLK_MQ_REQ_NOWAIT, piErr);
        if (pstRequest != nullptr) {
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "%s.", "Retry get request succeed");
            return pstRequest;
        }
        // The pause follows each failed try, the fifth included, so a fruitless call takes about 5
        // * 100 = 500 ms. piErr then holds the error of the last try.
        kh::msleep(PIA_GET_REQUEST_SLEEP_MS);
    }
    return nullptr;
}

}  // namespace

void PIA_SendCmdOnPath(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, LPM_PATH_T *pstPath, uint64_t ullDoneArg,
                       PIA_CMD_DONE_T pfnDone)
{
    if (pstCmd == nullptr || pstPiaCmd == nullptr || pfnDone == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "%s.", "invalid parameter");
        return;
    }
    // Resets the members in front of stNvmeCmd, so uiDoneBytes and ucCloneError of an earlier send
    // cannot leak into this one. pstPath lies behind stNvmeCmd and is therefore assigned
    // explicitly below; a member added after stNvmeCmd needs the same care.
    memset(pstPiaCmd, 0, offsetof(PIA_CMD_T, stNvmeCmd));
    pstPiaCmd->pstCmd = pstCmd;
    pstPiaCmd->ullDoneArg = ullDoneArg;
    pstPiaCmd->pfnDone = pfnDone;
    pstPiaCmd->pstPath = pstPath;
    kh::BlockDevice *pstBdev =
        (pstPath != nullptr && pstPath->pPiaData != nullptr) ? pstPath->pPiaData->pstBlockDevice : nullptr;
    if (pstBdev == nullptr) {
        // Without a device there is no queue either, so the protocol end routine is called with a
        // null queue. The command still completes through pfnDone.
        PIA_CompleteCmd(pstPiaCmd, nullptr, kh::BLK_STS_IOERR, 0);
        return;
    }
    PIA_ProtocolSendCmd(pstCmd, pstPiaCmd, pstBdev, pstPath);
}

void INTF_PIA_AsynchronouScsiCmd(VLM_CMD_T *pstCmd, uint64_t ullDoneArg, PIA_CMD_DONE_T pfnDone)
{
    if (pstCmd == nullptr || pfnDone == nullptr || pstCmd->pstLpmCmd == nullptr ||
        pstCmd->pstLpmCmd->pPiaCmd == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "%s.", "invalid parameter");
        return;
    }
    // The context comes from INTF_PIA_PrivateCmdInitialize, so that call must have succeeded
    // before a command is sent this way.
    PIA_SendCmdOnPath(pstCmd, static_cast<PIA_CMD_T *>(pstCmd->pstLpmCmd->pPiaCmd), pstCmd->pstLpmCmd->pstPath,
                      ullDoneArg, pfnDone);
}

void PIA_AsynchronousVhbaCmd(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev, LPM_PATH_T *pstPath)
{
    VLM_CMD_T *pstCmd = pstPiaCmd->pstCmd;
    kh::RequestQueue *pstQueue = PIA_QueueOf(pstBdev);
    auto *pstCtx = static_cast<VHBA_EXT_REQUEST_CTX_T *>(pstCmd->pUpperData);
    if (pstCtx == nullptr || pstCtx->pstRequest == nullptr || pstQueue == nullptr) {
        PIA_CompleteCmd(pstPiaCmd, pstQueue, kh::BLK_STS_IOERR, 0);
        return;
    }
    kh::Request *pstSrc = pstCtx->pstRequest;
    pstPiaCmd->pstSrcRequest = pstSrc;
    // A clone kept from an earlier send is released now, because pstClone is overwritten further
    // down and its bios and request would be lost.
    if (pstCtx->pstClone != nullptr) {
        PIA_ReleaseClone(pstCtx->pstClone);
        pstCtx->pstClone = nullptr;
    }
    if (PIA_ProtocolNeedTransPrivHandle(pstPiaCmd, pstPath) == 1) {
        // On success the end routine owns the command and may already have completed it, so
        // nothing may be touched after this. On failure the command continues as an ordinary
        // clone.
        if (PIA_SendTransPrivRequest(pstPiaCmd, pstBdev, static_cast<uint32_t>(pstPath->ullPLunId)) == MPI_RET_OK) {
            return;
        }
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "transform private IO failed. request cmd_flags{%d}.",
                static_cast<int>(pstSrc->cmd_flags));
    }
    const unsigned int uiOp = pstSrc->cmd_flags | kh::REQ_NOMERGE;
    int iErr = 0;
    kh::Request *pstClone = kh::blk_get_request(pstQueue, uiOp, kh::BLK_MQ_REQ_NOWAIT, &iErr);
    if (pstClone == nullptr) {
        const bool bDying = kh::blk_queue_dying(pstQueue);
        // Retrying is meant for errors other than a full or dying queue. In atomic context the
        // retry's sleep is forbidden, so such an error, for example -ENOMEM, ends the command at
        // once and is passed on as iAllocErr.
        if (iErr != -EAGAIN && !bDying) {
            if (kh::in_atomic()) {
                PIA_CompleteCmd(pstPiaCmd, pstQueue, kh::BLK_STS_IOERR, iErr);
                return;
            }
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "%s.", "Get clone request failed, start to retry get request");
            pstClone = PIA_GetRequestRetry(pstQueue, uiOp, &iErr);
        }
        if (pstClone == nullptr) {
            // The dying state is asked again because the queue may have gone down during the
            // retries.
            if (kh::blk_queue_dying(pstQueue)) {
                PIA_CompleteCmd(pstPiaCmd, pstQueue, kh::BLK_STS_IOERR, 0);
            } else if (iErr != -EAGAIN) {
                PIA_CompleteCmd(pstPiaCmd, pstQueue, kh::BLK_STS_IOERR, iErr);
            } else if (pstCmd->uiDeferred != 0) {
                PIA_CompleteCmd(pstPiaCmd, pstQueue, kh::BLK_STS_RESOURCE, 0);
            } else {
                // A full queue (-EAGAIN) with uiDeferred 0 is reported as VX_DRVRET_REQUEUE
                // straight away, bypassing the protocol translation in PIA_CompleteCmd. With
                // uiDeferred set, the same error takes the translated road as BLK_STS_RESOURCE.
                pstCmd->uiRealLen = 0;
                pstCmd->uiUpperStatus = kh::BLK_STS_RESOURCE;
                pstCmd->ucDrvStatus = VX_DRVRET_REQUEUE;
                PIA_CallDone(pstPiaCmd);
            }
            return;
        }
    }
    pstClone->cmd_flags |= PIA_FAILFAST_ALL;
    // blk_rq_prep_clone appends to an existing bio chain, so the chain must be empty at the start.
    pstClone->bio = nullptr;
    pstClone->biotail = nullptr;
    pstClone->rq_disk = pstBdev->bd_disk;
    const int iPrep = kh::blk_rq_prep_clone(pstClone, pstSrc, PIA_GetBioSet(), kh::GFP_ATOMIC,
                                            PIA_RequestBioConstructor, pstPiaCmd);
    if (iPrep != 0) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "blk init clone request for Cmd %lu fail(%d).",
                static_cast<unsigned long>(pstCmd->ulSerial), iPrep);
        // A failed blk_rq_prep_clone has already dropped the bios it had copied, so only the
        // request itself is put back, without PIA_ReleaseClone.
        kh::blk_put_request(pstClone);
        PIA_CompleteCmd(pstPiaCmd, pstQueue, kh::BLK_STS_RESOURCE, 0);
        return;
    }
    // All links between clone, command and request context are in place before the insert, since
    // PIA_EndCloneRequest may run on another CPU before the insert returns.
    pstClone->end_io = PIA_EndCloneRequest;
    pstClone->end_io_data = pstPiaCmd;
    pstPiaCmd->pstRequest = pstClone;
    pstCtx->pstClone = pstClone;
    const uint8_t ucProtocol = VLM_CmdIsNvme(pstCmd) ? PIA_PROTOCOL_NVME : PIA_PROTOCOL_SCSI;
    if (PIA_ProtocolInitCloneRequest(ucProtocol, pstClone, pstSrc) != MPI_RET_OK) {
        PIA_ReleaseClone(pstClone);
        pstPiaCmd->pstRequest = nullptr;
        pstCtx->pstClone = nullptr;
        // The status is written by hand and PIA_CallDone is called directly, so the command keeps
        // VX_DRVRET_ILLEGAL_PARAMETER and does not pass through the translation in
        // PIA_CompleteCmd.
        pstCmd->uiUpperStatus = kh::BLK_STS_IOERR;
        pstCmd->uiRealLen = 0;
        pstCmd->ucDrvStatus = VX_DRVRET_ILLEGAL_PARAMETER;
        PIA_CallDone(pstPiaCmd);
        return;
    }
    // Operation and bio count are taken before the insert, because after it the clone may already
    // be completed and released.
    const unsigned int uiCloneOp = kh::req_op(pstClone);
    const bool bZeroing = uiCloneOp == kh::REQ_OP_DISCARD || uiCloneOp == kh::REQ_OP_WRITE_ZEROES;
    const unsigned int uiBios = kh::blk_rq_count_bios(pstClone);
    uint8_t ucStatus = kh::blk_insert_cloned_request(pstQueue, pstClone);
    if (ucStatus == kh::BLK_STS_OK) {
        return;
    }
    // Both statuses mean a temporary shortage below, so the path's device is marked busy before
    // the command is completed with the same status.
    if (ucStatus == kh::BLK_STS_RESOURCE || ucStatus == kh::BLK_STS_DEV_RESOURCE) {
        INTF_PIA_SetDeviceBusy(pstPath);
    }
    // A multi-range discard refused as an I/O error is a limit of the device, not a path fault.
    if (VLM_CmdIsNvme(pstCmd) && bZeroing && ucStatus == kh::BLK_STS_IOERR && uiBios >= 2) {
        ucStatus = kh::BLK_STS_NEXUS;
    }
    // The device refused the clone, so its end routine will not run and the clone is released
    // here, with both pointers to it cleared before the command completes.
    PIA_ReleaseClone(pstClone);
    pstPiaCmd->pstRequest = nullptr;
    pstCtx->pstClone = nullptr;
    PIA_CompleteCmd(pstPiaCmd, pstQueue, ucStatus, 0);
}

void PIA_AsynchronousPrivateCmd(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev)
{
    kh::RequestQueue *pstQueue = PIA_QueueOf(pstBdev);
    // With no queue the allocation is skipped, and these starting values give the command
    // BLK_STS_IOERR with allocation error 0. Otherwise the protocol routine can replace them with
    // its own reason.
    uint8_t ucBlkStatus = kh::BLK_STS_IOERR;
    int32_t iAllocErr = 0;
    kh::Request *pstRequest =
        pstQueue != nullptr
            ? PIA_ProtocolGetPrivRequest(pstPiaCmd->pstCmd, pstPiaCmd, pstBdev, &ucBlkStatus, &iAllocErr)
            : nullptr;
    if (pstRequest == nullptr) {
        PIA_CompleteCmd(pstPiaCmd, pstQueue, ucBlkStatus, iAllocErr);
        return;
    }
    PIA_PreparePrivRequest(pstRequest, pstQueue, pstPiaCmd);
    pstPiaCmd->pstRequest = pstRequest;
    // The true argument puts the request at the head of the queue, ahead of waiting I/O. From here
    // on PIA_EndPrivateRequest owns both the request and the command.
    kh::blk_execute_rq_nowait(pstQueue, pstBdev->bd_disk, pstRequest, true, PIA_EndPrivateRequest);
}

void PIA_CompleteCmd(PIA_CMD_T *pstPiaCmd, kh::RequestQueue *pstQueue, uint8_t ucBlkStatus, int32_t iAllocErr)
{
    VLM_CMD_T *pstCmd = pstPiaCmd->pstCmd;
    // The raw block status and length are stored first, then the protocol routine translates them
    // into the command's own status. uiDoneBytes was zeroed at the start of the send, so a command
    // for which no clone bio finished reports length 0.
    pstCmd->uiUpperStatus = ucBlkStatus;
    pstCmd->uiRealLen = pstPiaCmd->uiDoneBytes;
    PIA_ProtocolEndUnissueReq(pstCmd, pstQueue, ucBlkStatus, iAllocErr);
    PIA_CallDone(pstPiaCmd);
}
