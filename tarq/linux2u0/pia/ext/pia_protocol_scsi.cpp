// The SCSI protocol operations: which SCSI disks the driver takes over (only when
// "takeover_scsi_device" allows it and a supported-array rule names the device), their HCTL,
// the three send roads, private pass-through requests and the end routines' translations.
#include <cstring>

#include "khost/clock.h"
#include "khost/context.h"
#include "khost/scsi.h"
#include "kls_print.h"
#include "lpm_topology.h"
#include "pia_ext.h"
#include "pia_protocol.h"
#include "vx_escape.h"

// Supplies the SCSI side of the protocol table; the functions are local to the file and are
// reached through g_piaScsiProtocolOps. Attach decides on takeover from the disk's identity
// strings and then copies its SCSI address into the path. Sending picks a road by command kind,
// and a private command gets a fresh request filled with its CDB and data. The end routines first
// reset the command's error fields and then translate a failure, an order they rely on because the
// reset would wipe any status set earlier.
#define KLS_FILE_NO 137

namespace {

constexpr int PIA_SCSI_PRIV_RETRIES = 5;
constexpr uint8_t PIA_SCSI_TEST_UNIT_READY = 0x00;

// Gives an empty string rather than null, so the result can go straight to a %s in a log call.
const char *PIA_DiskNameOf(kh::BlockDevice *pstBdev)
{
    return (pstBdev != nullptr && pstBdev->bd_disk != nullptr) ? pstBdev->bd_disk->disk_name : "";
}

// Walks from block device to disk to the disk's parent device. A break at any step is logged and
// returns null, so callers need just one check.
kh::ScsiDevice *PIA_ScsiGetDeviceByBlkdev(kh::BlockDevice *pstBdev)
{
    kh::Gendisk *pstDisk = pstBdev != nullptr ? pstBdev->bd_disk : nullptr;
    kh::Device *pstParent = pstDisk != nullptr ? pstDisk->dev.parent : nullptr;
    if (pstParent == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "find dev's parent by gendisk{%s} is null.",
                PIA_DiskNameOf(pstBdev));
        return nullptr;
    }
    kh::ScsiDevice *pstSdev = kh::to_scsi_device(pstParent);
    if (pstSdev == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR,
                "find dev's parent is not scsi device by gendisk{%s} is null.", PIA_DiskNameOf(pstBdev));
    }
    return pstSdev;
}

// NOTHING_DONE means takeover is switched off or no SCSI device was found, FAIL means an identity
// string is empty, and otherwise the supported-array check gives the answer.
MPI_RESULT_E PIA_ScsiCheckTakeover(PIA_ATTACH_INFO_T *pstInfo)
{
    if (g_piaCanTakeOverScsiDev == 0) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "get scsi device{%s}, but not takeover.",
                VX_ESC(pstInfo->acDevInfo));
        return MPI_RET_NOTHING_DONE;
    }
    MPI_RESULT_E eRet = MPI_RET_NOTHING_DONE;
    kh::ScsiDevice *pstSdev = PIA_ScsiGetDeviceByBlkdev(pstInfo->pstBlockDevice);
    if (pstSdev != nullptr) {
        if (pstSdev->vendor[0] == '\0' || pstSdev->model[0] == '\0' || pstSdev->rev[0] == '\0') {
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "scsi device info not completely.");
            eRet = MPI_RET_FAIL;
        } else {
            KCF_VENDOR_KEY_T stVendor = {};
            // strnlen limits each copy to the field width (8, 16 and 4), so a string that fills
            // its field without a terminator is not read past its end. The key was zeroed first,
            // so shorter strings are padded with zeros.
            memcpy(stVendor.acVendorId, pstSdev->vendor, strnlen(pstSdev->vendor, 8));
            memcpy(stVendor.acProductId, pstSdev->model, strnlen(pstSdev->model, 16));
            memcpy(stVendor.acRevision, pstSdev->rev, strnlen(pstSdev->rev, 4));
            return PIA_ProtocolDeviceIsSupport(&stVendor);
        }
    }
    // Reached only when no key could be built; the verdict of the supported-array check has
    // already been returned without this message.
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR,
            "get scsi device{%s} blkdevice manufacturer device info failed{%d}.", VX_ESC(pstInfo->acDevInfo),
            static_cast<int32_t>(eRet));
    return eRet;
}

MPI_RESULT_E PIA_ScsiSetPathHctl(LPM_PATH_T *pstPath, PIA_ATTACH_INFO_T *pstInfo,
                                 kh::BlockDevice *pstBdev)
{
    (void)pstInfo;
    kh::ScsiDevice *pstSdev = PIA_ScsiGetDeviceByBlkdev(pstBdev);
    // The path is written only after the device is found, so a failure leaves its old address
    // intact.
    if (pstSdev == nullptr) {
        return MPI_RET_FAIL;
    }
    pstPath->uiHostId = pstSdev->host_no;
    pstPath->uiChannelId = pstSdev->channel;
    pstPath->uiTgtId = pstSdev->id;
    pstPath->ullPLunId = pstSdev->lun;
    return MPI_RET_OK;
}

void PIA_ScsiSendCmd(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev,
                     LPM_PATH_T *pstPath)
{
    if (pstCmd->ucKind == VLM_CMD_KIND_VHBA) {
        PIA_AsynchronousVhbaCmd(pstPiaCmd, pstBdev, pstPath);
    } else {
        PIA_AsynchronousPrivateCmd(pstPiaCmd, pstBdev);
    }
}

// Returns a request that the caller then owns, or null with a block status set. piAllocErr is
// written only when the allocation itself fails, so the caller must initialise it to tell that
// case from a mapping failure.
kh::Request *PIA_ScsiGetPrivRequest(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev,
                                    uint8_t *pucBlkStatus, int32_t *piAllocErr)
{
    (void)pstPiaCmd;
    kh::RequestQueue *pstQueue = pstBdev->bd_disk != nullptr ? pstBdev->bd_disk->queue : pstBdev->bd_queue;
    // Anything that is not a write becomes SCSI_IN, including commands that carry no data.
    const unsigned int uiOp = pstCmd->ucDirection == VLM_CMD_DIR_WRITE ? kh::REQ_OP_SCSI_OUT : kh::REQ_OP_SCSI_IN;
    int iErr = 0;
    kh::Request *pstRequest = kh::blk_get_request(pstQueue, uiOp, kh::BLK_MQ_REQ_NOWAIT, &iErr);
    // The first try never sleeps. The second may wait for a free request, which is allowed only
    // outside atomic context.
    if (pstRequest == nullptr && !kh::in_atomic()) {
        pstRequest = kh::blk_get_request(pstQueue, uiOp, 0, &iErr);
    }
    if (pstRequest == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "blk get request for Cmd %lu fail(%ld).",
                static_cast<unsigned long>(pstCmd->ulSerial), static_cast<long>(iErr));
        *pucBlkStatus = kh::BLK_STS_IOERR;
        *piAllocErr = iErr;
        return nullptr;
    }
    pstRequest->special = nullptr;
    pstRequest->scsi.cmd = pstRequest->scsi.__cmd;
    pstRequest->scsi.result = 0;
    pstRequest->scsi.retries = PIA_SCSI_PRIV_RETRIES;
    // The CDB goes into the request's built-in array, so its length is cut to BLK_MAX_CDB before
    // the copy.
    const uint8_t ucCdbLen = pstCmd->stScsi.ucCdbLen <= kh::BLK_MAX_CDB ? pstCmd->stScsi.ucCdbLen
                                                                        : static_cast<uint8_t>(kh::BLK_MAX_CDB);
    memcpy(pstRequest->scsi.__cmd, pstCmd->stScsi.aucCdb, ucCdbLen);
    pstRequest->scsi.cmd_len = ucCdbLen;
    if (pstCmd->uiDataLen != 0) {
        const int32_t iMapErr = PIA_MapCmdBuffer(pstCmd, pstRequest, pstQueue);
        if (iMapErr != 0) {
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "map buffer to request fail(%d).", iMapErr);
            // The request is not handed out on this road, so it must be given back here or it
            // would stay allocated.
            kh::blk_put_request(pstRequest);
            *pucBlkStatus = kh::BLK_STS_IOERR;
            return nullptr;
        }
    }
    *pucBlkStatus = 0;
    return pstRequest;
}

// Puts the error fields in a "no error" state. The 0xFF host and driver bytes remain unless a
// translation later stores the real ones. uiRealLen is not touched.
void PIA_ScsiInitVxCmdError(VLM_CMD_T *pstCmd)
{
    pstCmd->stScsi.ucScsiStatus = 0;
    pstCmd->ucOsHostStatus = 0xFF;
    pstCmd->ucOsDriverStatus = 0xFF;
    pstCmd->stScsi.ucSenseKey = 0;
    pstCmd->stScsi.ucAsc = 0;
    pstCmd->stScsi.ucAscq = 0;
    memset(pstCmd->stScsi.aucSense, 0, sizeof(pstCmd->stScsi.aucSense));
    pstCmd->stScsi.ucSenseLen = 0;
    pstCmd->uiSenseFormat = 0;
    pstCmd->uiUpperStatus = 0;
    pstCmd->ucDrvStatus = VX_DRVRET_SUCCESS;
}

// Both end routines call this only for block status 0, so a TEST UNIT READY that failed leaves the
// record as it is.
void PIA_ScsiClearOnGoodTur(VLM_CMD_T *pstCmd, kh::Request *pstRequest)
{
    if (pstCmd->stScsi.aucCdb[0] == PIA_SCSI_TEST_UNIT_READY && pstRequest != nullptr) {
        PIA_ClearLastFailOfDisk(pstRequest->rq_disk);
    }
}

void PIA_ScsiEndCloneRequest(VLM_CMD_T *pstCmd, kh::Request *pstClone, uint8_t ucBlkStatus)
{
    PIA_ScsiInitVxCmdError(pstCmd);
    if (ucBlkStatus == 0) {
        PIA_ScsiClearOnGoodTur(pstCmd, pstClone);
        return;
    }
    // Has to follow the reset, which zeroes this field, and precede PIA_CheckQueueLimits, which
    // adds flag bits to it.
    pstCmd->uiUpperStatus = ucBlkStatus;
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG,
            "end clone request{0x%p} old rs {0x%02x,0x%02x,0x%02x,0x%02x,0x%02x}.",
            static_cast<void *>(pstClone), pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus,
            pstCmd->stScsi.ucSenseKey, pstCmd->stScsi.ucAsc, pstCmd->stScsi.ucAscq);
    PIA_TransfferRequestScsiError(pstCmd, pstClone, ucBlkStatus);
    PIA_CheckQueueLimits(pstCmd, pstClone, ucBlkStatus);
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG,
            "end clone request{0x%p} new rs {0x%02x,0x%02x,0x%02x,0x%02x,0x%02x}.",
            static_cast<void *>(pstClone), pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus,
            pstCmd->stScsi.ucSenseKey, pstCmd->stScsi.ucAsc, pstCmd->stScsi.ucAscq);
}

void PIA_ScsiEndPrivRequest(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus)
{
    PIA_ScsiInitVxCmdError(pstCmd);
    const uint32_t uiResid = pstRequest->scsi.resid_len;
    // The residual is what was not transferred: 4096 bytes with 512 left gives 3584. A residual
    // equal to or above the length gives 0 instead of wrapping.
    pstCmd->uiRealLen = uiResid < pstCmd->uiDataLen ? pstCmd->uiDataLen - uiResid : 0;
    if (ucBlkStatus == 0) {
        PIA_ScsiClearOnGoodTur(pstCmd, pstRequest);
        return;
    }
    PIA_TransfferRequestScsiError(pstCmd, pstRequest, ucBlkStatus);
    // Runs second because it replaces the driver status just set when the result holds an errno
    // rather than SCSI bytes.
    PIA_TransfferRequestNoScsiResult(pstCmd, pstRequest->q, pstRequest->scsi.result);
}

// Ends a command that has no request to examine, so the status is worked out from the queue, the
// block status and the allocation error alone.
void PIA_ScsiEndUnissueRequest(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue, uint8_t ucBlkStatus,
                               int32_t iAllocErr)
{
    PIA_ScsiInitVxCmdError(pstCmd);
    PIA_TransfferScsiRequestInnerError(pstCmd, pstQueue, ucBlkStatus, iAllocErr);
}

// A pass-through clone carries the source's CDB; one longer than the clone can hold must not
// go out without it.
MPI_RESULT_E PIA_ScsiInitCloneRequest(kh::Request *pstClone, kh::Request *pstSource)
{
    pstClone->start_time_ns = kh::blk_time_ns();  // the submission's "now"
    pstClone->special = nullptr;
    // A source that is not a SCSI pass-through skips this block, so its clone gets no CDB here.
    if (kh::blk_rq_is_scsi(pstSource)) {
        pstClone->scsi.result = 0;
        if (pstSource->scsi.cmd_len > kh::BLK_MAX_CDB || pstSource->scsi.cmd == nullptr) {
            return MPI_RET_FAIL;
        }
        memcpy(pstClone->scsi.__cmd, pstSource->scsi.cmd, pstSource->scsi.cmd_len);
        // The clone points at its own copy, so its CDB does not depend on the source's buffer.
        pstClone->scsi.cmd = pstClone->scsi.__cmd;
        pstClone->scsi.cmd_len = pstSource->scsi.cmd_len;
    }
    return MPI_RET_OK;
}

// SCSI has no translated private requests. This answer of 0 and the two NOTHING_DONE functions
// below fill the table slots that the NVMe discard road uses.
uint8_t PIA_ScsiNeedTransPrivHandle(PIA_CMD_T *pstPiaCmd, LPM_PATH_T *pstPath)
{
    (void)pstPiaCmd;
    (void)pstPath;
    return 0;
}

MPI_RESULT_E PIA_ScsiHandleTransPrivReq(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev, uint32_t uiNsid)
{
    (void)pstPiaCmd;
    (void)pstBdev;
    (void)uiNsid;
    return MPI_RET_NOTHING_DONE;
}

MPI_RESULT_E PIA_ScsiEndTransPrivReq(PIA_CMD_T *pstPiaCmd)
{
    (void)pstPiaCmd;
    return MPI_RET_NOTHING_DONE;
}

}  // namespace

// The entries are matched to the table's fields by position, so their order must follow the
// structure's declaration.
const PIA_PROTOCOL_OPS_T g_piaScsiProtocolOps = {
    PIA_ScsiCheckTakeover,     PIA_ScsiSetPathHctl,         PIA_ScsiSendCmd,
    PIA_ScsiGetPrivRequest,    PIA_ScsiEndCloneRequest,     PIA_ScsiEndPrivRequest,
    PIA_ScsiEndUnissueRequest, PIA_ScsiInitCloneRequest,    PIA_ScsiNeedTransPrivHandle,
    PIA_ScsiHandleTransPrivReq, PIA_ScsiEndTransPrivReq,
};
