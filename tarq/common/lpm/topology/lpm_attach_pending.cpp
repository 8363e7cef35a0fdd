// Least forms of the services path attach and detach call from parts that are not built yet:
// a vlun manager that takes every disk as its own vlun at once and removes it at once, no
// hold-on, probes that find every path usable, no cluster lock, no alignment.
#include "lpm_attach_pending.h"

#include <cstring>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/nvme.h"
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

namespace {

// Until the command road carries the driver's own commands, an NVMe vendor command goes to the
// path's device as one admin request with its data buffer, waited for here.
MPI_RESULT_E LPM_PendingNvmeTransport(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = pstCmd->pstLpmCmd != nullptr ? pstCmd->pstLpmCmd->pstPath : nullptr;
    if (pstPath == nullptr || pstPath->pPiaData == nullptr || pstPath->pPiaData->pstBlockDevice == nullptr ||
        pstPath->ucProtocol != LPM_PROTOCOL_NVME) {
        pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        return MPI_RET_FAIL;
    }
    kh::BlockDevice *pstBdev = pstPath->pPiaData->pstBlockDevice;
    kh::NvmeCommand stNvme{};
    std::memcpy(&stNvme, pstCmd->stNvme.aucNvmeCmd, sizeof(stNvme));
    const bool bWrite = kh::nvme_is_write(stNvme.opcode);
    int iErr = 0;
    kh::Request *pstRq = kh::blk_mq_alloc_request(
        pstBdev->bd_queue, bWrite ? unsigned(kh::REQ_OP_DRV_OUT) : unsigned(kh::REQ_OP_DRV_IN), 0, &iErr);
    if (pstRq == nullptr) {
        pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        return MPI_RET_FAIL;
    }
    pstRq->nvme.cmd_buf = stNvme;
    pstRq->rq_flags |= kh::RQF_ADMIN;
    if (pstCmd->uiDataLen != 0) {
        kh::blk_rq_map_kern(pstBdev->bd_queue, pstRq, VDS_NvmeCmdData(pstCmd), pstCmd->uiDataLen, kh::GFP_KERNEL);
    }
    const kh::blk_status_t stStatus = kh::blk_execute_rq(pstBdev->bd_queue, pstBdev->bd_disk, pstRq, false);
    pstCmd->stNvme.uiNvmeStatus = pstRq->nvme.status;
    pstCmd->ucDrvStatus =
        (stStatus == 0 || pstRq->nvme.status != 0) ? VX_DRVRET_SUCCESS : VX_DRVRET_LINK_DOWN;
    pstCmd->uiRealLen = stStatus == 0 ? pstCmd->uiDataLen : 0;
    kh::blk_mq_free_request(pstRq);
    return MPI_RET_OK;
}

}  // namespace

void LPM_AttachPendingInit()
{
    if (g_pfnVdsPendingTransport == nullptr) {
        g_pfnVdsPendingTransport = LPM_PendingNvmeTransport;
    }
}

void LPM_AttachPendingFini()
{
    if (g_pfnVdsPendingTransport == LPM_PendingNvmeTransport) {
        g_pfnVdsPendingTransport = nullptr;
    }
}

// ---- vlun manager ------------------------------------------------------------------------------------------------

LPM_PENDING_VLUN_SCRIPT_T g_stLPMPendingVLun = {MPI_RET_OK, MPI_RET_OK, 0};

VLM_VLUN_OPS_T *LPM_GetVLunOps()
{
    return nullptr;
}

MPI_RESULT_E INTF_VLM_VLunCreate(VLM_VLUN_OPS_T *pstOps, uint32_t uiUnused, LPM_DISK_T *pstDisk,
                                 VLM_CREATE_DONE_T pfnDone)
{
    (void)pstOps;
    (void)uiUnused;
    ++g_stLPMPendingVLun.uiCreateCalls;
    if (g_stLPMPendingVLun.eCreateReturn != MPI_RET_OK) {
        return g_stLPMPendingVLun.eCreateReturn;
    }
    if (pfnDone != nullptr) {
        pfnDone(nullptr, pstDisk, g_stLPMPendingVLun.uiDoneResult);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_VLM_VLunCreateCancel(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
    return MPI_RET_OK;
}

void INTF_VLM_VLunRemove(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, VLM_REMOVE_DONE_T pfnRemoveDone)
{
    (void)pstVLun;
    if (pfnRemoveDone != nullptr) {
        pfnRemoveDone(pstDisk);
    }
}

MPI_RESULT_E INTF_VLM_VLunRemoveCancel(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
    return MPI_RET_FAIL;
}

VLM_VLUN_T *VLM_INTF_LookupVlunBySn(const char *pcSn, uint32_t uiLength, MPI_REF_T *pstRef)
{
    (void)pcSn;
    (void)uiLength;
    (void)pstRef;
    return nullptr;
}

int32_t INTF_VLM_GetVlunCount()
{
    return 0;
}

void INTF_VLM_VLunDeference(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
}

MPI_RESULT_E VLM_INTF_AggreDettach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk)
{
    (void)pstVLun;
    (void)pstDisk;
    return MPI_RET_FAIL;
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

MPI_RESULT_E PathTestAnswered(LPM_PATH_T *pstPath, const uint8_t *pucData, void *pOut, MPI_RESULT_E eResult)
{
    (void)pstPath;
    (void)pOut;
    return eResult == MPI_RET_OK && pucData != nullptr && VDS_Le16(pucData) == LPM_PATH_TEST_ANSWER_LEN
               ? MPI_RET_OK
               : MPI_RET_FAIL;
}

// An NVMe path answers the array's path test; a SCSI path has no command road yet and counts as
// answering.
MPI_RESULT_E SendPathTest(LPM_PATH_T *pstPath, uint32_t uiType)
{
    if (pstPath->ucProtocol != LPM_PROTOCOL_NVME) {
        return MPI_RET_OK;
    }
    return INTF_VDS_NvmeSyncCmdInPath(pstPath, nullptr, nullptr, g_vdsNvmeBuildCmds.apfnBuild[uiType],
                                      PathTestAnswered);
}

}  // namespace

MPI_RESULT_E LPM_INTF_PingPathSync(LPM_PATH_T *pstPath)
{
    for (uint32_t i = 0; i < LPM_PATH_TEST_TRIES; ++i) {
        if (SendPathTest(pstPath, VDS_BUILD_PATH_TEST) == MPI_RET_OK) {
            return MPI_RET_OK;
        }
    }
    return MPI_RET_FAIL;
}

void LPM_PingSendInquiryToPath(LPM_PATH_T *pstPath, uint32_t uiState)
{
    const uint32_t uiNow = LPM_PathGetState(pstPath);
    if (uiNow == QRV_PATH_ACTIVE_CHECKING || uiNow == QRV_PATH_FAILED_CHECKING ||
        MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        return;
    }
    const bool bFromFailed = uiState == QRV_PATH_FAILED;
    (void)LPM_INTF_PathSetState(pstPath, bFromFailed ? QRV_PATH_FAILED_CHECKING : QRV_PATH_ACTIVE_CHECKING, 0);
    const bool bAnswered = SendPathTest(pstPath, VDS_BUILD_PHYPATH_TEST) == MPI_RET_OK;
    const uint32_t uiResult = bAnswered ? QRV_PATH_ACTIVE : QRV_PATH_FAILED;
    (void)LPM_INTF_PathSetState(pstPath, uiResult, 0);
    LPM_INTF_PhyPathStateSyncLockGet();
    LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(pstPath->uiPathId, bAnswered ? 0 : 1, uiResult);
    LPM_INTF_PhyPathStateSyncLockPut();
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
}

uint8_t LPM_INTF_PathIsCanDisabled(LPM_DISK_T *pstDisk, uint32_t uiPhyPathId)
{
    (void)pstDisk;
    (void)uiPhyPathId;
    return 1;
}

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

MPI_RESULT_E LPM_INTF_FailoverDiskAlloc(LPM_DISK_T *pstDisk)
{
    pstDisk->bNeedTrespass = 1;
    pstDisk->bLunTrespass = 0;
    pstDisk->bSupportTrespass = 0;
    pstDisk->bForceFailoverTag = 0;
    pstDisk->iTimeoutLunTrespassDelayTime = 0;
    pstDisk->iSensitiveLunTrespassDelayTime = 0;
    pstDisk->iTwStopToNormalTresspassDelayTime = 0;
    return MPI_RET_OK;
}

void LPM_INTF_FailoverDiskFree(LPM_DISK_T *pstDisk)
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

void LPM_INTF_FailoverSetLunTrespass(LPM_DISK_T *pstDisk, uint8_t ucValue)
{
    pstDisk->bLunTrespass = ucValue;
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
