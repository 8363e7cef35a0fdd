// Walks over the devices of one udev subsystem: on the caller's context with a callback that can
// stop the walk, or on a context of its own with a callback that sees every entry.
#include "util_udev.h"

#include "util_host_devices.h"
#include "vx_escape.h"

namespace {

/* The enumeration of one subsystem, scanned; NULL after its failure line. The two walks word
 * their match failure differently. */
struct udev_enumerate *ScanSubsystem(struct udev *udev, const char *subsys, bool ownContext)
{
    // The order is fixed: create, add the match, then scan. On success the enumeration passes to
    // the caller, who must release it; on failure it is released here and only null comes back.
    struct udev_enumerate *enumerate = udev_enumerate_new(udev);
    if (enumerate == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "udev enumerate iterator is NULL.");
        return nullptr;
    }
    // The filter has to be in place before the scan, which collects the entries according to the
    // matches set so far.
    int ret = udev_enumerate_add_match_subsystem(enumerate, subsys);
    if (ret != 0) {
        if (ownContext) {
            UIA_LOG(KLS_LOG_ERROR, "udev enumerate add match subsystem{%s} fail with ret{%d}.",
                    VX_ESC(subsys), ret);
        } else {
            UIA_LOG(KLS_LOG_ERROR, "udev enumerate add match subsys{%s} fail with ret{%d}.",
                    VX_ESC(subsys), ret);
        }
        (void)udev_enumerate_unref(enumerate);
        return nullptr;
    }
    ret = udev_enumerate_scan_devices(enumerate);
    if (ret != 0) {
        UIA_LOG(KLS_LOG_ERROR, "udev enumerate scan fail with ret{%d}.", ret);
        (void)udev_enumerate_unref(enumerate);
        return nullptr;
    }
    return enumerate;
}

}  // namespace

// userData isn't checked, as it is only handed through to the callback and may be null. The udev
// context stays the caller's.
MPI_RESULT_E INTF_UTIL_TraverseSubsysUdev(struct udev *udev, const char *subsys, void *userData,
                                          UTIL_UDEV_HANDLE_FUNC callback)
{
    if (udev == nullptr || subsys == nullptr || callback == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "invalid parameter.");
        return MPI_RET_INVALID_PARAM;
    }
    struct udev_enumerate *enumerate = ScanSubsystem(udev, subsys, false);
    if (enumerate == nullptr) {
        return MPI_RET_FAIL;
    }
    // The result is held while the enumeration is released. A callback's own MPI_RET_FAIL comes
    // back unchanged, so the caller can't tell it from an enumeration that could not be built.
    const MPI_RESULT_E ret = UTIL_TraverseHandleUdev(udev, enumerate, userData, callback);
    (void)udev_enumerate_unref(enumerate);
    return ret;
}

// The context lives only for this call, and each device only for its callback, so a callback must
// copy what it wants to keep. As callbacks return nothing, the result tells only whether the walk
// took place.
MPI_RESULT_E INTF_UTIL_UdevGetDevice(const char *subsys, UTIL_UDEV_DEVICE_FUNC callback)
{
    if (subsys == nullptr || callback == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "invalid parameter.");
        return MPI_RET_INVALID_PARAM;
    }
    struct udev *udev = UTIL_UdevNew();
    if (udev == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "create new udev is fail.");
        return MPI_RET_NO_MEMORY;
    }
    struct udev_enumerate *enumerate = ScanSubsystem(udev, subsys, true);
    if (enumerate == nullptr) {
        (void)udev_unref(udev);
        return MPI_RET_FAIL;
    }
    // The enumeration was built on this context, so it is released first and the context last.
    UTIL_UdevForEach(udev, enumerate, callback);
    (void)udev_enumerate_unref(enumerate);
    (void)udev_unref(udev);
    return MPI_RET_OK;
}

// An entry without a path or device is logged and skipped, so a disk that vanished after the scan
// doesn't fail the walk. An empty list returns MPI_RET_OK.
MPI_RESULT_E UTIL_TraverseHandleUdev(struct udev *udev, struct udev_enumerate *enumerate,
                                     void *userData, UTIL_UDEV_HANDLE_FUNC callback)
{
    struct udev_list_entry *entry = udev_enumerate_get_list_entry(enumerate);
    for (; entry != nullptr; entry = udev_list_entry_get_next(entry)) {
        // The path belongs to the list entry and so to the enumeration, which the caller must keep
        // until the walk ends.
        const char *path = udev_list_entry_get_name(entry);
        if (path == nullptr) {
            UIA_LOG(KLS_LOG_ERROR, "get device path failed.");
            continue;
        }
        struct udev_device *dev = udev_device_new_from_syspath(udev, path);
        if (dev == nullptr) {
            UIA_LOG(KLS_LOG_ERROR, "get device failed devPath:%s.", VX_ESC(path));
            continue;
        }
        // The device is released before the result is judged, so that stopping early doesn't leak
        // it.
        const MPI_RESULT_E ret = callback(dev, userData);
        (void)udev_device_unref(dev);
        // If three devices return 1024, 1058 and 1030, the walk ends with 1030 and a fourth is
        // never visited. The 1058 is swallowed: a walk that gets nothing else still returns 1024.
        if (ret != MPI_RET_OK && ret != MPI_RET_NOT_SUPPORT) {
            return ret;
        }
    }
    return MPI_RET_OK;
}

// Unlike UTIL_TraverseHandleUdev, this walk can't be stopped, and a device that could not be made
// is still reported by its path. Only an entry without a path is passed over.
void UTIL_UdevForEach(struct udev *udev, struct udev_enumerate *enumerate,
                      UTIL_UDEV_DEVICE_FUNC callback)
{
    struct udev_list_entry *entry = udev_enumerate_get_list_entry(enumerate);
    for (; entry != nullptr; entry = udev_list_entry_get_next(entry)) {
        const char *path = udev_list_entry_get_name(entry);
        if (path == nullptr) {
            UIA_LOG(KLS_LOG_ERROR, "get device path failed.");
            continue;
        }
        struct udev_device *dev = udev_device_new_from_syspath(udev, path);
        // There is deliberately no skip after this log line: the callback gets the path with a
        // null device and must check for it.
        if (dev == nullptr) {
            UIA_LOG(KLS_LOG_ERROR, "get device failed devPath:%s.", VX_ESC(path));
        }
        callback(path, dev);
        // The reference is dropped right after the callback returns, so the device pointer is no
        // longer valid for it then.
        if (dev != nullptr) {
            (void)udev_device_unref(dev);
        }
    }
}
