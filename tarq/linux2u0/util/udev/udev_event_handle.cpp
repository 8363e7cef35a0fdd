// One pass of the handling thread over its work list: each node is completed from its udev
// device, filtered, merged with the other events of its device, and sent to the base module; a
// refused request waits in the list for its retry.
#include <cstring>
#include <strings.h>

#include "udev_activate_lvm.h"
#include "udev_event_queue.h"
#include "udev_log.h"
#include "udev_protocol.h"
#include "udev_sanboot.h"
#include "util_bounded.h"
#include "util_misc_ioctl.h"
#include "util_waits.h"
#include "vx_escape.h"

namespace {

bool ActionIs(const UdevEventNode *node, const char *action)
{
    return strcmp(node->action, action) == 0;
}

bool IsAddOrRemove(const UdevEventNode *node)
{
    return ActionIs(node, "add") || ActionIs(node, "remove");
}

/* The first other node of the list with the same device number whose action is not a change. */
UdevEventNode *FindSameEvent(UdevEventNode *head, UdevEventNode *node)
{
    for (UdevEventNode *pos = head->next; pos != head; pos = pos->next) {
        if (pos != node && !ActionIs(pos, "change") && strcmp(pos->devNum, node->devNum) == 0) {
            UDEV_LOG(KLS_LOG_INFO, "find same udev event %s.\n", VX_ESC(node->devNum));
            return pos;
        }
    }
    return nullptr;
}

/* A new add or remove for a device whose opposite action waits for its retry is the newer
 * state of that device: it replaces the waiting node instead of being dropped behind it. */
bool ReplacesWaiting(const UdevEventNode *node, const UdevEventNode *waiting)
{
    return waiting->retry == 1 && node->retry == 0 && IsAddOrRemove(node) &&
           IsAddOrRemove(waiting) && strcmp(node->action, waiting->action) != 0;
}

/* Merges the node with the other events of its device. False: the node is to be dropped.
 * next is moved on when the node it names is the one that goes. */
bool MergeEvent(UdevEventNode *node, UdevEventNode **next)
{
    for (;;) {
        UdevEventNode *same = FindSameEvent(&g_udevWorkList, node);
        if (same == nullptr) {
            return true;
        }
        if (!ReplacesWaiting(node, same)) {
            return false;
        }
        if (same == *next) {
            *next = same->next;
        }
        UDEV_DeleteEventNode(same);
    }
}

}  // namespace

bool UDEV_IsAddSuccess(int result)
{
    return result == MPI_RET_OK || result == MPI_RET_NOTHING_DONE || result == MPI_RET_ALREADY_EXIST;
}

bool UDEV_IsRemoveSuccess(int result)
{
    return result == MPI_RET_OK || result == MPI_RET_NOT_TAKEN_OVER || result == MPI_RET_NOT_FOUND;
}

MPI_RESULT_E UDEV_InitDevt(struct udev_device *dev, UdevEventNode *node)
{
    UDEV_CHECK_RET(dev != nullptr && node != nullptr, MPI_RET_FAIL);
    const char *major = udev_device_get_property_value(dev, "MAJOR");
    if (major == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "get device major fail.");
        return MPI_RET_FAIL;
    }
    const char *minor = udev_device_get_property_value(dev, "MINOR");
    if (minor == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "get device minor fail.");
        return MPI_RET_FAIL;
    }
    if (sprintf_s(node->devNum, sizeof(node->devNum), "%s:%s", major, minor) == -1) {
        UDEV_LOG(KLS_LOG_ERROR, "sprintf_s device num{%s:%s} failed.\n", VX_ESC(major),
                 VX_ESC(minor));
        return MPI_RET_FAIL;
    }
    if (sprintf_s(node->devInfo, sizeof(node->devInfo), "%s:%s ", major, minor) == -1) {
        UDEV_LOG(KLS_LOG_ERROR, "sprintf_s device num{%s:%s} of devinfo failed.\n", VX_ESC(major),
                 VX_ESC(minor));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E UDEV_InitEventNodeBasicInfo(struct udev_device *dev, UdevEventNode *node)
{
    if (UDEV_InitDevt(dev, node) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    return UDEV_ProtocolInit(dev, node) == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

bool UDEV_FilterDeviceByWwn(const char *wwn)
{
    const char *boot = g_udevSanbootParam.bootLunWwn;
    if (wwn == nullptr || boot[0] == '\0') {
        return true;
    }
    /* The argument may carry "0x", the device gives the digits alone; the case of the
     * hexadecimal digits carries no meaning. */
    if (strcasecmp(UDEV_BootLunWwnDigits(), wwn) == 0) {
        return true;
    }
    UDEV_LOG(KLS_LOG_INFO,
             "specific the device of wwn{%s} to take over, but current wwn {%s} to filter.\n",
             VX_ESC(boot), VX_ESC(wwn));
    return false;
}

MPI_RESULT_E UDEV_InitAddEventNode(struct udev_device *dev, UdevEventNode *node)
{
    UDEV_CHECK_RET(dev != nullptr && node != nullptr, MPI_RET_FAIL);
    const char *wwn = UDEV_ProtocolGetWwnByDevice(node->protocol, dev);
    if (wwn != nullptr && !UDEV_FilterDeviceByWwn(wwn)) {
        return MPI_RET_FAIL;
    }
    return UDEV_ProtocolInitAddEventNode(node->protocol, dev, node);
}

MPI_RESULT_E UDEV_InitRemoveEventNode(UdevEventNode *node)
{
    UDEV_CHECK_RET(node != nullptr, MPI_RET_FAIL);
    return UDEV_SetEventAction(node, "remove");
}

MPI_RESULT_E UDEV_InitChangeEventNode(UdevEventNode *node)
{
    UDEV_CHECK_RET(node != nullptr && node->udevDev != nullptr, MPI_RET_FAIL);
    const char *name = UDEV_GetSysname(node->udevDev);
    if (name == nullptr) {
        return MPI_RET_FAIL;
    }
    if (strncmp(name, "sd", 2) != 0 && strncmp(name, "nvme", 4) != 0) {
        UDEV_LOG(KLS_LOG_DEBUG, "filter change event{%s}.\n", VX_ESC(node->devNum));
        return MPI_RET_FAIL;
    }
    return UDEV_SetEventAction(node, "change");
}

MPI_RESULT_E UDEV_EnrichAndFilterEventNode(UdevEventNode *node)
{
    UDEV_CHECK_RET(node != nullptr, MPI_RET_FAIL);
    /* A node waiting for its retry, or one the start reconciliation prepared, is complete. */
    if (node->retry == 1 || node->udevDev == nullptr) {
        return MPI_RET_OK;
    }
    if (UDEV_InitEventNodeBasicInfo(node->udevDev, node) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    const char *action = udev_device_get_action(node->udevDev);
    if (action == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "get udev action fail.");
        return MPI_RET_FAIL;
    }
    if (strcmp(action, "add") == 0) {
        return UDEV_InitAddEventNode(node->udevDev, node);
    }
    if (strcmp(action, "remove") == 0) {
        return UDEV_InitRemoveEventNode(node);
    }
    if (strcmp(action, "change") == 0) {
        return UDEV_InitChangeEventNode(node);
    }
    UDEV_LOG(KLS_LOG_WARN, "udev action{%s} is not support.\n", VX_ESC(action));
    return MPI_RET_FAIL;
}

bool UDEV_FindUdevEvent(UdevEventNode *head, UdevEventNode *node)
{
    UDEV_CHECK_RET(head != nullptr && node != nullptr, false);
    return FindSameEvent(head, node) != nullptr;
}

bool UDEV_CheckEventRetry(UdevEventNode *node)
{
    UDEV_CHECK_RET(node != nullptr, false);
    if (node->retry != 1) {
        return false;
    }
    /* Unsigned: a clock set back before the failure makes the node due at once. */
    const uint64_t elapsed = static_cast<uint64_t>(UTIL_GetCurrentTime() - node->retryTime);
    const uint64_t waitSec = (static_cast<uint64_t>(UTIL_WaitMs(UTIL_WAIT_UDEV_RETRY)) + 999) / 1000;
    return elapsed < waitSec;
}

bool UDEV_DispatchEventNode(UdevEventNode *node)
{
    UDEV_CHECK_RET(node != nullptr, true);
    if (ActionIs(node, "add")) {
        int result = INTF_UTIL_MiscIoctlAdd(node->devInfo);
        if (result == MPI_RET_OK || result == MPI_RET_ALREADY_EXIST) {
            UDEV_ProtocolHandleAddFinish(node->protocol, node);
        }
        return UDEV_IsAddSuccess(result);
    }
    if (ActionIs(node, "remove")) {
        return UDEV_IsRemoveSuccess(INTF_UTIL_MiscIoctlRemove(node->devNum));
    }
    if (ActionIs(node, "change")) {
        return UDEV_IsRemoveSuccess(INTF_UTIL_MiscIoctlChange(node->devNum));
    }
    UDEV_LOG(KLS_LOG_INFO, "input node action{%s} not support.\n", VX_ESC(node->action));
    return true;
}

void UDEV_HandleEvent(void)
{
    UdevEventNode *node = g_udevWorkList.next;
    while (node != &g_udevWorkList) {
        UdevEventNode *next = node->next;
        if (UDEV_IsVlunAddEvent(node)) {
            UDEV_LOG(KLS_LOG_DEBUG, "%s.\n", "run activate lvm command");
            UDEV_RequestActivateLvm();
        }
        if (UDEV_EnrichAndFilterEventNode(node) != MPI_RET_OK || !MergeEvent(node, &next)) {
            UDEV_DeleteEventNode(node);
        } else if (UDEV_CheckEventRetry(node)) {
            /* still waiting */
        } else if (UDEV_DispatchEventNode(node)) {
            UDEV_DeleteEventNode(node);
        } else {
            node->retry = 1;
            node->retryTime = UTIL_GetCurrentTime();
            UDEV_LOG(KLS_LOG_INFO, "add retry udev event %s(%s).\n", VX_ESC(node->action),
                     VX_ESC(node->devNum));
        }
        node = next;
    }
}
