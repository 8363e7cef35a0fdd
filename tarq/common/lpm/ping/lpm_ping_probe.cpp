// Path probes: commands the driver sends to test its paths, built by the path's vendor driver
// and sent through the command layer. The attach test waits for its answer; the other tests
// hold the path's remove lock and a reference until their completion decides.
#include "lpm_ping_probe.h"

#include "bal_sgl.h"
#include "kls_merge_log.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_err_consult.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_ping_internal.h"
#include "vds_driver.h"
#include "lpm_cmd.h"
#include "lpm_reliab.h"
#include "lpm_ping_done.h"
#include "lpm_phypath_status.h"

namespace {

// Returns null when the path has no vendor driver, the driver has no builder, or the build itself
// fails. Callers treat null as "nothing was sent" and must undo whatever they took before the
// call.
VLM_CMD_T *LPM_PingBuildCmd(LPM_PATH_T *pstPath, uint32_t uiType)
{
    VDS_DRIVER_T *pstVds = pstPath->pstVendorDriver;
    if (pstVds == nullptr || pstVds->BuildSpecificCmdWithType == nullptr) {
        return nullptr;
    }
    VLM_CMD_T *pstCmd = pstVds->BuildSpecificCmdWithType(uiType, pstPath, nullptr);
    // The private command has to point back at the path, because LPM_PingCmdPath and the TUR error
    // parser get the path from there once the command completes.
    if (pstCmd != nullptr && pstCmd->pstLpmCmd != nullptr) {
        pstCmd->pstLpmCmd->pstPath = pstPath;
    }
    return pstCmd;
}

uint32_t LPM_PingDiskIdOf(const LPM_PATH_T *pstPath)
{
    // The result goes into log lines, so a path not yet attached to a disk gives LPM_INVALID_ID
    // instead of an error.
    const LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
    return pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID;
}

bool LPM_PingIsFailoverAction(int32_t iAction)
{
    return iAction == QRV_ACT_FAILOVER_PHYPATH || iAction == QRV_ACT_FAILOVER_PATH ||
           iAction == QRV_ACT_FAILOVER_TPG || iAction == QRV_ACT_FAILOVER_DEV_PATH ||
           iAction == QRV_ACT_FAILOVER_ARRAY;
}

// The NVMe and SCSI status fields are separate, so the command's protocol picks the one to read.
// Zero means success for both.
uint32_t LPM_PingCmdStatus(const VLM_CMD_T *pstCmd)
{
    return VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.uiNvmeStatus : pstCmd->stScsi.ucScsiStatus;
}

}  // namespace

// Walks path, TPG, disk without taking a reference, so the pointer is good only while the caller
// keeps the path and its disk alive. The disk pointer in the TPG may itself be null, and callers
// must check for it.
LPM_DISK_T *LPM_PingPathDisk(const LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr || pstPath->pstTpg == nullptr) {
        return nullptr;
    }
    return pstPath->pstTpg->pstDisk;
}

LPM_PATH_T *LPM_PingCmdPath(const VLM_CMD_T *pstCmd)
{
    return pstCmd != nullptr && pstCmd->pstLpmCmd != nullptr ? pstCmd->pstLpmCmd->pstPath : nullptr;
}

// Accepts null. The scatter list is embedded in the command, so its buffers must go before the
// command that holds it.
void LPM_PingCmdFree(VLM_CMD_T *pstCmd)
{
    if (pstCmd == nullptr) {
        return;
    }
    BAL_CmdSglBufferFree(&pstCmd->stSgl);
    LPM_INTF_CmdNonVlunFree(pstCmd);
}

// ---- the attach test ------------------------------------------------------------------------------

int32_t LPM_PingParseSyncTURErrorForAttachPath(VLM_CMD_T *pstCmd)
{
    // Both layers must report success: the driver status and the device status. A command that was
    // delivered but answered with SCSI status 2, for example, goes on to the vendor parser below.
    if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && LPM_PingCmdStatus(pstCmd) == 0) {
        return QRV_PING_ACT_SUCCESS;
    }
    LPM_PATH_T *pstPath = LPM_PingCmdPath(pstCmd);
    VDS_DRIVER_T *pstVds = pstPath != nullptr ? pstPath->pstVendorDriver : nullptr;
    // This default is not one of the failover actions, so a path without a vendor parser ends as
    // QRV_PING_ACT_OTHER, which LPM_INTF_PingPathSync accepts as a pass.
    int32_t iAction = QRV_ACT_CMD_ERROR;
    if (pstVds != nullptr && pstVds->ParseTestCmdErrToAction != nullptr) {
        iAction = pstVds->ParseTestCmdErrToAction(pstCmd->pstLpmCmd);
    }
    return LPM_PingIsFailoverAction(iAction) ? QRV_PING_ACT_FAILOVER_PHYPATH : QRV_PING_ACT_OTHER;
}

MPI_RESULT_E LPM_INTF_PingPathSync(LPM_PATH_T *pstPath)
{
    // The attach test fails on answers only if all LPM_PING_ATTACH_TESTS tries end in a failover
    // action. One failover answer followed by a success returns MPI_RET_OK on the second try. A
    // command that cannot be built or sent for lack of memory ends the loop at once.
    for (uint32_t uiTry = 0; uiTry < LPM_PING_ATTACH_TESTS; ++uiTry) {
        VLM_CMD_T *pstCmd = LPM_PingBuildCmd(pstPath, VDS_BUILD_PATH_TEST);
        if (pstCmd == nullptr) {
            LPM_PING_LOG(KLS_LOG_ERROR, "%s.", "Building test unit ready cmd fail");
            return MPI_RET_NO_MEMORY;
        }
        // The command layer's synchronous send makes the wait record and sleeps until the
        // answer; without a waiter it answers 1037 and the test counts as not made.
        const MPI_RESULT_E eSend = LPM_INTF_CmdSynchronousSend(pstCmd);
        if (eSend == MPI_RET_NO_MEMORY) {
            LPM_PING_LOG(KLS_LOG_ERROR, "%s.", "Cmd alloc Synchronous memory fail");
            LPM_PingCmdFree(pstCmd);
            return MPI_RET_FAIL;
        }
        const int32_t iAction = LPM_PingParseSyncTURErrorForAttachPath(pstCmd);
        LPM_PingCmdFree(pstCmd);
        // An error outside the failover group also passes here: the test asks whether the path
        // must be given up, not whether the command succeeded.
        if (iAction != QRV_PING_ACT_FAILOVER_PHYPATH) {
            return MPI_RET_OK;
        }
    }
    return MPI_RET_FAIL;
}

// ---- the asynchronous path test and validation -------------------------------------------------------

MPI_RESULT_E LPM_PingPath(LPM_PATH_T *pstPath, VLM_CMD_DONE_ROUTINE_T pfnDone)
{
    VLM_CMD_T *pstCmd = LPM_PingBuildCmd(pstPath, VDS_BUILD_PATH_TEST);
    if (pstCmd == nullptr) {
        LPM_PING_LOG(KLS_LOG_ERROR, "%s.", "Building test unit ready cmd fail");
        return MPI_RET_NO_MEMORY;
    }
    // The command is built before the lock is taken, so a refused lock leaves just the command to
    // free. After a successful acquire this function does not release the lock; the completion of
    // the sent command has to.
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        LPM_PingCmdFree(pstCmd);
        LPM_PING_LOG(KLS_LOG_WARN, "Acquire removelock for path {%p} fail.", static_cast<void *>(pstPath));
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    MPI_Ref_GetItem(&stRef);
    // stRef is a local that is gone when this function returns, so the item number travels in the
    // command for the completion to give back.
    pstCmd->uiRefItem = stRef.uiSno;
    LPM_INTF_CmdAsynchronousSend(pstCmd, pfnDone);
    return MPI_RET_OK;
}

namespace {

struct LPM_VALIDATE_T {
    uint32_t uiChecking;
    const char *pcSetLine;
    const char *pcFailLine;
};

// Moves the path from uiOld to uiChecking, sends the test and returns the send result. On success
// the path stays in the checking state until LPM_PingTURPathDone handles the answer. The state is
// set before the send because the completion may run before LPM_PingPath returns.
int32_t LPM_PingValidate(LPM_PATH_T *pstPath, uint32_t uiOld, uint32_t uiChecking)
{
    const uint32_t uiDisk = LPM_PingDiskIdOf(pstPath);
    (void)LPM_INTF_PathSetState(pstPath, uiChecking, 1);
    if (uiOld == QRV_PATH_ACTIVE) {
        LPM_PING_LOG(LPM_PING_TRACE, "Set path status {QRV_PATH_ACTIVE_CHECKING} for disk {%u},tpg {%u}, path {%u}.",
                     uiDisk, pstPath->uiTpgId, pstPath->uiPathId);
    } else {
        LPM_PING_LOG(LPM_PING_TRACE, "Set path status {QRV_PATH_FAILED_CHECKING} for disk {%u},tpg {%u}, path {%u}.",
                     uiDisk, pstPath->uiTpgId, pstPath->uiPathId);
    }
    const MPI_RESULT_E eRet = LPM_PingPath(pstPath, LPM_PingTURPathDone);
    // Without a command in flight no completion will take the path out of its checking state, and
    // LPM_ValidatePath does not send on a checking path. The old state must therefore be put back
    // here, or the path would stay stuck.
    if (eRet != MPI_RET_OK) {
        if (uiOld == QRV_PATH_ACTIVE) {
            LPM_PING_LOG(KLS_LOG_WARN,
                         "Sending test unit ready cmd fail and set path status {QRV_PATH_ACTIVE}, because old path "
                         "status is {QRV_PATH_ACTIVE}: disk {%u},tpg {%u}, path {%u}.",
                         uiDisk, pstPath->uiTpgId, pstPath->uiPathId);
        } else {
            LPM_PING_LOG(KLS_LOG_WARN,
                         "Sending test unit ready cmd fail and set path status {QRV_PATH_FAILED}because old path "
                         "status is {QRV_PATH_FAILED}: disk {%u},tpg {%u}, path {%u}.",
                         uiDisk, pstPath->uiTpgId, pstPath->uiPathId);
        }
        (void)LPM_INTF_PathSetState(pstPath, uiOld, 1);
    }
    // Restarts the counter that LPM_PingPathPrintChecStatus advances, so the long-check warning
    // measures this validation and not an earlier one.
    if (uiOld == QRV_PATH_ACTIVE) {
        pstPath->uiPathActiveCheckTime = 0;
    } else {
        pstPath->uiPathFailedCheckTime = 0;
    }
    return eRet;
}

void LPM_PingPathPrintChecStatus(LPM_PATH_T *pstPath, uint32_t uiState)
{
    const bool bActive = uiState == QRV_PATH_ACTIVE_CHECKING;
    // A reference, so that the increment below lands in the path's own counter. It counts calls
    // made while the path is checking, not seconds; the warning appears each time the count
    // reaches a multiple of LPM_PING_CHECKING_WARN_EVERY.
    uint32_t &uiCount = bActive ? pstPath->uiPathActiveCheckTime : pstPath->uiPathFailedCheckTime;
    uiCount += 1;
    if (uiCount % LPM_PING_CHECKING_WARN_EVERY == 0) {
        LPM_PING_LOG(KLS_LOG_WARN, "Path status {%s} is too long time. disk {%u}, tpg {%u}, path {%u} ",
                     bActive ? "QRV_PATH_ACTIVE_CHECKING" : "QRV_PATH_FAILED_CHECKING",
                     LPM_PingDiskIdOf(pstPath), pstPath->uiTpgId, pstPath->uiPathId);
    }
}

}  // namespace

// Sends a test only from the two settled states, active and failed. A path already being checked
// gets no second command, just a step of its counter. Null and other states return 0 without
// effect.
int32_t LPM_ValidatePath(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        return 0;
    }
    const uint32_t uiState = LPM_PathGetState(pstPath);
    switch (uiState) {
        case QRV_PATH_ACTIVE:
            return LPM_PingValidate(pstPath, QRV_PATH_ACTIVE, QRV_PATH_ACTIVE_CHECKING);
        case QRV_PATH_FAILED:
            return LPM_PingValidate(pstPath, QRV_PATH_FAILED, QRV_PATH_FAILED_CHECKING);
        case QRV_PATH_ACTIVE_CHECKING:
        case QRV_PATH_FAILED_CHECKING:
            LPM_PingPathPrintChecStatus(pstPath, uiState);
            return 0;
        default:
            return 0;
    }
}

// ---- the physical path test ------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_AsyncHandlePhypathTest(LPM_PATH_T *pstPath)
{
    // This acquire belongs to the command about to be sent and is released here only if the build
    // fails. It is separate from the one LPM_PingSendInquiryToPath holds around its call.
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    MPI_Ref_GetItem(&stRef);
    VLM_CMD_T *pstCmd = LPM_PingBuildCmd(pstPath, VDS_BUILD_PHYPATH_TEST);
    // Nothing was sent, so no completion will clean up: the reference item and the remove lock are
    // given back here, in reverse order of taking.
    if (pstCmd == nullptr) {
        MPI_Ref_PutItem(stRef.uiSno);
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
        return MPI_RET_FAIL;
    }
    pstCmd->uiRefItem = stRef.uiSno;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    pstCmd->uiRetryCount = 0;
    pstCmd->ullStartTicks = MPI_GetPowerOnTicks();
    // The length comes from the scatter list the vendor builder attached, so the command asks for
    // exactly as much as its buffers hold.
    pstCmd->uiDataLen = pstCmd->stSgl.uiTotalLen;
    pstCmd->ucDirection = VLM_CMD_DIR_READ;
    LPM_INTF_CmdAsynchronousSend(pstCmd, LPM_PingPathDone);
    return MPI_RET_OK;
}

void LPM_PingSendInquiryToPath(LPM_PATH_T *pstPath, uint32_t uiState)
{
    const uint32_t uiNow = LPM_PathGetState(pstPath);
    // The checking test comes first, so a path with a probe in flight returns before the lock is
    // touched. If the acquire fails, nothing is held either, and both cases can simply return.
    if (uiNow == QRV_PATH_ACTIVE_CHECKING || uiNow == QRV_PATH_FAILED_CHECKING ||
        MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        return;
    }
    // The caller's uiState, not the state just read, selects the checking state and the one
    // restored if the send fails. Any value other than QRV_PATH_FAILED is treated as active.
    const bool bFailed = uiState == QRV_PATH_FAILED;
    (void)LPM_INTF_PathSetState(pstPath, bFailed ? QRV_PATH_FAILED_CHECKING : QRV_PATH_ACTIVE_CHECKING, 1);
    if (LPM_INTF_AsyncHandlePhypathTest(pstPath) != MPI_RET_OK) {
        (void)LPM_INTF_PathSetState(pstPath, bFailed ? QRV_PATH_FAILED : QRV_PATH_ACTIVE, 1);
    }
    // Drops only this function's own hold, which covered the state change and the send. The hold
    // taken by LPM_INTF_AsyncHandlePhypathTest stays with the command.
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
}

// ---- the action of a failed SCSI probe ----------------------------------------------------------------

namespace {

void LPM_PingPrintTURErrorCode(const VLM_CMD_T *pstCmd, const LPM_ERR_ACTION_T &stAct,
                               const LPM_DISK_T *pstDisk, const LPM_PATH_T *pstPath)
{
    const bool bNvme = VLM_CmdIsNvme(pstCmd);
    const uint8_t aucCode[5] = {pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus, pstCmd->stScsi.ucSenseKey,
                                pstCmd->stScsi.ucAsc, pstCmd->stScsi.ucAscq};
    const uint32_t uiOpcode = bNvme ? pstCmd->stNvme.aucNvmeCmd[0] : pstCmd->stScsi.aucCdb[0];
    const uint32_t uiDisk = pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID;
    const uint32_t uiDevLun = pstDisk != nullptr ? static_cast<uint32_t>(pstDisk->uiDevLunId) : 0;
    // The warning needs both an open print interval and an error code not yet recorded, which
    // keeps a failing path from flooding the log. The trace line below is written regardless.
    if (KLS_CheckLimitLogPrintInterval(MPI_GetPowerOnTicks()) && !KLS_LimitLogErrorCodeIsExist(aucCode)) {
        LPM_PING_LOG(KLS_LOG_WARN,
                     "Cmd %lu proto{%s} op:0x%x find error consult by code{0x%x.0x%x.0x%x.0x%x.0x%x} "
                     "act{%d.%d.%d.%d.%d} disk{%u} DevLunId{%u} path{%u}.",
                     static_cast<unsigned long>(pstCmd->ulSerial), bNvme ? "nvme" : "scsi", uiOpcode, aucCode[0],
                     aucCode[1], aucCode[2], aucCode[3], aucCode[4], stAct.iAction, stAct.iRetryCount,
                     stAct.iRetryTime, stAct.iRetryDelay, stAct.iFifth, uiDisk, uiDevLun, pstPath->uiPathId);
    }
    LPM_PING_LOG(LPM_PING_TRACE,
                 "Cmd {%lu} proto{%s} opcode{0x%x}find error consult by code{0x%x.0x%x.0x%x.0x%x.0x%x} success. "
                 "act {%u.%d.%d.%d.%d}, disk {%u} DevLunId{%u} path {%u}.",
                 static_cast<unsigned long>(pstCmd->ulSerial), bNvme ? "nvme" : "scsi", uiOpcode, aucCode[0],
                 aucCode[1], aucCode[2], aucCode[3], aucCode[4], static_cast<uint32_t>(stAct.iAction),
                 stAct.iRetryCount, stAct.iRetryTime, stAct.iRetryDelay, stAct.iFifth, uiDisk, uiDevLun,
                 pstPath->uiPathId);
}

}  // namespace

QRV_ACT_T LPM_PingParseErrorStatusToActiveForTUR(LPM_PRIVATE_CMD_T *pstPriv)
{
    VLM_CMD_T *pstCmd = pstPriv != nullptr ? pstPriv->pstCmd : nullptr;
    LPM_PATH_T *pstPath = pstPriv != nullptr ? pstPriv->pstPath : nullptr;
    LPM_DISK_T *pstDisk = LPM_PingPathDisk(pstPath);
    // A command that cannot be traced to its path and disk gets QRV_ACT_CMD_ERROR, which is not a
    // failover action.
    if (pstCmd == nullptr || pstPath == nullptr || pstDisk == nullptr) {
        return QRV_ACT_CMD_ERROR;
    }
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pstDisk->aucArraySn, &stRef);
    if (pstArray == nullptr) {
        LPM_PING_LOG(KLS_LOG_ERROR, "find array by array sn {%s} fail.", pstDisk->aucArraySn);
        return QRV_ACT_CMD_ERROR;
    }
    // The list is looked up through the array, so the array reference is held until the lookup is
    // finished. Each exit after this point must release it.
    LPM_ERR_CONSULT_LIST_T *pstList = LPM_ArrayErrConsultListOf(pstArray, pstPath->uiTpgId);
    if (pstList == nullptr) {
        LPM_PING_LOG(KLS_LOG_ERROR, "disk {%u} tpg {%u} find error consult by code{0x%x.0x%x.0x%x.0x%x.0x%x} fail.",
                     pstDisk->uiDiskId, pstPath->uiTpgId, pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus,
                     pstCmd->stScsi.ucSenseKey, pstCmd->stScsi.ucAsc, pstCmd->stScsi.ucAscq);
        LPM_ArrayDeference(pstArray, &stRef);
        return QRV_ACT_CMD_ERROR;
    }
    LPM_ERR_ACTION_T stAct =
        LPM_INTF_LookupErrorConsultByCode(pstList, pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus,
                                          pstCmd->stScsi.ucSenseKey, pstCmd->stScsi.ucAsc, pstCmd->stScsi.ucAscq);
    const uint8_t ucStatus = pstCmd->stScsi.ucScsiStatus;
    // A busy or task-set-full answer is reported to the reliability code only when the path's I/O
    // state is already QRV_PATH_IO_BUSY; a lone busy answer on a normal path is not.
    if ((ucStatus == LPM_SCSI_STATUS_BUSY || ucStatus == LPM_SCSI_STATUS_TASK_SET_FULL) &&
        MPI_AtomicRead(&pstPath->stPathIoState) == QRV_PATH_IO_BUSY) {
        LPM_INTF_ReliabilitySetBusyOverOneTime(pstPath);
    }
    if (!(pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && ucStatus == 0)) {
        LPM_PingPrintTURErrorCode(pstCmd, stAct, pstDisk, pstPath);
    }
    LPM_ArrayDeference(pstArray, &stRef);
    // Runs after the logging, so the log shows the action found in the table, before any
    // replacement.
    LPM_CmdReplaceActionCode(&stAct, pstCmd);
    return static_cast<QRV_ACT_T>(stAct.iAction);
}

// ---- host information and statistics -------------------------------------------------------------------

namespace {

struct LPM_HOSTINFO_CTX_T {
    uint32_t uiPhyPathId;
};

MPI_RESULT_E LPM_SendHostInfoCmdonFaultAndDisablepath(LPM_PATH_T *pstPath, void *pArg)
{
    const auto *pstCtx = static_cast<const LPM_HOSTINFO_CTX_T *>(pArg);
    // A logical path carries the id of its physical path in uiPathId, which is why the two ids are
    // compared. Of those paths, just the ones with a faulted LUN state or disabled are served. A
    // failed send is ignored and the walk is told OK.
    if (pstPath->uiPathId == pstCtx->uiPhyPathId &&
        (static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stLunState)) == QRV_PATH_LUN_STATE_FAULT ||
         pstPath->bIsPathEnable == 0)) {
        (void)LPM_INTF_CmdHostInfoSend(pstPath, 0);
    }
    return MPI_RET_OK;
}

void LPM_SendHostInfoCmdonFaultAndDisablepathByPhyPath(LPM_PHYPATH_T *pstPhyPath)
{
    const uint32_t uiCount = LPM_INTF_DisksGetAllCount();
    if (uiCount == 0) {
        return;
    }
    auto **ppstDisks = static_cast<LPM_DISK_T **>(MPI_ZMemAlloc(uiCount * sizeof(LPM_DISK_T *), kh::GFP_KERNEL));
    if (ppstDisks == nullptr) {
        LPM_PING_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for lookuping all disks fail");
        return;
    }
    // The counter advances only once the allocation has succeeded, so a failed allocation does not
    // cost a third of the disks their turn. With the counter at 4, disks 1, 4 and 7 are served
    // (remainder 1); the next pass, at 5, serves 2, 5 and 8.
    const uint32_t uiPass = pstPhyPath->uiHostInfoPass;
    pstPhyPath->uiHostInfoPass = uiPass + 1;
    MPI_REF_T stRef{};
    uint32_t uiTaken = 0;
    LPM_INTF_DisksLookupAll(ppstDisks, uiCount, &uiTaken, &stRef);
    LPM_HOSTINFO_CTX_T stCtx = {pstPhyPath->uiPhyPathId};
    for (uint32_t i = 0; i < uiTaken; ++i) {
        // Each pass serves one third of the disks, rotating with the pass counter.
        if (ppstDisks[i]->uiDiskId % 3 == uiPass % 3) {
            LPM_INTF_PathExecuteForEachOfDisk(ppstDisks[i], LPM_SendHostInfoCmdonFaultAndDisablepath, &stCtx);
        }
        // The lookup took a reference on each returned disk, so disks skipped in this pass are
        // released too.
        LPM_INTF_DiskDeference(ppstDisks[i], &stRef);
    }
    // The size must match the allocation, hence uiCount and not the possibly smaller uiTaken.
    MPI_MemFree(ppstDisks, uiCount * sizeof(LPM_DISK_T *));
}

void LPM_PingHostInfoOfPhyPath(LPM_PHYPATH_T *pstPhyPath, void *pArg)
{
    (void)pArg;
    MPI_REF_T stRef{};
    // One send through a good path is enough for the physical path. Only when none is found does
    // the fallback go through the disks for faulted or disabled paths.
    LPM_PATH_T *pstGood = LPM_INTF_PathLookupGoodById(pstPhyPath->uiPhyPathId, &stRef);
    if (pstGood != nullptr) {
        (void)LPM_INTF_CmdHostInfoSend(pstGood, 0);
        LPM_INTF_PathDeference(pstGood, &stRef);
        return;
    }
    LPM_SendHostInfoCmdonFaultAndDisablepathByPhyPath(pstPhyPath);
}

}  // namespace

int32_t LPM_PingSendHostInfoForEveryArray(LPM_ARRAY_T *pstArray)
{
    INTF_LPM_ExecuteFuncForEachPhyPath(pstArray, LPM_PingHostInfoOfPhyPath, nullptr);
    return LPM_PING_DONE;
}

int32_t LPM_PingCloseIoStatistics()
{
    // Writes the switch only if it is on, so repeated runs of the task change nothing.
    if (LPM_GetEnableIoPerf() != 0) {
        LPM_SetEnableIoPerf(0);
    }
    return LPM_PING_DONE;
}
