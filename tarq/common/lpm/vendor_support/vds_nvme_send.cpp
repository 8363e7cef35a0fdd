// Building the driver command of an NVMe vendor admin command and sending it synchronously or
// asynchronously, in a given path or in a usable path of a disk.
#include <cstring>

#include "bal_sgl.h"
#include "kls_print.h"
#include "usi.h"
#include "vds_nvme_cmd.h"
#include "lbs.h"
#include "lpm_cmd.h"

// Builds NVMe admin commands from a template, sends them and gives the answer to a caller-supplied
// handler. A synchronous send runs the handler and frees the command before it returns. An
// asynchronous send keeps the path's remove lock, and its completion queues a work item that runs
// the handler, drops the lock and frees the command. The disk variants first select a path, use
// the path variants and then give the selection back. Answer data belongs to the command, so
// handlers must copy what they want to keep.
#define VDS_SEND_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 204, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {
constexpr uint32_t VDS_DEBUG_MASK_16 = 16;
constexpr int32_t VDS_WORK_KIND_CMD_DONE = 5;

// The two command kinds keep their device status in different places; callers treat 0 as success
// for both.
uint32_t CmdStatus(const VLM_CMD_T *pstCmd)
{
    return VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.uiNvmeStatus : pstCmd->stScsi.ucScsiStatus;
}

// An answer's valid length is trusted only as far as the bytes that arrived and the buffer: a
// larger claim is cut down to them, so no handler reads past what the array sent.
void BoundAnswerLength(VLM_CMD_T *pstCmd, uint8_t *pucData)
{
    // The length field takes two bytes, so a smaller buffer is left alone, as is a command that
    // does not read.
    if (pucData == nullptr || pstCmd->ucDirection != VLM_CMD_DIR_READ || pstCmd->uiDataLen < 2) {
        return;
    }
    uint32_t uiAvail = pstCmd->uiRealLen < pstCmd->uiDataLen ? pstCmd->uiRealLen : pstCmd->uiDataLen;
    // The length field has 16 bits; without this cap 0x10000 available bytes would be cast to 0.
    if (uiAvail > 0xFFFF) {
        uiAvail = 0xFFFF;
    }
    // If the answer claims 4096 bytes but 512 arrived, the field is rewritten to 512, and the
    // handlers' own length checks then see the true limit. A smaller claim stays as it is.
    if (VDS_Le16(pucData) > uiAvail) {
        VDS_PutLe16(pucData, static_cast<uint16_t>(uiAvail));
    }
}

// Gives back both things held since path selection: the path's remove lock and the reference item
// noted in pstRef. The path must not be used afterwards.
void ReleasePath(LPM_PATH_T *pstPath, MPI_REF_T *pstRef)
{
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    MPI_Ref_PutItem(pstRef->uiSno);
}
}  // namespace

// Returns the first scatter-gather entry only, or null when the command has no buffer; callers
// read the answer as one contiguous block.
uint8_t *VDS_NvmeCmdData(VLM_CMD_T *pstCmd)
{
    if (pstCmd == nullptr || pstCmd->stSgl.ucEntryCount == 0) {
        return nullptr;
    }
    return static_cast<uint8_t *>(pstCmd->stSgl.astEntry[0].pBuffer);
}

// The caller owns the returned command and must end it with VDS_NvmeFreeVxCmd, or hand it to an
// asynchronous send whose completion does so. Null means nothing is left allocated.
VLM_CMD_T *VDS_NvmeBuildVxCmd(const VDS_NVME_CMD_TEMPLATE_T *pstTemplate, uint8_t ucDirection,
                              uint32_t uiDataLen)
{
    VLM_CMD_T *pstCmd = LPM_INTF_CmdNonVlunAlloc();
    if (pstCmd == nullptr) {
        VDS_SEND_LOG(KLS_LOG_ERROR, "nvme cmd alloc fail");
        return nullptr;
    }
    if (BAL_CmdSglBufferAlloc(&pstCmd->stSgl, uiDataLen) != MPI_RET_OK) {
        VDS_SEND_LOG(KLS_LOG_ERROR, "Allocating cmd sgl buffer for cmd fail");
        // Only the command exists at this point, so it is freed directly rather than through
        // VDS_NvmeFreeVxCmd.
        LPM_INTF_CmdNonVlunFree(pstCmd);
        return nullptr;
    }
    std::memcpy(pstCmd->stNvme.aucNvmeCmd, pstTemplate->aucCmd, VLM_CMD_NVME_CMD_LEN);
    pstCmd->stNvme.ucNvmeCmdClass = pstTemplate->ucCmdClass;
    pstCmd->ucDirection = ucDirection;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    pstCmd->usFlags |= VLM_CMD_FLAG_NVME;
    pstCmd->uiDataLen = uiDataLen;
    // Marks that no reference item is attached; the completion would otherwise put back an item
    // nobody took.
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    return pstCmd;
}

void VDS_NvmeFreeVxCmd(VLM_CMD_T *pstCmd)
{
    if (pstCmd == nullptr) {
        return;
    }
    // The buffer goes first because its list, stSgl, lies inside the command freed next.
    BAL_CmdSglBufferFree(&pstCmd->stSgl);
    LPM_INTF_CmdNonVlunFree(pstCmd);
}

// Both the driver status and the device status must be good, and at least uiExpect bytes must have
// arrived; 0 for uiExpect switches the length condition off.
MPI_RESULT_E VDS_NvmeCheckCmdSuccess(VLM_CMD_T *pstCmd, uint32_t uiExpect)
{
    if (pstCmd->ucDrvStatus != VX_DRVRET_SUCCESS || CmdStatus(pstCmd) != 0) {
        VDS_SEND_LOG(KLS_LOG_ERROR, "cmd fail, vxCmd{%lu} drv status {%s} nvme status{%u}.",
                     static_cast<unsigned long>(pstCmd->ulSerial),
                     VLM_DrvStatusName(pstCmd->ucDrvStatus), CmdStatus(pstCmd));
        return MPI_RET_FAIL;
    }
    if (pstCmd->uiRealLen < uiExpect) {
        VDS_SEND_LOG(KLS_LOG_ERROR, "cmd succ, but vxCmd{%lu} real len{%u}.",
                     static_cast<unsigned long>(pstCmd->ulSerial), pstCmd->uiRealLen);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// With valid arguments pfnResult runs once whatever happens, even if the command could not be
// built or sent, and its return value becomes the result. It must therefore check the code before
// touching the data, which is null in those two cases.
MPI_RESULT_E INTF_VDS_NvmeSyncCmdInPath(LPM_PATH_T *pstPath, void *pArg, void *pOut,
                                        VDS_NVME_BUILD_PF pfnBuild, VDS_NVME_RESULT_PF pfnResult)
{
    if (pstPath == nullptr || pfnBuild == nullptr || pfnResult == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    VLM_CMD_T *pstCmd = pfnBuild(pstPath, pArg);
    if (pstCmd == nullptr) {
        return pfnResult(pstPath, nullptr, pOut, MPI_RET_NO_MEMORY);
    }
    pstCmd->pstLpmCmd->pstPath = pstPath;
    MPI_RESULT_E eSend = LPM_INTF_CmdSynchronousSend(pstCmd);
    MPI_RESULT_E eCode = eSend;
    uint8_t *pucData = nullptr;
    if (eSend == MPI_RET_OK) {
        pucData = VDS_NvmeCmdData(pstCmd);
        if (pstCmd->ucDrvStatus != VX_DRVRET_SUCCESS || CmdStatus(pstCmd) != 0) {
            VDS_SEND_LOG(KLS_LOG_ERROR, "error{%u, %u, %u}", pstCmd->usFlags, pstCmd->ucDrvStatus,
                         CmdStatus(pstCmd));
            // The send worked but the command failed: the handler gets this code together with the
            // buffer, not a null pointer.
            eCode = MPI_RET_CMD_ERROR;
        }
        BoundAnswerLength(pstCmd, pucData);
    } else {
        VDS_SEND_LOG(KLS_LOG_ERROR, "synchronous send cmd fail with ret{%u}.", eSend);
    }
    // The handler runs before the free because pucData points into the command's buffer.
    MPI_RESULT_E eRet = pfnResult(pstPath, pucData, pOut, eCode);
    VDS_NvmeFreeVxCmd(pstCmd);
    return eRet;
}

// The selected path stays held until the handler has finished. If no path can be selected, the
// handler is not called at all.
MPI_RESULT_E INTF_VDS_NvmeSyncCmdInDisk(LPM_DISK_T *pstDisk, void *pArg, void *pOut,
                                        VDS_NVME_BUILD_PF pfnBuild, VDS_NVME_RESULT_PF pfnResult)
{
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath == nullptr) {
        VDS_SEND_LOG(VDS_DEBUG_MASK_16, "select one useable path of disk {%u} is not existed",
                     pstDisk->uiDiskId);
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = INTF_VDS_NvmeSyncCmdInPath(pstPath, pArg, pOut, pfnBuild, pfnResult);
    if (eRet != MPI_RET_OK) {
        VDS_SEND_LOG(KLS_LOG_ERROR, "sync send idns cmd for lun capacity fail with ret{%d}.", eRet);
    }
    ReleasePath(pstPath, &stRef);
    return eRet;
}

namespace {
// Second half of an asynchronous command. The handler comes first because it needs both the path
// and the data; the remove lock and any reference item follow, and the command goes last since
// uiRefItem is read from it.
void VDS_NvmeScheduleCmdDoDoneInPath(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = pstCmd->pstLpmCmd->pstPath;
    auto pfnDone = reinterpret_cast<VDS_NVME_DONE_PF>(pstCmd->pCallerCtx);
    MPI_RESULT_E eResult = (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && CmdStatus(pstCmd) == 0)
                               ? MPI_RET_OK
                               : MPI_RET_FAIL;
    uint8_t *pucData = VDS_NvmeCmdData(pstCmd);
    if (eResult == MPI_RET_OK) {
        BoundAnswerLength(pstCmd, pucData);
    }
    pfnDone(pstPath, pucData, eResult);
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    if (pstCmd->uiRefItem != VLM_CMD_REF_NONE) {
        MPI_Ref_PutItem(pstCmd->uiRefItem);
        pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    }
    VDS_NvmeFreeVxCmd(pstCmd);
}
}  // namespace

// Moves the handler into a work item, as handlers may allocate with GFP_KERNEL, which can sleep.
// The work item is part of the command, so the command must live until the work has run.
void VDS_NvmeScheduleCmdDoneInPath(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
    INTF_USI_SetWork(&pstCmd->stWork, VDS_WORK_KIND_CMD_DONE, 0, pstCmd,
                     VDS_NvmeScheduleCmdDoDoneInPath);
    INTF_USI_DeferredSchedule(&pstCmd->stWork, 0);
}

// On MPI_RET_OK the completion owns the command and the remove lock. On any other result pfnDone
// is not called, and a lock already taken has been released, so callers must undo their own
// bookkeeping themselves.
MPI_RESULT_E INTF_VDS_NvmeAsyncCmdInPath(LPM_PATH_T *pstPath, void *pArg,
                                         VDS_NVME_BUILD_PF pfnBuild, VDS_NVME_DONE_PF pfnDone)
{
    if (pstPath == nullptr || pfnBuild == nullptr || pfnDone == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    if (!MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock)) {
        return MPI_RET_FAIL;
    }
    VLM_CMD_T *pstCmd = pfnBuild(pstPath, pArg);
    if (pstCmd == nullptr) {
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
        return MPI_RET_FAIL;
    }
    pstCmd->pstLpmCmd->pstPath = pstPath;
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    // The handler travels in the caller context and is cast back to its type in the completion
    // work.
    pstCmd->pCallerCtx = reinterpret_cast<void *>(pfnDone);
    // The completion may free the command, so pstCmd must not be used after this call.
    LPM_INTF_CmdAsynchronousSend(pstCmd, VDS_NvmeScheduleCmdDoneInPath);
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_VDS_NvmeAsyncCmdInDisk(LPM_DISK_T *pstDisk, void *pArg,
                                         VDS_NVME_BUILD_PF pfnBuild, VDS_NVME_DONE_PF pfnDone)
{
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = INTF_LPM_LbSelectOneUseablePath(pstDisk, &stRef);
    if (pstPath == nullptr) {
        // Unlike the synchronous variant, this one falls back to an abnormal path when no usable
        // one exists.
        pstPath = INTF_LPM_LbSelectOneAbnormalPath(pstDisk, &stRef);
    }
    if (pstPath == nullptr) {
        VDS_SEND_LOG(VDS_DEBUG_MASK_16, "select one path of disk{%u} is not existed",
                     pstDisk->uiDiskId);
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInPath(pstPath, pArg, pfnBuild, pfnDone);
    // The selection can be released although the command may still be running, because the path
    // variant took a remove lock of its own.
    ReleasePath(pstPath, &stRef);
    return eRet;
}
