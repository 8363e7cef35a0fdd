// The guard between a program and the machine's own devices: a udev test bed counts only when
// its preload really runs in this process (a preload the loader could not find is skipped with a
// warning, leaving every path to the real system) and names its directory.
#include "util_host_devices.h"

#include <link.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mpi_usr.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

constexpr const char *kPreloadName = "libumockdev-preload";

int FindPreload(struct dl_phdr_info *info, size_t, void *found)
{
    const char *name = info->dlpi_name;
    if (name == nullptr) {
        return 0;
    }
    const char *base = strrchr(name, '/');
    if (strncmp(base != nullptr ? base + 1 : name, kPreloadName, strlen(kPreloadName)) != 0) {
        return 0;
    }
    *static_cast<bool *>(found) = true;
    return 1;
}

/* Loaded objects do not change after start as far as the preload goes: looked at once. */
bool PreloadLoaded()
{
    static const bool loaded = [] {
        bool found = false;
        (void)dl_iterate_phdr(FindPreload, &found);
        return found;
    }();
    return loaded;
}

bool TestbedNamed()
{
    const char *dir = getenv("UMOCKDEV_DIR");
    return dir != nullptr && dir[0] != '\0';
}

}  // namespace

bool UTIL_HostDevicesReachable(void)
{
    return vxroot::root().empty() || (PreloadLoaded() && TestbedNamed());
}

const char *UTIL_HostDevicesRefusal(void)
{
    return "VARNEX_ROOT names an installation root other than / and no udev test bed runs "
           "(LD_PRELOAD=libumockdev-preload.so.0 with UMOCKDEV_DIR): the machine's own /sys, /dev "
           "and /proc are not used for it";
}

struct udev *UTIL_UdevNew(void)
{
    if (!UTIL_HostDevicesReachable()) {
        UIA_LOG(KLS_LOG_ERROR, "udev refused: %s.", VX_ESC(UTIL_HostDevicesRefusal()));
        return nullptr;
    }
    return udev_new();
}

int UTIL_ResolveSysPath(const char *path, char *out, size_t size)
{
    if (path == nullptr || out == nullptr || size == 0) {
        return -EINVAL;
    }
    if (UTIL_HostDevicesReachable()) {
        const size_t len = strlen(path);
        if (len >= size) {
            return -ENAMETOOLONG;
        }
        (void)memcpy(out, path, len + 1);
        return 0;
    }
    return VXROOT_Resolve(path, out, size);
}
