// Operations the policy files share: the round-robin and queue-depth operation sets and the start
// of a walk over the path set.
#ifndef LBS_POLICY_H
#define LBS_POLICY_H

#include "lbs.h"

MPI_RESULT_E LBS_RR_PathAttach(LPM_PATH_T *pstPath);
void LBS_RR_PathDetach(LPM_PATH_T *pstPath);
MPI_RESULT_E LBS_RR_TpgAttach(LPM_TPG_T *pstTpg);
void LBS_RR_TpgDetach(LPM_TPG_T *pstTpg);
MPI_RESULT_E LBS_RR_DiskAttach(LPM_DISK_T *pstDisk);
void LBS_RR_DiskDetach(LPM_DISK_T *pstDisk);
MPI_RESULT_E LBS_RR_CmdConstructor(void *pRecord);
void LBS_RR_CmdDestructor(void *pRecord);
void LBS_RR_SelectInPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx,
                            LBS_PATH_FILTER_T pfnFilter);
uint8_t LBS_RR_SelectInRRPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx);

MPI_RESULT_E LBS_MQD_PathAttach(LPM_PATH_T *pstPath);
void LBS_MQD_PathDetach(LPM_PATH_T *pstPath);
MPI_RESULT_E LBS_MQD_TpgAttach(LPM_TPG_T *pstTpg);
void LBS_MQD_TpgDetach(LPM_TPG_T *pstTpg);
MPI_RESULT_E LBS_MQD_DiskAttach(LPM_DISK_T *pstDisk);
void LBS_MQD_DiskDetach(LPM_DISK_T *pstDisk);
MPI_RESULT_E LBS_MQD_CmdConstructor(void *pRecord);
void LBS_MQD_CmdDestructor(void *pRecord);
void LBS_MQD_SelectInPathSet(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx,
                             LBS_PATH_FILTER_T pfnFilter);

// One place past the previous path while it is still in the set, else 0.
uint32_t LBS_StartAfterPrevious(const LPM_DISK_T *pstDisk, const LPM_PRIVATE_CMD_T *pstCtx,
                                uint32_t uiNum);

#endif
