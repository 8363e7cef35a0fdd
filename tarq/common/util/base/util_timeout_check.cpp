// Timeout check: for every SCSI block device the driver has taken over, the device timeout and
// the FC remote port's or iSCSI session's timeouts must equal the host timeout file's values.
#include "util_host_check.h"

#include <stdlib.h>
#include <string.h>

#include "util_bounded.h"
#include "util_host_timeout.h"
#include "util_host_devices.h"
#include "util_misc_ioctl.h"
#include "vx_escape.h"

// The configuration is set up before any device is looked at, then the udev context, the misc
// ioctl and the list of device numbers are obtained, each one needed by the check that follows.
// The first mismatch or failure found in the list becomes the result.
MPI_RESULT_E INTF_UIA_CheckSysConfig(void)
{
    if (UDEV_InitVxLinuxConfig() != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    struct udev *udev = UTIL_UdevNew();
    if (udev == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "create new udev is fail.");
        return MPI_RET_FAIL;
    }
    // From here on every early return has to give back what was already obtained: the udev
    // context, and after this step the misc ioctl as well.
    if (INTF_UTIL_MiscIoctlInit() != MPI_RET_OK) {
        (void)udev_unref(udev);
        return MPI_RET_FAIL;
    }
    // The string is this function's to free. The check below cuts it up in place, so it can't be
    // read as a whole list afterwards. A null list is a failure, while an empty one passes, having
    // no entries to check.
    char *devNums = INTF_UTIL_MiscIoctlGet();
    if (devNums == nullptr) {
        INTF_UTIL_MiscIoctlFini();
        (void)udev_unref(udev);
        return MPI_RET_FAIL;
    }
    const MPI_RESULT_E ret = UIA_CheckSysConfigByDevNumList(udev, devNums);
    // A failed check is only logged here, because the list, the ioctl and the context must still
    // be released before the result goes back.
    if (ret != MPI_RET_OK) {
        UIA_LOG(KLS_LOG_ERROR, "check system config to splite handle device numbers with ret{%d}.",
                ret);
    }
    free(devNums);
    INTF_UTIL_MiscIoctlFini();
    (void)udev_unref(udev);
    return ret;
}

// Splits the list at blanks and checks each number in turn: "8:0 8:16" gives "8:0", then "8:16".
// strtok_s writes terminators into devNums, so the caller must pass a writable string.
MPI_RESULT_E UIA_CheckSysConfigByDevNumList(struct udev *udev, char *devNums)
{
    if (devNums == nullptr) {
        return MPI_RET_FAIL;
    }
    char *context = nullptr;
    for (char *entry = strtok_s(devNums, " ", &context); entry != nullptr;
         entry = strtok_s(nullptr, " ", &context)) {
        const MPI_RESULT_E ret = UIA_CheckSysConfigByDevNumer(udev, entry);
        // The first device that isn't in order ends the walk, so devices after it are neither
        // checked nor logged.
        if (ret != MPI_RET_OK) {
            return ret;
        }
    }
    return MPI_RET_OK;
}

// For "8:16" the path is /sys/dev/block/8:16, which the kernel links to the disk with that major
// and minor number. The device made here is released on the single exit below, so later steps set
// ret instead of returning.
MPI_RESULT_E UIA_CheckSysConfigByDevNumer(struct udev *udev, const char *devNum)
{
    /* A sys path for libudev: under a test bed the mock /sys answers it, so it is not put under
     * the root prefix. */
    char path[UIA_SYS_PATH_LEN] = {0};
    if (sprintf_s(path, sizeof(path), "/sys/dev/block/%s", devNum) == -1) {
        UIA_LOG(KLS_LOG_ERROR, "sprintf_s device{%s} rport fail.", VX_ESC(devNum));
        return MPI_RET_FAIL;
    }
    struct udev_device *dev = udev_device_new_from_syspath(udev, path);
    if (dev == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "device{%s} get blk udev device fail.", VX_ESC(path));
        return MPI_RET_NOT_FOUND;
    }
    MPI_RESULT_E ret = MPI_RET_OK;
    // The name belongs to dev and is valid only until dev is released.
    const char *name = udev_device_get_sysname(dev);
    if (name == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "device{%s} name is null.", VX_ESC(devNum));
        ret = MPI_RET_NOT_FOUND;
    } else if (strncmp(name, "nvme", 4) != 0) {
        // NVMe disks skip both checks and keep MPI_RET_OK. For the others the transport timeouts
        // are compared only once the device timeout matches.
        ret = UIA_CheckCfgTimeoutByBlkudev(dev, devNum);
        if (ret == MPI_RET_OK) {
            ret = UIA_CheckHbaCfgByBlkudev(udev, dev, devNum);
        }
    }
    (void)udev_device_unref(dev);
    return ret;
}

// The file's key is "scsi_timeout" but the sysfs attribute is "timeout", so the shared
// UIA_CheckCfgWthVxAndSys, which uses one name for both, doesn't fit here.
MPI_RESULT_E UIA_CheckCfgTimeoutByBlkudev(struct udev_device *dev, const char *devText)
{
    char want[UIA_CFG_VALUE_LEN] = {0};
    if (UDEV_GetVxLinuxCfgValue("scsi_timeout", want, sizeof(want)) != MPI_RET_OK) {
        return MPI_RET_NOT_FOUND;
    }
    // With no devtype given, the nearest ancestor in the scsi subsystem is taken. libudev ties a
    // parent to its child, so it must not be released here.
    struct udev_device *scsi = udev_device_get_parent_with_subsystem_devtype(dev, "scsi", nullptr);
    if (scsi == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "get blk{%s} device scsi parent fail.", VX_ESC(devText));
        return MPI_RET_NOT_FOUND;
    }
    const char *have = udev_device_get_sysattr_value(scsi, "timeout");
    if (have == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "get udev device{%s}'s attr{timeout} fail.", VX_ESC(devText));
        return MPI_RET_FAIL;
    }
    // The values are compared as text, not as numbers: "30" matches "30", but "030" would not.
    if (strcmp(have, want) != 0) {
        UIA_LOG(KLS_LOG_ERROR, "device{%s} timeout{%s,%s} is not match.", VX_ESC(devText),
                VX_ESC(have), VX_ESC(want));
        return MPI_RET_WRONG_STATE;
    }
    return MPI_RET_OK;
}

// MPI_RET_NOT_SUPPORT from the remote port check means that no port device was obtained, and only
// then is an iSCSI session tried. A mismatch on a remote port is final. A device with neither
// yields MPI_RET_NOT_SUPPORT, which the list walk treats like any other failure.
MPI_RESULT_E UIA_CheckHbaCfgByBlkudev(struct udev *udev, struct udev_device *dev,
                                      const char *devText)
{
    const MPI_RESULT_E ret = UIA_CheckRportCfgByBlkudev(udev, dev, devText);
    if (ret != MPI_RET_NOT_SUPPORT) {
        return ret;
    }
    return UIA_CheckSessionCfgByBlkudev(udev, dev, devText);
}

MPI_RESULT_E UIA_CheckRportCfgByBlkudev(struct udev *udev, struct udev_device *dev,
                                        const char *devText)
{
    // Unlike the parents, this device comes with a reference of its own, released below after both
    // attributes are compared.
    struct udev_device *rport = UIA_GetRportudevByBlkudev(udev, dev, devText);
    if (rport == nullptr) {
        return MPI_RET_NOT_SUPPORT;
    }
    MPI_RESULT_E ret = UIA_CheckCfgWthVxAndSys(rport, "dev_loss_tmo", devText);
    if (ret == MPI_RET_OK) {
        ret = UIA_CheckCfgWthVxAndSys(rport, "fast_io_fail_tmo", devText);
    }
    (void)udev_device_unref(rport);
    return ret;
}

MPI_RESULT_E UIA_CheckSessionCfgByBlkudev(struct udev *udev, struct udev_device *dev,
                                          const char *devText)
{
    struct udev_device *session = UIA_GetSessionudevByBlkudev(udev, dev, devText);
    if (session == nullptr) {
        return MPI_RET_NOT_SUPPORT;
    }
    const MPI_RESULT_E ret = UIA_CheckCfgWthVxAndSys(session, "recovery_tmo", devText);
    (void)udev_device_unref(session);
    return ret;
}

// Looks at the direct parent of the SCSI target. The caller must release the device returned;
// target and parent are borrowed from dev.
struct udev_device *UIA_GetRportudevByBlkudev(struct udev *udev, struct udev_device *dev,
                                              const char *devText)
{
    struct udev_device *target =
        udev_device_get_parent_with_subsystem_devtype(dev, "scsi", "scsi_target");
    if (target == nullptr) {
        UIA_LOG(KLS_LOG_WARN, "get device{%s} scsi target fail.", VX_ESC(devText));
        return nullptr;
    }
    struct udev_device *parent = udev_device_get_parent(target);
    const char *name = (parent != nullptr) ? udev_device_get_sysname(parent) : nullptr;
    int host = 0;
    int channel = 0;
    int id = 0;
    // "rport-3:0-1" fills all three numbers and is accepted; "session1" or "host3" fills none and
    // returns null without a log line, since that is normal for a disk that isn't on Fibre
    // Channel. Only the count of numbers matters.
    if (name == nullptr || sscanf_s(name, "rport-%d:%d-%d", &host, &channel, &id) != 3) {
        return nullptr;
    }
    // The timeouts are attributes of the fc_remote_ports class device, not of the parent found
    // above, so the same name is looked up again in that class.
    struct udev_device *rport = udev_device_new_from_subsystem_sysname(udev, "fc_remote_ports", name);
    if (rport == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "device{%s} port{%s} get udev device fail.", VX_ESC(devText),
                VX_ESC(name));
    }
    return rport;
}

// Climbs from the disk itself towards the root until a name such as "session1" turns up. The
// caller must release the device returned, but the ancestors visited are borrowed.
struct udev_device *UIA_GetSessionudevByBlkudev(struct udev *udev, struct udev_device *dev,
                                                const char *devText)
{
    const char *name = nullptr;
    for (struct udev_device *cur = dev; cur != nullptr; cur = udev_device_get_parent(cur)) {
        const char *sysname = udev_device_get_sysname(cur);
        int number = 0;
        if (sysname != nullptr && sscanf_s(sysname, "session%d", &number) == 1) {
            name = sysname;
            break;
        }
    }
    if (name == nullptr) {
        return nullptr;
    }
    // As with remote ports, recovery_tmo is read from the class device of the same name.
    struct udev_device *session = udev_device_new_from_subsystem_sysname(udev, "iscsi_session", name);
    if (session == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "dev{%s} get session{%s} udev device fail.", VX_ESC(devText),
                VX_ESC(name));
    }
    return session;
}

// One name serves as both the key in the timeout file and the sysfs attribute, so the two must be
// spelt alike. A value missing on either side gives MPI_RET_NOT_FOUND.
MPI_RESULT_E UIA_CheckCfgWthVxAndSys(struct udev_device *dev, const char *attr,
                                     const char *devText)
{
    char want[UIA_CFG_VALUE_LEN] = {0};
    if (UDEV_GetVxLinuxCfgValue(attr, want, sizeof(want)) != MPI_RET_OK) {
        return MPI_RET_NOT_FOUND;
    }
    const char *have = udev_device_get_sysattr_value(dev, attr);
    if (have == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "get udev device{%s}'s attr{%s} fail.", VX_ESC(devText), VX_ESC(attr));
        return MPI_RET_NOT_FOUND;
    }
    // Text comparison again: a fast_io_fail_tmo that reads "off" matches only "off" in the file.
    if (strcmp(have, want) != 0) {
        UIA_LOG(KLS_LOG_ERROR, "device{%s} attr{%s} val{%s,%s} is not match.", VX_ESC(devText),
                VX_ESC(attr), VX_ESC(have), VX_ESC(want));
        return MPI_RET_WRONG_STATE;
    }
    return MPI_RET_OK;
}
