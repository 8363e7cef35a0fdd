// Latency statistics of the logical paths (per processor), their latency totals, the array's
// I/O count and delay of a physical path (vendor page C9), and the high-latency decision and
// degradation of a physical path.
#include <atomic>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_array_capability.h"
#include "lpm_cmd.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_ping.h"
#include "lpm_reliab.h"
#include "mpi_thread.h"
#include "vds_scsi_cmd.h"
#include "vds_scsi_inquiry.h"
#include "vlm_cmd.h"

// Counts completed I/O per processor on logical paths and decides from host and array averages
// whether a physical path is degraded for high latency. Completions enter through
// LPM_INTF_ReliabilityIoDelayStatistic, which adds to lock-free counters that
// LPM_INTF_ReliabilityUpdateIOLatency later sums into path totals. The array's own count and delay
// arrive by an asynchronous page inquiry and are stored in the physical path under the arrays list
// write lock. LPM_ReliabilityHighLatencyProc compares both sides since their start samples under
// that same lock, then changes the I/O state and passes it to the logical paths.
#define LPM_HL_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, LPM_RELIAB_FILE_ID, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint8_t LPM_PAGE_C9 = 0xC9;
// The last field read from the page is the 8-byte delay at offset 60, so 60 + 8 = 68 bytes is the
// shortest page that can be parsed.
constexpr uint32_t LPM_C9_MIN_LEN = 68;
constexpr uint32_t LPM_C9_MAX_LEN = 511;
constexpr uint32_t LPM_C9_SHORT_MAX_LEN = 255;
constexpr uint64_t LPM_MAX_U32 = 0xFFFFFFFFULL;
constexpr uint64_t LPM_MAX_BANDWIDTH = 8191;

// Completions of one path may run on several threads that share a processor number, so each
// entry is added atomically (relaxed: only the sums matter).
void AddRelaxed(uint64_t *pullArray, uint32_t uiCpu, uint64_t ullValue)
{
    // A path may lack a statistics array; its share is then dropped here and reads as 0 in
    // LoadRelaxed.
    if (pullArray != nullptr) {
        std::atomic_ref<uint64_t>(LPM_CpuStat(pullArray, uiCpu)).fetch_add(ullValue, std::memory_order_relaxed);
    }
}

uint64_t LoadRelaxed(uint64_t *pullArray, uint32_t uiCpu)
{
    return pullArray != nullptr ? std::atomic_ref<uint64_t>(LPM_CpuStat(pullArray, uiCpu)).load(std::memory_order_relaxed) : 0;
}

bool LatencyPortType(uint8_t ucType)
{
    return ucType == 1 || ucType == 3 || ucType == 6;
}

}  // namespace

// Takes a completion into the statistics only if the command is of the VHBA kind and has a path;
// other commands leave no trace in the counters.
void LPM_INTF_ReliabilityIoDelayStatistic(VLM_CMD_T *pstCmd, uint64_t ullTicks, uint8_t ucSuccess)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstCmd->ucKind != VLM_CMD_KIND_VHBA || pstPath == nullptr) {
        return;
    }
    const uint32_t uiCpu = MPI_GetCurrentProcesserNumber();
    // The processor number indexes the per-processor arrays, so a number at or above
    // LPM_GetCpuNum() would write past them. Such a completion is dropped whole, its latency note
    // included.
    if (uiCpu >= LPM_GetCpuNum()) {
        LPM_HL_LOG(KLS_LOG_DEBUG, "current cpu id error {%lu}.", static_cast<unsigned long>(uiCpu));
        return;
    }
    // Set 0 collects the completions with ucSuccess equal to 1 and set 1 collects all others; a
    // value of 2, for instance, lands in set 1.
    LPM_ReliabilityCountIo(pstPath, LPM_CmdDisk(pstCmd), uiCpu, ucSuccess == 1 ? 0 : 1, ullTicks, pstCmd->uiDataLen);
}

// Count, delay and size are three separate atomic additions, so a reader on another processor can
// see the count of an I/O before its delay. ucSet indexes the arrays unchecked and must be 0 or 1.
void LPM_ReliabilityCountIo(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk, uint32_t uiCpu, uint8_t ucSet,
                            uint64_t ullTicks, uint64_t ullBytes)
{
    AddRelaxed(pstPath->apullIoCount[ucSet], uiCpu, 1);
    AddRelaxed(pstPath->apullIoDelay[ucSet], uiCpu, ullTicks);
    AddRelaxed(pstPath->apullIoSize[ucSet], uiCpu, ullBytes);
    LPM_ReliabilityNoteIoLatency(pstPath, pstDisk, ullTicks);
}

void LPM_ReliabilityNoteIoLatency(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk, uint64_t ullTicks)
{
    // Every completion notes its latency: the words are written only when they change, so that
    // completions on other processors keep the path's and the disk's lines in their caches.
    auto note = [ullTicks](uint64_t &ullWord) {
        std::atomic_ref<uint64_t> stWord(ullWord);
        if (stWord.load(std::memory_order_relaxed) != ullTicks) {
            stWord.store(ullTicks, std::memory_order_relaxed);
        }
    };
    note(pstPath->ullLastIoDelay);
    // Raises the maximum without a lock. A failed exchange reloads ullMax, so the loop ends either
    // when this value is stored or when another thread has stored one at least as large. With 40
    // stored and 50 and 70 arriving together, 70 remains in either order.
    std::atomic_ref<uint64_t> stMax(pstPath->ullMaxIoDelay);
    uint64_t ullMax = stMax.load(std::memory_order_relaxed);
    while (ullTicks > ullMax && !stMax.compare_exchange_weak(ullMax, ullTicks, std::memory_order_relaxed)) {
    }
    if (pstDisk != nullptr) {
        note(pstDisk->ullLastIoDelay);
    }
}

// Adds both sets over all processors and moves the former current totals to the previous ones. The
// difference between current and previous therefore covers the time between the last two calls,
// and an extra call shortens that span.
void LPM_INTF_ReliabilityUpdateIOLatency(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        LPM_HL_LOG(KLS_LOG_ERROR, "%s.", "path pointer is null");
        return;
    }
    uint64_t ullDelay = 0;
    uint64_t ullCount = 0;
    const uint32_t uiCpus = LPM_GetCpuNum();
    for (uint32_t c = 0; c < uiCpus; ++c) {
        ullDelay += LoadRelaxed(pstPath->apullIoDelay[0], c) + LoadRelaxed(pstPath->apullIoDelay[1], c);
        ullCount += LoadRelaxed(pstPath->apullIoCount[0], c) + LoadRelaxed(pstPath->apullIoCount[1], c);
    }
    // The lock covers just the four totals, so that they change as one group; the summing above
    // runs without it because the counters are atomic. Previous must be assigned before current is
    // overwritten, or both would hold the new sums.
    MPI_SpinLockEnter(&pstPath->stPathLock);
    pstPath->ullPrevTotalDelay = pstPath->ullCurTotalDelay;
    pstPath->ullPrevTotalCount = pstPath->ullCurTotalCount;
    pstPath->ullCurTotalDelay = ullDelay;
    pstPath->ullCurTotalCount = ullCount;
    MPI_SpinLockLeave(&pstPath->stPathLock);
}

// ---- the array's counters (page C9) --------------------------------------------------------------------------

void LPM_INTF_ReliabilityAsyncReportPhyPathIoDelayInfo(LPM_PATH_T *pstPath)
{
    // The remove lock is held while the inquiry is being issued and released whatever its result.
    // If it can't be acquired, no inquiry is sent and the stored array counters stay as they were.
    if (pstPath == nullptr || MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock) == 0) {
        return;
    }
    (void)LPM_INTF_ScsiAsyncSpecificEvpdPageInquiry(pstPath, LPM_PAGE_C9, LPM_ReliabilityAsyncGetPhyPathIoDelayInfoDone);
    MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
}

void LPM_ReliabilityAsyncGetPhyPathIoDelayInfoDone(VLM_CMD_T *pstCmd, uint64_t ullArg)
{
    (void)ullArg;
    // The command is not freed here: LPM_ReliabilityAsyncGetPhyPathIoDelayInfoDoDone still reads
    // its status and data and gives it back on each of its exits.
    VDS_ScsiDeferDone(pstCmd, LPM_ReliabilityAsyncGetPhyPathIoDelayInfoDoDone);
}

void LPM_ReliabilityAnalyzePhyPathIoDelayInfo(LPM_PHYPATH_T *pstPhyPath, LPM_PATH_T *pstPath, const uint8_t *pucPage)
{
    // Arrays without the high-latency capability bit never get bIoDelayValid set here, which keeps
    // LPM_ReliabilityIsPhyPathHighLatency from judging their paths.
    if ((LPM_INTF_GetArrayCapabilityByPathId(pstPath->uiPathId) & LPM_ARRAY_CAP_HIGH_LATENCY_BIT) == 0) {
        return;
    }
    // Both counters and the valid mark change under one write lock, so the decision can't pair a
    // new count with an old delay. The caller must have checked that at least 68 bytes arrived.
    LPM_WriteLockForArraysListRwLock();
    pstPhyPath->ullArrayCurCount = VDS_Be64(&pucPage[52]);
    pstPhyPath->ullArrayCurDelay = VDS_Be64(&pucPage[60]);
    pstPhyPath->bIoDelayValid = 1;
    LPM_UnLockForArraysListRwLock();
}

// A failed answer ends after its line; the page length is read only when its bytes arrived.
void LPM_ReliabilityAsyncGetPhyPathIoDelayInfoDoDone(void *pArg)
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(pArg);
    LPM_PATH_T *pstPath = VDS_ScsiCmdPath(pstCmd);
    const uint8_t *pucData = VDS_ScsiCmdData(pstCmd);
    const uint32_t uiReal = VDS_ScsiRealLen(pstCmd);
    // Bytes 2 and 3 hold the length after the 4-byte header, so a stored 64 gives a total of 68. A
    // null buffer or fewer than 4 bytes gives 0, which the next check treats as a failure.
    const uint32_t uiTotal = pucData != nullptr && uiReal >= 4 ? VDS_Be16(&pucData[2]) + 4 : 0;
    const unsigned long ulSerial = static_cast<unsigned long>(pstCmd->ulSerial);
    // The order matters: pucData[0] is read last, when a nonzero uiTotal has already proved that
    // the buffer exists. The top three bits of that byte are the SCSI peripheral qualifier, and
    // any value but 0 is refused.
    if (pstCmd->ucDrvStatus != VX_DRVRET_SUCCESS || pstCmd->stScsi.ucScsiStatus != 0 || uiTotal == 0 ||
        uiReal < uiTotal || (pucData[0] & 0xE0) != 0) {
        LPM_HL_LOG(KLS_LOG_ERROR, "Query C9 fail, cmd{%lu}, pia status is {%s}, scsi status is {%u}.", ulSerial,
                   VLM_DrvStatusName(pstCmd->ucDrvStatus), pstCmd->stScsi.ucScsiStatus);
        VDS_ScsiDecPathAndFreeCmd(pstCmd);
        return;
    }
    // The upper limit follows the buffer the command was sent with: up to 255 bytes of buffer
    // allow a total of 255, a larger buffer allows 511.
    const uint32_t uiMax = VDS_ScsiCmdBufLen(pstCmd) <= LPM_C9_SHORT_MAX_LEN ? LPM_C9_SHORT_MAX_LEN : LPM_C9_MAX_LEN;
    if (uiTotal < LPM_C9_MIN_LEN || uiTotal > uiMax) {
        LPM_HL_LOG(KLS_LOG_ERROR, "Inquiring vital product data page {%2.2x} cmd{%lu} length {%u} is too small.",
                   LPM_PAGE_C9, ulSerial, uiTotal);
    } else if (pstPath != nullptr) {
        MPI_REF_T stRef{};
        LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stRef);
        if (pstPhyPath == nullptr) {
            LPM_HL_LOG(KLS_LOG_ERROR, "Get phypath fail, cmd{%lu}.", ulSerial);
        } else {
            LPM_ReliabilityAnalyzePhyPathIoDelayInfo(pstPhyPath, pstPath, pucData);
            LPM_HL_LOG(KLS_LOG_DEBUG, "Get phypath{%u} io delay(%llu)/count(%llu), cmd{%lu}.", pstPhyPath->uiPhyPathId,
                       static_cast<unsigned long long>(pstPhyPath->ullArrayCurDelay),
                       static_cast<unsigned long long>(pstPhyPath->ullArrayCurCount), ulSerial);
            // The lookup's reference is given back only after the last use of the physical path,
            // log line included.
            LPM_PhyPathDeference(pstPhyPath, &stRef);
        }
    }
    VDS_ScsiDecPathAndFreeCmd(pstCmd);
}

// ---- decision and degradation ------------------------------------------------------------------------------

uint32_t LPM_ReliabilityIsPhyPathHighLatency(LPM_PHYPATH_T *pstPhyPath)
{
    // Returns 1 only when the host's average delay exceeds the array's by more than the threshold;
    // every skipped case returns 0. It takes the arrays list lock itself, so it must be called
    // without it.
    const LPM_PATH_RELIABILITY_CFG_T &c = g_lpmPathReliabilityCfg;
    uint32_t uiResult = 0;
    LPM_WriteLockForArraysListRwLock();
    // A host start count of 0 means there is no usable start sample, and a threshold of 0 switches
    // the decision off.
    if (pstPhyPath->ullHostStartCount != 0 && pstPhyPath->bIoDelayValid == 1 && c.hld_threshold != 0 &&
        LatencyPortType(pstPhyPath->ucPhyPathPortType) && LPM_GetReliabilityEnable() != 0) {
        const uint32_t uiId = pstPhyPath->uiPhyPathId;
        // All figures are differences from the start samples in unsigned arithmetic. If a counter
        // fell below its start, say from 10 to 5, the result wraps to nearly 2^64 and the 32-bit
        // limit below skips the path.
        const uint64_t ullNh = pstPhyPath->ullHostCurCount - pstPhyPath->ullHostStartCount;
        const uint64_t ullDh = pstPhyPath->ullHostCurDelay - pstPhyPath->ullHostStartDelay;
        const uint64_t ullBh = pstPhyPath->ullHostCurBytes - pstPhyPath->ullHostStartBytes;
        const uint64_t ullNa = pstPhyPath->ullArrayCurCount - pstPhyPath->ullArrayStartCount;
        const uint64_t ullDa = pstPhyPath->ullArrayCurDelay - pstPhyPath->ullArrayStartDelay;
        if (ullNh == 0 || ullNa == 0) {
            LPM_HL_LOG(KLS_LOG_DEBUG,
                       "Skip Phypath{%u} once because the divisor number is zero HostCount{%llu} ArrayCount{%llu}.",
                       uiId, static_cast<unsigned long long>(ullNh), static_cast<unsigned long long>(ullNa));
        } else if (ullDa > LPM_MAX_U32 || ullNa > LPM_MAX_U32 || ullDh > LPM_MAX_U32 || ullNh > LPM_MAX_U32 ||
                   ullBh / 1024 > LPM_MAX_U32) {
            LPM_HL_LOG(KLS_LOG_WARN, "Skip Phypath{%u} once because the number is too lagre.", uiId);
        } else {
            // Bandwidth is KiB divided by hld_time: 40,960,000 bytes with a time of 10 give 40,000
            // / 10 = 4,000. A time of 0 gives 0, so the bandwidth limit then excludes nothing.
            const uint64_t ullBandwidth = c.hld_time != 0 ? ullBh / 1024 / c.hld_time : 0;
            const uint64_t ullArray = ullDa / ullNa;
            const uint64_t ullHost = ullDh / ullNh;
            LPM_HL_LOG(KLS_LOG_DEBUG, "Phypath{%u} AvgHostDelay{%lu}, AvgArrayDelay{%lu}, Threshold{%u}, Bandwidth(%lu).",
                       uiId, static_cast<unsigned long>(ullHost), static_cast<unsigned long>(ullArray),
                       c.hld_threshold, static_cast<unsigned long>(ullBandwidth));
            // Above a bandwidth of 8191 the path is not judged slow, however large the gap. The
            // comparison is strict: with an array average of 10 and a host average of 30, a
            // threshold of 15 gives 25 < 30 and a result of 1, while 20 gives 0.
            if (ullBandwidth <= LPM_MAX_BANDWIDTH && ullArray + c.hld_threshold < ullHost) {
                LPM_HL_LOG(KLS_LOG_WARN,
                           "Phypath{%u} AvgHostDelay{%lu}, AvgArrayDelay{%lu}, Threshold{%u}, Bandwidth(%lu).", uiId,
                           static_cast<unsigned long>(ullHost), static_cast<unsigned long>(ullArray), c.hld_threshold,
                           static_cast<unsigned long>(ullBandwidth));
                uiResult = 1;
            }
        }
    }
    LPM_UnLockForArraysListRwLock();
    return uiResult;
}

void LPM_ReliabilityHighLatencyProc(LPM_PHYPATH_T *pstPhyPath, uint32_t uiCapability)
{
    // The decision runs before the write lock is taken below because it takes and releases that
    // lock itself.
    if (!LatencyPortType(pstPhyPath->ucPhyPathPortType) || (uiCapability & LPM_ARRAY_CAP_HIGH_LATENCY_BIT) == 0 ||
        LPM_ReliabilityIsPhyPathHighLatency(pstPhyPath) != 1) {
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    const auto uiState = static_cast<uint32_t>(MPI_AtomicRead(&pstPhyPath->stPhyPathIoState));
    // The state may have changed since the decision released the lock, so it is checked again
    // here. Only NORMAL and FAILBACK may turn into HIGH_LATENCY, which also keeps an already
    // degraded path from getting a new time stamp and event.
    if (pstPhyPath->uiPhyPathState != LPM_PHYPATH_STATUS_ACTIVE || pstPhyPath->bFailedMark != 0 ||
        (uiState != QRV_PHYPATH_IO_NORMAL && uiState != QRV_PHYPATH_IO_FAILBACK)) {
        LPM_UnLockForArraysListRwLock();
        return;
    }
    MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, QRV_PHYPATH_IO_HIGH_LATENCY);
    if (pstPhyPath->pstArray != nullptr) {
        pstPhyPath->pstArray->bIsArrayChanged = 1;
    }
    MPI_GetPowerOnTime(&pstPhyPath->stHighLatencyTime);
    LPM_ReliabilityPhyPathEvent(__func__, __LINE__, pstPhyPath, "highlatency");
    LPM_UnLockForArraysListRwLock();
    // Bringing the recovery task forward and updating the logical paths happen after the unlock.
    // The physical path is still read here, so the caller must keep it alive for the whole call.
    LPM_INTF_ReliabilityUpdateTaskTime(LPM_PING_TASK_RECOVER_HIGH_LATENCY);
    LPM_HL_LOG(KLS_LOG_INFO, "PhyPath become High-latency degraded, physical path id {%u}.", pstPhyPath->uiPhyPathId);
    LPM_ReliabilitySyncPhyPathIoStateToLogicPath(pstPhyPath->uiPhyPathId, QRV_PATH_IO_HIGH_LATENCY);
}
