// Sense decisions of the SCSI vendor driver. Messages go through the log-merging service so that
// a storm of identical answers on one path is written once per merging period.
#include "vds_sense.h"

#include <cstdarg>
#include <cstring>

#include "kls_merge_log.h"
#include "kls_print.h"
#include "lpm_cmd.h"
#include "lpm_path.h"
#include "vlm_cmd.h"

namespace {

constexpr uint32_t SENSE_FILE_NO = 64;
constexpr uint8_t STATUS_GOOD = 0x00;
constexpr uint8_t STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t STATUS_BUSY = 0x08;
constexpr uint8_t STATUS_RESERVATION_CONFLICT = 0x18;
constexpr uint8_t STATUS_COMMAND_TERMINATED = 0x22;
constexpr uint8_t STATUS_TASK_SET_FULL = 0x28;

// Ids of a command for its messages: disk, TPG and path.
struct SenseCtx {
    LPM_PRIVATE_CMD_T *pstPriv;
    VLM_CMD_T *pstCmd;
    LPM_PATH_T *pstPath;
    uint32_t uiDiskId;
    uint32_t uiTpgId;
    uint32_t uiPathId;
};

SenseCtx MakeCtx(LPM_PRIVATE_CMD_T *pstPriv)
{
    SenseCtx stCtx{pstPriv, pstPriv->pstCmd, pstPriv->pstPath, LPM_INVALID_ID, LPM_INVALID_ID, LPM_INVALID_ID};
    if (stCtx.pstPath != nullptr) {
        stCtx.uiPathId = stCtx.pstPath->uiPathId;
        LPM_TPG_T *pstTpg = stCtx.pstPath->pstTpg;
        if (pstTpg != nullptr) {
            stCtx.uiTpgId = pstTpg->uiTpgId;
            if (pstTpg->pstDisk != nullptr) {
                stCtx.uiDiskId = pstTpg->pstDisk->uiDiskId;
            }
        }
    }
    return stCtx;
}

// Writes a message only while the merging thread runs and only the first time its key (site,
// ids and the command's status bytes) is seen in the current period.
__attribute__((format(printf, 5, 6))) void MergedLog(const SenseCtx &stCtx, uint32_t uiLine, uint32_t uiLevel,
                                                     const char *pcFunc, const char *pcFormat, ...)
{
    if (!KLS_MergeLogThreadIsRuning()) {
        return;
    }
    MERGE_LOG_ENTRY_T stEntry;
    std::memset(&stEntry, 0, sizeof(stEntry));
    stEntry.stKey.uiFileNo = SENSE_FILE_NO;
    stEntry.stKey.uiLine = uiLine;
    stEntry.stKey.ucIdFlag = 1;
    stEntry.stKey.uiId1 = stCtx.uiDiskId;
    stEntry.stKey.auiId23[0] = stCtx.uiTpgId;
    stEntry.stKey.auiId23[1] = stCtx.uiPathId;
    const VLM_CMD_SCSI_RESULT_T &stScsi = stCtx.pstCmd->stScsi;
    stEntry.stKey.stDetail.ucKind = stCtx.pstCmd->ucDrvStatus;
    stEntry.stKey.stDetail.uiStatus = (static_cast<uint32_t>(stScsi.ucScsiStatus) << 24) |
                                      (static_cast<uint32_t>(stScsi.ucSenseKey) << 16) |
                                      (static_cast<uint32_t>(stScsi.ucAsc) << 8) | stScsi.ucAscq;
    if (!KLS_MergeLogMsgListLookUpAndInsert(&stEntry)) {
        return;
    }
    va_list ap;
    va_start(ap, pcFormat);
    KLS_VLogPrint(KLS_MOD_VDS, SENSE_FILE_NO, uiLine, uiLevel, pcFunc, pcFormat, ap);
    va_end(ap);
}

#define VDS_SENSE_LOG(ctx, level, fmt, ...) \
    MergedLog((ctx), static_cast<uint32_t>(__LINE__), (level), __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// The ids that end every message: opcode, serial, disk, TPG, path.
#define SENSE_IDS(ctx)                                                                        \
    (ctx).pstCmd->stScsi.aucCdb[0], static_cast<unsigned long>((ctx).pstCmd->ulSerial), (ctx).uiDiskId, \
        (ctx).uiTpgId, (ctx).uiPathId

// One row of a sense-key table: an exact ASC/ASCQ pair (or the row for every other pair).
struct SenseRow {
    uint8_t ucAsc;
    uint8_t ucAscq;
    QRV_ACT_T eAction;
    bool bLunFault;
    const char *pcReason;   // null: no reason part
    const char *pcWords;    // action words
    const char *pcKeyWord;  // null: the table's key word
};

constexpr const char *PASS = "pass to upper layer";
constexpr const char *UNKNOWN = "but sense data unknown";

// The last row of each table is the row for every other pair; its ASC/ASCQ are not compared.
const SenseRow g_astNotReady[] = {
    {0x04, 0x01, QRV_ACT_BUSY_RETRY, false, "disk is becoming ready", "busy retry", nullptr},
    {0x04, 0x03, QRV_ACT_FAILOVER_PATH, true, nullptr, "failover path retry", nullptr},
    {0x04, 0x0A, QRV_ACT_CMD_ERROR, false, "ALUA set tpg cmd", PASS, nullptr},
    {0x04, 0x0C, QRV_ACT_FAILOVER_TPG, true, "tpg is unavailable", "failover tpg retry", nullptr},
    {0x20, 0x00, QRV_ACT_CMD_ERROR, false, "mode select cmd", PASS, nullptr},
    {0x55, 0x01, QRV_ACT_FAILOVER_TPG, true, "target of tpg will be offline", "failover tpg retry", nullptr},
    {0, 0, QRV_ACT_CMD_ERROR, false, UNKNOWN, PASS, nullptr},
};

const SenseRow g_astMediumError[] = {
    {0x11, 0x00, QRV_ACT_CMD_ERROR, false, "there is an unrecovery read error", PASS, nullptr},
    {0x20, 0x00, QRV_ACT_CMD_ERROR, false, "this is an invalid command", PASS, nullptr},
    {0, 0, QRV_ACT_CMD_ERROR, false, UNKNOWN, PASS, nullptr},
};

const SenseRow g_astHardwareError[] = {
    {0x55, 0x01, QRV_ACT_FAILOVER_TPG, true, "tpg is offline", "failover tpg", nullptr},
    {0x67, 0x0A, QRV_ACT_CMD_ERROR, false, "set tpg fail", PASS, nullptr},
    {0x00, 0x00, QRV_ACT_CMD_ERROR, false, "device is missing now", PASS, nullptr},
    {0, 0, QRV_ACT_CMD_ERROR, false, UNKNOWN, PASS, nullptr},
};

const SenseRow g_astIllegalRequest[] = {
    {0x20, 0x00, QRV_ACT_CMD_ERROR, false, "device is command device", PASS, nullptr},
    {0x21, 0x00, QRV_ACT_CMD_ERROR, false, "device is out of range", PASS, nullptr},
    {0x24, 0x00, QRV_ACT_CMD_ERROR, false, "invalid field in cdb", PASS, nullptr},
    {0x25, 0x00, QRV_ACT_FAILOVER_PATH, true, "device or path is {unmapped}", "failover path retry", nullptr},
    {0x26, 0x00, QRV_ACT_CMD_ERROR, false, "invalid field in parameter list of reservation", PASS, nullptr},
    {0x26, 0x06, QRV_ACT_CMD_ERROR, false, "invalid field in parameter list of reservation", PASS, nullptr},
    {0x26, 0x07, QRV_ACT_CMD_ERROR, false, "unsupported target descriptor", PASS, nullptr},
    {0x26, 0x08, QRV_ACT_CMD_ERROR, false, "too many segment descriptors", PASS, nullptr},
    {0x26, 0x09, QRV_ACT_CMD_ERROR, false, "unsupported segment descriptor", PASS, nullptr},
    {0, 0, QRV_ACT_CMD_ERROR, false, UNKNOWN, PASS, nullptr},
};

const SenseRow g_astUnitAttention[] = {
    {0x29, 0x00, QRV_ACT_RETRY_DEC, false, "target is linking again or disk capacity has changed", "decrease retry",
     nullptr},
    {0x2A, 0x06, QRV_ACT_RETRY_DEC, false, "work tpg has changed", "decrease retry", nullptr},
    {0x2A, 0x09, QRV_ACT_RETRY_DEC, false, "device capacity has been changed", "decrease retry", nullptr},
    {0x3F, 0x0E, QRV_ACT_RETRY_DEC, false, "device has been changed", "decrease retry", nullptr},
    {0, 0, QRV_ACT_RETRY_DEC, false, UNKNOWN, "decrease retry", nullptr},
};

const SenseRow g_astDataProtect[] = {
    {0x27, 0x07, QRV_ACT_CMD_ERROR, false,
     "the device of thin lun is lack of resource, and needs adding new resource", PASS, nullptr},
    {0x30, 0x0C, QRV_ACT_CMD_ERROR, false, "the device is wormlun(read only)", PASS, nullptr},
    {0, 0, QRV_ACT_CMD_ERROR, false, UNKNOWN, PASS, nullptr},
};

const SenseRow g_astAbortedCommand[] = {
    {0x00, 0x00, QRV_ACT_RETRY_DEC, false, "and the cmd is aborted", "decrease retry", "aborted command"},
    {0, 0, QRV_ACT_CMD_ERROR, false, UNKNOWN, PASS, "abort command"},
};

template <size_t N>
QRV_ACT_T ParseByTable(const SenseCtx &stCtx, const SenseRow (&astRows)[N], const char *pcKeyWord)
{
    const VLM_CMD_SCSI_RESULT_T &stScsi = stCtx.pstCmd->stScsi;
    const SenseRow *pstRow = &astRows[N - 1];
    for (size_t i = 0; i + 1 < N; i++) {
        if (astRows[i].ucAsc == stScsi.ucAsc && astRows[i].ucAscq == stScsi.ucAscq) {
            pstRow = &astRows[i];
            break;
        }
    }
    if (pstRow->bLunFault && stCtx.pstPath != nullptr) {
        LPM_INTF_PathSetLunState(stCtx.pstPath, QRV_PATH_LUN_STATE_FAULT);
    }
    VDS_SENSE_LOG(stCtx, KLS_LOG_ERROR,
                  "Cmd sensekey is \"%s\"%s%s, action is \"%s\".sense length {%u},sense key {0x%02x},asc/ascq {0x%02x/%02x},op {0x%x},cmd {%lu},(disk (%u),tpg {%u},path {%u})",
                  pstRow->pcKeyWord != nullptr ? pstRow->pcKeyWord : pcKeyWord,
                  pstRow->pcReason != nullptr ? ", " : "", pstRow->pcReason != nullptr ? pstRow->pcReason : "",
                  pstRow->pcWords, stScsi.ucSenseLen, stScsi.ucSenseKey, stScsi.ucAsc, stScsi.ucAscq, SENSE_IDS(stCtx));
    return pstRow->eAction;
}

QRV_ACT_T ParseNotReady(const SenseCtx &stCtx)
{
    const VLM_CMD_SCSI_RESULT_T &stScsi = stCtx.pstCmd->stScsi;
    if (stScsi.ucSenseLen < 12) {
        VDS_SENSE_LOG(stCtx, KLS_LOG_ERROR,
                      "Cmd sensekey is \"not ready\", but sense length less than 12, action is \"pass to upper layer\".sense length {%u},sense key {0x%02x},asc/ascq {0x%02x/%02x},op {0x%x},cmd {%lu},(disk (%u),tpg {%u},path {%u})",
                      stScsi.ucSenseLen, stScsi.ucSenseKey, stScsi.ucAsc, stScsi.ucAscq, SENSE_IDS(stCtx));
        return QRV_ACT_CMD_ERROR;
    }
    return ParseByTable(stCtx, g_astNotReady, "not ready");
}

}  // namespace

void VDS_KQParseScsiSense(LPM_PRIVATE_CMD_T *pstPriv, QRV_ACT_T *peAction)
{
    const SenseCtx stCtx = MakeCtx(pstPriv);
    const VLM_CMD_SCSI_RESULT_T &stScsi = stCtx.pstCmd->stScsi;
    VDS_SENSE_LOG(stCtx, KLS_LOG_DEBUG,
                  "Cmd scsi status is \"check condition\", op {0x%x},cmd {%lu},(disk {%u},tpg {%u},path {%u}.sense length {%u},sense key {0x%02x},asc/ascq {0x%02x/%02x}.",
                  SENSE_IDS(stCtx), stScsi.ucSenseLen, stScsi.ucSenseKey, stScsi.ucAsc, stScsi.ucAscq);
    if (stScsi.ucSenseLen <= 2) {
        VDS_SENSE_LOG(stCtx, KLS_LOG_ERROR,
                      "Cmd sense length less than 3, action is \"pass to upper layer\".sense length {%u},sense key {0x%02x},asc/ascq {0x%02x/%02x},op {0x%x},cmd {%lu},(disk (%u),tpg {%u},path {%u})",
                      stScsi.ucSenseLen, stScsi.ucSenseKey, stScsi.ucAsc, stScsi.ucAscq, SENSE_IDS(stCtx));
        *peAction = QRV_ACT_CMD_ERROR;
        return;
    }
    switch (stScsi.ucSenseKey) {
        case 0x02:
            *peAction = ParseNotReady(stCtx);
            return;
        case 0x03:
            *peAction = ParseByTable(stCtx, g_astMediumError, "medium error");
            return;
        case 0x04:
            *peAction = ParseByTable(stCtx, g_astHardwareError, "hardware error");
            return;
        case 0x05:
            *peAction = ParseByTable(stCtx, g_astIllegalRequest, "illegal request");
            return;
        case 0x06:
            *peAction = ParseByTable(stCtx, g_astUnitAttention, "unit attention");
            return;
        case 0x07:
            *peAction = ParseByTable(stCtx, g_astDataProtect, "data protect");
            return;
        case 0x0B:
            *peAction = ParseByTable(stCtx, g_astAbortedCommand, "aborted command");
            return;
        default:
            VDS_SENSE_LOG(stCtx, KLS_LOG_ERROR,
                          "Cmd sensekey unknown, action is \"pass to upper layer\".sense length {%u},sense key {0x%02x},asc/ascq {0x%02x/%02x},op {0x%x},cmd {%lu},(disk (%u),tpg {%u},path {%u})",
                          stScsi.ucSenseLen, stScsi.ucSenseKey, stScsi.ucAsc, stScsi.ucAscq, SENSE_IDS(stCtx));
            *peAction = QRV_ACT_CMD_ERROR;
            return;
    }
}

void VDS_KQSpecificCmdError(LPM_PRIVATE_CMD_T *pstPriv, QRV_ACT_T *peAction)
{
    const SenseCtx stCtx = MakeCtx(pstPriv);
    const uint8_t ucStatus = stCtx.pstCmd->stScsi.ucScsiStatus;
    QRV_ACT_T eAction = QRV_ACT_RETRY_DEC;
    switch (ucStatus) {
        case STATUS_GOOD:
            eAction = QRV_ACT_SUCCESS;
            break;
        case STATUS_CHECK_CONDITION:
            VDS_KQParseScsiSense(pstPriv, &eAction);
            break;
        case STATUS_BUSY:
            eAction = QRV_ACT_BUSY_RETRY;
            VDS_SENSE_LOG(stCtx, KLS_LOG_DEBUG,
                          "Cmd scsi status is \"busy\", action is \"busy retry\".op {0x%x},cmd {%lu},(disk (%u),tpg {%u},path {%u})",
                          SENSE_IDS(stCtx));
            break;
        case STATUS_RESERVATION_CONFLICT:
            eAction = QRV_ACT_CMD_ERROR;
            VDS_SENSE_LOG(stCtx, KLS_LOG_WARN,
                          "Cmd scsi status is \"reservation conflict\".op {0x%x},cmd {%lu},(disk (%u),tpg {%u},path {%u})",
                          SENSE_IDS(stCtx));
            break;
        case STATUS_COMMAND_TERMINATED:
            eAction = QRV_ACT_RETRY_DEC;
            VDS_SENSE_LOG(stCtx, KLS_LOG_WARN,
                          "Cmd scsi status is \"command terminated\", action is \"decrease retry\".op {0x%x},cmd {%lu},(disk (%u),tpg {%u},path {%u})",
                          SENSE_IDS(stCtx));
            break;
        case STATUS_TASK_SET_FULL:
            eAction = QRV_ACT_BUSY_RETRY;
            VDS_SENSE_LOG(stCtx, KLS_LOG_DEBUG,
                          "Cmd scsi status is \"task set full\", action is \"busy retry\".op {0x%x},cmd {%lu},(disk (%u),tpg {%u},path {%u})",
                          SENSE_IDS(stCtx));
            break;
        default:
            eAction = QRV_ACT_RETRY_DEC;
            VDS_SENSE_LOG(stCtx, KLS_LOG_ERROR,
                          "Cmd scsi status is unknown {%u}, action is \"decrease retry\".op {0x%x},cmd {%lu},(disk (%u),tpg {%u},path {%u})",
                          ucStatus, SENSE_IDS(stCtx));
            break;
    }
    *peAction = eAction;
    VDS_SENSE_LOG(stCtx, KLS_LOG_DEBUG,
                  "Parseing specific cmd error finish and action code is {%u}.op {0x%x},cmd {%lu},(disk (%u),tpg {%u},path {%u})",
                  static_cast<uint32_t>(eAction), SENSE_IDS(stCtx));
}

void VDS_SpecificCmdError(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T *peAction)
{
    VDS_KQSpecificCmdError(pstCmd, peAction);
}
