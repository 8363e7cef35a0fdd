// Protocol detection, the table of per-protocol operations and its dispatchers, the handling
// thread's udev context and the devInfo append shared by the description steps.
#include "udev_protocol.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "udev_log.h"
#include "util_bounded.h"
#include "util_host_devices.h"
#include "util_rule_reader.h"
#include "vx_escape.h"

namespace {

/* SCSI disks are not handled: their slot stays empty, so the SCSI set is never reached. */
const UdevProtocolOps g_udevScsiOps = {nullptr, nullptr, nullptr};
const UdevProtocolOps g_udevNvmeOps = {UDEV_NvmeGetWwnByDevice, UDEV_NvmeInitAddEventNodeInfo,
                                       UDEV_NvmeHandleAddFinish};

}  // namespace

// Indexed by UDEV_PROTOCOL_*, so the order must follow those numbers: SCSI at 0, NVMe at 1.
const UdevProtocolOps *const g_udevProtocolOps[UDEV_PROTOCOL_COUNT] = {&g_udevScsiOps,
                                                                      &g_udevNvmeOps};
// A libudev context must not be used by several threads at once, so the monitor thread creates its
// own instead of sharing this one.
struct udev *g_udevHandleContext = nullptr;

// Writes behind the text already there: with "259:0 " in devInfo it starts at offset 6 and has 122
// bytes left. Returns 0, or -1 when the new text does not fit.
int UDEV_AppendDevInfo(UdevEventNode *node, const char *fmt, ...)
{
    const size_t used = strnlen(node->devInfo, sizeof(node->devInfo));
    // With 127 characters used only the terminator's place remains. A field without a terminator
    // counts as 128 and is refused too.
    if (used + 1 >= sizeof(node->devInfo)) {
        return -1;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = vsprintf_s(node->devInfo + used, sizeof(node->devInfo) - used, fmt, ap);
    va_end(ap);
    return n == -1 ? -1 : 0;
}

// The name belongs to dev and is valid only as long as the device is held.
const char *UDEV_GetSysname(struct udev_device *dev)
{
    const char *name = udev_device_get_sysname(dev);
    if (name == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "get the device name of udev device failed.");
    }
    return name;
}

// The product is checked before anything is appended, so an unsupported one leaves devInfo as it
// was and has its own result, distinct from a failed append.
MPI_RESULT_E UDEV_AppendSupportedProduct(UdevEventNode *node, const char *vendor,
                                         const char *product)
{
    if (!UDEV_DeviceIsSupport(vendor, product)) {
        UDEV_LOG(KLS_LOG_ERROR, "check the vendor{%s} product{%s} is not support.\n",
                 VX_ESC(vendor), VX_ESC(product));
        return MPI_RET_NOT_SUPPORT;
    }
    return UDEV_AppendDevInfo(node, "%s %s ", vendor, product) == 0 ? MPI_RET_OK : MPI_RET_FAIL;
}

// Reads leading decimal digits, so "12abc" gives 12. A missing, non-numeric or out-of-range value
// gives 0, which the caller cannot tell from a real 0; "4294967295" gives 0, not -1.
int UDEV_SysattrAtoi(struct udev_device *dev, const char *name)
{
    const char *text = udev_device_get_sysattr_value(dev, name);
    if (text == nullptr) {
        return 0;
    }
    // strtol reports an overflow through errno but never clears it, so an old ERANGE would reject
    // a good value.
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
        return 0;
    }
    return static_cast<int>(v);
}

MPI_RESULT_E UDEV_ProtocolInit(struct udev_device *dev, UdevEventNode *node)
{
    UDEV_CHECK_RET(dev != nullptr, MPI_RET_FAIL);
    UDEV_CHECK_RET(node != nullptr, MPI_RET_FAIL);
    const char *name = UDEV_GetSysname(dev);
    if (name == nullptr) {
        return MPI_RET_FAIL;
    }
    // Only the first four characters count: "nvme0n1" passes, while "sda" is refused with the node
    // unchanged.
    if (strncmp(name, "nvme", 4) != 0) {
        UDEV_LOG(KLS_LOG_ERROR, "get the device name{%s} of udev device is not support.\n",
                 VX_ESC(name));
        return MPI_RET_FAIL;
    }
    node->protocol = UDEV_PROTOCOL_NVME;
    if (UDEV_AppendDevInfo(node, "%s ", "nvme") != 0) {
        UDEV_LOG(KLS_LOG_ERROR, "sprintf_s protocol{%s}  to devinfo fail.\n", "nvme");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

const char *UDEV_ProtocolGetWwnByDevice(int protocol, struct udev_device *dev)
{
    // The range test has to precede the table access, as protocol is used directly as the index.
    UDEV_CHECK_RET(protocol >= 0 && protocol < UDEV_PROTOCOL_COUNT, nullptr);
    auto fn = g_udevProtocolOps[protocol]->GetWwnByDevice;
    return fn != nullptr ? fn(dev) : nullptr;
}

MPI_RESULT_E UDEV_ProtocolInitAddEventNode(int protocol, struct udev_device *dev,
                                           UdevEventNode *node)
{
    UDEV_CHECK_RET(protocol >= 0 && protocol < UDEV_PROTOCOL_COUNT, MPI_RET_FAIL);
    auto fn = g_udevProtocolOps[protocol]->InitAddEventNode;
    // An empty slot is a failure here: without its add step the node cannot be completed.
    return fn != nullptr ? fn(dev, node) : MPI_RET_FAIL;
}

void UDEV_ProtocolHandleAddFinish(int protocol, UdevEventNode *node)
{
    UDEV_CHECK_VOID(protocol >= 0 && protocol < UDEV_PROTOCOL_COUNT);
    auto fn = g_udevProtocolOps[protocol]->HandleAddFinish;
    // The finishing step is optional, so an empty slot is skipped silently.
    if (fn != nullptr) {
        fn(node);
    }
}

bool UDEV_ProtocolInitHandle(void)
{
    // Overwrites the pointer without releasing it, so each successful call needs its
    // UDEV_ProtocolReleaseHandle before the next one.
    g_udevHandleContext = UTIL_UdevNew();
    if (g_udevHandleContext == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "udev handle create new udev failed.");
        return false;
    }
    return true;
}

void UDEV_ProtocolReleaseHandle(void)
{
    if (g_udevHandleContext != nullptr) {
        (void)udev_unref(g_udevHandleContext);
        // Cleared so that a second release does nothing and later lookups see that there is no
        // context.
        g_udevHandleContext = nullptr;
    }
}
