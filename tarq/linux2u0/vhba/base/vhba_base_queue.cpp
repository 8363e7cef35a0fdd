// Request queues of the base virtual disks: multi-queue queues whose operations only prepare and
// forward to the working driver, so that the queues outlive a driver replacement. Reservation
// pass-through requests hold the online-upgrade barrier from dispatch to completion.
#include "khost/blk_mq.h"
#include "khost/log.h"
#include "ou_base.h"
#include "vhba_base_vlun.h"

namespace {

// Sets up and tears down the request queue of a virtual disk and passes its requests to a driver.
// VHBA_BaseInitQueue picks an entry of g_vhbaQueueOps by queue type, and the multi-queue entry
// builds a tag set whose callbacks are g_vhbaBaseMqOps. Each callback finds the disk through the
// queue's queuedata, so a request is refused until that pointer is set. Dispatch and completion
// both ask the protocol table whether the request holds the barrier, and their answers must agree
// for the count to balance. VHBA_BASE_QueueInit has to run before a queue can be made.
const char *const VHBA_BAD_PARAM = "invalid parameter, the system may have a bug";

// ---- Protocols: size of a request's private area, where the driver's command lies in it, and
// whether the request must hold the barrier ----
struct VHBA_BASE_PROTOCOL_OPS_T {
    // Bytes the block layer reserves behind each request; the tag set takes this value as its
    // cmd_size.
    uint32_t uiCmdSize;
    uint32_t uiCmdOffset;
    bool (*pfnNeedWait)(const kh::Request *pstRq);
};

// Looks only at the operation code, the first byte of the command block. The result must stay the
// same for the life of a request, since the completion asks again to learn whether there is a hold
// to drop.
bool VHBA_ScsiNeedWait(const kh::Request *pstRq)
{
    if (!kh::blk_rq_is_scsi(pstRq)) {
        return false;
    }
    // A command block too long for the request's inline array is reached through the pointer;
    // otherwise the inline array is read.
    const uint8_t *pucCdb = pstRq->scsi.cmd != nullptr ? pstRq->scsi.cmd : pstRq->scsi.__cmd;
    // With a length of zero the first byte means nothing, so the request is taken as one that need
    // not wait.
    if (pstRq->scsi.cmd_len == 0) {
        return false;
    }
    switch (pucCdb[0]) {
        case 0x16:  // RESERVE(6)
        case 0x56:  // RESERVE(10)
        case 0x17:  // RELEASE(6)
        case 0x57:  // RELEASE(10)
        case 0x5E:  // PERSISTENT RESERVE IN
        case 0x5F:  // PERSISTENT RESERVE OUT
        case 0xDE:
        case 0xEE:
            return true;
        default:
            return false;
    }
}

bool VHBA_NvmeNeedWait(const kh::Request *) { return false; }

// Indexed directly by the protocol number: entry 0 is SCSI and entry 1 is NVMe. A new protocol
// needs its entry at its own number.
const VHBA_BASE_PROTOCOL_OPS_T g_vhbaBaseProtocolOps[] = {
    {VHBA_BASE_SCSI_CMD_SIZE, VHBA_BASE_SCSI_CMD_OFFSET, VHBA_ScsiNeedWait},
    {VHBA_BASE_NVME_CMD_SIZE, VHBA_BASE_NVME_CMD_OFFSET, VHBA_NvmeNeedWait},
};
constexpr uint32_t VHBA_PROTOCOLS = sizeof(g_vhbaBaseProtocolOps) / sizeof(g_vhbaBaseProtocolOps[0]);

// The protocol is not checked here. VHBA_BaseMqAllocInitQueue refuses a number outside the table
// before it makes a queue, and the callbacks rely on that.
uint32_t VHBA_BASE_ProtocolGetCmdSize(uint8_t ucProtocol)
{
    return g_vhbaBaseProtocolOps[ucProtocol].uiCmdSize;
}

void *VHBA_BASE_ProtocolGetCmdByRequest(uint8_t ucProtocol, kh::Request *pstRq)
{
    return static_cast<char *>(kh::blk_mq_rq_to_pdu(pstRq)) +
           g_vhbaBaseProtocolOps[ucProtocol].uiCmdOffset;
}

bool VHBA_BASE_ProtocolNeedWaitInRequest(uint8_t ucProtocol, const kh::Request *pstRq)
{
    return g_vhbaBaseProtocolOps[ucProtocol].pfnNeedWait(pstRq);
}

// Gives nullptr for a request without a queue, and also for a queue whose queuedata is not set
// yet.
VHBA_BASE_VLUN_T *VHBA_VlunOfRequest(const kh::Request *pstRq)
{
    return pstRq->q != nullptr ? static_cast<VHBA_BASE_VLUN_T *>(pstRq->q->queuedata) : nullptr;
}

// ---- Multi-queue operations ----
kh::blk_status_t VHBA_BASE_MqRequestFn(kh::HwQueue *pstHctx, const kh::QueueData *pstBd)
{
    // The order of the tests matters, as each pointer is checked before the next one is read
    // through it.
    if (pstHctx == nullptr || pstBd == nullptr || pstBd->rq == nullptr ||
        VHBA_VlunOfRequest(pstBd->rq) == nullptr) {
        kh::printk(kh::KERN_WARNING, "%s.", VHBA_BAD_PARAM);
        return kh::BLK_STS_RESOURCE;
    }
    kh::Request *pstRq = pstBd->rq;
    VHBA_BASE_VLUN_T *pstVlun = VHBA_VlunOfRequest(pstRq);
    // The block layer must see the request as started before a driver can complete it, so this
    // comes ahead of the dispatch.
    kh::blk_mq_start_request(pstRq);
    const bool bWait = VHBA_BASE_ProtocolNeedWaitInRequest(pstVlun->ucProtocol, pstRq);
    if (bWait) {
        // The hold is taken before the driver sees the command, so a completion that arrives at
        // once already finds it counted.
        INTF_OU_WaitForSyncDataProcess(OU_SYNC_WAIT_VLUN_RESERVE);
    }
    VHBA_EXT_QUEUE_ARGS_T stArgs = {pstHctx, pstBd};
    const uint8_t ucStatus = VHBA_BaseAdptDispatchCmd(pstVlun, pstRq, &stArgs);
    // A request that was not accepted gets no completion to drop its hold, so it is dropped here.
    // After BLK_STS_OK, VHBA_BASE_DeviceSoftirqDone does it instead.
    if (bWait && ucStatus != kh::BLK_STS_OK) {
        INTF_OU_DecreaseSyncDataWaitProcessCount();
    }
    return ucStatus;
}

// Drops the barrier hold, then routes the completion by the driver index that stands in the first
// four bytes of the command area.
void VHBA_BASE_DeviceSoftirqDone(kh::Request *pstRq)
{
    VHBA_BASE_VLUN_T *pstVlun = pstRq != nullptr ? VHBA_VlunOfRequest(pstRq) : nullptr;
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_WARNING, "%s.", VHBA_BAD_PARAM);
        // Without a vlun neither the protocol nor the driver is known, so the request is ended
        // with an I/O error rather than left pending.
        if (pstRq != nullptr) {
            kh::blk_mq_end_request(pstRq, kh::BLK_STS_IOERR);
        }
        return;
    }
    // This has to read the request before the driver gets it, because a request that has ended may
    // be reused for another command.
    if (VHBA_BASE_ProtocolNeedWaitInRequest(pstVlun->ucProtocol, pstRq)) {
        INTF_OU_DecreaseSyncDataWaitProcessCount();
    }
    // The index of the driver that dispatched the request: the working index may have changed
    // since.
    const uint32_t uiIndex =
        *static_cast<const uint32_t *>(VHBA_BASE_ProtocolGetCmdByRequest(pstVlun->ucProtocol, pstRq));
    if (!INTF_OU_IsValidExtModIndex(uiIndex)) {
        kh::printk(kh::KERN_ERR, "index{%d} invalid.", static_cast<int>(uiIndex));
    }
    // A request no driver can complete any more ends here instead of hanging.
    if (!VHBA_BaseAdptSoftirqDone(uiIndex, pstVlun, pstRq)) {
        kh::blk_mq_end_request(pstRq, kh::BLK_STS_IOERR);
    }
}

// Runs for each request while the tag set is being allocated; a nonzero return makes that
// allocation fail.
int VHBA_BASE_MqInitRequest(kh::TagSet *pstSet, kh::Request *pstRq, unsigned int, unsigned int)
{
    if (pstSet == nullptr || pstSet->driver_data == nullptr || pstRq == nullptr) {
        kh::printk(kh::KERN_WARNING, "%s.", VHBA_BAD_PARAM);
        return -1;
    }
    return 0;
}

void VHBA_BASE_InitializeRequest(kh::Request *pstRq)
{
    VHBA_BASE_VLUN_T *pstVlun = pstRq != nullptr ? VHBA_VlunOfRequest(pstRq) : nullptr;
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_WARNING, "%s.", VHBA_BAD_PARAM);
        return;
    }
    VHBA_BaseAdptInitRequest(pstVlun, pstRq);
}

// Shared by the tag sets of all disks, which keep a pointer to it. Callbacks not assigned here
// stay null through the empty initializer.
const kh::MqOps g_vhbaBaseMqOps = [] {
    kh::MqOps stOps{};
    stOps.queue_rq = VHBA_BASE_MqRequestFn;
    stOps.complete = VHBA_BASE_DeviceSoftirqDone;
    stOps.init_request = VHBA_BASE_MqInitRequest;
    stOps.initialize_rq_fn = VHBA_BASE_InitializeRequest;
    return stOps;
}();

// Frees only the small record that holds the tag set pointer, not the tag set itself. Clearing the
// field keeps a later release from freeing it twice.
void VHBA_BASE_FreeMqPrivate(VHBA_BASE_VLUN_T *pstVlun)
{
    (void)MPI_MemFree(pstVlun->ppstQueuePrivate, sizeof(kh::TagSet *));
    pstVlun->ppstQueuePrivate = nullptr;
}

// Allocates the queue, the pointer record and the tag set in turn, and each failure undoes what
// was made before it. The vlun gets its pstQueue only when everything has succeeded.
MPI_RESULT_E VHBA_BaseMqAllocInitQueue(VHBA_BASE_VLUN_T *pstVlun, const VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    const VHBA_EXT_MQ_SETUP_T *pstSetup = pstParam->pstMqSetup;
    if (pstSetup == nullptr || pstVlun->ucProtocol >= VHBA_PROTOCOLS) {
        kh::printk(kh::KERN_ERR, "no queue settings for vlun sn{%s}.", pstVlun->acSn);
        return MPI_RET_FAIL;
    }
    // The -1 states no preference for a memory node.
    kh::RequestQueue *pstQueue = kh::blk_alloc_queue_node(kh::GFP_KERNEL, -1);
    if (pstQueue == nullptr) {
        kh::printk(kh::KERN_ERR, "alloc queue(mq) for vlun sn{%s} fail.", pstVlun->acSn);
        return MPI_RET_NO_MEMORY;
    }
    pstVlun->ppstQueuePrivate =
        static_cast<kh::TagSet **>(MPI_ZMemAlloc(sizeof(kh::TagSet *), kh::GFP_KERNEL));
    if (pstVlun->ppstQueuePrivate == nullptr) {
        kh::printk(kh::KERN_ERR, "allocate mq private data memery failed.");
        kh::blk_cleanup_queue(pstQueue);
        return MPI_RET_NO_MEMORY;
    }
    auto *pstSet = static_cast<kh::TagSet *>(MPI_ZMemAlloc(sizeof(kh::TagSet), kh::GFP_KERNEL));
    if (pstSet == nullptr) {
        kh::printk(kh::KERN_ERR, "alloc tagset fail for vlun sn{%s}.", pstVlun->acSn);
        VHBA_BASE_FreeMqPrivate(pstVlun);
        kh::blk_cleanup_queue(pstQueue);
        return MPI_RET_FAIL;
    }
    pstSet->ops = &g_vhbaBaseMqOps;
    pstSet->queue_depth = pstSetup->uiQueueDepth;
    pstSet->numa_node = pstSetup->iNumaNode;
    pstSet->flags = pstSetup->uiFlags;
    pstSet->nr_hw_queues = pstSetup->uiHwQueueNum;
    // Must be set before the tag set is allocated, since VHBA_BASE_MqInitRequest rejects a set
    // without driver data.
    pstSet->driver_data = pstVlun;
    pstSet->cmd_size = VHBA_BASE_ProtocolGetCmdSize(pstVlun->ucProtocol);
    int iErr = kh::blk_mq_alloc_tag_set(pstSet);
    if (iErr != 0) {
        (void)MPI_MemFree(pstSet, sizeof(kh::TagSet));
        kh::printk(kh::KERN_ERR, "blk init tagset fail(%d) for vlun sn{%s}.", iErr, pstVlun->acSn);
        VHBA_BASE_FreeMqPrivate(pstVlun);
        kh::blk_cleanup_queue(pstQueue);
        return MPI_RET_FAIL;
    }
    iErr = kh::blk_mq_init_allocated_queue(pstSet, pstQueue);
    if (iErr != 0) {
        VHBA_BASE_FreeMqPrivate(pstVlun);
        kh::blk_mq_free_tag_set(pstSet);
        (void)MPI_MemFree(pstSet, sizeof(kh::TagSet));
        kh::printk(kh::KERN_ERR, "blk init queue fail(%d) for vlun sn{%s}.", iErr, pstVlun->acSn);
        kh::blk_cleanup_queue(pstQueue);
        return MPI_RET_FAIL;
    }
    *pstVlun->ppstQueuePrivate = pstSet;
    // From here on the callbacks can find the disk of a request.
    pstQueue->queuedata = pstVlun;
    pstVlun->pstQueue = pstQueue;
    // VHBA_BaseInitQueue fills this in once it sees the success.
    pstVlun->pstQueueOps = nullptr;
    kh::printk(kh::KERN_INFO, "alloc and init queue(mq) for vlun sn{%s} success.", pstVlun->acSn);
    return MPI_RET_OK;
}

// The queue goes first, because its outstanding requests still use tags of the set. Each pointer
// is tested and cleared, so a second call does nothing.
void VHBA_BASE_MqReleaseQueue(VHBA_BASE_VLUN_T *pstVlun)
{
    if (pstVlun->pstQueue != nullptr) {
        kh::blk_cleanup_queue(pstVlun->pstQueue);
        pstVlun->pstQueue = nullptr;
    }
    if (pstVlun->ppstQueuePrivate != nullptr) {
        kh::TagSet *pstSet = *pstVlun->ppstQueuePrivate;
        if (pstSet != nullptr) {
            kh::blk_mq_free_tag_set(pstSet);
            (void)MPI_MemFree(pstSet, sizeof(kh::TagSet));
        }
        VHBA_BASE_FreeMqPrivate(pstVlun);
    }
    pstVlun->pstQueueOps = nullptr;
}

const VHBA_BASE_QUEUE_OPS_T g_vhbaMqOps = {VHBA_BaseMqAllocInitQueue, VHBA_BASE_MqReleaseQueue};

// Queue operations by queue type: 0 single queue (never filled), 1 multi-queue.
const VHBA_BASE_QUEUE_OPS_T *g_vhbaQueueOps[2];

// An index outside the two entries is ignored without a message.
void VHBA_BASE_QueueRegisterOps(uint32_t uiIndex, const VHBA_BASE_QUEUE_OPS_T *pstOps)
{
    if (uiIndex < 2) {
        g_vhbaQueueOps[uiIndex] = pstOps;
    }
}

MPI_RESULT_E VHBA_BASE_MultiQueueInit()
{
    VHBA_BASE_QueueRegisterOps(VHBA_QUEUE_TYPE_MQ, &g_vhbaMqOps);
    return MPI_RET_OK;
}

void VHBA_BASE_MultiQueueFini() { VHBA_BASE_QueueRegisterOps(VHBA_QUEUE_TYPE_MQ, nullptr); }

// Leaves entry 0 empty and reports that nothing was done, which VHBA_QueueInitOk accepts, so the
// module still starts.
MPI_RESULT_E VHBA_BASE_SingleQueueInit()
{
    kh::printk(kh::KERN_INFO, "single queue unsupported.");
    return MPI_RET_NOTHING_DONE;
}

void VHBA_BASE_SingleQueueFini() {}

bool VHBA_QueueInitOk(MPI_RESULT_E eRet) { return eRet == MPI_RET_OK || eRet == MPI_RET_NOTHING_DONE; }

}  // namespace

MPI_RESULT_E VHBA_BASE_QueueInit()
{
    g_vhbaQueueOps[0] = nullptr;
    g_vhbaQueueOps[1] = nullptr;
    if (!VHBA_QueueInitOk(VHBA_BASE_MultiQueueInit())) {
        return MPI_RET_FAIL;
    }
    if (!VHBA_QueueInitOk(VHBA_BASE_SingleQueueInit())) {
        // Takes back the multi-queue entry, so a failed start leaves no operations registered.
        VHBA_BASE_MultiQueueFini();
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void VHBA_BASE_QueueFini()
{
    VHBA_BASE_SingleQueueFini();
    VHBA_BASE_MultiQueueFini();
    g_vhbaQueueOps[0] = nullptr;
    g_vhbaQueueOps[1] = nullptr;
}

// Type 1 reaches the multi-queue setup, while type 0 finds an empty entry and type 2 or above
// fails the range test; both of these end in MPI_RET_NOTHING_DONE.
MPI_RESULT_E VHBA_BaseInitQueue(VHBA_BASE_VLUN_T *pstVlun, const VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    const uint32_t uiType = pstParam->uiQueueType;
    if (uiType < 2 && g_vhbaQueueOps[uiType] != nullptr) {
        MPI_RESULT_E eRet = g_vhbaQueueOps[uiType]->pfnInitQueue(pstVlun, pstParam);
        if (eRet != MPI_RET_NOTHING_DONE) {
            if (eRet == MPI_RET_OK) {
                // Type and operations are recorded only on success, so VHBA_BaseReleaseQueue has
                // nothing to call after a failed setup.
                pstVlun->uiQueueType = uiType;
                pstVlun->pstQueueOps = g_vhbaQueueOps[uiType];
            }
            return eRet;
        }
    }
    kh::printk(kh::KERN_INFO, "init queue type(%u) for vlun sn{%s} fail, unsupported.", uiType,
               pstVlun->acSn);
    return MPI_RET_NOTHING_DONE;
}

// Marks the queue as dying so that it takes no new requests; its memory stays until
// VHBA_BaseReleaseQueue.
void VHBA_BaseFlushQueue(VHBA_BASE_VLUN_T *pstVlun)
{
    if (pstVlun->pstQueue != nullptr) {
        kh::blk_set_queue_dying(pstVlun->pstQueue);
    }
}

void VHBA_BaseReleaseQueue(VHBA_BASE_VLUN_T *pstVlun)
{
    // Null means that no queue was set up or that it has been released already.
    if (pstVlun->pstQueueOps != nullptr) {
        pstVlun->pstQueueOps->pfnReleaseQueue(pstVlun);
    }
}
