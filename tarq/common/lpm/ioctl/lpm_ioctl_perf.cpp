// Performance, I/O count and reliability queries: the counters the command layer keeps on disks,
// logical paths and physical paths, their clearing, and a few kernel-wide settings. Reading the
// cumulative counters switches their collection on.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_inflight.h"
#include "lpm_ioctl.h"
#include "lpm_pm.h"
#include "lpm_perf_stat.h"
#include "lpm_reliab.h"
#include "mpi_time.h"
#include "lpm_cmd.h"
#include "lpm_ping.h"
#include "lpm_reliab.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_view_align.h"

// Any caller may send these queries as often as it likes: their lines are rate-limited.
#define LPM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG_RATELIMITED(KLS_MOD_LPM, 65, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Goes back to 0 with each request that switches collection on. It is declared extern in the
// pending header, so code outside this file can read or advance it.
uint32_t g_uiLPMNoQueryPerfDataFreeTime = 0;

namespace {

// Task number and time in milliseconds (70000 is 70 s) that LPM_IoctlEnableIoPerf hands to the
// ping module on each call.
constexpr uint32_t LPM_PING_TASK_CLOSE_PERF = 10;
constexpr uint32_t LPM_PING_CLOSE_PERF_MS = 70000;

// Stops at the head or at a null link, so a zeroed list head counts as empty. The next link is
// read after the body has run, so a body must not unlink or free its entry, and the caller has to
// hold the lock of the list.
#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

// The name field and the 8 reserved bytes after it are cleared together.
void FillDriverName(char *pcField, uint32_t uiWidth)
{
    // Callers pass sizeof the name field, so uiWidth covers the name alone and the reserved bytes
    // have to follow it directly in the record. Clearing before the copy leaves zeros wherever the
    // copy writes nothing.
    std::memset(pcField, 0, uiWidth + 8);
    LPM_IoctlCopyText(pcField, LPM_VENDOR_DRIVER_NAME_LEN, LPM_IOCTL_VENDOR_DRIVER,
                      LPM_VENDOR_DRIVER_NAME_LEN);
}

// The interval block of an object: the snapshot of its last interval and the maxima and minima
// since the previous reading, which this reading starts again.
void CopyIntervalBlock(VXIOC_PERF_BLOCK_ST *pstOut, LPM_PERF_STAT_T *pstStat)
{
    // Fields with no counterpart in the interval data stay 0 through this clearing. The retry
    // count is one: an interval answer for a physical path reports 0 retries.
    std::memset(pstOut, 0, sizeof(*pstOut));
    LPM_PERF_STAT_READ_T stRead{};
    LPM_ReliabilityReadPerfStat(pstStat, &stRead);
    pstOut->ullNumOfReadsSuccess = stRead.ullReads;
    pstOut->ullNumOfWritesSuccess = stRead.ullWrites;
    pstOut->ullNumOfReadErrors = stRead.ullReadErrors;
    pstOut->ullNumOfWriteErrors = stRead.ullWriteErrors;
    pstOut->ullBytesOfReadsSuccess = stRead.ullBytesRead;
    pstOut->ullBytesOfWritesSuccess = stRead.ullBytesWritten;
    pstOut->ullTotalResonseTimeOfReads = stRead.ullReadResponseMs;
    pstOut->ullTotalResonseTimeOfWrites = stRead.ullWriteResponseMs;
    VXIOC_PERF_EXTREMES_ST &stExt = pstOut->stExtremes;
    stExt.ullStatTime = stRead.ullLastSampleMs;
    stExt.ullMaxIops = stRead.ullMaxIops;
    stExt.ullMinIops = stRead.ullMinIops;
    stExt.ullMaxBandwidth = stRead.ullMaxBandwidth;
    stExt.ullMinBandwidth = stRead.ullMinBandwidth;
    stExt.ullMaxResponseTime = stRead.ullMaxLatencyMs;
    stExt.ullMinResponseTime = stRead.ullMinLatencyMs;
}

// The live totals of a command counter record. Completions add to them atomically (a physical
// path's record without its lock), so each field is loaded atomically.
void PerfCumulative(LPM_PATH_PERF_T *pstPerf, VXIOC_PERF_BLOCK_ST *pstOut)
{
    // Writes the eight totals and nothing else in the block. The extremes and the retry count keep
    // what was there before, which is why LPM_IoctlGetPhyPathPerfInfo clears its block at the
    // start.
    MPI_SpinLockEnter(&pstPerf->stLock);
    pstOut->ullNumOfReadsSuccess = LPM_PerfLoad(&pstPerf->ullNumOfReadsSuccess);
    pstOut->ullNumOfWritesSuccess = LPM_PerfLoad(&pstPerf->ullNumOfWritesSuccess);
    pstOut->ullNumOfReadErrors = LPM_PerfLoad(&pstPerf->ullNumOfReadErrors);
    pstOut->ullNumOfWriteErrors = LPM_PerfLoad(&pstPerf->ullNumOfWriteErrors);
    pstOut->ullBytesOfReadsSuccess = LPM_PerfLoad(&pstPerf->ullBytesOfReadsSuccess);
    pstOut->ullBytesOfWritesSuccess = LPM_PerfLoad(&pstPerf->ullBytesOfWritesSuccess);
    // Response times are summed in ticks and converted once, as a sum. Converting per command
    // would add up a rounding error for every I/O.
    pstOut->ullTotalResonseTimeOfReads = MPI_TicksToMilliSec(LPM_PerfLoad(&pstPerf->ullTotalResonseTimeOfReads));
    pstOut->ullTotalResonseTimeOfWrites = MPI_TicksToMilliSec(LPM_PerfLoad(&pstPerf->ullTotalResonseTimeOfWrites));
    MPI_SpinLockLeave(&pstPerf->stLock);
}

// Looks the array up by the id stored in the disk and asks for its capability under the arrays
// list lock. The reference keeps the array alive across the lock, and it is dropped after the lock
// is left.
uint32_t DiskArrayCapability(LPM_DISK_T *pstDisk)
{
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstDisk->uiArrayId, &stRef);
    if (pstArray == nullptr) {
        // An array that cannot be found counts as capability 1, the same value that the disk query
        // reports without a lookup.
        return 1;
    }
    LPM_ReadLockForArraysListRwLock();
    const uint32_t uiCap = LPM_IoctlArrayCapability(pstArray);
    LPM_UnLockForArraysListRwLock();
    LPM_ArrayDeference(pstArray, &stRef);
    return uiCap;
}

// Fills the fields that disk and path answers have in common. The serial number is copied as raw
// bytes of the record's field size, so no terminator is added. A disk without a vlun leaves
// uiVlunId as it came in.
void DiskHead(VXIOC_DATA_PATH_PERF_ST *pstRecord, LPM_DISK_T *pstDisk)
{
    std::memcpy(pstRecord->aucArraySn, pstDisk->aucArraySn, sizeof(pstRecord->aucArraySn));
    const uint32_t uiVlunId = LPM_IoctlVlunIdOfDisk(pstDisk);
    if (uiVlunId != VXIOC_NO_VLUN_ID) {
        pstRecord->uiVlunId = uiVlunId;
    }
}

// The latency figures of one path: its last and largest I/O latency and what its per-processor
// sums gained since the stored snapshot; sums that went back start a new window first.
void PathLatency(LPM_PATH_T *pstPath, VXIOC_DATA_IO_RELIABILITY_ST *pstOut)
{
    // The last and largest delay and the two snapshot totals are taken in one hold of the lock, so
    // the snapshot delay and the snapshot count belong together. The per-processor sums below are
    // added up with the lock free.
    MPI_SpinLockEnter(&pstPath->stPathLock);
    const uint64_t ullLast = pstPath->ullLastIoDelay;
    const uint64_t ullMax = pstPath->ullMaxIoDelay;
    const uint64_t ullSnapDelay = pstPath->ullCurTotalDelay;
    const uint64_t ullSnapCount = pstPath->ullCurTotalCount;
    MPI_SpinLockLeave(&pstPath->stPathLock);
    uint64_t ullDelay = 0;
    uint64_t ullCount = 0;
    const uint32_t uiCpus = LPM_GetCpuNum();
    for (uint32_t c = 0; c < uiCpus; ++c) {
        for (uint32_t uiSet = 0; uiSet < 2; ++uiSet) {
            // A set counts only when both of its arrays exist. Adding a delay without its count
            // would spoil an average made from the two sums.
            if (pstPath->apullIoDelay[uiSet] != nullptr && pstPath->apullIoCount[uiSet] != nullptr) {
                ullDelay += __atomic_load_n(&LPM_CpuStat(pstPath->apullIoDelay[uiSet], c), __ATOMIC_RELAXED);
                ullCount += __atomic_load_n(&LPM_CpuStat(pstPath->apullIoCount[uiSet], c), __ATOMIC_RELAXED);
            }
        }
    }
    // Both sums must have reached the snapshot. With a snapshot of 500 ticks over 10 I/Os and sums
    // of 800 over 16, the answer is 300 over 6. Sums of 40 over 2 are behind the snapshot and take
    // the other branch.
    if (ullDelay >= ullSnapDelay && ullCount >= ullSnapCount) {
        ullDelay -= ullSnapDelay;
        ullCount -= ullSnapCount;
    } else {
        // The sums went back (cleared): the new window starts from zero, so what it holds is
        // the current sums, never a difference that would wrap to a huge value.
        LPM_INTF_ReliabilityUpdateIOLatency(pstPath);
        // The update may have changed the stored totals, so they are read again under the lock
        // instead of using the copies taken above. If it leaves 40 over 2 with previous totals of
        // 0, the answer is 40 over 2.
        MPI_SpinLockEnter(&pstPath->stPathLock);
        ullDelay = pstPath->ullCurTotalDelay;
        ullCount = pstPath->ullCurTotalCount;
        // The subtraction is checked again for the same wrap. When either total is behind its
        // previous value, both current totals are reported as they stand.
        if (ullDelay >= pstPath->ullPrevTotalDelay && ullCount >= pstPath->ullPrevTotalCount) {
            ullDelay -= pstPath->ullPrevTotalDelay;
            ullCount -= pstPath->ullPrevTotalCount;
        }
        MPI_SpinLockLeave(&pstPath->stPathLock);
    }
    // Delays leave in milliseconds and the count leaves unchanged, so sum divided by count gives
    // the average. The count can be 0 when no I/O was added since the snapshot, so a reader has to
    // test it before dividing.
    pstOut->ullLastLatency = MPI_TicksToMilliSec(ullLast);
    pstOut->ullMaxLatency = MPI_TicksToMilliSec(ullMax);
    pstOut->ullLatencySum = MPI_TicksToMilliSec(ullDelay);
    pstOut->ullLatencyCount = ullCount;
}

}  // namespace

// Shared entry of the cumulative queries. They call it before looking up their object, so even a
// query for an unknown id switches collection on. The result of setting the task time is dropped,
// because the query can answer without it.
void LPM_IoctlEnableIoPerf()
{
    g_uiLPMNoQueryPerfDataFreeTime = 0;
    LPM_SetEnableIoPerf(1);
    (void)LPM_INTF_PingSetTaskTimeCount(LPM_PING_TASK_CLOSE_PERF, LPM_PING_CLOSE_PERF_MS);
}

// The record is request and answer in one: uiDiskId is read from it and the six counters are
// written back. When the disk is not found the record stays as it was sent.
MPI_RESULT_E LPM_IoctlGetDiskPerfInfo(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_DISK_PERF_ST *>(pRecord);
    LPM_IoctlEnableIoPerf();
    MPI_REF_T stRef{};
    LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupById(pstRecord->uiDiskId, &stRef);
    if (pstDisk == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find disk by id {%u}.", pstRecord->uiDiskId);
        return MPI_RET_FAIL;
    }
    MPI_SpinLockEnter(&pstDisk->stPerf.stLock);
    pstRecord->ullReads = pstDisk->stPerf.ullNumOfReadsSuccess;
    pstRecord->ullWrites = pstDisk->stPerf.ullNumOfWritesSuccess;
    pstRecord->ullReadErrors = pstDisk->stPerf.ullNumOfReadErrors;
    pstRecord->ullWriteErrors = pstDisk->stPerf.ullNumOfWriteErrors;
    pstRecord->ullBytesRead = pstDisk->stPerf.ullBytesOfReadsSuccess;
    pstRecord->ullBytesWritten = pstDisk->stPerf.ullBytesOfWritesSuccess;
    MPI_SpinLockLeave(&pstDisk->stPerf.stLock);
    // The lock just left is a member of the disk, so the reference must outlive it. Dropping the
    // reference first could leave the unlock working on a freed disk.
    LPM_INTF_DiskDeference(pstDisk, &stRef);
    return MPI_RET_OK;
}

// Serves three kinds of query from one record: the interval figures of a disk, the interval
// figures of a path and, for any other query type, the cumulative totals of a path. The references
// are nested, disk first and then path, and each exit drops what it has taken so far.
MPI_RESULT_E LPM_IoctlGetPathPerfInfo(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_PATH_PERF_ST *>(pRecord);
    const uint32_t uiQueryType = pstRecord->uiQueryType;
    // The two interval queries read stPerfStat and not the command counters in stPerf, so they
    // leave the collection switch and its task time alone.
    if (uiQueryType != VXIOC_PERF_QUERY_DISK && uiQueryType != VXIOC_PERF_QUERY_PATH_EXTREMES) {
        LPM_IoctlEnableIoPerf();
    }
    MPI_REF_T stRef{};
    LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupById(pstRecord->uiDiskId, &stRef);
    if (pstDisk == nullptr) {
        // An extremes query for a missing disk fails without a log line; the other query types log
        // the id.
        if (uiQueryType != VXIOC_PERF_QUERY_PATH_EXTREMES) {
            LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find disk by id {%u}.", pstRecord->uiDiskId);
        }
        return MPI_RET_FAIL;
    }
    DiskHead(pstRecord, pstDisk);
    // Answered before the path lookup, so uiPathId plays no part. The disk has no single target
    // port group to report, hence the fixed group 0 and capability 1.
    if (uiQueryType == VXIOC_PERF_QUERY_DISK) {
        pstRecord->uiTpgId = 0;
        pstRecord->uiCapability = 1;
        pstRecord->uiArrayId = pstDisk->uiArrayId;
        FillDriverName(pstRecord->szVenDriverName, sizeof(pstRecord->szVenDriverName));
        CopyIntervalBlock(&pstRecord->stPerf, &pstDisk->stPerfStat);
        LPM_INTF_DiskDeference(pstDisk, &stRef);
        return MPI_RET_OK;
    }
    MPI_REF_T stPathRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupByIdOfDisk(pstDisk, pstRecord->uiPathId, &stPathRef);
    if (pstPath == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find path by id {%u}.", pstRecord->uiPathId);
        LPM_INTF_DiskDeference(pstDisk, &stRef);
        return MPI_RET_FAIL;
    }
    pstRecord->uiCapability = DiskArrayCapability(pstDisk);
    // A path may have no group attached. Its own copy of the group id then answers, which also
    // avoids reading through a null pointer.
    pstRecord->uiTpgId = pstPath->pstTpg != nullptr ? pstPath->pstTpg->uiTpgId : pstPath->uiTpgId;
    pstRecord->uiArrayId = pstDisk->uiArrayId;
    FillDriverName(pstRecord->szVenDriverName, sizeof(pstRecord->szVenDriverName));
    if (uiQueryType == VXIOC_PERF_QUERY_PATH_EXTREMES) {
        // The two branches fill the same block from different sources: the interval snapshot with
        // its extremes, or the running totals. The shared-card flag is written for the totals
        // alone.
        CopyIntervalBlock(&pstRecord->stPerf, &pstPath->stPerfStat);
    } else {
        PerfCumulative(&pstPath->stPerf, &pstRecord->stPerf);
        pstRecord->uiSharedCard = pstPath->uiSharedCardFlag;
    }
    LPM_INTF_PathDeference(pstPath, &stPathRef);
    LPM_INTF_DiskDeference(pstDisk, &stRef);
    return MPI_RET_OK;
}

// Works like the path query, but starts from the physical path id and needs no disk. It adds the
// port names and, for cumulative queries, the retry count.
MPI_RESULT_E LPM_IoctlGetPhyPathPerfInfo(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_PHYPATH_PERF_ST *>(pRecord);
    // Cleared before anything can fail, so a failed query leaves zeros in the block and not old
    // figures. It also covers the block fields that PerfCumulative does not write.
    std::memset(&pstRecord->stPerf, 0, sizeof(pstRecord->stPerf));
    const bool bInterval = pstRecord->ucQueryType == VXIOC_PHYPATH_PERF_QUERY_EXTREMES;
    if (!bInterval) {
        LPM_IoctlEnableIoPerf();
    }
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstRecord->uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        return MPI_RET_FAIL;
    }
    // A physical path that exists but carries no LUN is answered with a failure, as if it were not
    // there. The reference is already held at this point and has to be dropped.
    if (pstPhyPath->uiLunNum == 0) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "Physical path{%u} has no logical path.", pstRecord->uiPhyPathId);
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return MPI_RET_FAIL;
    }
    pstRecord->uiArrayId = pstPhyPath->uiArrayId;
    pstRecord->uiTpgId = pstPhyPath->uiTpgId;
    LPM_ReadLockForArraysListRwLock();
    pstRecord->uiCapability = LPM_IoctlArrayCapability(pstPhyPath->pstArray);
    LPM_UnLockForArraysListRwLock();
    std::memset(pstRecord->szVenDriverName, 0, sizeof(pstRecord->szVenDriverName) + 8);
    // The name comes from the array here, not from the fixed text that FillDriverName uses.
    // Without an array the field stays blank.
    if (pstPhyPath->pstArray != nullptr) {
        std::memcpy(pstRecord->szVenDriverName, pstPhyPath->pstArray->szVenDriverName,
                    LPM_VENDOR_DRIVER_NAME_LEN);
    }
    // Checked at build time because the copies below use a fixed length. If a source name became
    // shorter than that, memcpy would read past its end.
    static_assert(sizeof(pstPhyPath->szInitiatorWWN) >= VXIOC_PERF_PORT_NAME_FILLED &&
                      sizeof(pstPhyPath->szTargetWWN) >= VXIOC_PERF_PORT_NAME_FILLED,
                  "port names fill their part of the record");
    std::memcpy(pstRecord->szInitiatorWWN, pstPhyPath->szInitiatorWWN, VXIOC_PERF_PORT_NAME_FILLED);
    std::memcpy(pstRecord->szTargetWWN, pstPhyPath->szTargetWWN, VXIOC_PERF_PORT_NAME_FILLED);
    if (bInterval) {
        CopyIntervalBlock(&pstRecord->stPerf, &pstPhyPath->stPerfStat);
    } else {
        PerfCumulative(&pstPhyPath->stPerf, &pstRecord->stPerf);
        // The retry count belongs to stReliabilityLock and not to the lock of the performance
        // record. PerfCumulative has left its own lock by now, so the two are not nested.
        MPI_SpinLockEnter(&pstPhyPath->stReliabilityLock);
        pstRecord->stPerf.ullRetrytimes = pstPhyPath->ullRetryCount;
        MPI_SpinLockLeave(&pstPhyPath->stReliabilityLock);
        pstRecord->uiSharedCard = pstPhyPath->uiSharedCardFlag;
    }
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    return MPI_RET_OK;
}

// Resets the delay statistics, the failure count and the retry count of one physical path. The
// command totals in stPerf and the interval data in stPerfStat are not touched, so performance
// queries go on counting from where they were.
MPI_RESULT_E LPM_IoctlClearPhyPathStatistic(void *pRecord)
{
    const auto *pstRecord = static_cast<const VXIOC_DATA_PHYPATH_INFO_ST *>(pRecord);
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstRecord->uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        return MPI_RET_FAIL;
    }
    // Cleared under the lock that the counters' writers take, so no update is half lost.
    MPI_SpinLockEnter(&pstPhyPath->stReliabilityLock);
    for (LPM_DELAY_STAT_T &stStat : pstPhyPath->astDelayStat) {
        stStat.ullSum = 0;
        stStat.ullCount = 0;
        // The minimum restarts at the largest 64-bit value so that the first sample replaces it:
        // the smaller of that and 12 is 12. Starting at 0 would pin the minimum at 0.
        stStat.ullMin = ~0ULL;
    }
    pstPhyPath->ullIoDelay = 0;
    pstPhyPath->uiPhyPathFailedCount = 0;
    pstPhyPath->ullRetryCount = 0;
    MPI_SpinLockLeave(&pstPhyPath->stReliabilityLock);
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    return MPI_RET_OK;
}

// Answers for one path when the scope says so, and for the whole disk with any other scope. The
// kind picks counts or latencies; with another kind the request succeeds and changes nothing.
MPI_RESULT_E LPM_IoctlGetIoReliabilityInfo(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_IO_RELIABILITY_ST *>(pRecord);
    MPI_REF_T stRef{};
    LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupById(pstRecord->uiDiskId, &stRef);
    if (pstDisk == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find disk by id {%u}.", pstRecord->uiDiskId);
        return MPI_RET_FAIL;
    }
    const uint32_t uiKind = pstRecord->uiKind;
    if (pstRecord->ucScope == VXIOC_IO_SCOPE_PATH) {
        MPI_REF_T stPathRef{};
        LPM_PATH_T *pstPath = LPM_INTF_PathLookupByIdOfDisk(pstDisk, pstRecord->uiPathId, &stPathRef);
        if (pstPath == nullptr) {
            LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM can't find path by id {%u}.", pstRecord->uiPathId);
            LPM_INTF_DiskDeference(pstDisk, &stRef);
            return MPI_RET_FAIL;
        }
        if (uiKind == VXIOC_IO_KIND_COUNT) {
            pstRecord->ullSDInFlight = static_cast<uint32_t>(LPM_PathSDIoCount(pstPath));
            pstRecord->ullDispatched = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stDispatchCount));
            MPI_SpinLockEnter(&pstPath->stPerf.stLock);
            // These two are the counters that LPM_IoctlClearIoCount sets to 0, under the same
            // lock.
            pstRecord->ullFailedIo = pstPath->stPerf.ullCounter5;
            pstRecord->ullFailedOwnCmds = pstPath->stPerf.ullCounter6;
            MPI_SpinLockLeave(&pstPath->stPerf.stLock);
        } else if (uiKind == VXIOC_IO_KIND_LATENCY) {
            PathLatency(pstPath, pstRecord);
        }
        LPM_INTF_PathDeference(pstPath, &stPathRef);
        LPM_INTF_DiskDeference(pstDisk, &stRef);
        return MPI_RET_OK;
    }
    // The walk below adds into the caller's record, so the fields of the requested kind must start
    // at 0. Fields of the other kind keep what the caller sent.
    if (uiKind == VXIOC_IO_KIND_COUNT) {
        pstRecord->ullFailedIo = 0;
        pstRecord->ullFailedOwnCmds = 0;
        pstRecord->ullSDInFlight = 0;
        pstRecord->ullDispatched = 0;
    } else if (uiKind == VXIOC_IO_KIND_LATENCY) {
        pstRecord->ullLastLatency = 0;
        pstRecord->ullMaxLatency = 0;
        pstRecord->ullLatencySum = 0;
        pstRecord->ullLatencyCount = 0;
    }
    if (uiKind == VXIOC_IO_KIND_COUNT || uiKind == VXIOC_IO_KIND_LATENCY) {
        // Locks nest from the outside in: the disk, then the group, then a lock of the path.
        // PathLatency takes the path lock while the first two are held, so code holding a path
        // lock must not go for the outer ones.
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        LPM_FOR_EACH(t, &pstDisk->stTpgList) {
            auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
            MPI_SpinLockEnter(&pstTpg->stTpgLock);
            LPM_FOR_EACH(p, &pstTpg->stPathList) {
                auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
                if (uiKind == VXIOC_IO_KIND_COUNT) {
                    pstRecord->ullSDInFlight += static_cast<uint32_t>(LPM_PathSDIoCount(pstPath));
                    pstRecord->ullDispatched += static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stDispatchCount));
                    MPI_SpinLockEnter(&pstPath->stPerf.stLock);
                    pstRecord->ullFailedOwnCmds += pstPath->stPerf.ullCounter6;
                    MPI_SpinLockLeave(&pstPath->stPerf.stLock);
                } else {
                    // PathLatency overwrites its output, so each path gets a record of its own
                    // before merging. The largest delay is kept and the sums are added: 300 over 6
                    // and 100 over 4 with maxima 9 and 5 give 400 over 10 and a maximum of 9.
                    VXIOC_DATA_IO_RELIABILITY_ST stPath{};
                    PathLatency(pstPath, &stPath);
                    if (stPath.ullMaxLatency > pstRecord->ullMaxLatency) {
                        pstRecord->ullMaxLatency = stPath.ullMaxLatency;
                    }
                    pstRecord->ullLatencySum += stPath.ullLatencySum;
                    pstRecord->ullLatencyCount += stPath.ullLatencyCount;
                }
            }
            MPI_SpinLockLeave(&pstTpg->stTpgLock);
        }
        // Commands parked on the disk sit on no path, so the walk above misses them. They are
        // counted while the disk lock still keeps the list steady. With 5 in flight on the paths
        // and 4 held, the disk reports 9.
        uint64_t ullHeld = 0;
        LPM_FOR_EACH(c, &pstDisk->stHoldOnCmdList) {
            ++ullHeld;
        }
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
        if (uiKind == VXIOC_IO_KIND_COUNT) {
            MPI_SpinLockEnter(&pstDisk->stPerf.stLock);
            // The disk's own read and write errors are used, not the sum of ullCounter5 over its
            // paths. LPM_IoctlClearIoCount leaves these two alone.
            pstRecord->ullFailedIo = pstDisk->stPerf.ullNumOfReadErrors + pstDisk->stPerf.ullNumOfWriteErrors;
            MPI_SpinLockLeave(&pstDisk->stPerf.stLock);
            pstRecord->ullSDInFlight += ullHeld;
        } else {
            // Last delays of several paths carry no order in time, so they cannot be merged. The
            // value the disk itself keeps is used instead.
            pstRecord->ullLastLatency =
                MPI_TicksToMilliSec(__atomic_load_n(&pstDisk->ullLastIoDelay, __ATOMIC_RELAXED));
        }
    }
    LPM_INTF_DiskDeference(pstDisk, &stRef);
    return MPI_RET_OK;
}

// Takes no input from the record: the two counters are cleared on the paths of all listed disks,
// apart from those still being set up. The locks nest as in LPM_IoctlGetIoReliabilityInfo, with
// the disks list lock outermost.
MPI_RESULT_E LPM_IoctlClearIoCount(void *pRecord)
{
    (void)pRecord;
    LPM_ReadLockForDisksListRwLock();
    LPM_FOR_EACH(pos, LPM_GetDisksList()) {
        auto *pstDisk = USI_LIST_ENTRY(pos, LPM_DISK_T, stList);
        const uint32_t uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState));
        // Disks in these two states are passed over before their lock or group list is touched.
        if (uiState == QRV_DISK_ALLOC || uiState == QRV_DISK_INIT) {
            continue;
        }
        // A read lock is enough, since the lists themselves stay unchanged. The counters are
        // protected by the lock of each path's performance record.
        MPI_FlagReadLock(&pstDisk->stDiskRwLock);
        LPM_FOR_EACH(t, &pstDisk->stTpgList) {
            auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
            MPI_SpinLockEnter(&pstTpg->stTpgLock);
            LPM_FOR_EACH(p, &pstTpg->stPathList) {
                auto *pstPath = USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList);
                MPI_SpinLockEnter(&pstPath->stPerf.stLock);
                pstPath->stPerf.ullCounter5 = 0;
                pstPath->stPerf.ullCounter6 = 0;
                MPI_SpinLockLeave(&pstPath->stPerf.stLock);
            }
            MPI_SpinLockLeave(&pstTpg->stTpgLock);
        }
        MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    }
    LPM_UnLockForDisksListRwLock();
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetReliabilityEnableInfo(void *pRecord)
{
    static_cast<VXIOC_DATA_VALUE_ST *>(pRecord)->uiValue = LPM_GetReliabilityEnable();
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetPerfRecord(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_PERF_RECORD_ST *>(pRecord);
    // Held over all three reads so that they come from one state of the settings. The start time
    // is set half by half through two separate keys, so a reading between those two changes shows
    // one new and one old half.
    LPM_WriteLockForIoctlRwLock();
    pstRecord->ucEnable = LPM_GetEnablePerfRecord();
    pstRecord->uiDuration = LPM_GetPerfRecordDuration();
    pstRecord->ullStart = LPM_GetPerfRecordStart();
    LPM_UnLockForIoctlRwLock();
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetPathSize(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_PATH_SPEC_ST *>(pRecord);
    INTF_LPM_GetSpecificationInfo(pstRecord);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetAlignmentEnableInfo(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_ALIGNMENT_ST *>(pRecord);
    // The setting routines store 0 or 1 in both values. Level 0 stands for the text "tpg" and
    // level 1 for any other text.
    pstRecord->uiEnable = INTF_LPM_GetAlignmentStat();
    pstRecord->uiLevel = INTF_LPM_GetAlignmentLevel();
    return MPI_RET_OK;
}
