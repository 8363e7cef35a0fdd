// Checks of the monitor's start that keep a wrong setting from costing the paths the driver
// holds: the start reconciliation gives back every held device that no rule names and no device
// it sees matches, so it runs only on rules read whole and on the machine's devices it may reach.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "udev_daemon.h"
#include "udev_log.h"
#include "util_fixed_open.h"
#include "util_host_devices.h"
#include "util_rule_reader.h"

namespace {

/* The refusal goes to the log and, so that whoever started the monitor sees it at once, to
 * standard error. */
void Refuse(const char *reason)
{
    UDEV_LOG(KLS_LOG_ERROR, "%s: vxudev does not start.\n", reason);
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
    int err = 0;
    const UDEV_RULE_FILE_E state = UDEV_GetRuleFileState(&err);
    char reason[256] = {0};
    switch (state) {
        case UDEV_RULE_FILE_READ:
            return true;
        case UDEV_RULE_FILE_NO_SECTION:
            (void)snprintf(reason, sizeof(reason), "%s has no [vendors] section", UDEV_CONF_FILE_PATH);
            break;
        case UDEV_RULE_FILE_NOT_TEXT:
            (void)snprintf(reason, sizeof(reason), "%s holds control bytes no configuration file holds (damaged?)",
                           UDEV_CONF_FILE_PATH);
            break;
        case UDEV_RULE_FILE_CUT_SHORT:
            (void)snprintf(reason, sizeof(reason), "%s ends inside a rule line (cut short?)", UDEV_CONF_FILE_PATH);
            break;
        default:
            (void)snprintf(reason, sizeof(reason), "%s cannot be read (%s)", UDEV_CONF_FILE_PATH,
                           err != 0 ? UTIL_FixedOpenCause(err) : "unknown error");
            break;
    }
    (void)snprintf(reason + strlen(reason), sizeof(reason) - strlen(reason),
                   "; without its support-array rules no device the driver holds is given back");
    Refuse(reason);
    return false;
}
