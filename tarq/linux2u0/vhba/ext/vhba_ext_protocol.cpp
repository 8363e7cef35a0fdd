// Protocol operations of the virtual disks: how a request is prepared, how a driver command is
// built from a request (SCSI CDBs of reads and writes, pass-through CDBs, reservation data; NVMe
// read and write commands), how block-device ioctls are served, how a SCSI command's outcome is
// written back into the request, and what queue attribute the protocol adds.
#include <cstring>
#include <vector>

#include "bal_sgl.h"
#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/scsi.h"
#include "kls_print.h"
#include "vhba_base_vlun.h"
#include "vhba_ext.h"
#include "vhba_ext_queue.h"
#include "vlm_cmd.h"

#define VHBA_PROTO_FILE_NO 153

namespace {

constexpr uint8_t VHBA_SCSI_READ_10 = 0x28;
constexpr uint8_t VHBA_SCSI_WRITE_10 = 0x2A;
constexpr uint8_t VHBA_SCSI_READ_16 = 0x88;
constexpr uint8_t VHBA_SCSI_WRITE_16 = 0x8A;
constexpr uint8_t VHBA_SCSI_PR_OUT = 0x5F;
constexpr uint8_t VHBA_SCSI_RESERVATION_CONFLICT = 0x18;
constexpr uint8_t VHBA_SCSI_CHECK_CONDITION = 0x02;

// {driver status, block status, driver byte, host byte, message byte, status byte}
struct VHBA_SCSI_RESULT_ROW_T {
    uint8_t ucDrvStatus;
    uint8_t ucBlkStatus;
    uint8_t ucDriverByte;
    uint8_t ucHostByte;
    uint8_t ucMsgByte;
    uint8_t ucStatusByte;
};

const VHBA_SCSI_RESULT_ROW_T g_vhbaScsiResultMap[11] = {
    {2, 6, 0, 7, 0, 0},  {3, 10, 0, 7, 0, 0},  {4, 10, 0, 3, 0, 0},  {5, 10, 0, 7, 0, 0},
    {7, 10, 0, 1, 0, 0}, {8, 10, 0, 2, 0, 0},  {11, 10, 0, 7, 0, 0}, {13, 10, 4, 0, 0, 0},
    {15, 10, 0, 6, 0, 0}, {16, 10, 0, 1, 0, 0}, {21, 10, 0, 1, 0, 0},
};

bool VHBA_NeedsWorkQueueStart(uint8_t ucOp)
{
    switch (ucOp) {
        case 0x16: case 0x17: case 0x56: case 0x57: case 0x5E: case 0x5F: case 0xDE: case 0xEE:
            return true;
        default:
            return false;
    }
}

MPI_RESULT_E VHBA_ScsiInitVxCmd(VLM_CMD_T *pstCmd, kh::Request *pstRq)
{
    if (!kh::blk_rq_is_scsi(pstRq)) {
        const uint64_t ullLba = kh::blk_rq_pos(pstRq);
        const bool bWrite = (pstRq->cmd_flags & 1) != 0;
        uint8_t *pucCdb = pstCmd->stScsi.aucCdb;
        memset(pucCdb, 0, VLM_CMD_CDB_LEN);
        if (ullLba <= 0xFFFFFFFFULL) {
            pucCdb[0] = bWrite ? VHBA_SCSI_WRITE_10 : VHBA_SCSI_READ_10;
            for (int i = 0; i < 4; ++i) {
                pucCdb[2 + i] = static_cast<uint8_t>(ullLba >> (8 * (3 - i)));
            }
        } else {
            pucCdb[0] = bWrite ? VHBA_SCSI_WRITE_16 : VHBA_SCSI_READ_16;
            for (int i = 0; i < 8; ++i) {
                pucCdb[2 + i] = static_cast<uint8_t>(ullLba >> (8 * (7 - i)));
            }
        }
        pstCmd->stScsi.ucCdbLen = VLM_CMD_CDB_LEN;
        return MPI_RET_OK;
    }
    // A pass-through CDB must fit the command: none or a longer one is refused, never sent with
    // whatever CDB the command held before.
    const uint32_t uiCdbLen = pstRq->scsi.cmd_len;
    if (uiCdbLen == 0 || uiCdbLen > VLM_CMD_CDB_LEN || pstRq->scsi.cmd == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_PROTO_FILE_NO, KLS_LOG_ERROR, "pass-through cdb length {%u} refused.", uiCdbLen);
        return MPI_RET_FAIL;
    }
    memset(pstCmd->stScsi.aucCdb, 0, VLM_CMD_CDB_LEN);
    memcpy(pstCmd->stScsi.aucCdb, pstRq->scsi.cmd, uiCdbLen);
    pstCmd->stScsi.ucCdbLen = static_cast<uint8_t>(uiCdbLen);
    const uint8_t ucOp = pstCmd->stScsi.aucCdb[0];
    if (ucOp == VHBA_SCSI_PR_OUT) {
        const uint32_t uiLen = kh::blk_rq_bytes(pstRq);
        if (uiLen != 0) {
            if (BAL_CmdSglBufferAlloc(&pstCmd->stSgl, uiLen) != MPI_RET_OK) {
                return MPI_RET_FAIL;
            }
            std::vector<uint8_t> flat(uiLen);
            const size_t uiCopied = kh::blk_rq_copy_from(pstRq, 0, flat.data(), uiLen);
            if (uiCopied < uiLen) {
                BAL_CmdSglBufferFree(&pstCmd->stSgl);
                KLS_LOG(KLS_MOD_VHBA, VHBA_PROTO_FILE_NO, KLS_LOG_ERROR, "copy sgl buffer (%u) for (%u), not enough.",
                        static_cast<uint32_t>(uiCopied), uiLen);
                return MPI_RET_FAIL;
            }
            (void)BAL_FlatToSglCopy(flat.data(), &pstCmd->stSgl, uiLen);
        }
    }
    if (VHBA_NeedsWorkQueueStart(ucOp) || ucOp == 0x00) {
        pstCmd->usFlags |= VLM_CMD_FLAG_START_DEFER;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E VHBA_NvmeInitVxCmd(VLM_CMD_T *pstCmd, kh::Request *pstRq)
{
    pstCmd->usFlags |= VLM_CMD_FLAG_NVME;
    memset(pstCmd->stNvme.aucNvmeCmd, 0, VLM_CMD_NVME_CMD_LEN);
    const unsigned int uiOp = kh::req_op(pstRq);
    if (uiOp == kh::REQ_OP_READ || uiOp == kh::REQ_OP_WRITE) {
        pstCmd->stNvme.aucNvmeCmd[0] = (pstRq->cmd_flags & 1) != 0 ? 0x01 : 0x02;
        const uint64_t ullLba = kh::blk_rq_pos(pstRq);
        memcpy(&pstCmd->stNvme.aucNvmeCmd[40], &ullLba, sizeof(ullLba));  // SLBA in dwords 10-11
    }
    pstCmd->stNvme.ucNvmeCmdClass = VLM_NVME_CLASS_IO;
    return MPI_RET_OK;
}

constexpr int32_t VHBA_ENOTTY_RET = -25;
constexpr uint32_t VHBA_NVME_MAX_DISCARD_SECTORS = 0x20000;

}  // namespace

// The SCSI part of a request is prepared as the SCSI layer prepares its commands: cleared, its
// sense pointer on its own buffer, no retries yet. NVMe requests need nothing.
void VHBA_ExtProtocolInitRequest(uint8_t ucProtocol, kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun)
{
    (void)pstExtVlun;
    if (ucProtocol == VHBA_PROTOCOL_NVME) {
        return;
    }
    if (pstRq == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_PROTO_FILE_NO, KLS_LOG_WARN, "%s.", "invalid parameter, the system may have a bug");
        return;
    }
    kh::ScsiRequestPart &stScsi = pstRq->scsi;
    stScsi = kh::ScsiRequestPart{};
    stScsi.cmd = stScsi.__cmd;
    stScsi.sense = stScsi.sense_buf;
    stScsi.retries = 0;
}

// NVMe disks turn their ioctls into driver commands; a SCSI disk's SG_IO becomes a pass-through
// request on the virtual disk's own queue. Other SCSI ioctls are not served.
int32_t VHBA_ExtProtocolHandleBlkIoctl(uint8_t ucProtocol, VHBA_EXT_VLUN_T *pstExtVlun, uint32_t uiMode,
                                       uint32_t uiCmd, uint64_t ullArg)
{
    if (ucProtocol == VHBA_PROTOCOL_NVME) {
        return VHBA_EXT_NvmeHandleBlkIoctrl(pstExtVlun, uiMode, uiCmd, ullArg);
    }
    auto *pstBase = static_cast<VHBA_BASE_VLUN_T *>(pstExtVlun->pBaseVlun);
    if (uiCmd != kh::SG_IO || pstBase == nullptr || pstBase->pstDisk == nullptr) {
        return VHBA_ENOTTY_RET;
    }
    return kh::blk_sg_io(pstBase->pstDisk->queue, pstBase->pstDisk, uiMode, static_cast<unsigned long>(ullArg));
}

void VHBA_ExtProtocolSetQueueAttribute(uint8_t ucProtocol, kh::QueueLimits *pstLimits)
{
    if (ucProtocol == VHBA_PROTOCOL_NVME && pstLimits->max_discard_sectors > VHBA_NVME_MAX_DISCARD_SECTORS) {
        pstLimits->max_discard_sectors = VHBA_NVME_MAX_DISCARD_SECTORS;
    }
}

MPI_RESULT_E VHBA_ExtProtocolInitVxCmd(uint8_t ucProtocol, VLM_CMD_T *pstCmd, kh::Request *pstRq,
                                       VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    (void)pstCtx;
    if (ucProtocol == VHBA_PROTOCOL_NVME) {
        return VHBA_NvmeInitVxCmd(pstCmd, pstRq);
    }
    return VHBA_ScsiInitVxCmd(pstCmd, pstRq);
}

// The block status and SCSI result of a completed SCSI command; a pass-through request also
// gets its result, residual count and sense data.
void VHBA_ExtProtocolUpdateOriginalError(uint8_t ucProtocol, VLM_CMD_T *pstCmd, kh::Request *pstRq,
                                         uint32_t *puiStatus)
{
    if (ucProtocol == VHBA_PROTOCOL_NVME || VLM_CmdIsNvme(pstCmd)) {
        return;
    }
    const uint8_t ucDrv = pstCmd->ucDrvStatus;
    const uint8_t ucScsi = pstCmd->stScsi.ucScsiStatus;
    if (ucDrv == VX_DRVRET_SUCCESS && ucScsi == 0) {
        return;
    }
    uint8_t ucBlk = 10;
    uint32_t uiResult = 0x70000;
    if (ucDrv == VX_DRVRET_SUCCESS) {
        if (ucScsi == VHBA_SCSI_RESERVATION_CONFLICT) {
            ucBlk = 6;
            uiResult = 0x110018;
        } else {
            uiResult = ucScsi & 0xFE;
        }
    } else {
        for (const VHBA_SCSI_RESULT_ROW_T &stRow : g_vhbaScsiResultMap) {
            if (stRow.ucDrvStatus == ucDrv) {
                ucBlk = stRow.ucBlkStatus;
                uiResult = (static_cast<uint32_t>(stRow.ucDriverByte) << 24) |
                           (static_cast<uint32_t>(stRow.ucHostByte) << 16) |
                           (static_cast<uint32_t>(stRow.ucMsgByte) << 8) |
                           (static_cast<uint32_t>(stRow.ucStatusByte) << 1);
                break;
            }
        }
    }
    if (puiStatus != nullptr && (*puiStatus & 0xFF) == 0) {
        *puiStatus = (*puiStatus & ~0xFFu) | ucBlk;
    }
    KLS_LOG(KLS_MOD_VHBA, VHBA_PROTO_FILE_NO, KLS_LOG_DEBUG, "driverStatus 0x%x, scsiStatus 0x%x - error 0x%x, result 0x%x.",
            ucDrv, ucScsi, ucBlk, uiResult);
    if (pstRq == nullptr || !kh::blk_rq_is_scsi(pstRq)) {
        return;
    }
    pstRq->scsi.result = uiResult;
    // The residual count is what was not transferred.
    pstRq->scsi.resid_len = pstCmd->uiDataLen > pstCmd->uiRealLen ? pstCmd->uiDataLen - pstCmd->uiRealLen : 0;
    if (pstRq->scsi.sense == nullptr) {
        return;
    }
    if (pstCmd->stScsi.ucSenseLen != 0) {
        // The request's sense buffer holds 96 bytes; never more is copied into it.
        const uint32_t uiLen = pstCmd->stScsi.ucSenseLen < kh::SCSI_SENSE_BUFFERSIZE ? pstCmd->stScsi.ucSenseLen
                                                                                     : kh::SCSI_SENSE_BUFFERSIZE;
        memcpy(pstRq->scsi.sense, pstCmd->stScsi.aucSense, uiLen);
        pstRq->scsi.sense_len = uiLen;
    } else if (ucScsi == VHBA_SCSI_CHECK_CONDITION) {
        uint8_t *pucSense = pstRq->scsi.sense;
        memset(pucSense, 0, kh::SCSI_SENSE_BUFFERSIZE);
        if (pstCmd->uiSenseFormat == 1) {
            pucSense[0] = 0x72;
            pucSense[1] = pstCmd->stScsi.ucSenseKey & 0x0F;
            pucSense[2] = pstCmd->stScsi.ucAsc;
            pucSense[3] = pstCmd->stScsi.ucAscq;
        } else {
            pucSense[0] = 0xF0;
            pucSense[2] = pstCmd->stScsi.ucSenseKey & 0x0F;
            pucSense[7] = 6;
            pucSense[12] = pstCmd->stScsi.ucAsc;
            pucSense[13] = pstCmd->stScsi.ucAscq;
        }
        pstRq->scsi.sense_len = kh::SCSI_SENSE_BUFFERSIZE;
    }
    KLS_LOG(KLS_MOD_VHBA, VHBA_PROTO_FILE_NO, KLS_LOG_DEBUG, "sense_len %d, senseLength %d.",
            static_cast<int>(pstRq->scsi.sense_len), static_cast<int>(pstCmd->stScsi.ucSenseLen));
}
