// The activation request and its delay counter, shared by the handling thread (requests), the
// main loop (ticks) and the activation thread (takes the request).
#include "udev_activate_lvm.h"

#include <atomic>

#include "util_waits.h"

namespace {

std::atomic<int> g_udevLvmRequest{0};
std::atomic<int> g_udevLvmDelay{0};

}  // namespace

void UDEV_RequestActivateLvm(void)
{
    g_udevLvmDelay.store(0);
    g_udevLvmRequest.store(1);
}

void UDEV_ClearActivateLvm(void)
{
    g_udevLvmRequest.store(0);
    g_udevLvmDelay.store(0);
}

bool UDEV_IsActivateLvmDue(void)
{
    const uint32_t tick = UTIL_WaitMs(UTIL_WAIT_UDEV_TICK);
    const uint32_t ticks = tick == 0 ? 1 : UTIL_WaitMs(UTIL_WAIT_UDEV_LVM_DELAY) / tick;
    return g_udevLvmRequest.load() == 1 &&
           g_udevLvmDelay.load() >= static_cast<int>(ticks < 1 ? 1 : ticks);
}

void UDEV_TickActivateLvm(void)
{
    if (g_udevLvmRequest.load() == 1) {
        g_udevLvmDelay.fetch_add(1);
    }
}

bool UDEV_IsActivateLvmRequested(void)
{
    return g_udevLvmRequest.load() == 1;
}
