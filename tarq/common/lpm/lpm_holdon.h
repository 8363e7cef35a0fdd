// I/O hold-on of a disk: commands of a disk without a usable path wait on the disk's held list
// for the configured time instead of failing, and a vlun's I/O suspension holds every new
// command for a given time. The disk's hold-on fields live in LPM_DISK_T and are guarded by the
// disk's read/write lock.
#ifndef LPM_HOLDON_H
#define LPM_HOLDON_H

#include <cstdint>

#include "lpm_topology.h"

struct VLM_CMD_T;
struct VLM_VLUN_T;
struct VXIOC_DATA_ARRAY_INFO_ST;

constexpr uint32_t LPM_PING_TASK_DISK_HOLDON = 5;
// Delay the command layer uses when it re-queues a command that was held after finding no path.
constexpr int32_t LPM_HOLDON_CMD_SCHEDULE_DELAY_MS = 10000;
// Time of the all-paths-down hold until the disk's configuration is applied (milliseconds).
constexpr uint32_t LPM_HOLDON_START_TIME_MS = 60;
// Configured time used when the configuration cannot be read (seconds).
constexpr int64_t LPM_HOLDON_DEFAULT_SECONDS = 60;
// Largest "iosuspensiontime" whose milliseconds fit the 32-bit hold time.
constexpr int64_t LPM_HOLDON_MAX_SECONDS = 4294967;
// Byte offsets of the array's hold-on settings in the get-array-info record.
constexpr uint32_t LPM_HOLDON_ARRAY_INFO_CAN_OFFSET = 420;
constexpr uint32_t LPM_HOLDON_ARRAY_INFO_TIME_OFFSET = 424;

typedef void (*LPM_HOLDON_CMD_DONE_T)(VLM_CMD_T *pstCmd, uint64_t ullArg);

// ---- disk and array records ---------------------------------------------------------------------

void LPM_INTF_HoldOnDiskAlloc(LPM_DISK_T *pstDisk);
void LPM_INTF_HoldOnDiskFree(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_INTF_HoldOnArrayAlloc(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk);
// Writes the array's hold-on permission and time at bytes 420 and 424 of the record.
MPI_RESULT_E LPM_INTF_HoldOnIoctlGetArrayInfo(void *pRecord, LPM_ARRAY_T *pstArray);

// ---- configuration and switches --------------------------------------------------------------------

// The configured hold time of the disk in ms ("iosuspensiontime" seconds; 60 s when unreadable).
uint32_t LPM_HoldOnGetDiskIoPendTime(LPM_DISK_T *pstDisk);
// A new "iosuspensiontime" (seconds): 1024, or 1030 with the old time kept for a value that is
// not a number, negative or too large.
MPI_RESULT_E LPM_INTF_HoldOnSetDiskCfgIoPendTime(LPM_DISK_T *pstDisk, const char *pcValue);
// Caller holds the disk's write lock.
uint8_t LPM_INTF_HoldOnDiskSetPendState(LPM_DISK_T *pstDisk, uint8_t ucValue);
void LPM_INTF_HoldOnExcuteTurnOffPend(VLM_VLUN_T *pstVLun);
void LPM_INTF_HoldOnExcuteTurnOnPend(VLM_VLUN_T *pstVLun);
void LPM_INTF_CtrlDiskHoldonForCmd(LPM_DISK_T *pstDisk, int32_t iTimeMs);
void LPM_INTF_GetDiskHoldonTimeInfoForCmd(LPM_DISK_T *pstDisk, uint32_t *puiTimeMs,
                                          uint32_t *puiRemainMs);
// 1024, or 1031 for an id that matches no disk.
MPI_RESULT_E LPM_INTF_TurnOffLunIoSuspension(uint32_t uiDiskId);
// Row "iosuspensiontime" of the disk configuration handlers.
// Hands every disk the "iosuspensiontime" that now applies to it (LUN, array, common, default).
void LPM_HoldOnApplyCfgToAllDisks();
void LPM_INTF_HoldOnDiskSetOutPend();
void LPM_INTF_HoldOnDiskSetOnPend();

// ---- holding commands -------------------------------------------------------------------------------

// Disk detach without a TPG left, under the disk's write lock: 1 = held, do not detach; 0 = the
// detach goes ahead (also while the module lets go of all its paths, or for a disk that is not
// active or may not hold), and a hold the disk is still in ends with what it held sent again.
uint8_t LPM_INTF_HoldOnStartPend(LPM_DISK_T *pstDisk);
// First step of a command start: 1 = the command hold took the command.
uint8_t LPM_INTF_HandleHoldonForCmd(VLM_CMD_T *pstCmd);
// A command found no path: 1 = held or handed to pfnDone (driver status 16); 0 = fail it.
uint8_t LPM_INTF_HoldOnCmdHandle(VLM_CMD_T *pstCmd, LPM_HOLDON_CMD_DONE_T pfnDone);
// Caller holds the disk's write lock: 1 = commands of the disk may be held.
uint8_t LPM_INTF_SetHoldOnState(LPM_DISK_T *pstDisk);
// Fails every held command upward with no path (driver status 7); 0.
int32_t INTF_LPM_AwakeHoldIoUpper(LPM_DISK_T *pstDisk);

// ---- ending holds -----------------------------------------------------------------------------------

void LPM_INTF_HoldOnPathAttach(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_HandleHoldonForPathStateChange(LPM_DISK_T *pstDisk);
// Caller holds the disk's write lock.
void LPM_INTF_HoldonCmdSchedule(LPM_DISK_T *pstDisk);
void LPM_HoldOnCmdRetry(void *pDisk);
int32_t LPM_INTF_HoldOnPingHandleDiskPend(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_INTF_HoldOnPingGetTaskTimeForDisk(LPM_DISK_T *pstDisk, uint64_t *pullEarliest);

// ---- helpers shared by the hold-on files ----------------------------------------------------------------

uint32_t LPM_HoldOnState(LPM_DISK_T *pstDisk);
void LPM_HoldOnSetState(LPM_DISK_T *pstDisk, uint32_t uiState);
uint64_t LPM_HoldOnNowSeconds();
// Caller holds the disk's write lock.
void LPM_HanleOutHoldOnState(LPM_DISK_T *pstDisk);
// The disk is detached: an all-paths-down or command hold ends (out of hold-on, so nothing new is
// held) and what the disk holds is sent again. Caller holds the disk's write lock.
void LPM_HoldOnEndForRemoval(LPM_DISK_T *pstDisk);

#endif
