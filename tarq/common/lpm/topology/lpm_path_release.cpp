// The module letting go of all its paths.
#include "lpm_path_release.h"

#include <atomic>

namespace {

// Read without a lock by the detaches that run on the path manager's worker while the adapter's
// thread sets it.
std::atomic<uint8_t> g_ucLPMReleasingAllPaths{0};

}  // namespace

void LPM_INTF_SetReleasingAllPaths(uint8_t ucReleasing)
{
    g_ucLPMReleasingAllPaths.store(ucReleasing != 0 ? 1 : 0, std::memory_order_release);
}

uint8_t LPM_INTF_IsReleasingAllPaths()
{
    return g_ucLPMReleasingAllPaths.load(std::memory_order_acquire);
}
