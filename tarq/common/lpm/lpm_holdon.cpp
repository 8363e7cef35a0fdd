// Hold-on records and switches: the disk's and array's hold-on fields, the configured time, the
// vlun and disk turn-off and turn-on, the command hold of an I/O suspension and its report.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kcf.h"
#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_holdon.h"
#include "vxioc_common.h"
#include "lpm_lock.h"
#include "lpm_ping.h"
#include "vlm_vlun.h"
#include "lpm_disk_cfg.h"
#include "vx_escape.h"

// Holds the settings that decide whether and how long a disk's commands wait instead of failing,
// and switches such waits on and off. A disk starts with fixed values and later takes its time
// from the "iosuspensiontime" configuration. The on and off switches write the disk's fields under
// its write lock and then have the run time of probing task 5 worked out again. That task compares
// the elapsed time with these same fields, so a changed time also counts for a hold already
// running, and a zero time ends it at the task's next run.
#define LPM_HOLDON_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 120, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// The header only forward-declares the record and carries the offsets as plain numbers.
// LPM_INTF_HoldOnIoctlGetArrayInfo writes by offset, so a field that moves has to break the build
// here instead of sending values to the wrong bytes.
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, uiIoCanHoldon) == LPM_HOLDON_ARRAY_INFO_CAN_OFFSET);
static_assert(offsetof(VXIOC_DATA_ARRAY_INFO_ST, uiIoHoldonTime) == LPM_HOLDON_ARRAY_INFO_TIME_OFFSET);

namespace {

constexpr uint32_t LPM_HOLDON_CFG_LEN = 64;
constexpr uint32_t LPM_HOLDON_MAX_MEMBERS = 2;

// Reads a whole decimal number of seconds; false for anything else.
bool ParseSeconds(const char *pcValue, int64_t *pllSeconds)
{
    if (pcValue == nullptr) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char *pcEnd = nullptr;
    const long long llValue = std::strtoll(pcValue, &pcEnd, 10);
    // pcEnd still at the start means that no digit was read. The output is written only after
    // every check has passed, so a caller's preset value survives a failure.
    if (pcEnd == pcValue || errno != 0) {
        return false;
    }
    // Trailing blanks and a newline are accepted, other text is not: "30\n" gives 30, "30s" is
    // refused.
    while (*pcEnd == ' ' || *pcEnd == '\t' || *pcEnd == '\n') {
        ++pcEnd;
    }
    if (*pcEnd != '\0') {
        return false;
    }
    *pllSeconds = llValue;
    return true;
}

// Runs fn(disk) on every member of the vlun, last to first, each with its remove lock entered.
template <class Fn>
void ForEachMemberBackwards(VLM_VLUN_T *pstVLun, Fn fn)
{
    LPM_DISK_T *apstDisks[LPM_HOLDON_MAX_MEMBERS] = {};
    int32_t iCount = 0;
    MPI_REF_T stRef{};
    // The lookup and VLM_PutMemberDisks form a pair around the walk, with the same array, count
    // and reference record. fn must therefore not leave the walk early by throwing, and must not
    // keep the disk pointer afterwards.
    VLM_INTF_GetAllMemberDisk(pstVLun, apstDisks, LPM_HOLDON_MAX_MEMBERS, &iCount, &stRef);
    for (int32_t i = iCount; i > 0; --i) {
        fn(apstDisks[i - 1]);
    }
    VLM_PutMemberDisks(pstVLun, apstDisks, iCount, &stRef);
}

}  // namespace

// The state is atomic because LPM_INTF_HandleHoldonForCmd looks at it before it takes the disk's
// lock. Decisions that change the state read it again or set it under the write lock.
uint32_t LPM_HoldOnState(LPM_DISK_T *pstDisk)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskHoldOnState));
}

void LPM_HoldOnSetState(LPM_DISK_T *pstDisk, uint32_t uiState)
{
    MPI_AtomicSet(&pstDisk->stDiskHoldOnState, static_cast<int32_t>(uiState));
}

// Whole seconds of the clock that also stamps stHoldOnStartTime, so the two can be subtracted. The
// fraction is dropped, which is why the deadline calculation of task 5 rounds the start time up.
uint64_t LPM_HoldOnNowSeconds()
{
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    return stNow.ullSeconds;
}

// ---- records ---------------------------------------------------------------------------------------------

void LPM_INTF_HoldOnDiskAlloc(LPM_DISK_T *pstDisk)
{
    pstDisk->bHoldOnForCluster = 0;
    // Holding is permitted from the start; a configured time of 0 takes the permission away later.
    pstDisk->bDiskCanBeHoldOn = 1;
    (void)MPI_AtomicInitialize(&pstDisk->stDiskHoldOnState);
    LPM_HoldOnSetState(pstDisk, QRV_DISK_NO_HOLDON);
    pstDisk->iDiskHoldOnInterval = 0;
    pstDisk->iHoldOnTime = LPM_HOLDON_START_TIME_MS;
    pstDisk->iHoldOnTimeForCmd = 0;
    pstDisk->stHoldOnStartTime = {};
    // The list head has to be valid before the disk is used, since the schedule and drain
    // functions test it for emptiness without any other check.
    USI_ListInit(&pstDisk->stHoldOnCmdList);
    pstDisk->bHoldOnWorkQueued = 0;
    pstDisk->bHoldOnWorkStop = 0;
    INTF_USI_SetWork(&pstDisk->stHoldOnWork, 5, 0, pstDisk, LPM_HoldOnCmdRetry);
}

void LPM_INTF_HoldOnDiskFree(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
}

// The array gets a copy of the disk's values at this moment. The switches below change the disk
// alone, so the copy does not follow them.
MPI_RESULT_E LPM_INTF_HoldOnArrayAlloc(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk)
{
    pstArray->uiIoholdOnTime = pstDisk->iHoldOnTime;
    pstArray->bIOCanHoldon = pstDisk->bDiskCanBeHoldOn;
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_HoldOnIoctlGetArrayInfo(void *pRecord, LPM_ARRAY_T *pstArray)
{
    auto *pucRecord = static_cast<uint8_t *>(pRecord);
    // Both values go through 32-bit locals, so exactly four bytes are written whatever the width
    // of the array's fields. The record must reach at least to byte 428 (424 + 4).
    const uint32_t uiCan = pstArray->bIOCanHoldon;
    const uint32_t uiTime = pstArray->uiIoholdOnTime;
    std::memcpy(pucRecord + LPM_HOLDON_ARRAY_INFO_CAN_OFFSET, &uiCan, sizeof(uiCan));
    std::memcpy(pucRecord + LPM_HOLDON_ARRAY_INFO_TIME_OFFSET, &uiTime, sizeof(uiTime));
    return MPI_RET_OK;
}

// ---- configuration ---------------------------------------------------------------------------------------

uint32_t LPM_HoldOnGetDiskIoPendTime(LPM_DISK_T *pstDisk)
{
    char acValue[LPM_HOLDON_CFG_LEN] = {};
    // Preset for the case that nothing can be parsed; the assignment in the branch below is still
    // needed, because a number that parses but is out of range, such as "-5", has already replaced
    // this value.
    int64_t llSeconds = LPM_HOLDON_DEFAULT_SECONDS;
    if (INTF_KCF_GetUserCfg(pstDisk->aucSn, pstDisk->aucArraySn, "iosuspensiontime", acValue,
                            sizeof(acValue)) != MPI_RET_OK ||
        !ParseSeconds(acValue, &llSeconds) || llSeconds < 0 || llSeconds > LPM_HOLDON_MAX_SECONDS) {
        llSeconds = LPM_HOLDON_DEFAULT_SECONDS;
    }
    // The product is formed in 64 bits and then fits 32: "120" gives 120000, and the largest
    // accepted value gives 4294967000, just below 4294967295. A configured 0 is valid and comes
    // back as 0, which the turn-on functions take as no permission to hold.
    return static_cast<uint32_t>(llSeconds * 1000);
}

MPI_RESULT_E LPM_INTF_HoldOnSetDiskCfgIoPendTime(LPM_DISK_T *pstDisk, const char *pcValue)
{
    // Unlike LPM_HoldOnGetDiskIoPendTime, a bad value does not fall back to the default here: the
    // function returns before the lock is taken and the old time stays in force.
    int64_t llSeconds = 0;
    // A time that does not fit the 32-bit milliseconds would wrap into a short or negative hold.
    if (!ParseSeconds(pcValue, &llSeconds) || llSeconds < 0 || llSeconds > LPM_HOLDON_MAX_SECONDS) {
        LPM_HOLDON_LOG(KLS_LOG_ERROR, "disk{%u} set io holdon time {%s} failed.", pstDisk->uiDiskId,
                       VX_ESC(pcValue != nullptr ? pcValue : ""));
        return MPI_RET_FAIL;
    }
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->iHoldOnTime = static_cast<uint32_t>(llSeconds * 1000);
    // Time 0 withdraws the permission in any case. A non-zero time grants it only outside a
    // cluster; for a clustered disk the new time is already stored at this point and the
    // permission stays as it was.
    if (pstDisk->iHoldOnTime == 0) {
        pstDisk->bDiskCanBeHoldOn = 0;
    } else if (LPM_INTF_LockDiskIsCluster(pstDisk) != 1) {
        pstDisk->bDiskCanBeHoldOn = 1;
    } else {
        LPM_HOLDON_LOG(KLS_LOG_DEBUG, "disk{%u} not support to set HoldOn time in cluster.",
                       pstDisk->uiDiskId);
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
    return MPI_RET_OK;
}

uint8_t LPM_INTF_HoldOnDiskSetPendState(LPM_DISK_T *pstDisk, uint8_t ucValue)
{
    // A disk held for its cluster keeps its permission (no disk is marked so today).
    if (pstDisk->bHoldOnForCluster != 1) {
        pstDisk->bDiskCanBeHoldOn = ucValue;
    }
    // A return of 1 tells the caller that the value was not taken.
    return pstDisk->bHoldOnForCluster;
}

// ---- vlun and disk switches --------------------------------------------------------------------------------

void LPM_INTF_HoldOnExcuteTurnOffPend(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        return;
    }
    // The zero times make LPM_INTF_SetHoldOnState refuse new holds and LPM_INTF_HandleHoldonForCmd
    // let commands pass, so the drain queued here does not get its commands held again. The drain
    // needs the same write lock and thus sees all three fields changed. The hold state itself is
    // left for task 5 to end.
    ForEachMemberBackwards(pstVLun, [](LPM_DISK_T *pstDisk) {
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        pstDisk->iDiskHoldOnInterval = 0;
        pstDisk->iHoldOnTime = 0;
        pstDisk->iHoldOnTimeForCmd = 0;
        LPM_INTF_HoldonCmdSchedule(pstDisk);
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    });
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
}

void LPM_INTF_HoldOnExcuteTurnOnPend(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        return;
    }
    ForEachMemberBackwards(pstVLun, [](LPM_DISK_T *pstDisk) {
        // Read before the disk's lock is taken, so the configuration lookup does not run under it.
        const uint32_t uiTime = LPM_HoldOnGetDiskIoPendTime(pstDisk);
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        pstDisk->iHoldOnTime = uiTime;
        pstDisk->bDiskCanBeHoldOn = uiTime != 0 ? 1 : 0;
        pstDisk->iDiskHoldOnInterval = 0;
        // A command hold still in progress is not continued: with time 0 task 5 finds it over at
        // its next run.
        pstDisk->iHoldOnTimeForCmd = 0;
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    });
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
}

void LPM_INTF_CtrlDiskHoldonForCmd(LPM_DISK_T *pstDisk, int32_t iTimeMs)
{
    LPM_HOLDON_LOG(KLS_LOG_INFO, "######1disk holdonstate {%lu}, timeout {%d}, disk timeout {%d}.",
                   static_cast<unsigned long>(LPM_HoldOnState(pstDisk)), iTimeMs,
                   pstDisk->iHoldOnTimeForCmd);
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // A positive time starts the hold or restarts it from now, and also replaces an all-paths-down
    // hold, since both share the state and the start time. Zero or a negative time cancels, but
    // leaves a disk in any other state untouched.
    if (iTimeMs > 0) {
        pstDisk->iHoldOnTimeForCmd = iTimeMs;
        MPI_GetPowerOnTime(&pstDisk->stHoldOnStartTime);
        LPM_HoldOnSetState(pstDisk, QRV_DISK_CMD_HOLDON);
        LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
    } else if (LPM_HoldOnState(pstDisk) == QRV_DISK_CMD_HOLDON) {
        // The state stays until task 5 ends the hold and resubmits what was held.
        pstDisk->iHoldOnTimeForCmd = 0;
        LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_HOLDON_LOG(KLS_LOG_INFO, "######2disk holdonstate {%lu}, timeout {%d}.",
                   static_cast<unsigned long>(LPM_HoldOnState(pstDisk)), pstDisk->iHoldOnTimeForCmd);
}

void LPM_INTF_GetDiskHoldonTimeInfoForCmd(LPM_DISK_T *pstDisk, uint32_t *puiTimeMs,
                                          uint32_t *puiRemainMs)
{
    const int32_t iTotal = pstDisk->iHoldOnTimeForCmd;
    int64_t llRemain = 0;
    if (LPM_HoldOnState(pstDisk) == QRV_DISK_CMD_HOLDON) {
        // Counted in whole seconds, as task 5 does. With 30000 ms set and 12 s gone, 30 - 12
        // leaves 18000 ms; once the time is over the result is 0, not negative. Outside a command
        // hold the remainder is 0 while the total is still reported.
        const int64_t llHold = iTotal / 1000;
        const int64_t llElapsed =
            static_cast<int64_t>(LPM_HoldOnNowSeconds()) -
            static_cast<int64_t>(pstDisk->stHoldOnStartTime.ullSeconds);
        llRemain = llElapsed < llHold ? (llHold - llElapsed) * 1000 : 0;
    }
    // Either output may be null when the caller wants just the other one.
    if (puiTimeMs != nullptr) {
        *puiTimeMs = static_cast<uint32_t>(iTotal);
    }
    if (puiRemainMs != nullptr) {
        *puiRemainMs = static_cast<uint32_t>(llRemain);
    }
}

MPI_RESULT_E LPM_INTF_TurnOffLunIoSuspension(uint32_t uiDiskId)
{
    LPM_HOLDON_LOG(KLS_LOG_INFO, "%s", "Entering turnoff iosuspension in kernel.");
    MPI_REF_T stRef{};
    LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupById(uiDiskId, &stRef);
    if (pstDisk == nullptr) {
        LPM_HOLDON_LOG(KLS_LOG_ERROR, "LPM can't find disk by id {%u}.", uiDiskId);
        return MPI_RET_IOCTL_FAIL;
    }
    LPM_HOLDON_LOG(KLS_LOG_WARN,
                   "Find turnoff iosuspension disk, and now close disk{%u} iosuspension.", uiDiskId);
    // Same steps as LPM_INTF_HoldOnExcuteTurnOffPend takes for a member, here for one disk found
    // by its id.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->iDiskHoldOnInterval = 0;
    pstDisk->iHoldOnTime = 0;
    pstDisk->iHoldOnTimeForCmd = 0;
    LPM_INTF_HoldonCmdSchedule(pstDisk);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // The reference from the lookup keeps the disk usable up to here; pstDisk must not be touched
    // after this call.
    LPM_INTF_DiskDeference(pstDisk, &stRef);
    (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_DISK_HOLDON, 0);
    return MPI_RET_OK;
}

void LPM_INTF_HoldOnDiskSetOutPend()
{
    // Lock order is the disk list first, then the single disk. Code that takes the list lock while
    // holding a disk's lock could deadlock with this walk.
    LPM_WriteLockForDisksListRwLock();
    USI_LIST_T *pstHead = LPM_GetDisksList();
    for (USI_LIST_T *pos = pstHead->pstNext; pos != pstHead; pos = pos->pstNext) {
        LPM_DISK_T *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        // No drain is queued here, unlike in the vlun switch: held commands wait until task 5
        // finds the hold elapsed and sends them again.
        pstDisk->iDiskHoldOnInterval = 0;
        pstDisk->iHoldOnTime = 0;
        pstDisk->iHoldOnTimeForCmd = 0;
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForDisksListRwLock();
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
}

void LPM_INTF_HoldOnDiskSetOnPend()
{
    LPM_WriteLockForDisksListRwLock();
    USI_LIST_T *pstHead = LPM_GetDisksList();
    for (USI_LIST_T *pos = pstHead->pstNext; pos != pstHead; pos = pos->pstNext) {
        LPM_DISK_T *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        const uint32_t uiTime = LPM_HoldOnGetDiskIoPendTime(pstDisk);
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        pstDisk->iHoldOnTime = uiTime;
        // iHoldOnTimeForCmd is not cleared, unlike in LPM_INTF_HoldOnExcuteTurnOnPend, so a
        // command hold in progress runs its full time.
        pstDisk->iDiskHoldOnInterval = 0;
        pstDisk->bDiskCanBeHoldOn = uiTime != 0 ? 1 : 0;
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForDisksListRwLock();
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
}

void LPM_HoldOnApplyCfgToAllDisks()
{
    auto **ppstDisks = static_cast<LPM_DISK_T **>(
        MPI_ZMemAlloc(LPM_MAX_DISK_NUM * sizeof(LPM_DISK_T *), kh::GFP_KERNEL));
    // Without the buffer nothing is applied and the disks keep the times they have.
    if (ppstDisks == nullptr) {
        LPM_HOLDON_LOG(KLS_LOG_ERROR, "%s.", "Alloc memory for disks buffer fail");
        return;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    // Works on referenced disks in a private buffer, so the list lock is not held across the
    // configuration reads below.
    LPM_INTF_DisksLookupAll(ppstDisks, LPM_MAX_DISK_NUM, &uiCount, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        char acValue[LPM_HOLDON_CFG_LEN] = {};
        // A disk whose configuration cannot be read keeps its present time; the default is not
        // forced on it.
        if (INTF_KCF_GetUserCfg(ppstDisks[i]->aucSn, ppstDisks[i]->aucArraySn, "iosuspensiontime", acValue,
                                sizeof(acValue)) == MPI_RET_OK) {
            LPM_SetDiskCfgIoHoldonTime(ppstDisks[i], acValue);
        }
        // Runs whether or not a value was found, since the lookup took a reference on each
        // returned disk.
        LPM_INTF_DiskDeference(ppstDisks[i], &stRef);
    }
    MPI_MemFree(ppstDisks, LPM_MAX_DISK_NUM * sizeof(LPM_DISK_T *));
}
