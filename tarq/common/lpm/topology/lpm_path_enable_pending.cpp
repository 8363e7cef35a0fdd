// Least forms of the physical path status setters, the host information command and the
// reliability hooks that path enabling calls, and the probing task intervals: the status is kept
// on the physical path, the hooks do nothing a driver without I/O would need.
#include <atomic>

#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_path_enable.h"
#include "lpm_phypath.h"

namespace {

std::atomic<uint32_t> g_auiPingInterval[LPM_PING_TASKS];

}  // namespace

void LPM_PingSetTaskInterval(uint32_t uiTask, uint32_t uiMs)
{
    if (uiTask < LPM_PING_TASKS) {
        g_auiPingInterval[uiTask] = uiMs;
    }
}

uint32_t LPM_PingGetTaskInterval(uint32_t uiTask)
{
    return uiTask < LPM_PING_TASKS ? g_auiPingInterval[uiTask].load() : 0;
}
