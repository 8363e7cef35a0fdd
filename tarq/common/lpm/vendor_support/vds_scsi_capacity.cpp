// READ CAPACITY of a disk through one of its paths: (10) first, (16) when (10) cannot tell.
#include <cstring>

#include "kls_print.h"
#include "vds_scsi_builders.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"
#include "lbs.h"
#include "lpm_cmd.h"
#include "lpm_path.h"

// Finds a disk's size and block size by sending READ CAPACITY on one of its paths and storing the
// parsed answer in the disk. There is a blocking route, LPM_INTF_SynReadCapacity, and a callback
// route started by LPM_INTF_ScsiShortCapacityInquiry; both try the 10-byte form first and move to
// the 16-byte form when it yields no usable answer. The two routes share LPM_ScsiParseReadCapacity
// for checking and StoreCapacity for the update, so a failed read leaves the disk's earlier values
// in place. A selected path is referenced through an MPI_REF_T and must be dereferenced once the
// send call has returned.
#define VDS_CAP_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 63, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t DEBUG_MASK_16 = 16;

// Called only after a successful parse. ullSectors counts blocks of uiBlockSize bytes, not fixed
// 512-byte units.
void StoreCapacity(LPM_DISK_T *pstDisk, uint64_t ullSectors, uint32_t uiBlockSize)
{
    pstDisk->ullSectors = ullSectors;
    pstDisk->ulBlockSize = uiBlockSize;
    VDS_CAP_LOG(KLS_LOG_DEBUG, "disk{%u} capacity value is {%u:%llu}", pstDisk->uiDiskId, uiBlockSize,
                static_cast<unsigned long long>(ullSectors));
}

// Sends a READ CAPACITY synchronously on the path and parses it; the command is freed.
MPI_RESULT_E SyncReadCapacity(LPM_PATH_T *pstPath, bool bLong, uint64_t *pullSectors, uint32_t *puiBlockSize)
{
    VLM_CMD_T *pstCmd = LPM_ScsiReadCapacityCmdAlloc(bLong ? VDS_SCSI_OP_READ_CAPACITY16 : VDS_SCSI_OP_READ_CAPACITY10);
    if (pstCmd == nullptr) {
        // In the blocking route a failed short attempt is followed by a long one, so only the long
        // form logs an error.
        if (bLong) {
            VDS_CAP_LOG(KLS_LOG_ERROR, "Allocating long read capacity fail for path {0x%p}.",
                        static_cast<void *>(pstPath));
        }
        return MPI_RET_NO_MEMORY;
    }
    pstCmd->ucDirection = VLM_CMD_DIR_READ;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    pstCmd->uiDataLen = VDS_ScsiCmdBufLen(pstCmd);
    pstCmd->uiRetryCount = 0;
    pstCmd->pstLpmCmd->pstPath = pstPath;
    MPI_RESULT_E eRet = LPM_INTF_CmdSynchronousSend(pstCmd);
    // Parsing reads the command's own buffer, so it has to come before the free below.
    if (eRet == MPI_RET_OK) {
        eRet = LPM_ScsiParseReadCapacity(pstCmd, bLong, pullSectors, puiBlockSize);
    } else {
        eRet = MPI_RET_FAIL;
    }
    LPM_ScsiReadCapacityCmdFree(pstCmd);
    return eRet;
}

// Declared ahead because the calls form a circle: AsyncReadCapacity names these callbacks, and the
// short one leads back to AsyncReadCapacity.
void ShortCapacityDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LongCapacityDone(VLM_CMD_T *pstCmd, uint64_t ullArg);

// Starts a read and returns without the capacity, which reaches the disk later through the
// callback. The path's remove lock is taken before anything is allocated, and a refused lock ends
// the attempt. If allocation fails the lock is released here; otherwise it stays held when the
// command is handed to the send routine.
MPI_RESULT_E AsyncReadCapacity(LPM_PATH_T *pstPath, bool bLong)
{
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        return MPI_RET_FAIL;
    }
    VLM_CMD_T *pstCmd = LPM_ScsiReadCapacityCmdAlloc(bLong ? VDS_SCSI_OP_READ_CAPACITY16 : VDS_SCSI_OP_READ_CAPACITY10);
    if (pstCmd == nullptr) {
        if (bLong) {
            VDS_CAP_LOG(KLS_LOG_ERROR, "Allocating long read capacity fail for path {0x%p}.",
                        static_cast<void *>(pstPath));
        }
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
        return MPI_RET_FAIL;
    }
    return VDS_ScsiAsyncSendInPath(pstPath, pstCmd, bLong ? LongCapacityDone : ShortCapacityDone, 0);
}

LPM_DISK_T *DiskOfPath(LPM_PATH_T *pstPath)
{
    return (pstPath == nullptr || pstPath->pstTpg == nullptr) ? nullptr : pstPath->pstTpg->pstDisk;
}

// Second half of the short read. Any failed parse, not just a disk too large for 32 bits, starts a
// long read on a newly selected path, which may differ from the first one.
void ShortCapacityDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_DISK_T *pstDisk = DiskOfPath(VDS_ScsiCmdPath(pstCmd));
    uint64_t ullSectors = 0;
    uint32_t uiBlockSize = 0;
    if (pstDisk != nullptr) {
        if (LPM_ScsiParseReadCapacity(pstCmd, false, &ullSectors, &uiBlockSize) == MPI_RET_OK) {
            StoreCapacity(pstDisk, ullSectors, uiBlockSize);
        } else {
            VDS_CAP_LOG(KLS_LOG_DEBUG, "read capacity fail,and read capacity 16 again for disk (%u).",
                        pstDisk->uiDiskId);
            MPI_REF_T stRef{};
            LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
            if (pstPath == nullptr) {
                VDS_CAP_LOG(KLS_LOG_ERROR, "select one useable path of disk {%u} is not existed",
                            pstDisk->uiDiskId);
            } else {
                (void)AsyncReadCapacity(pstPath, true);
                // This drops only the selection reference; AsyncReadCapacity took the remove lock
                // for its own command.
                LPM_INTF_PathDeference(pstPath, &stRef);
            }
        }
    }
    // Freed last, since pstDisk was reached through this command's path.
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

// The long form is the last attempt: on failure nothing is retried and the stored capacity stays.
void LongCapacityDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_DISK_T *pstDisk = DiskOfPath(VDS_ScsiCmdPath(pstCmd));
    uint64_t ullSectors = 0;
    uint32_t uiBlockSize = 0;
    if (pstDisk != nullptr && LPM_ScsiParseReadCapacity(pstCmd, true, &ullSectors, &uiBlockSize) == MPI_RET_OK) {
        StoreCapacity(pstDisk, ullSectors, uiBlockSize);
    }
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

void ShortCapacityDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, ShortCapacityDoDone);
}

void LongCapacityDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, LongCapacityDoDone);
}

}  // namespace

// Turns the last block address into a block count; the outputs are written only on success. For
// example, a short answer with last address 0x001FFFFF and block size 0x200 gives 2097152 blocks
// of 512 bytes, 1 GiB.
MPI_RESULT_E LPM_ScsiParseReadCapacity(VLM_CMD_T *pstCmd, bool bLong, uint64_t *pullSectors, uint32_t *puiBlockSize)
{
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    if (pucData == nullptr || !VDS_ScsiAnsweredWell(pstCmd)) {
        return MPI_RET_FAIL;
    }
    uint64_t ullLast = 0;
    uint32_t uiBlockSize = 0;
    if (!bLong) {
        // The short answer needs 8 bytes, four for the address and four for the block size. An
        // address of all ones is how a device says the capacity does not fit in 32 bits.
        if (uiReal < 8 || VDS_Be32(pucData) == 0xFFFFFFFFu) {
            return MPI_RET_FAIL;
        }
        ullLast = VDS_Be32(pucData);
        uiBlockSize = VDS_Be32(&pucData[4]);
    } else {
        // The long answer needs 12 bytes: an 8-byte address, then a 4-byte block size.
        if (uiReal <= 11) {
            return MPI_RET_FAIL;
        }
        ullLast = VDS_Be64(pucData);
        uiBlockSize = VDS_Be32(&pucData[8]);
        // All ones would wrap the block count to 0.
        if (ullLast == ~0ULL) {
            VDS_CAP_LOG(KLS_LOG_WARN, "%s", "read capacity 16 returned an invalid last lba, capacity kept");
            return MPI_RET_FAIL;
        }
    }
    if (uiBlockSize == 0) {
        VDS_CAP_LOG(KLS_LOG_WARN, "%s", "read capacity returned block size 0, capacity kept");
        return MPI_RET_FAIL;
    }
    *pullSectors = ullLast + 1;
    *puiBlockSize = uiBlockSize;
    return MPI_RET_OK;
}

void LPM_INTF_SynReadCapacity(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr) {
        return;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath == nullptr) {
        VDS_CAP_LOG(DEBUG_MASK_16, "select one useable path of disk {%u} is not existed", pstDisk->uiDiskId);
        return;
    }
    uint64_t ullSectors = 0;
    uint32_t uiBlockSize = 0;
    MPI_RESULT_E eRet = SyncReadCapacity(pstPath, false, &ullSectors, &uiBlockSize);
    // Released before stRef is reused by the second selection below.
    LPM_INTF_PathDeference(pstPath, &stRef);
    if (eRet == MPI_RET_OK) {
        StoreCapacity(pstDisk, ullSectors, uiBlockSize);
        return;
    }
    VDS_CAP_LOG(KLS_LOG_DEBUG, "read capacity fail,and read capacity 16 again for disk (%u).", pstDisk->uiDiskId);
    pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath == nullptr) {
        VDS_CAP_LOG(KLS_LOG_ERROR, "select one useable path of disk {%u} is not existed", pstDisk->uiDiskId);
        return;
    }
    eRet = SyncReadCapacity(pstPath, true, &ullSectors, &uiBlockSize);
    LPM_INTF_PathDeference(pstPath, &stRef);
    if (eRet == MPI_RET_OK) {
        StoreCapacity(pstDisk, ullSectors, uiBlockSize);
    }
}

// The return value tells only whether the read was started.
MPI_RESULT_E LPM_INTF_ScsiShortCapacityInquiry(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr) {
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath == nullptr) {
        // An abnormal path is accepted for this first read only; the long follow-up in
        // ShortCapacityDoDone asks for a useable path again.
        pstPath = INTF_LPM_LbSelectOneAbnormalPath(pstDisk, &stRef);
    }
    if (pstPath == nullptr) {
        VDS_CAP_LOG(DEBUG_MASK_16, "select one path of disk {%u} is not existed", pstDisk->uiDiskId);
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = AsyncReadCapacity(pstPath, false);
    LPM_INTF_PathDeference(pstPath, &stRef);
    return eRet;
}
