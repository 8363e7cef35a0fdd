// I/O count and latency figures of a vlun's paths or disks read from the driver, as a caller-owned
// list that the views sort by path or by vlun and then release.
#ifndef UIL_IO_RELIABILITY_H
#define UIL_IO_RELIABILITY_H

#include <stdint.h>

#include "mpi_usr.h"
#include "uil_util.h"
#include "uil_vlun_ctrl.h"

#define UIL_IO_INFO_LATENCY 0u
#define UIL_IO_INFO_COUNT 1u
#define UIL_IO_DISK_NAME_LEN 256

/* One path (bPerPath 1) or one whole disk (0); a record with only the vlun id and the
 * information type set is the query template. */
struct UIL_IO_RELIABILITY_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiVlunId;
    uint32_t uiDiskId;
    uint32_t uiPathId;
    uint8_t bPerPath;
    char szDiskName[UIL_IO_DISK_NAME_LEN];
    uint32_t uiInfoType;
    uint64_t ullErrorIoCount;   /* type 1 */
    uint64_t ullErrorCmdCount;
    uint64_t ullQueueIoCount;
    uint64_t ullQueueCmdCount;
    uint64_t ullLatestLatency;  /* ms, types other than 1 */
    uint64_t ullMaxLatency;
    uint64_t ullAverageLatency; /* type 0 */
    uint64_t ullTotalLatency;
    uint64_t ullLatencyIoCount;
};

/* One request for the node's type and scope: 1024; the request's failure (1031); 1030. */
int32_t INTF_UIL_GetIoReliabilityById(uint32_t diskId, uint32_t pathId, UIL_IO_RELIABILITY_INFO_T *node);
/* The accumulated latency over its I/O count, 0 without I/O. Returns 1. */
int32_t UIL_ComputeIoReliabilityAverage(UIL_IO_RELIABILITY_INFO_T *node);
/* One whole-disk node, or one node per logical path of the disk, appended to the list. */
int32_t UIL_GetIoReliabilityForAll(uint32_t diskId, const char *diskName,
                                   const UIL_IO_RELIABILITY_INFO_T *tmpl, UIL_LIST_HEAD_T *head);
int32_t UIL_GetIoReliabilityForVlun(uint32_t diskId, const char *diskName,
                                    const UIL_IO_RELIABILITY_INFO_T *tmpl, UIL_LIST_HEAD_T *head);
/* Per path (flag 1) or whole disk with the disk's name: 1024, or the disk record's failure. */
int32_t UIL_GetIoReliabilityByDiskId(uint32_t diskId, uint8_t perPath,
                                     const UIL_IO_RELIABILITY_INFO_T *tmpl, UIL_LIST_HEAD_T *head);
void UIL_GetIoReliabilityForAggreLun(uint8_t perPath, const UIL_IO_RELIABILITY_INFO_T *tmpl,
                                     UIL_LIST_HEAD_T *head, const UIL_VLUN_INFO_T *vlun);
/* Every member disk of an aggregated vlun (types 38, 39, 40), else the first; failures only leave
 * nodes out. */
void INTF_UIL_GetIoReliabilityByVlun(uint8_t perPath, const UIL_IO_RELIABILITY_INFO_T *tmpl,
                                     UIL_LIST_HEAD_T *head, UIL_VLUN_INFO_T vlun);
/* Ascending path id or vlun id, equal keys in their order, for any key. */
void INTF_UIL_SortIoReliabilityByPathId(UIL_LIST_HEAD_T *head);
void INTF_UIL_SortIoReliabilityByVlunId(UIL_LIST_HEAD_T *head);
void INTF_UIL_GetIoReliabilityEnd(UIL_LIST_HEAD_T *head);

#endif
