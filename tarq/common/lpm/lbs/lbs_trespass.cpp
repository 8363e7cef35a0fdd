// LUN trespass: the minute check that decides whether a disk's LUN should move to the controller
// its I/O goes to, and the ownership-change command (MODE SELECT(10) with vendor page 0x2C) sent
// on a SCSI path with its completion.
#include <cstring>

#include "bal_sgl.h"
#include "lbs.h"
#include "lbs_log.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "vlm_cmd.h"

namespace {

constexpr uint32_t kFileNo = 70;
// Returned on every road out of the check, so it does not tell whether a failover was started.
constexpr int32_t kPingDone = 3001;
constexpr uint32_t kCapTrespass = 0x1;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kCmdKindLpm = 5;
constexpr uint8_t kDirToDevice = 2;
constexpr uint32_t kLunEntryBase = 58;
constexpr uint64_t kMaxLunEntry = 255;

// Gives atomic access to a plain counter, which LPM_INTF_FailoverPingCheck also reads and resets
// before it takes the disk's lock.
std::atomic_ref<int32_t> LBS_Delay(int32_t &iDelay) { return std::atomic_ref<int32_t>(iDelay); }

// Relaxed order is enough for the uses below, since they all run under the disk's write lock.
std::atomic_ref<uint8_t> LBS_HadIO(LPM_DISK_T *pstDisk)
{
    return std::atomic_ref<uint8_t>(pstDisk->bHadActiveIO);
}

// Null for a path without a group; the callers must be ready for that.
LPM_DISK_T *LBS_DiskOfPath(LPM_PATH_T *pstPath)
{
    return pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
}

// The ping check clears both flags before it starts a failover and acts only when both are 1. A
// failed attempt therefore has to set both, or no later check would try again. Takes the disk's
// write lock itself, so the caller must not hold it.
void LBS_SetTrespassFlagsAgain(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr) {
        return;
    }
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LBS_HadIO(pstDisk).store(1, std::memory_order_relaxed);
    pstDisk->bNeedTrespass = 1;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
}

// The caller owns the returned command and its buffer. On failure nothing stays allocated and the
// result is null.
VLM_CMD_T *LPM_FailoverBuildModeSelectPage(LPM_PATH_T *pstPath)
{
    VLM_CMD_T *pstCmd = LPM_INTF_CmdNonVlunAlloc();
    if (pstCmd == nullptr) {
        LBS_LPM_LOG(kFileNo, KLS_LOG_ERROR, "%s.", "Allocating mode select page 2C fail");
        return nullptr;
    }
    if (BAL_CmdSglBufferAlloc(&pstCmd->stSgl, LPM_TRESPASS_PAGE_LEN) != MPI_RET_OK) {
        LBS_LPM_LOG(kFileNo, KLS_LOG_ERROR, "%s.", "Allocating cmd sgl buffer for mode select page 2C fail");
        LPM_INTF_CmdNonVlunFree(pstCmd);
        return nullptr;
    }
    uint8_t aucPage[LPM_TRESPASS_PAGE_LEN];
    LPM_FailoverFillModeSelectPage(pstPath, pstCmd->stScsi.aucCdb, aucPage);
    pstCmd->stScsi.ucCdbLen = VLM_CMD_CDB_LEN;
    // The page is copied in one piece, so the first entry of the list must hold all of it.
    std::memcpy(BAL_SglEntry(&pstCmd->stSgl, 0)->pBuffer, aucPage, sizeof(aucPage));
    LBS_LPM_LOG(kFileNo, KLS_LOG_DEBUG, "%s.", "Builing cmd for mode select pag 2C succeed");
    return pstCmd;
}

void LBS_FailoverDoDoneWork(void *pArg) { LPM_FailoverSendCmdDoDone(static_cast<VLM_CMD_T *>(pArg)); }

}  // namespace

// Returns 1 while at least one of the three delays is above zero. Each is loaded once, so the log
// shows the very values that decided.
uint8_t LPM_IfNeedDelayLunTrespass(LPM_DISK_T *pstDisk)
{
    int32_t iTimeout = LBS_Delay(pstDisk->iTimeoutLunTrespassDelayTime).load();
    int32_t iSensitive = LBS_Delay(pstDisk->iSensitiveLunTrespassDelayTime).load();
    if (iTimeout > 0 || iSensitive > 0) {
        LBS_LPM_LOG(kFileNo, KLS_LOG_INFO, "disk{%u} delay trespass checking. remain time {%d, %d}",
                    pstDisk->uiDiskId, iTimeout, iSensitive);
        return 1;
    }
    int32_t iTw = LBS_Delay(pstDisk->iTwStopToNormalTresspassDelayTime).load();
    if (iTw >= 1) {
        LBS_LPM_LOG(kFileNo, KLS_LOG_DEBUG,
                    "disk{%u} from stop to normal delay trespass checking. remain time {%d}",
                    pstDisk->uiDiskId, iTw);
        return 1;
    }
    return 0;
}

// Holds the array from the lookup to the end. The trespass request, bNeedTrespass together with
// bHadActiveIO, is tested and consumed in one stretch under the disk's write lock, so two checks
// cannot both act on the same request.
int32_t LPM_INTF_FailoverPingCheck(LPM_DISK_T *pstDisk)
{
    if (pstDisk == nullptr) {
        LBS_LPM_LOG(kFileNo, KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return kPingDone;
    }
    MPI_REF_T stRef = {"LPM_INTF_FailoverPingCheck", __LINE__, 0};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstDisk->uiArrayId, &stRef);
    if (pstArray == nullptr) {
        return kPingDone;
    }
    // Every stop below leaves through the array's release.
    do {
        // These two delays hold a move back only while the work group still has an active path.
        // Without one they are dropped, so the test below no longer stops on them;
        // iTwStopToNormalTresspassDelayTime is left alone and can still do so.
        if ((LBS_Delay(pstDisk->iTimeoutLunTrespassDelayTime).load() > 0 ||
             LBS_Delay(pstDisk->iSensitiveLunTrespassDelayTime).load() > 0) &&
            LPM_INTF_DiskIsHaveActivePathInWorkTpg(pstDisk) == 0) {
            LBS_Delay(pstDisk->iTimeoutLunTrespassDelayTime).store(0);
            LBS_Delay(pstDisk->iSensitiveLunTrespassDelayTime).store(0);
            LBS_LPM_LOG(kFileNo, KLS_LOG_INFO, "disk{%u} without active path in worktpg, reset delay trespass 0.",
                        pstDisk->uiDiskId);
        }
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        // Stopping here leaves the flags as they are, so a request made during a delay is still
        // there for a later check.
        if (pstDisk->bNeedTrespass != 1 || LBS_HadIO(pstDisk).load(std::memory_order_relaxed) != 1 ||
            LPM_IfNeedDelayLunTrespass(pstDisk) != 0) {
            MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
            break;
        }
        // The request is used up before the tests below, so a disk that fails them waits for new
        // flags instead of being examined again on each check.
        LBS_HadIO(pstDisk).store(0, std::memory_order_relaxed);
        pstDisk->bNeedTrespass = 0;
        // The trespass bit of either protocol is enough: 0x0 for SCSI and 0x1 for NVMe give 0x1.
        uint32_t uiCap = pstArray->scsiCapability | pstArray->nvmeCapability;
        if ((uiCap & kCapTrespass) == 0 || pstDisk->bLbController != 0 || pstDisk->bLunTrespass != 1 ||
            pstDisk->bSupportTrespass != 1) {
            LBS_LPM_LOG(kFileNo, KLS_LOG_DEBUG,
                        "disk {%u} trespass check fail. capab {%u} contrl {%d} tres {%d} support {%d}",
                        pstDisk->uiDiskId, uiCap, pstDisk->bLbController, pstDisk->bLunTrespass,
                        pstDisk->bSupportTrespass);
            MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
            break;
        }
        // The lock has to be free before a failover starts, because a failed attempt takes it
        // again in LBS_SetTrespassFlagsAgain.
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        if (LPM_INTF_IsAvailableDiskPathLinkedSharedCard(pstDisk) != 0) {
            LBS_LPM_LOG(kFileNo, KLS_LOG_DEBUG,
                        "disk {%u} will not failover, because it contains the available paths to shared card.",
                        pstDisk->uiDiskId);
            break;
        }
        LPM_PingDiskDoFailover(pstDisk, pstArray);
    } while (false);
    MPI_DiyRemoveLockRelease(&pstArray->stRemoveLock);
    MPI_Ref_PutItem(stRef.uiSno);
    return kPingDone;
}

// Leaves the move to the vendor driver: without a driver or its failover slot nothing is started.
// The path found by the lookup is held for the whole call and given back at the end.
void LPM_PingDiskDoFailover(LPM_DISK_T *pstDisk, LPM_ARRAY_T *pstArray)
{
    MPI_REF_T stRef = {"LPM_PingDiskDoFailover", __LINE__, 0};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupInPathSet(pstDisk, &stRef);
    if (pstPath == nullptr) {
        return;
    }
    if (pstDisk->pstVendorDriver != nullptr) {
        // The lookup writes nothing when it fails, so the all-ones values then stand and reach the
        // group test as -1.
        uint32_t auiVendor[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        (void)LBS_VdsGetVendorData(pstDisk, &auiVendor[0], &auiVendor[1], &auiVendor[2], &auiVendor[3]);
        VDS_FAILOVER_T pfnFailover = LBS_VdsFailoverSlot(pstDisk);
        VDS_IS_IN_OWN_TPG_GROUP_T pfnOwnGroup = LBS_VdsIsInOwnTpgGroupSlot(pstDisk);
        // For these arrays the failover slot is called without the group test. For others the
        // own-group slot must exist and answer exactly 1.
        if (pstArray->bIsQgwDevice != 0) {
            if (pfnFailover != nullptr) {
                (void)pfnFailover(pstPath);
            }
        } else if (pfnOwnGroup != nullptr &&
                   pfnOwnGroup(pstPath, static_cast<int32_t>(auiVendor[0]), static_cast<int32_t>(auiVendor[1]),
                               static_cast<int32_t>(auiVendor[2])) == 1 &&
                   pfnFailover != nullptr) {
            (void)pfnFailover(pstPath);
        }
    }
    LBS_LeavePath(pstPath, &stRef);
}

// Covers only a command that could not be sent. One that was sent and came back with an error gets
// its flags set again in LPM_FailoverSendCmdDoDone.
int32_t LPM_INTF_FailoverDoFailover(LPM_PATH_T *pstPath)
{
    if (LPM_FailoverSendCmd(pstPath) == MPI_RET_OK) {
        return MPI_RET_OK;
    }
    LBS_SetTrespassFlagsAgain(LBS_DiskOfPath(pstPath));
    return 0;
}

// pucCdb must have room for VLM_CMD_CDB_LEN bytes and pucPage for LPM_TRESPASS_PAGE_LEN. Both are
// cleared first, so bytes not set here go out as zero.
void LPM_FailoverFillModeSelectPage(LPM_PATH_T *pstPath, uint8_t *pucCdb, uint8_t *pucPage)
{
    std::memset(pucCdb, 0, VLM_CMD_CDB_LEN);
    pucCdb[0] = kModeSelect10;
    // The page length goes in high byte first, as SCSI wants it: a length of 300, 0x012C, would
    // give 0x01 and 0x2C.
    pucCdb[7] = static_cast<uint8_t>(LPM_TRESPASS_PAGE_LEN >> 8);
    pucCdb[8] = static_cast<uint8_t>(LPM_TRESPASS_PAGE_LEN & 0xFF);

    std::memset(pucPage, 0, LPM_TRESPASS_PAGE_LEN);
    pucPage[3] = 0x10;
    pucPage[7] = 0x08;
    pucPage[14] = 0x02;
    pucPage[16] = 0x6C;
    pucPage[17] = 0x01;
    pucPage[18] = 0x01;
    pucPage[19] = 0x28;
    pucPage[52] = 0x01;
    pucPage[53] = 0x02;
    pucPage[54] = 0x01;
    pucPage[55] = 0x02;
    pucPage[56] = 0x14;
    pucPage[57] = 0x02;
    uint8_t ucMajor = pstPath->aucArrayVersion[0];
    uint8_t ucMinor = pstPath->aucArrayVersion[2];
    // Bytes 0 and 2 hold the major and minor number. 1.x and 2.0 take this branch, 2.1 and later
    // do not, and only here is the LUN marked in the page.
    if (ucMajor < 2 || (ucMajor == 2 && ucMinor == 0)) {
        LBS_LPM_LOG(kFileNo, KLS_LOG_DEBUG, "%s.", "Interface version is before 2.1");
        // Keeps the index inside the LUN entries: LUN 5 marks byte 58 + 5 = 63, and the highest,
        // 255, marks byte 313.
        if (pstPath->ullPLunId > kMaxLunEntry) {
            LBS_LPM_LOG(kFileNo, KLS_LOG_ERROR, "Invalid LunId %llu occurs in building cmd for mode select page 2C.",
                        static_cast<unsigned long long>(pstPath->ullPLunId));
        } else {
            pucPage[kLunEntryBase + pstPath->ullPLunId] = 0x81;
        }
    }
}

// Takes the path's remove lock and a reference item, and both stay held while the command is under
// way; LPM_FailoverSendCmdDoDone gives them back. The error returns leave nothing held.
MPI_RESULT_E LPM_FailoverSendCmd(LPM_PATH_T *pstPath)
{
    MPI_REF_T stRef = {"LPM_FailoverSendCmd", __LINE__, 0};
    if (MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        LBS_LPM_LOG(kFileNo, KLS_LOG_WARN, "acquire path{%u} fail.", pstPath->uiPathId);
        return MPI_RET_NOT_PRESENT;
    }
    MPI_Ref_GetItem(&stRef);
    VLM_CMD_T *pstCmd = LPM_FailoverBuildModeSelectPage(pstPath);
    if (pstCmd == nullptr) {
        LBS_LPM_LOG(kFileNo, KLS_LOG_ERROR, "%s.", "send failover cmd fail for Building mode select page 2C fail");
        LBS_LeavePath(pstPath, &stRef);
        return MPI_RET_NO_MEMORY;
    }
    LPM_DISK_T *pstDisk = LBS_DiskOfPath(pstPath);
    pstCmd->uiRetryCount = 0;
    // stRef ends with this function, so its number travels in the command for the completion to
    // give back.
    pstCmd->uiRefItem = stRef.uiSno;
    pstCmd->ucDirection = kDirToDevice;
    pstCmd->ucKind = kCmdKindLpm;
    pstCmd->uiDataLen = pstCmd->stSgl.uiTotalLen;
    if (pstCmd->pstLpmCmd != nullptr) {
        // The completion finds the path, and through it the disk, only from this field; without it
        // the path's remove lock would stay held.
        pstCmd->pstLpmCmd->pstPath = pstPath;
        pstCmd->pstLpmCmd->pstDisk = pstDisk;
    }
    LBS_LPM_LOG(kFileNo, KLS_LOG_INFO,
                "send failover cmd {%lu} to tpg, disk{%u}, tpg{%u}, path{%u},devlunid{%u}.",
                static_cast<unsigned long>(pstCmd->ulSerial), pstDisk != nullptr ? pstDisk->uiDiskId : 0,
                LBS_PathTpgId(pstPath), pstPath->uiPathId,
                pstDisk != nullptr ? static_cast<uint32_t>(pstDisk->uiDevLunId) : 0);
    (void)LPM_INTF_CmdAsynchronousSend(pstCmd, LPM_FailoverSendCmdDone);
    // Success means only that the command was built and handed over; how it ended is known in the
    // completion.
    return MPI_RET_OK;
}

// Does no more than count the command and queue the rest, since that takes the disk's lock and
// frees memory. The work item lies inside the command, so the command must live until the work has
// run.
void LPM_FailoverSendCmdDone(VLM_CMD_T *pstCmd, uint64_t)
{
    LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
    INTF_USI_SetWork(&pstCmd->stWork, kCmdKindLpm, 0, pstCmd, LBS_FailoverDoDoneWork);
    INTF_USI_DeferredSchedule(&pstCmd->stWork, 0);
}

// Last step of a sent command: records the outcome, then gives back all that LPM_FailoverSendCmd
// took. The command is gone afterwards.
void LPM_FailoverSendCmdDoDone(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = pstCmd->pstLpmCmd != nullptr ? pstCmd->pstLpmCmd->pstPath : nullptr;
    LPM_DISK_T *pstDisk = pstPath != nullptr ? LBS_DiskOfPath(pstPath) : nullptr;
    uint32_t uiDiskId = pstDisk != nullptr ? pstDisk->uiDiskId : LPM_INVALID_ID;
    uint32_t uiTpgId = pstPath != nullptr ? LBS_PathTpgId(pstPath) : LPM_INVALID_ID;
    uint32_t uiPathId = pstPath != nullptr ? pstPath->uiPathId : LPM_INVALID_ID;
    // Both the driver and the SCSI status must be good, since a delivered command can still be
    // refused by the array.
    if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && pstCmd->stScsi.ucScsiStatus == 0) {
        if (pstDisk != nullptr) {
            MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
            // Flips the tag rather than setting it, so two successes in a row go 0, 1, 0: the
            // change marks a success, not the value.
            pstDisk->bForceFailoverTag = pstDisk->bForceFailoverTag == 0 ? 1 : 0;
            MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
        }
        LBS_LPM_LOG(kFileNo, KLS_LOG_INFO,
                    "Send failover cmd {%lu} succeed, disk {%u}, tpg {%u}, path {%u}. forcetag {%d}",
                    static_cast<unsigned long>(pstCmd->ulSerial), uiDiskId, uiTpgId, uiPathId,
                    pstDisk != nullptr ? pstDisk->bForceFailoverTag : 0);
    } else {
        LBS_LPM_LOG(kFileNo, KLS_LOG_INFO,
                    "Send failover cmd{%lu} fail:drv{%s},scsi{0x%x},sense{0x%02x 0x%02x/%02x},disk{%u},tpg{%u},path{%u}.",
                    static_cast<unsigned long>(pstCmd->ulSerial), VLM_DrvStatusName(pstCmd->ucDrvStatus),
                    pstCmd->stScsi.ucScsiStatus, pstCmd->stScsi.ucSenseKey, pstCmd->stScsi.ucAsc,
                    pstCmd->stScsi.ucAscq, uiDiskId, uiTpgId, uiPathId);
        // Runs without the disk's lock held, because the call takes it.
        LBS_SetTrespassFlagsAgain(pstDisk);
    }
    // The path is released only after its last use above. The buffer goes before the command,
    // because its list is part of the command.
    if (pstPath != nullptr) {
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    }
    MPI_Ref_PutItem(pstCmd->uiRefItem);
    BAL_CmdSglBufferFree(&pstCmd->stSgl);
    LPM_INTF_CmdNonVlunFree(pstCmd);
}
