// Log lines that callers can repeat at will (a request that fails, a line a query writes each
// time): each line's site keeps its own window of at most ten lines in five seconds, as the
// kernel's printk_ratelimited, and a window that left lines out is reported by the next one.
#ifndef MPI_RATELIMIT_H
#define MPI_RATELIMIT_H

#include <cstdint>

#include "khost/log.h"

// One site's state, in static storage, constant-initialised from the two values below.
using MPI_RATELIMIT_T = kh::RateLimit;
constexpr uint64_t MPI_RATELIMIT_INTERVAL_MS = 5000;
constexpr int MPI_RATELIMIT_BURST = 10;

// Whether the site's line may be written now. When the window that has just closed left lines
// out, "<pcWhat>: N messages suppressed" goes to the kernel log first.
bool MPI_Ratelimit(MPI_RATELIMIT_T *pstState, const char *pcWhat);
// The same decision for a log of the caller's own: *piSuppressed gets how many lines the window
// that has just closed left out (0 when none), for the caller to report there.
bool MPI_RatelimitTake(MPI_RATELIMIT_T *pstState, int32_t *piSuppressed);

// A kernel-log line of such a site. Nothing is formatted unless the line is written.
#define MPI_PRINTK_RATELIMITED(level, fmt, ...)                                                    \
    do {                                                                                            \
        static MPI_RATELIMIT_T s_stPrintkLimit{MPI_RATELIMIT_INTERVAL_MS, MPI_RATELIMIT_BURST};     \
        if (MPI_Ratelimit(&s_stPrintkLimit, __func__)) {                                            \
            kh::printk((level), fmt __VA_OPT__(, ) __VA_ARGS__);                                    \
        }                                                                                           \
    } while (0)

#endif
