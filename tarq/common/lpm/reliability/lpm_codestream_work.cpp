// One link-test work: choose and hold a good logic path of the physical path, run rounds of send
// and receive code stream on it, judge each command (ending timeout checking), handle a failed
// round, and end the test successfully once it has lasted long enough.
#include "kls_log.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_cmd.h"
#include "lpm_codestream.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_reliab.h"
#include "lpm_tpg.h"
#include "lpm_disk.h"
#include "mpi_time.h"
#include "vds_driver.h"
#include "vds_scsi_builders.h"
#include "vlm_cmd.h"

// Runs one queued link test from LPM_ReliabilityCSDetectWorkRoutine, which passes the physical
// path to LPM_ReliabilityCSDoDetect. That takes a logic path, repeats rounds of a send and a
// receive command, and leaves early through LPM_ReliabilityCSDetectFailDone when a round fails, or
// finishes in LPM_ReliabilityLinkErrorPhyPathRecover, which decides whether the test has lasted
// long enough. Test state on the physical path outlives a single work, so a test normally spans
// many works. Where both locks are needed, the arrays list lock is taken before the CS lock, and
// commands are sent with neither held.
#define LPM_CS_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_CS_FILE_NO, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
#define LPM_CS_EVENT(fmt, ...) \
    KLS_LOG(KLS_MOD_EVENT, LPM_CS_FILE_NO, KLS_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_CS_TRACE = 16;
constexpr uint32_t LPM_AUTO_LEAST_TIME_DEFAULT = 30;
constexpr MPI_RESULT_E LPM_CS_TIMEOUT = static_cast<MPI_RESULT_E>(1036);
// Not a failure for LPM_ReliabilityCSDoOneDetect: the round ends early, is not counted as a
// success, and the test goes on.
constexpr MPI_RESULT_E LPM_CS_UNIT_ATTENTION = static_cast<MPI_RESULT_E>(1025);
// Says that a path stays in timeout checking after a command; LPM_ReliabilityCodeStreamIoDone
// turns it into MPI_RET_OK.
constexpr MPI_RESULT_E LPM_CS_NO_DECISION = static_cast<MPI_RESULT_E>(1058);
constexpr uint8_t LPM_PORT_ISCSI = 3;
constexpr uint32_t LPM_IP_LEN = 41;
constexpr uint32_t LPM_SECURE_LEN = 256;

uint32_t Get(const MPI_ATOMIC_T *pstAtomic)
{
    return static_cast<uint32_t>(MPI_AtomicRead(pstAtomic));
}

void Set(MPI_ATOMIC_T *pstAtomic, uint32_t uiValue)
{
    MPI_AtomicSet(pstAtomic, static_cast<int32_t>(uiValue));
}

// Gives back one remove-lock entry of a logic path, either the one behind pstLgcPathForCheck or
// the one a work took with EnterPath.
void GiveBackPath(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef{};
    LPM_INTF_PathDeference(pstPath, &stRef);
}

// False means that the path is being removed and must not be used; after true the caller owes one
// GiveBackPath.
bool EnterPath(LPM_PATH_T *pstPath)
{
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        return false;
    }
    MPI_REF_T stRef{};
    MPI_Ref_GetItem(&stRef);
    return true;
}

// This order is the rule for every place that holds both locks; taking them the other way round
// could deadlock against it.
void LockBoth()
{
    LPM_WriteLockForArraysListRwLock();
    LPM_WriteLockForCSRwLock();
}

void UnlockBoth()
{
    LPM_UnLockForCSRwLock();
    LPM_UnLockForArraysListRwLock();
}

int64_t NowDiffMs(const MPI_TIME_T &stStart)
{
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    return LPM_ReliabilityCSTimeDiff(&stNow, &stStart);
}

// "Physical path becomes ..." key event in its WWN or iSCSI form (arrays list lock held).
void PhyPathEvent(LPM_PHYPATH_T *pstPhyPath, uint32_t uiLevel, uint32_t uiType, const char *pcWhat)
{
    // Without an array there is no serial number to report, so no event is written.
    LPM_ARRAY_T *pstArray = pstPhyPath->pstArray;
    if (pstArray == nullptr) {
        return;
    }
    // The serial, the time and the queueing of the event in one order with the other events.
    const KLS_EVENT_ORDER_T stEventOrder(KLS_MOD_EVENT);
    const auto ulTran = static_cast<unsigned long>(KLS_GetEventLogTranNum());
    if (pstPhyPath->ucPhyPathPortType == LPM_PORT_ISCSI) {
        char szIni[LPM_SECURE_LEN];
        char szTgt[LPM_SECURE_LEN];
        char szIp[LPM_IP_LEN];
        LPM_ConvertPortStrToSecure(szIni, sizeof(szIni), pstPhyPath->szInitiatorWWN, LPM_PORT_ISCSI);
        LPM_ConvertPortStrToSecure(szTgt, sizeof(szTgt), pstPhyPath->szTargetWWN, LPM_PORT_ISCSI);
        LPM_GetIPfromInitiatorWwn(pstPhyPath->szInitiatorWWN, szIp, sizeof(szIp));
        LPM_CS_EVENT("[%u][%.20s][%u][%lu]Physical path becomes %s: Initiator WWN {%.223s::%s::%u}, Target WWN "
                     "{%.223s::%u}.",
                     uiLevel, pstArray->aucArraySn, uiType, ulTran, pcWhat, szIni, szIp, pstPhyPath->uiHostId, szTgt,
                     pstPhyPath->uiTgtId);
        return;
    }
    LPM_CS_EVENT("[%u][%.20s][%u][%lu]Physical path becomes %s: Initiator WWN {%s}, Target WWN {%s}.", uiLevel,
                 pstArray->aucArraySn, uiType, ulTran, pcWhat, pstPhyPath->szInitiatorWWN, pstPhyPath->szTargetWWN);
}

// Gives back the chosen logic path without the stop's line.
void DropChosen(LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath->pstLgcPathForCheck != nullptr) {
        GiveBackPath(pstPhyPath->pstLgcPathForCheck);
        pstPhyPath->pstLgcPathForCheck = nullptr;
    }
}

bool IsDetecting(uint32_t uiType)
{
    return uiType == LPM_DETECT_START_AUTO || uiType == LPM_DETECT_START_MANUAL;
}

// The logic path of this work, with one remove-lock entry for the work, or null.
LPM_PATH_T *LPM_ReliabilityCSUpdateLgcPath(LPM_PHYPATH_T *pstPhyPath)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    LockBoth();
    if (!IsDetecting(Get(&pstPhyPath->stPhyPathDetectStartType))) {
        if (pstPhyPath->pstLgcPathForCheck != nullptr) {
            DropChosen(pstPhyPath);
            LPM_CS_LOG(KLS_LOG_WARN, "No detect, release lgc path remove lock, physical path id {%u}.", uiId);
        }
        UnlockBoth();
        return nullptr;
    }
    LPM_PATH_T *pstChosen = pstPhyPath->pstLgcPathForCheck;
    if (pstChosen != nullptr) {
        const uint32_t uiState = Get(&pstChosen->stPathState);
        // A stored path stays usable only while it is active or active-checking and the physical
        // path is enabled. Otherwise it is dropped and the code falls through to the lookup.
        if ((uiState != QRV_PATH_ACTIVE && uiState != QRV_PATH_ACTIVE_CHECKING) || pstPhyPath->bIsPhyPathEnable == 0) {
            DropChosen(pstPhyPath);
            LPM_CS_LOG(KLS_LOG_WARN, "LgcPathForCheck isn't good, release remove lock, physical path id {%u}.", uiId);
        } else if (EnterPath(pstChosen)) {
            UnlockBoth();
            return pstChosen;
        } else {
            DropChosen(pstPhyPath);
            LPM_CS_LOG(KLS_LOG_WARN, "LgcPathForCheck isn't good, release remove lock, physical path id {%u}.", uiId);
        }
    }
    UnlockBoth();
    MPI_REF_T stRef{};
    LPM_PATH_T *pstFound = LPM_INTF_PathLookupGoodById(uiId, &stRef);
    LockBoth();
    if (!IsDetecting(Get(&pstPhyPath->stPhyPathDetectStartType))) {
        // Stopped meanwhile: nobody would give a new choice back.
        UnlockBoth();
        if (pstFound != nullptr) {
            LPM_INTF_PathDeference(pstFound, &stRef);
        }
        return nullptr;
    }
    // Another work may have stored a choice while the locks were free. That one wins and the entry
    // from the lookup is given back, so the field keeps holding exactly one entry.
    if (pstPhyPath->pstLgcPathForCheck != nullptr) {
        if (pstFound != nullptr) {
            LPM_INTF_PathDeference(pstFound, &stRef);
        }
    } else if (pstFound != nullptr) {
        // The entry obtained by the lookup now belongs to the field and is not given back here.
        pstPhyPath->pstLgcPathForCheck = pstFound;
    } else {
        LPM_CS_LOG(KLS_LOG_DEBUG, "Cann't find a good path to detect, phypath id {%u}.", uiId);
        // Having no usable path counts as a failed round: a manual test ends as failed, and an
        // auto test on a degraded, active path starts its time again.
        LPM_ReliabilityCSDetectFailDone(pstPhyPath, MPI_RET_FAIL);
        UnlockBoth();
        return nullptr;
    }
    pstChosen = pstPhyPath->pstLgcPathForCheck;
    // Takes the second entry, for this work. If that fails, the choice stays stored and the next
    // work drops it above.
    LPM_PATH_T *pstAnswer = EnterPath(pstChosen) ? pstChosen : nullptr;
    UnlockBoth();
    return pstAnswer;
}

// Builds, sends and judges one command. A command that could not be built or sent returns its
// error without being judged; the judgement must come before the free because it reads the status
// from the command.
MPI_RESULT_E SyncCodeStream(LPM_PATH_T *pstPath, bool bSend)
{
    VDS_DRIVER_T *pstDriver = pstPath->pstVendorDriver;
    VLM_CMD_T *pstCmd = nullptr;
    if (pstDriver != nullptr && pstDriver->BuildSpecificCmdWithType != nullptr) {
        pstCmd = pstDriver->BuildSpecificCmdWithType(bSend ? VDS_BUILD_SEND_STREAM : VDS_BUILD_RECEIVE_STREAM, pstPath,
                                                     nullptr);
    }
    if (pstCmd == nullptr) {
        if (bSend) {
            LPM_CS_LOG(KLS_LOG_ERROR, "%s", "Building cmd for sending code stream fail.");
        } else {
            LPM_CS_LOG(KLS_LOG_ERROR, "%s.", "Building cmd for receiving code stream fail");
        }
        return MPI_RET_NO_MEMORY;
    }
    pstCmd->uiRetryCount = 0;
    pstCmd->ucDirection = bSend ? VLM_CMD_DIR_WRITE : VLM_CMD_DIR_READ;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    pstCmd->uiDataLen = pstCmd->stSgl.uiTotalLen;
    // LPM_ReliabilityCodeStreamIoDone finds the path only through this pointer and answers
    // MPI_RET_FAIL when it is missing.
    if (pstCmd->pstLpmCmd != nullptr) {
        pstCmd->pstLpmCmd->pstPath = pstPath;
    }
    const MPI_RESULT_E eSend = LPM_INTF_CmdSynchronousSend(pstCmd);
    if (eSend != MPI_RET_OK) {
        LPM_INTF_ScsiCodeStreamCmdFree(pstCmd);
        return eSend;
    }
    const MPI_RESULT_E eJudge = LPM_ReliabilityCodeStreamIoDone(pstCmd);
    LPM_INTF_ScsiCodeStreamCmdFree(pstCmd);
    if (eJudge == MPI_RET_FAIL || eJudge == LPM_CS_TIMEOUT) {
        const LPM_TPG_T *pstTpg = pstPath->pstTpg;
        const uint32_t uiDiskId = pstTpg != nullptr && pstTpg->pstDisk != nullptr ? pstTpg->pstDisk->uiDiskId : 0;
        const uint32_t uiTpgId = pstTpg != nullptr ? pstTpg->uiTpgId : pstPath->uiTpgId;
        if (bSend) {
            LPM_CS_LOG(KLS_LOG_INFO,
                       "Send code stream fail, resend code stream, disk {%u},tpg {%u}, path {%u}, physical path id "
                       "{%u}.",
                       uiDiskId, uiTpgId, pstPath->uiPathId, pstPath->uiPathId);
        } else {
            LPM_CS_LOG(KLS_LOG_INFO,
                       "Receive code stream fail, rereceive code stream, disk {%u},tpg {%u}, path {%u}, physical path "
                       "id {%u}.",
                       uiDiskId, uiTpgId, pstPath->uiPathId, pstPath->uiPathId);
        }
    }
    return eJudge;
}

// The receive command is sent only after a good send, so a round is good only when both are.
MPI_RESULT_E LPM_ReliabilitySyncDetectByCodeStream(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = SyncCodeStream(pstPath, true);
    if (eRet != MPI_RET_OK) {
        LPM_CS_LOG(KLS_LOG_ERROR, "%s.", "Send code stream synchronously fail");
        return eRet;
    }
    eRet = SyncCodeStream(pstPath, false);
    if (eRet != MPI_RET_OK) {
        LPM_CS_LOG(KLS_LOG_ERROR, "%s.", "Receive code stream synchronously fail");
    }
    return eRet;
}

// One round; on a failed round the failure is handled and the work's entry of the path given back.
MPI_RESULT_E LPM_ReliabilityCSDoOneDetect(LPM_PHYPATH_T *pstPhyPath, LPM_PATH_T *pstPath)
{
    LPM_CS_LOG(LPM_CS_TRACE, "%s.", "sync codestream detect start");
    const MPI_RESULT_E eRet = LPM_ReliabilitySyncDetectByCodeStream(pstPath);
    LPM_CS_LOG(LPM_CS_TRACE, "%s.", "sync codestream detect end");
    // Only these two results fail the round. Others, such as MPI_RET_NO_MEMORY or
    // LPM_CS_UNIT_ATTENTION, say nothing about the link, so the method returns MPI_RET_OK without
    // counting a success.
    if (eRet == MPI_RET_FAIL || eRet == LPM_CS_TIMEOUT) {
        const LPM_TPG_T *pstTpg = pstPath->pstTpg;
        if (pstTpg != nullptr && pstTpg->pstDisk != nullptr) {
            LPM_CS_LOG(LPM_CS_TRACE, "Detect by code stream fail, disk id {%u}, tpg id {%u}, path id {%u}.",
                       pstTpg->pstDisk->uiDiskId, pstTpg->uiTpgId, pstPath->uiPathId);
        } else {
            LPM_CS_LOG(KLS_LOG_ERROR, "%s.", "tgp or disk is NULL in CodeStream.");
        }
        // LPM_ReliabilityCSDetectFailDone reads the IO state and changes the test state, hence
        // both locks.
        LockBoth();
        LPM_ReliabilityCSDetectFailDone(pstPhyPath, eRet);
        UnlockBoth();
        GiveBackPath(pstPath);
        return MPI_RET_FAIL;
    }
    if (eRet == MPI_RET_OK) {
        LPM_WriteLockForCSRwLock();
        MPI_AtomicInc(&pstPhyPath->stLinkErrorDetectSuccessCount);
        LPM_UnLockForCSRwLock();
    }
    return MPI_RET_OK;
}

// Needs the CS lock. A work that ends in a failed round does not come here, so its time is not
// added.
void AddTotalTime(LPM_PHYPATH_T *pstPhyPath, const MPI_TIME_T &stStart)
{
    pstPhyPath->lTotalDetectTime += NowDiffMs(stStart);
}

}  // namespace

// Turns the data amount into rounds. With a code stream length of 512, an amount of 1300 gives 2
// rounds and an amount of 100 still gives 1. A length of 0 gives 0 rounds, which also avoids the
// division by zero.
uint32_t LPM_ReliabilityGetCSCheckTimes(LPM_PHYPATH_T *pstPhyPath, uint32_t uiDataAmount)
{
    LPM_WriteLockForArraysListRwLock();
    const uint32_t uiLen = pstPhyPath->uiCodeStreamLen;
    LPM_UnLockForArraysListRwLock();
    uint32_t uiTimes = 0;
    if (uiLen != 0) {
        uiTimes = uiDataAmount < uiLen ? 1 : uiDataAmount / uiLen;
    }
    LPM_CS_LOG(LPM_CS_TRACE, "Will detect the phypath {%u} {%u} times.", pstPhyPath->uiPhyPathId, uiTimes);
    return uiTimes;
}

// Driver status decides first; SCSI or NVMe status is looked at only when the driver reports
// success.
MPI_RESULT_E LPM_ReliabilityStreamIoStatusJudge(const VLM_CMD_T *pstCmd)
{
    switch (pstCmd->ucDrvStatus) {
        case VX_DRVRET_SUCCESS:
            if (VLM_CmdIsNvme(pstCmd)) {
                return pstCmd->stNvme.uiNvmeStatus == 0 ? MPI_RET_OK : MPI_RET_FAIL;
            }
            if (pstCmd->stScsi.ucScsiStatus == 0) {
                return MPI_RET_OK;
            }
            // SCSI status 0x02 is CHECK CONDITION and sense key 0x06 is UNIT ATTENTION, by which a
            // device announces an event such as a reset; the link did carry the command, so this
            // is kept apart from a failure.
            if (pstCmd->stScsi.ucScsiStatus == 0x02 && pstCmd->stScsi.ucSenseKey == 0x06) {
                return LPM_CS_UNIT_ATTENTION;
            }
            return MPI_RET_FAIL;
        case VX_DRVRET_AIX_DEVICE_NOT_OPEN:
            return MPI_RET_OK;
        case VX_DRVRET_PHBA_TIMEOUT:
        case VX_DRVRET_CMD_ABORTED:
            return LPM_CS_TIMEOUT;
        default:
            return MPI_RET_FAIL;
    }
}

// Ends timeout checking when the command gives a clear answer: a timeout or abort degrades the
// path to the timeout state, a path error returns it to normal. MPI_RET_OK means that the path was
// not in timeout checking and the caller has to judge the command itself.
MPI_RESULT_E LPM_ReliabilityHandTimeoutChecking(LPM_PHYPATH_T *pstPhyPath, uint8_t ucDrvStatus)
{
    LPM_WriteLockForArraysListRwLock();
    if (Get(&pstPhyPath->stPhyPathIoState) != QRV_PHYPATH_IO_TIMEOUTCHECKING) {
        LPM_UnLockForArraysListRwLock();
        return MPI_RET_OK;
    }
    MPI_RESULT_E eOutcome = LPM_CS_NO_DECISION;
    if (ucDrvStatus == VX_DRVRET_PHBA_TIMEOUT || ucDrvStatus == VX_DRVRET_CMD_ABORTED) {
        PhyPathEvent(pstPhyPath, 3, 5, "timeout degrade");
        LPM_ReliabilitySetTimeoutOverOneTime(pstPhyPath);
        LPM_ReliabilityUpdatePhyPathTimeoutCount(pstPhyPath);
        LPM_ReliabilityUpdateFreqTimeoutStartStatisticTime(pstPhyPath);
        LPM_ReliabilityUpdateTimeoutRecoverDuration(pstPhyPath);
        Set(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_TIMEOUT);
        eOutcome = LPM_CS_TIMEOUT;
    } else if (ucDrvStatus == VX_DRVRET_PHYPATH_ERROR) {
        LPM_CS_LOG(KLS_LOG_INFO, "phypath{%u} iostatus from timeout checking to normal, and stop timeout checking",
                   pstPhyPath->uiPhyPathId);
        Set(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
        eOutcome = MPI_RET_FAIL;
    }
    LPM_UnLockForArraysListRwLock();
    // The new state is passed on to the logic paths after the lock is released. It is read again
    // here, so a change made in between is what gets passed on.
    if (eOutcome != LPM_CS_NO_DECISION) {
        LPM_ReliabilitySyncPhyPathIoStateToLogicPath(pstPhyPath->uiPhyPathId,
                                                     static_cast<uint32_t>(Get(&pstPhyPath->stPhyPathIoState)));
    }
    return eOutcome;
}

// Timeout checking is handled before the usual judgement. If it reached a decision, the result is
// MPI_RET_FAIL whichever way it went; if it stays undecided, the command counts as good without a
// look at its SCSI or NVMe status.
MPI_RESULT_E LPM_ReliabilityCodeStreamIoDone(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = pstCmd->pstLpmCmd != nullptr ? pstCmd->pstLpmCmd->pstPath : nullptr;
    if (pstPath == nullptr) {
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    // The logic path's uiPathId serves as the physical path id here.
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stRef);
    if (pstPhyPath == nullptr) {
        return MPI_RET_FAIL;
    }
    const MPI_RESULT_E eOutcome = LPM_ReliabilityHandTimeoutChecking(pstPhyPath, pstCmd->ucDrvStatus);
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    if (eOutcome == MPI_RET_OK) {
        eRet = LPM_ReliabilityStreamIoStatusJudge(pstCmd);
    } else if (eOutcome == LPM_CS_NO_DECISION) {
        eRet = MPI_RET_OK;
    }
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    return eRet;
}

// Called with both locks held. A failed manual test does not leave a degraded, active path
// untested: it is stopped as failed and started again as an auto test. An auto test is stopped,
// delayed or made to start its time again.
void LPM_ReliabilityCSDetectFailDone(LPM_PHYPATH_T *pstPhyPath, MPI_RESULT_E eRet)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    LPM_CS_LOG(LPM_CS_TRACE, "Detecting fail, phypath id {%u}", uiId);
    const uint32_t uiType = Get(&pstPhyPath->stPhyPathDetectStartType);
    // Type and IO state are read before the calls below, which may change the test state.
    const bool bDegraded = LPM_ReliabilityPhyPathIsLinkError(Get(&pstPhyPath->stPhyPathIoState));
    const bool bActive = pstPhyPath->uiPhyPathState == LPM_PHYPATH_STATUS_ACTIVE;
    if (uiType == LPM_DETECT_START_MANUAL) {
        LPM_ReliabilitySetPhyPathDetectStop(pstPhyPath, LPM_PATH_CHECK_STEP_FAIL);
        if (bDegraded && bActive) {
            LPM_CS_LOG(LPM_CS_TRACE, "Continue to auto detecting, phypath id {%u}", uiId);
            LPM_ReliabilitySetPhyPathDetectStart(pstPhyPath, LPM_DETECT_START_AUTO);
            if (eRet == LPM_CS_TIMEOUT) {
                LPM_CS_LOG(LPM_CS_TRACE, "Detecting fail, because of timeout, set delay, phypath id {%u}", uiId);
                LPM_ReliabilitySetTimeoutOverOneTime(pstPhyPath);
                // The waiting step keeps new works away until LPM_ReliabilityCSUpdateTaskCheckStep
                // sets the test to checking again.
                LPM_ReliabilitySetPhyPathDetectPause(pstPhyPath, LPM_PATH_CHECK_STEP_WAITING);
            }
        }
    } else if (uiType == LPM_DETECT_START_AUTO) {
        // On a path that is no longer degraded or no longer active there is nothing left to
        // recover, so the failed round does not matter and the test ends as succeeded.
        if (!bDegraded || !bActive) {
            LPM_CS_LOG(LPM_CS_TRACE, "Detecting fail, but phypath is normal, finish detect, phypath id {%u}", uiId);
            LPM_ReliabilitySetPhyPathDetectStop(pstPhyPath, LPM_PATH_CHECK_STEP_SUCCEED);
        } else if (eRet == LPM_CS_TIMEOUT) {
            LPM_CS_LOG(LPM_CS_TRACE, "Auto detecting fail, because of timeout, set delay, phypath id {%u}", uiId);
            LPM_ReliabilitySetTimeoutOverOneTime(pstPhyPath);
            LPM_ReliabilitySetPhyPathDetectPause(pstPhyPath, LPM_PATH_CHECK_STEP_WAITING);
        } else {
            LPM_CS_LOG(LPM_CS_TRACE, "Auto detecting fail, reset start time, phypath id {%u}", uiId);
            // An auto test has to last without a failure. If it started at second 100 and fails at
            // 120, its time counts from 120, and a least time of 30 seconds is reached at 150, not
            // at 130.
            MPI_AtomicSet(&pstPhyPath->stLinkErrorDetectSuccessCount, 0);
            pstPhyPath->lTotalDetectTime = 0;
            MPI_GetPowerOnTime(&pstPhyPath->stLinkErrorDetectStartTime);
        }
    }
}

// Tells whether the test has lasted long enough for its type and IO state. Reaching the time is
// enough, as a failed round has already reset or ended the test.
bool LPM_ReliabilityIsPhyPathCodeStreamSuccessFinished(LPM_PHYPATH_T *pstPhyPath)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    // A start time in the future would make the unsigned difference below wrap to a huge value and
    // end the test at once.
    if (stNow.ullSeconds < pstPhyPath->stLinkErrorDetectStartTime.ullSeconds) {
        return false;
    }
    const auto uiElapsed = static_cast<uint32_t>(stNow.ullSeconds - pstPhyPath->stLinkErrorDetectStartTime.ullSeconds);
    const uint32_t uiType = Get(&pstPhyPath->stPhyPathDetectStartType);
    const uint32_t uiIo = Get(&pstPhyPath->stPhyPathIoState);
    if (uiType == LPM_DETECT_START_AUTO) {
        if (uiIo == QRV_PHYPATH_IO_NORMAL) {
            LPM_CS_LOG(LPM_CS_TRACE, "phypath{%u} is normal.", uiId);
            return true;
        }
        const uint32_t uiLeast =
            pstPhyPath->bTimeoutOverOneTime != 0 ? g_uiLPMAutoRecoverLeastTime : LPM_AUTO_LEAST_TIME_DEFAULT;
        // The limits add up as conditions, not as times. With a recover duration of 60 and a least
        // time of 90, a path in timeout fails this check at 40 seconds, passes it at 70 but is
        // held by the least time, and is finished at 90.
        if ((uiIo == QRV_PHYPATH_IO_TIMEOUT || uiIo == QRV_PHYPATH_IO_TIMEOUTCHECKING) &&
            uiElapsed < pstPhyPath->ulTimeoutRecoverDuration) {
            LPM_CS_LOG(LPM_CS_TRACE,
                       "timeout or timeout-checking pathcheck: Autocheck current detect Time {%u}s, total detect "
                       "needs {%ld}s, phypath id {%u}.",
                       uiElapsed, static_cast<long>(pstPhyPath->ulTimeoutRecoverDuration), uiId);
            return false;
        }
        if (uiIo == QRV_PHYPATH_IO_INTERMITTENT && uiElapsed < g_lpmPathReliabilityCfg.ied_recover_time) {
            LPM_CS_LOG(LPM_CS_TRACE, "ied pathcheck: Autocheck current detect Time {%u}s, phypath id {%u}.",
                       uiElapsed, uiId);
            return false;
        }
        if (uiElapsed < uiLeast) {
            LPM_CS_LOG(LPM_CS_TRACE, "other pathcheck: Autocheck current detect Time {%u}s, phypath id {%u}.",
                       uiElapsed, uiId);
            return false;
        }
        return true;
    }
    // A manual test looks only at its own least time, whatever the IO state is. A test that was
    // stopped meanwhile has neither type and gives false.
    if (uiType == LPM_DETECT_START_MANUAL) {
        if (uiElapsed >= g_uiLPMManualRecoverLeastTime) {
            return true;
        }
        LPM_CS_LOG(LPM_CS_TRACE, "pathcheck: Manual current detect Time {%u}s, phypath id {%u}.", uiElapsed, uiId);
    }
    return false;
}

// Run after the last round of a work. While the test is too young it changes nothing, and a later
// work asks again. Otherwise it stops the test, sets a degraded physical path to normal and then
// does the same for its logic paths.
void LPM_ReliabilityLinkErrorPhyPathRecover(LPM_PHYPATH_T *pstPhyPath)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    LockBoth();
    if (!LPM_ReliabilityIsPhyPathCodeStreamSuccessFinished(pstPhyPath)) {
        UnlockBoth();
        return;
    }
    LPM_CS_LOG(KLS_LOG_INFO, "Detecting succeed, phypath id {%u}.", uiId);
    // Kept from before the change, because the stop step, the link error check and the log all
    // need the old state.
    const uint32_t uiIo = Get(&pstPhyPath->stPhyPathIoState);
    LPM_ReliabilitySetPhyPathDetectStop(pstPhyPath, uiIo == QRV_PHYPATH_IO_NOT_STEADY ? LPM_PATH_CHECK_STEP_NOTSTEADY
                                                                                       : LPM_PATH_CHECK_STEP_SUCCEED);
    // The test state is settled, so the CS lock can go; the arrays list lock stays for the IO
    // state and the event.
    LPM_UnLockForCSRwLock();
    if (!LPM_ReliabilityPhyPathIsLinkError(uiIo)) {
        LPM_CS_LOG(LPM_CS_TRACE, "Its physical path isn't link error, physical path id {%u}.", uiId);
        LPM_UnLockForArraysListRwLock();
        return;
    }
    LPM_CS_LOG(KLS_LOG_INFO, "Physical path {%u} become {%s} from {%s}, detect success and time is ok", uiId,
               LPM_ReliabilityPhyPathIoName(QRV_PHYPATH_IO_NORMAL), LPM_ReliabilityPhyPathIoName(uiIo));
    Set(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_NORMAL);
    if (pstPhyPath->pstArray != nullptr) {
        pstPhyPath->pstArray->bIsArrayChanged = 1;
        PhyPathEvent(pstPhyPath, 1, 6, "normal");
    }
    // Copied under the lock because it sizes the array and bounds the lookup after the lock is
    // released.
    const uint32_t uiLunNum = pstPhyPath->uiLunNum;
    LPM_UnLockForArraysListRwLock();
    if (uiLunNum == 0) {
        LPM_CS_LOG(KLS_LOG_INFO,
                   "Not need to recover logic paths' iostate to {%d}, because the phypath has no logic paths now, "
                   "phypath id {%u}.",
                   static_cast<int>(QRV_PATH_IO_NORMAL), uiId);
        return;
    }
    const auto uiBytes = uiLunNum * static_cast<uint32_t>(sizeof(LPM_PATH_T *));
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        LPM_CS_LOG(KLS_LOG_ERROR, "%s.", "Allocating pathes array buffer fail");
        return;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_PathsLookupById(uiId, ppstPaths, uiLunNum, &uiCount, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_PATH_T *pstPath = ppstPaths[i];
        const uint32_t uiPathIo = Get(&pstPath->stPathIoState);
        // Only these three states are reset; a logic path in another IO state keeps it.
        if (uiPathIo == QRV_PATH_IO_FAILBACK || uiPathIo == QRV_PATH_IO_INTERMITTENT ||
            uiPathIo == QRV_PATH_IO_TIMEOUT) {
            LPM_ReliabilityPathSetIoStatus(pstPath, QRV_PATH_IO_NORMAL);
            const LPM_TPG_T *pstTpg = pstPath->pstTpg;
            LPM_CS_LOG(KLS_LOG_INFO, "Set path io state{%s} to {normal}, disk {%u}, tpg {%u}, path {%u}.",
                       LPM_ReliabilityPathIoName(uiPathIo),
                       pstTpg != nullptr && pstTpg->pstDisk != nullptr ? pstTpg->pstDisk->uiDiskId : 0,
                       pstTpg != nullptr ? pstTpg->uiTpgId : pstPath->uiTpgId, pstPath->uiPathId);
        }
        // The lookup handed out an entry for each path it returned, so it is given back whether or
        // not the state was changed.
        LPM_INTF_PathDeference(pstPath, &stRef);
    }
    MPI_MemFree(ppstPaths, uiBytes);
}

// Runs the rounds of one work and looks at the test state before each of them, since other code
// may change it while a command is under way. Every way out after the path was obtained gives its
// entry back once, after a failed round inside LPM_ReliabilityCSDoOneDetect.
void LPM_ReliabilityCSDoDetect(LPM_PHYPATH_T *pstPhyPath, uint32_t uiDataAmount)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    MPI_TIME_T stStart{};
    MPI_GetPowerOnTime(&stStart);
    LPM_PATH_T *pstPath = LPM_ReliabilityCSUpdateLgcPath(pstPhyPath);
    if (pstPath == nullptr) {
        LPM_CS_LOG(LPM_CS_TRACE, "Want to detect but the saved path for the phypath {%u} is NULL.", uiId);
        return;
    }
    const uint32_t uiTimes = LPM_ReliabilityGetCSCheckTimes(pstPhyPath, uiDataAmount);
    for (uint32_t i = 0;; ++i) {
        // With 0 rounds this is true at once, so the work sends nothing and only checks whether
        // the test is finished.
        if (i == uiTimes) {
            LPM_WriteLockForCSRwLock();
            AddTotalTime(pstPhyPath, stStart);
            LPM_UnLockForCSRwLock();
            LPM_ReliabilityLinkErrorPhyPathRecover(pstPhyPath);
            GiveBackPath(pstPath);
            return;
        }
        LPM_WriteLockForCSRwLock();
        // An auto test exists to recover a degraded path, so it ends as soon as the path is no
        // longer degraded. A manual test goes on.
        if (Get(&pstPhyPath->stPhyPathDetectStartType) == LPM_DETECT_START_AUTO &&
            !LPM_ReliabilityPhyPathIsLinkError(Get(&pstPhyPath->stPhyPathIoState))) {
            LPM_CS_LOG(LPM_CS_TRACE, "Phypath {%u} is not link error now.", uiId);
            AddTotalTime(pstPhyPath, stStart);
            LPM_ReliabilitySetPhyPathDetectStop(pstPhyPath, LPM_PATH_CHECK_STEP_SUCCEED);
            LPM_UnLockForCSRwLock();
            GiveBackPath(pstPath);
            return;
        }
        LPM_UnLockForCSRwLock();
        if (LPM_ReliabilityCSDoOneDetect(pstPhyPath, pstPath) != MPI_RET_OK) {
            // The failure is handled and the path given back already; doing either again here
            // would unbalance the entries.
            return;
        }
    }
}

// Releases what LPM_ReliabilityCSCreateWork handed over, even when the test itself is skipped
// because the manager is stopping or the queue is not running.
void LPM_ReliabilityCSDetectWorkRoutine(void *pArg)
{
    auto *pstCtx = static_cast<LPM_CS_WORK_CTX_T *>(pArg);
    USI_WORKQUEUE_T *pstQueue = pstCtx->stWork.pstWorkQueue;
    const bool bDestroying = g_bLPMCSStopping.load() || pstQueue == nullptr ||
                             MPI_AtomicRead(&pstQueue->stState) != USI_QUEUE_RUNNING;
    if (!bDestroying) {
        LPM_ReliabilityCSDoDetect(pstCtx->pstPhyPath, pstCtx->uiDataAmount);
    }
    MPI_REF_T stRef{};
    // The same tag that was drawn when the entry was taken, so that the release matches it.
    stRef.uiSno = pstCtx->uiRefTag;
    LPM_PhyPathDeference(pstCtx->pstPhyPath, &stRef);
    // Comes last because the work structure and the values used above lie inside the context.
    MPI_MemFree(pstCtx, sizeof(LPM_CS_WORK_CTX_T));
}
