// Sending persistent-reservation commands: one synchronous send waited for in the calling
// thread, the outcome of an attempt as a flag word, and the dispatch on one path, any one path,
// the active paths until a stop condition or every active path.
#include <cstdarg>
#include <cstring>

#include "kls_merge_log.h"
#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_lock_base.h"
#include "lpm_path.h"
#include "lpm_cmd.h"

// Sends a persistent-reservation command and reduces what came back to a flag word. The dispatch
// functions choose a path, store it in the command and call LPM_LockBaseDispatchPRCmd, which sends
// synchronously, has the driver status parsed into flags and repeats on the same path while the
// flag is LPM_PR_RETRY. The command itself is the shared state: each attempt overwrites its status
// fields, so after several paths they describe the last one tried, while the returned flags sum up
// the whole dispatch. Paths taken from a lookup are entered and must be given back on each way
// out. The calling thread sleeps during a send.
#define LPM_LOCK_SEND_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 132, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_LOCK_SEND_FILE_NO = 132;
constexpr uint32_t LPM_PR_WAIT_ROUND_MS = 1000;
constexpr uint8_t SCSI_RESERVATION_CONFLICT = 0x18;

struct CmdIds {
    uint32_t uiDisk = 0;
    uint32_t uiTpg = 0;
    uint32_t uiPath = 0;
};

// Finds the ids through the command's current path. A missing link on the way leaves the ids
// behind it at 0, so the result serves log lines and merge keys but does not prove that a path
// exists.
CmdIds IdsOf(VLM_CMD_T *pstCmd)
{
    CmdIds stIds;
    LPM_PRIVATE_CMD_T *pstLpm = pstCmd->pstLpmCmd;
    LPM_PATH_T *pstPath = pstLpm != nullptr ? pstLpm->pstPath : nullptr;
    if (pstPath != nullptr) {
        stIds.uiPath = pstPath->uiPathId;
        stIds.uiTpg = pstPath->uiTpgId;
        if (pstPath->pstTpg != nullptr && pstPath->pstTpg->pstDisk != nullptr) {
            stIds.uiDisk = pstPath->pstTpg->pstDisk->uiDiskId;
        }
    }
    return stIds;
}

// Takes the disk id from the given disk and not through the path's target port group, so the log
// names the disk the caller asked for.
CmdIds IdsOfPath(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk)
{
    CmdIds stIds;
    stIds.uiDisk = pstDisk != nullptr ? pstDisk->uiDiskId : 0;
    if (pstPath != nullptr) {
        stIds.uiPath = pstPath->uiPathId;
        stIds.uiTpg = pstPath->uiTpgId;
    }
    return stIds;
}

// The command carries the path while it is sent on it, and the path's disk, whose vendor driver
// decides on the command's errors.
void SetPath(VLM_CMD_T *pstCmd, LPM_PATH_T *pstPath)
{
    LPM_PRIVATE_CMD_T *pstLpm = pstCmd->pstLpmCmd;
    if (pstLpm == nullptr) {
        return;
    }
    pstLpm->pstPath = pstPath;
    // The disk is filled in once and then kept: a later path, or the nullptr that clears the path,
    // does not change it.
    if (pstLpm->pstDisk == nullptr && pstPath != nullptr && pstPath->pstTpg != nullptr) {
        pstLpm->pstDisk = pstPath->pstTpg->pstDisk;
    }
}

// A rate-limited line: written while the merging thread runs, once per key in its period.
__attribute__((format(printf, 4, 5))) void MergedLog(VLM_CMD_T *pstCmd, uint32_t uiLine, const char *pcFunc,
                                                     const char *pcFormat, ...)
{
    if (!KLS_MergeLogThreadIsRuning()) {
        return;
    }
    const CmdIds stIds = IdsOf(pstCmd);
    MERGE_LOG_ENTRY_T stEntry;
    // Fields that are not set below must be equal in each entry, or the lookup could take a
    // repeated message for a new one.
    std::memset(&stEntry, 0, sizeof(stEntry));
    stEntry.stKey.uiFileNo = LPM_LOCK_SEND_FILE_NO;
    stEntry.stKey.uiLine = uiLine;
    stEntry.stKey.ucIdFlag = 1;
    stEntry.stKey.uiId1 = stIds.uiDisk;
    stEntry.stKey.auiId23[0] = stIds.uiTpg;
    stEntry.stKey.auiId23[1] = stIds.uiPath;
    const VLM_CMD_SCSI_RESULT_T &stScsi = pstCmd->stScsi;
    stEntry.stKey.stDetail.ucKind = pstCmd->ucDrvStatus;
    // Packs the SCSI result into one word, so that a different error on the same path is a
    // different key. Status 0x02, sense key 0x06, ASC 0x29 and ASCQ 0x00 give 0x02062900.
    stEntry.stKey.stDetail.uiStatus = (static_cast<uint32_t>(stScsi.ucScsiStatus) << 24) |
                                      (static_cast<uint32_t>(stScsi.ucSenseKey) << 16) |
                                      (static_cast<uint32_t>(stScsi.ucAsc) << 8) | stScsi.ucAscq;
    if (!KLS_MergeLogMsgListLookUpAndInsert(&stEntry)) {
        return;
    }
    va_list ap;
    va_start(ap, pcFormat);
    KLS_VLogPrint(KLS_MOD_LPM, LPM_LOCK_SEND_FILE_NO, uiLine, KLS_LOG_INFO, pcFunc, pcFormat, ap);
    va_end(ap);
}

// A macro and not a function, because __LINE__ and __func__ must be those of the calling place:
// the line is part of the merge key and keeps two messages apart.
#define LPM_LOCK_MERGED_LOG(cmd, fmt, ...) \
    MergedLog((cmd), static_cast<uint32_t>(__LINE__), __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// The active paths of the disk (or of the members of its vlun), each entered.
void ActivePaths(LPM_DISK_T *pstDisk, LPM_PATH_T **ppstPaths, uint32_t *puiCount, MPI_REF_T *pstRef)
{
    *puiCount = 0;
    LPM_INTF_PathsLookupActiveOfDisks(pstDisk, ppstPaths, LPM_PR_MAX_PATHS, puiCount, pstRef);
}

// Reduces the flags of several paths to those of one path, the last one within the best-ranked
// class that occurs. With LPM_PR_PATH_FAIL, LPM_PR_CONFLICT and LPM_PR_CMD_ERROR on three paths
// the result is the conflict. No paths give 0.
uint64_t LastOfFirstClass(const uint64_t *pullFlags, uint32_t uiCount)
{
    // Class of each path's flags: its first matching bit in this order.
    enum { GOOD, CONFLICT, CMD_ERROR, NO_RESOURCE, PATH_FAIL, OTHER, CLASSES };
    uint64_t aullLast[CLASSES] = {};
    // Needed beside the values, because a flag word of 0 is a valid entry of class OTHER and could
    // not be told from an empty slot.
    bool abSeen[CLASSES] = {};
    for (uint32_t i = 0; i < uiCount; ++i) {
        const uint64_t f = pullFlags[i];
        int iClass = OTHER;
        if ((f & LPM_PR_GOOD) != 0) {
            iClass = GOOD;
        } else if ((f & LPM_PR_CONFLICT) != 0) {
            iClass = CONFLICT;
        } else if ((f & LPM_PR_CMD_ERROR) != 0) {
            iClass = CMD_ERROR;
        } else if ((f & LPM_PR_NO_RESOURCE) != 0) {
            iClass = NO_RESOURCE;
        } else if ((f & (LPM_PR_PATH_FAIL | LPM_PR_NO_PATH)) != 0) {
            iClass = PATH_FAIL;
        }
        aullLast[iClass] = f;
        abSeen[iClass] = true;
    }
    // The ranking differs from the matching order above: OTHER comes before NO_RESOURCE and
    // PATH_FAIL. A path with flags 0 beside one with LPM_PR_PATH_FAIL therefore gives 0.
    static constexpr int kOrder[] = {GOOD, CONFLICT, CMD_ERROR, OTHER, NO_RESOURCE, PATH_FAIL};
    for (int iClass : kOrder) {
        if (abSeen[iClass]) {
            return aullLast[iClass];
        }
    }
    return 0;
}

}  // namespace

// The completion runs where it must not sleep: it only posts the wait record.
void LPM_LockBaseSynchronousPRCmdDone(VLM_CMD_T *pstCmd, uint64_t ullRecord)
{
    (void)ullRecord;
    LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
    // Reads the wait record from pCallerCtx, which is why the sender keeps it there until its wait
    // has ended.
    VLM_SyncWaitPost(static_cast<VLM_SYNC_CMD_WAIT_T *>(pstCmd->pCallerCtx));
}

// MPI_RET_OK says that the send was waited for, not that the command succeeded: the outcome is in
// the command's status fields, for LPM_LockBaseParsePRCmdStatus to read. On an error nothing was
// sent and the command is unchanged.
MPI_RESULT_E LPM_LockBaseSynchronousPRCmd(VLM_CMD_T *pstCmd)
{
    VLM_SYNC_CMD_WAIT_T *pstWait = nullptr;
    const MPI_RESULT_E eRet = VLM_SyncWaitCreate(&pstWait);
    if (eRet != MPI_RET_OK) {
        LPM_LOCK_SEND_LOG(KLS_LOG_ERROR, "%s", "Cmd alloc Synchronous memory fail");
        return eRet;
    }
    // A command of the cluster keeps its own caller context once the send is over.
    void *pSavedCtx = pstCmd->pCallerCtx;
    // Set before the send, since the completion may run before the send call returns.
    pstCmd->pCallerCtx = pstWait;
    (void)LPM_INTF_CmdAsynchronousSend(pstCmd, LPM_LockBaseSynchronousPRCmdDone);
    VLM_SyncWaitEnd(pstWait, LPM_PR_WAIT_ROUND_MS);
    // Restored after the wait, because until then the completion may still need the wait record.
    pstCmd->pCallerCtx = pSavedCtx;
    return MPI_RET_OK;
}

// Turns the driver's verdict into one flag that steers the callers: LPM_PR_RETRY repeats on this
// path, LPM_PR_PATH_FAIL lets a multi-path dispatch go on to the next path, LPM_PR_CMD_ERROR ends
// LPM_LockBaseDispatchPRCmdForAnyPath.
uint64_t LPM_LockBaseParsePRCmdStatus(VLM_CMD_T *pstCmd)
{
    const QRV_ACT_T eAction = LPM_INTF_CmdParseDriverStatus(pstCmd);
    const CmdIds stIds = IdsOf(pstCmd);
    const uint8_t ucOp = pstCmd->stScsi.aucCdb[0];
    const uint8_t ucSa = pstCmd->stScsi.aucCdb[1];
    const unsigned long ulSerial = static_cast<unsigned long>(pstCmd->ulSerial);
    uint64_t ullFlag = 0;
    switch (eAction) {
    case QRV_ACT_SUCCESS:
        LPM_LOCK_SEND_LOG(KLS_LOG_DEBUG, "PR cmd good.opcode{0x%x} action{0x%x} cmd{%lu} disk{%u} tpg{%u} path{%u}.",
                          ucOp, ucSa, ulSerial, stIds.uiDisk, stIds.uiTpg, stIds.uiPath);
        if (ucOp == LPM_PR_OUT_OPCODE && ucSa == LPM_PR_OUT_RESERVE) {
            LPM_LOCK_SEND_LOG(KLS_LOG_INFO,
                              "Send PRout reserve cmd at disk{%u} tpg{%u} path{%u}, result is {LPM_PR_GOOD}.",
                              stIds.uiDisk, stIds.uiTpg, stIds.uiPath);
        }
        return LPM_PR_GOOD;
    case QRV_ACT_CMD_ERROR:
        // The SCSI status counts only when the driver delivered the command. Driver success with
        // status 0x18 is a conflict; the same 0x18 with another driver status is reported as a
        // command error.
        if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && pstCmd->stScsi.ucScsiStatus == SCSI_RESERVATION_CONFLICT) {
            LPM_LOCK_SEND_LOG(KLS_LOG_ERROR, "PR cmd conflict.opcode{0x%x} action{0x%x} cmd{%lu} disk{%u} tpg{%u} path{%u}",
                              ucOp, ucSa, ulSerial, stIds.uiDisk, stIds.uiTpg, stIds.uiPath);
            ullFlag = LPM_PR_CONFLICT;
        } else {
            LPM_LOCK_SEND_LOG(KLS_LOG_ERROR,
                              "PR cmd error, because cmd error.opcode{0x%x} action{0x%x} cmd{%lu} disk{%u} tpg{%u} path{%u}",
                              ucOp, ucSa, ulSerial, stIds.uiDisk, stIds.uiTpg, stIds.uiPath);
            ullFlag = LPM_PR_CMD_ERROR;
        }
        break;
    case QRV_ACT_FAILOVER_PATH:
    case QRV_ACT_FAILOVER_TPG:
        LPM_LOCK_SEND_LOG(KLS_LOG_ERROR,
                          "PR cmd fail because of array, but may be retry on another path. opcode{0x%x} action{0x%x} cmd{%lu} disk{%u} tpg{%u} path{%u}",
                          ucOp, ucSa, ulSerial, stIds.uiDisk, stIds.uiTpg, stIds.uiPath);
        ullFlag = LPM_PR_PATH_FAIL;
        break;
    case QRV_ACT_RETRY_NO_DEC:
    case QRV_ACT_RETRY_DEC:
    case QRV_ACT_BUSY_RETRY:
        // The same retry verdict splits by where the failure arose. If the driver succeeded, the
        // device answered and the path works, so the same path is tried again; otherwise another
        // path is the better choice.
        if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS) {
            ullFlag = LPM_PR_RETRY;
            LPM_LOCK_MERGED_LOG(pstCmd, "%s", "PR cmd fail, but may be retry on the same path.");
        } else {
            ullFlag = LPM_PR_PATH_FAIL;
            LPM_LOCK_MERGED_LOG(pstCmd, "%s", "PR cmd fail because of phba, but may be retry on another path.");
        }
        break;
    // The flag stays 0 for an unknown action. That has no retry bit, so the same path is not tried
    // again, and LastOfFirstClass counts it as OTHER.
    default:
        LPM_LOCK_SEND_LOG(KLS_LOG_ERROR,
                          "Unknown cmd action status {%u}, because cmd error.opcode{0x%x} action{0x%x} cmd{%lu} disk{%u} tpg{%u} path{%u}",
                          static_cast<uint32_t>(eAction), ucOp, ucSa, ulSerial, stIds.uiDisk, stIds.uiTpg,
                          stIds.uiPath);
        break;
    }
    LPM_LOCK_SEND_LOG(KLS_LOG_DEBUG,
                      "PR Status PRCmdFlag {%llx},ScsiStatus {%u},SenseKey {%u},Asc {%u},Ascq {%u},OSDriverStatus {%u},OSHostStatus {%u},TranId {%lu}",
                      static_cast<unsigned long long>(ullFlag), pstCmd->stScsi.ucScsiStatus,
                      pstCmd->stScsi.ucSenseKey, pstCmd->stScsi.ucAsc, pstCmd->stScsi.ucAscq,
                      pstCmd->ucOsDriverStatus, pstCmd->ucOsHostStatus, ulSerial);
    return ullFlag;
}

// Sends on the path already set in the command, up to LPM_PR_MAX_SAME_PATH_TRIES times with no
// pause of its own between tries. When the tries run out the caller receives LPM_PR_RETRY, which
// then means a failure of this path.
uint64_t LPM_LockBaseDispatchPRCmd(VLM_CMD_T *pstCmd)
{
    uint64_t ullFlag = 0;
    for (uint32_t i = 0; i < LPM_PR_MAX_SAME_PATH_TRIES; ++i) {
        // Both status fields are reset for each attempt, so that the result of an earlier try or
        // path cannot be read as the result of this one.
        pstCmd->ucDrvStatus = 0xFF;
        pstCmd->stScsi.ucScsiStatus = 0xFF;
        if (pstCmd->pstLpmCmd != nullptr) {
            pstCmd->pstLpmCmd->uiPathBind = LPM_PR_PATH_BIND;
        }
        pstCmd->ullStartTicks = 0;
        if (LPM_LockBaseSynchronousPRCmd(pstCmd) != MPI_RET_OK) {
            // No wait record could be created and nothing was sent. It is handled like a retryable
            // answer and uses up one of the tries.
            ullFlag = LPM_PR_RETRY;
        } else {
            ullFlag = LPM_LockBaseParsePRCmdStatus(pstCmd);
        }
        if ((ullFlag & LPM_PR_RETRY) == 0) {
            break;
        }
    }
    return ullFlag;
}

// The caller must hold the path during the call, as no reference is taken here. The path stays set
// in the command afterwards, unlike in the dispatches that look up their own paths.
uint64_t LPM_LockBaseDispatchPRCmdOnThePath(VLM_CMD_T *pstCmd, LPM_PATH_T *pstPath)
{
    SetPath(pstCmd, pstPath);
    const uint64_t ullFlag = LPM_LockBaseDispatchPRCmd(pstCmd);
    const CmdIds stIds = IdsOf(pstCmd);
    LPM_LOCK_SEND_LOG(KLS_LOG_INFO,
                      "Dispatching cmd is finished, PR flag is {%llx}. Disk{%u} tpg{%u} path{%u} cmd{%lu} opcode{0x%x}.",
                      static_cast<unsigned long long>(ullFlag), stIds.uiDisk, stIds.uiTpg, stIds.uiPath,
                      static_cast<unsigned long>(pstCmd->ulSerial), pstCmd->stScsi.aucCdb[0]);
    return ullFlag;
}

uint64_t LPM_LockBaseDispatchPRCmdForAnyOnePath(VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk)
{
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupAnyOneOfDisk(pstDisk, &stRef);
    if (pstPath == nullptr) {
        // Nothing is sent here, so the driver status must be set by hand for whoever completes the
        // command.
        pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        LPM_LOCK_SEND_LOG(KLS_LOG_WARN, "No path found at disk{%u}.", pstDisk->uiDiskId);
        return LPM_PR_NO_PATH;
    }
    SetPath(pstCmd, pstPath);
    const uint64_t ullFlag = LPM_LockBaseDispatchPRCmd(pstCmd);
    LPM_LOCK_SEND_LOG(KLS_LOG_INFO, "PR cmd flag is {%llx} at disk{%u} tpg{%u} path{%u}.",
                      static_cast<unsigned long long>(ullFlag), pstDisk->uiDiskId, pstPath->uiTpgId,
                      pstPath->uiPathId);
    // Given back after the log line above, which still reads the path's ids.
    LPM_INTF_PathDeference(pstPath, &stRef);
    // The command must not keep a pointer to a path whose reference has been returned.
    SetPath(pstCmd, nullptr);
    return ullFlag;
}

// Tries the active paths one after another until a flag in the stop mask appears. Without active
// paths it falls back to any one path of the disk. Returns plain LPM_PR_GOOD if some path
// succeeded, otherwise the flags of the tried paths combined. The allocation with GFP_KERNEL may
// sleep, so the caller must be allowed to.
uint64_t LPM_LockBaseDispatchPRCmdForAnyPath(VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk, uint64_t ullStopMask)
{
    auto **ppstPaths = static_cast<LPM_PATH_T **>(
        MPI_ZMemAlloc(LPM_PR_MAX_PATHS * sizeof(LPM_PATH_T *), kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        pstCmd->ucDrvStatus = VX_DRVRET_LPM_ERROR;
        LPM_LOCK_SEND_LOG(KLS_LOG_ERROR, "Alloc memory for all paths for disk {%u} fail.", pstDisk->uiDiskId);
        return LPM_PR_NO_RESOURCE;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    ActivePaths(pstDisk, ppstPaths, &uiCount, &stRef);
    if (uiCount == 0) {
        LPM_LOCK_SEND_LOG(KLS_LOG_DEBUG, "There is no active path of disk{%u}.", pstDisk->uiDiskId);
        // With a count of 0 no path was entered, so freeing the array is the whole cleanup before
        // the fallback.
        MPI_MemFree(ppstPaths, LPM_PR_MAX_PATHS * sizeof(LPM_PATH_T *));
        return LPM_LockBaseDispatchPRCmdForAnyOnePath(pstCmd, pstDisk);
    }
    // These two flags end the dispatch whatever the caller asks for. With a mask of 0 even
    // LPM_PR_GOOD does not stop it, and the command goes on to the next path.
    const uint64_t ullStop = ullStopMask | LPM_PR_FAIL | LPM_PR_CMD_ERROR;
    uint64_t ullAll = 0;
    bool bGood = false;
    bool bDispatching = true;
    // The loop runs to the end even after a stop, because the remaining paths were entered too and
    // must be given back; bDispatching only switches off the sending.
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_PATH_T *pstPath = ppstPaths[i];
        if (bDispatching) {
            SetPath(pstCmd, pstPath);
            const uint64_t ullFlag = LPM_LockBaseDispatchPRCmd(pstCmd);
            const CmdIds stIds = IdsOfPath(pstPath, pstDisk);
            LPM_LOCK_SEND_LOG(KLS_LOG_DEBUG, "PR cmd{%lu} flag is {%llx} at disk{%u} tpg{%u} path{%u}.",
                              static_cast<unsigned long>(pstCmd->ulSerial), static_cast<unsigned long long>(ullFlag),
                              stIds.uiDisk, stIds.uiTpg, stIds.uiPath);
            ullAll |= ullFlag;
            bGood = bGood || (ullFlag & LPM_PR_GOOD) != 0;
            if ((ullFlag & ullStop) != 0) {
                bDispatching = false;
            }
        }
        LPM_INTF_PathDeference(pstPath, &stRef);
        SetPath(pstCmd, nullptr);
    }
    MPI_MemFree(ppstPaths, LPM_PR_MAX_PATHS * sizeof(LPM_PATH_T *));
    // A success hides the failures of other paths: LPM_PR_PATH_FAIL followed by LPM_PR_GOOD
    // returns LPM_PR_GOOD alone. Without a success, a conflict on one path and a path failure on
    // another return both bits.
    return bGood ? LPM_PR_GOOD : ullAll;
}

// Sends on each active path without stopping at an error, and treats one success as success of the
// whole. The work takes two passes, because what to do with a failed path depends on whether
// another one succeeded.
uint64_t LPM_LockBaseDispatchPRCmdForAllPath(VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk)
{
    auto **ppstPaths = static_cast<LPM_PATH_T **>(
        MPI_ZMemAlloc(LPM_PR_MAX_PATHS * sizeof(LPM_PATH_T *), kh::GFP_KERNEL));
    auto *pullFlags = static_cast<uint64_t *>(MPI_ZMemAlloc(LPM_PR_MAX_PATHS * sizeof(uint64_t), kh::GFP_KERNEL));
    if (ppstPaths == nullptr || pullFlags == nullptr) {
        // Either allocation can fail alone, so each array is checked and freed separately, with
        // the size it was allocated with.
        if (ppstPaths != nullptr) {
            MPI_MemFree(ppstPaths, LPM_PR_MAX_PATHS * sizeof(LPM_PATH_T *));
        }
        if (pullFlags != nullptr) {
            MPI_MemFree(pullFlags, LPM_PR_MAX_PATHS * sizeof(uint64_t));
        }
        pstCmd->ucDrvStatus = VX_DRVRET_LPM_ERROR;
        LPM_LOCK_SEND_LOG(KLS_LOG_ERROR, "Alloc memory for all paths of disk{%u} fail.", pstDisk->uiDiskId);
        return LPM_PR_NO_RESOURCE;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    ActivePaths(pstDisk, ppstPaths, &uiCount, &stRef);
    uint64_t ullResult = 0;
    if (uiCount == 0) {
        LPM_LOCK_SEND_LOG(KLS_LOG_WARN, "There is no active path of disk{%u}.", pstDisk->uiDiskId);
        // A fallback dispatch manages its own path, so no reference is owed here and only the two
        // arrays are left to free.
        ullResult = LPM_LockBaseDispatchPRCmdForAnyOnePath(pstCmd, pstDisk);
    } else {
        uint32_t uiGood = 0;
        for (uint32_t i = 0; i < uiCount; ++i) {
            SetPath(pstCmd, ppstPaths[i]);
            pullFlags[i] = LPM_LockBaseDispatchPRCmd(pstCmd);
            const CmdIds stIds = IdsOfPath(ppstPaths[i], pstDisk);
            LPM_LOCK_SEND_LOG(KLS_LOG_DEBUG, "PR cmd{%lu} flag is {%llx} at disk{%u} tpg{%u} path{%u}.",
                              static_cast<unsigned long>(pstCmd->ulSerial),
                              static_cast<unsigned long long>(pullFlags[i]), stIds.uiDisk, stIds.uiTpg,
                              stIds.uiPath);
            // Clears the pointer only. The reference is kept until the second pass, which still
            // needs the path to change its state.
            SetPath(pstCmd, nullptr);
            uiGood += (pullFlags[i] & LPM_PR_GOOD) != 0 ? 1 : 0;
        }
        // Path states change only when some path succeeded. If none did, the failure may concern
        // the command or the disk as a whole, and failing each path would leave the disk without
        // active ones.
        if (uiGood != 0) {
            // A path the registration missed is registered again when it comes back.
            for (uint32_t i = 0; i < uiCount; ++i) {
                LPM_PATH_T *pstPath = ppstPaths[i];
                // LPM_PR_RETRY in this place means that the tries on the path ran out. A path
                // whose only flag is LPM_PR_CMD_ERROR or LPM_PR_CONFLICT keeps its state.
                if ((pullFlags[i] & (LPM_PR_FAIL | LPM_PR_PATH_FAIL | LPM_PR_RETRY)) != 0) {
                    // Read before the change, since the log line reports both the old and the new
                    // state.
                    const uint32_t uiOld = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
                    (void)LPM_INTF_PathSetState(pstPath, LPM_PATH_STATE_FAILED, 0);
                    LPM_LOCK_SEND_LOG(KLS_LOG_INFO,
                                      "PROut cmd fail and set path status from {%s} to {%s}.disk{%u} tpg{%u} path{%u}.",
                                      LPM_GetPathStateName(uiOld), LPM_GetPathStateName(LPM_PATH_STATE_FAILED),
                                      pstDisk->uiDiskId, pstPath->uiTpgId, pstPath->uiPathId);
                }
                // Outside the condition: successful paths were entered as well and must be given
                // back.
                LPM_INTF_PathDeference(pstPath, &stRef);
            }
            ullResult = LPM_PR_GOOD;
        } else {
            for (uint32_t i = 0; i < uiCount; ++i) {
                if (ppstPaths[i] == nullptr) {
                    LPM_LOCK_SEND_LOG(KLS_LOG_ERROR, "The path{%u} of disk{%u} is null.", i, pstDisk->uiDiskId);
                } else {
                    LPM_INTF_PathDeference(ppstPaths[i], &stRef);
                }
                LPM_LOCK_SEND_LOG(KLS_LOG_DEBUG, "ullPRCmdFlag[%u] is {%llx}", i,
                                  static_cast<unsigned long long>(pullFlags[i]));
            }
            ullResult = LastOfFirstClass(pullFlags, uiCount);
        }
    }
    MPI_MemFree(ppstPaths, LPM_PR_MAX_PATHS * sizeof(LPM_PATH_T *));
    MPI_MemFree(pullFlags, LPM_PR_MAX_PATHS * sizeof(uint64_t));
    return ullResult;
}
