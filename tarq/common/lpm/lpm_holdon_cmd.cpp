// Holding commands: the all-paths-down hold started by a disk detach or by a command that found
// no path, the command hold of an I/O suspension, and the upward failure of held commands.
#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_holdon.h"
#include "lpm_cmd.h"
#include "lpm_path_release.h"
#include "lpm_ping.h"
#include "vlm_cmd.h"
#include "vlm_vlun.h"

#define LPM_HOLDON_CMD_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 122, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int32_t LPM_HOLDON_MAX_CANDIDATES = 2;

// Starts the all-paths-down hold; caller holds the disk's lock.
void StartInHoldOn(LPM_DISK_T *pstDisk)
{
    LPM_HoldOnSetState(pstDisk, QRV_DISK_IN_HOLDON);
    MPI_GetPowerOnTime(&pstDisk->stHoldOnStartTime);
    LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_DISK_HOLDON);
    pstDisk->iDiskHoldOnInterval = static_cast<int32_t>(pstDisk->iHoldOnTime);
}

void HoldCmd(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd)
{
    pstCmd->uiDeferred = 1;
    USI_ListAddTail(&pstCmd->stNode, &pstDisk->stHoldOnCmdList);
}

}  // namespace

uint8_t LPM_INTF_HoldOnStartPend(LPM_DISK_T *pstDisk)
{
    // While the module lets go of all its paths no path will come back to the disk, and a disk
    // that is not working or may not hold is not held either: it leaves at once, and a hold it
    // is still in ends now, since nothing looks at the hold of a removing disk any more.
    const auto uiDiskState = static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState));
    if (LPM_INTF_IsReleasingAllPaths() != 0 || (uiDiskState != QRV_DISK_ACTIVE && uiDiskState != QRV_DISK_INIT) ||
        pstDisk->bDiskCanBeHoldOn != 1) {
        LPM_HoldOnEndForRemoval(pstDisk);
        return 0;
    }
    switch (LPM_HoldOnState(pstDisk)) {
    case QRV_DISK_NO_HOLDON:
        StartInHoldOn(pstDisk);
        LPM_HOLDON_CMD_LOG(KLS_LOG_INFO,
                           "disk{%u} start IO holdon, the holdon state is {in holdon}.",
                           pstDisk->uiDiskId);
        return 1;
    case QRV_DISK_IN_HOLDON:
    case QRV_DISK_CMD_HOLDON:
        LPM_HOLDON_CMD_LOG(KLS_LOG_INFO, "Disk{%u} now is still in holdon state.", pstDisk->uiDiskId);
        return 1;
    default:
        LPM_HOLDON_CMD_LOG(KLS_LOG_INFO,
                           "Disk{%u} is out of holdon state, it will not start holdon again.",
                           pstDisk->uiDiskId);
        return 0;
    }
}

uint8_t LPM_INTF_SetHoldOnState(LPM_DISK_T *pstDisk)
{
    if (pstDisk->uiNumInPathSet != 0 || pstDisk->bDiskCanBeHoldOn == 0 || pstDisk->iHoldOnTime == 0 ||
        static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState)) != QRV_DISK_ACTIVE) {
        return 0;
    }
    switch (LPM_HoldOnState(pstDisk)) {
    case QRV_DISK_NO_HOLDON:
        StartInHoldOn(pstDisk);
        LPM_HOLDON_CMD_LOG(KLS_LOG_INFO,
                           "Disk{%u} start IO holdon, the holdon status is {QRV_DISK_IN_HOLDON}.",
                           pstDisk->uiDiskId);
        return 1;
    case QRV_DISK_IN_HOLDON:
    case QRV_DISK_CMD_HOLDON:
        return 1;
    default:
        LPM_HanleOutHoldOnState(pstDisk);
        return 0;
    }
}

uint8_t LPM_INTF_HoldOnCmdHandle(VLM_CMD_T *pstCmd, LPM_HOLDON_CMD_DONE_T pfnDone)
{
    LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
    if (pstDisk == nullptr) {
        return 0;
    }
    LPM_DISK_T *apstDisks[LPM_HOLDON_MAX_CANDIDATES] = {};
    int32_t iCount = 0;
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = pstDisk->pstVLun;
    if (pstVLun != nullptr) {
        VLM_INTF_GetAllUsefulDisk(pstVLun, apstDisks, LPM_HOLDON_MAX_CANDIDATES, &iCount, &stRef);
        if (iCount == 0) {
            return 0;
        }
    } else {
        apstDisks[0] = pstDisk;
        iCount = 1;
    }

    uint8_t ucResult = 0;
    for (int32_t i = 0; i < iCount; ++i) {
        LPM_DISK_T *pstCand = apstDisks[i];
        MPI_FlagWriteLock(&pstCand->stDiskRwLock);
        if (pstCand->bWwnChanged != 0) {
            MPI_FlagWriteUnlock(&pstCand->stDiskRwLock);
            continue;
        }
        if (ucResult == 1) {
            // Every member enters the hold; the command stays on the first one.
            (void)LPM_INTF_SetHoldOnState(pstCand);
            MPI_FlagWriteUnlock(&pstCand->stDiskRwLock);
            continue;
        }
        bool bActive = false;
        for (int32_t j = 0; j < iCount; ++j) {
            if (apstDisks[j]->bWwnChanged == 0 && LPM_INTF_DiskHasActivePath(apstDisks[j]) == 1) {
                bActive = true;
                break;
            }
        }
        if (bActive) {
            // A path is there again: the sender's completion queues the command for a new try.
            pstCmd->ucDrvStatus = VX_DRVRET_LINK_DOWN;
            pfnDone(pstCmd, 0);
            MPI_FlagWriteUnlock(&pstCand->stDiskRwLock);
            ucResult = 1;
            break;
        }
        if (LPM_INTF_SetHoldOnState(pstCand) == 1) {
            HoldCmd(pstCand, pstCmd);
            pstCmd->uiScheduleDelay = LPM_HOLDON_CMD_SCHEDULE_DELAY_MS;
            pstCand->bHoldOnWorkStop = 1;
            ucResult = 1;
        }
        MPI_FlagWriteUnlock(&pstCand->stDiskRwLock);
    }
    if (pstVLun != nullptr) {
        VLM_PutMemberDisks(pstVLun, apstDisks, iCount, &stRef);
    }
    return ucResult;
}

uint8_t LPM_INTF_HandleHoldonForCmd(VLM_CMD_T *pstCmd)
{
    LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
    if (pstDisk == nullptr || LPM_HoldOnState(pstDisk) != QRV_DISK_CMD_HOLDON) {
        return 0;
    }
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    if (pstDisk->iHoldOnTimeForCmd <= 0) {
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        return 0;
    }
    HoldCmd(pstDisk, pstCmd);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    return 1;
}

int32_t INTF_LPM_AwakeHoldIoUpper(LPM_DISK_T *pstDisk)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    while (!USI_ListIsEmpty(&pstDisk->stHoldOnCmdList)) {
        VLM_CMD_T *pstCmd = USI_LIST_ENTRY(pstDisk->stHoldOnCmdList.pstNext, VLM_CMD_T, stNode);
        USI_ListDelInit(&pstCmd->stNode);
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        LPM_DiskCmdCountInc(pstDisk);
        LPM_CmdNoPathProcess(pstCmd);
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    return 0;
}
