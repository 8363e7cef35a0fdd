// Interval arithmetic of the performance counters: unsigned 64-bit integer arithmetic where every
// division drops its remainder, a total that went back counts its current value as the growth,
// and a division by a zero count gives 0.
#include "uil_perf_calc.h"

#include "mpi_usr.h"

namespace {

// With prev 500 and cur 700 the growth is 200; with prev 500 and cur 30 it is 30, where a plain
// subtraction would wrap to a huge number.
uint64_t Growth(uint64_t cur, uint64_t prev)
{
    return cur >= prev ? cur - prev : cur;
}

uint64_t Ratio(uint64_t num, uint64_t den)
{
    return den == 0 ? 0 : num / den;
}

// Divides by seconds unguarded, so both callers refuse 0 first. It reads byte totals and writes
// only the two KB/s fields, so out may be the same block as cur.
void Bandwidth(const UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev, UIL_IO_PERF_T *out,
               uint32_t seconds)
{
    // A growth of 10,240,000 bytes over 5 seconds gives 2,048,000 bytes per second and then 2048
    // KB/s.
    out->ullReadKBps = Growth(cur->ullBytesOfReadsSuccess, prev->ullBytesOfReadsSuccess) / seconds / 1000;
    out->ullWriteKBps =
        Growth(cur->ullBytesOfWritesSuccess, prev->ullBytesOfWritesSuccess) / seconds / 1000;
}

uint64_t TotalResponse(uint64_t readGrowth, uint64_t writeGrowth, const UIL_IO_PERF_T *cur,
                       const UIL_IO_PERF_T *prev)
{
    const uint64_t s = cur->ullTotalResonseTimeOfReads + cur->ullTotalResonseTimeOfWrites;
    const uint64_t p = prev->ullTotalResonseTimeOfReads + prev->ullTotalResonseTimeOfWrites;
    // This is an average per command, not a mean of the two directions' averages: 300 ms over 100
    // reads plus 100 ms over 300 writes gives 400 / 400 = 1 ms.
    return Ratio(Growth(s, p), readGrowth + writeGrowth);
}

/* The rates and the per-direction response times into out; returns the two count growths for
 * the total response time. */
void Rates(const UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev, UIL_IO_PERF_T *out,
           uint32_t seconds, uint64_t *dR, uint64_t *dW)
{
    *dR = Growth(cur->ullNumOfReadsSuccess, prev->ullNumOfReadsSuccess);
    *dW = Growth(cur->ullNumOfWritesSuccess, prev->ullNumOfWritesSuccess);
    out->ullReadIops = *dR / seconds;
    out->ullWriteIops = *dW / seconds;
    // Divides by the count growth, not by the rate, so the result does not depend on seconds. An
    // interval without reads has a count growth of 0, which Ratio turns into 0.
    out->ullReadResponseTime =
        Ratio(Growth(cur->ullTotalResonseTimeOfReads, prev->ullTotalResonseTimeOfReads), *dR);
    out->ullWriteResponseTime =
        Ratio(Growth(cur->ullTotalResonseTimeOfWrites, prev->ullTotalResonseTimeOfWrites), *dW);
}

}  // namespace

void UIL_ComputeBandwidthInInterval(UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev, uint32_t seconds)
{
    if (cur == nullptr || prev == nullptr || seconds == 0) {
        return;
    }
    Bandwidth(cur, prev, cur, seconds);
}

void UIL_ComputeBandwidthBetweenSamples(const UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev,
                                        UIL_IO_PERF_T *out, uint32_t seconds)
{
    if (cur == nullptr || prev == nullptr || out == nullptr || seconds == 0) {
        return;
    }
    Bandwidth(cur, prev, out, seconds);
}

void UIL_ComputeTotalResonseTime(uint64_t readGrowth, uint64_t writeGrowth, uint32_t seconds,
                                 UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev)
{
    (void)seconds;
    if (cur == nullptr || prev == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "The input parameter is invalid");
        return;
    }
    cur->ullTotalResponseTime = TotalResponse(readGrowth, writeGrowth, cur, prev);
}

void UIL_ClearIdlePerfValues(UIL_IO_PERF_T *perf)
{
    if (perf == nullptr) {
        return;
    }
    // The rates are already rounded down, so a few commands can count as idle: 3 reads in 5
    // seconds give 0 IOPS, and the response time computed from them is cleared too.
    if (perf->ullReadIops == 0 || perf->ullReadKBps == 0) {
        perf->ullReadIops = 0;
        perf->ullReadKBps = 0;
        perf->ullReadResponseTime = 0;
    }
    if (perf->ullWriteIops == 0 || perf->ullWriteKBps == 0) {
        perf->ullWriteIops = 0;
        perf->ullWriteKBps = 0;
        perf->ullWriteResponseTime = 0;
    }
    // Tested after both directions are cleared, so the total survives as long as one of them still
    // shows a rate.
    if (perf->ullReadIops + perf->ullWriteIops == 0) {
        perf->ullTotalResponseTime = 0;
    }
}

void UIL_ComputePerfInInterval(UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev, uint32_t seconds)
{
    /* A zero interval is refused by the callers; it must still never divide. */
    if (cur == nullptr || prev == nullptr || seconds == 0) {
        return;
    }
    uint64_t dR = 0;
    uint64_t dW = 0;
    // Goes first because the total response time needs its two count growths. The clearing goes
    // last because it tests the finished rates and bandwidths.
    Rates(cur, prev, cur, seconds, &dR, &dW);
    UIL_ComputeBandwidthInInterval(cur, prev, seconds);
    UIL_ComputeTotalResonseTime(dR, dW, seconds, cur, prev);
    UIL_ClearIdlePerfValues(cur);
}

void UIL_ComputePerfBetweenSamples(const UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev,
                                   UIL_IO_PERF_T *out, uint32_t seconds)
{
    if (cur == nullptr || prev == nullptr || out == nullptr || seconds == 0) {
        return;
    }
    uint64_t dR = 0;
    uint64_t dW = 0;
    Rates(cur, prev, out, seconds, &dR, &dW);
    UIL_ComputeBandwidthBetweenSamples(cur, prev, out, seconds);
    // Calls the helper directly because UIL_ComputeTotalResonseTime stores into its sample, which
    // must stay unchanged here. Only the seven interval values of out are written; its other
    // fields keep what the caller put there.
    out->ullTotalResponseTime = TotalResponse(dR, dW, cur, prev);
    UIL_ClearIdlePerfValues(out);
}
