// The command layer: the path manager's part of every command, the vlun operations through which
// the vlun manager hands over a virtual disk's commands, the sends of the driver's own commands,
// and the completion that turns a command's outcome into an error action.
#ifndef LPM_CMD_H
#define LPM_CMD_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lpm_path.h"
#include "lpm_topology.h"
#include "ping/lpm_ping.h"
#include "mpi.h"
#include "vlm_cmd.h"

struct LBS_DRIVER_T;
struct VLM_VLUN_T;
struct VLM_VLUN_OPS_T;

// How a command's path was bound.
constexpr uint32_t LPM_PATH_BIND_LB = 111;       // chosen (and counted) by load balancing
constexpr uint32_t LPM_PATH_BIND_DIRECT = 112;   // inherited from a failed direct read/write
constexpr uint32_t LPM_PATH_BIND_PR = 113;       // set by the persistent-reservation sender
constexpr uint32_t LPM_PATH_BIND_114 = 114;
constexpr uint32_t LPM_PATH_BIND_NONE = 115;
constexpr uint8_t LPM_PATH_KIND_NONE = 0;
constexpr uint8_t LPM_PATH_KIND_LOGIC = 1;       // the selected path has no physical path
constexpr uint8_t LPM_PATH_KIND_PHY = 2;         // it has one
constexpr uint16_t LPM_ALIGN_NO_TPG_KEY = 32;
constexpr uint16_t LPM_ALIGN_NO_CPU_KEY = 0xFFFF;
constexpr uint32_t LPM_ALIGN_NO_KEY = 0xFFFF0020;
constexpr uint32_t LPM_NO_RETRY_PATH = 16384;
constexpr int32_t LPM_WORK_KIND_CMD = 5;

// The path manager's part of one command, an item of the command cache.
struct LBS_PATH_SNAP_T;

struct LPM_PRIVATE_CMD_T {
    VLM_CMD_T *pstCmd;
    void *pPiaCmd;             // the adapter's context (PIA_CMD_T)
    LBS_DRIVER_T *pstLb;
    LPM_DISK_T *pstDisk;
    LPM_PATH_T *pstPath;       // null while unbound
    uint32_t uiPathBind;
    uint32_t uiArrayId;
    uint8_t ucPathKind;
    uint32_t uiRetryPathId;
    LPM_PATH_T *pstPrevPath;
    uint16_t usTpgKey;
    uint16_t usCpuKey;
    // The path set a selection without the disk's lock reads (null: the disk's own, under the lock).
    const LBS_PATH_SNAP_T *pstPathSnap;
    uint8_t aucReserved[24];
};
static_assert(std::is_standard_layout_v<LPM_PRIVATE_CMD_T> && sizeof(LPM_PRIVATE_CMD_T) == 104);

constexpr uint32_t LPM_CMD_CACHE_ITEM_SIZE = 104;
constexpr int32_t LPM_CMD_DEFAULT_RETRIES = 10;
constexpr int32_t LPM_CMD_DEFAULT_RETRY_TIME = 30;   // seconds
constexpr uint32_t LPM_REPORT_LUN_LEN = 131080;
constexpr uint8_t LPM_SCSI_TEST_UNIT_READY = 0x00;
constexpr uint8_t LPM_SCSI_MODE_SELECT_10 = 0x55;
constexpr uint16_t LPM_CMD_VLUN_COMMON = 0x25;
constexpr uint16_t LPM_CMD_VLUN_TWINSITE = 0x26;
constexpr uint32_t LPM_DISK_HOLDON_CLOCK_RUNNING = 35;

// Result codes of the command road without a name of their own.
constexpr MPI_RESULT_E LPM_RET_NO_DISK = static_cast<MPI_RESULT_E>(1041);
constexpr MPI_RESULT_E LPM_RET_BUSY_SAME_PATH = static_cast<MPI_RESULT_E>(1050);

// Ping tasks the command road makes due.

typedef void (*LPM_CMD_DONE_T)(VLM_CMD_T *pstCmd, uint64_t ullArg);
typedef void (*LPM_CMD_ROUTINE_T)(VLM_CMD_T *pstCmd);

// ---- start, private parts and vlun operations ------------------------------------------------------

MPI_RESULT_E LPM_INTF_CmdInit();
void LPM_INTF_CmdFini();
MPI_RESULT_E LPM_PrivateCmdAlloc(VLM_CMD_T *pstCmd);
// The private part as a new command has it (no disk, no path, nothing chosen); its adapter
// context is kept. A vlun command gets it each time it is handed out, so that nothing of a
// previous use (a member disk that has left since) is taken for this one.
void LPM_PrivateCmdReset(LPM_PRIVATE_CMD_T *pstLpm);
void LPM_PrivateCmdFree(VLM_CMD_T *pstCmd, uint32_t uiKind);
MPI_RESULT_E LPM_INTF_CmdVLunOpsStart(VLM_CMD_T *pstCmd, uint64_t ullArg, LPM_CMD_DONE_T pfnDone);
MPI_RESULT_E INTF_LPM_VlunDirectSendRwCmd(void *pDirectCmd, LPM_CMD_DONE_T pfnDone);
void LPM_INTF_CmdVLunOpsAbort();
void LPM_INTF_CmdVLunOpsVLunInit(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_INTF_CmdVLunOpsConstructor(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd);
void LPM_INTF_CmdVLunOpsDestructor(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd);
VLM_CMD_T *LPM_INTF_CmdNonVlunAlloc();
void LPM_INTF_CmdNonVlunFree(VLM_CMD_T *pstCmd);
VLM_CMD_T *LPM_TURCmdBuild(LPM_PATH_T *pstPath, void *pArg);

// ---- sends --------------------------------------------------------------------------------------------

void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd);
LPM_DISK_T *LPM_SelectDiskStart(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd);
// Starts a command; every outcome ends in its completion routine. 1024 in every case.
MPI_RESULT_E LPM_INTF_CmdAsynchronousSend(VLM_CMD_T *pstCmd, LPM_CMD_DONE_T pfnDone);
MPI_RESULT_E LPM_INTF_CmdSynchronousSend(VLM_CMD_T *pstCmd);
void LPM_INTF_CmdDispatch(VLM_CMD_T *pstCmd, uint64_t ullArg, LPM_CMD_DONE_T pfnDone);
void LPM_DispatchCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_INTF_CmdSchedule(VLM_CMD_T *pstCmd, LPM_CMD_ROUTINE_T pfnRoutine);
// 0 in every case.
uint8_t LPM_INTF_CmdHostInfoSend(LPM_PATH_T *pstPath, uint8_t ucRepeat);
int32_t LPM_CmdHostInfoSend(LPM_PATH_T *pstPath);

// ---- direct read/write ------------------------------------------------------------------------------

// pDirectCmd is the virtual disk's direct record (vlun, direction, sector, length, start ticks,
// success byte, request context).
void INTF_LPM_DirectRwCmdDone(void *pDirectCmd, LPM_PATH_T *pstPath, LPM_CMD_DONE_T pfnDone);
MPI_RESULT_E LPM_AsyncHandleDirectFailRwCmd(LPM_PATH_T *pstPath, VLM_VLUN_T *pstVLun, void *pDirectCmd,
                                            LPM_CMD_DONE_T pfnDone);

// ---- statistics and switches ---------------------------------------------------------------------------

uint8_t LPM_CmdIsReadOrWrite(const VLM_CMD_T *pstCmd, uint8_t *pucIsRead);
void LPM_CmdPerfIoSuccess(VLM_CMD_T *pstCmd);
// One completed read or write on a physical path (null: none); lock-free, for the I/O road.
void LPM_CmdPerfOnPhyPath(LPM_PHYPATH_T *pstPhyPath, uint8_t ucIsRead, uint8_t ucSuccess, uint64_t ullLatency,
                          uint32_t uiBytes);
void LPM_INTF_CmdPerfIoError(VLM_CMD_T *pstCmd);
void LPM_INTF_CmdPerfIoErrorForPath(VLM_CMD_T *pstCmd);
void LPM_INTF_CmdPerfStatisticForLpm(VLM_CMD_T *pstCmd);
uint8_t LPM_GetEnableIoPerf();
void LPM_SetEnableIoPerf(uint8_t ucOn);
uint8_t LPM_GetEnablePerfRecord();
void LPM_SetEnablePerfRecord(uint8_t ucOn);
uint32_t LPM_GetPerfRecordDuration();
void LPM_SetPerfRecordDuration(uint32_t uiSeconds);
uint64_t LPM_GetPerfRecordStart();
void LPM_SetPerfRecordStart(uint64_t ullStart);

// ---- completion and error actions ----------------------------------------------------------------------

void LPM_INTF_CmdAsynchronousDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_INTF_CmdProcessCompletion(VLM_CMD_T *pstCmd);
void LPM_INTF_CmdCurrentPathRetry(VLM_CMD_T *pstCmd);
void LPM_CmdNoPathProcess(VLM_CMD_T *pstCmd);
void LPM_CmdNoDiskProcess(VLM_CMD_T *pstCmd);
MPI_RESULT_E LPM_CmdForTwinNoPathProcess(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd);
void LPM_ClusterCmdOfLpmDecRetry(VLM_CMD_T *pstCmd);
void LPM_INTF_SynchronousCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_SynchronousCmdDonePost(void *pArg);
void LPM_HostInfoCmdDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
QRV_ACT_T LPM_CmdParseErrorStatusToActive(LPM_PRIVATE_CMD_T *pstLpmCmd);
QRV_ACT_T LPM_INTF_CmdParseDriverStatus(VLM_CMD_T *pstCmd);
void LPM_CmdOfLpmHandleLunError(VLM_CMD_T *pstCmd);
uint8_t LPM_CmdDealTurDone(VLM_CMD_T *pstCmd);
void LPM_CmdSyncTpgAllPathLunFaultState(LPM_PATH_T *pstPath, uint32_t uiState);
void LPM_CmdSyncArrayAllPathLunFaultState(LPM_PATH_T *pstPath, uint32_t uiState);
void LPM_INTF_CmdFiloverPhyPathHandle(VLM_CMD_T *pstCmd);
void LPM_CmdOfVhbaErrorProcess(VLM_CMD_T *pstCmd);
// On a path through a shared card a failover-TPG action of the entry becomes failover-path.
void LPM_CmdReplaceActionCode(LPM_ERR_ACTION_T *pstAction, VLM_CMD_T *pstCmd);
void LPM_CmdOfLpmErrorProcess(VLM_CMD_T *pstCmd);
// Runs the action routine(s) of an error action (unknown actions complete with error).
void LPM_CmdRunAction(VLM_CMD_T *pstCmd, QRV_ACT_T eAction);
// Common steps of the actions.
void LPM_CmdCompleteWithError(VLM_CMD_T *pstCmd);
void LPM_CmdSamePathRetry(VLM_CMD_T *pstCmd, int32_t iDelayMs);
void LPM_CmdVLunFailoverRetry(VLM_CMD_T *pstCmd);
void LPM_CmdActFailoverPathRetry(VLM_CMD_T *pstCmd);
// Retries on the same path while the retry count lasts, else fails the path's LUN over.
void LPM_CmdActDecRetry(VLM_CMD_T *pstCmd);

// Helpers of the path and disk counters.
inline LPM_PATH_T *LPM_CmdPath(const VLM_CMD_T *pstCmd)
{
    return pstCmd->pstLpmCmd != nullptr ? pstCmd->pstLpmCmd->pstPath : nullptr;
}
inline LPM_DISK_T *LPM_CmdDisk(const VLM_CMD_T *pstCmd)
{
    return pstCmd->pstLpmCmd != nullptr ? pstCmd->pstLpmCmd->pstDisk : nullptr;
}
// The disk's count of commands being started or held.
// Every read/write of the disk raises and lowers the count: each processor counts on its own
// line, so submitters on different processors do not take the disk's line from each other.
inline void LPM_DiskCmdCountInc(LPM_DISK_T *pstDisk)
{
    if (pstDisk != nullptr) {
        MPI_PercpuInc(&pstDisk->atCmdCount);
    }
}
inline void LPM_DiskCmdCountDec(LPM_DISK_T *pstDisk)
{
    if (pstDisk != nullptr) {
        MPI_PercpuDec(&pstDisk->atCmdCount);
    }
}

// ---- vendor driver slots -------------------------------------------------------------------------

// Vendor driver slots of a path's (or disk's) driver; each answers as a driver without the slot
// would when the slot is missing.
QRV_ACT_T LPM_VdsHandleVhbaCmdErr(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd);       // 35
QRV_ACT_T LPM_VdsHandleInternalCmdErr(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd);   // 34
void LPM_VdsHandleClusterForSuccCmd(LPM_PATH_T *pstPath, VLM_CMD_T *pstCmd);     // 38
void LPM_VdsParseSpecificCmdErr(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd, QRV_ACT_T *peAction);  // 31
VLM_CMD_T *LPM_VdsBuildSpecificCmdWithType(LPM_PATH_T *pstPath, uint32_t uiType);  // 30

#endif
