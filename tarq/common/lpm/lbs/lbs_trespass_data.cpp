// The per-disk LUN trespass data: the setting, the need/had-I/O flags, the force tag and the
// three delays that hold a trespass back. Selection sets had-I/O without the disk's lock and the
// delays change from several contexts, so those are read and written atomically.
#include "lbs.h"

namespace {

std::atomic_ref<uint8_t> LBS_HadActiveIO(LPM_DISK_T *pstDisk)
{
    return std::atomic_ref<uint8_t>(pstDisk->bHadActiveIO);
}

std::atomic_ref<int32_t> LBS_Delay(int32_t &iDelay) { return std::atomic_ref<int32_t>(iDelay); }

}  // namespace

MPI_RESULT_E LPM_INTF_FailoverArrayAlloc(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk)
{
    pstArray->bLunTrespass = pstDisk->bLunTrespass;
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_INTF_FailoverDiskAlloc(LPM_DISK_T *pstDisk)
{
    pstDisk->bLunTrespass = 0;
    LBS_HadActiveIO(pstDisk).store(0, std::memory_order_relaxed);
    pstDisk->bNeedTrespass = 1;
    pstDisk->bSupportTrespass = 0;
    pstDisk->bForceFailoverTag = 0;
    LBS_Delay(pstDisk->iTimeoutLunTrespassDelayTime).store(0);
    LBS_Delay(pstDisk->iSensitiveLunTrespassDelayTime).store(0);
    LBS_Delay(pstDisk->iTwStopToNormalTresspassDelayTime).store(0);
    return MPI_RET_OK;
}

void LPM_INTF_FailoverDiskFree(LPM_DISK_T *) {}

uint8_t LPM_INTF_FailoverGetLunTrespass(LPM_DISK_T *pstDisk) { return pstDisk->bLunTrespass; }

void LPM_INTF_FailoverSetLunTrespass(LPM_DISK_T *pstDisk, uint8_t ucValue)
{
    pstDisk->bLunTrespass = ucValue;
}

void LPM_INTF_FailoverSetHadActiveIO(LPM_DISK_T *pstDisk, uint8_t ucValue)
{
    // Every I/O sets the flag: store only on a change, so the disk's line is not written by every
    // command.
    if (LBS_HadActiveIO(pstDisk).load(std::memory_order_relaxed) != ucValue) {
        LBS_HadActiveIO(pstDisk).store(ucValue, std::memory_order_relaxed);
    }
}

uint8_t LPM_INTF_FailoverGetNeedTrespass(LPM_DISK_T *pstDisk) { return pstDisk->bNeedTrespass; }

uint8_t LPM_INTF_FailoverGetSupportTrespass(LPM_DISK_T *pstDisk) { return pstDisk->bSupportTrespass; }

void LPM_INTF_FailoverSetSupportTrespass(LPM_DISK_T *pstDisk, uint8_t ucValue)
{
    pstDisk->bSupportTrespass = ucValue;
}

uint8_t LPM_INTF_FailoverGetForceFailoverTag(LPM_DISK_T *pstDisk) { return pstDisk->bForceFailoverTag; }

void LPM_INTF_FailoverSynUpdatePathSet(LPM_DISK_T *pstDisk)
{
    LBS_HadActiveIO(pstDisk).store(0, std::memory_order_relaxed);
    pstDisk->bNeedTrespass = 1;
    pstDisk->bForceFailoverTag = 0;
}

void LPM_INTF_FailoverFailUpdate(LPM_DISK_T *pstDisk)
{
    LBS_HadActiveIO(pstDisk).store(1, std::memory_order_relaxed);
    pstDisk->bNeedTrespass = 1;
}

void LPM_INTF_FailoverSetRemainTime(LPM_DISK_T *pstDisk, int32_t iSeconds, uint32_t uiIoState)
{
    if (uiIoState != QRV_PATH_IO_SENSITIVE_DELAYED) {
        LBS_Delay(pstDisk->iTimeoutLunTrespassDelayTime).store(iSeconds);
    }
    if (uiIoState != QRV_PATH_IO_TIMEOUT) {
        LBS_Delay(pstDisk->iSensitiveLunTrespassDelayTime).store(iSeconds);
    }
}

void LPM_INTF_FailoverDecreaseRemainTime(LPM_DISK_T *pstDisk)
{
    for (int32_t *piDelay : {&pstDisk->iTimeoutLunTrespassDelayTime, &pstDisk->iSensitiveLunTrespassDelayTime,
                             &pstDisk->iTwStopToNormalTresspassDelayTime}) {
        // Lower by 60 only what is still above 0, without losing a concurrent set.
        int32_t iOld = LBS_Delay(*piDelay).load();
        while (iOld > 0 && !LBS_Delay(*piDelay).compare_exchange_weak(iOld, iOld - 60)) {
        }
    }
}

