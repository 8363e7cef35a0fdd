// Whether a program may reach the machine's own devices: the /sys, /dev and /proc that libudev
// reads and the sys paths it hands out. Under the real root it always may; under another root
// (an installation in a directory of its own) only inside a udev test bed, which answers those
// paths itself, so that no test installation ever scans, rescans or deletes the host's disks.
#ifndef UTIL_HOST_DEVICES_H
#define UTIL_HOST_DEVICES_H

#include <libudev.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True under the real root, or with the umockdev preload loaded in this process and
 * UMOCKDEV_DIR set. */
bool UTIL_HostDevicesReachable(void);
/* Why they are not, in words for a program's refusal to start (one line, no line feed). */
const char *UTIL_HostDevicesRefusal(void);
/* A new udev context, or NULL with a trace-log line where the machine's devices are out of reach. */
struct udev *UTIL_UdevNew(void);
/* The path to open for a sys path: as given where the devices are reachable, under the root
 * otherwise. 0, or -EINVAL / -ENAMETOOLONG as the root resolver answers. */
int UTIL_ResolveSysPath(const char *path, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
