// Performance records of logical and physical paths read from the driver, the collection of the
// logical paths of a vlun, the two-sample measurement over the paths of several vluns, the order
// of a physical-path list, the sum of logical paths into one physical-path record, and the release
// of the lists.
#ifndef UIL_PATH_PERF_H
#define UIL_PATH_PERF_H

#include <stddef.h>
#include <stdint.h>

#include "../../inc/vxioc_perf.h"
#include "mpi_usr.h"
#include "uil_perf_calc.h"
#include "uil_util.h"

#define UIL_PERF_DRIVER_NAME_LEN 129
#define UIL_PERF_ARRAY_SN_LEN 21
#define UIL_PERF_PORT_NAME_LEN 282

/* The driver's interval extremes, in the order of the request. */
struct UIL_IO_PERF_EXTREMES_T {
    uint64_t ullStatTime;
    uint64_t ullMaxIops;
    uint64_t ullMinIops;
    uint64_t ullMaxBandwidth;
    uint64_t ullMinBandwidth;
    uint64_t ullMaxResponseTime;
    uint64_t ullMinResponseTime;
};
static_assert(sizeof(UIL_IO_PERF_EXTREMES_T) == sizeof(VXIOC_PERF_EXTREMES_ST),
              "the extremes are copied as the driver sends them");

/* One logical path of a vlun, a list node. */
struct UIL_PATH_PERF_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiVlunId;
    uint32_t uiDiskId;
    uint32_t uiArrayId;
    uint32_t uiTpgId;
    uint32_t uiPathId;
    char szVenDriverName[UIL_PERF_DRIVER_NAME_LEN];
    char aucArraySn[UIL_PERF_ARRAY_SN_LEN];
    uint32_t uiCapability;
    uint32_t uiVlunType;        /* 37 common, 38 TwinSite pair, 39 migration */
    UIL_IO_PERF_T stPerf;
    UIL_IO_PERF_EXTREMES_T stExtremes;
    uint32_t uiSharedCard;
};

/* One physical path (initiator port to target port), a list node or an array element. */
struct UIL_PHY_PATH_PERF_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiArrayId;
    uint32_t uiPhyPathId;
    uint32_t uiTpgId;
    char szVenDriverName[UIL_PERF_DRIVER_NAME_LEN];
    uint32_t uiCapability;
    char szInitiatorWWN[UIL_PERF_PORT_NAME_LEN];
    char szTargetWWN[UIL_PERF_PORT_NAME_LEN];
    UIL_IO_PERF_T stPerf;
    UIL_IO_PERF_EXTREMES_T stExtremes;
    uint32_t uiSharedCard;
};
static_assert(offsetof(UIL_PATH_PERF_INFO_T, stList) == 0 &&
                  offsetof(UIL_PHY_PATH_PERF_INFO_T, stList) == 0,
              "performance nodes are found from their links");

/* One logical path by query type (0 the disk's snapshot, 1 with extremes, 2 plain): 1024; the
 * request's failure (1031); 1030. */
int32_t INTF_UIL_GetPathIoStatisticInfo(uint32_t diskId, uint32_t pathId, uint32_t queryType,
                                        UIL_PATH_PERF_INFO_T *info);
/* Zero-fills info and copies the answer; the interval values stay 0, the extremes are copied
 * unless the answer was a plain query. */
void UIL_TransPathPerfInfo(UIL_PATH_PERF_INFO_T *info, const VXIOC_DATA_PATH_PERF_ST *rec);
/* One physical path (query type 1 with extremes): 1024; the request's failure (1031); 1030. */
int32_t UIL_GetPhyPathPerfInfo(uint32_t phyPathId, uint8_t queryType, UIL_PHY_PATH_PERF_INFO_T *info);
void UIL_TrasPhyPathPerfInfo(UIL_PHY_PATH_PERF_INFO_T *info, const VXIOC_DATA_PHYPATH_PERF_ST *rec);

/* Every logical path of the vlun's member disks, disk by disk, each disk's paths by controller
 * with shared-card paths last: 1024; the vlun query's failure; 1030 when nothing was read; 1037
 * (the list then empty). The head is set empty first; what it held is not released. */
int32_t INTF_UIL_EnumeratePathIoStatisticStart(uint32_t vlunId, uint32_t queryType,
                                               UIL_LIST_HEAD_T *head);
/* Two plain samples of the paths of the vluns, seconds apart; the list holds the second with its
 * interval values. 1024 (also with an empty list); 1026 for a null argument or 0 seconds. */
int32_t INTF_UIL_EnumeratePathPerfStart(const uint32_t *vlunIds, uint32_t count, uint32_t seconds,
                                        UIL_LIST_HEAD_T *head);
/* Interval values of every second-sample node from the first-sample node of the same disk and
 * path; the checked form does nothing without both heads or for 0 seconds. */
void UIL_GeneratePathPerInInterval(UIL_LIST_HEAD_T *second, UIL_LIST_HEAD_T *first, uint32_t seconds);
void UIL_CheckAndGeneratePathPerInInterval(UIL_LIST_HEAD_T *second, UIL_LIST_HEAD_T *first,
                                           uint32_t seconds);
/* Arrays ascending; within an array controllers ascending, then the shared-card paths; stable. */
void UIL_SortPhyPathPerfList(UIL_LIST_HEAD_T *head);
/* Adds the logical paths' totals and rates into target, IOPS-weighted response times, and the
 * identity of the last node; an empty list leaves target unchanged. */
void UIL_TransPathPerToPhypathPer(UIL_PHY_PATH_PERF_INFO_T *target, UIL_LIST_HEAD_T *head);

/* One routine under three names: unlinks and frees every node, the head left empty. */
void INTF_UIL_EnumeratePathIoStatisticEnd(UIL_LIST_HEAD_T *head);
void INTF_UIL_EnumeratePathPerfEnd(UIL_LIST_HEAD_T *head);
void INTF_UIL_EnumeratePhyPathPerfEnd(UIL_LIST_HEAD_T *head);

/* The wait of the measurements: the whole interval even when a signal interrupts it. */
void UIL_PerfSleepSeconds(uint32_t seconds);
/* Replaces the wait between the two samples (seconds); NULL restores the real one. For tests. */
void UIL_SetPathPerfSleepHook(void (*sleepFn)(uint32_t seconds));

#endif
