// Interception of a cluster's reservation commands on a virtual disk: one cluster command per
// vlun at a time, SCSI-2 commands and resets emulated, SCSI-3 commands fanned out over the
// disk's paths (or refused in a SCSI-2 cluster).
#include <cstring>

#include "kls_print.h"
#include "vds_driver.h"
#include "lpm_lock.h"
#include "lpm_lock_base.h"
#include "vlm_vlun.h"
#include "lpm_cmd.h"

// Decides what happens to a reservation command that a cluster node sends to a virtual disk.
// LPM_INTF_LockProcessClusterCmd picks out the cluster opcodes, takes the vlun's cluster state
// lock, counts the command on the disk and passes it on by opcode. It returns 0 when the command
// needs no special handling, 1 when it has been answered and its status is set, and 2 when it must
// be started again later. Persistent-reservation commands go to the path dispatchers, and the
// outcome is then copied into the disk's lock data; the older reserve, release and reset commands
// are mapped by other functions.
#define LPM_LOCK_CMD_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 136, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Layout of the PERSISTENT RESERVE OUT parameter list: the reservation key is in bytes 0 to 7, the
// service action key in bytes 8 to 15, and the APTPL bit in byte 20.
constexpr uint32_t LPM_PR_PARAM_MIN_LEN = 24;
constexpr uint32_t LPM_PR_PARAM_SA_KEY = 8;
constexpr uint32_t LPM_PR_PARAM_APTPL = 20;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t ASC_PARAM_LIST_LENGTH_ERROR = 0x1A;

// Indexed by the service action. The masked value can reach 31, so index it only after the action
// has been matched to one of 0 to 7.
const char *const g_lpmProutList[8] = {
    "register", "reserve", "release", "clear", "preempt", "preempt and abort",
    "register and ignore existing key", "register and move",
};

unsigned long Serial(const VLM_CMD_T *pstCmd)
{
    return static_cast<unsigned long>(pstCmd->ulSerial);
}

// Reads up to uiLen bytes of the command's data through its scatter list.
uint32_t ReadData(VLM_CMD_T *pstCmd, uint8_t *pucOut, uint32_t uiLen)
{
    uint32_t uiDone = 0;
    for (BAL_CMD_SGL_T *pstNode = &pstCmd->stSgl; pstNode != nullptr && uiDone < uiLen; pstNode = pstNode->pstNext) {
        for (uint32_t i = 0; i < pstNode->ucEntryCount && uiDone < uiLen; ++i) {
            BAL_SGL_ENTRY_T *pstEntry = BAL_SglEntry(pstNode, i);
            if (pstEntry->pBuffer == nullptr) {
                continue;
            }
            const uint32_t uiPiece = std::min(pstEntry->uiLength, uiLen - uiDone);
            std::memcpy(pucOut + uiDone, pstEntry->pBuffer, uiPiece);
            uiDone += uiPiece;
        }
    }
    return uiDone;
}

// The driver status is set to success as well, because the SCSI status has a meaning only for a
// command that was delivered.
void SetStatus(VLM_CMD_T *pstCmd, uint8_t ucScsi)
{
    pstCmd->ucDrvStatus = VX_DRVRET_SUCCESS;
    pstCmd->stScsi.ucScsiStatus = ucScsi;
}

void SetIllegalParamLength(VLM_CMD_T *pstCmd)
{
    SetStatus(pstCmd, LPM_SCSI_STATUS_CHECK_CONDITION);
    pstCmd->stScsi.ucSenseKey = SENSE_ILLEGAL_REQUEST;
    pstCmd->stScsi.ucAsc = ASC_PARAM_LIST_LENGTH_ERROR;
    pstCmd->stScsi.ucAscq = 0;
    std::memset(pstCmd->stScsi.aucSense, 0, sizeof(pstCmd->stScsi.aucSense));
    // Fixed-format sense data, current error. Byte 2 holds the sense key and byte 12 the ASC; byte
    // 7 counts the bytes that follow it, so 8 + 10 gives the length of 18 set below.
    pstCmd->stScsi.aucSense[0] = 0x70;
    pstCmd->stScsi.aucSense[2] = SENSE_ILLEGAL_REQUEST;
    pstCmd->stScsi.aucSense[7] = 10;
    pstCmd->stScsi.aucSense[12] = ASC_PARAM_LIST_LENGTH_ERROR;
    pstCmd->stScsi.ucSenseLen = 18;
    pstCmd->uiSenseFormat = 0;
}

// True when a SCSI-2 cluster owns the LUN: the command is answered with a conflict.
bool Scsi3CmdConflictsInScsi2(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd)
{
    uint32_t uiCount = 0;
    (void)LPM_LockBaseCheckPRKeysNum(pstDisk, &uiCount, 1);
    // Read after the key check above, so that a lock type changed by that call is the one tested.
    const uint32_t uiType = static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stLockType));
    if (uiType != QRV_CLUSTER_SCSI2_FIRSTNODE && uiType != QRV_CLUSTER_SCSI2_SECONDNODE) {
        return false;
    }
    SetStatus(pstCmd, LPM_SCSI_STATUS_CONFLICT);
    LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "Scsi3 cmd Conflict in scsi2 cluster. opcode{0x%x} cmd{%lu} disk{%u}.",
                     pstCmd->stScsi.aucCdb[0], Serial(pstCmd), pstDisk->uiDiskId);
    return true;
}

// Runs the emulated commands with the registration key derived from the host key. The returned
// flags are turned into the command's answer by LPM_LockScsi2Done in ProcessOpcode.
uint64_t ProcessScsi2(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd, uint8_t ucOp)
{
    uint8_t aucKey[LPM_PR_KEY_LEN];
    LPM_LockGetConfigPRKey(aucKey);
    switch (ucOp) {
    case LPM_SCSI_RESERVE6:
    case LPM_SCSI_RESERVE10:
        LPM_LockSetHoldOnDiskSetPendState(pstDisk, 0);
        return LPM_LockMapScsi2Reserve(pstDisk, pstCmd, aucKey);
    case LPM_SCSI_RELEASE6:
    case LPM_SCSI_RELEASE10:
        return LPM_LockMapScsi2Release(pstDisk, pstCmd, aucKey);
    case LPM_SCSI_LUN_RESET:
        LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "Lun device reset. cmd{%lu} disk{%u}.", Serial(pstCmd), pstDisk->uiDiskId);
        return LPM_LockMapLunDeviceReset(pstDisk, aucKey);
    // Reached by LPM_SCSI_BUS_RESET, the one opcode left of those IsClusterOpcode lets through.
    default:
        return LPM_LockMapBusDeviceReset(pstCmd, pstDisk, aucKey);
    }
}

// The persistent-reservation handlers may return 0 to let the command take the normal way. An
// emulated command is completed here and gives 1 whatever its outcome.
uint32_t ProcessOpcode(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd, uint8_t ucOp)
{
    switch (ucOp) {
    case LPM_PR_IN_OPCODE:
        if (Scsi3CmdConflictsInScsi2(pstDisk, pstCmd)) {
            return 1;
        }
        return LPM_LockProcessReserveInRequest(pstDisk, pstCmd);
    case LPM_PR_OUT_OPCODE:
        if (Scsi3CmdConflictsInScsi2(pstDisk, pstCmd)) {
            return 1;
        }
        return LPM_LockProcessReserveOutRequest(pstDisk, pstCmd);
    default:
        LPM_LockScsi2Done(pstCmd, ProcessScsi2(pstDisk, pstCmd, ucOp));
        return 1;
    }
}

// Keep this list in step with ProcessOpcode and ProcessScsi2. An opcode added here without a case
// there would fall through to the default branch and be run as a bus device reset.
bool IsClusterOpcode(uint8_t ucOp)
{
    switch (ucOp) {
    case LPM_SCSI_RESERVE6:
    case LPM_SCSI_RESERVE10:
    case LPM_SCSI_RELEASE6:
    case LPM_SCSI_RELEASE10:
    case LPM_PR_IN_OPCODE:
    case LPM_PR_OUT_OPCODE:
    case LPM_SCSI_LUN_RESET:
    case LPM_SCSI_BUS_RESET:
        return true;
    default:
        return false;
    }
}

}  // namespace

uint32_t LPM_INTF_LockProcessClusterCmd(VLM_CMD_T *pstCmd)
{
    const uint8_t ucOp = pstCmd->stScsi.aucCdb[0];
    LPM_DISK_T *pstDisk = pstCmd->pstLpmCmd != nullptr ? pstCmd->pstLpmCmd->pstDisk : nullptr;
    if (!IsClusterOpcode(ucOp) || pstDisk == nullptr) {
        return 0;
    }
    LPM_LOCK_CMD_LOG(KLS_LOG_DEBUG, "Process cluster request. opcode{0x%x} cmd{%lu} disk{%u}.", ucOp, Serial(pstCmd),
                     pstDisk->uiDiskId);
    VLM_VLUN_T *pstVLun = pstCmd->pstVLun;
    // A command without a vlun has no lock to take and runs unserialised; bTaken records whether
    // there is a lock to release at the end.
    const bool bTaken = pstVLun != nullptr && INTF_VLM_VlunClusterChangeStateLock(pstVLun) == 1;
    if (pstVLun != nullptr && !bTaken) {
        // A command that meets a taken lock for the first time does not carry VLM_CMD_FLAG_RETRIED
        // yet, and gets the full LPM_CLUSTER_CMD_RETRIES. Later rounds keep the count that is
        // left, otherwise the waiting would not end. At 0 the command is answered as busy below.
        if (pstCmd->uiRetryCount != 0) {
            // The command layer starts it again 10 ms later, one retry fewer each time.
            if ((pstCmd->usFlags & VLM_CMD_FLAG_RETRIED) == 0) {
                pstCmd->uiRetryCount = LPM_CLUSTER_CMD_RETRIES;
            }
            return 2;
        }
        // Running beside another cluster command of the vlun could interleave their
        // registrations: the cluster is told to try again later.
        SetStatus(pstCmd, LPM_SCSI_STATUS_BUSY);
        return 1;
    }
    // The count covers the whole processing, including the sleeping sends, and is taken back
    // before the vlun lock is released.
    LPM_DiskCmdCountInc(pstDisk);
    const uint32_t uiResult = ProcessOpcode(pstDisk, pstCmd, ucOp);
    LPM_DiskCmdCountDec(pstDisk);
    if (bTaken) {
        INTF_VLM_VlunClusterClearStateLock(pstVLun);
    }
    return uiResult;
}

uint32_t LPM_LockProcessReserveInRequest(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd)
{
    // The service action is the low five bits of byte 1; the upper three bits are masked off.
    const uint8_t ucSa = pstCmd->stScsi.aucCdb[1] & 0x1F;
    if (ucSa == LPM_PR_IN_READ_KEYS || ucSa == LPM_PR_IN_READ_RESERVATION) {
        LPM_LOCK_CMD_LOG(KLS_LOG_DEBUG, "PRIn cmd action-\"%s\". Cmd{%lu} disk{%u}.",
                         ucSa == LPM_PR_IN_READ_KEYS ? "read keys" : "read reservation", Serial(pstCmd),
                         pstDisk->uiDiskId);
        // One good answer is enough to read keys or a reservation, so the dispatch stops at the
        // first path that succeeds.
        const uint64_t ullFlags = LPM_LockBaseDispatchPRCmdForAnyPath(pstCmd, pstDisk, LPM_PR_GOOD);
        if ((ullFlags & LPM_PR_GOOD) == 0) {
            LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "dispatch pr in cmd fail for disk {%u}.", pstDisk->uiDiskId);
        }
        // Returned for a failed dispatch too: the command then carries the error status of its
        // last attempt and must not be sent a second time by the normal way.
        return 1;
    }
    if (ucSa == 2) {
        LPM_LOCK_CMD_LOG(KLS_LOG_INFO,
                         "PRIn cmd action-\"read capabilities\", No special process for the cluster request, Cmd{%lu} disk{%u}.",
                         Serial(pstCmd), pstDisk->uiDiskId);
        return 0;
    }
    LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "PRIn cmd unknown action-{0x%x}, No special process for the cluster request, Cmd{%lu} disk{%u}.",
                     ucSa, Serial(pstCmd), pstDisk->uiDiskId);
    return 0;
}

uint32_t LPM_LockProcessReserveOutRequest(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd)
{
    const uint8_t ucSa = pstCmd->stScsi.aucCdb[1] & 0x1F;
    if (ucSa == LPM_PR_OUT_REGISTER || ucSa == LPM_PR_OUT_REGISTER_IGNORE) {
        uint8_t aucParam[LPM_PR_PARAM_MIN_LEN] = {};
        if (pstCmd->stSgl.ucEntryCount == 0 || BAL_SglEntry(&pstCmd->stSgl, 0)->pBuffer == nullptr) {
            LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "sgl buf for scsi cmd {%p} is null, illegal register request.",
                             static_cast<void *>(pstCmd));
            SetStatus(pstCmd, LPM_SCSI_STATUS_CHECK_CONDITION);
            return 1;
        }
        // A list shorter than the SPC parameter list holds no key: refused, nothing is sent.
        if (pstCmd->uiDataLen < LPM_PR_PARAM_MIN_LEN ||
            ReadData(pstCmd, aucParam, LPM_PR_PARAM_MIN_LEN) < LPM_PR_PARAM_MIN_LEN) {
            LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "PROut parameter list of cmd{%lu} is shorter than {%u} bytes.",
                             Serial(pstCmd), LPM_PR_PARAM_MIN_LEN);
            SetIllegalParamLength(pstCmd);
            return 1;
        }
        // The service action key is the key to be registered. The reservation key in front of it
        // is passed to the device with the command but is not evaluated here.
        const uint8_t *pucKey = aucParam + LPM_PR_PARAM_SA_KEY;
        const uint8_t ucAptpl = aucParam[LPM_PR_PARAM_APTPL] & 0x01;
        // Register and unregister share the service action. A new key made up of zeros removes the
        // registration.
        const bool bUnregister = LPM_LockBaseCheckServiceCodeIsUnregister(pucKey, LPM_PR_KEY_LEN) == 1;
        LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "PROut cmd action-{%s}-\"%s\". cmd{%lu} disk{%u}.", g_lpmProutList[ucSa],
                         bUnregister ? "unregister" : "register", Serial(pstCmd), pstDisk->uiDiskId);
        // A registration belongs to one path between initiator and target port, so it must be sent
        // on each active path. The other actions below need a path that is already registered and
        // use the any-path dispatch.
        const uint64_t ullFlags = LPM_LockBaseDispatchPRCmdForAllPath(pstCmd, pstDisk);
        if ((ullFlags & LPM_PR_GOOD) != 0) {
            // The lock data changes only after a success, so that it does not claim a registration
            // the device refused.
            LPM_LockSetLockData(pstDisk, bUnregister ? QRV_PR_UNREGISTER : QRV_PR_REGISTER, ucAptpl, pucKey);
            LPM_LockSetHoldOnDiskSetPendState(pstDisk, bUnregister ? 1 : 0);
            // Needed because the command holds the result of the last path, which may have failed
            // although another path succeeded.
            SetStatus(pstCmd, LPM_SCSI_STATUS_GOOD);
        } else {
            LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "activate persist through power loss {%u} failed.", ucAptpl);
            // The returned conflict may come from an earlier path than the last one sent on, so it
            // is written into the command again. For other failures the status stays as the
            // dispatch left it.
            if ((ullFlags & LPM_PR_CONFLICT) != 0) {
                SetStatus(pstCmd, LPM_SCSI_STATUS_CONFLICT);
            }
        }
        return 1;
    }
    switch (ucSa) {
    case LPM_PR_OUT_RESERVE:
        // Cleared before the sending, so the pend state is 0 even if the reservation then fails.
        LPM_LockSetHoldOnDiskSetPendState(pstDisk, 0);
        LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "PROut cmd action-{%s}. cmd{%lu} disk{%u}.", g_lpmProutList[ucSa], Serial(pstCmd),
                         pstDisk->uiDiskId);
        (void)LPM_LockBaseDispatchPRCmdForAnyPath(pstCmd, pstDisk, LPM_PR_GOOD);
        return 1;
    // The stop mask is 0, so a good answer does not end the dispatch. A registered path that does
    // not hold the reservation also answers a release with good, which proves nothing about the
    // holder.
    case LPM_PR_OUT_RELEASE:
        LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "PROut cmd action-{%s}. cmd{%lu} disk{%u}.", g_lpmProutList[ucSa], Serial(pstCmd),
                         pstDisk->uiDiskId);
        (void)LPM_LockBaseDispatchPRCmdForAnyPath(pstCmd, pstDisk, 0);
        return 1;
    case LPM_PR_OUT_CLEAR: {
        LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "PROut cmd action-{%s}.cmd{%lu} disk{%u}.", g_lpmProutList[ucSa], Serial(pstCmd),
                         pstDisk->uiDiskId);
        // Stops at a conflict as well as at a success, unlike a reserve, which goes on to the next
        // path after a conflict.
        const uint64_t ullFlags = LPM_LockBaseDispatchPRCmdForAnyPath(pstCmd, pstDisk, LPM_PR_GOOD | LPM_PR_CONFLICT);
        // A clear removes the registrations and the reservation at the device, so the stored key
        // is dropped only once the device has accepted it.
        if ((ullFlags & LPM_PR_GOOD) != 0) {
            LPM_LockBaseClearPRKey(pstDisk);
            LPM_LockSetHoldOnDiskSetPendState(pstDisk, 1);
        }
        return 1;
    }
    case LPM_PR_OUT_PREEMPT:
    case LPM_PR_OUT_PREEMPT_ABORT:
        LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "PROut cmd action-{%s}. cmd{%lu} disk{%u}.", g_lpmProutList[ucSa], Serial(pstCmd),
                         pstDisk->uiDiskId);
        (void)LPM_LockBaseDispatchPRCmdForAnyPath(pstCmd, pstDisk, LPM_PR_GOOD | LPM_PR_CONFLICT);
        return 1;
    // Register and move concerns another target port, so it is not fanned out and 0 hands it back
    // to the caller.
    case 7:
        LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "PROut cmd action-{%s}, No special process for the cluster request, cmd{%lu} disk{%u}.",
                         g_lpmProutList[ucSa], Serial(pstCmd), pstDisk->uiDiskId);
        return 0;
    default:
        LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "PROut cmd unknown action-{0x%x}, No special process for the cluster request, cmd{%lu} disk{%u}.",
                         ucSa, Serial(pstCmd), pstDisk->uiDiskId);
        return 0;
    }
}
