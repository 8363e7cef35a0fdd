// The NVMe ioctl road: a pass-through ioctl of a virtual disk is carried out synchronously, in
// the caller's context, by the NVMe driver of the chosen physical namespace, and its result
// becomes the command's driver status.
#include <cstring>

#include "khost/nvme.h"
#include "khost/uaccess.h"
#include "kls_print.h"
#include "pia_ext.h"
#include "pia_protocol.h"

// Carries out an ioctl stored in the first SGL entry of a command and finishes the command before
// returning. The send routine copies the ioctl record, picks a handler by ioctl number, and turns
// the returned integer into the command's status fields. Both NVMe handlers read the caller's
// structure into a local copy, overwrite the checked fields from the command and call the block
// device with the kernel-record flag set. The completion callback comes last, once the status is
// in place.
#define KLS_FILE_NO 140

namespace {

// The caller's record is read once here and its checked fields are taken from the command, so
// a record changed after the virtual disk checked it cannot send another opcode, flags or
// namespace. The record then goes to the physical namespace from kernel memory.
int32_t PIA_NvmeReadRecord(const PIA_NVME_IOCTL_REC_T &stRec, void *pRecord, size_t ulLen)
{
    // The mode flag tells where ullArg points: with it set the structure is in kernel memory and
    // is copied directly, otherwise it is a user address.
    if ((stRec.uiMode & kh::NVME_IOCTL_KERNEL_RECORD) != 0) {
        if (stRec.ullArg == 0) {
            return -EFAULT;
        }
        memcpy(pRecord, reinterpret_cast<const void *>(stRec.ullArg), ulLen);
        return 0;
    }
    // copy_from_user returns the number of bytes left uncopied, so a partial copy also becomes
    // -EFAULT.
    return kh::copy_from_user(pRecord, stRec.ullArg, ulLen) == 0 ? 0 : -EFAULT;
}

// Writes back a single field at its offset, which leaves the rest of the caller's structure as it
// was.
int32_t PIA_NvmeWriteResult(const PIA_NVME_IOCTL_REC_T &stRec, size_t ulOffset, const void *pValue,
                            size_t ulLen)
{
    if ((stRec.uiMode & kh::NVME_IOCTL_KERNEL_RECORD) != 0) {
        memcpy(reinterpret_cast<char *>(stRec.ullArg) + ulOffset, pValue, ulLen);
        return 0;
    }
    return kh::copy_to_user(stRec.ullArg + ulOffset, pValue, ulLen) == 0 ? 0 : -EFAULT;
}

int32_t PIA_NvmePassthru(VLM_CMD_T *pstCmd, kh::BlockDevice *pstBdev, const PIA_NVME_IOCTL_REC_T &stRec)
{
    kh::NvmePassthruCmd stUser = {};
    int32_t iRet = PIA_NvmeReadRecord(stRec, &stUser, sizeof(stUser));
    if (iRet != 0) {
        return iRet;
    }
    kh::NvmeCommand stChecked;
    memcpy(&stChecked, pstCmd->stNvme.aucNvmeCmd, sizeof(stChecked));
    // Fields not assigned here keep the caller's values; the assigned ones come from the command,
    // whatever the record now holds.
    stUser.opcode = stChecked.opcode;
    stUser.flags = 0;
    stUser.nsid = stChecked.nsid;
    stUser.cdw2 = stChecked.cdw2;
    stUser.cdw3 = stChecked.cdw3;
    stUser.cdw10 = stChecked.cdw10;
    stUser.cdw11 = stChecked.cdw11;
    stUser.cdw12 = stChecked.cdw12;
    stUser.cdw13 = stChecked.cdw13;
    stUser.cdw14 = stChecked.cdw14;
    stUser.cdw15 = stChecked.cdw15;
    stUser.data_len = pstCmd->uiDataLen;
    const uint32_t uiMode = (stRec.uiMode & ~kh::NVME_IOCTL_KERNEL_RECORD) | kh::NVME_IOCTL_KERNEL_RECORD;
    // stUser lives on this stack, so the mode passed down must carry the kernel-record flag even
    // when the caller's record came from user space.
    iRet = kh::blkdev_ioctl(pstBdev, uiMode, stRec.uiCmd, reinterpret_cast<unsigned long>(&stUser));
    // The result goes back for zero and for a positive NVMe status, but not for a negative errno.
    // If that write fails, -EFAULT replaces the driver's return value.
    if (iRet >= 0 &&
        PIA_NvmeWriteResult(stRec, offsetof(kh::NvmePassthruCmd, result), &stUser.result, sizeof(stUser.result)) != 0) {
        return -EFAULT;
    }
    return iRet;
}

int32_t PIA_NvmeSubmitIo(VLM_CMD_T *pstCmd, kh::BlockDevice *pstBdev, const PIA_NVME_IOCTL_REC_T &stRec)
{
    kh::NvmeUserIo stIo = {};
    int32_t iRet = PIA_NvmeReadRecord(stRec, &stIo, sizeof(stIo));
    if (iRet != 0) {
        return iRet;
    }
    kh::NvmeCommand stChecked;
    memcpy(&stChecked, pstCmd->stNvme.aucNvmeCmd, sizeof(stChecked));
    stIo.opcode = stChecked.opcode;
    stIo.flags = 0;
    // The length the virtual disk checked, in the physical namespace's blocks.
    const kh::RequestQueue *pstQueue = pstBdev->bd_disk != nullptr ? pstBdev->bd_disk->queue : pstBdev->bd_queue;
    const uint32_t uiBlock = (pstQueue != nullptr && pstQueue->limits.logical_block_size != 0)
                                 ? pstQueue->limits.logical_block_size
                                 : 512;
    // nblocks is a 16-bit count minus one, so 65536 blocks is the most it can hold (0xFFFF). The
    // lower bound rejects a zero length, which would otherwise wrap to that same maximum. With
    // 512-byte blocks, 4096 bytes gives 7.
    if (pstCmd->uiDataLen < uiBlock || pstCmd->uiDataLen % uiBlock != 0 ||
        pstCmd->uiDataLen / uiBlock > 0x10000) {
        return -EINVAL;
    }
    stIo.nblocks = static_cast<uint16_t>(pstCmd->uiDataLen / uiBlock - 1);
    const uint32_t uiMode = stRec.uiMode | kh::NVME_IOCTL_KERNEL_RECORD;
    return kh::blkdev_ioctl(pstBdev, uiMode, stRec.uiCmd, reinterpret_cast<unsigned long>(&stIo));
}

}  // namespace

void PIA_NvmeSendIoctlCmd(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev)
{
    PIA_NVME_IOCTL_REC_T stRec = {};
    BAL_SGL_ENTRY_T *pstEntry = pstCmd->stSgl.ucEntryCount != 0 ? BAL_SglEntry(&pstCmd->stSgl, 0) : nullptr;
    // Only the fields before uiPad are needed, so an entry that ends there is accepted.
    auto *pstRec = (pstEntry != nullptr && pstEntry->pBuffer != nullptr &&
                    pstEntry->uiLength >= offsetof(PIA_NVME_IOCTL_REC_T, uiPad))
                       ? static_cast<PIA_NVME_IOCTL_REC_T *>(pstEntry->pBuffer)
                       : nullptr;
    // This value stands when the record or the block device is missing, and sends the command down
    // the negative branch below.
    int32_t iResult = -EINVAL;
    if (pstRec != nullptr && pstBdev != nullptr) {
        // The local copy stays zeroed when there is no record, so the status code below can read
        // uiCmd without touching the SGL.
        memcpy(&stRec, pstRec, offsetof(PIA_NVME_IOCTL_REC_T, uiPad));
        switch (stRec.uiCmd) {
            case kh::NVME_IOCTL_ADMIN_CMD:
            case kh::NVME_IOCTL_IO_CMD:
                iResult = PIA_NvmePassthru(pstCmd, pstBdev, stRec);
                break;
            case kh::NVME_IOCTL_SUBMIT_IO:
                iResult = PIA_NvmeSubmitIo(pstCmd, pstBdev, stRec);
                break;
            default:
                // Other ioctl numbers go through with the caller's own mode and argument, with no
                // local copy of what the argument points to.
                iResult = kh::blkdev_ioctl(pstBdev, stRec.uiMode, stRec.uiCmd, stRec.ullArg);
                break;
        }
        pstRec->iResult = iResult;
    }

    pstCmd->uiUpperStatus = 0;
    pstCmd->ucDrvStatus = VX_DRVRET_SUCCESS;
    pstCmd->stNvme.uiNvmeStatus = 0;
    // Only a plain zero counts the whole data length as transferred; the other branches leave
    // uiRealLen alone.
    if (iResult == 0) {
        pstCmd->uiRealLen = pstCmd->uiDataLen;
    } else if (iResult < 0) {
        pstCmd->uiUpperStatus = kh::BLK_STS_IOERR;
        pstCmd->ucDrvStatus = VX_DRVRET_ILLEGAL_PARAMETER;
        // The errno is kept as its unsigned bit pattern: -22 is stored as 0xFFFFFFEA.
        pstCmd->stNvme.uiNvmeStatus = static_cast<uint32_t>(iResult);
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "ioctl cmd error{%d}.", iResult);
    } else {
        // A positive value is an NVMe status only for these three ioctls. From another ioctl it
        // has no such meaning, so it is reported as an I/O error.
        if (stRec.uiCmd == kh::NVME_IOCTL_ADMIN_CMD || stRec.uiCmd == kh::NVME_IOCTL_SUBMIT_IO ||
            stRec.uiCmd == kh::NVME_IOCTL_IO_CMD) {
            PIA_NvmeParseRequestError(pstCmd, PIA_NvmeStatusToBlkStatus(static_cast<uint32_t>(iResult)),
                                      static_cast<uint32_t>(iResult), false);
        } else {
            pstCmd->uiUpperStatus = kh::BLK_STS_IOERR;
            pstCmd->ucDrvStatus = VX_DRVRET_ILLEGAL_PARAMETER;
            pstCmd->stNvme.uiNvmeStatus = static_cast<uint32_t>(iResult);
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "unknown cmd type.");
        }
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "handle nvme ioctl wrong code {%d}.",
                static_cast<int32_t>(pstCmd->uiUpperStatus));
    }
    // Called on success and on failure alike, and last, because nothing here may use the command
    // after its owner has been told.
    if (pstPiaCmd->pfnDone != nullptr) {
        pstPiaCmd->pfnDone(pstCmd, pstPiaCmd->ullDoneArg);
    }
}
