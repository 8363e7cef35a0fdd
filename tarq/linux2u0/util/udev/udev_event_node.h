// One device event of the monitor on its way to the misc device, and the circular lists (with a
// head node) that hold the events.
#ifndef UDEV_EVENT_NODE_H
#define UDEV_EVENT_NODE_H

#include <libudev.h>
#include <stdint.h>

#include "mpi_usr.h"

#define UDEV_DEVNUM_LEN 32
#define UDEV_ACTION_LEN 16
#define UDEV_DEVINFO_LEN 128
#define UDEV_HCTL_UNSET 0xFFFFFFFFu
#define UDEV_TRANSPORT_NONE 15u
#define UDEV_TRANSPORT_FC 0u
#define UDEV_TRANSPORT_ISCSI 5u
#define UDEV_PROTOCOL_SCSI 0
#define UDEV_PROTOCOL_NVME 1

struct UdevEventNode {
    UdevEventNode *next;
    UdevEventNode *prev;
    uint8_t retry;               /* 1: a dispatch failed and the node waits for its retry */
    int64_t retryTime;           /* seconds, the last failed dispatch */
    struct udev_device *udevDev; /* one reference owned by the node, or NULL */
    char devNum[UDEV_DEVNUM_LEN];   /* "major:minor" */
    char action[UDEV_ACTION_LEN];   /* "add", "remove" or "change" */
    uint32_t host;
    uint32_t channel;
    uint32_t target;
    uint32_t lun;
    uint32_t transport;   /* UDEV_TRANSPORT_* */
    int32_t transportId;  /* FC remote port or iSCSI session number, -1 unknown */
    int protocol;         /* UDEV_PROTOCOL_* */
    char devInfo[UDEV_DEVINFO_LEN]; /* the attach text: "major:minor protocol vendor product h:c:t:l" */
};

/* A zero-filled node linked to itself, with its fields at their unset values; NULL after
 * "failed malloc UdevEventNode". */
UdevEventNode *UDEV_AllocEventNode(void);
/* Releases the node's udev device, unlinks the node and frees it. */
void UDEV_DeleteEventNode(UdevEventNode *node);
/* Deletes every node of the list; the head stays, empty. */
void UDEV_DeleteEventList(UdevEventNode *head);
/* Moves every node of src behind the last (tail) or before the first (head) node of dst, in
 * order; src is left empty. */
void UDEV_ListSpliceTail(UdevEventNode *src, UdevEventNode *dst);
void UDEV_ListSpliceHead(UdevEventNode *src, UdevEventNode *dst);

/* Copies an action word into the node's still empty action field: 1024, or 1030 after
 * "memcpy_s action{%s} failed.". */
MPI_RESULT_E UDEV_SetEventAction(UdevEventNode *node, const char *action);

/* List heads and plain list steps. */
void UDEV_ListInit(UdevEventNode *head);
bool UDEV_ListEmpty(const UdevEventNode *head);
void UDEV_ListAddTail(UdevEventNode *node, UdevEventNode *head);

#endif
