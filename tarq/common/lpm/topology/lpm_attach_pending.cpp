// Least forms of the services path attach and detach call from parts that are not built yet:
// a vlun manager that takes every disk as its own vlun at once and removes it at once, no
// hold-on, probes that find every path usable, no cluster lock, no alignment.
#include "lpm_attach_pending.h"

#include <cstring>

#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath_status.h"
#include "pia_ext.h"
#include "vds_driver.h"
#include "vds_nvme_cmd.h"
#include "vds_pending.h"

namespace {

constexpr int32_t LPM_HOLDON_DEFAULT_MS = 60;
constexpr int32_t LPM_PR_NOT_REGISTERED = 58;
constexpr int32_t LPM_NO_CLUSTER = 201;

}  // namespace

// The command road carries the driver's own commands now: nothing to set up.
void LPM_AttachPendingInit() {}

void LPM_AttachPendingFini() {}

// ---- vlun manager ------------------------------------------------------------------------------------------------

LPM_PENDING_VLUN_SCRIPT_T g_stLPMPendingVLun = {MPI_RET_OK, MPI_RET_OK, 0};

VLM_VLUN_OPS_T *LPM_GetVLunOps()
{
    return nullptr;
}

uint32_t LPM_VLunIdOf(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
    return LPM_INVALID_ID;
}

bool LPM_VLunIsCommon(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
    return true;
}

// ---- probes, reliability, hold-on, failover, cluster lock, alignment, configuration ------------------------------

namespace {

constexpr uint32_t LPM_PATH_TEST_TRIES = 3;
constexpr uint16_t LPM_PATH_TEST_ANSWER_LEN = 32;

}  // namespace

void LPM_ArraySetInfoRefreshMark(LPM_ARRAY_T *pstArray)
{
    (void)pstArray;
}

void LPM_INTF_ReliabilityTrySetPhyPathFailbackStatus(LPM_PHYPATH_T *pstPhyPath)
{
    (void)pstPhyPath;
}

void LPM_INTF_ReliabilitySetIostate(LPM_PATH_T *pstPath, LPM_PHYPATH_T *pstPhyPath)
{
    int32_t iState = MPI_AtomicRead(&pstPhyPath->stPhyPathIoState);
    if (iState == QRV_PHYPATH_IO_TIMEOUTCHECKING) {
        iState = QRV_PATH_IO_NORMAL;
    }
    MPI_AtomicSet(&pstPath->stPathIoState, iState);
}

void LPM_INTF_ReliabilityPhyPathBusyPathNumDecrease(LPM_PATH_T *pstPath)
{
    (void)pstPath;
}

void LPM_PMPhyPathAndDiskHoldOnHandleForActive(LPM_PATH_T *pstPath)
{
    (void)pstPath;
}

void LPM_DiskClearStreamPath(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    if (pstDisk->pstCurrentPath == pstPath) {
        pstDisk->pstCurrentPath = nullptr;
        MPI_AtomicSet(&pstDisk->stLBStreamCount, 0);
    }
}

MPI_RESULT_E LPM_INTF_LockDiskAlloc(LPM_DISK_T *pstDisk)
{
    MPI_AtomicSet(&pstDisk->stLockState, LPM_PR_NOT_REGISTERED);
    MPI_AtomicSet(&pstDisk->stLockType, LPM_NO_CLUSTER);
    return MPI_RET_OK;
}

void LPM_INTF_LockDiskFree(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
}

void LPM_INTF_HoldOnDiskAlloc(LPM_DISK_T *pstDisk)
{
    pstDisk->bDiskCanBeHoldOn = 1;
    MPI_AtomicSet(&pstDisk->stDiskHoldOnState, QRV_DISK_NO_HOLDON);
    pstDisk->iDiskHoldOnInterval = 0;
    pstDisk->iHoldOnTime = LPM_HOLDON_DEFAULT_MS;
    pstDisk->iHoldOnTimeForCmd = 0;
    USI_ListInit(&pstDisk->stHoldOnCmdList);
}

void LPM_INTF_HoldOnDiskFree(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
}

// Without the hold-on service a disk is never held.
uint8_t LPM_INTF_HoldOnStartPend(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
    return 0;
}

void INTF_LPM_AlignmentDettach(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
}

void INTF_LPM_FreeDiskAlignInfo(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
}

void INTF_LPM_InitViewDiskInfo(LPM_DISK_T *pstDisk, VDS_DISK_BASIC_INFO_T *pstInfo)
{
    (void)pstDisk;
    (void)pstInfo;
}

void LPM_VLunSemEnter(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
}

void LPM_VLunSemLeave(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
}

// Seconds; 0 switches the hold-on off. A clustered disk keeps its switch unless it may be held
// for the cluster.
void LPM_INTF_HoldOnSetDiskCfgIoPendTime(LPM_DISK_T *pstDisk, const char *pcValue)
{
    const int32_t iSeconds = MPI_atoi(pcValue);
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->iHoldOnTime = static_cast<uint32_t>(iSeconds) * 1000u;
    if (iSeconds == 0) {
        pstDisk->bDiskCanBeHoldOn = 0;
    } else if (MPI_AtomicRead(&pstDisk->stLockState) == LPM_PR_NOT_REGISTERED || pstDisk->bHoldOnForCluster == 1) {
        pstDisk->bDiskCanBeHoldOn = 1;
    }
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
}
