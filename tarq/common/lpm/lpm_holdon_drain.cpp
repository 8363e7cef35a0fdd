// Ending holds: the drain of a disk's held commands, the end of a hold by a path attach or a path
// that became usable, and probing task 5, which ends holds whose time is over and tells the
// probing thread when it has to run next.
#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_holdon.h"
#include "lpm_cmd.h"
#include "lpm_ping.h"
#include "lpm_pm.h"
#include "vlm_cmd.h"
#include "vlm_vlun.h"

// Ends holds and sends the waiting commands on their way again. A returning path, an expired time
// or the removal of the disk changes the hold state under the disk's write lock and then queues
// one drain per disk, which restarts the held commands outside that lock. A queued drain owns an
// entry of the disk's remove lock until it finishes; if that entry cannot be had, the commands
// fail upward instead. The last two functions serve probing task 5: one ends holds whose time is
// over, the other reports the earliest deadline.
#define LPM_HOLDON_DRAIN_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 123, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int32_t LPM_HOLDON_MAX_MEMBERS = 2;
constexpr int32_t LPM_HOLDON_PING_DONE = 3001;
constexpr uint32_t LPM_HOLDON_DEBUG_MASK = 16;

// The expired state counts too: a path that comes back must return the disk to QRV_DISK_NO_HOLDON,
// or the next loss of all paths could not start a hold. A command hold is left out, so a returning
// path does not cut an I/O suspension short.
bool InAllPathsDownHold(uint32_t uiState)
{
    return uiState == QRV_DISK_IN_HOLDON || uiState == QRV_DISK_OUT_HOLDON;
}

// Runs as a work item, without the disk's lock that FailHeldLocked's caller holds. Status and
// command count were already set when the work was queued.
void FailHeldCmd(void *pCmd)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pCmd);
    LPM_CmdNoPathProcess(pstCmd);
}

// The disk is going away and no drain can run for it: every held command fails upward with no
// path on its own work item, so that nothing is left on a disk that is about to be freed.
// Caller holds the disk's write lock.
void FailHeldLocked(LPM_DISK_T *pstDisk)
{
    while (!USI_ListIsEmpty(&pstDisk->stHoldOnCmdList)) {
        VLM_CMD_T *pstCmd = USI_LIST_ENTRY(pstDisk->stHoldOnCmdList.pstNext, VLM_CMD_T, stNode);
        // Taken off the list before the work is scheduled, because the command may be completed as
        // soon as the work runs and must not be reachable from the disk then.
        USI_ListDelInit(&pstCmd->stNode);
        pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        LPM_DiskCmdCountInc(pstDisk);
        INTF_USI_SetWork(&pstCmd->stWork, 5, 0, pstCmd, FailHeldCmd);
        INTF_USI_ImmedateSchedule(&pstCmd->stWork);
    }
}

// The caller holds the write lock and has acquired the remove lock; LPM_HoldOnCmdRetry releases
// the latter at its end. The flag keeps a second drain from being queued on the same work item.
void QueueDrain(LPM_DISK_T *pstDisk)
{
    pstDisk->bHoldOnWorkQueued = 1;
    INTF_USI_SetWork(&pstDisk->stHoldOnWork, 5, 0, pstDisk, LPM_HoldOnCmdRetry);
    INTF_USI_DeferredSchedule(&pstDisk->stHoldOnWork, 0);
}

// Out of hold-on: nothing new is held and what the disk holds is sent again. Caller holds the
// disk's write lock.
void EndHold(LPM_DISK_T *pstDisk, int64_t llNow)
{
    // The state changes before the drain is queued: restarted commands that find no path again are
    // then refused by LPM_INTF_SetHoldOnState and fail instead of being held once more. llNow
    // serves the log alone.
    LPM_HoldOnSetState(pstDisk, QRV_DISK_OUT_HOLDON);
    LPM_HOLDON_DRAIN_LOG(KLS_LOG_INFO, "disk {%u} holdonstate {%lu}, time {%d}, current {%ld}, start {%ld}.",
                         pstDisk->uiDiskId, static_cast<unsigned long>(QRV_DISK_OUT_HOLDON),
                         static_cast<int32_t>(pstDisk->iHoldOnTime), static_cast<long>(llNow),
                         static_cast<long>(pstDisk->stHoldOnStartTime.ullSeconds));
    LPM_INTF_HoldonCmdSchedule(pstDisk);
}

}  // namespace

void LPM_INTF_HoldonCmdSchedule(LPM_DISK_T *pstDisk)
{
    // A return of 0 means the disk is being removed and no new drain may start. The held commands
    // are failed only if no drain is outstanding, since an outstanding one still has its own entry
    // of the remove lock.
    if (MPI_DiyRemoveLockAcquire(&pstDisk->stRemoveLock) == 0) {
        if (pstDisk->bHoldOnWorkQueued == 0) {
            FailHeldLocked(pstDisk);
        }
        return;
    }
    if (!USI_ListIsEmpty(&pstDisk->stHoldOnCmdList) && pstDisk->bHoldOnWorkQueued == 0) {
        // Returns with the remove lock still entered; it now belongs to the drain.
        QueueDrain(pstDisk);
        return;
    }
    // Nothing held, or a drain already queued: the entry just taken has no owner and must go back,
    // otherwise the removal of the disk would wait for it.
    MPI_DiyRemoveLockRelease(&pstDisk->stRemoveLock);
}

void LPM_HanleOutHoldOnState(LPM_DISK_T *pstDisk)
{
    // LPM_INTF_SetHoldOnState comes here for commands that find no path after the hold has
    // expired, so this check spares them the remove lock when there is nothing to send.
    if (USI_ListIsEmpty(&pstDisk->stHoldOnCmdList) || pstDisk->bHoldOnWorkQueued != 0) {
        return;
    }
    LPM_INTF_HoldonCmdSchedule(pstDisk);
}

void LPM_HoldOnEndForRemoval(LPM_DISK_T *pstDisk)
{
    // Task 5 walks only disks that are not being removed: a hold left on now would never end,
    // and what it holds would keep the disk's vlun open for good.
    const uint32_t uiState = LPM_HoldOnState(pstDisk);
    if (uiState == QRV_DISK_IN_HOLDON || uiState == QRV_DISK_CMD_HOLDON) {
        LPM_HOLDON_DRAIN_LOG(KLS_LOG_INFO, "Disk{%u} is detached, its IO holdon ends.", pstDisk->uiDiskId);
        // Only the values of the running hold are cleared; the configured iHoldOnTime stays. A
        // command hold ends in QRV_DISK_OUT_HOLDON here, not in QRV_DISK_NO_HOLDON as after its
        // normal end, so that no new hold starts on the leaving disk.
        pstDisk->iDiskHoldOnInterval = 0;
        pstDisk->iHoldOnTimeForCmd = 0;
        EndHold(pstDisk, static_cast<int64_t>(LPM_HoldOnNowSeconds()));
        LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
        return;
    }
    // No hold is running, but commands of an earlier one may still be on the list.
    LPM_INTF_HoldonCmdSchedule(pstDisk);
}

void LPM_HoldOnCmdRetry(void *pDisk)
{
    auto *pstDisk = static_cast<LPM_DISK_T *>(pDisk);
    // Only the commands held when the drain starts are restarted: one held again during the
    // drain waits for the next one instead of keeping this one going.
    USI_LIST_T stBatch;
    USI_ListInit(&stBatch);
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // Cleared before the batch is started, so that only a command held from now on stops this
    // drain. LPM_INTF_HoldOnCmdHandle sets the flag when it holds a command for lack of a path,
    // which shows that restarting the rest is pointless for now.
    pstDisk->bHoldOnWorkStop = 0;
    while (!USI_ListIsEmpty(&pstDisk->stHoldOnCmdList)) {
        USI_LIST_T *pstNode = pstDisk->stHoldOnCmdList.pstNext;
        USI_ListDelInit(pstNode);
        USI_ListAddTail(pstNode, &stBatch);
    }
    while (!USI_ListIsEmpty(&stBatch) && pstDisk->bHoldOnWorkStop != 1) {
        VLM_CMD_T *pstCmd = USI_LIST_ENTRY(stBatch.pstNext, VLM_CMD_T, stNode);
        USI_ListDelInit(&pstCmd->stNode);
        // The start of a command can lead back into the hold functions, which take this same write
        // lock, so it must be free during the call. The command is off both lists by then and is
        // not touched after the start.
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        LPM_CmdVhbaStart(pstCmd);
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    }
    // A stopped drain puts what it did not restart back ahead of the newly held commands.
    while (!USI_ListIsEmpty(&stBatch)) {
        // Taking from the tail and adding at the head keeps the order. With A, B, C, D held and B
        // held again during its restart, the batch still has C and D: D goes in front of B, then C
        // in front of D, giving C, D, B.
        USI_LIST_T *pstNode = stBatch.pstPrev;
        USI_ListDelInit(pstNode);
        USI_ListAddHead(pstNode, &pstDisk->stHoldOnCmdList);
    }
    // Cleared in the same locked section that puts the rest back, so the next schedule call sees a
    // complete list and may queue a new drain.
    pstDisk->bHoldOnWorkQueued = 0;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // Must be the last step: once the entry is released the removal may proceed, and pstDisk may
    // no longer be used.
    MPI_DiyRemoveLockRelease(&pstDisk->stRemoveLock);
}

void LPM_INTF_HoldOnPathAttach(LPM_DISK_T *pstDisk)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    const uint32_t uiDiskState = static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState));
    // A disk in a command hold, or in a state other than these two, is left unchanged; its hold
    // ends by other ways.
    if ((uiDiskState != QRV_DISK_ACTIVE && uiDiskState != QRV_DISK_REMOVING_CANCEL) ||
        !InAllPathsDownHold(LPM_HoldOnState(pstDisk))) {
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return;
    }
    LPM_HOLDON_DRAIN_LOG(KLS_LOG_INFO, "Disk{%u} will be out of holdon status for new path has attached.",
                         pstDisk->uiDiskId);
    LPM_HoldOnSetState(pstDisk, QRV_DISK_NO_HOLDON);
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
    // Does the work of LPM_INTF_HoldonCmdSchedule, but asks for the remove lock only when there is
    // something to drain, so a failure always concerns commands that have to be failed here.
    if (!USI_ListIsEmpty(&pstDisk->stHoldOnCmdList) && pstDisk->bHoldOnWorkQueued == 0) {
        if (MPI_DiyRemoveLockAcquire(&pstDisk->stRemoveLock) != 0) {
            QueueDrain(pstDisk);
        } else {
            LPM_HOLDON_DRAIN_LOG(KLS_LOG_WARN, "%s", "Acquire RemoveLock failed.");
            FailHeldLocked(pstDisk);
        }
    }
    LPM_HOLDON_DRAIN_LOG(KLS_LOG_INFO,
                         "disk{%u} holdon status is updated, the holdon status is {QRV_DISK_NO_HOLDON}.",
                         pstDisk->uiDiskId);
    pstDisk->iDiskHoldOnInterval = 0;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
}

MPI_RESULT_E LPM_HandleHoldonForPathStateChange(LPM_DISK_T *pstDisk)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // Sampled under the lock; the same value later decides whether the other members are drained
    // as well.
    const uint32_t uiNum = pstDisk->uiNumInPathSet;
    if (uiNum != 0 && InAllPathsDownHold(LPM_HoldOnState(pstDisk))) {
        LPM_HoldOnSetState(pstDisk, QRV_DISK_NO_HOLDON);
        LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
        LPM_INTF_HoldonCmdSchedule(pstDisk);
        LPM_HOLDON_DRAIN_LOG(KLS_LOG_INFO,
                             "disk{%u} resume from IO holdon, the holdon status is {QRV_DISK_NO_HOLDON}.",
                             pstDisk->uiDiskId);
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);

    // LPM_INTF_HoldOnCmdHandle may have put a command on another member than the disk whose path
    // came back, so the members' lists are drained too, without changing their hold states. The
    // disk's own lock had to be released first, since the disk can be among the members and is
    // locked again in the loop.
    VLM_VLUN_T *pstVLun = pstDisk->pstVLun;
    if (pstVLun != nullptr && MPI_AtomicRead(&pstVLun->stState) == VLUN_ACTIVE) {
        LPM_DISK_T *apstDisks[LPM_HOLDON_MAX_MEMBERS] = {};
        int32_t iCount = 0;
        MPI_REF_T stRef{};
        VLM_INTF_GetAllMemberDisk(pstVLun, apstDisks, LPM_HOLDON_MAX_MEMBERS, &iCount, &stRef);
        if (uiNum != 0) {
            for (int32_t i = 0; i < iCount; ++i) {
                MPI_FlagWriteLock(&apstDisks[i]->stDiskRwLock);
                LPM_INTF_HoldonCmdSchedule(apstDisks[i]);
                MPI_FlagWriteUnlock(&apstDisks[i]->stDiskRwLock);
            }
        }
        // Outside the check of uiNum, because the lookup has to be paired with a release even when
        // nothing is drained.
        VLM_PutMemberDisks(pstVLun, apstDisks, iCount, &stRef);
    }
    return MPI_RET_OK;
}

int32_t LPM_INTF_HoldOnPingHandleDiskPend(LPM_DISK_T *pstDisk)
{
    const int64_t llNow = static_cast<int64_t>(LPM_HoldOnNowSeconds());
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    const uint32_t uiState = LPM_HoldOnState(pstDisk);
    // Only these two states have a time that can run out.
    if (uiState != QRV_DISK_IN_HOLDON && uiState != QRV_DISK_CMD_HOLDON) {
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return LPM_HOLDON_PING_DONE;
    }
    const int64_t llStart = static_cast<int64_t>(pstDisk->stHoldOnStartTime.ullSeconds);
    const int64_t llElapsed = llNow - llStart;
    // Compared in whole seconds: with 60000 ms and a start at second 100, the hold ends from
    // second 160 on. A time set to 0 in the meantime is met at once.
    if (uiState == QRV_DISK_IN_HOLDON && llElapsed >= static_cast<int64_t>(pstDisk->iHoldOnTime / 1000)) {
        EndHold(pstDisk, llNow);
    } else if (uiState == QRV_DISK_CMD_HOLDON && llElapsed >= pstDisk->iHoldOnTimeForCmd / 1000) {
        LPM_HOLDON_DRAIN_LOG(LPM_HOLDON_DEBUG_MASK,
                             "disk{%u} stop IO holdon, the holdon status will be {QRV_DISK_NO_HOLDON}.",
                             pstDisk->uiDiskId);
        LPM_HOLDON_DRAIN_LOG(KLS_LOG_INFO, "#######disk holdonstate {%lu}, time {%d}, current {%ld}, start {%ld}.",
                             static_cast<unsigned long>(uiState), pstDisk->iHoldOnTimeForCmd,
                             static_cast<long>(llNow), static_cast<long>(llStart));
        // After a command hold the disk is back to normal and may enter an all-paths-down hold
        // later, unlike after EndHold, which blocks a new one until a path returns.
        LPM_HoldOnSetState(pstDisk, QRV_DISK_NO_HOLDON);
        pstDisk->iHoldOnTimeForCmd = 0;
        LPM_INTF_HoldonCmdSchedule(pstDisk);
    } else {
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        LPM_HOLDON_DRAIN_LOG(LPM_HOLDON_DEBUG_MASK,
                             "disk{%u} holdon status{%lu}, start time{%ld}, current time{%ld}, holdon time{%d}",
                             pstDisk->uiDiskId, static_cast<unsigned long>(uiState),
                             static_cast<long>(llStart), static_cast<long>(llNow),
                             static_cast<int32_t>(pstDisk->iHoldOnTime / 1000));
        return LPM_HOLDON_PING_DONE;
    }
    const uint32_t uiTpgs = pstDisk->uiNumOfTpgs;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // LPM_INTF_HoldOnStartPend put off the detach of a disk without TPGs while it was held, so the
    // detach is made up for now. It is called after the lock is released, with the count sampled
    // under it.
    if (uiTpgs == 0) {
        LPM_HOLDON_DRAIN_LOG(KLS_LOG_INFO,
                             "Disk{%u} stop IO holdon, and its pathes has been detached all, so the disk will be detached.",
                             pstDisk->uiDiskId);
        LPM_INTF_PMDiskDoDetachInPathMgtWq(pstDisk);
    }
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
    return LPM_HOLDON_PING_DONE;
}

MPI_RESULT_E LPM_INTF_HoldOnPingGetTaskTimeForDisk(LPM_DISK_T *pstDisk, uint64_t *pullEarliest)
{
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    const uint32_t uiState = LPM_HoldOnState(pstDisk);
    uint64_t ullHoldSeconds = 0;
    bool bDeadline = true;
    if (uiState == QRV_DISK_IN_HOLDON) {
        ullHoldSeconds = pstDisk->iHoldOnTime / 1000;
    } else if (uiState == QRV_DISK_CMD_HOLDON) {
        // A zero or negative time gives a deadline at the start time; converted directly, a
        // negative one would become a huge unsigned number.
        ullHoldSeconds = pstDisk->iHoldOnTimeForCmd > 0 ? pstDisk->iHoldOnTimeForCmd / 1000 : 0;
    } else {
        bDeadline = false;
    }
    const MPI_TIME_T stStart = pstDisk->stHoldOnStartTime;
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    // A disk without a running hold leaves *pullEarliest as it is.
    if (!bDeadline) {
        return MPI_RET_OK;
    }
    // A started second is rounded up so that the task does not run too early: a start at 100 s and
    // 250000 microseconds with 60 s gives 161, and by then the whole-second comparison in
    // LPM_INTF_HoldOnPingHandleDiskPend is met.
    const uint64_t ullDeadline =
        stStart.ullSeconds + (stStart.ullMicroSeconds != 0 ? 1 : 0) + ullHoldSeconds;
    // The caller passes the same variable for disk after disk; 0 stands for no deadline yet and
    // must not be taken as the smallest.
    if (*pullEarliest == 0 || *pullEarliest > ullDeadline) {
        LPM_HOLDON_DRAIN_LOG(LPM_HOLDON_DEBUG_MASK,
                             "disk id{%u} min holdontime is{%lu}, global current min holdontime is {%lu}",
                             pstDisk->uiDiskId, static_cast<unsigned long>(ullDeadline),
                             static_cast<unsigned long>(*pullEarliest));
        *pullEarliest = ullDeadline;
    }
    return MPI_RET_OK;
}
