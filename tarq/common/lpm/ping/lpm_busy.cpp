// Busy handling: a command that keeps receiving busy answers beyond the busy retry limit makes
// the target port group of its path busy-degraded; and the controller start duration, which
// flags busy paths for recovery and asks the disks to check their owner and working TPG.
#include "kls_print.h"
#include "lpm_cmd.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_ping.h"
#include "lpm_reliab.h"
#include "lpm_tpg.h"
#include "vds_driver.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"
#include "vlm_cmd.h"

// Two flows work on the busy state of paths. A busy answer adds to the command's own busy time,
// and once that reaches the limit the paths of the target port group go to the busy I/O state with
// a fresh start time. In the other flow a vendor inquiry page brings a duration, which is compared
// with those start times on the disks of the same array to flag busy paths for recovery. Both
// flows meet in stBusyStartTime, in seconds of power-on time, and in the busy recovery ping task.
// The inquiry is asynchronous, so its answer returns through a done callback and a deferred second
// step.
#define LPM_BUSY_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_RELIAB_FILE_ID, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// In seconds: busy reports at most this far apart count as one busy period, so they neither change
// the repeat flag nor move the start time.
constexpr uint64_t LPM_BUSY_REPEAT_GAP_S = 59;
constexpr uint64_t LPM_OWN_WORK_CHECK_WITHIN_S = 600;
constexpr uint8_t LPM_PAGE_C4 = 0xC4;
constexpr uint32_t LPM_C4_DURATION_OFFSET = 32;
constexpr uint32_t LPM_START_DURATION_RETRIES = 3;
constexpr uint8_t LPM_PATHSET_ROUND_ROBIN = 1;
constexpr uint8_t LPM_PATHSET_ALL = 2;

uint32_t PathIo(LPM_PATH_T *pstPath)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathIoState));
}

// Runs fn on at most 128 paths of the group that are not being removed, outside its lock.
template <class Fn>
void ForEachTpgPath(LPM_TPG_T *pstTpg, Fn fn)
{
    LPM_PATH_T *apstPaths[LPM_MAX_PATH_IN_SET] = {};
    MPI_REF_T stRef{};
    const uint32_t uiCount = LPM_INTF_NonRemovingPathsLookupOfTpg(pstTpg, apstPaths, LPM_MAX_PATH_IN_SET, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        fn(apstPaths[i]);
        // The lookup took a reference on the path, and it is given back right after fn. So fn must
        // not keep the pointer, but it may take the path's own lock.
        LPM_INTF_PathDeference(apstPaths[i], &stRef);
    }
}

}  // namespace

void LPM_INTF_ReliabilitySetBusyOverOneTime(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr || pstPath->pstTpg == nullptr) {
        return;
    }
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    MPI_SpinLockEnter(&pstPath->stPathLock);
    // A zero start time means the path has not been busy yet, so the first report just starts the
    // clock and leaves the group's repeat flag alone.
    if (pstPath->stBusyStartTime.ullSeconds == 0) {
        pstPath->stBusyStartTime = stNow;
    } else {
        const uint64_t ullGap = stNow.ullSeconds - pstPath->stBusyStartTime.ullSeconds;
        if (ullGap > LPM_BUSY_REPEAT_GAP_S) {
            // The interval is divided by 1000 to compare it with a gap in seconds. With an
            // interval of 300000, a gap of 120 s gives 120 < 300 and sets the flag, while a gap of
            // 400 s clears it.
            pstPath->pstTpg->bBusyOverOneTime = ullGap < LPM_GetRecoverBusyInterval() / 1000 ? 1 : 0;
            pstPath->stBusyStartTime = stNow;
        }
    }
    MPI_SpinLockLeave(&pstPath->stPathLock);
}

void LPM_ReliabilityGetTpgAllPathesBusyStartTime(LPM_TPG_T *pstTpg)
{
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    // Despite its name this writes the start time. The clock is read once before the loop, so the
    // visited paths get the same value.
    ForEachTpgPath(pstTpg, [&](LPM_PATH_T *pstPath) { pstPath->stBusyStartTime = stNow; });
}

// The result tells the caller who resends the command. LPM_RET_BUSY_SAME_PATH leaves the retry to
// the caller, MPI_RET_OK means a retry was already started here, and MPI_RET_PARTIAL_FAIL means
// the limit was reached by a command in the LPM_PATHSET_ALL mode, with no path state changed.
MPI_RESULT_E LPM_INTF_ReliabilityCmdBusyProcess(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath == nullptr) {
        return LPM_RET_BUSY_SAME_PATH;
    }
    const auto uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
    if (uiState == QRV_PATH_FAILED || uiState == QRV_PATH_FAILED_CHECKING) {
        LPM_BUSY_LOG(KLS_LOG_DEBUG, "path{%u} return busy after the path has been failed.", pstPath->uiPathId);
        LPM_ReliabilityCmdRetry(pstCmd);
        return MPI_RET_OK;
    }
    MPI_AtomicInc(&pstPath->stPathReliabilityData.stCmdBusyCount);
    const uint64_t ullLimit = LPM_GetMaxBusyRetryInterval();
    LPM_BUSY_LOG(KLS_LOG_DEBUG, "path{%u} iostatus{%s} busy time is {%ld}, threshold is{%ld}, tranid{%lu}",
                 pstPath->uiPathId, LPM_ReliabilityPathIoName(PathIo(pstPath)), static_cast<long>(pstCmd->ullBusyTime),
                 static_cast<long>(ullLimit), static_cast<unsigned long>(pstCmd->ulSerial));
    // The path is already busy-degraded, so the command moves on without being charged busy time
    // and without degrading the group again.
    if (PathIo(pstPath) == QRV_PATH_IO_BUSY) {
        pstCmd->ucPathSetMode = LPM_PATHSET_ROUND_ROBIN;
        LPM_ReliabilityCmdRetry(pstCmd);
        return MPI_RET_OK;
    }
    pstCmd->ullBusyCount++;
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    // The first busy answer counts from the start of the command, so the time it already spent
    // waiting is part of its busy time.
    if (pstCmd->stBusyClock.ullSec == 0) {
        pstCmd->stBusyClock.ullSec = MPI_TicksToSecond(pstCmd->ullStartTicks);
        pstCmd->stBusyClock.ullUsec = 0;
    }
    const uint64_t ullGap = stNow.ullSeconds - pstCmd->stBusyClock.ullSec;
    if (ullGap < ullLimit / 1000000) {
        // The limit is in microseconds, and so is this sum. It is signed because the microsecond
        // part can go backwards: from 10 s 900000 us to 12 s 100000 us the gap is 2 s, and 2000000
        // + 100000 - 900000 adds 1200000.
        const int64_t llAdd = static_cast<int64_t>(ullGap * 1000000) + static_cast<int64_t>(stNow.ullMicroSeconds) -
                              static_cast<int64_t>(pstCmd->stBusyClock.ullUsec);
        pstCmd->ullBusyTime = static_cast<uint64_t>(static_cast<int64_t>(pstCmd->ullBusyTime) + llAdd);
        pstCmd->stBusyClock.ullSec = stNow.ullSeconds;
        pstCmd->stBusyClock.ullUsec = stNow.ullMicroSeconds;
        if (pstCmd->ullBusyTime < ullLimit) {
            return LPM_RET_BUSY_SAME_PATH;
        }
    } else {
        pstCmd->stBusyClock.ullSec = stNow.ullSeconds;
        pstCmd->stBusyClock.ullUsec = stNow.ullMicroSeconds;
    }
    // The command starts a new budget after the limit, otherwise its next busy answer on another
    // path would cross the limit at once. Its clock was already moved to now in both branches
    // above.
    pstCmd->ullBusyTime = 0;
    pstCmd->ullBusyCount = 0;
    if (pstCmd->ucPathSetMode == LPM_PATHSET_ALL) {
        return MPI_RET_PARTIAL_FAIL;
    }
    LPM_ReliabilityTpgSetAllPathesIoState(pstPath->pstTpg, QRV_PATH_IO_BUSY);
    // This must run before the start times of the group are rewritten below. It measures the gap
    // to the previous busy period, which would be zero afterwards.
    LPM_INTF_ReliabilitySetBusyOverOneTime(pstPath);
    if (pstPath->pstTpg != nullptr) {
        LPM_ReliabilityGetTpgAllPathesBusyStartTime(pstPath->pstTpg);
    }
    LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_BUSY);
    LPM_ReliabilityCmdRetry(pstCmd);
    return MPI_RET_OK;
}

// ---- controller start duration ----------------------------------------------------------------------------

uint32_t LPM_ReliabilityCheckBusyIsRecover(LPM_TPG_T *pstTpg, uint64_t ullDuration)
{
    // The answer stays 1 unless a busy path became busy within the last ullDuration seconds. With
    // a duration of 100, a path busy for 80 s gives 0 and one busy for 150 s keeps 1. Paths in
    // other I/O states do not count, so a group without busy paths also gives 1.
    uint32_t uiResult = 1;
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    ForEachTpgPath(pstTpg, [&](LPM_PATH_T *pstPath) {
        if (PathIo(pstPath) == QRV_PATH_IO_BUSY &&
            stNow.ullSeconds - pstPath->stBusyStartTime.ullSeconds <= ullDuration) {
            uiResult = 0;
        }
    });
    return uiResult;
}

void LPM_ReliabilitySetBusyRecoverFlag(LPM_TPG_T *pstTpg, uint32_t uiFlag)
{
    ForEachTpgPath(pstTpg, [&](LPM_PATH_T *pstPath) {
        if (PathIo(pstPath) == QRV_PATH_IO_BUSY) {
            MPI_SpinLockEnter(&pstPath->stPathLock);
            MPI_AtomicSet(&pstPath->stBusyRecoverFlag, static_cast<int32_t>(uiFlag));
            MPI_SpinLockLeave(&pstPath->stPathLock);
        }
    });
}

void LPM_ReliabilityTriggerBusyRecover(LPM_PATH_T *pstPath, uint64_t ullDuration)
{
    // The flagging covers the group with the path's TPG id on each disk that shares the path's
    // array id, not just the path's own disk.
    LPM_DISK_T *pstPathDisk = pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    if (pstPathDisk != nullptr && uiDisks != 0) {
        const uint32_t uiBytes = uiDisks * static_cast<uint32_t>(sizeof(LPM_DISK_T *));
        auto **ppstDisks = static_cast<LPM_DISK_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
        if (ppstDisks == nullptr) {
            LPM_BUSY_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for lookuping all disks fail");
            // Leaving here also skips the reset of the recovery task's time count at the end, so a
            // failed allocation triggers no recovery.
            return;
        }
        uint32_t uiCount = 0;
        MPI_REF_T stDiskRef{};
        LPM_INTF_DisksLookupAll(ppstDisks, uiDisks, &uiCount, &stDiskRef);
        for (uint32_t d = 0; d < uiCount; ++d) {
            LPM_DISK_T *pstDisk = ppstDisks[d];
            if (pstDisk->uiArrayId == pstPathDisk->uiArrayId) {
                MPI_REF_T stRef{};
                LPM_TPG_T *pstTpg = LPM_INTF_TpgLookupByIdOfDisk(pstDisk, pstPath->uiTpgId, &stRef);
                if (pstTpg != nullptr) {
                    if (LPM_ReliabilityCheckBusyIsRecover(pstTpg, ullDuration) == 1) {
                        LPM_ReliabilitySetBusyRecoverFlag(pstTpg, 1);
                    }
                    LPM_INTF_TpgDeference(pstTpg, &stRef);
                }
            }
            // Disks of other arrays were referenced by the lookup too, so the release stands
            // outside the array check.
            LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
        }
        MPI_MemFree(ppstDisks, uiBytes);
    }
    LPM_BUSY_LOG(KLS_LOG_INFO, "trigger busy degradation of path recovered within tpg{%u}", pstPath->uiTpgId);
    (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_RECOVER_BUSY, 0);
}

void LPM_ReliabilityHandleCurrTpgStartDuration(LPM_PATH_T *pstPath, uint64_t ullDuration)
{
    if (pstPath == nullptr) {
        return;
    }
    LPM_ReliabilityTriggerBusyRecover(pstPath, ullDuration);
    // The owner check is limited to a recent start: a duration of 600 s still runs it, 601 s does
    // not.
    if (ullDuration <= LPM_OWN_WORK_CHECK_WITHIN_S) {
        LPM_ReliabilityTriggerDiskOwnerWorkTpgCheck(pstPath->uiPathId);
    }
}

void LPM_INTF_ReliabilityReportCurrTpgStartDuration(uint32_t uiPhyPathId)
{
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupWithStateById_2(uiPhyPathId, QRV_PATH_ACTIVE, &stRef);
    if (pstPath == nullptr) {
        return;
    }
    // The vendor driver and its hook are both optional. Without them the request ends quietly and
    // just the path reference is given back.
    if (pstPath->pstVendorDriver != nullptr && pstPath->pstVendorDriver->AsyncReportTpgStartDuration != nullptr) {
        (void)pstPath->pstVendorDriver->AsyncReportTpgStartDuration(pstPath, LPM_START_DURATION_RETRIES);
    }
    LPM_INTF_PathDeference(pstPath, &stRef);
}

MPI_RESULT_E LPM_INTF_ReliabilityAsyncReportCurrTpgStartDuration(LPM_PATH_T *pstPath, uint32_t uiRetries)
{
    const uint8_t ucMajor = pstPath->aucArrayVersion[0];
    const uint8_t ucMinor = pstPath->aucArrayVersion[2];
    // Byte 1 of the version is not looked at. First byte 2 with third byte 4 passes, 2 with 3 is
    // refused, and a first byte of 3 passes with whatever follows. A refusal returns before an
    // inquiry is sent, so no callback comes.
    if (!(ucMajor > 2 || (ucMajor == 2 && ucMinor > 3))) {
        LPM_BUSY_LOG(KLS_LOG_DEBUG, "plunid {%u} version is small.", static_cast<uint32_t>(pstPath->ullPLunId));
        return MPI_RET_FAIL;
    }
    return LPM_INTF_ScsiAsyncSpecificEvpdPageInquiryWithRetry(pstPath, LPM_PAGE_C4,
                                                              LPM_ReliabilityAsyncReportCurrTpgStartDurationDone,
                                                              static_cast<int32_t>(uiRetries));
}

void LPM_ReliabilityAsyncReportCurrTpgStartDurationDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    VDS_ScsiDeferDone(pstCmd, LPM_ReliabilityAsyncReportCurrTpgStartDurationDoDone);
}

// The page length is read only when its bytes arrived.
void LPM_ReliabilityAsyncReportCurrTpgStartDurationDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    // The big-endian length in bytes 2 and 3 leaves out the 4-byte header, so a length of 36 makes
    // 40 valid bytes. Zero stands for no usable header, and an answer shorter than its announced
    // length is treated as failed below.
    const uint32_t uiValid = pucData != nullptr && uiReal >= 4 ? VDS_Be16(&pucData[2]) + 4 : 0;
    if (pstCmd->ucDrvStatus != VX_DRVRET_SUCCESS || pstCmd->stScsi.ucScsiStatus != 0 || uiValid == 0 ||
        uiReal < uiValid) {
        LPM_BUSY_LOG(KLS_LOG_ERROR,
                     "report page C4 fail, driver status is {%u}, scsi status is {%u}. reallen {%u} validlen {%u}",
                     pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus, uiReal, uiValid);
        // The repeat is sent with one retry fewer than this command carried, and at zero the chain
        // stops.
        if (pstPath != nullptr && pstCmd->uiRetryCount > 0) {
            (void)LPM_INTF_ReliabilityAsyncReportCurrTpgStartDuration(
                pstPath, static_cast<uint32_t>(pstCmd->uiRetryCount - 1));
        }
    } else if (uiValid > 39 && pstPath != nullptr) {
        // The duration fills bytes 32 to 39, hence the need for more than 39 valid bytes. A good
        // but shorter page is dropped without a retry.
        LPM_ReliabilityHandleCurrTpgStartDuration(pstPath, VDS_Be64(&pucData[LPM_C4_DURATION_OFFSET]));
    }
    // This comes last because both branches above still use the command's path, data or retry
    // count.
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}
