// Latency sampling: once per hld_time each physical path lets the high-latency rule judge the
// period just measured, asks the array for the counters of the next one and sums the successful
// I/O of its logic paths into the host-side baselines and delay figures; every minute each logic
// path whose average response time reached "io_latency_threshold" writes the latency event, at
// most once per 300 s.
#include "lpm_latency_sample.h"

#include <atomic>
#include <cstring>

#include "kls_log.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_array_capability.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_reliab.h"
#include "lpm_tpg.h"
#include "mpi_time.h"
#include "vds_driver.h"

// Turns the per-CPU counters of logic paths into delay figures of their physical path, and
// separately checks single logic paths against a threshold. The physical path task first closes
// the array-side period, then walks array, disks and logic paths with one LPM_LATENCY_SUM_CTX_T as
// accumulator, and last hands the sums to the statistics. Those compare the two host samples
// stored by earlier runs before the new sums replace the older one. Baselines and delay figures
// change under the arrays list write lock; the event check instead copies totals kept in the logic
// path under stPathLock and depends on the two globals below.
#define LPM_LAT_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 61, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
// __VA_OPT__ drops the comma when a message has no arguments, so a bare format string still
// compiles.
#define LPM_LAT_EVENT(fmt, ...) KLS_LOG(KLS_MOD_EVENT, 61, KLS_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)


// What the walk over a physical path's logic paths sums (delays in microseconds while summing).
struct LPM_LATENCY_SUM_CTX_T {
    // Filter of the walk: a logic path adds to the sums only when its uiPathId equals this id.
    uint32_t uiPhyPathId;
    uint64_t ullDelay;
    uint64_t ullCount;
    uint64_t ullBytes;
};

// Compared with an average in milliseconds; 0 turns the event check off.
uint32_t g_uiLPMIOLatencyThreshold = 0;
// In seconds, since it is compared with a difference of ullSeconds values.
uint64_t g_uiLPMIOLatencyEventInterval = 300;

namespace {

// A log level, while the next constant is a capability bit; that both are 16 has no meaning, so
// change them independently.
constexpr uint32_t LPM_LAT_TRACE = 16;
constexpr uint32_t LPM_CAP_HIGH_LATENCY = 16;
constexpr uint8_t LPM_PORT_ISCSI = 3;
constexpr uint32_t LPM_SECURE_LEN = 256;
constexpr uint32_t LPM_IP_LEN = 41;

// The %llu conversions need unsigned long long, while uint64_t is unsigned long on common 64-bit
// Linux targets.
unsigned long long U(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

// Relaxed order gives an untorn value of one counter but no order between counters, so a delay and
// a count read one after the other may differ by I/O that completed in between. The const_cast is
// needed because std::atomic_ref is built here on a non-const type; nothing is written.
uint64_t Load(const uint64_t *pull)
{
    return std::atomic_ref<uint64_t>(*const_cast<uint64_t *>(pull)).load(std::memory_order_relaxed);
}

// Calls KLS_LogPrint directly instead of the macro so that the record carries the function name
// handed down through Fold, not the name of this helper.
void TraceMax(const char *pcFunc, LPM_PHYPATH_T *p)
{
    KLS_LogPrint(KLS_MOD_LPM, 61, __LINE__, LPM_LAT_TRACE, pcFunc,
                 "Change MaxDelayTime, max delay{%llu}, min delay{%llu}, avg delay{%llu}, phypath id{%u}.",
                 U(p->ullMaxDelay), U(p->ullMinDelay), U(p->ullAvgDelay), p->uiPhyPathId);
}

void TraceMin(const char *pcFunc, LPM_PHYPATH_T *p)
{
    KLS_LogPrint(KLS_MOD_LPM, 61, __LINE__, LPM_LAT_TRACE, pcFunc,
                 "Change MinDelayTime, max delay{%llu}, min delay{%llu}, avg delay{%llu}, phypath id{%u}.",
                 U(p->ullMaxDelay), U(p->ullMinDelay), U(p->ullAvgDelay), p->uiPhyPathId);
}

// Folds one period average into the largest and smallest (arrays list lock held).
void Fold(const char *pcFunc, LPM_PHYPATH_T *p, uint64_t ullAvg)
{
    // Both comparisons are strict, so an average equal to a known extreme neither writes nor logs.
    // The two tests are independent: one value may move both ends if the extremes were not seeded
    // yet.
    if (ullAvg > p->ullMaxDelay) {
        p->ullMaxDelay = ullAvg;
        TraceMax(pcFunc, p);
    }
    if (ullAvg < p->ullMinDelay) {
        p->ullMinDelay = ullAvg;
        TraceMin(pcFunc, p);
    }
}

void LPM_ReliabilityCreateHighLatency(LPM_PHYPATH_T *pstPhyPath)
{
    const uint32_t uiId = pstPhyPath->uiPhyPathId;
    const uint32_t uiCap = LPM_INTF_GetArrayCapabilityByPathId(uiId);
    // Without this capability bit the array-side baselines and flags stay untouched and no driver
    // is asked; the host-side sums of the caller still run.
    if ((uiCap & LPM_CAP_HIGH_LATENCY) == 0) {
        return;
    }
    LPM_ReliabilityHighLatencyProc(pstPhyPath, uiCap);
    LPM_WriteLockForArraysListRwLock();
    pstPhyPath->bIoDelayValid = 0;
    pstPhyPath->bFailedMark = 0;
    // From here current minus start is 0 until the current array counters change, so whatever
    // needs the elapsed period has to read them before this step.
    pstPhyPath->ullArrayStartCount = pstPhyPath->ullArrayCurCount;
    pstPhyPath->ullArrayStartDelay = pstPhyPath->ullArrayCurDelay;
    LPM_UnLockForArraysListRwLock();
    MPI_REF_T stRef{};
    // One active logic path is enough to carry the request for the whole physical path. When there
    // is none the period is still closed, because the baselines were moved above; just the request
    // is left out. The reference taken here is returned at the end.
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupWithStateById(uiId, QRV_PATH_ACTIVE, 0, &stRef);
    if (pstPath == nullptr) {
        LPM_LAT_LOG(KLS_LOG_DEBUG, "Get logical path fail, physical path id {%u}.", uiId);
        return;
    }
    MPI_REF_T stDiskRef{};
    LPM_DISK_T *pstDisk = nullptr;
    (void)LPM_INTF_DiskLookupByPath(pstPath, &stDiskRef, &pstDisk);
    if (pstDisk != nullptr) {
        VDS_DRIVER_T *pstDriver = pstDisk->pstVendorDriver;
        // Vendor drivers may leave this callback empty, so both the driver and the entry are
        // tested before the call.
        if (pstDriver != nullptr && pstDriver->AsyncReportPhypathIoDelayInfo != nullptr) {
            pstDriver->AsyncReportPhypathIoDelayInfo(pstPath);
        }
        // Given back only inside this branch, since without a disk there is no disk reference to
        // return.
        LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
    }
    LPM_INTF_PathDeference(pstPath, &stRef);
}

void LPM_ReliabilityPhyPathIoDelayStatistic(LPM_PHYPATH_T *pstPhyPath, uint64_t ullCount, uint64_t ullDelay,
                                            const LPM_LATENCY_SUM_CTX_T *pstCtx)
{
    // One lock hold covers judging the old samples and storing the new one, as
    // LPM_ReliabilityDelayStatistic and Fold expect the lock to be held.
    LPM_WriteLockForArraysListRwLock();
    // With no I/O in the sums there is no average to fold in, but the samples below still shift by
    // one place.
    if (ullCount != 0) {
        LPM_ReliabilityDelayStatistic(pstPhyPath, ullCount, ullDelay);
        Fold(__func__, pstPhyPath, pstPhyPath->ullAvgDelay);
    }
    // The older sample is dropped and the newer one becomes the start. This has to follow the
    // statistics above, which still need both, and has to come before the current values are
    // overwritten. With stored totals of 100 then 150 and a new sum of 180, the statistics see the
    // step 50, and the stored pair becomes 150 and 180.
    pstPhyPath->ullHostStartCount = pstPhyPath->ullHostCurCount;
    pstPhyPath->ullHostStartDelay = pstPhyPath->ullHostCurDelay;
    pstPhyPath->ullHostStartBytes = pstPhyPath->ullHostCurBytes;
    pstPhyPath->ullHostCurCount = pstCtx->ullCount;
    pstPhyPath->ullHostCurDelay = pstCtx->ullDelay;
    pstPhyPath->ullHostCurBytes = pstCtx->ullBytes;
    LPM_UnLockForArraysListRwLock();
}

}  // namespace

void LPM_SetIOLatencyThreshold(uint32_t uiThreshold)
{
    g_uiLPMIOLatencyThreshold = uiThreshold;
}

uint32_t LPM_GetIOLatencyThreshold()
{
    return g_uiLPMIOLatencyThreshold;
}

// Arrays list lock held.
void LPM_ReliabilityDelayStatistic(LPM_PHYPATH_T *pstPhyPath, uint64_t ullCount, uint64_t ullDelay)
{
    // Works on two averages: the one of the totals passed in, kept as ullAvgDelay, and the one of
    // the step between the two stored host samples, which only goes into the extremes.
    LPM_PHYPATH_T *p = pstPhyPath;
    p->ullAvgDelay = ullCount == 0 ? 0 : ullDelay / ullCount;
    // Seeds both extremes from the first average; otherwise a minimum starting at 0 could never be
    // lowered and would stay 0.
    if (p->bFirstDelaySample == 1) {
        p->ullMaxDelay = p->ullAvgDelay;
        p->ullMinDelay = p->ullAvgDelay;
        LPM_LAT_LOG(LPM_LAT_TRACE, "First value set, max delay{%llu}, min delay{%llu}, avg delay{%llu}, phypath id{%u}.",
                    U(p->ullMaxDelay), U(p->ullMinDelay), U(p->ullAvgDelay), p->uiPhyPathId);
        p->bFirstDelaySample = 0;
    }
    uint64_t ullStepDelay = 0;
    uint64_t ullStepCount = 0;
    // All three totals must have grown or stayed equal. If one went back, the unsigned difference
    // would wrap to a huge value, so the step stays 0 and nothing is folded in.
    if (p->ullHostCurCount >= p->ullHostStartCount && p->ullHostCurDelay >= p->ullHostStartDelay &&
        p->ullHostCurBytes >= p->ullHostStartBytes) {
        ullStepDelay = p->ullHostCurDelay - p->ullHostStartDelay;
        ullStepCount = p->ullHostCurCount - p->ullHostStartCount;
    } else {
        // A logic path went away: its sums left the totals.
        p->ullHostStartCount = p->ullHostCurCount;
        p->ullHostStartDelay = p->ullHostCurDelay;
        p->ullHostStartBytes = p->ullHostCurBytes;
    }
    // In this line Nxt is the pair of totals passed in, Cur and Pre are the two stored samples,
    // and Stp is Cur minus Pre.
    LPM_LAT_LOG(LPM_LAT_TRACE,
                "Stp delay{%llu} count{%llu}, Nxt delay{%llu} count{%llu}, Cur delay{%llu} count{%llu}, Pre "
                "delay{%llu} count{%llu}, Delay max{%llu} min{%llu} avg{%llu}, phypath id{%u}.",
                U(ullStepDelay), U(ullStepCount), U(ullDelay), U(ullCount), U(p->ullHostCurDelay),
                U(p->ullHostCurCount), U(p->ullHostStartDelay), U(p->ullHostStartCount), U(p->ullMaxDelay),
                U(p->ullMinDelay), U(p->ullAvgDelay), p->uiPhyPathId);
    // Guards the division. A step of 400 delay over 50 commands folds in 8.
    if (ullStepCount != 0) {
        Fold(__func__, p, ullStepDelay / ullStepCount);
    }
}

MPI_RESULT_E LPM_ReliabilityPingLogicPathIoDelayStatistic(LPM_PATH_T *pstPath, void *pArg)
{
    auto *pstCtx = static_cast<LPM_LATENCY_SUM_CTX_T *>(pArg);
    // Returns OK for a path of another physical path as well as for one without counters, so
    // neither is reported to the walk as an error.
    if (pstPath->uiPathId != pstCtx->uiPhyPathId || pstPath->apullIoCount[0] == nullptr) {
        return MPI_RET_OK;
    }
    const uint32_t uiCpus = LPM_GetCpuNum();
    for (uint32_t c = 0; c < uiCpus; ++c) {
        // Ticks become milliseconds and then microseconds for each CPU on its own, before they are
        // added up.
        pstCtx->ullDelay += MPI_TicksToMilliSec(Load(&LPM_CpuStat(pstPath->apullIoDelay[0], c))) * 1000;
        pstCtx->ullCount += Load(&LPM_CpuStat(pstPath->apullIoCount[0], c));
        pstCtx->ullBytes += Load(&LPM_CpuStat(pstPath->apullIoSize[0], c));
    }
    return MPI_RET_OK;
}

int32_t LPM_INTF_ReliabilityPingUpdatePhyPathLatency(LPM_PHYPATH_T *pstPhyPath)
{
    LPM_ReliabilityCreateHighLatency(pstPhyPath);
    LPM_LATENCY_SUM_CTX_T stCtx{pstPhyPath->uiPhyPathId, 0, 0, 0};
    // Without an array the sums stay 0, so no average is made but the host samples still shift.
    if (pstPhyPath->pstArray != nullptr) {
        LPM_INTF_DiskExecuteForEachOfArray(pstPhyPath->pstArray, LPM_ReliabilityStatisticLogicPathForDisk, &stCtx);
    }
    // Shifting by 10 divides by 1024, a near conversion from microseconds to milliseconds: a sum
    // of 2,000,000 becomes 1953. The shifted value is also what is stored as the host delay, so
    // both samples share one unit.
    stCtx.ullDelay >>= 10;
    LPM_ReliabilityPhyPathIoDelayStatistic(pstPhyPath, stCtx.ullCount, stCtx.ullDelay, &stCtx);
    return 3001;
}

namespace {

void LatencyEvent(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk, uint64_t ullAvgMs)
{
    // The alias comes from the array with no terminator guaranteed.
    char szAlias[LPM_DISK_ALIAS_LEN + 1];
    std::memcpy(szAlias, pstDisk->szDiskAlias, LPM_DISK_ALIAS_LEN);
    szAlias[LPM_DISK_ALIAS_LEN] = '\0';
    // The serial, the time and the queueing of the event in one order with the other events.
    const KLS_EVENT_ORDER_T stEventOrder(KLS_MOD_EVENT);
    const auto ulTran = static_cast<unsigned long>(KLS_GetEventLogTranNum());
    if (pstPath->ucPathPortType == LPM_PORT_ISCSI) {
        char szIni[LPM_SECURE_LEN];
        char szTgt[LPM_SECURE_LEN];
        char szIp[LPM_IP_LEN];
        // The converted copies, not the raw iSCSI names, go into the event. The address is taken
        // from the raw initiator name, since the conversion writes to separate buffers.
        LPM_ConvertPortStrToSecure(szIni, sizeof(szIni), pstPath->szInitiatorWWN, LPM_PORT_ISCSI);
        LPM_ConvertPortStrToSecure(szTgt, sizeof(szTgt), pstPath->szTargetWWN, LPM_PORT_ISCSI);
        LPM_GetIPfromInitiatorWwn(pstPath->szInitiatorWWN, szIp, sizeof(szIp));
        // The precision in %.20s stops the read of the array serial after 20 bytes, so it needs no
        // terminator.
        LPM_LAT_EVENT("[%u][%.20s][%u][%lu]High I/O latency {%llu}ms, path {%u}, disk {%u}, Host Lun ID {%llu}, "
                      "Initiator WWN {%.223s::%s::%u}, Target WWN {%.223s::%u}, LUN name {%s}.",
                      3u, pstDisk->aucArraySn, 12u, ulTran, U(ullAvgMs), pstPath->uiPathId, pstDisk->uiDiskId,
                      U(pstPath->ullPLunId), szIni, szIp, pstPath->uiHostId, szTgt, pstPath->uiTgtId, szAlias);
        return;
    }
    LPM_LAT_EVENT("[%u][%.20s][%u][%lu]High I/O latency {%llu}ms, path {%u}, disk {%u}, Host Lun ID {%llu}, "
                  "Initiator WWN {%s}, Target WWN {%s}, LUN name {%s}.",
                  3u, pstDisk->aucArraySn, 12u, ulTran, U(ullAvgMs), pstPath->uiPathId, pstDisk->uiDiskId,
                  U(pstPath->ullPLunId), pstPath->szInitiatorWWN, pstPath->szTargetWWN, szAlias);
}

}  // namespace

int32_t LPM_INTF_PingPrintIOLatencyEvent(LPM_PATH_T *pstPath)
{
    MPI_TIME_T stNow{};
    MPI_GetPowerOnTime(&stNow);
    // Read once, so that the test for 0 and the comparison below use the same value even if the
    // setting changes meanwhile.
    const uint32_t uiThreshold = g_uiLPMIOLatencyThreshold;
    if (uiThreshold == 0) {
        return 3001;
    }
    LPM_INTF_ReliabilityUpdateIOLatency(pstPath);
    MPI_SpinLockEnter(&pstPath->stPathLock);
    const uint64_t ullCurDelay = MPI_TicksToMilliSec(pstPath->ullCurTotalDelay);
    const uint64_t ullPrevDelay = MPI_TicksToMilliSec(pstPath->ullPrevTotalDelay);
    const uint64_t ullCurCount = pstPath->ullCurTotalCount;
    const uint64_t ullPrevCount = pstPath->ullPrevTotalCount;
    MPI_SpinLockLeave(&pstPath->stPathLock);
    if (ullCurDelay < ullPrevDelay || ullCurCount < ullPrevCount) {
        LPM_INTF_ReliabilityUpdateIOLatency(pstPath);
        return 3001;
    }
    const uint64_t ullCount = ullCurCount - ullPrevCount;
    // An interval without commands has no average and would divide by 0.
    if (ullCount == 0) {
        return 3001;
    }
    // Whole milliseconds, rounded down: 900 ms over 30 commands gives 30, which reaches a
    // threshold of 30, while 899 ms gives 29 and does not.
    const uint64_t ullAvg = (ullCurDelay - ullPrevDelay) / ullCount;
    if (ullAvg < uiThreshold) {
        return 3001;
    }
    // The count tells whether an earlier event time exists at all, so the first one is not held
    // back by an unset time. With the last at second 1000 and an interval of 300, second 1299 is
    // still held back and second 1300 passes.
    if (MPI_AtomicRead(&pstPath->stIoLatencyEventCount) != 0 &&
        stNow.ullSeconds - pstPath->stIoLatencyEventTime.ullSeconds < g_uiLPMIOLatencyEventInterval) {
        return 3001;
    }
    LPM_TPG_T *pstTpg = pstPath->pstTpg;
    if (pstTpg != nullptr && pstTpg->pstDisk != nullptr) {
        LatencyEvent(pstPath, pstTpg->pstDisk, ullAvg);
    }
    MPI_AtomicInc(&pstPath->stIoLatencyEventCount);
    pstPath->stIoLatencyEventTime = stNow;
    return 3001;
}

void LPM_ReliabilityStatisticLogicPathForDisk(LPM_DISK_T *pstDisk, void *pArg)
{
    LPM_INTF_PathExecuteForEachOfDisk(pstDisk, LPM_ReliabilityPingLogicPathIoDelayStatistic, pArg);
}
