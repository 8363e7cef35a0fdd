// Readiness of the monitor to its service manager: at the first main-loop pass after the start
// reconciliation, or in SAN-boot mode with a root partition named, once a link of
// /dev/disk/by-uuid points to that partition.
#include <dirent.h>
#include <limits.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "udev_log.h"
#include "udev_sanboot.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

constexpr const char *kByUuidDir = "/dev/disk/by-uuid";

/* Whether a link of the directory has a target whose last component is the name itself. */
bool HasRootPartitionLink(const char *name)
{
    std::string dir;
    if (vxroot::resolve(kByUuidDir, dir) != 0) {
        return false;
    }
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        /* No such directory yet means no link yet. */
        if (errno != ENOENT) {
            UDEV_LOG(KLS_LOG_ERROR, "open {%s} fail.\n", kByUuidDir);
        }
        return false;
    }
    bool found = false;
    while (!found) {
        struct dirent *entry = readdir(d);
        if (entry == nullptr) {
            break;
        }
        char target[PATH_MAX];
        ssize_t len = readlinkat(dirfd(d), entry->d_name, target, sizeof(target) - 1);
        if (len <= 0) {
            continue;
        }
        target[len] = '\0';
        const char *slash = strrchr(target, '/');
        found = strcmp(slash != nullptr ? slash + 1 : target, name) == 0;
    }
    (void)closedir(d);
    return found;
}

}  // namespace

void UDEV_PutReady(void)
{
    UdevSanbootParam &param = g_udevSanbootParam;
    if (param.state == UDEV_READY_NOW) {
        UDEV_LOG(KLS_LOG_INFO, "%s.\n", "vxudev start successfully");
        (void)sd_notify(0, "READY=1");
        param.state = UDEV_READY_DONE;
        return;
    }
    if (param.state != UDEV_READY_WAIT_ROOT) {
        return;
    }
    /* An empty name asks for nothing to wait for. */
    if (param.rootPartName[0] != '\0' && !HasRootPartitionLink(param.rootPartName)) {
        return;
    }
    UDEV_LOG(KLS_LOG_INFO, "has already found root dir{%s}.\n", VX_ESC(param.rootPartName));
    (void)sd_notify(0, "READY=1");
    param.state = UDEV_READY_DONE;
}
