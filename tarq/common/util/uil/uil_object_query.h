// Arrays as the library holds them: the record of one array with its TPG list (uil_tpg_query.h),
// the caller-owned list of every array that has a disk, and the synchronise request. The array
// id lists live with the other id lists (uil_id_list.h), the vlun summary with the vlun control
// requests (uil_vlun_ctrl.h).
#ifndef UIL_OBJECT_QUERY_H
#define UIL_OBJECT_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include "../../inc/vxioc_common.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "uil_vlun_ctrl.h"

#define UIL_ARRAY_SN_LEN 21

/* One array, and the node of the array list; stTpgList holds UIL_TPG_INFO_T nodes. */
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

static_assert(offsetof(UIL_ARRAY_INFO_T, stList) == 0, "array records are found from their links");

#define UIL_ARRAY_INFO_NO_DISK 2 /* the array has no disk; also: no array could be listed */
#define UIL_ARRAY_INFO_FAIL 3

/* 1024 with the record filled and its TPG list built; 1026 without a record; 3 when the zero fill
 * or the request fails (the record untouched), or the disk id list or the TPG list fails or is
 * empty (the record filled without TPGs); 2 when the array has no disk (filled, no TPGs).
 * Released with INTF_UIL_GetArrayInfoEnd after 1024. */
int32_t INTF_UIL_GetArrayInfoStart(uint32_t arrayId, UIL_ARRAY_INFO_T *info);
/* Releases the record's TPG list; the record stays the caller's. */
void INTF_UIL_GetArrayInfoEnd(UIL_ARRAY_INFO_T *info);
/* Zeroes the record and fills it from the driver's: the name without its embedded NULs, the
 * display name of the vendor driver; the TPG list empty. */
void UIL_TransArrayInfo(UIL_ARRAY_INFO_T *info, const VXIOC_DATA_ARRAY_INFO_ST *rec);

/* Appends a record for every array whose record, disk test and TPG list succeed, in ascending id:
 * 1024; 2 when none did (the head an empty list); 1026 without a head; 1037 (the list released);
 * the array id list's failure (the head untouched). Released with INTF_UIL_EnumerateArrayEnd
 * after 1024 or 2. */
int32_t INTF_UIL_EnumerateArrayStart(UIL_LIST_HEAD_T *head);
void INTF_UIL_EnumerateArrayEnd(UIL_LIST_HEAD_T *head);

/* 1026 for a missing SN or one above 20 characters; else 1030, as the driver has no handler. */
int32_t INTF_UIL_SyncArrayInfo(uint32_t arrayId, const char *sn);

#endif
