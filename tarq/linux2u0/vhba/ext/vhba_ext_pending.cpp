// Least forms of the virtual disk queues, protocol operations and per-path adapter routines: a
// multi-queue virtual disk completes its requests through the block layer with the status the
// roads chose; a path without the adapter's data answers nothing and lets the walk go on.
#include "khost/blk_mq.h"
#include "khost/mem.h"
#include "vhba_ext_pending.h"
#include "vlm_cmd.h"

void VHBA_ExtProtocolInitRequest(uint8_t ucProtocol, kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun)
{
    (void)ucProtocol;
    (void)pstRq;
    (void)pstExtVlun;
}

// NVMe disks convert their ioctls into driver commands; SCSI pass-through ioctls are not served
// here yet.
int32_t VHBA_ExtProtocolHandleBlkIoctl(uint8_t ucProtocol, VHBA_EXT_VLUN_T *pstExtVlun, uint32_t uiMode,
                                       uint32_t uiCmd, uint64_t ullArg)
{
    if (ucProtocol == VHBA_PROTOCOL_NVME) {
        return VHBA_EXT_NvmeHandleBlkIoctrl(pstExtVlun, uiMode, uiCmd, ullArg);
    }
    return -25;
}

void VHBA_ExtProtocolSetQueueAttribute(uint8_t ucProtocol, kh::QueueLimits *pstLimits)
{
    if (ucProtocol == VHBA_PROTOCOL_NVME && pstLimits->max_discard_sectors > 0x20000) {
        pstLimits->max_discard_sectors = 0x20000;
    }
}
