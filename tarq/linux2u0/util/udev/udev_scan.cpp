// The start reconciliation, on the main thread while the workers already run. Its add nodes are
// completed here exactly as the handling thread completes a udev add event, so the handling
// thread sends them as they are.
#include "udev_scan.h"

#include <cstdlib>
#include <cstring>

#include "udev_event_queue.h"
#include "udev_log.h"
#include "util_bounded.h"
#include "util_misc_ioctl.h"
#include "util_udev.h"
#include "vx_escape.h"

namespace {

// Compares the disks udev lists with the devices the base module holds and queues the difference
// as one list. UDEV_Scan empties g_udevScanList; the udev walk then appends add nodes through
// UDEV_HandBlockDevice and UDEV_DispatchEvent, and UDEV_GetDev appends remove nodes for held
// devices without an entry. The walk has to come first: against an empty list every held device
// would look gone. The handlers reach the list as a global and no lock is taken here, so only one
// thread may scan.
UdevEventNode g_udevScanList = {&g_udevScanList, &g_udevScanList, 0, 0, nullptr, {0}, {0}, 0, 0, 0,
                                0, 0, 0, 0, {0}};

}  // namespace

// The length is only tested for zero; the copies are bounded by the node's own buffers, and text
// that does not fit frees the node and gives NULL. The caller owns the returned node.
UdevEventNode *UDEV_GetEventNodeByDevNum(const char *devNum, size_t length, const char *action)
{
    UDEV_CHECK_RET(devNum != nullptr && length != 0 && action != nullptr, nullptr);
    UdevEventNode *node = UDEV_AllocEventNode();
    if (node == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "malloc failed.");
        return nullptr;
    }
    if (sprintf_s(node->action, sizeof(node->action), "%s", action) == -1 ||
        sprintf_s(node->devNum, sizeof(node->devNum), "%s", devNum) == -1) {
        UDEV_DeleteEventNode(node);
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "sprintf_s failed.");
        return nullptr;
    }
    return node;
}

// The head carries no device and is never compared, so an empty list gives NULL. The match is on
// the exact text.
UdevEventNode *UDEV_InquiryScanNode(const char *devNum, UdevEventNode *head)
{
    UDEV_CHECK_RET(devNum != nullptr && head != nullptr, nullptr);
    for (UdevEventNode *pos = head->next; pos != head; pos = pos->next) {
        if (strcmp(pos->devNum, devNum) == 0) {
            return pos;
        }
    }
    return nullptr;
}

void UDEV_SplitHanleDeviceNumber(char *devices)
{
    UDEV_CHECK_VOID(devices != nullptr);
    if (devices[0] == '\0') {
        return;
    }
    char *context = nullptr;
    for (char *token = strtok_s(devices, " ", &context); token != nullptr;
         token = strtok_s(nullptr, " ", &context)) {
        // With "A B C" listed and B in the scan list, A and C get remove nodes. The search also
        // sees remove nodes just added, so a number listed twice is removed once.
        if (UDEV_InquiryScanNode(token, &g_udevScanList) != nullptr) {
            continue;  /* present and taken over */
        }
        UdevEventNode *node = UDEV_GetEventNodeByDevNum(token, strlen(token) + 1, "remove");
        if (node == nullptr) {
            UDEV_LOG(KLS_LOG_ERROR, "get node failed for remove %s.\n", VX_ESC(token));
            // Skips this device only; the rest of the list is still handled.
            continue;
        }
        UDEV_ListAddTail(node, &g_udevScanList);
    }
}

bool UDEV_GetDev(void)
{
    char *devices = INTF_UTIL_MiscIoctlGet();
    // NULL is a failed read, while an empty text is a valid answer that adds no remove nodes.
    if (devices == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s.\n", "ioctl inquiry failed");
        return false;
    }
    UDEV_SplitHanleDeviceNumber(devices);
    // The nodes hold their own copies of the numbers, so the text can go.
    free(devices);
    return true;
}

bool UDEV_DispatchEvent(struct udev_device *dev)
{
    UdevEventNode *node = UDEV_AllocEventNode();
    if (node == nullptr) {
        UDEV_LOG(KLS_LOG_WARN, "%s\n", "get event node by udev device failed.");
        return false;
    }
    /* The node takes no reference to the device: the walk releases it after the handler. */
    if (UDEV_InitEventNodeBasicInfo(dev, node) == MPI_RET_OK &&
        UDEV_InitAddEventNode(dev, node) == MPI_RET_OK) {
        // From here the list owns the node.
        UDEV_ListAddTail(node, &g_udevScanList);
        return true;
    }
    // A refused disk leaves no entry, so if the base module holds it, UDEV_SplitHanleDeviceNumber
    // will queue its removal.
    UDEV_DeleteEventNode(node);
    return false;
}

void UDEV_HandBlockDevice(const char *devPath, struct udev_device *dev)
{
    if (devPath == nullptr || dev == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "get device and devPath{%s} fail.\n",
                 VX_ESC(devPath != nullptr ? devPath : "(null)"));
        return;
    }
    const char *type = udev_device_get_devtype(dev);
    if (type == nullptr || strcmp(type, "disk") != 0) {
        UDEV_LOG(KLS_LOG_WARN, "the device type{%s} of {%s} is not suppurted.\n",
                 VX_ESC(type != nullptr ? type : "(null)"), VX_ESC(devPath));
        return;
    }
    // A refusal is only logged, so one disk does not end the walk.
    if (!UDEV_DispatchEvent(dev)) {
        UDEV_LOG(KLS_LOG_DEBUG, "dispatch device failed devPath:%s.\n", VX_ESC(devPath));
    }
}

// The head is only checked for NULL: the handlers append to g_udevScanList, so pass that list. On
// failure, nodes already added stay for the caller to delete.
bool UDEV_UpdatePhyDev(UdevEventNode *head)
{
    UDEV_CHECK_RET(head != nullptr, false);
    if (INTF_UTIL_UdevGetDevice("block", UDEV_HandBlockDevice) != MPI_RET_OK) {
        UDEV_LOG(KLS_LOG_ERROR, "%s.\n", "scanning udev failed");
        return false;
    }
    if (!UDEV_GetDev()) {
        UDEV_LOG(KLS_LOG_ERROR, "%s.\n", "get devices from kernel failed");
        return false;
    }
    return true;
}

bool UDEV_Scan(void)
{
    UDEV_ListInit(&g_udevScanList);
    if (UDEV_UpdatePhyDev(&g_udevScanList)) {
        UDEV_QueueEventList(&g_udevScanList);
        return true;
    }
    UDEV_LOG(KLS_LOG_ERROR, "%s.\n", "Update physical device failed");
    // Drops the add nodes of a half-finished scan, so either the whole difference is queued or
    // none of it.
    UDEV_DeleteEventList(&g_udevScanList);
    return false;
}
