// The vendor library behind the SCSI vendor driver: the array's error-consultation table (page
// C5), the disk and array identity with the alignment basics (page C8), and the potential-fault,
// TwinSite priority and power-plane report of a path (page C4).
#ifndef VDS_LIB_H
#define VDS_LIB_H

#include <cstdint>

#include "lpm_topology.h"
#include "vds_vendor_data.h"
#include "vlm_cmd.h"

constexpr uint32_t VDS_C5_ALLOC_LEN = 2048;
constexpr uint32_t VDS_C5_ENTRY_MIN = 16;
constexpr uint32_t VDS_BUSY_RETRY_INTERVAL_MAX = 1800;

// ---- error consultation (page C5) ----
MPI_RESULT_E VDS_KQReportArrayErrConsult(LPM_PATH_T *pstPath, LPM_ARRAY_T *pstArray);
void VDS_KQAsyncReportArrayErrConsult(LPM_PATH_T *pstPath);
VLM_CMD_T *VDS_KQPageC5BuildCmd();
// Walks the entries of a C5 answer of uiValidLen bytes into the list; returns the entries handed on.
uint32_t VDS_KQWalkErrConsultEntries(const uint8_t *pucPage, uint32_t uiValidLen, LPM_ERR_CONSULT_LIST_T *pstList);
MPI_RESULT_E VDS_KQUpdateErrConsultOnArray(const uint8_t *pucEntry, uint32_t uiEntryLen,
                                           LPM_ERR_CONSULT_LIST_T *pstList);
int32_t VDS_KQTransformErrorConsult(const uint8_t *pucEntry, LPM_ERR_ACTION_T *pstValues);
int32_t VDS_KQListToErrConsultActType(const uint8_t *pucEntry);
void VDS_KQUpdateErrorCodePrivateActType(const LPM_ERR_CONSULT_T *pstKey, LPM_ERR_ACTION_T *pstValues);

// ---- disk and array identity (page C8) ----
MPI_RESULT_E VDS_KQReportDiskInfo(VDS_DISK_BASIC_INFO_T *pstInfo, LPM_PATH_T *pstPath);
void VDS_KQAsyncReportDiskAndArrayName(LPM_DISK_T *pstDisk);
void VDS_AnalysePageC8Buf(const uint8_t *pucPage, uint32_t uiValidLen, LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_KQParseDiskInfo(VDS_DISK_BASIC_INFO_T *pstInfo, const uint8_t *pucPage, uint32_t uiLen,
                                 LPM_PATH_T *pstPath, uint8_t *pucAlignPresent);
bool VDS_KQFlushBasicAlignmentInfo(LPM_DISK_T *pstDisk, const uint8_t *pucPage, uint32_t uiLen, LPM_PATH_T *pstPath);
bool VDS_KQSyncAlignInfo(const VDS_DISK_BASIC_INFO_T *pstInfo, LPM_DISK_T *pstDisk);
MPI_RESULT_E VDS_KQGetC8Page(LPM_PATH_T *pstPath, uint8_t **ppucPage, uint32_t *puiLen);
MPI_RESULT_E VDS_KQReportArrayUUID(LPM_PATH_T *pstPath, uint8_t *pucUuid);
void VDS_KQTranslateHexToStr(uint32_t uiCount, uint32_t uiTextSize, const uint8_t *pucBytes, char *pcText);

// ---- potential fault, TwinSite priority, power plane (page C4) ----
void VDS_KQAsyncReportPotentialFaultStatus(LPM_PATH_T *pstPath);
// The handling of a C4 answer of uiValidLen valid bytes on the path.
void VDS_KQApplyPotentialFaultPage(LPM_PATH_T *pstPath, const uint8_t *pucPage, uint32_t uiValidLen);

// ---- failover ----
void VDS_KQDoFailover(LPM_PATH_T *pstPath);

// A well answered VPD page whose transferred bytes cover its valid length (page length + 4);
// the valid length, or 0 when it is not.
uint32_t VDS_ScsiValidPageLen(VLM_CMD_T *pstCmd);

#endif
