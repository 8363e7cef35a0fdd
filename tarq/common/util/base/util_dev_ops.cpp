// Device calls of the control and misc device helpers, replaceable for tests.
#include "util_dev_ops.h"

#include <atomic>

#include "khdev.h"

namespace {

const UTIL_DEV_OPS_T g_utilClientDevOps = {KHDEV_Open, KHDEV_Ioctl, KHDEV_Close};
std::atomic<const UTIL_DEV_OPS_T *> g_utilDevOps{&g_utilClientDevOps};

}  // namespace

const UTIL_DEV_OPS_T *UTIL_GetDevOps(void)
{
    return g_utilDevOps.load(std::memory_order_acquire);
}

void UTIL_SetDevOps(const UTIL_DEV_OPS_T *ops)
{
    g_utilDevOps.store(ops != nullptr ? ops : &g_utilClientDevOps, std::memory_order_release);
}
