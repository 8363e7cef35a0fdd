// Path states: the one setter with its log lines and key events, the small state routines other
// parts call by name, the texts of iSCSI names in events, the all-paths-failed check and the two
// path probing tasks.
#include <cstdio>
#include <cstring>

#include "lpm_path_release.h"
#include "kls_log.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lbs.h"
#include "lpm_holdon.h"
#include "lpm_ping.h"
#include "lpm_ping_probe.h"
#include "lpm_reliab.h"
#include "vds_driver.h"
#include "lpm_ping_done.h"

// Changes path states and carries out what follows from a change. LPM_INTF_PathSetState swaps the
// state and writes log lines and events under stPathLock, then, with the lock released, reports a
// LUN whose paths all failed, has load balancing choose again and arms the redundancy check. The
// probing tasks move a path from active to checking through the same setter, and such moves are
// filtered out so that a routine probe causes no events or new selection. Once a path is in the
// removing state, the setter no longer changes it.
#define LPM_PATH_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 54, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
// Every event is logged at info level; its own severity is the first bracketed number in the text.
#define LPM_EVENT_LOG(fmt, ...) \
    KLS_LOG(KLS_MOD_EVENT, 54, KLS_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

// Indexed by state minus QRV_PATH_STATE_MIN, so the order must match the state values. A new state
// needs its text here too: the array would otherwise grow with a null pointer that log lines pass
// to %s.
const char *const g_lpmPathStateList[QRV_PATH_STATE_MAX - QRV_PATH_STATE_MIN] = {
    "QRV_PATH_STATE_MIN",  "QRV_PATH_INIT",   "QRV_PATH_REMOVING",
    "QRV_PATH_ACTIVE",     "QRV_PATH_ACTIVE_CHECKING", "QRV_PATH_TIMEDOUT",
    "QRV_PATH_DISABLE",    "QRV_PATH_FAILED", "QRV_PATH_FAILED_CHECKING",
};

namespace {

constexpr uint32_t LPM_DEBUG_MASK_PROBE = 16;

// True for the start of a probe and for its return to the state it came from. A probe that changes
// the verdict, such as FAILED_CHECKING to ACTIVE, is not a toggle and gets the full treatment.
bool IsProbeToggle(uint32_t uiOld, uint32_t uiNew)
{
    return (uiOld == QRV_PATH_ACTIVE && uiNew == QRV_PATH_ACTIVE_CHECKING) ||
           (uiOld == QRV_PATH_ACTIVE_CHECKING && uiNew == QRV_PATH_ACTIVE) ||
           (uiOld == QRV_PATH_FAILED && uiNew == QRV_PATH_FAILED_CHECKING) ||
           (uiOld == QRV_PATH_FAILED_CHECKING && uiNew == QRV_PATH_FAILED);
}

// A path reaches its disk through its target port group, so a path without a group has no disk;
// callers must handle null.
LPM_DISK_T *PathDisk(const LPM_PATH_T *pstPath)
{
    return pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
}

// The "becomes failed" or "becomes normal" event of a path; written under the path lock.
void PathStateEvent(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk, bool bFailed)
{
    const uint32_t uiLevel = bFailed ? LPM_EVENT_LEVEL_FAILED : LPM_EVENT_LEVEL_NORMAL;
    const uint32_t uiNumber = bFailed ? LPM_EVENT_PATH_FAILED : LPM_EVENT_PATH_NORMAL;
    const char *pcWord = bFailed ? "failed" : "normal";
    // The serial, the time and the queueing of the event in one order with the other events.
    const KLS_EVENT_ORDER_T stEventOrder(KLS_MOD_EVENT);
    const auto ulTran = static_cast<unsigned long>(KLS_GetEventLogTranNum());
    // For iSCSI the names are partly masked and the initiator's IP and the host and target ids are
    // added; other port types print their names as stored.
    if (pstPath->ucPathPortType == LPM_PORT_TYPE_ISCSI) {
        char szIni[LPM_PATH_PORT_NAME_LEN + 1];
        char szTgt[LPM_PATH_PORT_NAME_LEN + 1];
        char szIp[LPM_IP_TEXT_LEN];
        // The size passed is one less than the buffer, and the result is terminated within it. A
        // name that fills all LPM_PATH_PORT_NAME_LEN characters appears as empty text in the
        // event.
        LPM_ConvertPortStrToSecure(szIni, LPM_PATH_PORT_NAME_LEN, pstPath->szInitiatorWWN,
                                   pstPath->ucPathPortType);
        LPM_ConvertPortStrToSecure(szTgt, LPM_PATH_PORT_NAME_LEN, pstPath->szTargetWWN,
                                   pstPath->ucPathPortType);
        LPM_GetIPfromInitiatorWwn(pstPath->szInitiatorWWN, szIp, sizeof(szIp));
        LPM_EVENT_LOG("[%u][%.20s][%u][%lu]A path {%u} becomes %s: Initiator WWN {%.223s::%s::%u}, "
                      "Target WWN {%.223s::%u}, LUN name {%s}.",
                      uiLevel, pstDisk->aucArraySn, uiNumber, ulTran, pstPath->uiPathId, pcWord,
                      szIni, szIp, pstPath->uiHostId, szTgt, pstPath->uiTgtId, pstDisk->szDiskAlias);
        return;
    }
    // The precision limits how far each name is read, so these fields need no terminating NUL
    // within the limit.
    LPM_EVENT_LOG("[%u][%.20s][%u][%lu]A path {%u} becomes %s: Initiator WWN {%.225s}, "
                  "Target WWN {%.225s}, LUN name {%s}.",
                  uiLevel, pstDisk->aucArraySn, uiNumber, ulTran, pstPath->uiPathId, pcWord,
                  pstPath->szInitiatorWWN, pstPath->szTargetWWN, pstDisk->szDiskAlias);
}

// The state-change lines of one change; under the path lock.
void LPM_PathSetStatusSubRoutine(LPM_PATH_T *pstPath, uint32_t uiNew, uint8_t ucFlag,
                                 uint32_t uiOld)
{
    // Only flag 1 gives info lines and events; with other values the change leaves just a debug
    // line.
    if (ucFlag != 1) {
        LPM_PATH_LOG(KLS_LOG_DEBUG,
                     "Logic path state becomes {%s} from {%s},PathId {%u}, SN is{%s}.",
                     LPM_GetPathStateName(uiNew), LPM_GetPathStateName(uiOld), pstPath->uiPathId,
                     pstPath->aucSn);
        return;
    }
    // The first state after attaching is no change worth reporting, so a new path does not raise a
    // "becomes normal" event.
    if (uiOld == QRV_PATH_INIT) {
        return;
    }
    LPM_PATH_LOG(KLS_LOG_INFO, "Logic path state becomes {%s} from {%s},PathId {%u}, SN is{%s}.",
                 LPM_GetPathStateName(uiNew), LPM_GetPathStateName(uiOld), pstPath->uiPathId,
                 pstPath->aucSn);
    LPM_DISK_T *pstDisk = PathDisk(pstPath);
    if (pstDisk == nullptr) {
        return;
    }
    // Events exist for just two targets. A change to DISABLE or REMOVING, for example, ends with
    // the info line above.
    if (uiNew == QRV_PATH_FAILED) {
        PathStateEvent(pstPath, pstDisk, true);
    } else if (uiNew == QRV_PATH_ACTIVE) {
        PathStateEvent(pstPath, pstDisk, false);
    }
}

// Must be called without stPathLock, as it leads to the array list, disk and port group locks. It
// works with the old and new state of the one change and does not read the state again.
void LPM_UpdatePath(LPM_PATH_T *pstPath, uint32_t uiNew, uint8_t ucFlag, uint32_t uiOld)
{
    if (uiOld == uiNew || IsProbeToggle(uiOld, uiNew)) {
        return;
    }
    // The all-failed check comes before the new selection and is left out for changes made without
    // flag 1, while the selection runs for both.
    if (uiNew == QRV_PATH_FAILED && ucFlag == 1) {
        LPM_PrintAllPathFailed(pstPath->pstTpg);
    }
    LPM_DISK_T *pstDisk = PathDisk(pstPath);
    if (pstDisk != nullptr) {
        INTF_LPM_LbSelectOptimalPathSet(pstDisk, 1, ucFlag);
    }
}

// Vendor page C0 (extended inquiry) through the path's driver.
MPI_RESULT_E LPM_VdsPathExtInquiry(LPM_PATH_T *pstPath)
{
    // A driver without this operation is a failure here, unlike the cluster operation below.
    if (pstPath == nullptr || pstPath->pstVendorDriver == nullptr ||
        pstPath->pstVendorDriver->ReportPathSundryInfo == nullptr) {
        return MPI_RET_FAIL;
    }
    return pstPath->pstVendorDriver->ReportPathSundryInfo(pstPath);
}

// The cluster handling of a new path; a driver without it has nothing to do.
MPI_RESULT_E LPM_VdsPathClusterNewPath(LPM_PATH_T *pstPath)
{
    // Answers OK when there is no handler, which lets LPM_INTF_PathBeEnableProcess go on and
    // activate the path.
    if (pstPath == nullptr || pstPath->pstVendorDriver == nullptr ||
        pstPath->pstVendorDriver->HandleClusterForNewPath == nullptr) {
        return MPI_RET_OK;
    }
    return pstPath->pstVendorDriver->HandleClusterForNewPath(pstPath);
}

}  // namespace

// The bounds check also rejects QRV_PATH_STATE_MIN itself, although the table has a text for it;
// both ends of the range are markers and not states.
const char *LPM_GetPathStateName(uint32_t uiState)
{
    if (uiState <= QRV_PATH_STATE_MIN || uiState >= QRV_PATH_STATE_MAX) {
        return "unknown path state";
    }
    return g_lpmPathStateList[uiState - QRV_PATH_STATE_MIN];
}

// An atomic read that needs no lock. Without stPathLock the state may change right after, so code
// that decides and then writes has to hold the lock.
uint32_t LPM_PathGetState(const LPM_PATH_T *pstPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
}

// A path under a check still counts as good, so a running probe does not take it out of use.
bool LPM_PathStateIsGood(uint32_t uiState)
{
    return uiState == QRV_PATH_ACTIVE || uiState == QRV_PATH_ACTIVE_CHECKING;
}

// Arms the redundancy check when the number of usable paths may have changed. The start of a probe
// needs no test of its own, because the checking states are not among the targets below.
void LPM_ExecuteLunPathNotRedundantCheckByState(uint32_t uiOld, uint32_t uiNew)
{
    if ((uiOld == QRV_PATH_ACTIVE_CHECKING && uiNew == QRV_PATH_ACTIVE) ||
        (uiOld == QRV_PATH_FAILED_CHECKING && uiNew == QRV_PATH_FAILED) || uiOld == uiNew) {
        return;
    }
    if (uiNew == QRV_PATH_REMOVING || uiNew == QRV_PATH_ACTIVE || uiNew == QRV_PATH_DISABLE ||
        uiNew == QRV_PATH_FAILED) {
        (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_REDUNDANCY, LPM_REDUNDANCY_CHECK_DELAY_MS);
    }
}

// The old state is read and replaced in one hold of stPathLock, so two setters cannot both act on
// the same old state. The caller must not hold that lock.
MPI_RESULT_E LPM_INTF_PathSetState(LPM_PATH_T *pstPath, uint32_t uiState, uint8_t ucFlag)
{
    if (pstPath == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_SpinLockEnter(&pstPath->stPathLock);
    const uint32_t uiOld = LPM_PathGetState(pstPath);
    // Removing is final: a late probe result or failure must not bring the path back. The caller
    // still gets MPI_RET_OK, so that result does not prove the state was taken.
    if (uiOld == QRV_PATH_REMOVING) {
        MPI_SpinLockLeave(&pstPath->stPathLock);
        return MPI_RET_OK;
    }
    MPI_AtomicSet(&pstPath->stPathState, static_cast<int32_t>(uiState));
    if (uiOld != uiState && !IsProbeToggle(uiOld, uiState)) {
        LPM_PathSetStatusSubRoutine(pstPath, uiState, ucFlag, uiOld);
        // Statistics are cleared only when the path crosses between good and not good. INIT to
        // ACTIVE crosses and clears them; FAILED to DISABLE does not.
        if (LPM_PathStateIsGood(uiOld) != LPM_PathStateIsGood(uiState)) {
            LPM_INTF_ReliabilityPathStateDataClear(pstPath);
        }
    }
    MPI_SpinLockLeave(&pstPath->stPathLock);
    // These steps wait until stPathLock is released, since LPM_PrintAllPathFailed takes the array
    // list and disk locks, which must not be taken inside a path's spin lock.
    LPM_UpdatePath(pstPath, uiState, ucFlag, uiOld);
    LPM_ExecuteLunPathNotRedundantCheckByState(uiOld, uiState);
    return MPI_RET_OK;
}

void LPM_INTF_PathSetLunState(LPM_PATH_T *pstPath, uint32_t uiLunState)
{
    if (pstPath == nullptr) {
        return;
    }
    // The same lock covers the read of LUN state and path state together in
    // LPM_PingIsDetectLunFaultLogicPath.
    MPI_SpinLockEnter(&pstPath->stPathLock);
    MPI_AtomicSet(&pstPath->stLunState, static_cast<int32_t>(uiLunState));
    MPI_SpinLockLeave(&pstPath->stPathLock);
}

// Takes back a started check by writing the state directly. The setter's follow-up steps are not
// missed, as both moves are probe toggles that it would ignore. Paths in other states stay as they
// are.
void LPM_INTF_RevertPathState(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&pstPath->stPathLock);
    const uint32_t uiState = LPM_PathGetState(pstPath);
    if (uiState == QRV_PATH_ACTIVE_CHECKING) {
        MPI_AtomicSet(&pstPath->stPathState, QRV_PATH_ACTIVE);
    } else if (uiState == QRV_PATH_FAILED_CHECKING) {
        MPI_AtomicSet(&pstPath->stPathState, QRV_PATH_FAILED);
    }
    MPI_SpinLockLeave(&pstPath->stPathLock);
}

// pArg points to the uint32_t state to set, and the change is reported as with flag 1. The
// setter's result is dropped, so an iteration that stops at the first error goes on to the next
// path.
MPI_RESULT_E LPM_INTF_PathSyncFailed(LPM_PATH_T *pstPath, void *pArg)
{
    if (pstPath == nullptr || pArg == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    (void)LPM_INTF_PathSetState(pstPath, *static_cast<const uint32_t *>(pArg), 1);
    // A second hold of the lock, because the setter above enters and leaves stPathLock itself.
    MPI_SpinLockEnter(&pstPath->stPathLock);
    pstPath->stLunFaultState = 1;
    MPI_SpinLockLeave(&pstPath->stPathLock);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_PathSyncLinkdown(LPM_PATH_T *pstPath, void *pArg)
{
    if (pstPath == nullptr || pArg == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    const auto *pstRec = static_cast<const LPM_LINKDOWN_SYNC_T *>(pArg);
    MPI_SpinLockEnter(&pstPath->stPathLock);
    // A logical path's uiPathId is the id of the physical path under it, so this picks the disk's
    // path over the link in question. Other paths are left alone and also return OK, which keeps
    // an iteration going.
    if (pstPath->uiPathId == pstRec->uiPhyPathId) {
        pstPath->bLinkDownFlag = pstRec->ucLinkDown;
    }
    MPI_SpinLockLeave(&pstPath->stPathLock);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_PathDetectSpecialFlag(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pArg;
    // Nothing is asked over paths the module is letting go of.
    if (pstPath != nullptr && LPM_PathStateIsGood(LPM_PathGetState(pstPath)) &&
        LPM_INTF_IsReleasingAllPaths() == 0) {
        (void)LPM_VdsPathExtInquiry(pstPath);
    }
    return MPI_RET_OK;
}

// Takes a freshly attached path into use, or marks it failed when the cluster handling fails. Both
// ends return MPI_RET_OK, because the attach itself stands; the caller has to read the state to
// learn which one happened.
MPI_RESULT_E LPM_INTF_PathBeEnableProcess(LPM_PATH_T *pstPath, uint8_t ucFlag)
{
    if (pstPath == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    if (LPM_VdsPathClusterNewPath(pstPath) == MPI_RET_OK) {
        // Only a path still in INIT is activated, so a state set in the meantime, such as FAILED,
        // is not overwritten.
        if (LPM_PathGetState(pstPath) == QRV_PATH_INIT) {
            (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_ACTIVE, ucFlag);
        }
        LPM_DISK_T *pstDisk = PathDisk(pstPath);
        // The state is read again after the setter, so hold-on hears of the path only if it is
        // usable now.
        if (LPM_PathStateIsGood(LPM_PathGetState(pstPath)) && pstDisk != nullptr) {
            LPM_INTF_HoldOnPathAttach(pstDisk);
        }
        return MPI_RET_OK;
    }
    (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_FAILED, ucFlag);
    LPM_PATH_LOG(KLS_LOG_WARN, "Attach path {0x%p} succeed but set the path status as {%s}.",
                 static_cast<void *>(pstPath), "QRV_PATH_FAILED");
    return MPI_RET_OK;
}

uint8_t LPM_INTF_PathIsAvailable(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        return 0;
    }
    // Needs both a good state and the enable mark; an active path that was switched off is not
    // available. Null gives 0.
    return (LPM_PathStateIsGood(LPM_PathGetState(pstPath)) && pstPath->bIsPathEnable != 0) ? 1 : 0;
}

uint8_t INTF_LPM_PathCanSelectForInbandCommand(LPM_PATH_T *pstPath)
{
    (void)pstPath;
    return 1;
}

// ---- texts of port names ----------------------------------------------------------------------------

// The name is measured within uiSize characters only: a logical path's name is followed by the
// IP bytes, not necessarily by a NUL.
void LPM_ConvertPortStrToSecure(char *pcOut, uint32_t uiSize, const char *pcWwn, uint8_t ucPortType)
{
    if (pcOut == nullptr || pcWwn == nullptr || uiSize == 0) {
        return;
    }
    std::memset(pcOut, 0, uiSize);
    // A name without a NUL within uiSize gives empty output and not a cut one.
    const size_t ulLen = strnlen(pcWwn, uiSize);
    if (ulLen >= uiSize) {
        return;
    }
    std::memcpy(pcOut, pcWwn, ulLen);
    if (ucPortType != LPM_PORT_TYPE_ISCSI || ulLen == 0) {
        return;
    }
    // Masks the first fifth of an iSCSI name, at least one character: 20 characters start with 4
    // stars, 9 with 1 and 3 with 1. The length stays the same.
    const size_t ulMask = ulLen < 5 ? 1 : ulLen / 5;
    std::memset(pcOut, '*', ulMask);
}

// The IP bytes lie right behind the LPM_PATH_PORT_NAME_LEN characters of the name, so pcWwn must
// point to a complete path name field; a plain string is too short for the read.
void LPM_GetIPfromInitiatorWwn(const char *pcWwn, char *pcOut, uint32_t uiSize)
{
    if (pcWwn == nullptr || pcOut == nullptr || uiSize == 0) {
        return;
    }
    std::memset(pcOut, 0, uiSize);
    const auto *pucIp = reinterpret_cast<const uint8_t *>(pcWwn + LPM_PATH_PORT_NAME_LEN);
    bool bV6 = false;
    // The address counts as IPv4 when all bytes after the first four are zero.
    for (uint32_t i = 4; i < LPM_PORT_IP_LEN; ++i) {
        bV6 = bV6 || pucIp[i] != 0;
    }
    size_t ulUsed = 0;
    const uint32_t uiGroups = bV6 ? 8 : 4;
    // Each group is written with its separator: bytes 10, 0, 0, 5 give "10.0.0.5." and bytes 0x20,
    // 0x01 give "2001:". Zero groups are written out as "0:" without shortening. snprintf returns
    // the full length even when it cuts, so ulUsed can pass uiSize; the loop condition then ends
    // the loop before the subtraction could wrap.
    for (uint32_t i = 0; i < uiGroups && ulUsed < uiSize; ++i) {
        int iLen = bV6 ? std::snprintf(pcOut + ulUsed, uiSize - ulUsed, "%X:",
                                       (static_cast<unsigned>(pucIp[2 * i]) << 8) | pucIp[2 * i + 1])
                       : std::snprintf(pcOut + ulUsed, uiSize - ulUsed, "%u.",
                                       static_cast<unsigned>(pucIp[i]));
        if (iLen < 0) {
            break;
        }
        ulUsed += static_cast<size_t>(iLen);
    }
    const size_t ulLen = strnlen(pcOut, uiSize);
    if (ulLen > 0 && ulLen < uiSize) {
        pcOut[ulLen - 1] = '\0';
    }
}

// ---- all paths of a LUN failed ------------------------------------------------------------------------

void LPM_PrintAllPathFailed(LPM_TPG_T *pstTpg)
{
    if (pstTpg == nullptr || pstTpg->pstDisk == nullptr) {
        return;
    }
    LPM_DISK_T *pstDisk = pstTpg->pstDisk;
    LPM_ReadLockForArraysListRwLock();
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    uint32_t uiExplained = 0;
    bool bAllFailed = true;
    for (USI_LIST_T *t = pstDisk->stTpgList.pstNext; bAllFailed && t != &pstDisk->stTpgList;
         t = t->pstNext) {
        auto *pstOneTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
        MPI_SpinLockEnter(&pstOneTpg->stTpgLock);
        for (USI_LIST_T *p = pstOneTpg->stPathList.pstNext; p != &pstOneTpg->stPathList;
             p = p->pstNext) {
            auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
            const bool bEntered = MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) != 0;
            if (!bEntered) {
                LPM_PATH_LOG(KLS_LOG_WARN, "Acquire RemoveLock failed.");
            }
            // Any other state ends the check, FAILED_CHECKING included: while a failed path is
            // being probed, the LUN is not reported.
            bool bStop = LPM_PathGetState(pstPath) != QRV_PATH_FAILED;
            if (!bStop) {
                MPI_REF_T stRef{};
                // In this file this lookup runs only with the array list read lock held. A path
                // whose physical path is not found also stops the check.
                LPM_PHYPATH_T *pstPhy = INTF_LPM_PhyPathLookupByIdWithoutLock(pstPath->uiPathId, &stRef);
                if (pstPhy == nullptr) {
                    bStop = true;
                } else {
                    if (pstPhy->uiPhyPathState == LPM_PHYPATH_STATUS_FAILED) {
                        ++uiExplained;
                    }
                    LPM_PhyPathDeference(pstPhy, &stRef);
                }
            }
            if (bEntered) {
                MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
            }
            // The break leaves only the inner loop, so the port group lock is still released
            // below; bAllFailed then ends the outer loop.
            if (bStop) {
                bAllFailed = false;
                break;
            }
        }
        MPI_SpinLockLeave(&pstOneTpg->stTpgLock);
    }
    // With 4 failed paths, 4 failed physical paths give 4 == 4 and no event, while 3 give an
    // event. A disk without paths compares 0 with 0 and stays silent.
    if (bAllFailed && uiExplained != pstDisk->uiNumOfPaths) {
        LPM_EVENT_LOG("[%u][%.20s][%u][%lu]All paths for LUN are failed: LUN name {%s}, Host Lun ID {%llu}.",
                      LPM_EVENT_LEVEL_ALL_FAILED, pstDisk->aucArraySn, LPM_EVENT_LUN_ALL_FAILED,
                      static_cast<unsigned long>(KLS_GetEventLogTranNum()), pstDisk->szDiskAlias,
                      static_cast<unsigned long long>(pstDisk->ullPLunId));
    }
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    LPM_UnLockForArraysListRwLock();
}

// ---- probing tasks -------------------------------------------------------------------------------------

uint8_t LPM_PingIsDetectActiveLogicPath(LPM_PATH_T *pstPath)
{
    if (LPM_PathGetState(pstPath) != QRV_PATH_ACTIVE || pstPath->bIsPathEnable == 0) {
        pstPath->bIfHaveActiveIO = 0;
        return 0;
    }
    if (pstPath->bIfHaveActiveIO == 0) {
        return 1;
    }
    pstPath->bIfHaveActiveIO = 0;
    return MPI_AtomicRead(&pstPath->stPathIoState) != QRV_PATH_IO_NORMAL ? 1 : 0;
}

// The state changes before the command is sent, so a completion that runs during LPM_PingPath
// already finds the path in the checking state.
int32_t LPM_PingDetectActiveLogicPath(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr || LPM_PingIsDetectActiveLogicPath(pstPath) == 0) {
        return LPM_PING_DONE;
    }
    (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_ACTIVE_CHECKING, 1);
    if (LPM_PingPath(pstPath, LPM_PingActiveLogicPathDone) != MPI_RET_OK) {
        // Without a command no completion will end the check, so the path goes back to ACTIVE
        // here. That is a probe toggle and stays silent, and a path that is being removed keeps
        // its state.
        LPM_DISK_T *pstDisk = PathDisk(pstPath);
        LPM_PATH_LOG(KLS_LOG_WARN, "Sending test unit ready cmd fail : disk {%u},tpg {%u}, path {%u}.",
                     pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID, pstPath->uiTpgId,
                     pstPath->uiPathId);
        (void)LPM_INTF_PathSetState(pstPath, QRV_PATH_ACTIVE, 1);
    }
    // The mark was already cleared by the test above; this drops one set while the probe was being
    // sent.
    pstPath->bIfHaveActiveIO = 0;
    return LPM_PING_DONE;
}

uint8_t LPM_PingIsDetectLunFaultLogicPath(LPM_PATH_T *pstPath)
{
    // The three values are copied in one hold so that they belong together; the lock is released
    // before the array list lock is taken further down.
    MPI_SpinLockEnter(&pstPath->stPathLock);
    const uint32_t uiLunState = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stLunState));
    const uint32_t uiState = LPM_PathGetState(pstPath);
    const uint8_t ucWwnInconsistent = pstPath->bWwnInconsistent;
    MPI_SpinLockLeave(&pstPath->stPathLock);
    if (uiState != QRV_PATH_FAILED && uiState != QRV_PATH_FAILED_CHECKING) {
        return 0;
    }
    // A LUN fault or the bForTwinSiteNopath mark allows a probe even in FAILED_CHECKING. Without
    // them only FAILED passes, and then only if the physical path is active.
    if (uiLunState == QRV_PATH_LUN_STATE_FAULT && ucWwnInconsistent != 1) {
        return 1;
    }
    if (pstPath->bForTwinSiteNopath != 0) {
        return 1;
    }
    if (uiState != QRV_PATH_FAILED) {
        return 0;
    }
    uint8_t ucWorking = 0;
    LPM_ReadLockForArraysListRwLock();
    MPI_REF_T stRef{};
    // Covers a path that failed although its physical path works. If the physical path is not
    // found or not active, the answer stays 0 and no probe is sent over it.
    LPM_PHYPATH_T *pstPhy = INTF_LPM_PhyPathLookupByIdWithoutLock(pstPath->uiPathId, &stRef);
    if (pstPhy != nullptr) {
        ucWorking = pstPhy->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE ? 1 : 0;
        LPM_PhyPathDeference(pstPhy, &stRef);
    }
    LPM_UnLockForArraysListRwLock();
    return ucWorking;
}

int32_t LPM_PingDetectLunFaultLogicPath(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr || LPM_PingIsDetectLunFaultLogicPath(pstPath) == 0) {
        return LPM_PING_DONE;
    }
    LPM_DISK_T *pstDisk = PathDisk(pstPath);
    LPM_PATH_LOG(LPM_DEBUG_MASK_PROBE, "disk{%u} path{%u} is failed for lun fault, start tur",
                 pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID, pstPath->uiPathId);
    // The result is not used: the task always returns LPM_PING_DONE, so a path still failed is
    // judged anew when the task next reaches it.
    LPM_ValidatePath(pstPath);
    return LPM_PING_DONE;
}
