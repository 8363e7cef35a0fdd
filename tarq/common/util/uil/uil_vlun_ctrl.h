// The summary of one vlun and the vlun control requests: the vlun of a block device name, the
// manual I/O suspension, deleting and restoring the vluns' block devices, and taking over a
// changed LUN capacity.
#ifndef UIL_VLUN_CTRL_H
#define UIL_VLUN_CTRL_H

#include <stdint.h>

#include "../../inc/vxioc_common.h"
#include "../../inc/vxioc_topology.h"
#include "../../inc/vxioc_vlun_dev_ctl.h"
#include "mpi_usr.h"
#include "uil_util.h"

#define UIL_VLUN_WWN_LEN 33
#define UIL_VLUN_ARRAY_SN_LEN 21
#define UIL_VLUN_DEV_NAME_MAX 32 /* block device names the driver keeps */

/* Vlun kinds. */
#define UIL_VLUN_TYPE_COMMON 37
#define UIL_VLUN_TYPE_TW 38
#define UIL_VLUN_TYPE_MIGRATE 39

/* A vlun, disk, TPG-name or vlun-manager request failed. */
#define UIL_VLUN_REQUEST_FAIL 1

/* The summary of one vlun; it owns no memory. */
struct UIL_VLUN_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiVlunId;
    char szWwn[UIL_VLUN_WWN_LEN];
    char szArraySn[UIL_VLUN_ARRAY_SN_LEN];
    uint8_t ucVlunType;
    uint32_t uiDiskCount;
    uint32_t uiDiskId[2];
    uint32_t uiHoldOnTime;
    uint32_t uiHoldOnRemain;
    uint8_t bIsPeLun;
};

/* The raw request: 1024; 1030; 1 when the request fails; 1025 for more than 2 members. */
int32_t UIL_GetIocVLunInfo(uint32_t vlunId, VXIOC_DATA_VLUN_INFO_ST *rec);
/* 1024; 1026 without a record; UIL_GetIocVLunInfo's failures (the record then untouched). */
int32_t INTF_UIL_GetVLunInfoStart(uint32_t vlunId, UIL_VLUN_INFO_T *info);
void INTF_UIL_GetVLunInfoEnd(UIL_VLUN_INFO_T *info);

/* Writes only the record's vlun id (16384 for a disk without a vlun): 1024; 1026; 1030 for a name
 * of 33 characters or more (nothing sent); 1 when no disk has that name. */
int32_t INTF_UIL_GetVlunIdByDiskName(const char *name, VXIOC_DATA_DISK_INFO_ST *rec);
/* Starts the suspension for timeMs, or ends it for 0; returns once no command of the vlun is in
 * flight. 1024; 1 when the driver refuses; 1026 for a negative time (nothing sent); 1030. */
int32_t INTF_UIL_CtrlIOSus(const char *origin, uint32_t vlunId, int32_t timeMs);
/* One block-device operation (VXIOC_VLUN_DEV_CTL_OP_E); text: a WWN (3, 7) or device name (4),
 * NULL where unused. The driver's result (1024, 1030, 1039, 1066), or 1031 when the request is
 * refused or the text has 33 characters or more. */
int32_t INTF_UIL_VlunDevCtl(const char *text, uint32_t vlunId, int32_t op);
/* 1024 or 1031. */
int32_t INTF_UIL_VlunResetCapacity(uint32_t vlunId);

#endif
