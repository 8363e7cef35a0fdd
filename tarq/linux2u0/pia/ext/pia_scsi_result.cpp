// Translation of a SCSI completion (driver, host and status bytes of the result, sense data,
// block status, device state, elapsed time) into the driver status the error actions read, with
// the failure message throttled per physical path.
#include <cstring>

#include "khost/clock.h"
#include "khost/scsi.h"
#include "kls_print.h"
#include "lpm_topology.h"
#include "pia_cmd.h"
#include "pia_ext.h"
#include "pia_protocol.h"

// Reduces a failed SCSI request to a driver status plus a SCSI status. The main translator splits
// the result into driver, host and status bytes, maps them by table, and then corrects the outcome
// from sense data, block status, device state and elapsed time. Each correction builds on the one
// before, so their order matters. Two smaller routines cover a result that holds an errno and a
// command that never got a request. Message throttling keeps one last-failure record per path,
// guarded by that path's lock.
#define KLS_FILE_NO 142

namespace {

// The rule says what happens to the status byte. PLAIN ignores it, KEEP_STATUS returns it beside
// the row's driver status, and STATUS_FIRST lets a nonzero status byte win over the row's driver
// status.
constexpr uint8_t PIA_RULE_PLAIN = 0;
constexpr uint8_t PIA_RULE_KEEP_STATUS = 1;
constexpr uint8_t PIA_RULE_STATUS_FIRST = 2;
constexpr uint8_t PIA_SAM_GOOD = 0x00;
constexpr uint8_t PIA_SAM_CHECK_CONDITION = 0x02;
constexpr uint8_t PIA_SAM_BUSY = 0x08;
constexpr uint8_t PIA_SAM_TASK_SET_FULL = 0x28;
constexpr uint8_t PIA_DRIVER_TIMEOUT = 6;
constexpr uint8_t PIA_DRIVER_ERROR = 4;
// Marks that no SCSI status was obtained; zero cannot serve because it means GOOD.
constexpr uint8_t PIA_NO_SCSI_STATUS = 0xFF;

struct PIA_RESULT_MAP_T {
    uint8_t ucHostByte;
    uint8_t ucDrvStatus;
    uint32_t uiRule;
};

// Host bytes without a row, such as 0x0B to 0x0D, come out as VX_DRVRET_UNKNOWN in the lookup.
const PIA_RESULT_MAP_T g_convertResultMap[17] = {
    {0x00, VX_DRVRET_SUCCESS, PIA_RULE_KEEP_STATUS},       {0x01, VX_DRVRET_LINK_DOWN, PIA_RULE_PLAIN},
    {0x02, VX_DRVRET_BUS_RESET, PIA_RULE_PLAIN},           {0x03, VX_DRVRET_PHBA_TIMEOUT, PIA_RULE_PLAIN},
    {0x04, VX_DRVRET_PHYPATH_ERROR, PIA_RULE_PLAIN},       {0x05, VX_DRVRET_PHBA_TIMEOUT, PIA_RULE_STATUS_FIRST},
    {0x06, VX_DRVRET_UNKNOWN, PIA_RULE_STATUS_FIRST},      {0x07, VX_DRVRET_PHBA_ERROR, PIA_RULE_STATUS_FIRST},
    {0x08, VX_DRVRET_BUS_RESET, PIA_RULE_PLAIN},           {0x09, VX_DRVRET_UNKNOWN, PIA_RULE_STATUS_FIRST},
    {0x0A, VX_DRVRET_SUCCESS, PIA_RULE_KEEP_STATUS},       {0x0E, VX_DRVRET_LINK_DOWN, PIA_RULE_PLAIN},
    {0x0F, VX_DRVRET_LINK_DOWN, PIA_RULE_PLAIN},           {0x10, VX_DRVRET_UNKNOWN, PIA_RULE_STATUS_FIRST},
    {0x11, VX_DRVRET_INSUFFICIENT_RESOURCE, PIA_RULE_PLAIN}, {0x12, VX_DRVRET_UNKNOWN, PIA_RULE_STATUS_FIRST},
    {0x13, VX_DRVRET_UNKNOWN, PIA_RULE_STATUS_FIRST},
};

struct PIA_BLK_ERROR_MAP_T {
    uint8_t ucBlkStatus;
    uint8_t ucDrvStatus;
};

// Keyed by block status number. The row order does not matter because each key occurs once, and a
// number not listed gives the same UNKNOWN as the last row.
const PIA_BLK_ERROR_MAP_T g_cnvertBlkErrorMap[9] = {
    {0, VX_DRVRET_SUCCESS},
    {6, VX_DRVRET_INSUFFICIENT_RESOURCE},
    {5, VX_DRVRET_INSUFFICIENT_RESOURCE},
    {3, VX_DRVRET_INSUFFICIENT_RESOURCE},
    {7, VX_DRVRET_INSUFFICIENT_RESOURCE},
    {10, VX_DRVRET_DEV_PATH_ERROR},
    {4, VX_DRVRET_DEV_PATH_ERROR},
    {8, VX_DRVRET_DEV_PATH_ERROR},
    {12, VX_DRVRET_UNKNOWN},
};

// A null queue or one without a SCSI device counts as not offline, so callers must test for a
// missing queue themselves.
bool PIA_IsTransportOffline(kh::RequestQueue *pstQueue)
{
    kh::ScsiDevice *pstSdev = pstQueue != nullptr ? kh::scsi_device_from_queue(pstQueue) : nullptr;
    return pstSdev != nullptr && pstSdev->state.load() == kh::ScsiDevState::kTransportOffline;
}

// Covers READ, WRITE and WRITE AND VERIFY in their 6, 10, 12 and 16-byte forms, as far as each
// exists.
bool PIA_IsScsiRw(uint8_t ucOp)
{
    switch (ucOp) {
        case 0x08: case 0x28: case 0x88: case 0xA8:
        case 0x0A: case 0x2A: case 0x8A: case 0xAA: case 0x2E: case 0xAE: case 0x8E:
            return true;
        default:
            return false;
    }
}

// The failure message of one physical path, written once per second for the same key.
void PIA_LogRequestFailure(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus, uint32_t uiChosen,
                           uint32_t uiCleared)
{
    const uint8_t ucOp = pstCmd->stScsi.aucCdb[0];
    const uint8_t ucSk = pstCmd->stScsi.ucSenseKey;
    const uint8_t ucAsc = pstCmd->stScsi.ucAsc;
    const uint8_t ucAscq = pstCmd->stScsi.ucAscq;
    const bool bVhba = pstCmd->ucKind == VLM_CMD_KIND_VHBA;
    // Sense key 5 with ASC 0x20 is the standard "invalid command operation code" answer. For
    // opcode 0x9E it is dropped without a message, whatever the command's kind.
    if (ucOp == 0x9E && ucSk == 0x05 && ucAsc == 0x20) {
        return;
    }
    // The same goes for VHBA commands other than reads and writes, where ASC 0x24, invalid field
    // in CDB, is dropped too. Rejected reads and writes are still logged.
    if (bVhba && !PIA_IsScsiRw(ucOp) && ucSk == 0x05 && ucAscq == 0 && (ucAsc == 0x20 || ucAsc == 0x24)) {
        return;
    }
    // Without a path the ids stay 0 and the message is not throttled, as there is no record to
    // compare with. A successful lookup is paired with PIA_LookdownPath below, after the ids have
    // been copied out.
    PIA_PATH_T *pstPia = PIA_LookupPathByDisk(pstRequest->rq_disk);
    uint32_t uiPathId = 0;
    uint64_t ullLunId = 0;
    bool bLog = true;
    if (pstPia != nullptr) {
        if (pstPia->pstPath != nullptr) {
            uiPathId = pstPia->pstPath->uiPathId;
            ullLunId = pstPia->pstPath->ullPLunId;
        }
        const uint64_t ullNow = MPI_GetPowerOnTicks();
        // The compare and the update happen under one lock, so two failures ending together cannot
        // both take the same record as old. The message itself is written after the lock is
        // released.
        MPI_SpinLockEnter(&pstPia->stLock);
        PIA_LAST_FAILURE_T &stLast = pstPia->stLastFail;
        const bool bSameKey = stLast.iResult == static_cast<int32_t>(uiCleared) && stLast.ucSenseKey == ucSk &&
                              stLast.ucAsc == ucAsc && stLast.ucAscq == ucAscq && stLast.ucBlkStatus == ucBlkStatus;
        // A dropped failure does not refresh the time, so a steady one still shows up: after a
        // message at 0 s, repeats at 0.3 s and 0.9 s are dropped and one at 1.1 s is logged. Only
        // one key is kept, so alternating failures are each logged.
        if (bSameKey && MPI_TicksToSecond(ullNow - stLast.ullTicks) == 0) {
            bLog = false;
        } else {
            stLast.iResult = static_cast<int32_t>(uiCleared);
            stLast.ucSenseKey = ucSk;
            stLast.ucAsc = ucAsc;
            stLast.ucAscq = ucAscq;
            stLast.ucBlkStatus = ucBlkStatus;
            stLast.ullTicks = ullNow;
        }
        MPI_SpinLockLeave(&pstPia->stLock);
        PIA_LookdownPath(pstPia);
    }
    if (!bLog) {
        return;
    }
    // The request's opcode is printed beside the command's because the two can differ; 0 is
    // printed when the request has no CDB.
    const uint8_t ucCloneOp = pstRequest->scsi.cmd != nullptr && pstRequest->scsi.cmd_len != 0 ? pstRequest->scsi.cmd[0] : 0;
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, bVhba ? KLS_LOG_INFO : KLS_LOG_DEBUG,
            "Cmd %lu from %s fail, blkerr(%d), old/new result{0x%x/0x%x}, SK{0x%x} ASC/ASCQ{0x%x/0x%x}, op{0x%x:0x%x}, path{%u}, plunID{%llu}.",
            static_cast<unsigned long>(pstCmd->ulSerial), bVhba ? "VHBA" : "LPM", ucBlkStatus, uiChosen, uiCleared, ucSk,
            ucAsc, ucAscq, ucOp, ucCloneOp, uiPathId, static_cast<unsigned long long>(ullLunId));
}

}  // namespace

// A nonzero status byte means the device answered, so the driver status is SUCCESS and the SCSI
// status tells the story. With zero, the fallback is used and *pucScsiStatus keeps what the caller
// put there.
void PIA_ConvertPriorByStatusByte(uint8_t ucStatusByte, uint8_t *pucDrvStatus, uint8_t *pucScsiStatus,
                                  uint8_t ucFallback)
{
    if (ucStatusByte != 0) {
        *pucDrvStatus = VX_DRVRET_SUCCESS;
        *pucScsiStatus = ucStatusByte;
    } else {
        *pucDrvStatus = ucFallback;
    }
}

void PIA_TransfferIoStatus(uint32_t uiResult, uint8_t *pucDrvStatus, uint8_t *pucScsiStatus)
{
    *pucScsiStatus = PIA_NO_SCSI_STATUS;
    // A zero result carries no cause at all, so it is reported as NOT_STEADY and not as success.
    if (uiResult == 0) {
        *pucDrvStatus = VX_DRVRET_NOT_STEADY;
        return;
    }
    const uint8_t ucDriverByte = static_cast<uint8_t>(uiResult >> 24);
    // Driver bytes 6 and 4 settle the outcome before the host byte is looked at. Others fall
    // through: 0x08000002 has host byte 0 and status 0x02, giving SUCCESS with CHECK CONDITION.
    if (ucDriverByte == PIA_DRIVER_TIMEOUT) {
        *pucDrvStatus = VX_DRVRET_PHBA_TIMEOUT;
        return;
    }
    if (ucDriverByte == PIA_DRIVER_ERROR) {
        *pucDrvStatus = VX_DRVRET_PHYPATH_ERROR;
        return;
    }
    const uint8_t ucHostByte = static_cast<uint8_t>(uiResult >> 16);
    // The mask drops the lowest bit, which is not part of the status code.
    const uint8_t ucStatusByte = static_cast<uint8_t>(uiResult & 0xFE);
    for (const PIA_RESULT_MAP_T &stRow : g_convertResultMap) {
        if (stRow.ucHostByte != ucHostByte) {
            continue;
        }
        switch (stRow.uiRule) {
            case PIA_RULE_KEEP_STATUS:
                *pucDrvStatus = stRow.ucDrvStatus;
                *pucScsiStatus = ucStatusByte;
                break;
            case PIA_RULE_STATUS_FIRST:
                // For host byte 0x07, status 0x18 gives SUCCESS with 0x18, while status 0 gives
                // PHBA_ERROR with the SCSI status left at 0xFF.
                PIA_ConvertPriorByStatusByte(ucStatusByte, pucDrvStatus, pucScsiStatus, stRow.ucDrvStatus);
                break;
            default:
                *pucDrvStatus = stRow.ucDrvStatus;
                break;
        }
        return;
    }
    *pucDrvStatus = VX_DRVRET_UNKNOWN;
}

uint8_t PIA_ConvertBlkError(uint8_t ucBlkStatus)
{
    for (const PIA_BLK_ERROR_MAP_T &stRow : g_cnvertBlkErrorMap) {
        if (stRow.ucBlkStatus == ucBlkStatus) {
            return stRow.ucDrvStatus;
        }
    }
    return VX_DRVRET_UNKNOWN;
}

// Fills in the command's driver, SCSI and sense fields from a failed request. Callers reset those
// fields first, since sense is written only for a usable CHECK CONDITION.
void PIA_TransfferRequestScsiError(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus)
{
    // With no request there is no result, sense or start time, so the block status alone decides
    // and nothing is logged here.
    if (pstRequest == nullptr) {
        pstCmd->ucDrvStatus = PIA_ConvertBlkError(ucBlkStatus);
        return;
    }
    // The SCSI layer prepared the request when it reached the device; a pass-through request
    // carries its own result.
    const bool bPrepared = (pstRequest->rq_flags & kh::RQF_STARTED) != 0 || pstRequest->deadline_ns != 0;
    const bool bPassThrough = kh::blk_rq_is_passthrough(pstRequest);
    const uint32_t uiRaw = pstRequest->scsi.result;
    uint32_t uiChosen = 0;
    bool bCommandResult = false;
    bool bSkipToTimeout = false;
    // Both nonzero branches choose the same result. They differ in bCommandResult, which decides
    // below whether the request's sense data is read.
    if (bPrepared && !bPassThrough && uiRaw != 0) {
        uiChosen = uiRaw;
        bCommandResult = true;
    } else if (uiRaw != 0) {
        uiChosen = uiRaw;
    } else {
        pstCmd->ucDrvStatus = VX_DRVRET_NOT_STEADY;
        pstCmd->stScsi.ucScsiStatus = PIA_NO_SCSI_STATUS;
        // With a zero result the byte translation is skipped, and only the elapsed-time test can
        // still change the driver status.
        bSkipToTimeout = true;
    }
    uint32_t uiCleared = uiChosen;
    bool bToLog = false;
    if (!bSkipToTimeout) {
        const uint8_t ucHost = static_cast<uint8_t>(uiCleared >> 16);
        // Clearing host bytes 0x10 and 0x11 lets the status byte decide: 0x00100002 becomes
        // 0x00000002, which is SUCCESS with CHECK CONDITION. If nothing else was set, the value
        // becomes 0 and translates to NOT_STEADY.
        if (ucHost == 0x10 || ucHost == 0x11) {
            uiCleared &= ~0x00FF0000u;
        }
        uint8_t ucDrv = 0;
        uint8_t ucScsi = 0;
        PIA_TransfferIoStatus(uiCleared, &ucDrv, &ucScsi);
        pstCmd->ucDrvStatus = ucDrv;
        pstCmd->stScsi.ucScsiStatus = ucScsi;
        if (ucDrv == VX_DRVRET_SUCCESS && ucScsi == PIA_SAM_CHECK_CONDITION) {
            if (!bCommandResult) {
                // Zeroing the status here, as in the two cases below, makes the command look GOOD,
                // so the block status supplies the driver status further down.
                pstCmd->stScsi.ucScsiStatus = 0;
            } else if (pstRequest->scsi.sense == nullptr || pstRequest->scsi.sense_len == 0) {
                KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN,
                        "Cmd %lu, op{0x%x}, path{%u}, plunID{%llu}, result:0x%x return check condition but scsi cmd sense is null, clear scsi status.",
                        static_cast<unsigned long>(pstCmd->ulSerial), pstCmd->stScsi.aucCdb[0], 0u, 0ULL, uiChosen);
                pstCmd->stScsi.ucScsiStatus = 0;
            } else {
                const uint8_t *pucSense = pstRequest->scsi.sense;
                memcpy(pstCmd->stScsi.aucSense, pucSense, VLM_CMD_SENSE_LEN);
                pstCmd->stScsi.ucSenseLen = VLM_CMD_SENSE_LEN;
                // The mask removes the top bit of the response code. Above 0x71 is descriptor
                // format, with key, ASC and ASCQ in bytes 1 to 3; 0xF0 becomes 0x70 and is read as
                // fixed format.
                if ((pucSense[0] & 0x7F) > 0x71) {
                    pstCmd->stScsi.ucSenseKey = pucSense[1] & 0x0F;
                    pstCmd->stScsi.ucAsc = pucSense[2];
                    pstCmd->stScsi.ucAscq = pucSense[3];
                    pstCmd->uiSenseFormat = 1;
                } else {
                    pstCmd->stScsi.ucSenseKey = pucSense[2] & 0x0F;
                    // Byte 7 counts the bytes that follow it. ASC in byte 12 is the fifth of them
                    // and ASCQ in byte 13 the sixth, so a count of 5 gives an ASC but an ASCQ of
                    // 0.
                    pstCmd->stScsi.ucAsc = pucSense[7] >= 5 ? pucSense[12] : 0;
                    pstCmd->stScsi.ucAscq = pucSense[7] >= 6 ? pucSense[13] : 0;
                    pstCmd->uiSenseFormat = 0;
                }
                // Sense that is zero throughout names no cause, so the CHECK CONDITION is
                // withdrawn.
                if (pstCmd->stScsi.ucSenseKey == 0 && pstCmd->stScsi.ucAsc == 0 && pstCmd->stScsi.ucAscq == 0) {
                    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN,
                            "Cmd %lu, op{0x%x}, path{%u}, plunID{%llu}, result:0x%x return check condition but scsi cmd sense is not valid, clear scsi status.",
                            static_cast<unsigned long>(pstCmd->ulSerial), pstCmd->stScsi.aucCdb[0], 0u, 0ULL, uiChosen);
                    pstCmd->stScsi.ucScsiStatus = 0;
                }
            }
        }
        // Read again here because the sense handling above may have cleared it.
        const uint8_t ucStatusNow = pstCmd->stScsi.ucScsiStatus;
        // The SCSI bytes show no error, yet the request failed, so the block status names the
        // cause: 10, for example, gives DEV_PATH_ERROR.
        if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && ucStatusNow == PIA_SAM_GOOD) {
            pstCmd->ucDrvStatus = PIA_ConvertBlkError(ucBlkStatus);
        } else if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS &&
                   (ucStatusNow == PIA_SAM_BUSY || ucStatusNow == PIA_SAM_TASK_SET_FULL)) {
            bToLog = true;
        } else if (pstCmd->ucDrvStatus == VX_DRVRET_LINK_DOWN || pstCmd->ucDrvStatus == VX_DRVRET_PHYPATH_ERROR) {
            kh::ScsiDevice *pstSdev =
                pstRequest->q != nullptr ? kh::scsi_device_from_queue(pstRequest->q) : nullptr;
            if (pstSdev == nullptr) {
                KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "%s.", "get scsi device from queue fail");
                // A set flag keeps the status found so far by skipping the elapsed-time test. The
                // failure message at the end is attempted either way.
                bToLog = true;
            } else if (!bPrepared && pstSdev->state.load() != kh::ScsiDevState::kTransportOffline) {
                pstCmd->ucDrvStatus = VX_DRVRET_DEV_PATH_ERROR;
                KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "%s.",
                        "Scsi cmd is invalid, change driver status from LINK_DOWN to DEV_PATH_ERROR");
            } else {
                bToLog = true;
            }
        }
    }
    if (!bToLog) {
        // The request's timeout is in ticks and its start in nanoseconds: both are compared in
        // nanoseconds.
        const uint64_t ullTimeoutNs = kh::ticks_to_ns(pstRequest->timeout);
        const uint64_t ullNow = kh::uptime_ns();
        // A start time later than now counts as zero elapsed, because the unsigned subtraction
        // would wrap to a huge value and look like a timeout.
        const uint64_t ullElapsed = ullNow > pstRequest->start_time_ns ? ullNow - pstRequest->start_time_ns : 0;
        // A timeout of 0 turns the test off. With a 30-second timeout, a request that ends after
        // 31 seconds becomes PHBA_TIMEOUT whatever driver status was found above, while its SCSI
        // status stays.
        if (ullTimeoutNs != 0 && ullElapsed > ullTimeoutNs) {
            pstCmd->ucDrvStatus = VX_DRVRET_PHBA_TIMEOUT;
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN,
                    "PIA:request err timeout{%lu} secs, orignal result{0x%x}, status{%d,%d}, opCode{0x%x}, path{%u}, plunID{%llu}.",
                    static_cast<unsigned long>(ullElapsed / 1000000000ULL), uiChosen, pstCmd->ucDrvStatus,
                    pstCmd->stScsi.ucScsiStatus, pstCmd->stScsi.aucCdb[0], 0u, 0ULL);
        }
    }
    // Taken from uiChosen and not from uiCleared, so a host byte of 0x10 or 0x11 removed for the
    // translation is still reported.
    pstCmd->ucOsHostStatus = static_cast<uint8_t>(uiChosen >> 16);
    pstCmd->ucOsDriverStatus = static_cast<uint8_t>(uiChosen >> 24);
    PIA_LogRequestFailure(pstCmd, pstRequest, ucBlkStatus, uiChosen, uiCleared);
}

// Flags a rejected WRITE SAME or WRITE ZEROES when the queue's limit for it reads 0. The bits are
// ORed in, so the block status already stored in uiUpperStatus is kept.
void PIA_CheckQueueLimits(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus)
{
    if (ucBlkStatus != kh::BLK_STS_TARGET || pstRequest == nullptr || pstRequest->q == nullptr) {
        return;
    }
    const unsigned int uiOp = kh::req_op(pstRequest);
    if (uiOp == kh::REQ_OP_WRITE_SAME && pstRequest->q->limits.max_write_same_sectors == 0) {
        pstCmd->uiUpperStatus |= VLM_CMD_UPPER_NO_WRITE_SAME;
    }
    if (uiOp == kh::REQ_OP_WRITE_ZEROES && pstRequest->q->limits.max_write_zeroes_sectors == 0) {
        pstCmd->uiUpperStatus |= VLM_CMD_UPPER_NO_WRITE_ZEROES;
    }
}

void PIA_TransfferRequestNoScsiResult(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue, uint32_t uiResult)
{
    // The result can hold -5 (-EIO) in place of SCSI bytes. Read as bytes, 0xFFFFFFFB has host
    // byte 0xFF, which has no table row, so this must run after the general translation to replace
    // its UNKNOWN.
    if (static_cast<int32_t>(uiResult) != -5) {
        return;
    }
    pstCmd->stScsi.ucScsiStatus = 0;
    pstCmd->ucDrvStatus = PIA_IsTransportOffline(pstQueue) ? VX_DRVRET_LINK_DOWN : VX_DRVRET_DEV_PATH_ERROR;
}

void PIA_TransfferScsiRequestInnerError(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue, uint8_t ucBlkStatus,
                                        int32_t iAllocErr)
{
    // Running out of resources is reported as a full task set from a working device, not as a path
    // error. This test comes first, so it wins even when the transport is offline.
    if (iAllocErr != 0 || ucBlkStatus == kh::BLK_STS_RESOURCE) {
        pstCmd->ucDrvStatus = VX_DRVRET_SUCCESS;
        pstCmd->stScsi.ucScsiStatus = PIA_SAM_TASK_SET_FULL;
        return;
    }
    // Offline is tested before dying, so a queue in both states gives LINK_DOWN. A null queue
    // gives DEV_PATH_ERROR, and a live one, as after a failed buffer mapping, gives BUS_RESET.
    if (PIA_IsTransportOffline(pstQueue)) {
        pstCmd->ucDrvStatus = VX_DRVRET_LINK_DOWN;
    } else if (pstQueue == nullptr || kh::blk_queue_dying(pstQueue)) {
        pstCmd->ucDrvStatus = VX_DRVRET_DEV_PATH_ERROR;
    } else {
        pstCmd->ucDrvStatus = VX_DRVRET_BUS_RESET;
    }
}
