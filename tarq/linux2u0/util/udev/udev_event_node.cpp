// Event nodes: allocation with the unset identity fields, release with the udev device the node
// holds, and the moves of whole lists between heads.
#include "udev_event_node.h"

#include <cstdlib>
#include <cstring>

#include "udev_log.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Joins two neighbours in both directions. Lists are circular through their head, so no caller
// needs a null check at either end.
void Link(UdevEventNode *prev, UdevEventNode *next)
{
    prev->next = next;
    next->prev = prev;
}

}  // namespace

void UDEV_ListInit(UdevEventNode *head)
{
    head->next = head;
    head->prev = head;
}

bool UDEV_ListEmpty(const UdevEventNode *head)
{
    return head->next == head;
}

void UDEV_ListAddTail(UdevEventNode *node, UdevEventNode *head)
{
    // In an empty list this is the head itself, so the first node needs no special case.
    UdevEventNode *last = head->prev;
    Link(last, node);
    Link(node, head);
}

UdevEventNode *UDEV_AllocEventNode(void)
{
    auto *node = static_cast<UdevEventNode *>(malloc(sizeof(UdevEventNode)));
    if (node == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "failed malloc UdevEventNode");
        return nullptr;
    }
    (void)memset_s(node, sizeof(*node), 0, sizeof(*node));
    // Self-linked, so UDEV_DeleteEventNode can unlink a node that was never queued.
    UDEV_ListInit(node);
    node->retry = 0;
    node->retryTime = 0;
    node->udevDev = nullptr;
    // Zero is a valid host, channel, target or lun number, so the zero fill cannot stand for
    // unset.
    node->host = UDEV_HCTL_UNSET;
    node->channel = UDEV_HCTL_UNSET;
    node->target = UDEV_HCTL_UNSET;
    node->lun = UDEV_HCTL_UNSET;
    node->transport = UDEV_TRANSPORT_NONE;
    node->transportId = -1;
    node->protocol = UDEV_PROTOCOL_SCSI;
    return node;
}

// Drops the node's udev reference and frees it; a caller walking the list must fetch the next node
// first.
void UDEV_DeleteEventNode(UdevEventNode *node)
{
    UDEV_CHECK_VOID(node != nullptr);
    if (node->udevDev != nullptr) {
        (void)udev_device_unref(node->udevDev);
        node->udevDev = nullptr;
    }
    Link(node->prev, node->next);
    free(node);
}

void UDEV_DeleteEventList(UdevEventNode *head)
{
    if (head == nullptr) {
        return;
    }
    // Each deletion unlinks the first node, which ends the loop; the head is not freed.
    while (!UDEV_ListEmpty(head)) {
        UDEV_DeleteEventNode(head->next);
    }
}

void UDEV_ListSpliceTail(UdevEventNode *src, UdevEventNode *dst)
{
    if (UDEV_ListEmpty(src)) {
        return;
    }
    UdevEventNode *first = src->next;
    UdevEventNode *last = src->prev;
    // Must precede the next link, which overwrites dst->prev.
    Link(dst->prev, first);
    Link(last, dst);
    // Otherwise src would still point at nodes that dst now holds.
    UDEV_ListInit(src);
}

void UDEV_ListSpliceHead(UdevEventNode *src, UdevEventNode *dst)
{
    if (UDEV_ListEmpty(src)) {
        return;
    }
    UdevEventNode *first = src->next;
    UdevEventNode *last = src->prev;
    // Reads dst->next before the next line replaces it.
    Link(last, dst->next);
    Link(dst, first);
    UDEV_ListInit(src);
}

MPI_RESULT_E UDEV_SetEventAction(UdevEventNode *node, const char *action)
{
    UDEV_CHECK_RET(node != nullptr && action != nullptr, MPI_RET_FAIL);
    // The terminating NUL is not copied; it comes from the zero fill at allocation.
    if (memcpy_s(node->action, sizeof(node->action), action, strlen(action)) != EOK) {
        UDEV_LOG(KLS_LOG_ERROR, "memcpy_s action{%s} failed.\n", VX_ESC(action));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}
