// Discards on NVMe arrays that understand it (interface above 2.16) go out as the arrays'
// vendor dataset-management command 0xC5: one 16-byte range per bio of the discard.
#include <cstring>

#include "bal_sgl.h"
#include "khost/blk_mq.h"
#include "kls_print.h"
#include "lpm_topology.h"
#include "pia_ext.h"
#include "pia_protocol.h"

// Rewrites a block-layer discard as a vendor NVMe command whose data is a table of block ranges.
// One predicate, built on the source request and the path's array version, guards the build step
// and the end step as well as answering the caller's question. The build step allocates the range
// table in the command's SGL and the end step frees it, so the predicate must give the same answer
// at both times or the table is not released.
#define KLS_FILE_NO 141

namespace {

constexpr uint8_t PIA_NVME_VENDOR_DSM_OPCODE = 0xC5;
constexpr uint32_t PIA_NVME_DSM_DEALLOCATE = 4;
constexpr uint32_t PIA_NVME_DSM_RANGE_LEN = 16;
constexpr uint32_t PIA_NVME_DSM_MAX_RANGES = 256;
constexpr uint8_t PIA_DSM_MIN_MAJOR = 2;
constexpr uint8_t PIA_DSM_MIN_MINOR = 16;

// Whether the command is a discard on an array whose version is above 2.16.
bool PIA_NvmeDiscardNeedsTrans(const PIA_CMD_T *pstPiaCmd, const LPM_PATH_T *pstPath)
{
    if (pstPiaCmd == nullptr || pstPath == nullptr || pstPiaCmd->pstSrcRequest == nullptr ||
        kh::req_op(pstPiaCmd->pstSrcRequest) != kh::REQ_OP_DISCARD) {
        return false;
    }
    // The major number is byte 0 and the minor is byte 2; byte 1 takes no part. So 2.16 gives
    // false, while 2.17 and 3.0 give true.
    const uint8_t ucMajor = pstPath->aucArrayVersion[0];
    const uint8_t ucMinor = pstPath->aucArrayVersion[2];
    return ucMajor > PIA_DSM_MIN_MAJOR || (ucMajor == PIA_DSM_MIN_MAJOR && ucMinor > PIA_DSM_MIN_MINOR);
}

// Rounds down to a power of two: 512 gives 9, 4096 gives 12, and 0 gives 0.
uint32_t PIA_Log2(uint32_t uiValue)
{
    uint32_t uiShift = 0;
    while ((1u << (uiShift + 1)) <= uiValue) {
        uiShift++;
    }
    return uiShift;
}

// Writes byte by byte, lowest first, so the table has the same layout on a host of either byte
// order.
void PIA_PutLe32(uint8_t *pucOut, uint32_t uiValue)
{
    for (int i = 0; i < 4; ++i) {
        pucOut[i] = static_cast<uint8_t>(uiValue >> (8 * i));
    }
}

void PIA_PutLe64(uint8_t *pucOut, uint64_t ullValue)
{
    for (int i = 0; i < 8; ++i) {
        pucOut[i] = static_cast<uint8_t>(ullValue >> (8 * i));
    }
}

MPI_RESULT_E PIA_NvmeSetDsmVxCmd(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev, uint32_t uiNsid)
{
    VLM_CMD_T *pstCmd = pstPiaCmd->pstCmd;
    kh::Request *pstSource = pstPiaCmd->pstSrcRequest;
    const kh::RequestQueue *pstQueue =
        (pstBdev != nullptr && pstBdev->bd_disk != nullptr) ? pstBdev->bd_disk->queue : nullptr;
    uint32_t uiBlock = pstQueue != nullptr ? pstQueue->limits.logical_block_size : 0;
    // A missing queue or a small block size falls back to 512, which also keeps uiShift - 9 below
    // from going negative.
    if (uiBlock < 512) {
        uiBlock = 512;
    }
    const uint32_t uiShift = PIA_Log2(uiBlock);

    const uint32_t uiBios = kh::blk_rq_count_bios(pstSource);
    // The count is sent minus one, so zero ranges cannot be expressed; the upper limit keeps the
    // table within 256 * 16 = 4096 bytes.
    if (uiBios == 0 || uiBios > PIA_NVME_DSM_MAX_RANGES) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "the number of origional request bio is wrong{%u}.", uiBios);
        return MPI_RET_FAIL;
    }
    const uint32_t uiLen = uiBios * PIA_NVME_DSM_RANGE_LEN;
    if (BAL_CmdSglBufferAlloc(&pstCmd->stSgl, uiLen) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "alloc range buffer failed.");
        return MPI_RET_FAIL;
    }
    // All ranges are written through entry 0, so the table has to lie there in one piece.
    auto *pucRanges = static_cast<uint8_t *>(BAL_SglEntry(&pstCmd->stSgl, 0)->pBuffer);
    uint32_t uiIndex = 0;
    // The index bound matters as much as the end of the chain: the table has room for exactly
    // uiBios ranges.
    for (const kh::Bio *pstBio = pstSource->bio; pstBio != nullptr && uiIndex < uiBios; pstBio = pstBio->bi_next) {
        uint8_t *pucRange = pucRanges + uiIndex * PIA_NVME_DSM_RANGE_LEN;
        PIA_PutLe32(pucRange, 0);
        // bi_size is in bytes and bi_sector in 512-byte units. With 4096-byte blocks the shifts
        // are 12 and 3, so 1 MiB at sector 2048 becomes 256 blocks from block 256.
        PIA_PutLe32(pucRange + 4, pstBio->bi_size >> uiShift);
        PIA_PutLe64(pucRange + 8, pstBio->bi_sector >> (uiShift - 9));
        uiIndex++;
    }
    pstCmd->uiDataLen = uiLen;
    pstCmd->ucDirection = VLM_CMD_DIR_WRITE;

    kh::NvmeCommand stNvme = {};
    stNvme.opcode = PIA_NVME_VENDOR_DSM_OPCODE;
    stNvme.nsid = uiNsid;
    stNvme.cdw10 = uiBios - 1;
    stNvme.cdw11 = PIA_NVME_DSM_DEALLOCATE;
    memcpy(pstCmd->stNvme.aucNvmeCmd, &stNvme, sizeof(stNvme));
    return MPI_RET_OK;
}

}  // namespace

uint8_t PIA_NvmeNeedTransPrivHandle(PIA_CMD_T *pstPiaCmd, LPM_PATH_T *pstPath)
{
    return PIA_NvmeDiscardNeedsTrans(pstPiaCmd, pstPath) ? 1 : 0;
}

MPI_RESULT_E PIA_NvmeHandleTransPrivReq(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev, uint32_t uiNsid)
{
    // Testing again here also guarantees a non-null source request and path for the builder, which
    // does not check them.
    if (!PIA_NvmeDiscardNeedsTrans(pstPiaCmd, pstPiaCmd != nullptr ? pstPiaCmd->pstPath : nullptr)) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "this command don't need to handle, cmd_flags{%u}.",
                (pstPiaCmd != nullptr && pstPiaCmd->pstSrcRequest != nullptr) ? pstPiaCmd->pstSrcRequest->cmd_flags : 0u);
        return MPI_RET_FAIL;
    }
    return PIA_NvmeSetDsmVxCmd(pstPiaCmd, pstBdev, uiNsid);
}

MPI_RESULT_E PIA_NvmeEndTransPrivReq(PIA_CMD_T *pstPiaCmd)
{
    // The predicate rejects a null command, so the SGL is reached only through a valid pointer.
    if (PIA_NvmeDiscardNeedsTrans(pstPiaCmd, pstPiaCmd != nullptr ? pstPiaCmd->pstPath : nullptr)) {
        BAL_CmdSglBufferFree(&pstPiaCmd->pstCmd->stSgl);
    }
    return MPI_RET_OK;
}
