// NVMe block-device ioctls of a virtual disk: the caller's record is copied once and checked,
// the checked fields go into a driver command of the vlun (the adapter sends them, never what the
// caller's record says later), and the ioctl is re-issued on a physical namespace through a
// synchronous send.
#include <cstring>

#include "bal_sgl.h"
#include "khost/nvme.h"
#include "khost/uaccess.h"
#include "kls_print.h"
#include "vhba_ext_queue.h"
#include "vlm_cmd.h"
#include "vlm_vlun.h"

#define VHBA_IOCTL_FILE_NO 154

namespace {

constexpr uint32_t VHBA_NVME_IOCTL_ID = 0x4E40;
constexpr uint32_t VHBA_NVME_SEND_TRIES = 128;
constexpr int32_t VHBA_EIO = -5;
constexpr int32_t VHBA_EBUSY = -16;
constexpr int32_t VHBA_EFAULT = -14;
constexpr int32_t VHBA_ENOTCONN = -107;

// The pass-through record the adapter reads from the command's data buffer.
struct VHBA_NVME_IOCTL_REC_T {
    uint32_t uiMode;
    uint32_t uiCmd;
    uint64_t ullArg;
    int32_t iResult;
    uint32_t uiPad;
};
// Two 32-bit words, a 64-bit argument at offset 8, then two more 32-bit words: 4 + 4 + 8 + 4 + 4 =
// 24, with no hidden padding. The pad word keeps the tail explicit.
static_assert(sizeof(VHBA_NVME_IOCTL_REC_T) == 24);

// Returns true only if the whole record was copied. The mode bit says that ullArg is a kernel
// address, which is copied directly after a null check; otherwise it is a user address, and
// copy_from_user returns the bytes it could not copy, so 0 is success.
bool VHBA_CopyIn(uint32_t uiMode, void *pTo, uint64_t ullArg, size_t ulLen)
{
    if ((uiMode & kh::NVME_IOCTL_KERNEL_RECORD) != 0) {
        if (ullArg == 0) {
            return false;
        }
        memcpy(pTo, reinterpret_cast<const void *>(ullArg), ulLen);
        return true;
    }
    return kh::copy_from_user(pTo, ullArg, ulLen) == 0;
}

// The result is false in every case, so a check can log its reason and fail in one statement.
bool VHBA_Fail(const char *pcText)
{
    KLS_LOG(KLS_MOD_VHBA, VHBA_IOCTL_FILE_NO, KLS_LOG_FATAL, "%s.", pcText);
    return false;
}

// Fills the command's NVMe command from a checked copy of the caller's record.
bool VHBA_NvmeIoctlInitCmd(VLM_CMD_T *pstCmd, VLM_VLUN_T *pstVLun, uint32_t uiMode, uint32_t uiCmd, uint64_t ullArg)
{
    kh::NvmeCommand stNvme = {};
    if (uiCmd == kh::NVME_IOCTL_SUBMIT_IO) {
        kh::NvmeUserIo stIo = {};
        if (!VHBA_CopyIn(uiMode, &stIo, ullArg, sizeof(stIo))) {
            return VHBA_Fail("copy from user data failed");
        }
        if (stIo.flags != 0) {
            return VHBA_Fail("the value of destIO flag is wrong");
        }
        // In the NVMe I/O command set these are write (1), read (2) and compare (5).
        if (stIo.opcode != 1 && stIo.opcode != 2 && stIo.opcode != 5) {
            return VHBA_Fail("the opcode is wrong");
        }
        stNvme.opcode = stIo.opcode;
        stNvme.nsid = pstVLun->uiVLunId;
        // The 64-bit start block is split low half first: 0x123456789 gives cdw10 0x23456789 and
        // cdw11 0x1.
        stNvme.cdw10 = static_cast<uint32_t>(stIo.slba);
        stNvme.cdw11 = static_cast<uint32_t>(stIo.slba >> 32);
        stNvme.cdw12 = stIo.nblocks;
        // The block count is zero-based, as in NVMe: nblocks 7 with 512-byte blocks means 8
        // blocks, 4096 bytes.
        pstCmd->uiDataLen = pstVLun->ulBlockSize * (static_cast<uint32_t>(stIo.nblocks) + 1);
    } else if (uiCmd == kh::NVME_IOCTL_ADMIN_CMD || uiCmd == kh::NVME_IOCTL_IO_CMD) {
        kh::NvmePassthruCmd stPass = {};
        if (!VHBA_CopyIn(uiMode, &stPass, ullArg, sizeof(stPass))) {
            return VHBA_Fail("copy from user data failed");
        }
        if (stPass.flags != 0) {
            return VHBA_Fail("the value of cmd flag is wrong");
        }
        stNvme.opcode = stPass.opcode;
        stNvme.nsid = stPass.nsid;
        stNvme.cdw2 = stPass.cdw2;
        stNvme.cdw3 = stPass.cdw3;
        stNvme.cdw10 = stPass.cdw10;
        stNvme.cdw11 = stPass.cdw11;
        stNvme.cdw12 = stPass.cdw12;
        stNvme.cdw13 = stPass.cdw13;
        stNvme.cdw14 = stPass.cdw14;
        stNvme.cdw15 = stPass.cdw15;
        pstCmd->uiDataLen = stPass.data_len;
    } else {
        // An unknown ioctl is not refused: its NVMe command stays all zero with no data length,
        // and the code and argument travel in the pass-through record the caller builds next.
        KLS_LOG(KLS_MOD_VHBA, VHBA_IOCTL_FILE_NO, KLS_LOG_INFO, "transparent this cmd to physical disk cmd{%u}.", uiCmd);
        pstCmd->uiDataLen = 0;
    }
    stNvme.flags = 0;
    memcpy(pstCmd->stNvme.aucNvmeCmd, &stNvme, sizeof(stNvme));
    return true;
}

}  // namespace

int32_t VHBA_EXT_NvmeHandleBlkIoctrl(VHBA_EXT_VLUN_T *pstExtVlun, uint32_t uiMode, uint32_t uiCmd, uint64_t ullArg)
{
    if (uiCmd == VHBA_NVME_IOCTL_ID) {
        return static_cast<int32_t>(pstExtVlun->uiNsid);
    }
    MPI_REF_T stRef = {};
    // From here each exit gives back both the vlun and the reference item held in stRef.
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookup(pstExtVlun->uiVLunId, &stRef);
    if (pstVLun == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_IOCTL_FILE_NO, KLS_LOG_ERROR, "no vlm vlun found for vlun{%s}.", pstExtVlun->aucSn);
        return VHBA_EIO;
    }
    VLM_CMD_T *pstCmd = INTF_VLM_VLunCmdAlloc(pstVLun);
    if (pstCmd == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_IOCTL_FILE_NO, KLS_LOG_ERROR, "no vxcmd alloc for vlun{%s}.", pstExtVlun->aucSn);
        INTF_VLM_VLunDeference(pstVLun);
        MPI_Ref_PutItem(stRef.uiSno);
        return VHBA_EBUSY;
    }
    pstCmd->stNvme.uiNvmeStatus = 0;
    memset(pstCmd->stNvme.aucNvmeCmd, 0, sizeof(pstCmd->stNvme.aucNvmeCmd));
    bool bOk = VHBA_NvmeIoctlInitCmd(pstCmd, pstVLun, uiMode, uiCmd, ullArg);
    VHBA_NVME_IOCTL_REC_T *pstRec = nullptr;
    if (bOk) {
        // Allocated last, so the failure branch below has no buffer to free, only the command.
        if (BAL_CmdSglBufferAlloc(&pstCmd->stSgl, sizeof(VHBA_NVME_IOCTL_REC_T)) != MPI_RET_OK) {
            bOk = VHBA_Fail("alloc nvme sglist failed");
        } else {
            // The record lives inside the command's buffer; iResult starts at 0, which is read
            // after the send as no error reported there.
            pstRec = static_cast<VHBA_NVME_IOCTL_REC_T *>(BAL_SglEntry(&pstCmd->stSgl, 0)->pBuffer);
            *pstRec = {uiMode, uiCmd, ullArg, 0, 0};
        }
    }
    // A failed copy, a refused field and a failed allocation all reach the caller as VHBA_EBUSY;
    // only the log tells them apart.
    if (!bOk) {
        INTF_VLM_VLunCmdFree(pstVLun, pstCmd);
        KLS_LOG(KLS_MOD_VHBA, VHBA_IOCTL_FILE_NO, KLS_LOG_ERROR, "init vxCmd failed.");
        INTF_VLM_VLunDeference(pstVLun);
        MPI_Ref_PutItem(stRef.uiSno);
        return VHBA_EBUSY;
    }
    pstCmd->pUpperData = nullptr;
    pstCmd->uiUpperStatus = 0;
    pstCmd->usFlags |= VLM_CMD_FLAG_NVME;
    // The opcode's low bit picks the direction: write (1) and compare (5) give 2, read (2) gives
    // 1, and an all-zero command also gives 1.
    pstCmd->ucDirection = static_cast<uint8_t>((pstCmd->stNvme.aucNvmeCmd[0] & 1) + 1);
    pstCmd->ucKind = VLM_CMD_KIND_VHBA;
    pstCmd->stNvme.ucNvmeCmdClass = VLM_NVME_CLASS_IOCTL;
    // Only a status of VHBA_EFAULT is sent again, up to 128 sends in all. A failed send stops at
    // once and leaves VHBA_EBUSY in the record.
    for (uint32_t i = 0; i < VHBA_NVME_SEND_TRIES; ++i) {
        if (INTF_VLM_SynchronousScsiCmd(pstCmd) != MPI_RET_OK) {
            KLS_LOG(KLS_MOD_VHBA, VHBA_IOCTL_FILE_NO, KLS_LOG_ERROR, "sync send vxCmd failed.");
            pstRec->iResult = VHBA_EBUSY;
            break;
        }
        if (static_cast<int32_t>(pstCmd->stNvme.uiNvmeStatus) != VHBA_EFAULT) {
            break;
        }
        KLS_LOG(KLS_MOD_VHBA, VHBA_IOCTL_FILE_NO, KLS_LOG_INFO, "sync send nvme ioctl cmd again.");
    }
    // Read before the buffer is freed, since pstRec points into it. A nonzero result wins; with 0,
    // both the driver and the NVMe status must be clean, else VHBA_ENOTCONN is returned.
    int32_t iResult = pstRec->iResult;
    if (iResult == 0) {
        iResult = (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && pstCmd->stNvme.uiNvmeStatus == 0) ? 0 : VHBA_ENOTCONN;
    }
    // The buffer goes first because its list is part of the command, and the command goes before
    // the vlun it was allocated from.
    BAL_CmdSglBufferFree(&pstCmd->stSgl);
    INTF_VLM_VLunCmdFree(pstVLun, pstCmd);
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(stRef.uiSno);
    return iResult;
}
