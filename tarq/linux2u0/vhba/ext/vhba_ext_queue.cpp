// Virtual disk queues: the multi-queue setup taken from the first physical device under the vlun
// that has a request queue, and the completion of a virtual disk's requests, which releases a
// clone the roads left attached.
#include "khost/blk_mq.h"
#include "khost/context.h"
#include "khost/mem.h"
#include "kls_print.h"
#include "vhba_ext_queue.h"
#include "vlm_vlun.h"
#include "pia_ext.h"

#define VHBA_QUEUE_FILE_NO 152

namespace {

constexpr uint32_t VHBA_MQ_MAX_HW_QUEUES = 8;
constexpr uint32_t VHBA_MQ_TOTAL_DEPTH = 512;

void VHBA_MqCompleteCmd(kh::Request *pstRq, uint8_t ucStatus, VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    pstCtx->ucBlkStatus = ucStatus;
    kh::blk_mq_complete_request(pstRq);
}

// A clone the roads left (every direct read/write clone, a good SCSI clone) goes with the request.
void VHBA_MqSoftirqDone(kh::Request *pstRq, VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    if (pstCtx->pstClone != nullptr) {
        kh::blk_rq_unprep_clone(pstCtx->pstClone);
        kh::blk_put_request(pstCtx->pstClone);
        pstCtx->pstClone = nullptr;
    }
    kh::blk_mq_end_request(pstRq, pstCtx->ucBlkStatus);
}

void VHBA_MqReleaseQueue(VHBA_EXT_VLUN_T *pstExtVlun)
{
    pstExtVlun->pstQueueOps = nullptr;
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

void VHBA_ExtMqSetupFromTagSet(const uint32_t auiTagSet[4], uint32_t uiCpus, VHBA_EXT_MQ_SETUP_T *pstSetup)
{
    const uint32_t uiHw = auiTagSet[0];
    const uint32_t uiDepth = auiTagSet[1];
    if (uiHw == 1) {
        pstSetup->uiHwQueueNum = uiCpus < VHBA_MQ_MAX_HW_QUEUES ? uiCpus : VHBA_MQ_MAX_HW_QUEUES;
        pstSetup->uiQueueDepth = pstSetup->uiHwQueueNum != 0 ? VHBA_MQ_TOTAL_DEPTH / pstSetup->uiHwQueueNum : 0;
    } else if (static_cast<uint64_t>(uiHw) * uiDepth > VHBA_MQ_TOTAL_DEPTH) {
        pstSetup->uiHwQueueNum = uiHw < VHBA_MQ_MAX_HW_QUEUES ? uiHw : VHBA_MQ_MAX_HW_QUEUES;
        pstSetup->uiQueueDepth = VHBA_MQ_TOTAL_DEPTH / pstSetup->uiHwQueueNum;
    } else {
        pstSetup->uiHwQueueNum = uiHw;
        pstSetup->uiQueueDepth = uiDepth;
    }
    pstSetup->iNumaNode = static_cast<int32_t>(auiTagSet[2]);
    pstSetup->uiFlags = auiTagSet[3];
}

MPI_RESULT_E VHBA_ExtInitQueue(VHBA_EXT_VLUN_T *pstExtVlun, VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    if (pstParam->uiQueueType != VHBA_QUEUE_TYPE_MQ) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_QUEUE_FILE_NO, KLS_LOG_INFO, "init queue type(%u) for vlun ID(%u) fail, unsupported.",
                pstParam->uiQueueType, pstExtVlun->uiVLunId);
        return MPI_RET_NOTHING_DONE;
    }
    uint32_t auiTagSet[4] = {};
    if (pstExtVlun->pstVLun != nullptr) {
        // The walk stops at the first path whose device has a request queue (the adapter answers
        // 1030 there), with its tag set's values when it has one.
        INTF_VLM_ExecuteForEachDevice(pstExtVlun->pstVLun, INTF_PIA_GetMqTagSet, auiTagSet);
    }
    if (auiTagSet[0] == 0 || auiTagSet[1] == 0) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_QUEUE_FILE_NO, KLS_LOG_ERROR,
                "the tagset data is not right. hardwareQueuesNum{%u}. queueDepth{%u}", auiTagSet[0], auiTagSet[1]);
        return MPI_RET_FAIL;
    }
    auto *pstSetup = static_cast<VHBA_EXT_MQ_SETUP_T *>(MPI_ZMemAlloc(sizeof(VHBA_EXT_MQ_SETUP_T), kh::GFP_KERNEL));
    if (pstSetup == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_QUEUE_FILE_NO, KLS_LOG_ERROR, "allocate mq attach data memery failed.");
        return MPI_RET_NO_MEMORY;
    }
    VHBA_ExtMqSetupFromTagSet(auiTagSet, kh::num_possible_cpus(), pstSetup);
    pstExtVlun->uiQueueType = VHBA_QUEUE_TYPE_MQ;
    pstExtVlun->pstQueueOps = &g_vhbaExtMqQueueOps;
    pstExtVlun->pstMqSetup = pstSetup;
    return MPI_RET_OK;
}

// Single-queue virtual disks are not supported: only the multi-queue record is used.
MPI_RESULT_E VHBA_EXT_QueueInit()
{
    KLS_LOG(KLS_MOD_VHBA, VHBA_QUEUE_FILE_NO, KLS_LOG_INFO, "single queue unsupported.");
    return MPI_RET_OK;
}

void VHBA_EXT_QueueFini() {}
