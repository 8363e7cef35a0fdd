// The driver's record of one array as the library holds it. The vlun summary lives with the
// vlun control requests (uil_vlun_ctrl.h).
#ifndef UIL_OBJECT_QUERY_H
#define UIL_OBJECT_QUERY_H

#include <stdint.h>

#include "../../inc/vxioc_common.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "uil_vlun_ctrl.h"

#define UIL_ARRAY_SN_LEN 21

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

#define UIL_ARRAY_INFO_NO_DISK 2
#define UIL_ARRAY_INFO_FAIL 3

/* 1024 with the record filled; 1026 without a record; 3 when the request fails. */
int32_t INTF_UIL_GetArrayInfoStart(uint32_t arrayId, UIL_ARRAY_INFO_T *info);
void INTF_UIL_GetArrayInfoEnd(UIL_ARRAY_INFO_T *info);
void UIL_TransArrayInfo(UIL_ARRAY_INFO_T *info, const VXIOC_DATA_ARRAY_INFO_ST *rec);

#endif
