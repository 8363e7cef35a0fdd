// Target port groups of a disk: lookup-create, state, detach, the TPG lookups of a disk, setting
// the state of a TPG's paths, availability and the rules that refuse disabling a TPG.
#ifndef LPM_TPG_H
#define LPM_TPG_H

#include <cstdint>

#include "lpm_topology.h"

LPM_TPG_T *LPM_PMTpgLookupCreate(LPM_PATH_T *pstPath, MPI_REF_T *pstRef);
LPM_TPG_T *LPM_PMTpgAlloc();
MPI_RESULT_E LPM_PMTpgSpecificAttach(LPM_DISK_T *pstDisk, LPM_TPG_T *pstTpg);
void LPM_PMTpgSpecificDetach(LPM_DISK_T *pstDisk, LPM_TPG_T *pstTpg);
MPI_RESULT_E LPM_PMTpgStateSet(LPM_TPG_T *pstTpg, uint32_t uiState);
void LPM_PMTpgDetach(LPM_TPG_T *pstTpg);
void LPM_PMTpgFree(LPM_TPG_T *pstTpg);

// TPGs handed out have their remove lock entered; give them back with LPM_INTF_TpgDeference.
void LPM_INTF_TpgDeference(LPM_TPG_T *pstTpg, MPI_REF_T *pstRef);
LPM_TPG_T *LPM_INTF_TpgLookupByIdOfDisk(LPM_DISK_T *pstDisk, uint32_t uiTpgId, MPI_REF_T *pstRef);
uint32_t LPM_INTF_TpgsGetCountOfDisk(LPM_DISK_T *pstDisk);
void LPM_INTF_TpgsLookupOfDisk(LPM_DISK_T *pstDisk, LPM_TPG_T **ppstTpgs, uint32_t uiMax,
                               uint32_t *puiCount, MPI_REF_T *pstRef);

void LPM_INTF_TpgSetAllPathesState(LPM_TPG_T *pstTpg, uint32_t uiState);
MPI_RESULT_E LPM_INTF_SetTpgPathState(uint32_t uiCount, const uint32_t *puiPhyPathIds,
                                      uint8_t ucEnable);

uint8_t LPM_INTF_TpgIsAvailable(LPM_TPG_T *pstTpg);
uint8_t LPM_INTF_TpgIsCanDisabledOfDisk(LPM_DISK_T *pstDisk, uint32_t uiTpgId);
uint8_t LPM_INTF_TpgIsCanDisabledOfArray(LPM_ARRAY_T *pstArray, uint32_t uiTpgId);
uint8_t LPM_IsLastEnableTPG(LPM_ARRAY_T *pstArray, uint32_t uiTpgId);
uint8_t LPM_CheckAllPathOfTpgIsDisabled(LPM_ARRAY_T *pstArray, uint32_t uiTpgId);
uint8_t LPM_INTF_TpgIsHasPathOfArray(LPM_ARRAY_T *pstArray, uint32_t uiTpgId);
MPI_RESULT_E LPM_INTF_IsConflictedWithHba();
MPI_RESULT_E LPM_INTF_ConflictedWithTpg();

int32_t LPM_PingDetectOwnWorkTpgInfo(LPM_DISK_T *pstDisk);

#endif
