// What a SCSI path must tell before it joins the topology: its inquiry pages (standard, 0x80,
// 0x83), the vendor page C0, its owner TPG id, its array's WWN and, on newer arrays, the shared
// card flag. Each step asks the path's vendor driver; a failure goes back to the attach work,
// which tries the whole attach again later.
#ifndef LPM_PATH_BASIC_INFO_H
#define LPM_PATH_BASIC_INFO_H

#include <cstdint>

#include "lpm_topology.h"

// Attempts of each inquiry page and of the TPG id.
constexpr int32_t LPM_PATH_INQUIRY_ATTEMPTS = 6;
constexpr uint32_t LPM_TPG_ID_ATTEMPTS = 6;

typedef MPI_RESULT_E (*LPM_PATH_PAGE_READER_PF)(LPM_PATH_T *pstPath);

// The whole sequence; 1024 when every step answered.
MPI_RESULT_E LPM_INTF_PMPathGetBasicInfo(LPM_PATH_T *pstPath);
// Standard inquiry, then pages 0x80 and 0x83; the first failing one ends it with its result.
MPI_RESULT_E LPM_INTF_PathInquiryPageInfo(LPM_PATH_T *pstPath);
// Calls the reader until it answers 1024 or 1052, or no attempt is left; below one attempt, 1024.
MPI_RESULT_E LPM_PathInquiryPageInfo(LPM_PATH_T *pstPath, int32_t iAttempts, LPM_PATH_PAGE_READER_PF pfnReader);
// The path's TPG id (and 16-character name when the driver reports one), asked at most six
// times. The path's known id and name are the starting values that the driver replaces; the
// path keeps what the driver reported.
MPI_RESULT_E LPM_PMPathGetTpgId(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName);
// The TPG id stored into the path's uiTpgId.
MPI_RESULT_E LPM_PMPathGetOwnerTpgId(LPM_PATH_T *pstPath);
// 1024, or 1030 when the driver could not read the array's WWN into the path.
MPI_RESULT_E LPM_INTF_PMPathGetArrayWWN(LPM_PATH_T *pstPath);
// The shared card flag and power plane id of vendor page C4.
MPI_RESULT_E LPM_GetSharedCardFlagFromC4(LPM_PATH_T *pstPath);

#endif
