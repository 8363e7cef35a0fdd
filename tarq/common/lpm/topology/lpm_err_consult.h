// Error-consult lists of an array: per TPG id a tree keyed by the five status bytes of a failed
// command (driver status, SCSI status, sense key, ASC, ASCQ) that gives the action to take.
#ifndef LPM_ERR_CONSULT_H
#define LPM_ERR_CONSULT_H

#include <cstdint>

#include "lpm_topology.h"

// Insertion results besides 1024 (present with the same actions) and 1037 (no memory).
constexpr int32_t LPM_ERR_CONSULT_INSERTED = 36;
constexpr int32_t LPM_ERR_CONSULT_UPDATED = 37;

constexpr uint32_t LPM_ERR_CONSULT_DEFAULT_RECORDS = 24;
constexpr uint32_t LPM_ERR_CONSULT_DEFAULT_ENTRIES = 73;
constexpr uint32_t LPM_ACT_NAME_COUNT = QRV_ACT_STATE_MAX + 1;

extern const LPM_ERR_ACTION_T g_lpmErrorConsult[LPM_ERR_CONSULT_DEFAULT_RECORDS];
extern const LPM_ERR_CONSULT_T g_lpmErrorCode[LPM_ERR_CONSULT_DEFAULT_ENTRIES];
extern const char *const g_lpmActList[LPM_ACT_NAME_COUNT];

// The name of an action code; codes outside 0..24 have none.
const char *LPM_GetActName(int32_t iAction);

int32_t LPM_INTF_InsertErrConsultList(const LPM_ERR_CONSULT_T *pstEntry,
                                      LPM_ERR_CONSULT_LIST_T *pstList);

// The action words for a status, copied out under the list's lock (never fails: the list's
// unknown-error action is the last fallback).
LPM_ERR_ACTION_T LPM_INTF_LookupErrorConsultByCode(LPM_ERR_CONSULT_LIST_T *pstList,
                                                   uint8_t ucDrvStatus, uint8_t ucScsiStatus,
                                                   uint8_t ucSenseKey, uint8_t ucAsc,
                                                   uint8_t ucAscq);

// A list with the default entries, and its end.
MPI_RESULT_E LPM_PMArrayInitErrorConsultList(LPM_ERR_CONSULT_LIST_T *pstList);
void LPM_PMArrayFiniErrorConsultList(LPM_ERR_CONSULT_LIST_T *pstList);
MPI_RESULT_E LPM_PMArrayInitErrorConsult(LPM_ARRAY_T *pstArray);
void LPM_PMArrayFiniErrorConsult(LPM_ARRAY_T *pstArray);

// The list of one TPG id of an array; null for an id above 31.
LPM_ERR_CONSULT_LIST_T *LPM_ArrayErrConsultListOf(LPM_ARRAY_T *pstArray, uint32_t uiTpgId);

// Probing task 20, per physical path.
int32_t LPM_INTF_ArrayErrorConsultPingUpdate(LPM_PHYPATH_T *pstPhyPath);

#endif
