// Least forms of the virtual disk queues, protocol operations and per-path adapter routines: a
// multi-queue virtual disk completes its requests through the block layer with the status the
// roads chose; a path without the adapter's data answers nothing and lets the walk go on.
#include "khost/blk_mq.h"
#include "khost/mem.h"
#include "vhba_ext_pending.h"
#include "vlm_cmd.h"

namespace {

constexpr uint32_t VHBA_MQ_DEPTH = 128;

void VHBA_MqCompleteCmd(kh::Request *pstRq, uint8_t ucStatus, VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    pstCtx->ucBlkStatus = ucStatus;
    kh::blk_mq_complete_request(pstRq);
}

void VHBA_MqSoftirqDone(kh::Request *pstRq, VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    kh::blk_mq_end_request(pstRq, pstCtx->ucBlkStatus);
}

void VHBA_MqReleaseQueue(VHBA_EXT_VLUN_T *pstExtVlun)
{
    if (pstExtVlun->pstMqSetup != nullptr) {
        MPI_MemFree(pstExtVlun->pstMqSetup, sizeof(VHBA_EXT_MQ_SETUP_T));
        pstExtVlun->pstMqSetup = nullptr;
    }
}

void VHBA_MqNoop(VHBA_EXT_VLUN_T *) {}

const VHBA_EXT_QUEUE_OPS_T g_vhbaExtMqQueueOps = {
    VHBA_ExtMqDispatchCmd, VHBA_MqCompleteCmd, VHBA_MqSoftirqDone, VHBA_MqReleaseQueue, VHBA_MqNoop, VHBA_MqNoop,
};

}  // namespace

MPI_RESULT_E VHBA_ExtInitQueue(VHBA_EXT_VLUN_T *pstExtVlun, VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    if (pstParam->uiQueueType != VHBA_QUEUE_TYPE_MQ) {
        return MPI_RET_FAIL;
    }
    auto *pstSetup = static_cast<VHBA_EXT_MQ_SETUP_T *>(MPI_ZMemAlloc(sizeof(VHBA_EXT_MQ_SETUP_T), kh::GFP_KERNEL));
    if (pstSetup == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    pstSetup->uiQueueDepth = VHBA_MQ_DEPTH;
    pstSetup->iNumaNode = -1;
    pstSetup->uiHwQueueNum = 1;
    pstExtVlun->pstMqSetup = pstSetup;
    pstExtVlun->uiQueueType = VHBA_QUEUE_TYPE_MQ;
    pstExtVlun->pstQueueOps = &g_vhbaExtMqQueueOps;
    return MPI_RET_OK;
}

MPI_RESULT_E VHBA_EXT_QueueInit()
{
    return MPI_RET_OK;
}

void VHBA_EXT_QueueFini() {}

void VHBA_ExtProtocolInitRequest(uint8_t ucProtocol, kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun)
{
    (void)ucProtocol;
    (void)pstRq;
    (void)pstExtVlun;
}

MPI_RESULT_E VHBA_ExtProtocolInitVxCmd(uint8_t ucProtocol, VLM_CMD_T *pstCmd, kh::Request *pstRq,
                                       VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    (void)pstRq;
    (void)pstCtx;
    if (ucProtocol == VHBA_PROTOCOL_NVME) {
        pstCmd->usFlags |= VLM_CMD_FLAG_NVME;
        pstCmd->stNvme.ucNvmeCmdClass = VLM_NVME_CLASS_IO;
    }
    return MPI_RET_OK;
}

void VHBA_ExtProtocolUpdateOriginalError(uint8_t ucProtocol, VLM_CMD_T *pstCmd, kh::Request *pstRq,
                                         uint32_t *puiStatus)
{
    (void)ucProtocol;
    (void)pstCmd;
    (void)pstRq;
    (void)puiStatus;
}

int32_t VHBA_ExtProtocolHandleBlkIoctl(uint8_t ucProtocol, VHBA_EXT_VLUN_T *pstExtVlun, uint32_t uiMode,
                                       uint32_t uiCmd, uint64_t ullArg)
{
    (void)ucProtocol;
    (void)pstExtVlun;
    (void)uiMode;
    (void)uiCmd;
    (void)ullArg;
    return -25;
}

void VHBA_ExtProtocolSetQueueAttribute(uint8_t ucProtocol, kh::QueueLimits *pstLimits)
{
    if (ucProtocol == VHBA_PROTOCOL_NVME && pstLimits->max_discard_sectors > 0x20000) {
        pstLimits->max_discard_sectors = 0x20000;
    }
}

MPI_RESULT_E INTF_PIA_GetMqFlagInPhyBlkDev(LPM_PATH_T *pstPath, void *puiQueueType)
{
    (void)pstPath;
    (void)puiQueueType;
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_PIA_CheckNvmePhyBlkDev(LPM_PATH_T *pstPath, void *pucProtocol)
{
    (void)pstPath;
    (void)pucProtocol;
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_PIA_CheckDevicesBusy(LPM_PATH_T *pstPath, void *pucBusy)
{
    (void)pstPath;
    (void)pucBusy;
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_PIA_SyncPhyDevLimits(LPM_PATH_T *pstPath, void *pstLimits)
{
    (void)pstPath;
    (void)pstLimits;
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_PIA_SyncPhyDevQueueFlag(LPM_PATH_T *pstPath, void *pulFlags)
{
    (void)pstPath;
    (void)pulFlags;
    return MPI_RET_OK;
}
