// Default operations of the SCSI vendor driver that concern controller ownership and where a path
// lands in the array: TPG ids and information from page C9 (C4 on old arrays), names, trespass
// support, port locations, shared-card and power-plane attributes, the own-work-TPG check and the
// single-TPG conformation; and the one-line forwarders of the remaining slots.
#ifndef VDS_DEFAULT_OPS_H
#define VDS_DEFAULT_OPS_H

#include <cstdint>

#include "lpm_topology.h"
#include "vds_vendor_data.h"

constexpr uint32_t VDS_C9_ALLOC_LEN = 511;

// Digit coding: '1' is TPG 0.
inline uint32_t VDS_DigitTpg(uint8_t ucByte)
{
    return static_cast<uint32_t>(ucByte) - 0x31u;
}

MPI_RESULT_E VDS_ReportTpgId(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName);
MPI_RESULT_E VDS_ReportTpgIdFromC9(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName);
MPI_RESULT_E VDS_ReportTpgIdFromC4(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName);
// Work, owner and mirror ids of a C9 answer of uiLen bytes: 1024, or 1025 for a short answer or an
// id above 31.
MPI_RESULT_E VDS_AnalyzeTpgId(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiLen, uint32_t *puiWork,
                              uint32_t *puiOwner, uint32_t *puiMirror);
// Ids and names of a C9 answer into a record (names the page does not give stay empty).
MPI_RESULT_E VDS_GetTpgInfoFromCmd(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiLen,
                                   VDS_VENDOR_DISK_DATA_T *pstInfo);
MPI_RESULT_E VDS_ReportTpgInfo(LPM_PATH_T *pstPath, VDS_VENDOR_DISK_DATA_T *pstVendor, uint8_t ucSkipIfKnown);
void VDS_UpdatePathDescription(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiLen);
void VDS_UpdateTpgNameInVendor(LPM_PATH_T *pstPath, VDS_VENDOR_DISK_DATA_T *pstInfo, const uint8_t *pucPage,
                               uint32_t uiLen);
void VDS_UpdateTpgNameInArray(LPM_ARRAY_T *pstArray, LPM_PATH_T *pstPath, const uint8_t *pucPage);
void VDS_AsyncReportTpgInfo(LPM_DISK_T *pstDisk);
MPI_RESULT_E VDS_AsyncReportOwnWorkTpg(LPM_DISK_T *pstDisk);
// The own-work-TPG decision of a C9 answer (cmd answered) for the disk.
void VDS_HandleOwnWorkTpgAnswer(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath, const uint8_t *pucPage,
                                uint32_t uiValidLen, bool bValid);
MPI_RESULT_E VDS_ReportPhyPathSpecialAttr(LPM_PATH_T *pstPath, uint32_t *puiTwPriority);
MPI_RESULT_E VDS_ReportSharedCardAndPowerPlaneFlag(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiLen);
void VDS_AsyncReportPhypathDescription(LPM_PATH_T *pstPath);
// The description handling of a C9 answer of uiValidLen valid bytes.
void VDS_ApplyPhypathDescription(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiValidLen);
MPI_RESULT_E VDS_ReportArrayConformation(LPM_PATH_T *pstPath, uint8_t *pucSingleTpg);

// Forwarders.
void VDS_FailOver(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_ReportDiskInfo(VDS_DISK_BASIC_INFO_T *pstInfo, LPM_PATH_T *pstPath);
void VDS_AsyncReportPotentialFaultStatus(LPM_PATH_T *pstPath);
void VDS_AsyncReportPhyPathIoDelayInfo(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_ReportArrayUUID(LPM_PATH_T *pstPath, uint8_t *pucUuid);
MPI_RESULT_E VDS_ReportArrayErrConsult(LPM_PATH_T *pstPath, LPM_ARRAY_T *pstArray);
void VDS_AsyncReportArrayErrConsult(LPM_PATH_T *pstPath);
void VDS_AsyncReportDiskAndArrayName(LPM_DISK_T *pstDisk);

#endif
