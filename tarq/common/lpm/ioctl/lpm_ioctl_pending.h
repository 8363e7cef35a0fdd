// Services the management requests call in driver parts that are not built yet: the plain
// settings of the command layer and of the reliability rules, probing task intervals, the vlun
// manager's answers, the path walks by id and the physical path status, each in the least form
// that answers as a driver without I/O would.
#ifndef LPM_IOCTL_PENDING_H
#define LPM_IOCTL_PENDING_H

#include <cstdint>

#include "lpm_path.h"
#include "lpm_path_enable.h"
#include "lpm_path_pending.h"
#include "lpm_phypath.h"
#include "lbs.h"
#include "lbs_pending.h"
#include "lpm_alarm.h"
#include "lpm_topology.h"
#include "lpm_codestream.h"
#include "lpm_perf_stat.h"

// ---- command layer: performance record, alignment, I/O statistics ------------------------

extern uint32_t g_uiLPMNoQueryPerfDataFreeTime;
uint8_t LPM_GetEnablePerfRecord();
void LPM_SetEnablePerfRecord(uint8_t ucEnable);
uint32_t LPM_GetPerfRecordDuration();
void LPM_SetPerfRecordDuration(uint32_t uiDuration);
uint64_t LPM_GetPerfRecordStart();
void LPM_SetPerfRecordStart(uint64_t ullStart);
uint8_t LPM_GetEnableIoPerf();
void LPM_SetEnableIoPerf(uint8_t ucEnable);
// Ends a disk's I/O suspension: 1031 when the disk does not exist.
MPI_RESULT_E LPM_INTF_TurnOffLunIoSuspension(uint32_t uiDiskId);

// ---- reliability rules ------------------------------------------------------------------------------

uint32_t LPM_GetReliabilityEnable();
void LPM_SetReliabilityEnable(uint32_t uiEnable);
uint32_t LPM_GetIOLatencyThreshold();
void LPM_SetIOLatencyThreshold(uint32_t uiThreshold);
MPI_RESULT_E LPM_INTF_ReliabilityKCFCallbackSetCfg(uint32_t uiType, const char *pcKey,
                                                   const char *pcName);
// The stored value of a reliability key; false for an unknown key.
bool LPM_ReliabilityGetCfg(const char *pcKey, uint32_t *puiValue);
MPI_RESULT_E LPM_ReliabilityPhyPathIostateSet(LPM_PHYPATH_T *pstPhyPath, uint32_t uiState);

// ---- per-disk configuration --------------------------------------------------------------------------

// Registers the seven disk keys (rows 24 to 30 of the path manager's key table).
void LPM_INTF_DiskRegisterKCFCallbackSetCfg();
MPI_RESULT_E LPM_DiskKCFCallbackSetCfg(uint32_t uiType, const char *pcKey, const char *pcName);

// ---- path attach, limits and the vlun manager ------------------------------------------------------------

uint32_t LPM_INTF_CheckPathAttachWorkStatus(uint32_t uiAllowed);
// The vlun manager's side of the attach-work check.
uint32_t VLM_IoctlCheckAttachWorkStatus(uint32_t uiAllowed);
void INTF_LPM_SetVxBaseVersion(uint32_t uiVersion);
uint32_t INTF_LPM_GetVxBaseVersion();
// The vlun of a disk as the requests report it: its id (16384 without a vlun), its member disk
// ids (at most uiMax, returns the count), its sector count and its direct commands in flight.
uint32_t LPM_IoctlVlunIdOfDisk(LPM_DISK_T *pstDisk);
uint32_t LPM_IoctlVlunMemberDiskIds(LPM_DISK_T *pstDisk, uint32_t *puiIds, uint32_t uiMax);
uint64_t LPM_IoctlVlunSectors(LPM_DISK_T *pstDisk);
uint32_t LPM_IoctlVlunCmdCount(LPM_DISK_T *pstDisk);

#endif
