// The NVMe protocol operations: which namespaces the driver takes over, their HCTL from the
// device information, the send roads, private NVMe requests (whose failed allocation the
// controller's state decides), and the translation of NVMe completions into driver statuses.
#include <cstdio>
#include <cstring>

#include "bal_convert.h"
#include "khost/clock.h"
#include "khost/context.h"
#include "kls_print.h"
#include "lpm_topology.h"
#include "pia_ext.h"
#include "pia_protocol.h"
#include "vx_escape.h"

// Implements the NVMe side of the protocol table, from takeover to completion. A private command
// is copied into the PIA_CMD_T record, and the request points at that copy until it ends. On
// failure, PIA_NvmeTransfferRequestError measures the elapsed time, settles a few statuses itself,
// leaves the rest to PIA_NvmeParseRequestError and limits the logging through the device's
// last-failure record. Commands that never became a request are translated by
// PIA_NvmeEndUnissueRequest instead. Results are left in ucDrvStatus, uiUpperStatus and
// uiNvmeStatus of the command.
#define KLS_FILE_NO 138

namespace {

constexpr uint8_t PIA_NVME_FABRICS_OPCODE = 0x7F;
constexpr uint8_t PIA_NVME_VENDOR_READ = 0xC2;
constexpr uint32_t PIA_NVME_PATH_TEST_SUB = 16;
constexpr uint32_t PIA_CTRL_STATE_LEN = 32;
// Applies to requests whose own timeout is 0: they count as expired after 30 seconds.
constexpr uint64_t PIA_NO_TIMEOUT_EXPIRY_NS = 30ull * 1000000000ull;
constexpr uint64_t PIA_ONE_SECOND_NS = 1000000000ull;
constexpr uint32_t PIA_HCTL_TEXT_LEN = 64;

// Block statuses the NVMe status decides (kind 1) or that are a bad request (kind 0).
struct PIA_BLK_ERROR_T {
    uint8_t ucBlkStatus;
    uint8_t ucKind;
};
// A status without a row, such as 9, ends as a path error whatever the NVMe status or the elapsed
// time says.
const PIA_BLK_ERROR_T g_BlkErrorList[] = {{1, 0}, {3, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {10, 1}};

// Each failed test falls through to the common log line at the end; only the vendor check returns
// directly. A device that is not NVMe gives NOTHING_DONE, while unreadable vendor or product text
// gives FAIL.
MPI_RESULT_E PIA_NvmeCheckTakeover(PIA_ATTACH_INFO_T *pstInfo)
{
    MPI_RESULT_E eRet = MPI_RET_NOTHING_DONE;
    kh::Gendisk *pstDisk = pstInfo->pstBlockDevice != nullptr ? pstInfo->pstBlockDevice->bd_disk : nullptr;
    kh::Device *pstParent = pstDisk != nullptr ? pstDisk->dev.parent : nullptr;
    char acVendor[9] = {};
    char acProduct[17] = {};
    if (pstDisk == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "nvme block device do not have disk.");
    } else if (pstParent == nullptr || pstParent->class_name == nullptr) {
        // Must come before the name test, which reads class_name. Both names are compared on their
        // first four characters only, so longer names beginning with "nvme" pass too.
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "nvme block device do not have genernic device.");
    } else if (strncmp(pstDisk->disk_name, "nvme", 4) != 0 || strncmp(pstParent->class_name, "nvme", 4) != 0) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR,
                "the block device is not nvme kobj_name{%s} class_name{%s}.", pstDisk->disk_name,
                pstParent->class_name);
    } else if (PIA_ParseDevInfoByAttr(pstInfo->acDevInfo, acVendor, 8, PIA_ATTR_VENDOR) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "parse the vendor info of str{%s} failed.",
                VX_ESC(pstInfo->acDevInfo));
        eRet = MPI_RET_FAIL;
    } else if (PIA_ParseDevInfoByAttr(pstInfo->acDevInfo, acProduct, 16, PIA_ATTR_PRODUCT) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "parse the product info of str{%s} failed.",
                VX_ESC(pstInfo->acDevInfo));
        eRet = MPI_RET_FAIL;
    } else {
        KCF_VENDOR_KEY_T stVendor = {};
        // The arrays are one byte longer than the 8 and 16 characters parsed, so the copied size
        // includes the terminating zero.
        memcpy(stVendor.acVendorId, acVendor, sizeof(acVendor));
        memcpy(stVendor.acProductId, acProduct, sizeof(acProduct));
        return PIA_ProtocolDeviceIsSupport(&stVendor);
    }
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "get nvme device{%s} manufacturer device info failed{%d}.",
            VX_ESC(pstInfo->acDevInfo), static_cast<int32_t>(eRet));
    return eRet;
}

MPI_RESULT_E PIA_NvmeSetPathHctl(LPM_PATH_T *pstPath, PIA_ATTACH_INFO_T *pstInfo, kh::BlockDevice *pstBdev)
{
    (void)pstBdev;
    char acHctl[PIA_HCTL_TEXT_LEN + 1] = {};
    if (PIA_ParseDevInfoByAttr(pstInfo->acDevInfo, acHctl, PIA_HCTL_TEXT_LEN, PIA_ATTR_HCTL) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "parse HCTL info failed by str{%s}.",
                VX_ESC(pstInfo->acDevInfo));
        return MPI_RET_FAIL;
    }
    // Converted into locals first, so the path is left untouched when the text is missing or
    // malformed.
    uint32_t uiHost = 0, uiChannel = 0, uiTarget = 0;
    uint64_t ullLun = 0;
    if (BAL_ConvertHctlToDigital(acHctl, &uiHost, &uiChannel, &uiTarget, &ullLun) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "convert h:c:t:l failed with devinfo{%s}.",
                VX_ESC(pstInfo->acDevInfo));
        return MPI_RET_FAIL;
    }
    pstPath->uiHostId = uiHost;
    pstPath->uiChannelId = uiChannel;
    pstPath->uiTgtId = uiTarget;
    pstPath->ullPLunId = ullLun;
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "parse HCTL[%u:%u:%u:%llu] success.", uiHost, uiChannel,
            uiTarget, static_cast<unsigned long long>(ullLun));
    return MPI_RET_OK;
}

void PIA_NvmeSendCmd(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev, LPM_PATH_T *pstPath)
{
    // The class is tested before the kind, so an ioctl command takes the ioctl road even when its
    // kind is VHBA.
    if (pstCmd->stNvme.ucNvmeCmdClass == VLM_NVME_CLASS_IOCTL) {
        PIA_NvmeSendIoctlCmd(pstCmd, pstPiaCmd, pstBdev);
    } else if (pstCmd->ucKind == VLM_CMD_KIND_VHBA) {
        PIA_AsynchronousVhbaCmd(pstPiaCmd, pstBdev, pstPath);
    } else {
        PIA_AsynchronousPrivateCmd(pstPiaCmd, pstBdev);
    }
}

// Builds the request in three steps: copy the command, allocate without waiting, map the data. A
// null return always comes with a block status; *piAllocErr is written only when the allocation
// itself failed, so the caller must preset it to 0.
kh::Request *PIA_NvmeGetPrivRequest(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev,
                                    uint8_t *pucBlkStatus, int32_t *piAllocErr)
{
    kh::NvmeCommand stSrc;
    memcpy(&stSrc, pstCmd->stNvme.aucNvmeCmd, sizeof(stSrc));
    // The copy lives in the record, not on the stack, because the request keeps a pointer to it
    // after this function returns. Fields that are not copied below stay zero.
    kh::NvmeCommand &stCopy = pstPiaCmd->stNvmeCmd;
    memset(&stCopy, 0, sizeof(stCopy));
    stCopy.opcode = stSrc.opcode;
    stCopy.flags = stSrc.flags;
    stCopy.nsid = stSrc.nsid;
    stCopy.cdw2 = stSrc.cdw2;
    stCopy.cdw3 = stSrc.cdw3;
    stCopy.cdw10 = stSrc.cdw10;
    stCopy.cdw11 = stSrc.cdw11;
    stCopy.cdw12 = stSrc.cdw12;
    stCopy.cdw13 = stSrc.cdw13;
    stCopy.cdw14 = stSrc.cdw14;
    stCopy.cdw15 = stSrc.cdw15;

    // A fabrics command carries its direction in its command type (byte 4).
    const uint8_t ucDirByte = stSrc.opcode == PIA_NVME_FABRICS_OPCODE ? pstCmd->stNvme.aucNvmeCmd[4] : stSrc.opcode;
    // Bit 0 set means data goes to the device: opcode 0x01 gives DRV_OUT, while 0x02 and the
    // vendor read 0xC2 give DRV_IN.
    const unsigned int uiOp = (ucDirByte & 1) != 0 ? kh::REQ_OP_DRV_OUT : kh::REQ_OP_DRV_IN;
    kh::RequestQueue *pstQueue = pstBdev->bd_disk != nullptr ? pstBdev->bd_disk->queue : pstBdev->bd_queue;
    int iErr = 0;
    // With NOWAIT a lack of free requests comes back as -EAGAIN instead of putting the caller to
    // sleep.
    kh::Request *pstRequest = kh::blk_mq_alloc_request(pstQueue, uiOp, kh::BLK_MQ_REQ_NOWAIT, &iErr);
    if (pstRequest == nullptr) {
        *piAllocErr = iErr;
        // A dying queue is tested first and wins over the error code. -EAGAIN is a passing
        // shortage, and for other errors the state of the controller decides.
        if (kh::blk_queue_dying(pstQueue)) {
            *pucBlkStatus = kh::BLK_STS_IOERR;
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "alloc nvme request failed with queue dying blkerr{%d}.",
                    static_cast<int32_t>(*pucBlkStatus));
        } else if (iErr == -EAGAIN) {
            *pucBlkStatus = kh::BLK_STS_RESOURCE;
        } else {
            *pucBlkStatus = PIA_NvmeGetBlkErrorByCtrlState(pstBdev->bd_disk);
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "alloc nvme request failed with ret{%d} blkerr{%d}.",
                    iErr, static_cast<int32_t>(*pucBlkStatus));
        }
        return nullptr;
    }
    // Asks the host driver not to retry by itself, so a failure comes back here to be translated.
    pstRequest->cmd_flags |= kh::REQ_FAILFAST_DRIVER;
    // The flag marks the driver's part of the request as prepared, so retries and flags are
    // cleared only once per request.
    if ((pstRequest->rq_flags & kh::RQF_DONTPREP) == 0) {
        pstRequest->rq_flags |= kh::RQF_DONTPREP;
        pstRequest->nvme.retries = 0;
        pstRequest->nvme.flags = 0;
    }
    pstRequest->nvme.cmd = &pstPiaCmd->stNvmeCmd;
    // The error translation reads this field, so a value from an earlier use of the request must
    // not remain.
    pstRequest->nvme.status = 0;
    if (pstCmd->uiDataLen != 0) {
        const int32_t iMapErr = PIA_MapCmdBuffer(pstCmd, pstRequest, pstQueue);
        if (iMapErr != 0) {
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "map buffer to request fail(%d).", iMapErr);
            // Also drops whatever was mapped before the error. The allocation error stays 0, so
            // PIA_NvmeEndUnissueRequest goes by the block status and reports a path error.
            kh::blk_mq_free_request(pstRequest);
            *pucBlkStatus = kh::BLK_STS_IOERR;
            return nullptr;
        }
    }
    *pucBlkStatus = 0;
    return pstRequest;
}

// Clears what an earlier attempt may have left; for a successful end this is already the complete
// result.
void PIA_NvmeResetResult(VLM_CMD_T *pstCmd)
{
    pstCmd->uiUpperStatus = 0;
    pstCmd->ucDrvStatus = VX_DRVRET_SUCCESS;
    pstCmd->stNvme.uiNvmeStatus = 0;
}

void PIA_NvmeEndCloneRequest(VLM_CMD_T *pstCmd, kh::Request *pstClone, uint8_t ucBlkStatus)
{
    PIA_NvmeResetResult(pstCmd);
    if (ucBlkStatus != 0) {
        PIA_NvmeTransfferRequestError(pstCmd, pstClone, ucBlkStatus);
    }
}

void PIA_NvmeEndPrivRequest(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus)
{
    PIA_NvmeResetResult(pstCmd);
    if (ucBlkStatus != 0) {
        PIA_NvmeTransfferRequestError(pstCmd, pstRequest, ucBlkStatus);
        return;
    }
    // Success counts as the full length; on the error road above uiRealLen is not written.
    pstCmd->uiRealLen = pstCmd->uiDataLen;
    kh::NvmeCommand stCmd;
    memcpy(&stCmd, pstCmd->stNvme.aucNvmeCmd, sizeof(stCmd));
    // Only the low byte of cdw10 selects the subcommand. A good path test proves the device works
    // again, so its last failure is forgotten and the next one is logged without delay.
    if (stCmd.opcode == PIA_NVME_VENDOR_READ && (stCmd.cdw10 & 0xFF) == PIA_NVME_PATH_TEST_SUB) {
        PIA_ClearLastFailOfDisk(pstRequest->rq_disk);
    }
}

// The causes are ranked: a dying queue first, then an allocation error, then the block status.
// -EAGAIN is left to the switch: it arrives with status 9 and becomes BUSY_RETRY, while another
// allocation error becomes REQUEST_ALLOC_FAIL even with status 9.
void PIA_NvmeEndUnissueRequest(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue, uint8_t ucBlkStatus,
                               int32_t iAllocErr)
{
    pstCmd->uiUpperStatus = ucBlkStatus;
    pstCmd->ucDrvStatus = VX_DRVRET_SUCCESS;
    pstCmd->stNvme.uiNvmeStatus = 0;
    if (pstQueue != nullptr && kh::blk_queue_dying(pstQueue)) {
        pstCmd->ucDrvStatus = VX_DRVRET_DEV_PATH_ERROR;
        return;
    }
    if (iAllocErr != 0 && iAllocErr != -EAGAIN) {
        pstCmd->ucDrvStatus = VX_DRVRET_REQUEST_ALLOC_FAIL;
        return;
    }
    switch (ucBlkStatus) {
        case 1: case 3: case 5: case 6: case 7: case 8:
            pstCmd->ucDrvStatus = VX_DRVRET_ILLEGAL_PARAMETER;
            break;
        case 9: case 13:
            pstCmd->ucDrvStatus = VX_DRVRET_BUSY_RETRY;
            break;
        default:
            pstCmd->ucDrvStatus = VX_DRVRET_DEV_PATH_ERROR;
            break;
    }
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "Submit Cmd %lu from %s fail, blkerr{%u} translates driverstatus{%u}.",
            static_cast<unsigned long>(pstCmd->ulSerial), pstCmd->ucKind == VLM_CMD_KIND_VHBA ? "VHBA" : "LPM",
            static_cast<uint32_t>(ucBlkStatus), static_cast<uint32_t>(pstCmd->ucDrvStatus));
}

MPI_RESULT_E PIA_NvmeInitCloneRequest(kh::Request *pstClone, kh::Request *pstSource)
{
    (void)pstSource;
    // PIA_NvmeTransfferRequestError measures the elapsed time from this stamp, so an old one would
    // make a fresh clone look expired.
    pstClone->start_time_ns = kh::blk_time_ns();  // the submission's "now"
    pstClone->nvme.status = 0;
    return MPI_RET_OK;
}

}  // namespace

// Reads the state of the namespace's controller. The file ends with a newline, as sysfs files
// do; it is read only where sleeping is allowed (in atomic context the state counts as unread).
uint8_t PIA_NvmeGetBlkErrorByCtrlState(kh::Gendisk *pstDisk)
{
    // Opening and reading the state file may sleep, hence the early exit in atomic context.
    if (pstDisk == nullptr || kh::in_atomic()) {
        return kh::BLK_STS_IOERR;
    }
    int32_t iCtrl = -1;
    int32_t iNs = -1;
    // Both numbers must be found: "nvme0n1" yields 2 and controller 0, while "nvme0c1n1" stops
    // after the first and ends as an I/O error.
    const int32_t iScanned = sscanf(pstDisk->disk_name, "nvme%dn%d", &iCtrl, &iNs);
    if (iScanned != 2) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "get ctrl state failed with diskname{%s} scancnt{%d}.",
                pstDisk->disk_name, iScanned);
        return kh::BLK_STS_IOERR;
    }
    char acPath[96] = {};
    snprintf(acPath, sizeof(acPath), "/sys/class/nvme-fabrics/ctl/nvme%d/state", iCtrl);
    MPI_FILE_T *pstFile = MPI_FileOpenByOnlyRead(acPath);
    if (pstFile == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "open file failed with name{%s}.", acPath);
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "get ctrl state failed with ret{%d} filename{%s}.",
                static_cast<int32_t>(MPI_RET_FAIL), acPath);
        return kh::BLK_STS_IOERR;
    }
    char acState[PIA_CTRL_STATE_LEN] = {};
    uint32_t uiDone = 0;
    // Reads one byte less than the zeroed buffer, so the text stays terminated. The file is closed
    // before the result is tested, which covers both outcomes.
    const MPI_RESULT_E eRet = MPI_FileIo(pstFile, MPI_FILE_OP_READ, 0, acState, PIA_CTRL_STATE_LEN - 1, &uiDone);
    MPI_FileClose(pstFile);
    if (eRet != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "get ctrl state failed with ret{%d} filename{%s}.",
                static_cast<int32_t>(eRet), acPath);
        return kh::BLK_STS_IOERR;
    }
    size_t ulLen = strnlen(acState, sizeof(acState));
    // Without this "live\n" would not equal "live", and a working controller would be reported as
    // an I/O error instead of a resource shortage.
    if (ulLen > 0 && acState[ulLen - 1] == '\n') {
        acState[--ulLen] = '\0';
    }
    const uint8_t ucBlk = strcmp(acState, "live") == 0 ? kh::BLK_STS_RESOURCE : kh::BLK_STS_IOERR;
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "get ctrl state success with err{%d} state{%s}.",
            static_cast<int32_t>(ucBlk), acState);
    return ucBlk;
}

void PIA_NvmeParseRequestError(VLM_CMD_T *pstCmd, uint8_t ucBlkStatus, uint32_t uiNvmeStatus, bool bExpired)
{
    // Stands for a block status that has no row in the table.
    uint8_t ucDrv = VX_DRVRET_DEV_PATH_ERROR;
    for (const PIA_BLK_ERROR_T &stRow : g_BlkErrorList) {
        if (stRow.ucBlkStatus != ucBlkStatus) {
            continue;
        }
        if (stRow.ucKind == 0) {
            ucDrv = VX_DRVRET_ILLEGAL_PARAMETER;
            break;
        }
        // Masks the flag bits, so only status type and code decide. SUCCESS here means that the
        // driver adds no error of its own; uiNvmeStatus still carries the device's status.
        switch (uiNvmeStatus & 0x7FF) {
            case 0x021: case 0x022: case 0x082: case 0x0C4:
                ucDrv = VX_DRVRET_SUCCESS;
                break;
            case 0x370: case 0x371:
                ucDrv = VX_DRVRET_NOT_STEADY;
                break;
            default:
                ucDrv = VX_DRVRET_DEV_PATH_ERROR;
                break;
        }
        // Expiry overrides the choice made by the switch: block status 10 with 0x371 is NOT_STEADY
        // in time, but PHBA_TIMEOUT when late. Rows of kind 0 have already left the loop and never
        // become timeouts.
        if (bExpired) {
            ucDrv = VX_DRVRET_PHBA_TIMEOUT;
        }
        break;
    }
    pstCmd->ucDrvStatus = ucDrv;
    pstCmd->uiUpperStatus = ucBlkStatus;
    pstCmd->stNvme.uiNvmeStatus = uiNvmeStatus;
}

void PIA_NvmeTransfferRequestError(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus)
{
    // Elapsed time and timeout compared in one unit, from the clock's tick length.
    const uint64_t ullNow = kh::uptime_ns();
    // A start time later than now gives 0; the unsigned subtraction would otherwise wrap to a huge
    // value and look like an expiry.
    const uint64_t ullElapsed = ullNow > pstRequest->start_time_ns ? ullNow - pstRequest->start_time_ns : 0;
    // The timeout is in ticks: with 4 ms ticks, 7500 of them make 30 seconds.
    const bool bExpired = pstRequest->timeout != 0 ? ullElapsed >= uint64_t(pstRequest->timeout) * kh::kNsPerTick
                                                   : ullElapsed >= PIA_NO_TIMEOUT_EXPIRY_NS;
    const uint32_t uiNvmeStatus = pstRequest->nvme.status;
    // These statuses return before expiry and logging are looked at, so they keep their result
    // however long the command took. 0x0C4 and 0x371 are absent here and can still turn into a
    // timeout.
    switch (uiNvmeStatus & 0x7FF) {
        case 0x021: case 0x022: case 0x082:
            pstCmd->ucDrvStatus = VX_DRVRET_SUCCESS;
            pstCmd->uiUpperStatus = ucBlkStatus;
            pstCmd->stNvme.uiNvmeStatus = uiNvmeStatus;
            return;
        case 0x370:
            pstCmd->ucDrvStatus = VX_DRVRET_NOT_STEADY;
            pstCmd->uiUpperStatus = ucBlkStatus;
            pstCmd->stNvme.uiNvmeStatus = uiNvmeStatus;
            return;
        default:
            break;
    }
    PIA_PATH_T *pstPia = PIA_LookupPathByDisk(pstRequest->rq_disk);
    uint32_t uiPathId = 0;
    unsigned long long ullLunId = 0;
    if (pstPia != nullptr) {
        // The lock covers pstPath, which may be null; the ids are copied out so that the log calls
        // need neither the lock nor the path.
        MPI_SpinLockEnter(&pstPia->stLock);
        if (pstPia->pstPath != nullptr) {
            uiPathId = pstPia->pstPath->uiPathId;
            ullLunId = pstPia->pstPath->ullPLunId;
        }
        MPI_SpinLockLeave(&pstPia->stLock);
    }
    const char *pcFrom = pstCmd->ucKind == VLM_CMD_KIND_VHBA ? "VHBA" : "LPM";
    PIA_NvmeParseRequestError(pstCmd, ucBlkStatus, uiNvmeStatus, bExpired);
    if (bExpired && pstCmd->ucDrvStatus == VX_DRVRET_PHBA_TIMEOUT) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "Cmd %lu from %s expired, path{%u}, plunID{%llu}.",
                static_cast<unsigned long>(pstCmd->ulSerial), pcFrom, uiPathId, ullLunId);
    }

    // One message per device and failure kind a second, unless the command itself was slow.
    bool bLog = true;
    if (pstPia != nullptr) {
        const uint64_t ullTicks = kh::jiffies();
        MPI_SpinLockEnter(&pstPia->stLock);
        PIA_LAST_FAILURE_T &stLast = pstPia->stLastFail;
        // A repeat is dropped only if both codes match, the last message is under a second old and
        // the command took under a second. Dropped repeats do not refresh ullTicks: with 1000
        // ticks a second, equal failures at ticks 0, 400, 900 and 1100 are logged at 0 and 1100.
        if (stLast.iResult == static_cast<int32_t>(uiNvmeStatus) && stLast.ucBlkStatus == ucBlkStatus &&
            ullTicks - stLast.ullTicks < kh::kHz && ullElapsed < PIA_ONE_SECOND_NS) {
            bLog = false;
        } else {
            stLast.iResult = static_cast<int32_t>(uiNvmeStatus);
            stLast.ucBlkStatus = ucBlkStatus;
            stLast.ullTicks = ullTicks;
        }
        MPI_SpinLockLeave(&pstPia->stLock);
        // Ends the reference taken by PIA_LookupPathByDisk, which is held across both locked
        // sections.
        PIA_LookdownPath(pstPia);
    }
    if (bLog) {
        // The command pointer may be null, in which case zeros are printed. The final number is
        // the elapsed time in whole seconds, so 1.9 seconds shows as 1.
        const kh::NvmeCommand *pstNvme = pstRequest->nvme.cmd;
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, pstCmd->ucKind == VLM_CMD_KIND_VHBA ? KLS_LOG_INFO : KLS_LOG_DEBUG,
                "Cmd %lu from %s fail, error code{%d,0x%x} op{0x%x:0x%x}, path{%u}, plunID{%llu}, timeout{%lu}.",
                static_cast<unsigned long>(pstCmd->ulSerial), pcFrom, static_cast<int32_t>(ucBlkStatus),
                uiNvmeStatus, pstNvme != nullptr ? pstNvme->opcode : 0u, pstNvme != nullptr ? pstNvme->cdw10 : 0u,
                uiPathId, ullLunId, static_cast<unsigned long>(ullElapsed / PIA_ONE_SECOND_NS));
    }
}

// The entries are positional and must follow the member order of PIA_PROTOCOL_OPS_T. The clone and
// private end functions have the same signature, so swapping them would still compile.
const PIA_PROTOCOL_OPS_T g_piaNvmeProtocolOps = {
    PIA_NvmeCheckTakeover,     PIA_NvmeSetPathHctl,       PIA_NvmeSendCmd,
    PIA_NvmeGetPrivRequest,    PIA_NvmeEndCloneRequest,   PIA_NvmeEndPrivRequest,
    PIA_NvmeEndUnissueRequest, PIA_NvmeInitCloneRequest,  PIA_NvmeNeedTransPrivHandle,
    PIA_NvmeHandleTransPrivReq, PIA_NvmeEndTransPrivReq,
};
