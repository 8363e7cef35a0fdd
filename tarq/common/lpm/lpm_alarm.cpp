// Common sub-command 30: one alarm of the management programs' alarm service becomes the vendor
// alarm command of its array, sent synchronously over a usable path of the array.
#include "lpm_alarm.h"

#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_topology.h"
#include "mpi_time.h"
#include "vds_driver.h"
#include "vds_nvme_cmd.h"
#include "vds_scsi_builders.h"
#include "vlm_cmd.h"
#include "vxioc_common.h"
#include "lpm_cmd.h"
#include "lpm_pm.h"
#include "vx_escape.h"

// Carries one alarm from a management request to an array and waits for the answer. The request is
// matched to an array, checked for whether the array can take it now, given a usable path, and
// turned by that path's vendor driver into a command. The alarm type decides which record the
// driver gets, one for a TPG or one for a path. The array and path references are held across
// these steps, and every exit gives back what it holds.
#define LPM_ALARM_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 90, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_ALARM_DEBUG_CLASS = 16;
constexpr uint16_t LPM_CMD_FLAG_NVME = 1u << 9;

// Bounded copy of a text field of the request: at most uiMax characters and never past the
// field's width, the rest of the destination zero.
void CopyField(char *pcOut, uint32_t uiOutSize, const char *pcField, uint32_t uiWidth, uint32_t uiMax)
{
    std::memset(pcOut, 0, uiOutSize);
    // strnlen stops at the field's width, so a field filled to its last byte needs no terminator.
    size_t len = strnlen(pcField, uiWidth);
    if (len > uiMax) {
        len = uiMax;
    }
    // Keeps the last byte of the cleared output as the terminator: a 17-byte output takes at most
    // 16 characters.
    if (len >= uiOutSize) {
        len = uiOutSize - 1;
    }
    std::memcpy(pcOut, pcField, len);
}

uint64_t PowerOnSeconds()
{
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    return stNow.ullSeconds;
}

LPM_ARRAY_T *FindArray(const VXIOC_DATA_ALARM_INFO_ST *pstAlarm, MPI_REF_T *pstRef)
{
    char szSn[LPM_ARRAY_SN_LEN + 1];
    CopyField(szSn, sizeof(szSn), pstAlarm->szArraySn, sizeof(pstAlarm->szArraySn), LPM_ARRAY_SN_LEN);
    // The serial number is tried first and the array id only when it finds nothing, so null means
    // that both failed. Whichever lookup succeeds uses pstRef, and the caller must release the
    // array with that same reference.
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(szSn, pstRef);
    if (pstArray != nullptr) {
        return pstArray;
    }
    LPM_ALARM_LOG(KLS_LOG_INFO,
                  "Can't find the arraywwn {%s} in kernel data. Will not send the alarm {%u}.", VX_ESC(szSn),
                  pstAlarm->uiAlarmType);
    return INTF_LPM_ArrayLookupById(pstAlarm->uiArrayId, pstRef);
}

bool CmdSucceeded(const VLM_CMD_T *pstCmd)
{
    // The NVMe or SCSI status is looked at only once the driver reports success; a status of 0
    // then means the array accepted the command.
    if (pstCmd->ucDrvStatus != VX_DRVRET_SUCCESS) {
        return false;
    }
    if ((pstCmd->usFlags & LPM_CMD_FLAG_NVME) != 0) {
        return pstCmd->stNvme.uiNvmeStatus == 0;
    }
    return pstCmd->stScsi.ucScsiStatus == 0;
}

// The path's protocol picks the matching free function, so the path must still be referenced when
// this runs.
void FreeAlarmCmd(VLM_CMD_T *pstCmd, const LPM_PATH_T *pstPath)
{
    if (pstPath->ucProtocol == 1) {
        VDS_NvmeFreeVxCmd(pstCmd);
    } else {
        LPM_INTF_ScsiPathAlarmFree(pstCmd);
    }
}

VLM_CMD_T *Build(uint32_t uiType, LPM_PATH_T *pstPath, void *pArg)
{
    VDS_DRIVER_T *pstDriver = pstPath->pstVendorDriver;
    // A driver without the builder gives null just like a build that fails; LPM_IoctlSetAlarmInfo
    // answers both with MPI_RET_NO_MEMORY.
    if (pstDriver == nullptr || pstDriver->BuildSpecificCmdWithType == nullptr) {
        return nullptr;
    }
    return pstDriver->BuildSpecificCmdWithType(uiType, pstPath, pArg);
}

}  // namespace

// The checks run from the switch to the array's abilities, its active paths and finally its
// stability. MPI_RET_FAIL comes only from the switch; the other refusals return
// MPI_RET_NOTHING_DONE.
MPI_RESULT_E LPM_IoctlSetAlarmInfoSupported(const VXIOC_DATA_ALARM_INFO_ST *pstAlarm,
                                            LPM_ARRAY_T *pstArray)
{
    if (g_uiLPMAlarmEnable == 0) {
        LPM_ALARM_LOG(KLS_LOG_DEBUG, "%s.", "The alarm switch is ON, can not send alarminfo to array");
        return MPI_RET_FAIL;
    }
    constexpr uint32_t uiPathAlarmBit = 1u << 1;
    // Bit 1 in either capability word is enough: an array with SCSI 0 and NVMe 0x2 passes.
    if ((pstArray->scsiCapability & uiPathAlarmBit) == 0 &&
        (pstArray->nvmeCapability & uiPathAlarmBit) == 0) {
        LPM_ALARM_LOG(KLS_LOG_INFO, "Array{%u} is not supported path alarm,AlarmType(%u),AlarmExcute(%u).",
                      pstAlarm->uiArrayId, pstAlarm->uiAlarmType, pstAlarm->uiOpcode);
        return MPI_RET_NOTHING_DONE;
    }
    if (INTF_LPM_GetArrayActivePhyPathNum(pstArray) == 0) {
        LPM_ALARM_LOG(KLS_LOG_DEBUG,
                      "Array{%u} has no active path to send alarm,AlarmType(%u),AlarmExcute(%u).",
                      pstAlarm->uiArrayId, pstAlarm->uiAlarmType, pstAlarm->uiOpcode);
        return MPI_RET_NOTHING_DONE;
    }
    // Clear alarms and common takeover skip the wait after an attach, but not the checks above.
    if (pstAlarm->uiOpcode == LPM_ALARM_OP_CLEAR ||
        pstAlarm->uiAlarmType == LPM_ALARM_TYPE_COMMON_TAKEOVER) {
        return MPI_RET_OK;
    }
    const uint64_t ullAttach = LPM_INTF_PMGetAttachStamp(pstArray);
    const uint64_t ullNow = PowerOnSeconds();
    // A stamp later than the current time would make the unsigned subtraction below wrap to a huge
    // value and pass as stable. The stamp is moved to now instead, which restarts the wait: stamp
    // 500 at time 20 becomes 20, and alarms pass from 51 on.
    if (ullNow < ullAttach) {
        LPM_INTF_PMSetAttachStamp(ullNow, pstArray);
        return MPI_RET_NOTHING_DONE;
    }
    // The limit itself still counts as unstable: with a stamp of 100, time 130 is refused and 131
    // passes.
    if (ullNow - ullAttach > LPM_ALARM_STABLE_SECONDS) {
        return MPI_RET_OK;
    }
    LPM_ALARM_LOG(KLS_LOG_INFO,
                  "Array{%u} is unstable, can not send alarm, AlarmType(%u), AlarmExcute(%u).",
                  pstAlarm->uiArrayId, pstAlarm->uiAlarmType, pstAlarm->uiOpcode);
    return MPI_RET_NOTHING_DONE;
}

VLM_CMD_T *LPM_IoctlGetPathAlarmCmd(const VXIOC_DATA_ALARM_INFO_ST *pstAlarm,
                                    LPM_ARRAY_T *pstArray, LPM_PATH_T *pstPath)
{
    LPM_PATH_ALARM_INFO_T stInfo;
    // Clears the whole record, so whatever is not filled in below reaches the builder as zero.
    std::memset(&stInfo, 0, sizeof(stInfo));
    stInfo.ucPortType = static_cast<uint8_t>(pstAlarm->uiPortType);
    // Copies a fixed 8 bytes; the host serial in the record has no room for a terminator and must
    // not be read as a string.
    std::memcpy(stInfo.aucHostSn, pstAlarm->szHostSerial, sizeof(stInfo.aucHostSn));
    stInfo.uiAlarmSn = pstAlarm->uiSerial;
    stInfo.uiAlarmType = pstAlarm->uiAlarmType;
    stInfo.uiOpcode = pstAlarm->uiOpcode;
    MPI_REF_T stRef{};
    // The interface version comes from the physical path when it is still known, otherwise from
    // the array, so a vanished path does not stop its alarm from being sent.
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstAlarm->uiPhyPathId, &stRef);
    if (pstPhyPath != nullptr) {
        std::memcpy(stInfo.aucIntfVersion, pstPhyPath->aucIntfVersion, sizeof(stInfo.aucIntfVersion));
        // The version has been copied by now, so the reference can go back before the command is
        // built.
        LPM_PhyPathDeference(pstPhyPath, &stRef);
    } else {
        LPM_ALARM_LOG(KLS_LOG_ERROR, "physical path{%u} lookup fail, set version by array.",
                      pstAlarm->uiPhyPathId);
        std::memcpy(stInfo.aucIntfVersion, pstArray->aucIntfVersion, sizeof(stInfo.aucIntfVersion));
    }
    constexpr uint32_t uiWwnChars = 16;
    // Only 16 characters of a WWN are taken, although the record's fields are 242 bytes wide.
    CopyField(stInfo.szInitiatorWWN, sizeof(stInfo.szInitiatorWWN), pstAlarm->szInitiatorWwn,
              sizeof(pstAlarm->szInitiatorWwn), uiWwnChars);
    CopyField(stInfo.szTargetWWN, sizeof(stInfo.szTargetWWN), pstAlarm->szTargetWwn,
              sizeof(pstAlarm->szTargetWwn), uiWwnChars);
    CopyField(stInfo.szBoardDesc, sizeof(stInfo.szBoardDesc), pstAlarm->szBoardDesc, 16, 16);
    CopyField(stInfo.szPortDesc, sizeof(stInfo.szPortDesc), pstAlarm->szPortDesc, 16, 16);
    stInfo.uiControllerId = pstAlarm->uiCtrlId;
    stInfo.uiBoardType = pstAlarm->uiBoardType;
    stInfo.uiBoardId = pstAlarm->uiBoardId;
    stInfo.uiPortId = pstAlarm->uiPortId;
    stInfo.uiFrameType = pstAlarm->uiFrameType;
    stInfo.uiFrameId = pstAlarm->uiFrameId;
    return Build(VDS_BUILD_PATH_ALARM, pstPath, &stInfo);
}

VLM_CMD_T *LPM_IoctlGetAlarmCmd(const VXIOC_DATA_ALARM_INFO_ST *pstAlarm, LPM_ARRAY_T *pstArray,
                                LPM_PATH_T *pstPath)
{
    const uint32_t uiType = pstAlarm->uiAlarmType;
    // Every type not named here, unknown numbers included, is built as a path alarm.
    if (uiType != LPM_ALARM_TYPE_SINGLE_CTRL && uiType != LPM_ALARM_TYPE_LUN_NOT_REDUNDANT &&
        uiType != LPM_ALARM_TYPE_COMMON_TAKEOVER) {
        return LPM_IoctlGetPathAlarmCmd(pstAlarm, pstArray, pstPath);
    }
    LPM_TPG_ALARM_INFO_T stInfo;
    std::memset(&stInfo, 0, sizeof(stInfo));
    stInfo.uiAlarmSn = pstAlarm->uiSerial;
    stInfo.uiAlarmType = uiType;
    stInfo.uiOpcode = pstAlarm->uiOpcode;
    std::memcpy(stInfo.aucIntfVersion, pstArray->aucIntfVersion, sizeof(stInfo.aucIntfVersion));
    // Common takeover leaves the port type, host serial and controller id at zero, as they are
    // filled in only below.
    if (uiType == LPM_ALARM_TYPE_COMMON_TAKEOVER) {
        return Build(VDS_BUILD_COM_TAKEOVER_ALARM, pstPath, &stInfo);
    }
    stInfo.ucPortType = static_cast<uint8_t>(pstAlarm->uiPortType);
    std::memcpy(stInfo.aucHostSn, pstAlarm->szHostSerial, sizeof(stInfo.aucHostSn));
    stInfo.uiControllerId = pstAlarm->uiCtrlId;
    return Build(VDS_BUILD_TPG_ALARM, pstPath, &stInfo);
}

MPI_RESULT_E LPM_IoctlSetAlarmInfo(void *pRecord)
{
    // Points into the caller's record without copying it, so the record must stay valid until the
    // command has been answered.
    const VXIOC_DATA_ALARM_INFO_ST *pstAlarm =
        &static_cast<VXIOC_DATA_COMMON_ST *>(pRecord)->unData.stAlarm;
    MPI_REF_T stArrayRef{};
    LPM_ARRAY_T *pstArray = FindArray(pstAlarm, &stArrayRef);
    if (pstArray == nullptr) {
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = LPM_IoctlSetAlarmInfoSupported(pstAlarm, pstArray);
    if (eRet != MPI_RET_OK) {
        LPM_ArrayDeference(pstArray, &stArrayRef);
        return eRet;
    }
    MPI_REF_T stPathRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupActiveOfArray(pstArray->uiArrayId, pstAlarm->uiOpcode,
                                                           &stPathRef);
    if (pstPath == nullptr) {
        LPM_ALARM_LOG(KLS_LOG_DEBUG, "%s.", "Select path for send alarm cmd fail. Will retry later");
        LPM_ArrayDeference(pstArray, &stArrayRef);
        return MPI_RET_FAIL;
    }
    VLM_CMD_T *pstCmd = LPM_IoctlGetAlarmCmd(pstAlarm, pstArray, pstPath);
    if (pstCmd == nullptr) {
        LPM_ALARM_LOG(KLS_LOG_WARN, "Build alarm cmd fail for array {%u},AlarmType(%u),AlarmExcute(%u).",
                      pstArray->uiArrayId, pstAlarm->uiAlarmType, pstAlarm->uiOpcode);
        LPM_INTF_PathDeference(pstPath, &stPathRef);
        LPM_ArrayDeference(pstArray, &stArrayRef);
        return MPI_RET_NO_MEMORY;
    }
    LPM_DFTPrintAlarmCmd(pstAlarm);
    // A path without a TPG has no disk; the command then carries a null disk and the log shows
    // disk 0.
    LPM_DISK_T *pstDisk = pstPath->pstTpg != nullptr ? pstPath->pstTpg->pstDisk : nullptr;
    if (pstCmd->pstLpmCmd != nullptr) {
        pstCmd->pstLpmCmd->uiArrayId = pstArray->uiArrayId;
        pstCmd->pstLpmCmd->pstPath = pstPath;
        pstCmd->pstLpmCmd->pstDisk = pstDisk;
    }
    LPM_ALARM_LOG(LPM_ALARM_DEBUG_CLASS, "Send alarm cmd {%lu}, through array {%u}, disk {%u}, tpg {%u}, path {%u}.",
                  static_cast<unsigned long>(pstCmd->ulSerial), pstArray->uiArrayId,
                  pstDisk != nullptr ? pstDisk->uiDiskId : 0, pstPath->uiTpgId, pstPath->uiPathId);
    // Blocks until the command ends, so its status fields can be read right after.
    const MPI_RESULT_E eSend = LPM_INTF_CmdSynchronousSend(pstCmd);
    // The status is read only if the send itself worked. A failed send and a refusal by the array
    // both become MPI_RET_FAIL.
    if (eSend != MPI_RET_OK || !CmdSucceeded(pstCmd)) {
        LPM_ALARM_LOG(KLS_LOG_ERROR, "sync send alarm type{%u} action{%u} fail with pathid{%u}.",
                      pstAlarm->uiAlarmType, pstAlarm->uiOpcode, pstPath->uiPathId);
        eRet = MPI_RET_FAIL;
    } else {
        LPM_ALARM_LOG(KLS_LOG_INFO, "sync send alarm type{%u} action{%u} success with pathid{%u}.",
                      pstAlarm->uiAlarmType, pstAlarm->uiOpcode, pstPath->uiPathId);
        eRet = MPI_RET_OK;
    }
    // The array is not used beyond this point. The path is kept longer because the print and the
    // free below both read its protocol.
    LPM_ArrayDeference(pstArray, &stArrayRef);
    // The print reads the command's data buffer, so it has to come before the free.
    LPM_IoctlAlarmPrint(pstCmd, pstPath);
    FreeAlarmCmd(pstCmd, pstPath);
    LPM_INTF_PathDeference(pstPath, &stPathRef);
    return eRet;
}
