// The virtual-disk layer's entry from the base module and the two roads a request leaves on: the
// direct road for NVMe reads and writes (no driver command) and the command road (a driver
// command of the vlun), with their completions.
#include <cstring>

#include "bal_sgl.h"
#include "ioctl_registry.h"
#include "khost/blk_mq.h"
#include "kls_print.h"
#include "shell_ext_register.h"
#include "vhba_base_vlun.h"
#include "vhba_ext.h"
#include "vhba_ext_inflight.h"
#include "vhba_ext_queue.h"
#include "vlm_cmd.h"
#include "vlm_vlun.h"
#include "vxioc_vlun_dev_ctl.h"
#include "pia_ext.h"

namespace {

constexpr uint32_t VHBA_FILE_NO = 150;
const char *const VHBA_BAD_PARAM = "invalid parameter, the system may have a bug";
constexpr int32_t VHBA_ENOTTY = -25;

struct VHBA_EXT_TYPE_ROW_T {
    uint32_t uiSize;  // 0: any
    int32_t iFail;
};

const VHBA_EXT_TYPE_ROW_T g_vhbaExtHandle[] = {
    {16, MPI_RET_INVALID_PARAM}, {24, VHBA_BLK_STS_NEXUS}, {16, MPI_RET_INVALID_PARAM},
    {24, VHBA_ENOTTY},           {32, MPI_RET_INVALID_PARAM}, {0, MPI_RET_OK}, {0, MPI_RET_OK},
};
constexpr uint32_t VHBA_EXT_TYPES = sizeof(g_vhbaExtHandle) / sizeof(g_vhbaExtHandle[0]);

const VHBA_BASE_INTF_FUNC_T g_vhbaExtOpsForBase = {VHBA_ExtHandleByType};

// Deletes and restores virtual disks: a change.
IOCTL_EXEC_HANDLE_T g_vhbaExtIoctlExcTable = {VXIOC_CMD_VLUN_DEV_CTL, sizeof(VXIOC_DATA_VLUN_DEV_CTL_ST), nullptr,
                                              VHBA_EXT_IoctlVlunDevCtl, MPI_IOCTL_CHANGE};

uint8_t VHBA_Direction(kh::Request *pstRq)
{
    return static_cast<uint8_t>((kh::req_op(pstRq) & 1u) + 1u);
}

// Runs the device-busy check when it is pending: true while every physical queue is busy.
bool VHBA_AllDevicesBusy(VHBA_EXT_VLUN_T *pstExtVlun, VLM_VLUN_T *pstVLun)
{
    if (__atomic_load_n(&pstExtVlun->ucCheckBusy, __ATOMIC_ACQUIRE) == 0) {
        return false;
    }
    uint8_t ucBusy = 0;
    INTF_VLM_ExecuteForEachDevice(pstVLun, reinterpret_cast<VLM_PATH_ROUTINE_T>(INTF_PIA_CheckDevicesBusy), &ucBusy);
    if (ucBusy != 0) {
        return true;
    }
    __atomic_store_n(&pstExtVlun->ucCheckBusy, 0, __ATOMIC_RELEASE);
    return false;
}

void VHBA_FillVxCmd(VLM_CMD_T *pstCmd, kh::Request *pstRq, VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    pstCmd->uiDataLen = kh::blk_rq_bytes(pstRq);
    pstCmd->pUpperData = pstCtx;
    pstCmd->uiUpperStatus = 0;
    pstCmd->ucDirection = VHBA_Direction(pstRq);
    pstCmd->ucKind = VLM_CMD_KIND_VHBA;
}

}  // namespace

VHBA_EXT_REQUEST_CTX_T *VHBA_EXT_GetReqCtx(uint8_t ucProtocol, kh::Request *pstRq)
{
    uint32_t uiOffset = ucProtocol == VHBA_PROTOCOL_NVME ? VHBA_BASE_NVME_CMD_OFFSET : VHBA_BASE_SCSI_CMD_OFFSET;
    return reinterpret_cast<VHBA_EXT_REQUEST_CTX_T *>(static_cast<char *>(kh::blk_mq_rq_to_pdu(pstRq)) + uiOffset);
}

int32_t VHBA_ExtHandleByType(uint32_t uiType, void *pData, uint32_t uiSize)
{
    if (uiType >= VHBA_EXT_TYPES) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "ext execute unsupported type{%u}.", uiType);
        return MPI_RET_UNSUPPORTED_TYPE;
    }
    const VHBA_EXT_TYPE_ROW_T &stRow = g_vhbaExtHandle[uiType];
    if (stRow.uiSize != 0 && (uiSize != stRow.uiSize || pData == nullptr)) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "invalid parameter size{%u, %lu}.", uiSize,
                static_cast<unsigned long>(stRow.uiSize));
        return stRow.iFail;
    }
    switch (uiType) {
        case VHBA_EXT_HANDLE_INIT_REQUEST: {
            auto *pstParam = static_cast<VHBA_EXT_REQUEST_PARAM_T *>(pData);
            INTF_VHBA_ExtInitRequest(pstParam->pstRequest, static_cast<VHBA_EXT_VLUN_T *>(pstParam->pExtVlun));
            return MPI_RET_OK;
        }
        case VHBA_EXT_HANDLE_DISPATCH: {
            auto *pstParam = static_cast<VHBA_EXT_DISPATCH_PARAM_T *>(pData);
            return INTF_VHBA_ExtDispatchCmd(pstParam->pstRequest, static_cast<VHBA_EXT_VLUN_T *>(pstParam->pExtVlun),
                                            pstParam->pstQueueArgs);
        }
        case VHBA_EXT_HANDLE_SOFTIRQ_DONE: {
            auto *pstParam = static_cast<VHBA_EXT_REQUEST_PARAM_T *>(pData);
            INTF_VHBA_ExtSoftirqDone(pstParam->pstRequest, static_cast<VHBA_EXT_VLUN_T *>(pstParam->pExtVlun));
            return MPI_RET_OK;
        }
        case VHBA_EXT_HANDLE_BLK_IOCTL: {
            auto *pstParam = static_cast<VHBA_EXT_IOCTL_PARAM_T *>(pData);
            return INTF_VHBA_ExtHandleBlkIoctl(static_cast<VHBA_EXT_VLUN_T *>(pstParam->pExtVlun), pstParam->uiMode,
                                               pstParam->uiCmd, pstParam->ullArg);
        }
        case VHBA_EXT_HANDLE_GET_ALIAS: {
            auto *pstParam = static_cast<VHBA_EXT_ALIAS_PARAM_T *>(pData);
            INTF_VHBA_ExtGetVlunAliasBySn(pstParam->pcSerial, pstParam->uiSerialLen, pstParam->pcName,
                                          static_cast<int32_t>(pstParam->uiNameSize));
            return MPI_RET_OK;
        }
        case VHBA_EXT_HANDLE_UPDATE_BIND:
            INTF_VHBA_ExtUpdateBindInfo();
            return MPI_RET_OK;
        default:
            INTF_VHBA_ExtUpdateVlunInfo(pData);
            return MPI_RET_OK;
    }
}

void INTF_VHBA_ExtInitBaseIntfFunc(VHBA_BASE_INTF_FUNC_T *pstFunc)
{
    *pstFunc = g_vhbaExtOpsForBase;
}

MPI_RESULT_E INTF_VHBA_ExtInit()
{
    MPI_RESULT_E eRet = INTF_VHBA_ExtDeviceInit();
    if (eRet != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_FATAL, "init vhba ext device fail{%d}.", static_cast<int32_t>(eRet));
        return MPI_RET_FAIL;
    }
    (void)INTF_IOCTL_RegistExecHandle(&g_vhbaExtIoctlExcTable);
    eRet = VHBA_EXT_QueueInit();
    if (eRet != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_FATAL, "init vhba ext queue fail{%d}.", static_cast<int32_t>(eRet));
        (void)INTF_IOCTL_UnregistExecHandle(&g_vhbaExtIoctlExcTable);
        INTF_VHBA_ExtDeviceFini();
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void INTF_VHBA_ExtFini()
{
    VHBA_EXT_QueueFini();
    (void)INTF_IOCTL_UnregistExecHandle(&g_vhbaExtIoctlExcTable);
    INTF_VHBA_ExtDeviceFini();
}

// The old build's paths are let go of once no request is inside it any more; until then the
// upgrade asks again ("not finished").
MPI_RESULT_E INTF_VHBA_ExtPreModProcessBarrierList()
{
    const int64_t llInside = VHBA_EXT_InFlightCount();
    if (llInside != 0) {
        KLS_LOG_RATELIMITED(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "{%lld} requests still in flight, paths kept.",
                            static_cast<long long>(llInside));
        return MPI_RET_TIMEOUT;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_VHBA_ExtPostModFlushBarrierlist(void *pArg1, void *pArg2)
{
    (void)pArg1;
    (void)pArg2;
    return MPI_RET_OK;
}

void INTF_VHBA_ExtInitRequest(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun)
{
    if (pstRq != nullptr && pstExtVlun != nullptr) {
        VHBA_ExtProtocolInitRequest(pstExtVlun->ucProtocol, pstRq, pstExtVlun);
    }
}

uint8_t INTF_VHBA_ExtDispatchCmd(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun, VHBA_EXT_QUEUE_ARGS_T *pstArgs)
{
    if (pstExtVlun == nullptr || pstExtVlun->pstQueueOps == nullptr) {
        return VHBA_BLK_STS_NEXUS;
    }
    return pstExtVlun->pstQueueOps->pfnDispatchCmd(pstRq, pstExtVlun, pstArgs);
}

void INTF_VHBA_ExtSoftirqDone(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun)
{
    if (pstRq == nullptr || pstExtVlun == nullptr || pstExtVlun->pstQueueOps == nullptr) {
        return;
    }
    VHBA_EXT_REQUEST_CTX_T *pstCtx = VHBA_EXT_GetReqCtx(pstExtVlun->ucProtocol, pstRq);
    // Read before the end: the request and its context may be reused at once after it.
    const bool bCounted = VHBA_EXT_InFlightEnding(pstCtx);
    pstExtVlun->pstQueueOps->pfnSoftirqDone(pstRq, pstCtx);
    if (bCounted) {
        VHBA_EXT_InFlightEnded();
    }
}

int32_t INTF_VHBA_ExtHandleBlkIoctl(VHBA_EXT_VLUN_T *pstExtVlun, uint32_t uiMode, uint32_t uiCmd, uint64_t ullArg)
{
    auto *pstBase = pstExtVlun != nullptr ? static_cast<VHBA_BASE_VLUN_T *>(pstExtVlun->pBaseVlun) : nullptr;
    if (pstBase == nullptr || pstBase->pstDisk == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_FATAL, "%s.", VHBA_BAD_PARAM);
        return VHBA_ENOTTY;
    }
    return VHBA_ExtProtocolHandleBlkIoctl(pstExtVlun->ucProtocol, pstExtVlun, uiMode, uiCmd, ullArg);
}

uint8_t VHBA_ExtMqDispatchCmd(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun, VHBA_EXT_QUEUE_ARGS_T *pstArgs)
{
    if (pstArgs == nullptr || pstArgs->pstHctx == nullptr || pstExtVlun == nullptr || pstRq == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_FATAL, "%s.", VHBA_BAD_PARAM);
        return VHBA_BLK_STS_NEXUS;
    }
    VHBA_EXT_REQUEST_CTX_T *pstCtx = VHBA_EXT_GetReqCtx(pstExtVlun->ucProtocol, pstRq);
    std::memset(pstCtx, 0, sizeof(*pstCtx));
    pstCtx->uiWorkIndex = INTF_SHELL_EXT_GetWorkIndex();
    pstCtx->pstRequest = pstRq;
    pstCtx->pstExtVlun = pstExtVlun;
    pstCtx->uiDataLen = kh::blk_rq_bytes(pstRq);
    pstCtx->ullStartTicks = MPI_GetPowerOnTicks();
    // Counted before it is sent: its end may come on another thread before the send returns.
    VHBA_EXT_InFlightTake(pstCtx);
    const uint8_t ucStatus = VHBA_EXT_MqSend(pstRq, pstExtVlun, pstCtx);
    // Any other answer gives the request back to the base module, which never brings it here
    // to end: the context is still this dispatch's.
    if (ucStatus != VHBA_BLK_STS_OK) {
        VHBA_EXT_InFlightHandBack(pstCtx);
    }
    return ucStatus;
}

uint8_t VHBA_EXT_MqSend(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun, VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    uint8_t ucStatus = VHBA_EXT_DirectDispatchRwCmd(pstRq, pstExtVlun);
    if (ucStatus == VHBA_BLK_STS_OK || ucStatus == VHBA_BLK_STS_RESOURCE) {
        return ucStatus;
    }
    pstCtx->pstClone = nullptr;
    pstCtx->ucBlkStatus = 0;
    pstCtx->uiDoneLen = 0;
    pstCtx->pstVLun = nullptr;
    pstCtx->pstPath = nullptr;
    pstCtx->pfnDirectDone = nullptr;
    pstCtx->pucRequeued = nullptr;
    return static_cast<uint8_t>(VHBA_EXT_DispatchCmd(pstRq, pstExtVlun) & 0xFF);
}

uint8_t VHBA_EXT_DirectCmdCheckValid(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun)
{
    unsigned int uiOp = kh::req_op(pstRq);
    if (pstExtVlun->ucProtocol != VHBA_PROTOCOL_NVME || (uiOp != kh::REQ_OP_READ && uiOp != kh::REQ_OP_WRITE)) {
        return VHBA_DIRECT_NOT_TAKEN;
    }
    if (pstExtVlun->pstVLun == nullptr) {
        KLS_LOG_RATELIMITED(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "vlm vlun is null for extVlun {%s}.",
                            pstExtVlun->aucSn);
        return VHBA_BLK_STS_NEXUS;
    }
    return 0;
}

uint8_t VHBA_EXT_DirectDispatchRwCmd(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun)
{
    uint8_t ucValid = VHBA_EXT_DirectCmdCheckValid(pstRq, pstExtVlun);
    if (ucValid != 0) {
        return ucValid;
    }
    VLM_VLUN_T *pstVLun = pstExtVlun->pstVLun;
    if (INTF_VLM_VLunReference(pstVLun) != MPI_RET_OK) {
        KLS_LOG_RATELIMITED(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "vlm vlun reference fail for vlun{%s}.",
                            pstExtVlun->aucSn);
        return VHBA_BLK_STS_NEXUS;
    }
    if (VHBA_AllDevicesBusy(pstExtVlun, pstVLun)) {
        INTF_VLM_VLunDeference(pstVLun);
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_DEBUG, "all physical disks is busy, for vlun{%s}.", pstExtVlun->aucSn);
        return VHBA_BLK_STS_RESOURCE;
    }
    VHBA_EXT_REQUEST_CTX_T *pstCtx = VHBA_EXT_GetReqCtx(pstExtVlun->ucProtocol, pstRq);
    // The completion drops the reference taken here, whatever the disk's vlun is by then.
    pstCtx->pstVLun = pstVLun;
    // The request's start time was taken by the dispatch a moment ago: the clock is read once per request.
    VHBA_EXT_DIRECT_RW_CMD_T stDirect = {pstVLun, VHBA_Direction(pstRq), kh::blk_rq_pos(pstRq), kh::blk_rq_bytes(pstRq),
                                         pstCtx->ullStartTicks, 0, pstCtx};
    MPI_RESULT_E eRet = INTF_VLM_DirectAsyncSendRwCmd(&stDirect, VHBA_EXT_DirectRwCmdDone);
    if (eRet == MPI_RET_OK) {
        return VHBA_BLK_STS_OK;
    }
    INTF_VLM_VLunDeference(pstVLun);
    if (eRet == MPI_RET_BUSY) {
        return VHBA_BLK_STS_RESOURCE;
    }
    if (eRet == MPI_RET_NO_RESOURCE) {
        return VHBA_BLK_STS_IOERR;
    }
    // Every request of a vlun without a path comes here, as often as its callers send them.
    KLS_LOG_RATELIMITED(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "send cmd fail{%d} error{%d}, for vlun{%s}.",
                        static_cast<int32_t>(eRet), pstCtx->ucBlkStatus, pstExtVlun->aucSn);
    return pstCtx->ucBlkStatus != 0 ? pstCtx->ucBlkStatus : VHBA_BLK_STS_IOERR;
}

void VHBA_EXT_DirectRwCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    if (pstCmd != nullptr) {
        VHBA_EXT_AsyncCmdDone(pstCmd, ullArg);
        return;
    }
    auto *pstCtx = reinterpret_cast<VHBA_EXT_REQUEST_CTX_T *>(ullArg);
    INTF_VLM_VLunDeference(pstCtx->pstVLun);
    VHBA_EXT_VLUN_T *pstExtVlun = pstCtx->pstExtVlun;
    pstExtVlun->pstQueueOps->pfnCompleteCmd(pstCtx->pstRequest, pstCtx->ucBlkStatus, pstCtx);
}

uint8_t VHBA_EXT_DispatchCmd(kh::Request *pstRq, VHBA_EXT_VLUN_T *pstExtVlun)
{
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookup(pstExtVlun->uiVLunId, &stRef);
    if (pstVLun == nullptr) {
        // The vlun is going away (its removal refuses new holders) or gone: the request ends
        // with an I/O error at once, as a held one does when its hold ends.
        KLS_LOG_RATELIMITED(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "no vlm vlun found for vlun{%s}.",
                            pstExtVlun->aucSn);
        return VHBA_BLK_STS_IOERR;
    }
    if (VHBA_AllDevicesBusy(pstExtVlun, pstVLun)) {
        INTF_VLM_VLunDeference(pstVLun);
        MPI_Ref_PutItem(stRef.uiSno);
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_DEBUG, "all physical disks is buys, for vlun{%s}.", pstExtVlun->aucSn);
        return VHBA_BLK_STS_RESOURCE;
    }
    VLM_CMD_T *pstCmd = INTF_VLM_VLunCmdAlloc(pstVLun);
    if (pstCmd == nullptr) {
        INTF_VLM_VLunDeference(pstVLun);
        MPI_Ref_PutItem(stRef.uiSno);
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "no vxcmd alloc for vlun{%s}.", pstExtVlun->aucSn);
        return VHBA_BLK_STS_RESOURCE;
    }
    VHBA_EXT_REQUEST_CTX_T *pstCtx = VHBA_EXT_GetReqCtx(pstExtVlun->ucProtocol, pstRq);
    VHBA_FillVxCmd(pstCmd, pstRq, pstCtx);
    if (VHBA_ExtProtocolInitVxCmd(pstExtVlun->ucProtocol, pstCmd, pstRq, pstCtx) != MPI_RET_OK) {
        INTF_VLM_VLunCmdFree(pstVLun, pstCmd);
        INTF_VLM_VLunDeference(pstVLun);
        MPI_Ref_PutItem(stRef.uiSno);
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "init sgl for vlun{%s}.", pstExtVlun->aucSn);
        return VHBA_BLK_STS_RESOURCE;
    }
    pstCmd->uiVLunRefItem = stRef.uiSno;
    // An immediate requeue comes back inside the send, on this thread (the command was never
    // deferred), and says so here. Any other end may run on another thread before the send
    // returns and end the request, whose context another dispatch may then fill: neither the
    // command nor the context is read after the send unless the command was handed back.
    uint8_t ucRequeued = 0;
    pstCtx->pucRequeued = &ucRequeued;
    (void)INTF_VLM_AsynchronousScsiCmd(pstCmd, 0, VHBA_EXT_AsyncCmdDone);
    if (ucRequeued == 0) {
        return VHBA_BLK_STS_OK;
    }
    pstCmd->pUpperData = nullptr;
    INTF_VLM_VLunCmdFree(pstVLun, pstCmd);
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(stRef.uiSno);
    return VHBA_BLK_STS_RESOURCE;
}

void VHBA_EXT_AsyncCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    auto *pstCtx = static_cast<VHBA_EXT_REQUEST_CTX_T *>(pstCmd->pUpperData);
    uint8_t *pucRequeued = pstCtx->pucRequeued;
    pstCtx->pucRequeued = nullptr;
    if (pstCmd->uiDeferred == 0 && pstCmd->ucDrvStatus == VX_DRVRET_REQUEUE && pucRequeued != nullptr) {
        *pucRequeued = 1;
        return;  // the dispatcher gives the request back to the block layer
    }
    VLM_VLUN_T *pstVLun = pstCmd->pstVLun;
    uint32_t uiStatus = pstCmd->uiUpperStatus;
    uint16_t usFlags = pstCmd->usFlags;
    uint32_t uiRefItem = pstCmd->uiVLunRefItem;
    pstCmd->pUpperData = nullptr;
    if ((uiStatus & VLM_CMD_UPPER_STATUS_MASK) == 0) {
        uint32_t uiProtoStatus = VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.uiNvmeStatus : pstCmd->stScsi.ucScsiStatus;
        if (pstCmd->ucDrvStatus != VX_DRVRET_SUCCESS || uiProtoStatus != 0) {
            uiStatus |= VHBA_BLK_STS_IOERR;
        }
    }
    if (pstCmd->stSgl.astEntry[0].pBuffer != nullptr) {
        BAL_CmdSglBufferFree(&pstCmd->stSgl);
    }
    kh::Request *pstRq = pstCtx->pstRequest;
    if (pstRq->q != nullptr) {
        if ((uiStatus & VLM_CMD_UPPER_NO_WRITE_SAME) != 0) {
            pstRq->q->limits.max_write_same_sectors = 0;
        }
        if ((uiStatus & VLM_CMD_UPPER_NO_WRITE_ZEROES) != 0) {
            pstRq->q->limits.max_write_zeroes_sectors = 0;
        }
    }
    VHBA_ExtProtocolUpdateOriginalError(VLM_CmdIsNvme(pstCmd) ? VHBA_PROTOCOL_NVME : VHBA_PROTOCOL_SCSI, pstCmd, pstRq,
                                        &uiStatus);
    // The adapter leaves the physical device's own status of the last attempt (a transport
    // error, a timeout) in the command; once the command layer gives the request up (no path
    // left, hold-on over) that status no longer describes the outcome: a virtual disk ends its
    // requests with 0, 6, 9 or 10 only.
    const uint8_t ucLow = static_cast<uint8_t>(uiStatus & VLM_CMD_UPPER_STATUS_MASK);
    if (ucLow != VHBA_BLK_STS_OK && ucLow != VHBA_BLK_STS_NEXUS && ucLow != VHBA_BLK_STS_RESOURCE &&
        ucLow != VHBA_BLK_STS_IOERR) {
        uiStatus = (uiStatus & ~VLM_CMD_UPPER_STATUS_MASK) | VHBA_BLK_STS_IOERR;
    }
    INTF_VLM_VLunCmdFree(pstVLun, pstCmd);
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(uiRefItem);
    VHBA_EXT_CompleteCmd(pstRq, static_cast<uint8_t>(uiStatus & VLM_CMD_UPPER_STATUS_MASK), usFlags);
}

void VHBA_EXT_CompleteCmd(kh::Request *pstRq, uint8_t ucStatus, uint16_t usFlags)
{
    uint8_t ucProtocol = (usFlags & VLM_CMD_FLAG_NVME) != 0 ? VHBA_PROTOCOL_NVME : VHBA_PROTOCOL_SCSI;
    VHBA_EXT_REQUEST_CTX_T *pstCtx = VHBA_EXT_GetReqCtx(ucProtocol, pstRq);
    pstCtx->pstExtVlun->pstQueueOps->pfnCompleteCmd(pstRq, ucStatus, pstCtx);
}

MPI_RESULT_E VHBA_EXT_VlunHookInitDirectRwVxCmd(VLM_CMD_T *pstCmd, void *pReqCtx)
{
    auto *pstCtx = static_cast<VHBA_EXT_REQUEST_CTX_T *>(pReqCtx);
    if (pstCmd == nullptr || pstCmd->pstVLun == nullptr || pstCtx == nullptr || pstCtx->pstExtVlun == nullptr ||
        pstCtx->pstRequest == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    kh::Request *pstRq = pstCtx->pstRequest;
    VHBA_FillVxCmd(pstCmd, pstRq, pstCtx);
    MPI_RESULT_E eRet = VHBA_ExtProtocolInitVxCmd(pstCtx->pstExtVlun->ucProtocol, pstCmd, pstRq, pstCtx);
    if (eRet != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "init vxcmd vlun{%s} fail.", pstCtx->pstExtVlun->aucSn);
        return eRet;
    }
    pstCmd->uiDataLen = pstCtx->uiDataLen;
    pstCmd->ullStartTicks = pstCtx->ullStartTicks;
    pstCmd->ullFirstTicks = pstCtx->ullStartTicks;
    return MPI_RET_OK;
}
