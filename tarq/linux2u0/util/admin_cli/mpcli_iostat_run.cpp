// The sampling counter of the I/O statistics view.
#include "mpcli_iostat_run.h"

#include <signal.h>

namespace {

volatile sig_atomic_t g_mpcliIostatRunCount = 0;

}  // namespace

int32_t MPCLI_GetIostatRunCount(void)
{
    return g_mpcliIostatRunCount;
}

void MPCLI_IncIostatRunCount(void)
{
    g_mpcliIostatRunCount = g_mpcliIostatRunCount + 1;
}

void MPCLI_DecIostatRunCount(void)
{
    g_mpcliIostatRunCount = g_mpcliIostatRunCount - 1;
}
