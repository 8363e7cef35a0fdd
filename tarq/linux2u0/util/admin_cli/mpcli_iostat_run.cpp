// The sampling counter of "show iostat".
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
    /* Only the handler lowers it while a loop runs; the loop's own exit sets 0, so a Ctrl-C
     * between a failed pass and that exit cannot leave it negative. */
    if (g_mpcliIostatRunCount > 0) {
        g_mpcliIostatRunCount = g_mpcliIostatRunCount - 1;
    }
}

void MPCLI_EndIostatRun(void)
{
    g_mpcliIostatRunCount = 0;
}
