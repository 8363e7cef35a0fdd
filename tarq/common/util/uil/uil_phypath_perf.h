// Physical path performance of named arrays: one sample of each physical path (live totals, or
// the driver's snapshot with its interval extremes), or two live samples over an interval turned
// into per-second rates. Every list comes back in the order of UIL_SortPhyPathPerfList.
#ifndef UIL_PHYPATH_PERF_H
#define UIL_PHYPATH_PERF_H

#include <stdint.h>

#include "uil_path_perf.h"

#define UIL_PHYPATH_PERF_IDS_MAX 4096u /* physical path ids gathered over all named arrays */

/* Modes of INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart. */
#define UIL_PHYPATH_PERF_MODE_SINGLE 0u     /* one plain sample */
#define UIL_PHYPATH_PERF_MODE_EXTREMES 1u   /* one snapshot sample; the driver restarts its extremes */
#define UIL_PHYPATH_PERF_MODE_INTERVAL 2u   /* two plain samples seconds apart (any other value too) */

/* The physical paths of the arrays (ids in the arrays' order, at most 4096; an array whose ids
 * fail or no longer fit contributes none) measured by mode. 1026 for no ids, no head, 0 seconds
 * (every mode) or no array, in that order; 1037; with no id gathered it sleeps the seconds and
 * returns 1024 with the head untouched; otherwise the head is set empty and the mode's result
 * comes back. */
int32_t INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(const uint32_t *arrayIds, uint32_t count,
                                                      uint32_t seconds, uint32_t mode,
                                                      UIL_LIST_HEAD_T *head);
/* Two plain samples seconds apart: one interval record per path that answered both. 1024 (also
 * with an empty list); 1026; 1037 (also for a count of 0). */
int32_t INTF_UIL_EnumeratePhyPathPerfByPhyPathIdsStart(const uint32_t *ids, uint32_t count,
                                                       uint32_t seconds, UIL_LIST_HEAD_T *head);
/* One record per path that answered the plain query (Single) or the snapshot query that also
 * restarts the driver's extremes (SingleAndClearMaxmin). 1024; 1026. */
int32_t INTF_UIL_EnumeratePhyPathPerfByPhyPathIdsSingle(const uint32_t *ids, uint32_t count,
                                                        UIL_LIST_HEAD_T *head);
int32_t INTF_UIL_EnumeratePhyPathPerfSingleAndClearMaxmin(const uint32_t *ids, uint32_t count,
                                                          UIL_LIST_HEAD_T *head);
/* The interval record of one path: the interval values are computed into second's block, then
 * copied with second's totals and identity; the total response time is the IOPS-weighted mean of
 * the read and write times; the driver name in its display form. */
void UIL_GeneratePhypathPerInInterval(UIL_PHY_PATH_PERF_INFO_T *record, UIL_PHY_PATH_PERF_INFO_T *first,
                                      UIL_PHY_PATH_PERF_INFO_T *second, uint32_t seconds);

#endif
