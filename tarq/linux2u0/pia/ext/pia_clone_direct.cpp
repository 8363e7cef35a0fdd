// The direct read/write road: a read or write of a virtual disk is cloned unchanged onto the
// chosen physical device without waiting and without retries; its completion goes straight back
// to the command layer. A failed attempt that became a command hands its outcome over here.
#include <cerrno>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "kls_print.h"
#include "lpm_cmd.h"
#include "lpm_topology.h"
#include "pia_cmd.h"
#include "pia_ext.h"
#include "pia_protocol.h"
#include "vhba_ext.h"

// Sends a virtual disk's request to a physical device as a clone and carries the result back
// through the shared request context. INTF_PIA_DirectAsyncSendRwCmd allocates the clone, links
// each cloned bio to its source and inserts the clone into the device's queue. As bios finish,
// PIA_DrictEndCloneBio adds up the completed bytes and advances the original request once; when
// the whole clone finishes, PIA_DerictRwCmdDone passes the status and the caller's callback to the
// LPM layer. INTF_PIA_DirectFailRwCmdDone takes over the clone of a failed attempt and disposes of
// it.
#define KLS_FILE_NO 141

namespace {

void PIA_DrictEndCloneBio(kh::Bio *pstBio)
{
    auto *pstInfo = static_cast<PIA_CLONE_BIO_INFO_T *>(kh::bio_front_pad(pstBio));
    auto *pstCtx = static_cast<VHBA_EXT_REQUEST_CTX_T *>(pstInfo->pOwner);
    kh::Bio *pstSrc = pstInfo->pstSrcBio;
    if (pstCtx == nullptr || pstSrc == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "%s.", "invalid parameter, the system may have a bug");
        kh::bio_put(pstBio);
        return;
    }
    // The values needed later are copied out first: pstInfo lies in the front pad of the clone bio
    // and is gone after bio_put, and updating the original request may complete the source bio.
    const uint32_t uiSize = pstSrc->bi_size;
    const uint8_t ucStatus = pstBio->bi_status;
    const bool bLast = pstSrc->bi_next == nullptr;
    pstInfo->pstSrcBio = nullptr;
    pstInfo->pOwner = nullptr;
    kh::bio_put(pstBio);
    // An earlier bio of this request failed and its progress has been reported, so later bios must
    // not add to it.
    if (pstCtx->ucBlkStatus != 0) {
        return;
    }
    if (ucStatus != 0) {
        // uiDoneLen still excludes this bio: if the second of three 4096-byte bios fails, 4096
        // bytes are reported as done.
        pstCtx->ucBlkStatus = ucStatus;
        (void)kh::blk_update_request(pstCtx->pstRequest, 0, pstCtx->uiDoneLen);
        return;
    }
    pstCtx->uiDoneLen += uiSize;
    // The original is advanced once, at the end of the chain, which keeps bi_size and bi_next of
    // the source bios intact until then. Three 4096-byte bios give a single update of 12288.
    if (bLast) {
        (void)kh::blk_update_request(pstCtx->pstRequest, 0, pstCtx->uiDoneLen);
    }
}

// Run by blk_rq_prep_clone for each cloned bio. It stores the source bio and the request context
// in the front pad, where PIA_DrictEndCloneBio finds them.
int PIA_DrictRequestBioConstructor(kh::Bio *pstClone, kh::Bio *pstSrc, void *pData)
{
    auto *pstInfo = static_cast<PIA_CLONE_BIO_INFO_T *>(kh::bio_front_pad(pstClone));
    pstInfo->pstSrcBio = pstSrc;
    pstInfo->pOwner = pData;
    pstClone->bi_end_io = PIA_DrictEndCloneBio;
    pstClone->bi_private = pData;
    return 0;
}

// The clone stays in the request context: the virtual disk releases it when it ends the request.
void PIA_DerictRwCmdDone(kh::Request *pstClone, kh::blk_status_t ucStatus)
{
    auto *pstCtx = pstClone != nullptr ? static_cast<VHBA_EXT_REQUEST_CTX_T *>(pstClone->end_io_data) : nullptr;
    if (pstCtx == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "%s.", "invalid parameter, the system may have a bug");
        return;
    }
    // The status of the whole request replaces what the bio handler stored.
    pstCtx->ucBlkStatus = ucStatus;
    auto pfnDone = reinterpret_cast<PIA_CMD_DONE_T>(pstCtx->pfnDirectDone);
    pstCtx->pfnDirectDone = nullptr;
    // This record lives on the stack and is valid only during the INTF_LPM_DirectRwCmdDone call;
    // pstReqCtx is what lasts longer.
    VHBA_EXT_DIRECT_RW_CMD_T stDirect = {};
    stDirect.pstVLun = pstCtx->pstVLun;
    stDirect.ullStartTicks = pstCtx->ullStartTicks;
    // The lowest bit of the operation is 0 for a read and 1 for a write, which gives 1 and 2 here.
    stDirect.uiDirection = (kh::req_op(pstCtx->pstRequest) & 1) + 1;
    stDirect.ullSector = 0;
    stDirect.ullLength = pstCtx->uiDataLen;
    stDirect.ucSuccess = ucStatus == 0 ? 1 : 0;
    stDirect.pstReqCtx = pstCtx;
    INTF_LPM_DirectRwCmdDone(&stDirect, static_cast<LPM_PATH_T *>(pstCtx->pstPath), pfnDone);
}

}  // namespace

// MPI_RET_OK means the clone was queued and its completion will arrive through
// PIA_DerictRwCmdDone. With any other result this function has not called pfnDirectDone, and a
// clone it had obtained is released and cleared from the context. MPI_RET_BUSY marks a shortage of
// the moment.
MPI_RESULT_E INTF_PIA_DirectAsyncSendRwCmd(void *pDirectCmd, LPM_PATH_T *pstPath, PIA_CMD_DONE_T pfnDirectDone)
{
    auto *pstDirect = static_cast<VHBA_EXT_DIRECT_RW_CMD_T *>(pDirectCmd);
    VHBA_EXT_REQUEST_CTX_T *pstCtx = pstDirect != nullptr ? pstDirect->pstReqCtx : nullptr;
    PIA_PATH_T *pstPia = pstPath != nullptr ? pstPath->pPiaData : nullptr;
    kh::BlockDevice *pstBdev = pstPia != nullptr ? pstPia->pstBlockDevice : nullptr;
    kh::Gendisk *pstDisk = pstBdev != nullptr ? pstBdev->bd_disk : nullptr;
    kh::RequestQueue *pstQueue = pstDisk != nullptr ? pstDisk->queue : nullptr;
    // Each pointer above becomes null when the one before it is, so testing the queue covers the
    // whole chain from path to disk.
    if (pstCtx == nullptr || pstCtx->pstRequest == nullptr || pstQueue == nullptr) {
        return MPI_RET_FAIL;
    }
    kh::Request *pstSrc = pstCtx->pstRequest;
    int iErr = 0;
    kh::Request *pstClone =
        kh::blk_get_request(pstQueue, pstSrc->cmd_flags | kh::REQ_NOMERGE, kh::BLK_MQ_REQ_NOWAIT, &iErr);
    if (pstClone == nullptr) {
        return iErr == -EAGAIN ? MPI_RET_BUSY : MPI_RET_NO_RESOURCE;
    }
    // Asks the lower layers to give up early on transport errors instead of retrying on this path.
    pstClone->cmd_flags |= kh::REQ_FAILFAST_TRANSPORT;
    pstClone->rq_disk = pstDisk;
    pstCtx->pstClone = pstClone;
    // A device that keeps protection information hands its profile up to the virtual disk, and the
    // clones' bio set gets the pool for their integrity payloads.
    const kh::BlkIntegrity *pstProfile = kh::blk_get_integrity(pstDisk);
    kh::Gendisk *pstVirtualDisk = pstSrc->rq_disk;
    // Skipped once the virtual disk has a profile, so later requests do not create the pool again
    // through this disk.
    if (pstProfile != nullptr && pstVirtualDisk != nullptr && kh::blk_get_integrity(pstVirtualDisk) == nullptr) {
        const int iCreate = kh::bioset_integrity_create(PIA_GetBioSet(), PIA_BIO_POOL_SIZE);
        if (iCreate != 0) {
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "bio set create fail(%d).", iCreate);
            kh::blk_put_request(pstClone);
            pstCtx->pstClone = nullptr;
            return MPI_RET_FAIL;
        }
        kh::blk_integrity_register(pstVirtualDisk, pstProfile);
    }
    const int iPrep = kh::blk_rq_prep_clone(pstClone, pstSrc, PIA_GetBioSet(), kh::GFP_ATOMIC,
                                            PIA_DrictRequestBioConstructor, pstCtx);
    if (iPrep != 0) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "blk init clone request for Cmd fail(%d).", iPrep);
        // blk_rq_prep_clone drops the bios it made when it fails, so only the bare request is left
        // to return.
        kh::blk_put_request(pstClone);
        pstCtx->pstClone = nullptr;
        return MPI_RET_BUSY;
    }
    // The context and end_io must be complete before the insert below, because the clone can
    // finish on another CPU before that call returns.
    pstCtx->pfnDirectDone = reinterpret_cast<void *>(pfnDirectDone);
    pstCtx->pstVLun = pstDirect->pstVLun;
    pstCtx->pstPath = pstPath;
    pstCtx->ucBlkStatus = 0;
    pstCtx->uiDoneLen = 0;
    pstClone->end_io = PIA_DerictRwCmdDone;
    pstClone->end_io_data = pstCtx;
    if (PIA_ProtocolInitCloneRequest(pstPath->ucProtocol, pstClone, pstSrc) != MPI_RET_OK) {
        PIA_ReleaseClone(pstClone);
        pstCtx->pstClone = nullptr;
        pstCtx->pfnDirectDone = nullptr;
        return MPI_RET_FAIL;
    }
    const uint8_t ucStatus = kh::blk_insert_cloned_request(pstQueue, pstClone);
    if (ucStatus == kh::BLK_STS_OK) {
        return MPI_RET_OK;
    }
    // A refused clone was never started and its end_io does not run, so it is released here and
    // the callback withdrawn.
    PIA_ReleaseClone(pstClone);
    pstCtx->pstClone = nullptr;
    pstCtx->pfnDirectDone = nullptr;
    if (ucStatus == kh::BLK_STS_RESOURCE || ucStatus == kh::BLK_STS_DEV_RESOURCE) {
        return MPI_RET_BUSY;
    }
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "blk_insert_cloned_request Cmd fail(%d).", ucStatus);
    return MPI_RET_FAIL;
}

void INTF_PIA_DirectFailRwCmdDone(VLM_CMD_T *pstCmd)
{
    auto *pstCtx = static_cast<VHBA_EXT_REQUEST_CTX_T *>(pstCmd->pUpperData);
    pstCmd->uiRealLen = 0;
    if (pstCtx == nullptr) {
        return;
    }
    kh::Request *pstClone = pstCtx->pstClone;
    // Called before the clone is released, since it still receives the clone along with the block
    // status; it is also called when pstClone is null.
    PIA_ProtocolEndCloneRequest(pstCmd, pstClone, pstCtx->ucBlkStatus);
    pstCtx->pstClone = nullptr;
    if (pstClone == nullptr) {
        return;
    }
    // The context pointer is already cleared, so exactly one of these two calls disposes of the
    // clone: at once for NVMe, deferred otherwise.
    if (VLM_CmdIsNvme(pstCmd)) {
        PIA_ReleaseClone(pstClone);
    } else {
        PIA_PutCloneRequestLater(pstClone);
    }
}
