// The least forms of the command roads that the protocol operations feed: a private request is
// built by the protocol and executed, a command that cannot go out ends at once, and a clone of
// a virtual-disk request is not made yet (it ends as never issued). The SCSI translations keep
// only the status byte and the sense fields. The full roads replace this file.
#include <cstring>

#include "khost/blk_mq.h"
#include "kls_print.h"
#include "lpm_topology.h"
#include "pia_ext.h"
#include "pia_protocol.h"

// Carries a command from submission to its done callback. INTF_PIA_AsynchronouScsiCmd fills the
// PIA_CMD_T record and the protocol table of the command picks the road. A private request returns
// through PIA_EndPrivateRequest, while a command without a request goes through PIA_CompleteCmd.
// Both ends meet in PIA_CallDone, so the record must live until that callback. The remaining
// functions turn SCSI results into the status fields of the command.
#define KLS_FILE_NO 139

namespace {

// Nothing reads the record after the callback returns, and its request pointers are already
// cleared when the callback runs.
void PIA_CallDone(PIA_CMD_T *pstPiaCmd)
{
    pstPiaCmd->pstSrcRequest = nullptr;
    pstPiaCmd->pstRequest = nullptr;
    if (pstPiaCmd->pfnDone != nullptr) {
        pstPiaCmd->pfnDone(pstPiaCmd->pstCmd, pstPiaCmd->ullDoneArg);
    }
}

void PIA_EndPrivateRequest(kh::Request *pstRequest, kh::blk_status_t ucStatus)
{
    auto *pstPiaCmd = static_cast<PIA_CMD_T *>(pstRequest->end_io_data);
    // The protocol reads status and disk from the request, so this must precede the free; the
    // callback comes last and is not given the request.
    PIA_ProtocolEndPrivRequest(pstPiaCmd->pstCmd, pstRequest, ucStatus);
    kh::blk_mq_free_request(pstRequest);
    PIA_CallDone(pstPiaCmd);
}

// Prefers the disk's queue and falls back to the device's own; the result can be null, which
// callers pass on or test.
kh::RequestQueue *PIA_QueueOf(kh::BlockDevice *pstBdev)
{
    if (pstBdev == nullptr) {
        return nullptr;
    }
    return pstBdev->bd_disk != nullptr && pstBdev->bd_disk->queue != nullptr ? pstBdev->bd_disk->queue
                                                                             : pstBdev->bd_queue;
}

}  // namespace

MPI_RESULT_E PIA_BioSetInit()
{
    return MPI_RET_OK;
}
void PIA_BioSetFini() {}
MPI_RESULT_E PIA_CacheInit()
{
    return MPI_RET_OK;
}
void PIA_CacheFini() {}
MPI_RESULT_E PIA_WorkInit()
{
    return MPI_RET_OK;
}
void PIA_WorkFini() {}

void INTF_PIA_AsynchronouScsiCmd(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, LPM_PATH_T *pstPath,
                                 uint64_t ullDoneArg, PIA_CMD_DONE_T pfnDone)
{
    // This exit makes no callback, unlike the missing device below, which ends the command through
    // pfnDone before the function returns.
    if (pstCmd == nullptr || pstPiaCmd == nullptr || pfnDone == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "invalid parameter");
        return;
    }
    // Wipes the whole record, so nothing a caller stored in it earlier survives; uiDoneBytes
    // therefore starts at 0.
    memset(pstPiaCmd, 0, sizeof(*pstPiaCmd));
    pstPiaCmd->pstCmd = pstCmd;
    pstPiaCmd->ullDoneArg = ullDoneArg;
    pstPiaCmd->pfnDone = pfnDone;
    pstPiaCmd->pstPath = pstPath;
    kh::BlockDevice *pstBdev =
        (pstPath != nullptr && pstPath->pPiaData != nullptr) ? pstPath->pPiaData->pstBlockDevice : nullptr;
    if (pstBdev == nullptr) {
        PIA_CompleteCmd(pstPiaCmd, nullptr, kh::BLK_STS_IOERR, 0);
        return;
    }
    PIA_ProtocolSendCmd(pstCmd, pstPiaCmd, pstBdev, pstPath);
}

void PIA_AsynchronousVhbaCmd(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev, LPM_PATH_T *pstPath)
{
    (void)pstPath;
    PIA_CompleteCmd(pstPiaCmd, PIA_QueueOf(pstBdev), kh::BLK_STS_IOERR, 0);
}

void PIA_AsynchronousPrivateCmd(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev)
{
    kh::RequestQueue *pstQueue = PIA_QueueOf(pstBdev);
    // Stands when there is no queue; otherwise the protocol overwrites it with the reason for its
    // failure.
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
    // Both links are set before execution because the completion may run at once; after the
    // execute call the record may already be finished and must not be touched.
    pstPiaCmd->pstRequest = pstRequest;
    pstRequest->end_io_data = pstPiaCmd;
    kh::blk_execute_rq_nowait(pstQueue, pstBdev->bd_disk, pstRequest, false, PIA_EndPrivateRequest);
}

void PIA_CompleteCmd(PIA_CMD_T *pstPiaCmd, kh::RequestQueue *pstQueue, uint8_t ucBlkStatus,
                     int32_t iAllocErr)
{
    VLM_CMD_T *pstCmd = pstPiaCmd->pstCmd;
    // uiRealLen comes from the bytes counted so far, 0 for a command that never went out. The
    // protocol then sets the driver status, which must be in place before the callback.
    pstCmd->uiUpperStatus = ucBlkStatus;
    pstCmd->uiRealLen = pstPiaCmd->uiDoneBytes;
    PIA_ProtocolEndUnissueReq(pstCmd, pstQueue, ucBlkStatus, iAllocErr);
    PIA_CallDone(pstPiaCmd);
}

void PIA_TransfferRequestScsiError(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus)
{
    // The status sits in the low byte, the host status in bits 16 to 23 and the driver status in
    // bits 24 to 31: 0x08000002 gives 0x02, 0x00 and 0x08.
    const uint32_t uiResult = pstRequest != nullptr ? pstRequest->scsi.result : 0;
    pstCmd->stScsi.ucScsiStatus = static_cast<uint8_t>(uiResult & 0xFE);
    pstCmd->ucOsHostStatus = static_cast<uint8_t>(uiResult >> 16);
    pstCmd->ucOsDriverStatus = static_cast<uint8_t>(uiResult >> 24);
    // Byte 13 is the last one read, hence at least 14 bytes; with shorter sense the three fields
    // keep their former values.
    if (pstRequest != nullptr && pstRequest->scsi.sense_len >= 14 && pstRequest->scsi.sense != nullptr) {
        const uint8_t *pucSense = pstRequest->scsi.sense;
        pstCmd->stScsi.ucSenseKey = pucSense[2] & 0x0F;
        pstCmd->stScsi.ucAsc = pucSense[12];
        pstCmd->stScsi.ucAscq = pucSense[13];
    }
    // The block layer failed the request but no SCSI status explains it, so the path is blamed.
    if (pstCmd->stScsi.ucScsiStatus == 0 && ucBlkStatus != 0) {
        pstCmd->ucDrvStatus = VX_DRVRET_DEV_PATH_ERROR;
    }
}

void PIA_CheckQueueLimits(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus)
{
    (void)pstCmd;
    (void)pstRequest;
    (void)ucBlkStatus;
}

void PIA_TransfferRequestNoScsiResult(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue,
                                      uint32_t uiResult)
{
    (void)pstQueue;
    // Acts only when no other field records an error, so an earlier, more precise status is kept.
    if (uiResult == 0 && pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && pstCmd->stScsi.ucScsiStatus == 0) {
        pstCmd->ucDrvStatus = VX_DRVRET_NOT_STEADY;
    }
}

void PIA_TransfferScsiRequestInnerError(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue,
                                        uint8_t ucBlkStatus, int32_t iAllocErr)
{
    (void)ucBlkStatus;
    (void)iAllocErr;
    // The null test comes first because the dying check needs a queue; a live queue yields a bus
    // reset instead of a path error.
    pstCmd->ucDrvStatus = (pstQueue == nullptr || kh::blk_queue_dying(pstQueue)) ? VX_DRVRET_DEV_PATH_ERROR
                                                                               : VX_DRVRET_BUS_RESET;
}
