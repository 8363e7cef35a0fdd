// NVMe namespaces: the path devices worth attaching (not hidden, not a shared namespace of the
// kernel's own multipathing), vendor and product from the controller's model against the
// supported-array rules, and host:channel:target:lun from the name and the attributes.
#include <cstring>

#include "udev_log.h"
#include "udev_protocol.h"
#include "util_bounded.h"
#include "util_udev.h"
#include "vx_escape.h"

// Turns an NVMe namespace's udev device into a filled attach node. UDEV_NvmeInitAddEventNodeInfo
// runs the steps in order: filter, vendor and product, address, then the "add" action; the first
// failure ends it with MPI_RET_FAIL. The steps share only the node, and both text steps append to
// devInfo, so their order is the order of the text. A failure leaves earlier writes in the node,
// so the caller has to discard it. The WWN lookup stands apart and returns a pointer into the
// device's own property text, valid only while the device lives.
const char *UDEV_NvmeGetWwnByDevice(struct udev_device *dev)
{
    UDEV_CHECK_RET(dev != nullptr, nullptr);
    const char *wwn = udev_device_get_property_value(dev, "ID_WWN");
    if (wwn == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s.\n", "get the wwn of udev device failed");
        return nullptr;
    }
    /* "eui.<hex digits>": the identifier proper follows the naming authority and its dot. */
    const char *dot = strchr(wwn, '.');
    return dot != nullptr ? dot + 1 : nullptr;
}

MPI_RESULT_E UDEV_NvmeFilterDevice(struct udev_device *dev)
{
    UDEV_CHECK_RET(dev != nullptr, MPI_RET_FAIL);
    // A kernel without this attribute gives NULL, which counts as not hidden.
    const char *hidden = udev_device_get_sysattr_value(dev, "hidden");
    if (hidden != nullptr && hidden[0] == '1') {
        UDEV_LOG(KLS_LOG_WARN, "%s\n", "the udev device skips because hidden.");
        return MPI_RET_FAIL;
    }
    const char *type = udev_device_get_devtype(dev);
    if (type == nullptr || strncmp(type, "disk", 4) != 0) {
        // This accepts the device: a missing or other devtype merely skips the subsystem test
        // below, so keeping partitions out is up to the caller, as UDEV_HandBlockDevice does in
        // the scan.
        return MPI_RET_OK;
    }
    /* With the kernel's own NVMe multipathing the shared namespace hangs below its subsystem. */
    if (udev_device_get_parent_with_subsystem_devtype(dev, "nvme-subsystem", nullptr) != nullptr) {
        UDEV_LOG(KLS_LOG_WARN, "%s\n", "the nvme udev is not indentify.");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E UDEV_NvmeInitEventNodeManufacturer(struct udev_device *dev, UdevEventNode *node)
{
    UDEV_CHECK_RET(dev != nullptr, MPI_RET_FAIL);
    UDEV_CHECK_RET(node != nullptr, MPI_RET_FAIL);
    char vendor[UDEV_VENDOR_BUF_LEN] = {0};
    char product[UDEV_PRODUCT_BUF_LEN] = {0};
    if (INTF_UTIL_GetNvmeVendorProduct(dev, vendor, sizeof(vendor), product, sizeof(product)) !=
        MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E ret = UDEV_AppendSupportedProduct(node, vendor, product);
    // Only the text that does not fit is logged here, since an unsupported product was already
    // reported by the call. The return below folds both into MPI_RET_FAIL, so 1058 reaches the
    // caller as 1030.
    if (ret == MPI_RET_FAIL) {
        UDEV_LOG(KLS_LOG_ERROR, "sprintf_s vendor{%s} product{%s} to devinfo fail.\n",
                 VX_ESC(vendor), VX_ESC(product));
    }
    return ret == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

MPI_RESULT_E UDEV_NvmeInitEventNodeHctl(struct udev_device *dev, UdevEventNode *node)
{
    UDEV_CHECK_RET(dev != nullptr, MPI_RET_FAIL);
    UDEV_CHECK_RET(node != nullptr, MPI_RET_FAIL);
    const char *name = UDEV_GetSysname(dev);
    if (name == nullptr) {
        return MPI_RET_FAIL;
    }
    /* nvme<controller instance>n<namespace index>: host and target. */
    int host = 0;
    int target = 0;
    // "nvme2n1" gives host 2 and target 1. A multipath path name such as "nvme0c1n1" stops at the
    // 'c' after one number and is refused.
    if (sscanf_s(name, "nvme%dn%d", &host, &target) != 2) {
        UDEV_LOG(KLS_LOG_ERROR, "can not achieve the hostid and channelid for nvme{%s}.\n",
                 VX_ESC(name));
        return MPI_RET_FAIL;
    }
    node->host = static_cast<uint32_t>(host);
    node->target = static_cast<uint32_t>(target);
    // A missing attribute reads as 0 and does not fail the node. With nsid 3 and cntlid 5,
    // "nvme2n1" becomes "2:5:1:3".
    node->lun = static_cast<uint32_t>(UDEV_SysattrAtoi(dev, "nsid"));
    node->channel = static_cast<uint32_t>(UDEV_SysattrAtoi(dev, "cntlid"));
    if (UDEV_AppendDevInfo(node, "%d:%d:%d:%d", static_cast<int>(node->host),
                           static_cast<int>(node->channel), static_cast<int>(node->target),
                           static_cast<int>(node->lun)) != 0) {
        UDEV_LOG(KLS_LOG_ERROR, "sprintf_s HCTL to devinfo failed for nvme{%s}.\n", VX_ESC(name));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E UDEV_NvmeInitEventNodeInfo(struct udev_device *dev, UdevEventNode *node)
{
    if (UDEV_NvmeInitEventNodeManufacturer(dev, node) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    return UDEV_NvmeInitEventNodeHctl(dev, node) == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

MPI_RESULT_E UDEV_NvmeInitAddEventNodeInfo(struct udev_device *dev, UdevEventNode *node)
{
    UDEV_CHECK_RET(dev != nullptr, MPI_RET_FAIL);
    UDEV_CHECK_RET(node != nullptr, MPI_RET_FAIL);
    // Runs before anything is appended, so a filtered device leaves devInfo as it was.
    if (UDEV_NvmeFilterDevice(dev) != MPI_RET_OK) {
        UDEV_LOG(KLS_LOG_ERROR, " dev{%s} filter not support.\n", VX_ESC(node->devNum));
        return MPI_RET_FAIL;
    }
    if (UDEV_NvmeInitEventNodeInfo(dev, node) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    return UDEV_SetEventAction(node, "add") == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

void UDEV_NvmeHandleAddFinish(UdevEventNode *node)
{
    UDEV_CHECK_VOID(node != nullptr);
}
