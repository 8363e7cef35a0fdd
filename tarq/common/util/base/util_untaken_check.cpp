// Untaken-over check: every block disk of a supported array must be one the driver holds, found
// by its device number in the driver's list.
#include "util_host_check.h"

#include <stdlib.h>
#include <string.h>

#include "util_bounded.h"
#include "util_host_devices.h"
#include "util_misc_ioctl.h"
#include "util_rule_reader.h"
#include "util_udev.h"
#include "vx_escape.h"

// Hands udev's block devices one by one to a callback that drops the unsupported ones and looks up
// the MAJOR:MINOR of the rest in a space-separated text fetched from the driver. The configuration
// is loaded first and must outlive the traversal, because the filter asks UDEV_DeviceIsSupport
// about each disk that gets that far. Each exit after a successful load therefore frees the
// product list. The number text is likewise released only after the traversal that reads it.
MPI_RESULT_E INTF_UIA_CheckUnTakenOver(void)
{
    if (!UDEV_InitConfig()) {
        return MPI_RET_FAIL;
    }
    /* Rules that not every reader takes alike cannot tell a disk the driver should hold. */
    if (UDEV_GetRuleFileState(nullptr, nullptr) != UDEV_RULE_FILE_READ) {
        UDEV_FreeProductList();
        return MPI_RET_FAIL;
    }
    // Stays a failure until the comparison has run, so a failed ioctl setup or a null number list
    // cannot read as a pass.
    MPI_RESULT_E ret = MPI_RET_FAIL;
    struct udev *udev = UTIL_UdevNew();
    if (udev == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "create new udev is fail.");
        UDEV_FreeProductList();
        return ret;
    }
    if (INTF_UTIL_MiscIoctlInit() == MPI_RET_OK) {
        char *devNums = INTF_UTIL_MiscIoctlGet();
        if (devNums != nullptr) {
            ret = UIA_CheckUnTakenOver(udev, devNums);
            if (ret != MPI_RET_OK) {
                UIA_LOG(KLS_LOG_ERROR,
                        "check system config to splite handle device numbers with ret{%d}.", ret);
            }
            free(devNums);
        }
        INTF_UTIL_MiscIoctlFini();
    }
    (void)udev_unref(udev);
    UDEV_FreeProductList();
    return ret;
}

// The number text travels as the traversal's untyped context. The const_cast only fits that
// parameter: the handler casts it back to const char * and just reads it.
MPI_RESULT_E UIA_CheckUnTakenOver(struct udev *udev, const char *devNums)
{
    const MPI_RESULT_E ret = INTF_UTIL_TraverseSubsysUdev(
        udev, "block", const_cast<char *>(devNums), UIA_CheckUnTakenOverHandle);
    if (ret != MPI_RET_OK) {
        UIA_LOG(KLS_LOG_ERROR, "traverse subsystem block failed with ret{%d}.", ret);
    }
    return ret;
}

// The numbers are read before the filter, so a device without MAJOR or MINOR gives a failure even
// if its type would have been filtered out.
MPI_RESULT_E UIA_CheckUnTakenOverHandle(struct udev_device *dev, void *devNums)
{
    if (dev == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "%s", "get device fail.");
        return MPI_RET_FAIL;
    }
    const char *major = udev_device_get_property_value(dev, "MAJOR");
    if (major == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "%s", "get device major fail.");
        return MPI_RET_FAIL;
    }
    const char *minor = udev_device_get_property_value(dev, "MINOR");
    if (minor == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "%s", "get device minor fail.");
        return MPI_RET_FAIL;
    }
    if (UIA_FilterUnsupportDevice(dev) == MPI_RET_NOT_SUPPORT) {
        return MPI_RET_NOT_SUPPORT;
    }
    return UIA_CheckUntakenOverDevNum(major, minor, static_cast<const char *>(devNums));
}

// The device type is tested first, so partitions leave before the vendor and product lookup. A
// lookup that fails counts as not supported, not as an error.
MPI_RESULT_E UIA_FilterUnsupportDevice(struct udev_device *dev)
{
    const char *type = udev_device_get_devtype(dev);
    if (type == nullptr || strcmp(type, "disk") != 0) {
        UIA_LOG(KLS_LOG_WARN, "device type{%s} is not suppurted.",
                VX_ESC(type != nullptr ? type : ""));
        return MPI_RET_NOT_SUPPORT;
    }
    char vendor[UIA_VENDOR_LEN] = {0};
    char product[UIA_PRODUCT_LEN] = {0};
    if (INTF_UTIL_CheckVidPidByBlkudev(dev, vendor, sizeof(vendor), product, sizeof(product)) !=
        MPI_RET_OK) {
        return MPI_RET_NOT_SUPPORT;
    }
    if (!UDEV_DeviceIsSupport(vendor, product)) {
        UIA_LOG(KLS_LOG_WARN, "check the vendor{%s} product{%s} is not support.", VX_ESC(vendor),
                VX_ESC(product));
        return MPI_RET_NOT_SUPPORT;
    }
    return MPI_RET_OK;
}

// MAJOR "8" and MINOR "16" make the key "8:16". In "8:0 8:16" the first entry is 3 characters long
// against 4 and is passed over; the second matches.
MPI_RESULT_E UIA_CheckUntakenOverDevNum(const char *major, const char *minor, const char *devNums)
{
    char key[UIA_SYS_PATH_LEN] = {0};
    if (major == nullptr || minor == nullptr || devNums == nullptr ||
        sprintf_s(key, sizeof(key), "%s:%s", major, minor) == -1) {
        UIA_LOG(KLS_LOG_ERROR, "sprintf_s dev num{%s:%s} fail.",
                VX_ESC(major != nullptr ? major : ""), VX_ESC(minor != nullptr ? minor : ""));
        return MPI_RET_FAIL;
    }
    /* Each entry is compared whole: 8:1 must not be found inside 18:1 or 8:10. */
    const size_t keyLen = strlen(key);
    // An empty text skips the loop and ends as not taken over. Doubled spaces give an entry of
    // length 0, which cannot equal a key that holds at least the colon.
    for (const char *entry = devNums; *entry != '\0';) {
        const char *end = strchr(entry, ' ');
        const size_t len = (end != nullptr) ? static_cast<size_t>(end - entry) : strlen(entry);
        if (len == keyLen && memcmp(entry, key, keyLen) == 0) {
            return MPI_RET_OK;
        }
        if (end == nullptr) {
            break;
        }
        entry = end + 1;
    }
    UIA_LOG(KLS_LOG_ERROR, "dev{%s} not find in dev numbers{%s}.", VX_ESC(key), VX_ESC(devNums));
    return MPI_RET_NOT_TAKEN_OVER;
}
