// The array's error-consultation table from vendor page C5 into its error-consult lists.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_err_consult.h"
#include "mpi_mem.h"
#include "vds_lib.h"
#include "vds_scsi_builders.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"
#include "lpm_cmd.h"
#include "lpm_reliab.h"

// Fetches vendor page C5 and turns its entries into error actions in the list an array keeps for
// the path's target port group. The synchronous and the asynchronous request share the command
// builder, the length check and the entry walker. For each entry the walker has a key built from
// the SCSI status and sense bytes, derives the action, adjusts it for busy-type errors and inserts
// the pair. The length check here also serves the handlers of the other vendor pages.
#define VDS_C5_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 65, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

uint32_t VDS_ScsiValidPageLen(VLM_CMD_T *pstCmd)
{
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    if (pucData == nullptr || !VDS_ScsiAnsweredWell(pstCmd) || uiReal < 4) {
        return 0;
    }
    // The header length excludes its own four bytes. With 36 in bytes 2 and 3 the page is 40
    // bytes: 40 or more transferred bytes give 40, while 39 give 0, so callers do not work on a
    // truncated page.
    const uint32_t uiValid = VDS_Be16(&pucData[2]) + 4;
    return uiReal >= uiValid ? uiValid : 0;
}

namespace {

constexpr uint8_t RETRY_BY_COUNT = 1;
constexpr uint8_t RETRY_BY_TIME = 2;

// Null means there is no list to fill: no array, no target port group, or an id above
// LPM_MAX_TPG_ID, which must not reach the lookup.
LPM_ERR_CONSULT_LIST_T *ListOfPath(LPM_ARRAY_T *pstArray, LPM_PATH_T *pstPath)
{
    if (pstArray == nullptr || pstPath->pstTpg == nullptr || pstPath->pstTpg->uiTpgId > LPM_MAX_TPG_ID) {
        return nullptr;
    }
    return LPM_ArrayErrConsultListOf(pstArray, pstPath->pstTpg->uiTpgId);
}

}  // namespace

// Picks the action from the retry mode in byte 5, the limit in bytes 6 and 7 and the failover mode
// in byte 9. Mode 1 with limit 5 and failover 2 gives QRV_ACT_RETRY_DEC_TPG; the same entry with
// limit 0xFFFF gives QRV_ACT_RETRY_NO_LIMIT.
int32_t VDS_KQListToErrConsultActType(const uint8_t *pucEntry)
{
    const uint8_t ucRetry = pucEntry[5];
    const uint8_t ucFailover = pucEntry[9];
    const bool bNoLimit = pucEntry[6] == 0xFF && pucEntry[7] == 0xFF;
    if (ucRetry == RETRY_BY_COUNT || ucRetry == RETRY_BY_TIME) {
        // Tested before the failover mode, so an unlimited retry ignores byte 9.
        if (bNoLimit) {
            return QRV_ACT_RETRY_NO_LIMIT;
        }
        const bool bCount = ucRetry == RETRY_BY_COUNT;
        switch (ucFailover) {
            case 1:
                return bCount ? QRV_ACT_RETRY_DEC : QRV_ACT_RETRY_TIME_DEC;
            case 2:
                return bCount ? QRV_ACT_RETRY_DEC_TPG : QRV_ACT_RETRY_TIME_DEC_TPG;
            // Failover modes 3 and 4 also land here: combined with a retry they do not lead to an
            // array failover, as they do in the switch below.
            default:
                return bCount ? QRV_ACT_RETRY_NO_DEC : QRV_ACT_RETRY_TIME_NO_DEC;
        }
    }
    switch (ucFailover) {
        case 1:
            return QRV_ACT_FAILOVER_PATH;
        case 2:
            return QRV_ACT_FAILOVER_TPG;
        case 3:
        case 4:
            return QRV_ACT_FAILOVER_ARRAY;
        default:
            return QRV_ACT_CMD_ERROR;
    }
}

// Reads up to byte 9 without a length check, so the entry must have been checked before. It clears
// the output first, and whatever an entry does not specify stays 0.
int32_t VDS_KQTransformErrorConsult(const uint8_t *pucEntry, LPM_ERR_ACTION_T *pstValues)
{
    std::memset(pstValues, 0, sizeof(*pstValues));
    pstValues->iAction = VDS_KQListToErrConsultActType(pucEntry);
    const uint32_t uiLimit = VDS_Be16(&pucEntry[6]);
    if (pucEntry[5] == RETRY_BY_COUNT) {
        // A limit of 0 stands for a default: 10 retries here, 30 in the time-based branch. A limit
        // of 0xFFFF is stored as 65535, and the unlimited behaviour comes from the action code
        // alone.
        pstValues->iRetryCount = uiLimit == 0 ? 10 : static_cast<int32_t>(uiLimit);
    } else if (pucEntry[5] == RETRY_BY_TIME) {
        pstValues->iRetryTime = uiLimit == 0 ? 30 : static_cast<int32_t>(uiLimit);
    }
    pstValues->iRetryDelay = pucEntry[8];
    // Other failover modes leave iFifth at 0 from the memset.
    if (pucEntry[9] == 1 || pucEntry[9] == 2) {
        pstValues->iFifth = pucEntry[9];
    }
    return pstValues->iAction;
}

// Replaces the action for three exact status and sense combinations and leaves other keys as they
// were. The remaining values, such as the retry count and delay, are kept.
void VDS_KQUpdateErrorCodePrivateActType(const LPM_ERR_CONSULT_T *pstKey, LPM_ERR_ACTION_T *pstValues)
{
    const bool bBusy = pstKey->ucScsiStatus == 0x08 && pstKey->ucSenseKey == 0 && pstKey->ucAsc == 0 &&
                       pstKey->ucAscq == 0;
    const bool bTaskSetFull = pstKey->ucScsiStatus == 0x28 && pstKey->ucSenseKey == 0 && pstKey->ucAsc == 0 &&
                              pstKey->ucAscq == 0;
    const bool bBecomingReady = pstKey->ucScsiStatus == 0x02 && pstKey->ucSenseKey == 0x02 &&
                                pstKey->ucAsc == 0x04 && pstKey->ucAscq == 0x01;
    if (pstKey->ucDrvStatus != VX_DRVRET_SUCCESS || !(bBusy || bTaskSetFull || bBecomingReady)) {
        return;
    }
    pstValues->iAction = QRV_ACT_BUSY_RETRY;
    // The interval comes from the time limit, capped at 1800: a limit of 4000 is passed on as
    // 1800, an unspecified one as the default 30. An entry that retries by count has no time and
    // passes 0.
    uint32_t uiSeconds = pstValues->iRetryTime < 0 ? 0 : static_cast<uint32_t>(pstValues->iRetryTime);
    if (uiSeconds > VDS_BUSY_RETRY_INTERVAL_MAX) {
        uiSeconds = VDS_BUSY_RETRY_INTERVAL_MAX;
    }
    // Takes the seconds alone, without array or port group, so the value is not tied to the list
    // being filled.
    LPM_INTF_ReliabilityUpdateErrorCodeBusyRetryInterval(uiSeconds);
}

MPI_RESULT_E VDS_KQUpdateErrConsultOnArray(const uint8_t *pucEntry, uint32_t uiEntryLen,
                                           LPM_ERR_CONSULT_LIST_T *pstList)
{
    // The 16-byte minimum covers the bytes up to 9 that the steps below read without checks. A
    // null list is turned down here as well, which the walker relies on.
    if (pucEntry == nullptr || pstList == nullptr || uiEntryLen < VDS_C5_ENTRY_MIN) {
        return MPI_RET_INVALID_PARAM;
    }
    // GFP_ATOMIC means the allocation does not sleep, but it can fail under memory pressure; the
    // entry is then skipped with an error.
    auto *pstValues = static_cast<LPM_ERR_ACTION_T *>(MPI_ZMemAlloc(sizeof(LPM_ERR_ACTION_T), kh::GFP_ATOMIC));
    if (pstValues == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    LPM_ERR_CONSULT_T stKey{};
    stKey.ucDrvStatus = VX_DRVRET_SUCCESS;
    stKey.ucScsiStatus = pucEntry[1];
    stKey.ucSenseKey = pucEntry[2];
    stKey.ucAsc = pucEntry[3];
    stKey.ucAscq = pucEntry[4];
    stKey.uiIsDefault = 0;
    (void)VDS_KQTransformErrorConsult(pucEntry, pstValues);
    // Must follow the transform, which clears the values and sets iRetryTime. In the other order
    // the busy action would be wiped and the interval read too early.
    VDS_KQUpdateErrorCodePrivateActType(&stKey, pstValues);
    stKey.pstAction = pstValues;
    const int32_t iRet = LPM_INTF_InsertErrConsultList(&stKey, pstList);
    MPI_RESULT_E eRet = static_cast<MPI_RESULT_E>(iRet);
    // Inserted and updated are both successes and become MPI_RET_OK; another code goes back to the
    // caller unchanged.
    if (iRet == LPM_ERR_CONSULT_INSERTED || iRet == LPM_ERR_CONSULT_UPDATED) {
        VDS_C5_LOG(KLS_LOG_INFO, "%s driver errconsult. {0x%x.0x%x.0x%x.0x%x.0x%x} act {%d.%d.%d.%d.%d}",
                   iRet == LPM_ERR_CONSULT_INSERTED ? "Insert" : "Update", stKey.ucDrvStatus, stKey.ucScsiStatus,
                   stKey.ucSenseKey, stKey.ucAsc, stKey.ucAscq, pstValues->iAction, pstValues->iRetryCount,
                   pstValues->iRetryTime, pstValues->iRetryDelay, pstValues->iFifth);
        eRet = MPI_RET_OK;
    }
    // The values are freed here on success and on failure, after the log has read them.
    MPI_MemFree(pstValues, sizeof(LPM_ERR_ACTION_T));
    return eRet;
}

// Callers must have checked at least 8 valid bytes, since the entry count is read from byte 4
// before any length test. The count is only an upper bound: the walk also ends where the valid
// bytes do.
uint32_t VDS_KQWalkErrConsultEntries(const uint8_t *pucPage, uint32_t uiValidLen, LPM_ERR_CONSULT_LIST_T *pstList)
{
    const uint32_t uiCount = pucPage[4];
    uint32_t uiDone = 0;
    // The first entry occupies bytes 8 to 23, so a page needs 24 bytes to hold one.
    if (uiCount == 0 || uiValidLen <= 23) {
        return 0;
    }
    uint32_t uiOffset = 8;
    while (uiDone < uiCount && uiOffset + VDS_C5_ENTRY_MIN <= uiValidLen) {
        const uint8_t *pucEntry = &pucPage[uiOffset];
        // Byte 0 gives the entry length without itself, so 15 means 16 bytes. Smaller values end
        // the walk, because the next offset would fall inside the fields of this entry.
        if (pucEntry[0] < VDS_C5_ENTRY_MIN - 1) {
            break;
        }
        MPI_RESULT_E eRet = VDS_KQUpdateErrConsultOnArray(pucEntry, uiValidLen - uiOffset, pstList);
        if (eRet != MPI_RET_OK) {
            VDS_C5_LOG(KLS_LOG_WARN, "Update error consult to array fail ret{%d}. {0x%x.0x%x.0x%x.0x%x}.",
                       static_cast<int>(eRet), pucEntry[1], pucEntry[2], pucEntry[3], pucEntry[4]);
        }
        // A rejected entry counts as well, so the result is the number of entries handed on, not
        // the number stored. One bad entry does not stop the rest.
        uiDone++;
        // Moves on by the entry's own length: from offset 8, a byte 0 of 15 leads to 24 and one of
        // 19 leads to 28.
        uiOffset += static_cast<uint32_t>(pucEntry[0]) + 1;
    }
    return uiDone;
}

// The caller owns the command and has to free it or hand it to a send. uiDataLen repeats the
// allocation length given to the inquiry, and the two must stay equal.
VLM_CMD_T *VDS_KQPageC5BuildCmd()
{
    VLM_CMD_T *pstCmd = LPM_ScsiInquiryCmdAlloc(1, VDS_PAGE_C5, VDS_C5_ALLOC_LEN);
    if (pstCmd == nullptr) {
        return nullptr;
    }
    pstCmd->uiRetryCount = 0;
    pstCmd->ucDirection = VLM_CMD_DIR_READ;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    pstCmd->uiDataLen = VDS_C5_ALLOC_LEN;
    return pstCmd;
}

MPI_RESULT_E VDS_KQReportArrayErrConsult(LPM_PATH_T *pstPath, LPM_ARRAY_T *pstArray)
{
    if (pstPath == nullptr || pstArray == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // A path without a usable port group is logged but reported as MPI_RET_OK, so success does not
    // prove that a table was read.
    if (pstPath->pstTpg == nullptr) {
        VDS_C5_LOG(KLS_LOG_WARN, "report error consult fail path {%u} without tpg.", pstPath->uiPathId);
        return MPI_RET_OK;
    }
    if (pstPath->pstTpg->uiTpgId > LPM_MAX_TPG_ID) {
        VDS_C5_LOG(KLS_LOG_WARN, "report error consult fail path {%u} without tpg {%u} error.", pstPath->uiPathId,
                   pstPath->pstTpg->uiTpgId);
        return MPI_RET_OK;
    }
    VLM_CMD_T *pstCmd = VDS_KQPageC5BuildCmd();
    if (pstCmd == nullptr) {
        VDS_C5_LOG(KLS_LOG_ERROR, "%s.", "Building page C5 fail");
        return MPI_RET_NO_MEMORY;
    }
    // No reference or lock is taken on the path here; the caller has to keep it valid until the
    // synchronous send returns.
    pstCmd->pstLpmCmd->pstPath = pstPath;
    MPI_RESULT_E eRet = LPM_INTF_CmdSynchronousSend(pstCmd);
    if (eRet != MPI_RET_OK) {
        VDS_C5_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} fail. error code {%d}", VDS_PAGE_C5,
                   static_cast<int>(eRet));
        LPM_INTF_ScsiInquiryCmdFree(pstCmd);
        return eRet;
    }
    const uint32_t uiValid = VDS_ScsiValidPageLen(pstCmd);
    // Eight bytes cover the header and the entry count. A failed or truncated answer has length 0
    // and ends here too.
    if (uiValid < 8) {
        VDS_C5_LOG(KLS_LOG_ERROR, "report page C5 fail, driver status is {%u}, scsi status is {%u}.",
                   pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus);
        LPM_INTF_ScsiInquiryCmdFree(pstCmd);
        return MPI_RET_FAIL;
    }
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    (void)VDS_KQWalkErrConsultEntries(pucData, uiValid, ListOfPath(pstArray, pstPath));
    // Logs the count stated by the page, which can be higher than the number of entries walked,
    // and must do so before the command with its data is freed.
    VDS_C5_LOG(KLS_LOG_DEBUG, "Inquiring array {%u} c5 page succeed. listnum {%u}", pstArray->uiArrayId, pucData[4]);
    LPM_INTF_ScsiInquiryCmdFree(pstCmd);
    return MPI_RET_OK;
}

namespace {

// Deferred part of the asynchronous request. It finds the array through the path's disk, applies
// the table and releases the array reference and the command on its way out.
void AsyncErrConsultDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    LPM_DISK_T *pstDisk = (pstPath != nullptr && pstPath->pstTpg != nullptr) ? pstPath->pstTpg->pstDisk : nullptr;
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = pstDisk == nullptr ? nullptr : INTF_LPM_ArrayLookupBySn(pstDisk->aucArraySn, &stRef);
    if (pstArray == nullptr) {
        VDS_C5_LOG(KLS_LOG_ERROR, "find array by array sn {%.20s} is not existed",
                   pstDisk == nullptr ? "" : pstDisk->aucArraySn);
        // Nothing to apply the table to: release everything and stop.
        VDS_ScsiDecPathAndFreeCmd(pstCmd);
        return;
    }
    const uint32_t uiValid = VDS_ScsiValidPageLen(pstCmd);
    if (uiValid < 8) {
        const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
        const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
        VDS_C5_LOG(KLS_LOG_ERROR, "report page C5 fail, driver status is {%u}, scsi status is {%u}. reallen {%u} validlen {%u}",
                   pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus, uiReal,
                   (pucData != nullptr && uiReal >= 4) ? VDS_Be16(&pucData[2]) + 4 : 0);
    } else {
        LPM_ERR_CONSULT_LIST_T *pstList = ListOfPath(pstArray, pstPath);
        // Without a list the answer is dropped silently, but the releases below still run.
        if (pstList != nullptr) {
            const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
            (void)VDS_KQWalkErrConsultEntries(pucData, uiValid, pstList);
            VDS_C5_LOG(KLS_LOG_DEBUG, "Async inquiring disk {%u} c5 page succeed. listnum {%u}", pstDisk->uiDiskId,
                       pucData[4]);
        }
    }
    LPM_ArrayDeference(pstArray, &stRef);
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

void AsyncErrConsultDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, AsyncErrConsultDoDone);
}

}  // namespace

// Asynchronous counterpart for paths that pass the 2, 1 version check. The path's remove lock is
// taken first and held across the request, so each early return after that point has to release
// it.
void VDS_KQAsyncReportArrayErrConsult(LPM_PATH_T *pstPath)
{
    // A result of 0 means the lock was not obtained, so there is nothing to release on this
    // return.
    if (pstPath == nullptr || MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        return;
    }
    if (!VDS_ScsiPathVerAbove(pstPath, 2, 1)) {
        VDS_C5_LOG(KLS_LOG_DEBUG, "plunid {%llu} version is small.", static_cast<unsigned long long>(pstPath->ullPLunId));
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
        return;
    }
    VLM_CMD_T *pstCmd = VDS_KQPageC5BuildCmd();
    if (pstCmd == nullptr) {
        VDS_C5_LOG(KLS_LOG_ERROR, "%s.", "Building page C5 fail");
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
        return;
    }
    (void)VDS_ScsiAsyncSendInPath(pstPath, pstCmd, AsyncErrConsultDone, 0);
}
