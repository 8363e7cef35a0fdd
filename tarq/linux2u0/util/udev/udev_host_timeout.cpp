// Host timeouts through sysfs: the devices are looked up on the handling thread's udev context,
// compared with the configured value and written only when they differ.
#include "udev_host_timeout.h"

#include <cstring>

#include "udev_log.h"
#include "udev_protocol.h"
#include "util_bounded.h"
#include "util_host_timeout.h"
#include "vx_escape.h"

namespace {

/* The device of that subsystem and name on the handling thread's context, or NULL. */
struct udev_device *FindDevice(const char *subsys, const char *name)
{
    if (g_udevHandleContext == nullptr) {
        // The context exists between UDEV_ProtocolInitHandle and UDEV_ProtocolReleaseHandle.
        // Outside that span the result is NULL, which the setters below treat like a device that
        // was not found.
        return nullptr;
    }
    // The device comes with a reference of its own, which the caller has to drop with
    // udev_device_unref.
    return udev_device_new_from_subsystem_sysname(g_udevHandleContext, subsys, name);
}

/* The configured value as text, offering 16 of the buffer's 17 bytes. */
bool ConfigValue(const char *attr, char (&value)[UDEV_TMO_VALUE_LEN])
{
    (void)memset_s(value, sizeof(value), 0, sizeof(value));
    // The byte held back stays zero from the clearing above, so a value of 16 characters is still
    // terminated.
    return UDEV_GetVxLinuxCfgValue(attr, value, UDEV_TMO_VALUE_LEN - 1) == MPI_RET_OK;
}

}  // namespace

// Reads, compares, then writes. The comparison is on text, so a configured "030" against a current
// "30" counts as different and is written. An attribute that cannot be read is a failure and no
// write is tried.
MPI_RESULT_E UDEV_SetUdevDeviceAttrVal(struct udev_device *dev, const char *name,
                                       const char *value)
{
    UDEV_CHECK_RET(dev != nullptr && name != nullptr && value != nullptr, MPI_RET_FAIL);
    // libudev strips the trailing newline of a sysfs value, so it compares directly with the
    // configured text. The string belongs to dev and must not be freed.
    const char *current = udev_device_get_sysattr_value(dev, name);
    if (current == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "get udev device's attr{%s} to val{%s} fail.\n", VX_ESC(name),
                 VX_ESC(value));
        return MPI_RET_FAIL;
    }
    if (strcmp(current, value) == 0) {
        UDEV_LOG(KLS_LOG_DEBUG, "get udev device's attr{%s} also is val{%s}.\n", VX_ESC(name),
                 VX_ESC(value));
        return MPI_RET_OK;
    }
    // The old value is copied before the write, because setting the attribute replaces the value
    // libudev caches and current points to.
    char oldText[UDEV_TMO_TEXT_LEN] = {0};
    if (sprintf_s(oldText, sizeof(oldText), "%s", current) == -1) {
        UDEV_LOG(KLS_LOG_ERROR, "sprintf_s value{%s}.\n", VX_ESC(current));
        // The old text is needed only for the log, so a failed copy leaves it empty and the write
        // goes on. A failed copy of the new text below ends the call instead.
        oldText[0] = '\0';
    }
    char newText[UDEV_TMO_TEXT_LEN] = {0};
    if (sprintf_s(newText, sizeof(newText), "%s", value) == -1) {
        UDEV_LOG(KLS_LOG_ERROR, "sprintf_s value{%s} fail.\n", VX_ESC(value));
        return MPI_RET_FAIL;
    }
    int ret = udev_device_set_sysattr_value(dev, name, newText);
    // A failure is a negative errno; the sign is turned for the log, so -22 appears as error{22}.
    if (ret < 0) {
        UDEV_LOG(KLS_LOG_ERROR, "set udev device's attr{%s} val{%s to %s} fail. error{%d}\n",
                 VX_ESC(name), VX_ESC(oldText), VX_ESC(newText), -ret);
        return MPI_RET_FAIL;
    }
    UDEV_LOG(KLS_LOG_INFO, "set udev device's attr{%s} val{%s to %s} success.\n", VX_ESC(name),
             VX_ESC(oldText), VX_ESC(newText));
    return MPI_RET_OK;
}

// The port name is built from host, channel and transportId: host 3, channel 0 and transportId 7
// give "rport-3:0-7". An unknown transportId of -1 gives a name that matches no port, so the
// lookup ends the call.
void UDEV_SetFcRportTimeOut(UdevEventNode *node)
{
    UDEV_CHECK_VOID(node != nullptr);
    char port[UDEV_TMO_TEXT_LEN] = {0};
    if (sprintf_s(port, sizeof(port), "rport-%d:%d-%d", static_cast<int>(node->host),
                  static_cast<int>(node->channel), node->transportId) == -1) {
        return;
    }
    struct udev_device *dev = FindDevice("fc_remote_ports", port);
    if (dev == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "device{%s} port{%s} get udev device fail.\n", VX_ESC(node->devNum),
                 VX_ESC(port));
        return;
    }
    char value[UDEV_TMO_VALUE_LEN];
    /* The loss timeout first: the kernel refuses a fast-fail timeout above it. */
    if (ConfigValue("dev_loss_tmo", value)) {
        // The fast-fail timeout depends on this step: it is skipped when the loss timeout is not
        // configured or could not be set. A loss timeout that already matches counts as set.
        if (UDEV_SetUdevDeviceAttrVal(dev, "dev_loss_tmo", value) != MPI_RET_OK) {
            UDEV_LOG(KLS_LOG_ERROR, "device{%s} set rport{%s} dev_loss_tmo fail.\n",
                     VX_ESC(node->devNum), VX_ESC(port));
        } else if (ConfigValue("fast_io_fail_tmo", value) &&
                   UDEV_SetUdevDeviceAttrVal(dev, "fast_io_fail_tmo", value) != MPI_RET_OK) {
            UDEV_LOG(KLS_LOG_ERROR, "device{%s} set rport{%s} fast_io_fail_tmo fail.\n",
                     VX_ESC(node->devNum), VX_ESC(port));
        }
    }
    (void)udev_device_unref(dev);
}

// The session number alone names the device: transportId 4 gives "session4". Host and channel play
// no part.
void UDEV_SetIscsiSessionTimeOut(UdevEventNode *node)
{
    UDEV_CHECK_VOID(node != nullptr);
    char session[UDEV_TMO_TEXT_LEN] = {0};
    if (sprintf_s(session, sizeof(session), "session%d", node->transportId) == -1) {
        return;
    }
    struct udev_device *dev = FindDevice("iscsi_session", session);
    if (dev == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "dev{%s} get session{%s} udev device fail.\n", VX_ESC(node->devNum),
                 VX_ESC(session));
        return;
    }
    char value[UDEV_TMO_VALUE_LEN];
    if (ConfigValue("recovery_tmo", value) &&
        UDEV_SetUdevDeviceAttrVal(dev, "recovery_tmo", value) != MPI_RET_OK) {
        // Reached only when a value was configured and could not be set; a missing setting passes
        // silently.
        UDEV_LOG(KLS_LOG_ERROR, "dev{%s} set session{%s} recovery_tmo fail.\n",
                 VX_ESC(node->devNum), VX_ESC(session));
    }
    (void)udev_device_unref(dev);
}

void UDEV_SetHbaTimeOut(UdevEventNode *node)
{
    UDEV_CHECK_VOID(node != nullptr);
    // Other transports, UDEV_TRANSPORT_NONE among them, have no timeout at this level and are left
    // as they are.
    if (node->transport == UDEV_TRANSPORT_FC) {
        UDEV_SetFcRportTimeOut(node);
    } else if (node->transport == UDEV_TRANSPORT_ISCSI) {
        UDEV_SetIscsiSessionTimeOut(node);
    }
}

void UDEV_SetScsiDeviceTimeOut(UdevEventNode *node)
{
    UDEV_CHECK_VOID(node != nullptr);
    // Four numbers of up to 11 characters, three colons and the terminator need 48 bytes, more
    // than UDEV_TMO_TEXT_LEN, hence the doubled size.
    char hctl[UDEV_TMO_TEXT_LEN * 2] = {0};
    if (sprintf_s(hctl, sizeof(hctl), "%d:%d:%d:%d", static_cast<int>(node->host),
                  static_cast<int>(node->channel), static_cast<int>(node->target),
                  static_cast<int>(node->lun)) == -1) {
        return;
    }
    struct udev_device *dev = FindDevice("scsi", hctl);
    if (dev == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "device{%s,%s} get udev device fail.\n", VX_ESC(node->devNum),
                 VX_ESC(hctl));
        return;
    }
    // The setting is called scsi_timeout in the configuration but plain timeout in sysfs, so the
    // two names below differ on purpose.
    char value[UDEV_TMO_VALUE_LEN];
    if (ConfigValue("scsi_timeout", value) &&
        UDEV_SetUdevDeviceAttrVal(dev, "timeout", value) != MPI_RET_OK) {
        UDEV_LOG(KLS_LOG_ERROR, "device{%s,%s} set timeout fail.\n", VX_ESC(node->devNum),
                 VX_ESC(hctl));
    }
    (void)udev_device_unref(dev);
}
