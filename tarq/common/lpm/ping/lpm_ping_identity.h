// LUN identity and capability refresh: tasks 41 and 4, the fence of a disk whose paths report
// another WWN, the synchronous WWN check of a SCSI path, page C0 and the capability flags.
#ifndef LPM_PING_IDENTITY_H
#define LPM_PING_IDENTITY_H

#include <cstdint>

#include "lpm_topology.h"
#include "vlm_cmd.h"

int32_t LPM_QueryDiskWWNWithNoActiveIO(LPM_DISK_T *pstDisk);
int32_t LPM_PingUpdateDiskInfo(LPM_DISK_T *pstDisk);
void LPM_SetDiskAllPathToFailed(LPM_DISK_T *pstDisk);
// The decision on a WWN read through a path; answers other than 1024, and empty or all-zero
// WWNs, are ignored.
void LPM_AsyncGetLunWwnDoHandle(uint32_t uiZero, LPM_PATH_T *pstPath, MPI_RESULT_E eResult, const char *pcWwn);
uint8_t LPM_SyncGetLunWwnChanged(LPM_PATH_T *pstPath);
// Completion of the asynchronous page 0x83 inquiry of a SCSI path (slot 14).
void LPM_AsyncGetLunWwnDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_PingUpdateDiskCapability(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
void LPM_PingTakeC0PageIntoDisk(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
void LPM_PingInquiryC0PageDone(VLM_CMD_T *pstCmd, uint64_t ullArg);
void LPM_PingInquiryC0PageDoDone(VLM_CMD_T *pstCmd);

#endif
