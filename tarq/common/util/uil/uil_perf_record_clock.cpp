// The performance record's two clocks: the wall clock for its stop time and printed times, a
// steady clock for its intervals.
#include <time.h>

#include "uil_perf_record.h"

namespace {

int64_t (*g_wallHook)(void) = nullptr;
uint64_t (*g_steadyHook)(void) = nullptr;

}  // namespace

void UIL_SetPerfRecordTimeHooks(int64_t (*wallNow)(void), uint64_t (*steadyNow)(void))
{
    g_wallHook = wallNow;
    g_steadyHook = steadyNow;
}

int64_t UIL_PerfRecordWallNow(void)
{
    return g_wallHook != nullptr ? g_wallHook() : UIL_GetCurrentTime();
}

uint64_t UIL_PerfRecordSteadyNow(void)
{
    if (g_steadyHook != nullptr) {
        return g_steadyHook();
    }
    struct timespec ts = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec);
}
