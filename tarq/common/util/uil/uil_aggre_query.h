// Aggregated vluns: the aggregate record with the detail records of its member disks, the
// TwinSite pair record and the text of its working mode, the migration state, the request that
// starts (or turns) a migration, and the parser of the TwinSite split size.
#ifndef UIL_AGGRE_QUERY_H
#define UIL_AGGRE_QUERY_H

#include <stdint.h>

#include "../../inc/vxioc_common.h"
#include "mpi_usr.h"
#include "uil_disk_query.h"

#define UIL_AGGRE_MAX_MEMBERS 2

/* An aggregated vlun (or a common one with its disk as the only member). The member records
 * hold their paths until INTF_UIL_GetAggreInfoEnd. */
struct UIL_AGGRE_INFO_T {
    uint32_t uiVlunId;
    uint8_t ucVlunType;
    uint8_t ucDiskCount;
    uint32_t uiDiskId[UIL_AGGRE_MAX_MEMBERS];
    char szDeviceName[65];
    char szWwn[33];
    uint64_t ullCapacity;
    UIL_DISK_INFO_T astDiskInfo[UIL_AGGRE_MAX_MEMBERS];
};

/* A TwinSite pair: configured working mode (0 both arrays, 1 primary array, 2 automatic), the
 * automatic choice (8, 9 or 10), the load-balance mode and the primary array. */
struct UIL_TW_INFO_T {
    uint32_t uiVlunId;
    uint8_t ucWorkMode;
    uint32_t uiAutoWorkMode;
    char szLbMode[33];
    char szMasterArraySn[21];
};

struct UIL_MIGRATE_INFO_T {
    uint32_t uiVlunId; /* not written by the query */
    uint8_t bDstIsPrior;
    uint8_t bRollBack;
};

/* 1024; 1026 without a record; 1030; 1 when the driver request fails (the record untouched). */
int32_t INTF_UIL_GetAggreInfoStart(uint32_t vlunId, UIL_AGGRE_INFO_T *info);
void INTF_UIL_GetAggreInfoEnd(UIL_AGGRE_INFO_T *info);
/* 1024; 1030. At most two members are read, whatever count the driver gives. */
int32_t UIL_TransAggreInfo(UIL_AGGRE_INFO_T *info, const VXIOC_DATA_AGGRE_INFO_ST *rec);

int32_t INTF_UIL_GetTWInfoStart(uint32_t vlunId, UIL_TW_INFO_T *info);
/* 1024; 1030, also for a load-balance name without its terminator within 33 bytes. */
int32_t UIL_TransTWInfo(UIL_TW_INFO_T *info, const VXIOC_DATA_TW_INFO_ST *rec);
/* The constant text of a working mode; the empty text when there is none. */
const char *UIL_ConvertTwModeToPrintName(uint32_t mode, uint32_t autoMode);

int32_t INTF_UIL_GetMigrateInfoStart(uint32_t vlunId, UIL_MIGRATE_INFO_T *info);
/* 1024; 1042 when the chosen device has no active path; 1030; the transport's result. */
int32_t INTF_UIL_StartMigration(uint32_t vlunId, uint8_t bDstIsPrior, uint8_t bRollBack);

/* Digits with an optional unit letter (B, K, M, G, either case), a power of 2 of at most 1 GiB:
 * 1 with the text replaced by the count of 512-byte sectors, 0 refused. A unit letter is cut
 * from the caller's text also when the rest is refused. */
int32_t INTF_UIL_TranseSpliteSize(char *text, uint32_t size);

#endif
