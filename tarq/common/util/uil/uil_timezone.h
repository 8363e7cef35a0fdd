// The host's offset from UTC in minutes, handed to the driver and to the main configuration file.
#ifndef UIL_TIMEZONE_H
#define UIL_TIMEZONE_H

#include <stdint.h>
#include <time.h>

#include "../../inc/vxioc_common.h"
#include "mpi_usr.h"

#define UIL_TIMEZONE_KEY "timezone_offset"

/* The clock and the two conversions the offset is computed from; a conversion answers NULL when
 * it has no result. Tests put fixed records in their place. */
struct UIL_TIME_OPS_T {
    time_t (*pfnNow)(void);
    struct tm *(*pfnToUtc)(const time_t *now, struct tm *out);
    struct tm *(*pfnToLocal)(const time_t *now, struct tm *out);
};
/* NULL restores the C library's re-entrant conversions. */
void UIL_SetTimeOps(const UIL_TIME_OPS_T *ops);

/* Signed minutes east of UTC, daylight saving included. 1024, or 1030. */
MPI_RESULT_E UIL_GetTimeZoneOffSet(int32_t *offset);
/* Sends the offset to the driver (sub-command 32), then writes it to the configuration file.
 * The request record is copied to the caller's record before it is sent; the offset is written
 * only when every step succeeded. 1024 or 1030. */
MPI_RESULT_E INTF_UIL_SetTimeZone(int32_t *offset, VXIOC_DATA_COMMON_ST *record);
/* The offset into the configuration file only. 1024 or 1030. */
MPI_RESULT_E INTF_UIL_SetTimeZoneToConfFile(void);

#endif
