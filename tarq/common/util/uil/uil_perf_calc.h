// The counter block of a path's performance record and the interval arithmetic that turns two
// samples of the driver's totals into rates and average response times.
#ifndef UIL_PERF_CALC_H
#define UIL_PERF_CALC_H

#include <stddef.h>
#include <stdint.h>

/* Eight driver totals (counts, bytes, milliseconds), seven interval values, retried commands. */
struct UIL_IO_PERF_T {
    uint64_t ullNumOfReadsSuccess;
    uint64_t ullNumOfWritesSuccess;
    uint64_t ullNumOfReadErrors;
    uint64_t ullNumOfWriteErrors;
    uint64_t ullBytesOfReadsSuccess;
    uint64_t ullBytesOfWritesSuccess;
    uint64_t ullTotalResonseTimeOfReads;
    uint64_t ullTotalResonseTimeOfWrites;
    uint64_t ullReadIops;
    uint64_t ullWriteIops;
    uint64_t ullReadKBps;          /* 1000 bytes */
    uint64_t ullWriteKBps;
    uint64_t ullReadResponseTime;  /* ms per read */
    uint64_t ullWriteResponseTime;
    uint64_t ullTotalResponseTime;
    uint64_t ullRetrytimes;
};
static_assert(sizeof(UIL_IO_PERF_T) == 128 && offsetof(UIL_IO_PERF_T, ullReadIops) == 64 &&
                  offsetof(UIL_IO_PERF_T, ullRetrytimes) == 120,
              "sixteen u64 in order");

/* The seven interval values of cur from cur and prev over seconds (the caller has refused 0). */
void UIL_ComputePerfInInterval(UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev, uint32_t seconds);
/* The same into out, the samples unchanged; nothing happens for 0 seconds. */
void UIL_ComputePerfBetweenSamples(const UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev,
                                   UIL_IO_PERF_T *out, uint32_t seconds);
/* The two KB/s values alone, in place or into out (nothing for 0 seconds). */
void UIL_ComputeBandwidthInInterval(UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev, uint32_t seconds);
void UIL_ComputeBandwidthBetweenSamples(const UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev,
                                        UIL_IO_PERF_T *out, uint32_t seconds);
/* The total response time of cur: the growth of both response totals over the interval's reads
 * and writes (seconds is not used). */
void UIL_ComputeTotalResonseTime(uint64_t readGrowth, uint64_t writeGrowth, uint32_t seconds,
                                 UIL_IO_PERF_T *cur, const UIL_IO_PERF_T *prev);
/* A direction without rate or without bandwidth shows no values at all. */
void UIL_ClearIdlePerfValues(UIL_IO_PERF_T *perf);

#endif
