// The driver's records of one array and one vlun as the library holds them, and the names of the
// path I/O states.
#ifndef UIL_OBJECT_QUERY_H
#define UIL_OBJECT_QUERY_H

#include <stdint.h>

#include "../../inc/vxioc_common.h"
#include "mpi_usr.h"
#include "uil_util.h"

#define UIL_ARRAY_SN_LEN 21
#define UIL_VLUN_WWN_LEN 33

/* One array; its TPG list stays empty until the TPG queries fill it. */
struct UIL_ARRAY_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiArrayId;
    char szArraySn[UIL_ARRAY_SN_LEN];
    char szArrayName[81];
    char szVendorId[9];
    char szProductId[17];
    char szRevisionId[5];
    char szVendorDriverName[129];
    uint8_t bSingleTpgMode;
    uint32_t uiLunTrespass;
    uint32_t uiIoRetryDelay;
    uint32_t uiIoRetryTimes;
    uint32_t uiIoCanHoldon;
    uint32_t uiIoHoldonTime;
    uint8_t bArrayChanged;
    uint8_t bIsQgwDevice;
    UIL_LIST_HEAD_T stTpgList;
    uint32_t uiCapability;
    uint8_t ucIntfVersionMajor;
    uint8_t ucIntfVersionMinor;
    uint8_t bLunPathNotRedundant;
};

/* The summary of one vlun; it owns no memory. */
struct UIL_VLUN_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiVlunId;
    char szWwn[UIL_VLUN_WWN_LEN];
    char szArraySn[UIL_ARRAY_SN_LEN];
    uint8_t ucVlunType;
    uint32_t uiDiskCount;
    uint32_t uiDiskId[2];
    uint32_t uiHoldOnTime;
    uint32_t uiHoldOnRemain;
    uint8_t bIsPeLun;
};

#define UIL_ARRAY_INFO_NO_DISK 2
#define UIL_ARRAY_INFO_FAIL 3

/* 1024 with the record filled; 1026 without a record; 3 when the request fails. */
int32_t INTF_UIL_GetArrayInfoStart(uint32_t arrayId, UIL_ARRAY_INFO_T *info);
void INTF_UIL_GetArrayInfoEnd(UIL_ARRAY_INFO_T *info);
void UIL_TransArrayInfo(UIL_ARRAY_INFO_T *info, const VXIOC_DATA_ARRAY_INFO_ST *rec);

/* 1024; 1026 without a record; 1 when the request fails; 1025 for more than 2 members. */
int32_t UIL_GetIocVLunInfo(uint32_t vlunId, VXIOC_DATA_VLUN_INFO_ST *rec);
int32_t INTF_UIL_GetVLunInfoStart(uint32_t vlunId, UIL_VLUN_INFO_T *info);
void INTF_UIL_GetVLunInfoEnd(UIL_VLUN_INFO_T *info);

/* Exactly one of the nine names VXIOC_PATH_IO_NORMAL (19) to VXIOC_PATH_IO_POTENTIAL_FAULT (27).
 * 1024, or 1026 for another name or a missing argument (the state then 0 when given). */
MPI_RESULT_E UIL_PathSzIostateToUInt(const char *name, uint32_t *state);

#endif
