// Performance statistics: every 30 s, while the performance record is on, the command counters of
// each logic path, physical path and disk become interval figures (I/O rate, bandwidth, average
// response time) with their maxima and minima since the record was last read.
#include "lpm_perf_stat.h"

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath_status.h"
#include "mpi_time.h"
#include "lpm_cmd.h"

// Works in three stages on an LPM_PERF_STAT_T: raw command counters are copied into its snapshot,
// the snapshot is compared with the previous totals to give interval figures, and a reader takes
// the extremes and restarts them. The snapshot therefore has to be refreshed before
// LPM_INTF_ReliabilityPerfStatistic runs, as the ping functions do. Logic and physical paths copy
// their own counters, while a disk's snapshot and previous totals are rebuilt as sums over its
// paths. Response times stay in ticks inside the record and become milliseconds when it is read.
#define LPM_PERF_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 61, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int32_t LPM_PING_DONE_RET = 3001;
// Start value of the minima: any real figure is smaller, and the reader reports it as 0 when no
// interval was taken.
constexpr uint64_t LPM_ALL_ONES = ~0ULL;
// Upper limit of paths summed for one disk, and the size of a pointer array on the stack.
constexpr uint32_t LPM_DISK_PATHS = 128;

// Current minus previous, or the current value itself when it went back (counted from 0).
uint64_t Diff(uint64_t ullCur, uint64_t ullPrev)
{
    return ullCur >= ullPrev ? ullCur - ullPrev : ullCur;
}

// Joins the read and write halves, because the interval figures make no difference between the two
// directions.
void SnapSums(const LPM_PERF_STAT_T *pstStat, uint64_t *pullIo, uint64_t *pullBytes, uint64_t *pullResp)
{
    *pullIo = pstStat->ullSnapReads + pstStat->ullSnapWrites;
    *pullBytes = pstStat->ullSnapBytesRead + pstStat->ullSnapBytesWritten;
    *pullResp = pstStat->ullSnapReadResponse + pstStat->ullSnapWriteResponse;
}

}  // namespace

MPI_RESULT_E LPM_ReliabilityPerfStatInit(LPM_PERF_STAT_T *pstStat)
{
    // The result of the lock setup is the return value, but the fields below are set even when it
    // fails. No lock is taken, so the record must not be in use yet.
    const MPI_RESULT_E eRet = MPI_SpinLockInitialize(&pstStat->stLock);
    pstStat->ullLastSampleTicks = 0;
    pstStat->ullMaxIops = 0;
    pstStat->ullMinIops = LPM_ALL_ONES;
    pstStat->ullPrevIoCount = 0;
    pstStat->ullMaxBandwidth = 0;
    pstStat->ullMinBandwidth = LPM_ALL_ONES;
    pstStat->ullPrevBytes = 0;
    pstStat->ullMaxLatency = 0;
    pstStat->ullMinLatency = LPM_ALL_ONES;
    pstStat->ullPrevResponseTime = 0;
    pstStat->ullSnapReads = pstStat->ullSnapWrites = pstStat->ullSnapBytesRead = pstStat->ullSnapBytesWritten = 0;
    pstStat->ullSnapReadResponse = pstStat->ullSnapWriteResponse = 0;
    pstStat->ullSnapReadErrors = pstStat->ullSnapWriteErrors = 0;
    return eRet;
}

// A divisor of 0 gives 0. From 100 to 400 over 30 the result is 10; if the counter restarted and
// now stands at 60, the whole 60 counts and the result is 2.
uint64_t LPM_ReliabilityGetAveragePerfData(uint64_t ullPrev, uint64_t ullCur, uint64_t ullDivisor)
{
    return ullDivisor == 0 ? 0 : Diff(ullCur, ullPrev) / ullDivisor;
}

void LPM_ReliabilityUpdatePerfData(LPM_PERF_STAT_T *pstStat, const LPM_PATH_PERF_T *pstPerf, uint8_t ucClear)
{
    // Starts as zeros, so a clear request or a missing source overwrites the snapshot with 0
    // through the same store below.
    uint64_t aull[8] = {};
    if (ucClear == 0 && pstPerf != nullptr) {
        // The counters are read without their lock: completions may add to them meanwhile.
        aull[0] = LPM_PerfLoad(&pstPerf->ullNumOfReadsSuccess);
        aull[1] = LPM_PerfLoad(&pstPerf->ullNumOfWritesSuccess);
        aull[2] = LPM_PerfLoad(&pstPerf->ullBytesOfReadsSuccess);
        aull[3] = LPM_PerfLoad(&pstPerf->ullBytesOfWritesSuccess);
        aull[4] = LPM_PerfLoad(&pstPerf->ullTotalResonseTimeOfReads);
        aull[5] = LPM_PerfLoad(&pstPerf->ullTotalResonseTimeOfWrites);
        aull[6] = LPM_PerfLoad(&pstPerf->ullNumOfReadErrors);
        aull[7] = LPM_PerfLoad(&pstPerf->ullNumOfWriteErrors);
    }
    // The counters are loaded beforehand, which keeps the lock hold short and lets users of the
    // lock see the eight values change together.
    MPI_SpinLockEnter(&pstStat->stLock);
    pstStat->ullSnapReads = aull[0];
    pstStat->ullSnapWrites = aull[1];
    pstStat->ullSnapBytesRead = aull[2];
    pstStat->ullSnapBytesWritten = aull[3];
    pstStat->ullSnapReadResponse = aull[4];
    pstStat->ullSnapWriteResponse = aull[5];
    pstStat->ullSnapReadErrors = aull[6];
    pstStat->ullSnapWriteErrors = aull[7];
    MPI_SpinLockLeave(&pstStat->stLock);
}

// Adds to the snapshot instead of replacing it, so a sum over several paths must start from a
// cleared one. The lock guards the record being added to, not the counters read.
void LPM_ReliabilityUpdatePerfDataAdd(LPM_PERF_STAT_T *pstStat, const LPM_PATH_PERF_T *pstPerf)
{
    MPI_SpinLockEnter(&pstStat->stLock);
    pstStat->ullSnapReads += LPM_PerfLoad(&pstPerf->ullNumOfReadsSuccess);
    pstStat->ullSnapWrites += LPM_PerfLoad(&pstPerf->ullNumOfWritesSuccess);
    pstStat->ullSnapBytesRead += LPM_PerfLoad(&pstPerf->ullBytesOfReadsSuccess);
    pstStat->ullSnapBytesWritten += LPM_PerfLoad(&pstPerf->ullBytesOfWritesSuccess);
    pstStat->ullSnapReadResponse += LPM_PerfLoad(&pstPerf->ullTotalResonseTimeOfReads);
    pstStat->ullSnapWriteResponse += LPM_PerfLoad(&pstPerf->ullTotalResonseTimeOfWrites);
    pstStat->ullSnapReadErrors += LPM_PerfLoad(&pstPerf->ullNumOfReadErrors);
    pstStat->ullSnapWriteErrors += LPM_PerfLoad(&pstPerf->ullNumOfWriteErrors);
    MPI_SpinLockLeave(&pstStat->stLock);
}

void LPM_ReliabilityUpdatePrePerfDataAdd(LPM_PERF_STAT_T *pstDisk, LPM_PERF_STAT_T *pstPath)
{
    // The path's values are copied out and its lock released before the disk's lock is taken. The
    // two are not held together, so no lock order between paths and disks has to be kept.
    MPI_SpinLockEnter(&pstPath->stLock);
    const uint64_t ullIo = pstPath->ullPrevIoCount;
    const uint64_t ullBytes = pstPath->ullPrevBytes;
    const uint64_t ullResp = pstPath->ullPrevResponseTime;
    const uint64_t ullTicks = pstPath->ullLastSampleTicks;
    MPI_SpinLockLeave(&pstPath->stLock);
    MPI_SpinLockEnter(&pstDisk->stLock);
    pstDisk->ullPrevIoCount += ullIo;
    pstDisk->ullPrevBytes += ullBytes;
    pstDisk->ullPrevResponseTime += ullResp;
    // Assigned, not added: a time stamp cannot be summed, so the path handled last decides where
    // the disk's interval begins.
    pstDisk->ullLastSampleTicks = ullTicks;
    MPI_SpinLockLeave(&pstDisk->stLock);
}

void LPM_INTF_ReliabilityPerfStatistic(LPM_PERF_STAT_T *pstStat)
{
    const uint64_t ullNow = MPI_GetPowerOnTicks();
    uint64_t ullIo = 0;
    uint64_t ullBytes = 0;
    uint64_t ullResp = 0;
    SnapSums(pstStat, &ullIo, &ullBytes, &ullResp);
    MPI_SpinLockEnter(&pstStat->stLock);
    const uint64_t ullMs = MPI_TicksToMilliSec(ullNow - pstStat->ullLastSampleTicks);
    const uint64_t ullSec = ullMs / 1000;
    const uint64_t ullDeltaIo = Diff(ullIo, pstStat->ullPrevIoCount);

    uint64_t ullLatency = 0;
    if (ullDeltaIo != 0) {
        // Average response time per command, in ticks: 1200 more ticks over 300 more commands give
        // 4.
        ullLatency = Diff(ullResp, pstStat->ullPrevResponseTime) / ullDeltaIo;
        if (ullLatency > pstStat->ullMaxLatency) {
            pstStat->ullMaxLatency = ullLatency;
        }
    }
    pstStat->ullPrevResponseTime = ullResp;
    // An interval without commands arrives here with latency 0, so it pulls the minimum down to 0
    // while the maximum stays.
    if (ullLatency < pstStat->ullMinLatency) {
        pstStat->ullMinLatency = ullLatency;
    }

    // Commands of an interval shorter than a second count in no rate.
    uint64_t ullIops = 0;
    // At least 1000 ms also means ullSec is at least 1, so the division cannot be by 0. Part
    // seconds are cut off: 9000 commands in 30,500 ms count as 9000 / 30 = 300 per second.
    if (ullMs >= 1000) {
        ullIops = ullDeltaIo / ullSec;
        if (ullIops > pstStat->ullMaxIops) {
            pstStat->ullMaxIops = ullIops;
        }
    }
    // Moved on even when no rate was made, so the commands of a short interval are not carried
    // into the next one.
    pstStat->ullPrevIoCount = ullIo;
    if (ullIops < pstStat->ullMinIops) {
        pstStat->ullMinIops = ullIops;
    }

    uint64_t ullBandwidth = 0;
    if (ullSec != 0) {
        // Thousands of bytes per second: 60,000,000 bytes in 30 s give 60,000,000 / 30,000 = 2000.
        ullBandwidth = Diff(ullBytes, pstStat->ullPrevBytes) / (ullSec * 1000);
        if (ullBandwidth > pstStat->ullMaxBandwidth) {
            pstStat->ullMaxBandwidth = ullBandwidth;
        }
    }
    pstStat->ullPrevBytes = ullBytes;
    if (ullBandwidth < pstStat->ullMinBandwidth) {
        pstStat->ullMinBandwidth = ullBandwidth;
    }
    // Start of the next interval. It is the time taken on entry, so time spent waiting for the
    // lock is counted in the next interval, not lost.
    pstStat->ullLastSampleTicks = ullNow;
    MPI_SpinLockLeave(&pstStat->stLock);
}

// Restarts the record at the present snapshot. Callers refresh the snapshot first; with a stale
// one, the next interval would also count the commands made since that older snapshot.
void LPM_ReliabilityInitPerfMaxMinData(LPM_PERF_STAT_T *pstStat)
{
    MPI_SpinLockEnter(&pstStat->stLock);
    pstStat->ullMaxIops = 0;
    pstStat->ullMaxBandwidth = 0;
    pstStat->ullMaxLatency = 0;
    pstStat->ullMinIops = LPM_ALL_ONES;
    pstStat->ullMinBandwidth = LPM_ALL_ONES;
    pstStat->ullMinLatency = LPM_ALL_ONES;
    // The sums go straight into the previous totals, so the next interval starts with a difference
    // of 0.
    SnapSums(pstStat, &pstStat->ullPrevIoCount, &pstStat->ullPrevBytes, &pstStat->ullPrevResponseTime);
    pstStat->ullLastSampleTicks = MPI_GetPowerOnTicks();
    MPI_SpinLockLeave(&pstStat->stLock);
}

void LPM_ReliabilityUpdateDiskPerfByPath(LPM_DISK_T *pstDisk)
{
    LPM_PATH_T *apstPaths[LPM_DISK_PATHS];
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    // Each path returned carries a reference, which the loop below gives back after the path's
    // last use.
    LPM_INTF_PathsLookupOfDisk(pstDisk, apstPaths, LPM_DISK_PATHS, &uiCount, &stRef);
    if (uiCount == 0) {
        LPM_PERF_LOG(KLS_LOG_DEBUG, "There is no active path of disk{%u}.", pstDisk->uiDiskId);
        return;
    }
    LPM_PERF_STAT_T *pstStat = &pstDisk->stPerfStat;
    // Snapshot and previous totals both go back to 0 first, because the loop only adds; without
    // this the sums of the last round would be counted again.
    LPM_ReliabilityUpdatePerfData(pstStat, nullptr, 1);
    MPI_SpinLockEnter(&pstStat->stLock);
    pstStat->ullPrevIoCount = 0;
    pstStat->ullPrevBytes = 0;
    pstStat->ullPrevResponseTime = 0;
    MPI_SpinLockLeave(&pstStat->stLock);
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_ReliabilityUpdatePerfDataAdd(pstStat, &apstPaths[i]->stPerf);
        LPM_ReliabilityUpdatePrePerfDataAdd(pstStat, &apstPaths[i]->stPerfStat);
        LPM_INTF_PathDeference(apstPaths[i], &stRef);
    }
}

int32_t LPM_INTF_PingUpdatePathPerf(LPM_PATH_T *pstPath)
{
    // While recording is off the record stands still, including its last sample time. Without a
    // new start through the init functions, the first interval after switching on would reach back
    // over the whole pause.
    if (LPM_GetEnablePerfRecord() != 0) {
        LPM_ReliabilityUpdatePerfData(&pstPath->stPerfStat, &pstPath->stPerf, 0);
        LPM_INTF_ReliabilityPerfStatistic(&pstPath->stPerfStat);
    }
    return LPM_PING_DONE_RET;
}

int32_t LPM_INTF_PingUpdatePhyPathPerf(LPM_PHYPATH_T *pstPhyPath)
{
    if (LPM_GetEnablePerfRecord() != 0) {
        LPM_ReliabilityUpdatePerfData(&pstPhyPath->stPerfStat, &pstPhyPath->stPerf, 0);
        LPM_INTF_ReliabilityPerfStatistic(&pstPhyPath->stPerfStat);
    }
    return LPM_PING_DONE_RET;
}

int32_t LPM_INTF_PingUpdateDiskPerf(LPM_DISK_T *pstDisk)
{
    // The disk is rebuilt from its paths before the statistics run, as the snapshot and the
    // previous totals both come from there.
    if (LPM_GetEnablePerfRecord() != 0) {
        LPM_ReliabilityUpdateDiskPerfByPath(pstDisk);
        LPM_INTF_ReliabilityPerfStatistic(&pstDisk->stPerfStat);
    }
    return LPM_PING_DONE_RET;
}

MPI_RESULT_E LPM_ReliabilityLogicPathPerfDataInit(LPM_PATH_T *pstPath)
{
    LPM_ReliabilityUpdatePerfData(&pstPath->stPerfStat, &pstPath->stPerf, 0);
    LPM_ReliabilityInitPerfMaxMinData(&pstPath->stPerfStat);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_ReliabilityPhyPathPerfDataInit(LPM_PHYPATH_T *pstPhyPath)
{
    LPM_ReliabilityUpdatePerfData(&pstPhyPath->stPerfStat, &pstPhyPath->stPerf, 0);
    LPM_ReliabilityInitPerfMaxMinData(&pstPhyPath->stPerfStat);
    return MPI_RET_OK;
}

void INTF_LPM_ReliabilityDiskPerfDataInit(LPM_DISK_T *pstDisk, void *pArg)
{
    (void)pArg;
    // Used here for the snapshot alone: the previous totals and sample time it gathers are
    // replaced by the restart that follows.
    LPM_ReliabilityUpdateDiskPerfByPath(pstDisk);
    LPM_ReliabilityInitPerfMaxMinData(&pstDisk->stPerfStat);
    LPM_INTF_PathExecuteForEachOfDisk(
        pstDisk, [](LPM_PATH_T *pstPath, void *) { return LPM_ReliabilityLogicPathPerfDataInit(pstPath); }, nullptr);
}

void INTF_LPM_ReliabilityPhyPathPerfDataInitForArray(LPM_ARRAY_T *pstArray, uint64_t ullArg)
{
    (void)ullArg;
    // The lambda captures nothing, so it converts to the plain function pointer type the walk
    // takes.
    INTF_LPM_ExecuteFuncForEachPhyPath(
        pstArray, [](LPM_PHYPATH_T *pstPhyPath, void *) { (void)LPM_ReliabilityPhyPathPerfDataInit(pstPhyPath); },
        nullptr);
}

void LPM_ReliabilityReadPerfStat(LPM_PERF_STAT_T *pstStat, LPM_PERF_STAT_READ_T *pstOut)
{
    // Copying and restarting share one lock hold, so no interval can be recorded between them and
    // lost from both readings.
    MPI_SpinLockEnter(&pstStat->stLock);
    pstOut->ullReads = pstStat->ullSnapReads;
    pstOut->ullWrites = pstStat->ullSnapWrites;
    pstOut->ullBytesRead = pstStat->ullSnapBytesRead;
    pstOut->ullBytesWritten = pstStat->ullSnapBytesWritten;
    pstOut->ullReadResponseMs = MPI_TicksToMilliSec(pstStat->ullSnapReadResponse);
    pstOut->ullWriteResponseMs = MPI_TicksToMilliSec(pstStat->ullSnapWriteResponse);
    pstOut->ullReadErrors = pstStat->ullSnapReadErrors;
    pstOut->ullWriteErrors = pstStat->ullSnapWriteErrors;
    pstOut->ullLastSampleMs = MPI_TicksToMilliSec(pstStat->ullLastSampleTicks);
    pstOut->ullMaxIops = pstStat->ullMaxIops;
    // All ones means no interval since the last reading and is shown as 0, the same value a truly
    // idle interval gives.
    pstOut->ullMinIops = pstStat->ullMinIops == LPM_ALL_ONES ? 0 : pstStat->ullMinIops;
    pstOut->ullMaxBandwidth = pstStat->ullMaxBandwidth;
    pstOut->ullMinBandwidth = pstStat->ullMinBandwidth == LPM_ALL_ONES ? 0 : pstStat->ullMinBandwidth;
    pstOut->ullMaxLatencyMs = MPI_TicksToMilliSec(pstStat->ullMaxLatency);
    pstOut->ullMinLatencyMs =
        pstStat->ullMinLatency == LPM_ALL_ONES ? 0 : MPI_TicksToMilliSec(pstStat->ullMinLatency);
    // Only the extremes restart. Previous totals and sample time stay, so reading does not cut the
    // running interval short.
    pstStat->ullMaxIops = 0;
    pstStat->ullMaxBandwidth = 0;
    pstStat->ullMaxLatency = 0;
    pstStat->ullMinIops = LPM_ALL_ONES;
    pstStat->ullMinBandwidth = LPM_ALL_ONES;
    pstStat->ullMinLatency = LPM_ALL_ONES;
    MPI_SpinLockLeave(&pstStat->stLock);
}

void LPM_INTF_ReliabilityCmdSuccessCount(LPM_PATH_T *pstPath)
{
    MPI_AtomicInc(&pstPath->stPathReliabilityData.stCmdSuccessCount);
}
