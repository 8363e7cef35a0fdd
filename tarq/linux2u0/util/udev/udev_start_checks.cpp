// Checks of the monitor's start that keep a wrong setting from costing the paths the driver
// holds: the start reconciliation gives back every held device that no rule names and no device
// it sees matches, so it runs only on rules read whole and on the machine's devices it may reach.
#include <cstdio>
#include <cstring>

#include "udev_daemon.h"
#include "udev_log.h"
#include "util_host_devices.h"
#include "util_rule_reader.h"
#include "vx_escape.h"

namespace {

/* The refusal goes to the log and, so that whoever started the monitor sees it at once, to
 * standard error. */
void Refuse(const char *reason)
{
    UDEV_LOG(KLS_LOG_ERROR, "%s: vxudev does not start.\n", VX_ESC(reason));
    (void)fprintf(stderr, "vxudev: %s: vxudev does not start.\n", reason);
}

}  // namespace

bool UDEV_CheckDevicesReachable(void)
{
    if (UTIL_HostDevicesReachable()) {
        return true;
    }
    Refuse(UTIL_HostDevicesRefusal());
    return false;
}

bool UDEV_CheckRuleFile(void)
{
    char reason[512] = {0};
    if (!UDEV_RuleFileRefusal(reason, sizeof(reason))) {
        return true;
    }
    (void)snprintf(reason + strlen(reason), sizeof(reason) - strlen(reason),
                   "; without its support-array rules no device the driver holds is given back");
    Refuse(reason);
    return false;
}
