// Answers about the physical devices under a vlun that the virtual-disk layer gathers path by
// path: 1024 lets the walk go on with the next path, 1030 stops it.
#include <cstring>

#include "khost/blk_mq.h"
#include "kls_print.h"
#include "lpm_topology.h"
#include "pia_ext.h"

// Each query goes from a logical path through its pPiaData to the block device and its request
// queue, then writes to the caller's pOut, whose real type depends on the query. The return value
// steers the walk over the paths and does not report success: MPI_RET_FAIL ends it with the answer
// found, MPI_RET_OK moves on. Queries that need a single answer stop at a path that can give it,
// while the limits and queue flags build up in pOut from path to path. No lock or entry reference
// is taken here.
#define KLS_FILE_NO 134

namespace {

kh::BlockDevice *PIA_BdevOfPath(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr || pstPath->pPiaData == nullptr) {
        return nullptr;
    }
    return pstPath->pPiaData->pstBlockDevice;
}

// Prefers the queue of the disk and falls back to the device's own bd_queue, so the result is null
// only when neither is there.
kh::RequestQueue *PIA_QueueOfBdev(kh::BlockDevice *pstBdev)
{
    if (pstBdev == nullptr) {
        return nullptr;
    }
    if (pstBdev->bd_disk != nullptr && pstBdev->bd_disk->queue != nullptr) {
        return pstBdev->bd_disk->queue;
    }
    return pstBdev->bd_queue;
}

uint32_t PIA_PathIdOf(LPM_PATH_T *pstPath)
{
    return pstPath != nullptr ? pstPath->uiPathId : 0u;
}

// Keeps bit uiBit of the virtual queue only when the physical queue has it.
void PIA_KeepIfPhysical(uint64_t *pullFlags, const kh::RequestQueue *pstQueue, unsigned int uiBit)
{
    // With uiBit 3 and flags 0xA, a physical queue lacking the bit leaves 0x2; one that has it
    // leaves 0xA. The 64-bit constant keeps the shift valid for bits above 31.
    if (!kh::blk_queue_flag_test(uiBit, pstQueue)) {
        *pullFlags &= ~(1ull << uiBit);
    }
}

// Sets bit uiBit of the virtual queue when the physical queue has it.
void PIA_SetIfPhysical(uint64_t *pullFlags, const kh::RequestQueue *pstQueue, unsigned int uiBit)
{
    // With uiBit 3 and flags 0x2, a physical queue that has the bit gives 0xA; one that lacks it
    // changes nothing.
    if (kh::blk_queue_flag_test(uiBit, pstQueue)) {
        *pullFlags |= 1ull << uiBit;
    }
}

}  // namespace

// pOut is a uint32_t. The first path with a queue settles the answer, 1 or 0, and ends the walk; a
// path without one leaves pOut as it was.
MPI_RESULT_E INTF_PIA_GetMqFlagInPhyBlkDev(LPM_PATH_T *pstPath, void *pOut)
{
    kh::RequestQueue *pstQueue = PIA_QueueOfBdev(PIA_BdevOfPath(pstPath));
    if (pstQueue == nullptr || pOut == nullptr) {
        return MPI_RET_OK;
    }
    *static_cast<uint32_t *>(pOut) = pstQueue->mq ? 1u : 0u;
    return MPI_RET_FAIL;
}

// Writes the protocol byte itself and not a yes or no, so the caller has to compare it. The first
// path that has an entry ends the walk, even when pOut is null and nothing is written.
MPI_RESULT_E INTF_PIA_CheckNvmePhyBlkDev(LPM_PATH_T *pstPath, void *pOut)
{
    if (pstPath == nullptr || pstPath->pPiaData == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN,
                "the value of qrvPath->pPiaData is NULL, qrvPath id{%u}.", PIA_PathIdOf(pstPath));
        return MPI_RET_OK;
    }
    if (pOut != nullptr) {
        *static_cast<uint8_t *>(pOut) = pstPath->pPiaData->ucProtocol;
    }
    return MPI_RET_FAIL;
}

// pOut is a QueueLimits that each path is stacked onto, so the walk must go on: MPI_RET_OK is
// returned even after a failure, which is only logged.
MPI_RESULT_E INTF_PIA_SyncPhyDevLimits(LPM_PATH_T *pstPath, void *pOut)
{
    kh::RequestQueue *pstQueue = PIA_QueueOfBdev(PIA_BdevOfPath(pstPath));
    auto *pstLimits = static_cast<kh::QueueLimits *>(pOut);
    if (pstQueue == nullptr || pstLimits == nullptr ||
        kh::blk_stack_limits(pstLimits, &pstQueue->limits, 0) < 0) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "sync phyDevice{%u} limits failed.",
                PIA_PathIdOf(pstPath));
    }
    // Assigned rather than combined, and also when stacking reported a failure, so the value of
    // the last path with a queue remains.
    if (pstQueue != nullptr && pstLimits != nullptr) {
        pstLimits->zoned = pstQueue->limits.zoned;
    }
    return MPI_RET_OK;
}

// pOut is a uint64_t of flags refined path by path. A path without a device or queue is logged and
// leaves the flags unchanged.
MPI_RESULT_E INTF_PIA_SyncPhyDevQueueFlag(LPM_PATH_T *pstPath, void *pOut)
{
    kh::BlockDevice *pstBdev = PIA_BdevOfPath(pstPath);
    auto *pullFlags = static_cast<uint64_t *>(pOut);
    if (pstBdev == nullptr || pullFlags == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "sync phyDevice{%u} queue_flags failed.",
                PIA_PathIdOf(pstPath));
        return MPI_RET_OK;
    }
    kh::RequestQueue *pstQueue = PIA_QueueOfBdev(pstBdev);
    if (pstQueue == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "sync phyDevice{%u} queue_flags, queue is NULL.",
                PIA_PathIdOf(pstPath));
        return MPI_RET_OK;
    }
    // These three survive only if each queue visited has them, so the caller must start with them
    // set; a bit once cleared is not set again here.
    PIA_KeepIfPhysical(pullFlags, pstQueue, kh::QUEUE_FLAG_DISCARD);
    PIA_KeepIfPhysical(pullFlags, pstQueue, kh::QUEUE_FLAG_NONROT);
    PIA_KeepIfPhysical(pullFlags, pstQueue, kh::QUEUE_FLAG_SECERASE);
    // These two need just one queue: if one of two paths has QUEUE_FLAG_ADD_RANDOM, the result has
    // it too.
    PIA_SetIfPhysical(pullFlags, pstQueue, kh::QUEUE_FLAG_NO_SG_MERGE);
    PIA_SetIfPhysical(pullFlags, pstQueue, kh::QUEUE_FLAG_ADD_RANDOM);
    // No physical device here offers direct access (DAX) at the page size the flag asks for.
    *pullFlags &= ~(1ull << kh::QUEUE_FLAG_DAX);
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_PIA_CheckDevicesBusy(LPM_PATH_T *pstPath, void *pOut)
{
    kh::BlockDevice *pstBdev = PIA_BdevOfPath(pstPath);
    if (pstBdev == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "check devices busy status failed, phyDevice{%u}.",
                PIA_PathIdOf(pstPath));
        return MPI_RET_OK;
    }
    kh::RequestQueue *pstQueue = PIA_QueueOfBdev(pstBdev);
    if (pstQueue == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR,
                "check devices busy status failed, queue is NULL, phyDevice{%u}.", PIA_PathIdOf(pstPath));
        return MPI_RET_OK;
    }
    const bool bBusy = kh::blk_lld_busy(pstQueue);
    if (pOut != nullptr) {
        *static_cast<uint8_t *>(pOut) = bBusy ? 1 : 0;
    }
    // A busy path lets the walk go on and an idle one ends it with 0 in pOut, so one idle path is
    // enough for the answer "not busy".
    return bBusy ? MPI_RET_OK : MPI_RET_FAIL;
}

// pOut is an array of four uint32_t values. A queue without a tag set still ends the walk but
// writes nothing, so the caller should fill the array beforehand.
MPI_RESULT_E INTF_PIA_GetMqTagSet(LPM_PATH_T *pstPath, void *pOut)
{
    kh::RequestQueue *pstQueue = PIA_QueueOfBdev(PIA_BdevOfPath(pstPath));
    if (pstQueue == nullptr) {
        return MPI_RET_OK;
    }
    if (pstQueue->tag_set != nullptr && pOut != nullptr) {
        auto *puiOut = static_cast<uint32_t *>(pOut);
        puiOut[0] = pstQueue->tag_set->nr_hw_queues;
        puiOut[1] = pstQueue->tag_set->queue_depth;
        // The cast turns a negative node into a large number: -1 arrives as 4294967295.
        puiOut[2] = static_cast<uint32_t>(pstQueue->tag_set->numa_node);
        puiOut[3] = pstQueue->tag_set->flags;
    }
    return MPI_RET_FAIL;
}
