// Physical paths of an array: the record of one physical path, the caller-owned list of all of
// them with counts taken over the logical paths that run on each, the latency threshold of the
// path checks, and the clearing of I/O counts and physical path statistics.
#ifndef UIL_PHYPATH_QUERY_H
#define UIL_PHYPATH_QUERY_H

#include <stdint.h>

#include "mpi_usr.h"
#include "uil_path_info.h"
#include "uil_util.h"

/* An array without a readable physical path. */
#define UIL_PHYPATH_LIST_EMPTY 19

#define UIL_IO_LATENCY_ITEM "io_latency_threshold"
/* The special-LUN flag of a command device, a LUN for which no vlun is made. */
#define UIL_SPECIAL_LUN_CMD_DEVICE 0x10u

/* 1024; 21 when the request fails (the record untouched); 1030. A missing record is refused by
 * the conversion and the result is still 1024. */
int32_t INTF_UIL_GetPhyPathInfo(uint32_t phyPathId, UIL_PATH_INFO_T *info);

/* The four counts over the logical paths of the physical path info->uiPathId: working, busy,
 * read, command-device. 1024; 1037; the disk id list's failure (the record unchanged). */
int32_t UIL_GetLogicalLunForPhyPath(UIL_PATH_INFO_T *info);
/* Adds 1 to *working when the logical path's state is a working one, and 1 to *busy when it is
 * also in the busy io state. */
void UIL_CountWorkingAndBusyPath(uint32_t *working, uint32_t *busy, const UIL_PATH_INFO_T *path);

/* Initialises the head and appends one record per readable physical path of the array, with its
 * counts, in ascending id: 1024; 19 when none was read; 1026 without a head; 1037 (the list
 * released); the id list's failure (the head untouched). */
int32_t INTF_UIL_EnumeratePhyPathStart(uint32_t arrayId, UIL_LIST_HEAD_T *head);
void INTF_UIL_EnumeratePhyPathEnd(UIL_LIST_HEAD_T *head);

/* The common item "io_latency_threshold" in force (its default when the store sets none): its
 * text in buf and its number in *threshold: 1024; 1030 when the item cannot be read or is
 * negative (nothing stored then). */
int32_t INTF_UIL_GetIoLatencyThreshold(char *buf, int32_t size, int32_t *threshold);
/* 1024 or the store's failure. */
int32_t INTF_UIL_SetIOLatencyThreshold(const char *value);

/* 1024 or the request's result (1031). */
int32_t INTF_UIL_ClearIoCount(void);
/* 1024; 21 when the request fails; 1030. */
int32_t INTF_UIL_ClearPhyPathStatistic(uint32_t phyPathId);

#endif
