// Statistics of completed commands (read and write counters of the path, its target port group
// and physical path, failure counts of the disk and of the driver's own commands) and the
// performance switches.
#include <atomic>

#include "khost/clock.h"
#include "lpm_cmd.h"

namespace {

// LPM_CmdPerfIoSuccess counts a finished command when either of these two switches is non-zero;
// failed commands are counted whatever the switches say.
uint8_t g_bLPMEnableIoPerf = 0;
uint8_t g_bLPMEnablePerfRecord = 0;
uint32_t g_uiLPMPerfRecordDuration = 0;
uint64_t g_ulLPMPerfRecordStart = 0;

// Readers take interval snapshots without the lock, so the counters are advanced atomically.
inline void Add(uint64_t *pullCounter, uint64_t ullValue)
{
    // Relaxed order is enough because each counter stands for itself. A reader may see a new
    // command count before the bytes that belong to it.
    std::atomic_ref<uint64_t>(*pullCounter).fetch_add(ullValue, std::memory_order_relaxed);
}

// A successful read of 4096 bytes with latency 7 adds 7 to the read response time, 1 to the read
// successes and 4096 to the read bytes. The same read failing adds the 7 and one read error, but
// no bytes.
template <class PERF>
void LPM_CmdPerfCount(PERF *pstPerf, uint8_t ucIsRead, uint8_t ucSuccess, uint64_t ullLatency, uint32_t uiBytes)
{
    if (ucIsRead != 0) {
        // The test is made at compile time, so record types that lack the response time field
        // still fit this template and simply skip the latency.
        if constexpr (requires { pstPerf->ullTotalResonseTimeOfReads; }) {
            Add(&pstPerf->ullTotalResonseTimeOfReads, ullLatency);
        }
        if (ucSuccess != 0) {
            Add(&pstPerf->ullNumOfReadsSuccess, 1);
            Add(&pstPerf->ullBytesOfReadsSuccess, uiBytes);
        } else {
            Add(&pstPerf->ullNumOfReadErrors, 1);
        }
    } else {
        if constexpr (requires { pstPerf->ullTotalResonseTimeOfWrites; }) {
            Add(&pstPerf->ullTotalResonseTimeOfWrites, ullLatency);
        }
        if (ucSuccess != 0) {
            Add(&pstPerf->ullNumOfWritesSuccess, 1);
            Add(&pstPerf->ullBytesOfWritesSuccess, uiBytes);
        } else {
            Add(&pstPerf->ullNumOfWriteErrors, 1);
        }
    }
}

// The lock keeps the adds of one command together for others that take it; the adds inside remain
// atomic for the readers that do not.
template <class PERF>
void LPM_CmdPerfStatistic(PERF *pstPerf, uint8_t ucIsRead, uint8_t ucSuccess, uint64_t ullLatency,
                          uint32_t uiBytes)
{
    MPI_SpinLockEnter(&pstPerf->stLock);
    LPM_CmdPerfCount(pstPerf, ucIsRead, ucSuccess, ullLatency, uiBytes);
    MPI_SpinLockLeave(&pstPerf->stLock);
}

// Commands that are neither read nor write, and commands without a path, leave the counters alone.
// bTpg decides whether the target port group is counted too: the success road passes false, the
// error road true.
void LPM_CmdPerfOnPathTpgPhy(VLM_CMD_T *pstCmd, uint8_t ucSuccess, bool bTpg)
{
    uint8_t ucIsRead = 0;
    if (LPM_CmdIsReadOrWrite(pstCmd, &ucIsRead) == 0) {
        return;
    }
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath == nullptr) {
        return;
    }
    // Measured from the command's start, not from its last dispatch, so time spent queued or
    // retried is part of the latency.
    const uint64_t ullLatency = MPI_GetPowerOnTicks() - pstCmd->ullStartTicks;
    LPM_CmdPerfStatistic(&pstPath->stPerf, ucIsRead, ucSuccess, ullLatency, pstCmd->uiRealLen);
    LPM_CmdPerfOnPhyPath(pstPath->pstPhyPath, ucIsRead, ucSuccess, ullLatency, pstCmd->uiRealLen);
    if (bTpg && pstPath->pstTpg != nullptr) {
        LPM_CmdPerfStatistic(&pstPath->pstTpg->stPerf, ucIsRead, ucSuccess, ullLatency, pstCmd->uiRealLen);
    }
}

}  // namespace

void LPM_CmdPerfOnPhyPath(LPM_PHYPATH_T *pstPhyPath, uint8_t ucIsRead, uint8_t ucSuccess, uint64_t ullLatency,
                          uint32_t uiBytes)
{
    // Every LUN behind the port completes here, so the record's lock would be taken by all of
    // them on every I/O: the atomic adds alone keep each counter whole.
    if (pstPhyPath != nullptr) {
        LPM_CmdPerfCount(&pstPhyPath->stPerf, ucIsRead, ucSuccess, ullLatency, uiBytes);
    }
}

// *pucIsRead is written for every command but tells reads from writes only when the result is 1;
// other commands also get 0 there.
uint8_t LPM_CmdIsReadOrWrite(const VLM_CMD_T *pstCmd, uint8_t *pucIsRead)
{
    if (VLM_CmdIsNvme(pstCmd)) {
        const uint8_t ucOp = pstCmd->stNvme.aucNvmeCmd[0];
        *pucIsRead = ucOp == 0x02 ? 1 : 0;
        return ucOp == 0x01 || ucOp == 0x02 ? 1 : 0;
    }
    const uint8_t ucOp = pstCmd->stScsi.aucCdb[0];
    // The mask drops bits 0x80 and 0x20, so 0x08, 0x28, 0x88 and 0xA8, the reads of 6, 10, 16 and
    // 12 bytes, all reduce to 0x08.
    if ((ucOp & 0x5F) == 0x08) {
        *pucIsRead = 1;
        return 1;
    }
    *pucIsRead = 0;
    // The masks accept pairs: 0xDF takes 0x0A and 0x2A, 0xFB takes 0x8A and 0x8E, 0x7F takes 0x2E
    // and 0xAE. 0xAA fits none of them and is compared by itself.
    return (ucOp == 0xAA || (ucOp & 0xDF) == 0x0A || (ucOp & 0xFB) == 0x8A || (ucOp & 0x7F) == 0x2E) ? 1 : 0;
}

void LPM_CmdPerfIoSuccess(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath == nullptr) {
        return;
    }
    if ((g_bLPMEnableIoPerf != 0 || g_bLPMEnablePerfRecord != 0) && pstCmd->ucKind == VLM_CMD_KIND_VHBA) {
        LPM_CmdPerfOnPathTpgPhy(pstCmd, 1, false);
    }
}

// Commands of the driver's own go to their separate failure counter instead of the read and write
// counters.
void LPM_INTF_CmdPerfIoError(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstCmd->ucKind != VLM_CMD_KIND_VHBA) {
        LPM_INTF_CmdPerfStatisticForLpm(pstCmd);
        return;
    }
    if (pstPath != nullptr) {
        LPM_CmdPerfOnPathTpgPhy(pstCmd, 0, true);
    }
}

void LPM_INTF_CmdPerfIoErrorForPath(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&pstPath->stPerf.stLock);
    pstPath->stPerf.ullCounter5++;
    MPI_SpinLockLeave(&pstPath->stPerf.stLock);
}

void LPM_INTF_CmdPerfStatisticForLpm(VLM_CMD_T *pstCmd)
{
    LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
    if (pstPath == nullptr) {
        return;
    }
    // Either a driver status other than success or a non-zero device status counts as a failure,
    // so this can also be called for commands that went well.
    const uint32_t uiStatus = VLM_CmdIsNvme(pstCmd) ? pstCmd->stNvme.uiNvmeStatus : pstCmd->stScsi.ucScsiStatus;
    if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && uiStatus == 0) {
        return;
    }
    MPI_SpinLockEnter(&pstPath->stPerf.stLock);
    pstPath->stPerf.ullCounter6++;
    MPI_SpinLockLeave(&pstPath->stPerf.stLock);
}

uint8_t LPM_GetEnableIoPerf() { return __atomic_load_n(&g_bLPMEnableIoPerf, __ATOMIC_RELAXED); }
void LPM_SetEnableIoPerf(uint8_t ucOn) { __atomic_store_n(&g_bLPMEnableIoPerf, ucOn, __ATOMIC_RELAXED); }
uint8_t LPM_GetEnablePerfRecord() { return __atomic_load_n(&g_bLPMEnablePerfRecord, __ATOMIC_RELAXED); }
void LPM_SetEnablePerfRecord(uint8_t ucOn) { __atomic_store_n(&g_bLPMEnablePerfRecord, ucOn, __ATOMIC_RELAXED); }
uint32_t LPM_GetPerfRecordDuration() { return g_uiLPMPerfRecordDuration; }
void LPM_SetPerfRecordDuration(uint32_t uiSeconds) { g_uiLPMPerfRecordDuration = uiSeconds; }
uint64_t LPM_GetPerfRecordStart() { return g_ulLPMPerfRecordStart; }
void LPM_SetPerfRecordStart(uint64_t ullStart) { g_ulLPMPerfRecordStart = ullStart; }
