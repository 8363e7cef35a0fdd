// Cluster locks: reservation commands of a cluster sent to a virtual disk are intercepted and
// carried out with persistent reservations over the disk's paths; SCSI-2 reservations are
// emulated with a type-6 reservation under the driver's registration key.
#ifndef LPM_LOCK_H
#define LPM_LOCK_H

#include <cstdint>

#include "lpm_topology.h"
#include "vlm_cmd.h"

struct LPM_PRIVATE_CMD_T;

constexpr uint32_t QRV_PR_INIT = 58;
constexpr uint32_t QRV_PR_UNREGISTER = 60;
constexpr uint32_t QRV_CLUSTER_SCSI3 = 202;
constexpr uint32_t QRV_CLUSTER_SCSI2_FIRSTNODE = 203;
constexpr uint32_t QRV_CLUSTER_SCSI2_SECONDNODE = 204;

constexpr uint8_t LPM_SCSI_RESERVE6 = 0x16;
constexpr uint8_t LPM_SCSI_RESERVE10 = 0x56;
constexpr uint8_t LPM_SCSI_RELEASE6 = 0x17;
constexpr uint8_t LPM_SCSI_RELEASE10 = 0x57;
constexpr uint8_t LPM_SCSI_LUN_RESET = 0xDE;
constexpr uint8_t LPM_SCSI_BUS_RESET = 0xEE;
// Retries of a cluster command that waits for its vlun's cluster lock (10 ms apart).
constexpr int32_t LPM_CLUSTER_CMD_RETRIES = 500;

// The lock data of a vlun's disk carried across an online upgrade.
struct LPM_DISK_CLUSTER_DATA_T {
    uint64_t ucLockKey;
    uint64_t stLockState;
    uint64_t stLockType;
    uint8_t ucAPTPL;
};
static_assert(sizeof(LPM_DISK_CLUSTER_DATA_T) == 32);

// ---- disk records and helpers -------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_LockDiskAlloc(LPM_DISK_T *pstDisk);
void LPM_INTF_LockDiskFree(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_LockDiskIsCluster(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_LockDiskIsReserved(LPM_DISK_T *pstDisk);
MPI_RESULT_E LPM_INTF_LockGetVLunClusterData(VLM_VLUN_T *pstVLun, LPM_DISK_CLUSTER_DATA_T *pstData);
MPI_RESULT_E LPM_INTF_LockSetVLunClusterData(VLM_VLUN_T *pstVLun, LPM_DISK_CLUSTER_DATA_T *pstData);
// Lock state, key and APTPL of every member disk together; the cluster type alone.
void LPM_LockSetLockData(LPM_DISK_T *pstDisk, uint32_t uiState, uint8_t ucAptpl, const uint8_t *pucKey);
void LPM_LockSetLockType(LPM_DISK_T *pstDisk, uint32_t uiType);
void LPM_LockBaseClearPRKey(LPM_DISK_T *pstDisk);
// 0 closes hold-on on every member disk, 1 opens it.
void LPM_LockSetHoldOnDiskSetPendState(LPM_DISK_T *pstDisk, uint8_t ucValue);
// Sets the cluster type from a READ KEYS answer; the number of this driver's keys.
uint32_t LPM_LockUpdateClusterType(LPM_DISK_T *pstDisk, const uint8_t *pucKeys, uint32_t uiLength);

// ---- commands from the cluster -----------------------------------------------------------------------

// 0 not a cluster command, 1 processed (complete it), 2 the vlun's cluster lock is busy.
uint32_t LPM_INTF_LockProcessClusterCmd(VLM_CMD_T *pstCmd);
void LPM_INTF_LockCheckClusterType(LPM_DISK_T *pstDisk);
uint8_t LPM_INTF_LockProcessTurDone(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd);
uint64_t LPM_LockMapScsi2Reserve(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd, const uint8_t *pucKey);
uint64_t LPM_LockMapScsi2Release(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd, const uint8_t *pucKey);
uint64_t LPM_LockMapLunDeviceReset(LPM_DISK_T *pstDisk, const uint8_t *pucKey);
uint64_t LPM_LockMapBusDeviceReset(VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk, const uint8_t *pucKey);
void LPM_LockScsi2Done(VLM_CMD_T *pstCmd, uint64_t ullFlags);
uint32_t LPM_LockProcessReserveInRequest(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd);
uint32_t LPM_LockProcessReserveOutRequest(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd);

// ---- paths ------------------------------------------------------------------------------------------------

MPI_RESULT_E LPM_INTF_LockCheckPRRegistration(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_INTF_LockProcessCmdConflictError(LPM_PRIVATE_CMD_T *pstCmd, void *pErrCtx);

#endif
