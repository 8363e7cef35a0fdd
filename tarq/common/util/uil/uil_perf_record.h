// The management daemon's periodic performance record "perf_record.log": every physical and
// logical path sampled with the driver's snapshot counters, interval records between two writes
// with their maxima and minima, sums per disk, array and initiator port, the array and initiator
// groups whose extremes are refreshed between writes, and the round that decides when to refresh,
// write or stop.
#ifndef UIL_PERF_RECORD_H
#define UIL_PERF_RECORD_H

#include <stdint.h>

#include "uil_path_perf.h"

#define UIL_PERF_RECORD_PATH_LEN 256u
#define UIL_PERF_RECORD_UNSET_MIN 0xFFFFFFFFFFFFFFFFull /* a minimum no value has set */
#define UIL_PERF_RECORD_MIN_SHOWN 0x4000000000000000ull  /* larger minima are printed as 0 */
#define UIL_PERF_RECORD_ALL_ARRAYS 0x7FFFFFFFu
#define UIL_PERF_RECORD_STOP_EVENT 0x53415163u
#define UIL_PERF_RECORD_NO_DISK 16384u

/* The group record of one array. */
struct UIL_ARRAY_PERF_INFO_T {
    UIL_LIST_HEAD_T stList;
    uint32_t uiArrayId;
    UIL_IO_PERF_T stPerf;
    UIL_IO_PERF_EXTREMES_T stExtremes; /* ullStatTime: the group's creation, in seconds */
};

/* The group record of one initiator port, whatever the arrays of its physical paths. */
struct UIL_INITIATOR_PERF_INFO_T {
    UIL_LIST_HEAD_T stList;
    char szInitiatorWWN[UIL_PERF_PORT_NAME_LEN];
    UIL_IO_PERF_T stPerf;
    UIL_IO_PERF_EXTREMES_T stExtremes;
};

/* The context the daemon keeps for its whole life. */
struct UIL_PERF_RECORD_CTX_T {
    UIL_LIST_HEAD_T stArrayPerfList;         /* UIL_ARRAY_PERF_INFO_T */
    UIL_LIST_HEAD_T stInitiatorPerfList;     /* UIL_INITIATOR_PERF_INFO_T */
    UIL_LIST_HEAD_T stPhyPathPerfList;       /* physical path sample of the last write */
    UIL_LIST_HEAD_T stPathPerfList;          /* logical path sample of the last write */
    UIL_LIST_HEAD_T stMaxMinPhyPathPerfList; /* physical path sample of the last refresh */
    uint32_t uiRecordSeq;                    /* number of the next line */
    char szRecordDir[UIL_PERF_RECORD_PATH_LEN];
    char szRecordFile[UIL_PERF_RECORD_PATH_LEN];
    uint64_t ullLastWriteTime;               /* steady seconds at the end of the last write; 0 none */
    uint64_t ullLastMaxMinTime;              /* steady seconds at the end of the last refresh; 0 none */
};

/* Sampling. Every physical path of every array (mode 1 snapshot with extremes, 0 plain): 1024;
 * 2 when nothing was read; the enumeration's failure. */
int32_t INTF_UIL_EnumeratePhyPathPerfAllArrays(UIL_LIST_HEAD_T *head, uint32_t mode);
/* Every logical path of the vluns with the snapshot query: 1024 (also with nothing); 1026. */
int32_t INTF_UIL_EnumeratePathPerfSingle(const uint32_t *vlunIds, uint32_t count, UIL_LIST_HEAD_T *head);
/* The same for every vlun: 1024 (the head untouched when there is none); 1037; a failure of the
 * vlun enumeration. */
int32_t INTF_UIL_EnumeratePathPerfAllVluns(UIL_LIST_HEAD_T *head);

/* Interval records of the paths present in both samples, in the previous sample's order: 1024;
 * 1026 when either sample is empty. */
int32_t INTF_UIL_CalculPhyPahtPerf(UIL_LIST_HEAD_T *prev, UIL_LIST_HEAD_T *cur, UIL_LIST_HEAD_T *result);
int32_t INTF_UIL_CalculLogicPathPerf(UIL_LIST_HEAD_T *prev, UIL_LIST_HEAD_T *cur, UIL_LIST_HEAD_T *result);
/* The interval record's extremes: the wider of the sample's extremes and its own rates. The
 * blocks are a UIL_IO_PERF_T directly followed by its UIL_IO_PERF_EXTREMES_T. */
void UIL_MergePerfExtremes(UIL_IO_PERF_T *record, const UIL_IO_PERF_T *sample);
void UIL_MergeGroupPerfExtremes(UIL_IO_PERF_T *newGroup, const UIL_IO_PERF_T *oldGroup,
                                const UIL_IO_PERF_T *rates);

/* Sums of interval records: rates added, response times weighted by IOPS; a repeated run of the
 * same paths is counted once. */
void UIL_SumDiskPathPerf(UIL_LIST_HEAD_T *list, uint32_t diskId, UIL_IO_PERF_T *target);
void UIL_SumPhyPathPerfByGroup(UIL_LIST_HEAD_T *list, uint32_t arrayId, uint8_t byArray,
                               const char *initiator, UIL_IO_PERF_T *target);
void UIL_SumArrayPerfList(UIL_LIST_HEAD_T *list, UIL_LIST_HEAD_T *arrays);
void UIL_SumInitiatorPerfList(UIL_LIST_HEAD_T *list, UIL_LIST_HEAD_T *initiators);

/* Groups of a sample over the physical paths also present in both reference lists: 1024. */
int32_t INTF_UIL_GetAndCreateInitiatorsPerfByPhyPath(UIL_LIST_HEAD_T *sample, UIL_LIST_HEAD_T *ref1,
                                                     UIL_LIST_HEAD_T *ref2, UIL_LIST_HEAD_T *out);
int32_t INTF_UIL_GetAndCreateArrayPerfByPhyPath(UIL_LIST_HEAD_T *sample, UIL_LIST_HEAD_T *ref1,
                                                UIL_LIST_HEAD_T *ref2, UIL_LIST_HEAD_T *out);
/* A new plain sample, its groups, and the context's groups re-based on the same paths: 1024 or
 * the sampling failure. */
int32_t INTF_UIL_EnumerateInitAndArrayPerfByPhyPath(UIL_LIST_HEAD_T *newInit, UIL_LIST_HEAD_T *newArray,
                                                    UIL_PERF_RECORD_CTX_T *ctx);
/* Rates since the previous refresh, extremes carried into the new groups, which replace the old. */
void INTF_UIL_EnumerateArrayPerfMaxMin(UIL_LIST_HEAD_T *oldList, UIL_LIST_HEAD_T *newList);
void INTF_UIL_EnumerateInititorPerfMaxMin(UIL_LIST_HEAD_T *oldList, UIL_LIST_HEAD_T *newList);
/* One refresh of both group lists; a failed sample empties them. */
void INTF_UIL_EnumerateInitAndArrayPerfMaxMin(UIL_PERF_RECORD_CTX_T *ctx);

void UIL_AddRawPerfCounters(UIL_IO_PERF_T *target, const UIL_IO_PERF_T *source);
void UIL_ResetPerfExtremes(UIL_IO_PERF_EXTREMES_T *extremes);
bool UIL_IsPhyPathInPerfList(UIL_LIST_HEAD_T *list, uint32_t phyPathId);
void UIL_CopyInitiatorPerfCounters(UIL_LIST_HEAD_T *target, UIL_LIST_HEAD_T *source);
void UIL_CopyArrayPerfCounters(UIL_LIST_HEAD_T *target, UIL_LIST_HEAD_T *source);

/* The record. Init clears the context (the daemon fills the directory and file afterwards);
 * Release empties every list and both times, keeping the line number and the file. */
void INTF_UIL_PerfListInit(UIL_PERF_RECORD_CTX_T *ctx);
void INTF_UIL_PerfListRelease(UIL_PERF_RECORD_CTX_T *ctx);
/* One round of the daemon's loop: the switch, the stop time, a refresh and a write when due. */
void INTF_UIL_PerformanceRecord(UIL_PERF_RECORD_CTX_T *ctx);
/* One write of the array, initiator port and physical path lines; of the disk and logical path
 * lines. */
void INTF_UIL_PerformanceRecordPhyPath(UIL_PERF_RECORD_CTX_T *ctx);
void INTF_UIL_PerformanceRecordLogicPath(UIL_PERF_RECORD_CTX_T *ctx);
/* The disk query once per disk of the sample, to restart the driver's disk extremes. */
void UIL_ResetDiskPerfExtremes(UIL_LIST_HEAD_T *list);
/* One routine for both group kinds. */
void UIL_FreeArrayPerfList(UIL_LIST_HEAD_T *head);
void UIL_FreeInitiatorPerfList(UIL_LIST_HEAD_T *head);

/* The record's clocks: the wall clock (seconds since the epoch: the stop time) and a steady clock
 * (seconds: when to refresh and write, and the seconds between group refreshes), so that a step
 * of the wall clock neither stalls the record nor zeroes its rates. NULL restores the system
 * clocks. For tests, which step them with khost's clock. */
void UIL_SetPerfRecordTimeHooks(int64_t (*wallNow)(void), uint64_t (*steadyNow)(void));
int64_t UIL_PerfRecordWallNow(void);
uint64_t UIL_PerfRecordSteadyNow(void);

#endif
