// Vendor and product of a block device: the inquiry texts of the SCSI device above an "sd" disk,
// or the model of the NVMe controller above an "nvme" namespace split at its last '-'.
#include "util_udev.h"

#include <string.h>

#include "util_bounded.h"
#include "util_dev_attr.h"
#include "vx_escape.h"

namespace {

// Sizes must be positive because the callers cast them to size_t, where -1 would turn into a huge
// buffer length. The log line is written here, so callers just return.
bool BadArgs(const void *dev, const char *vendor, int32_t vendorSize, const char *product,
             int32_t productSize)
{
    if (dev == nullptr || vendor == nullptr || product == nullptr || vendorSize <= 0 ||
        productSize <= 0) {
        UIA_LOG(KLS_LOG_ERROR, "the parameter is NULL.");
        return true;
    }
    return false;
}

}  // namespace

// The kernel name picks the source: "sda" goes to the SCSI texts, "nvme0n1" to the controller's
// model. Other names give MPI_RET_NOT_SUPPORT, the result that a walk's callback may return
// without ending the walk.
MPI_RESULT_E INTF_UTIL_CheckVidPidByBlkudev(struct udev_device *dev, char *vendor,
                                            int32_t vendorSize, char *product, int32_t productSize)
{
    if (BadArgs(dev, vendor, vendorSize, product, productSize)) {
        return MPI_RET_FAIL;
    }
    const char *name = udev_device_get_sysname(dev);
    if (name == nullptr) {
        UIA_LOG(KLS_LOG_WARN, "device name is NULL.");
        return MPI_RET_NOT_SUPPORT;
    }
    if (strncmp(name, "sd", 2) == 0) {
        // The devtype is spelt out so that a scsi_target or host above the disk can't be taken
        // instead. The parent is borrowed from dev and isn't released.
        struct udev_device *scsi =
            udev_device_get_parent_with_subsystem_devtype(dev, "scsi", "scsi_device");
        if (scsi == nullptr) {
            UIA_LOG(KLS_LOG_ERROR, "get device scsi_device parent fail.");
            return MPI_RET_NOT_FOUND;
        }
        return INTF_UTIL_GetScsiVendorProduct(scsi, vendor, vendorSize, product, productSize);
    }
    if (strncmp(name, "nvme", 4) == 0) {
        return INTF_UTIL_GetNvmeVendorProduct(dev, vendor, vendorSize, product, productSize);
    }
    return MPI_RET_NOT_SUPPORT;
}

// The vendor is written before the model is read, so after a failure the vendor buffer may already
// be filled. Both buffers count only when MPI_RET_OK is returned.
MPI_RESULT_E INTF_UTIL_GetScsiVendorProduct(struct udev_device *scsiDev, char *vendor,
                                            int32_t vendorSize, char *product, int32_t productSize)
{
    if (BadArgs(scsiDev, vendor, vendorSize, product, productSize)) {
        return MPI_RET_FAIL;
    }
    const char *vid = udev_device_get_sysattr_value(scsiDev, "vendor");
    if (vid == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "get vendor id fail.");
        return MPI_RET_FAIL;
    }
    // The text is copied with its padding and trimmed later, so the buffer must hold the untrimmed
    // form: an eight-character vendor field needs 9 bytes, even if only "ABC" remains.
    if (sprintf_s(vendor, static_cast<size_t>(vendorSize), "%s", vid) == -1) {
        UIA_LOG(KLS_LOG_ERROR, "sprintf_s vendor{%s} fail.", VX_ESC(vid));
        return MPI_RET_FAIL;
    }
    const char *pid = udev_device_get_sysattr_value(scsiDev, "model");
    if (pid == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "get product id fail with vendor{%s}.", VX_ESC(vid));
        return MPI_RET_FAIL;
    }
    if (sprintf_s(product, static_cast<size_t>(productSize), "%s", pid) == -1) {
        UIA_LOG(KLS_LOG_ERROR, "sprintf_s product{%s} fail.", VX_ESC(pid));
        return MPI_RET_FAIL;
    }
    // Trimming waits until both copies have succeeded; "ABC     " becomes "ABC".
    UTIL_TrimTailSpace(vendor, vendorSize);
    UTIL_TrimTailSpace(product, productSize);
    return MPI_RET_OK;
}

// The model is copied to a local buffer, split by UTIL_NvmeParseVendorProductByModel and trimmed
// last: "ACME-X100   " ends as "ACME" and "X100".
MPI_RESULT_E INTF_UTIL_GetNvmeVendorProduct(struct udev_device *dev, char *vendor,
                                            int32_t vendorSize, char *product, int32_t productSize)
{
    if (BadArgs(dev, vendor, vendorSize, product, productSize)) {
        return MPI_RET_FAIL;
    }
    // The controller is borrowed from the namespace device, so there is no release on any path.
    struct udev_device *ctrl = udev_device_get_parent_with_subsystem_devtype(dev, "nvme", nullptr);
    if (ctrl == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "get device nvme device parent fail.");
        return MPI_RET_FAIL;
    }
    char model[UTIL_NVME_MODEL_LEN] = {0};
    /* A missing attribute becomes "(null)", which then fails as a model without '-'. */
    if (sprintf_s(model, sizeof(model), "%s", udev_device_get_sysattr_value(ctrl, "model")) == -1) {
        UIA_LOG(KLS_LOG_ERROR, "sprintf_s product{%s} fail.", "model");
        return MPI_RET_FAIL;
    }
    if (UTIL_NvmeParseVendorProductByModel(vendor, vendorSize, product, productSize, model) !=
        MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    // The model's padding lands at the end of the product; the vendor has blanks to lose only if
    // some stood before the '-'.
    UTIL_TrimTailSpace(vendor, vendorSize);
    UTIL_TrimTailSpace(product, productSize);
    return MPI_RET_OK;
}

// Splits at the last '-', so a vendor part may contain dashes itself: "AB-CD-100" gives "AB-CD"
// and "100". A model ending in '-' gives an empty product and still succeeds.
MPI_RESULT_E UTIL_NvmeParseVendorProductByModel(char *vendor, int32_t vendorSize, char *product,
                                                int32_t productSize, const char *model)
{
    if (vendor == nullptr || product == nullptr || model == nullptr || vendorSize <= 0 ||
        productSize <= 0) {
        UIA_LOG(KLS_LOG_ERROR, "the parameter is NULL.");
        return MPI_RET_FAIL;
    }
    const char *dash = strrchr(model, '-');
    if (dash == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "the model info {%s} is invalid.", VX_ESC(model));
        return MPI_RET_FAIL;
    }
    const size_t count = static_cast<size_t>(dash - model);
    // The count must stay below the buffer size to leave room for the terminator: 5 characters
    // need a vendorSize of at least 6. A vendor that is too long is refused, not shortened.
    if (count >= static_cast<size_t>(vendorSize) ||
        strncpy_s(vendor, static_cast<size_t>(vendorSize), model, count) != 0) {
        UIA_LOG(KLS_LOG_ERROR, "strncpy_s vendor{%s} fail.", VX_ESC(model));
        return MPI_RET_FAIL;
    }
    // The vendor is already written at this point, so a product that doesn't fit leaves only the
    // first half of the result.
    if (strcpy_s(product, static_cast<size_t>(productSize), dash + 1) != 0) {
        UIA_LOG(KLS_LOG_ERROR, "strcpy_s product{%s} fail.", VX_ESC(model));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}
