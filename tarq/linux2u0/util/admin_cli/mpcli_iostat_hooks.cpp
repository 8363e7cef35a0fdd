// The surroundings of the "show iostat" runs: free space, a monotonic clock and the measurement,
// each replaceable by tests.
#include "mpcli_iostat_hooks.h"

#include <time.h>

#include "mpcli_util.h"
#include "uil_perf_report.h"

namespace {

// Sends the free-space query, the clock and the measurement through one table of function
// pointers, which starts as a copy of the real functions. Setting hooks resets that table and then
// overlays the members that are not NULL, so the forwarding calls can use its pointers without a
// check.
uint64_t MonotonicSeconds(void)
{
    struct timespec ts = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec;
}

const MPCLI_IOSTAT_HOOKS_T kReal = {MPICLI_GetDiskFreeSpace, MonotonicSeconds,
                                    INTF_UIL_EnumerateObjectPerfStart};
MPCLI_IOSTAT_HOOKS_T g_mpcliIostatHooks = kReal;

}  // namespace

void MPCLI_SetIostatHooks(const MPCLI_IOSTAT_HOOKS_T *hooks)
{
    // Starting from the real set drops the hooks of an earlier call: setting pfnSample and later
    // pfnNow alone leaves the real measurement in place.
    g_mpcliIostatHooks = kReal;
    if (hooks == nullptr) {
        return;
    }
    if (hooks->pfnFreeSpace != nullptr) {
        g_mpcliIostatHooks.pfnFreeSpace = hooks->pfnFreeSpace;
    }
    if (hooks->pfnNow != nullptr) {
        g_mpcliIostatHooks.pfnNow = hooks->pfnNow;
    }
    if (hooks->pfnSample != nullptr) {
        g_mpcliIostatHooks.pfnSample = hooks->pfnSample;
    }
}

uint64_t MPCLI_IostatFreeSpace(const char *dir)
{
    return g_mpcliIostatHooks.pfnFreeSpace(dir);
}

uint64_t MPCLI_IostatNow(void)
{
    return g_mpcliIostatHooks.pfnNow();
}

int32_t MPCLI_IostatSample(const uint32_t *ids, uint32_t count, uint32_t seconds, uint32_t kind,
                           UIL_LIST_HEAD_T *head)
{
    return g_mpcliIostatHooks.pfnSample(ids, count, seconds, kind, head);
}
