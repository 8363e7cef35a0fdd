// The NVMe driver's error actions (answered command, failed test, failed internal and virtual
// disk commands), the ping outcome, the byte offset of a read or write, and the slots without an
// NVMe counterpart that answer with a fixed result.
#include "kls_print.h"
#include "vds_nvme_cmd.h"
#include "vds_nvme_driver.h"
#include "lpm_cmd.h"
#include "lpm_path.h"

// Turns the outcome of a finished command into the action the path layer takes next. The driver
// status is judged first, and the NVMe status word counts only once the command was answered,
// except for internal commands, whose status word is also checked for a namespace that is not
// ready. Tests and virtual-disk commands share one mapping, and the ping outcome is then derived
// from an action already chosen. The remaining routines compute a byte offset from a raw command
// or give a fixed answer.
#define VDS_ACT_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 208, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {
// Bit 14 of the status word is Do Not Retry. The mask below keeps the status code and its type
// (bits 0-10) and drops the flags above them.
constexpr uint32_t VDS_NVME_DNR = 0x4000;
constexpr uint32_t VDS_NVME_SC_MASK = 0x7FF;
constexpr uint32_t VDS_NVME_SC_CMD_INTERRUPTED = 0x021;
constexpr uint32_t VDS_NVME_SC_TRANSIENT_TRANSPORT = 0x022;
constexpr uint32_t VDS_NVME_SC_NS_NOT_READY = 0x082;

// Ping outcomes of a failed test.
constexpr int32_t VDS_PING_SUCCESS = 55;
constexpr int32_t VDS_PING_FAILOVER = 56;
constexpr int32_t VDS_PING_DEV_PATH = 59;
constexpr int32_t VDS_PING_BUSY = 60;
constexpr int32_t VDS_PING_NOT_STEADY = 61;
constexpr int32_t VDS_PING_OTHER = 62;

VLM_CMD_T *CmdOf(LPM_PRIVATE_CMD_T *pstPriv)
{
    return pstPriv->pstCmd;
}

uint32_t StatusWord(const VLM_CMD_T *pstCmd)
{
    return pstCmd->stNvme.uiNvmeStatus;
}

// Answered with driver status 1 and a zero status (the SCSI status byte for a SCSI command).
bool AnsweredGood(const VLM_CMD_T *pstCmd)
{
    // Any other driver status means there is no answer to judge, so the status fields are not
    // consulted.
    if (pstCmd->ucDrvStatus != VX_DRVRET_SUCCESS) {
        return false;
    }
    return VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.uiNvmeStatus == 0
                                 : pstCmd->stScsi.ucScsiStatus == 0;
}

// Table 2; only driver status 25 differs between a test and a virtual-disk command.
QRV_ACT_T FailedCmdToAction(const VLM_CMD_T *pstCmd, QRV_ACT_T eOn25)
{
    switch (pstCmd->ucDrvStatus) {
    case VX_DRVRET_SUCCESS:
        // Driver success only says that an answer came back; the status in it may still be an
        // error. For example, 0x0021 becomes a busy retry and 0x4002 a command error.
        return AnsweredGood(pstCmd) ? QRV_ACT_SUCCESS : VDS_NvmeStatusToAction(StatusWord(pstCmd));
    case VX_DRVRET_ILLEGAL_PARAMETER:
        return QRV_ACT_CMD_ERROR;
    case VX_DRVRET_PHBA_TIMEOUT:
        return QRV_ACT_TIMEOUT_RETRY;
    case VX_DRVRET_LINK_DOWN:
        return QRV_ACT_FAILOVER_PHYPATH;
    case VX_DRVRET_BUSY_RETRY:
        return QRV_ACT_BUSY_RETRY;
    case VX_DRVRET_REQUEST_ALLOC_FAIL:
        // A test passes the device-path failover here, a virtual-disk command passes
        // LUN-not-ready.
        return eOn25;
    case VX_DRVRET_NOT_STEADY:
        return QRV_ACT_NOT_STEADY;
    default:
        return QRV_ACT_FAILOVER_DEV_PATH;
    }
}
}  // namespace

QRV_ACT_T VDS_NvmeStatusToAction(uint32_t uiStatus)
{
    // Do Not Retry must be tested before the code: 0x4021 carries the retryable code 0x021, yet
    // ends as a command error.
    if ((uiStatus & VDS_NVME_DNR) != 0) {
        return QRV_ACT_CMD_ERROR;
    }
    uint32_t uiCode = uiStatus & VDS_NVME_SC_MASK;
    // Both codes describe a passing condition, so the command is retried as busy instead of giving
    // up the path.
    if (uiCode == VDS_NVME_SC_CMD_INTERRUPTED || uiCode == VDS_NVME_SC_TRANSIENT_TRANSPORT) {
        return QRV_ACT_BUSY_RETRY;
    }
    return QRV_ACT_FAILOVER_PATH;
}

void VDS_NvmeParseSpecificCmdErr(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T *peAction)
{
    *peAction = AnsweredGood(CmdOf(pstCmd)) ? QRV_ACT_SUCCESS : QRV_ACT_CMD_ERROR;
}

QRV_ACT_T VDS_NvmeParseTestCmdErrToAction(LPM_PRIVATE_CMD_T *pstCmd)
{
    return FailedCmdToAction(CmdOf(pstCmd), QRV_ACT_FAILOVER_DEV_PATH);
}

QRV_ACT_T VDS_NvmeHandleVhbaCmdErrToAction(LPM_PRIVATE_CMD_T *pstCmd)
{
    return FailedCmdToAction(CmdOf(pstCmd), QRV_ACT_LUN_NOT_READY);
}

int32_t VDS_NvmeParseTestCmdErrToPingAction(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T eAction)
{
    // The command itself is checked before the action, so a good answer counts as success whatever
    // eAction says.
    if (AnsweredGood(CmdOf(pstCmd))) {
        return VDS_PING_SUCCESS;
    }
    switch (eAction) {
    case QRV_ACT_FAILOVER_PATH:
    case QRV_ACT_FAILOVER_PHYPATH:
        return VDS_PING_FAILOVER;
    case QRV_ACT_FAILOVER_DEV_PATH:
        return VDS_PING_DEV_PATH;
    case QRV_ACT_NOT_STEADY:
        return VDS_PING_NOT_STEADY;
    case QRV_ACT_LUN_NOT_READY:
        return VDS_PING_BUSY;
    // Command errors, timeout retries and busy retries all land here.
    default:
        return VDS_PING_OTHER;
    }
}

QRV_ACT_T VDS_NvmeHandleInternalCmdErrToAction(LPM_PRIVATE_CMD_T *pstCmd)
{
    VLM_CMD_T *pstVxCmd = CmdOf(pstCmd);
    if (AnsweredGood(pstVxCmd)) {
        return QRV_ACT_SUCCESS;
    }
    // The flags are masked off, so 0x4082 matches as well as 0x0082. This is the one mapping here
    // that also changes the state of the path.
    if ((StatusWord(pstVxCmd) & VDS_NVME_SC_MASK) == VDS_NVME_SC_NS_NOT_READY) {
        LPM_PATH_T *pstPath = pstCmd->pstPath;
        // A command without a path still gets the command error; only the state changes are
        // skipped.
        if (pstPath != nullptr) {
            LPM_INTF_PathSetLunState(pstPath, QRV_PATH_LUN_STATE_FAULT);
            (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, 1);
            pstPath->bDevLinkDownFlag = 1;
        }
        return QRV_ACT_CMD_ERROR;
    }
    return QRV_ACT_RETRY_DEC;
}

MPI_RESULT_E VDS_NvmeAnalysisLbaByCdb(const uint8_t *pucCmd, uint32_t uiLen, uint64_t *pullOffset)
{
    // The starting block is the eight bytes 40-47, so at least 48 bytes are needed. Block 8 gives
    // offset 4096. On failure the offset is set to all ones, since 0 would be a valid offset.
    if (pucCmd == nullptr || uiLen < 48) {
        *pullOffset = ~0ull;
        return MPI_RET_FAIL;
    }
    *pullOffset = VDS_Le64(pucCmd + 40) * 512;
    return MPI_RET_OK;
}

// ---- slots that answer with a fixed result -------------------------------------------------------------

void VDS_NvmeAsyncFailoverWorkTpg(LPM_PATH_T *pstPath)
{
    VDS_ACT_LOG(KLS_LOG_INFO, "disk{%llu} is not support failvoer work tpg.",
                static_cast<unsigned long long>(pstPath->ullPLunId));
}

MPI_RESULT_E VDS_NvmeSyncReportArrayConformation(LPM_PATH_T *pstPath, uint8_t *pucValue)
{
    (void)pstPath;
    *pucValue = 0;
    return MPI_RET_OK;
}

MPI_RESULT_E VDS_NvmeSyncReportArrayErrConsult(LPM_PATH_T *pstPath, LPM_ARRAY_T *pstArray)
{
    (void)pstPath;
    (void)pstArray;
    return MPI_RET_OK;
}

void VDS_NvmeAsyncReportArrayErrConsult(LPM_PATH_T *pstPath)
{
    (void)pstPath;
}

MPI_RESULT_E VDS_NvmeAsyncReportHostInfoSwitchStatus(LPM_PATH_T *pstPath)
{
    (void)pstPath;
    // Differs from the OK of the neighbouring slots: the caller learns that no request was
    // started.
    return MPI_RET_NOTHING_DONE;
}

MPI_RESULT_E VDS_NvmeHandleClusterForNewPath(LPM_PATH_T *pstPath)
{
    (void)pstPath;
    return MPI_RET_OK;
}

void VDS_NvmeHandleClusterForSuccCmd(LPM_PRIVATE_CMD_T *pstCmd)
{
    (void)pstCmd;
}

MPI_RESULT_E VDS_NvmeHandleClusterForErrCmd(LPM_PRIVATE_CMD_T *pstCmd, void *pErrCtx)
{
    (void)pstCmd;
    (void)pErrCtx;
    return MPI_RET_OK;
}
