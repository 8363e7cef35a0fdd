// Interval figures of the command counters of logic paths, physical paths and disks (I/O rate,
// bandwidth, average response time with their maxima and minima since the last reading), kept
// while the performance record is on, and the successful-command count of the intermittent rule.
#ifndef LPM_PERF_STAT_H
#define LPM_PERF_STAT_H

#include <atomic>
#include <cstdint>

#include "lpm_topology.h"

// A new record: lock, last sample 0, maxima 0, minima all ones, totals and snapshot 0.
MPI_RESULT_E LPM_ReliabilityPerfStatInit(LPM_PERF_STAT_T *pstStat);

int32_t LPM_INTF_PingUpdatePathPerf(LPM_PATH_T *pstPath);
int32_t LPM_INTF_PingUpdatePhyPathPerf(LPM_PHYPATH_T *pstPhyPath);
int32_t LPM_INTF_PingUpdateDiskPerf(LPM_DISK_T *pstDisk);
void LPM_INTF_ReliabilityPerfStatistic(LPM_PERF_STAT_T *pstStat);
void LPM_ReliabilityUpdatePerfData(LPM_PERF_STAT_T *pstStat, const LPM_PATH_PERF_T *pstPerf, uint8_t ucClear);
void LPM_ReliabilityUpdatePerfDataAdd(LPM_PERF_STAT_T *pstStat, const LPM_PATH_PERF_T *pstPerf);
void LPM_ReliabilityUpdatePrePerfDataAdd(LPM_PERF_STAT_T *pstDisk, LPM_PERF_STAT_T *pstPath);
void LPM_ReliabilityUpdateDiskPerfByPath(LPM_DISK_T *pstDisk);
void LPM_ReliabilityInitPerfMaxMinData(LPM_PERF_STAT_T *pstStat);
MPI_RESULT_E LPM_ReliabilityLogicPathPerfDataInit(LPM_PATH_T *pstPath);
MPI_RESULT_E LPM_ReliabilityPhyPathPerfDataInit(LPM_PHYPATH_T *pstPhyPath);
void INTF_LPM_ReliabilityDiskPerfDataInit(LPM_DISK_T *pstDisk, void *pArg);
void INTF_LPM_ReliabilityPhyPathPerfDataInitForArray(LPM_ARRAY_T *pstArray, uint64_t ullArg);
uint64_t LPM_ReliabilityGetAveragePerfData(uint64_t ullPrev, uint64_t ullCur, uint64_t ullDivisor);

// What a reader of a record sees (times in milliseconds); reading restarts maxima and minima.
struct LPM_PERF_STAT_READ_T {
    uint64_t ullReads, ullWrites, ullBytesRead, ullBytesWritten;
    uint64_t ullReadResponseMs, ullWriteResponseMs, ullReadErrors, ullWriteErrors;
    uint64_t ullLastSampleMs;
    uint64_t ullMaxIops, ullMinIops, ullMaxBandwidth, ullMinBandwidth, ullMaxLatencyMs, ullMinLatencyMs;
};
// Counts a successful command of the logic path for the intermittent-error rule.
void LPM_INTF_ReliabilityCmdSuccessCount(LPM_PATH_T *pstPath);

void LPM_ReliabilityReadPerfStat(LPM_PERF_STAT_T *pstStat, LPM_PERF_STAT_READ_T *pstOut);

// Reads one stPerf counter while completions may add to it.
inline uint64_t LPM_PerfLoad(const uint64_t *pullCounter)
{
    return std::atomic_ref<uint64_t>(*const_cast<uint64_t *>(pullCounter)).load(std::memory_order_relaxed);
}

#endif
