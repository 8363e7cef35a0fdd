// SCSI disks: vendor and product of the SCSI device above the disk against the supported-array
// rules, host:channel:target:lun from its name, the FC remote port or iSCSI session behind the
// target, and the host timeouts after an accepted attach. Complete, but the protocol table leaves
// the SCSI slot empty, so the monitor never reaches these.
#include <cstring>

#include "udev_host_timeout.h"
#include "udev_log.h"
#include "udev_protocol.h"
#include "util_bounded.h"
#include "util_udev.h"
#include "vx_escape.h"

// Describes a SCSI disk for its attach and adjusts timeouts once the attach is accepted.
// UDEV_ScsiInitAddEventNodeInfo leads the way: UDEV_ScsiInitEventNodeInfo climbs from the disk to
// its SCSI device, has vendor and product checked, reads the address from the device's name and
// finally looks for the transport, after which the "add" action is set. Each step writes into the
// same node, and the later ones use what the earlier ones stored. Every step but the transport
// lookup can refuse the disk; without a known transport the attach still goes on.
const char *UDEV_ScsiGetWwnByDevice(struct udev_device *dev)
{
    UDEV_CHECK_RET(dev != nullptr, nullptr);
    const char *wwn = udev_device_get_property_value(dev, "ID_WWN_WITH_EXTENSION");
    if (wwn == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s.\n", "get the wwn of udev device failed");
    }
    return wwn;
}

MPI_RESULT_E UDEV_ScsiCheckUdevDevIsSupport(struct udev_device *scsiDev, UdevEventNode *node)
{
    UDEV_CHECK_RET(scsiDev != nullptr, MPI_RET_FAIL);
    UDEV_CHECK_RET(node != nullptr, MPI_RET_FAIL);
    char vendor[UDEV_VENDOR_BUF_LEN] = {0};
    char product[UDEV_PRODUCT_BUF_LEN] = {0};
    if (INTF_UTIL_GetScsiVendorProduct(scsiDev, vendor, sizeof(vendor), product, sizeof(product)) !=
        MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E ret = UDEV_AppendSupportedProduct(node, vendor, product);
    // Tells apart the two ways to fail: text that does not fit is logged here, an unsupported
    // product was already logged by the call. Callers see MPI_RET_FAIL for both.
    if (ret == MPI_RET_FAIL) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "sprintf_s vendor and product to devinfo for scsidev fail.");
    }
    return ret == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

void UDEV_ScsiInitEventNodeTgtInfo(struct udev_device *dev, UdevEventNode *node)
{
    UDEV_CHECK_VOID(dev != nullptr);
    UDEV_CHECK_VOID(node != nullptr);
    // The parent belongs to the child device and is released with it, so neither this one nor
    // those found below may be unreferenced.
    struct udev_device *target = udev_device_get_parent_with_subsystem_devtype(dev, "scsi",
                                                                                 "scsi_target");
    if (target == nullptr) {
        UDEV_LOG(KLS_LOG_WARN, "get device{%s} scsi target fail.\n", VX_ESC(node->devNum));
        return;
    }
    struct udev_device *port = udev_device_get_parent(target);
    const char *portName = port != nullptr ? udev_device_get_sysname(port) : nullptr;
    int a = 0;
    int b = 0;
    int c = 0;
    // With Fibre Channel the remote port sits directly above the target. "rport-2:0-5" gives 2, 0
    // and 5, and only the last number, 5, is kept as transportId.
    if (portName != nullptr && sscanf_s(portName, "rport-%d:%d-%d", &a, &b, &c) == 3) {
        UDEV_LOG(KLS_LOG_DEBUG, "SCSI target %d:%d:%d -> FC rport %d:%d-%d.\n",
                 static_cast<int>(node->host), static_cast<int>(node->channel),
                 static_cast<int>(node->target), a, b, c);
        node->transport = UDEV_TRANSPORT_FC;
        node->transportId = c;
        return;
    }
    // For iSCSI any ancestor may be the session, so the walk goes up until a name such as
    // "session4" gives transportId 4. When the top is reached without one, transport and
    // transportId stay as they were.
    for (struct udev_device *p = dev; p != nullptr; p = udev_device_get_parent(p)) {
        const char *name = udev_device_get_sysname(p);
        int session = 0;
        if (name != nullptr && sscanf_s(name, "session%d", &session) == 1) {
            UDEV_LOG(KLS_LOG_INFO, "SCSI target session{%d} in tgt name{%s}.\n", session,
                     VX_ESC(name));
            node->transport = UDEV_TRANSPORT_ISCSI;
            node->transportId = session;
            return;
        }
    }
}

MPI_RESULT_E UDEV_ScsiInitEventNodeInfo(struct udev_device *dev, UdevEventNode *node)
{
    UDEV_CHECK_RET(dev != nullptr, MPI_RET_FAIL);
    UDEV_CHECK_RET(node != nullptr, MPI_RET_FAIL);
    struct udev_device *scsiDev = dev;
    // Takes the nearest match, beginning with the device itself: for a disk "sda" of subsystem
    // "block" that is its parent, named like "2:0:3:1". The target further up belongs to "scsi"
    // too, but its name has no such four numbers.
    for (; scsiDev != nullptr; scsiDev = udev_device_get_parent(scsiDev)) {
        const char *subsys = udev_device_get_subsystem(scsiDev);
        if (subsys != nullptr && strncmp(subsys, "scsi", 4) == 0) {
            break;
        }
    }
    if (scsiDev == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "get device{%s} scsi parent fail.\n", VX_ESC(node->devNum));
        return MPI_RET_FAIL;
    }
    // Comes before the address so that devInfo reads "VENDOR PRODUCT " first, and an unsupported
    // array is dropped before its name is parsed.
    if (UDEV_ScsiCheckUdevDevIsSupport(scsiDev, node) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    const char *name = udev_device_get_sysname(scsiDev);
    if (name == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "get device{%s} path fail.\n", VX_ESC(node->devNum));
        return MPI_RET_FAIL;
    }
    int h = 0;
    int c = 0;
    int t = 0;
    int l = 0;
    // "2:0:3:1" gives host 2, channel 0, target 3, lun 1. %i would read a leading 0 as octal, but
    // the kernel writes these numbers without padding.
    if (sscanf_s(name, "%i:%i:%i:%i", &h, &c, &t, &l) != 4) {
        UDEV_LOG(KLS_LOG_ERROR, "device{%s} path{%s} analysis h:c:t:l fail.\n", VX_ESC(node->devNum),
                 VX_ESC(name));
        return MPI_RET_FAIL;
    }
    node->host = static_cast<uint32_t>(h);
    node->channel = static_cast<uint32_t>(c);
    node->target = static_cast<uint32_t>(t);
    node->lun = static_cast<uint32_t>(l);
    UDEV_LOG(KLS_LOG_DEBUG, "get device{%s} h:c:t:l{%d:%d:%d:%d}.\n", VX_ESC(node->devNum), h, c, t,
             l);
    if (UDEV_AppendDevInfo(node, "%d:%d:%d:%d", h, c, t, l) != 0) {
        UDEV_LOG(KLS_LOG_ERROR, "sprintf_s HCTL to devinfo failed for scsi{%s}.\n", VX_ESC(name));
        return MPI_RET_FAIL;
    }
    // Has to follow the address fields, which its debug line prints. It returns nothing, so an
    // unknown transport does not refuse the disk.
    UDEV_ScsiInitEventNodeTgtInfo(dev, node);
    return MPI_RET_OK;
}

MPI_RESULT_E UDEV_ScsiInitAddEventNodeInfo(struct udev_device *dev, UdevEventNode *node)
{
    UDEV_CHECK_RET(dev != nullptr, MPI_RET_FAIL);
    UDEV_CHECK_RET(node != nullptr, MPI_RET_FAIL);
    if (UDEV_ScsiInitEventNodeInfo(dev, node) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    return UDEV_SetEventAction(node, "add") == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

void UDEV_ScsiHandleAddFinish(UdevEventNode *node)
{
    UDEV_CHECK_VOID(node != nullptr);
    // The second call is made whatever the first one achieved.
    UDEV_SetHbaTimeOut(node);
    UDEV_SetScsiDeviceTimeOut(node);
}
