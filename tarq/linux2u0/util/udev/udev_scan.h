// The start reconciliation: once, right after the start, an "add" node for every whole disk
// present that the monitor would take over, then a "remove" node for every device the base
// module holds that is not among them; the list goes to the head of the incoming queue and lets
// the handling thread run.
#ifndef UDEV_SCAN_H
#define UDEV_SCAN_H

#include <libudev.h>
#include <stddef.h>

#include "udev_event_node.h"

/* True when the list was queued; false after a failed walk or list read (nothing queued). */
bool UDEV_Scan(void);
bool UDEV_UpdatePhyDev(UdevEventNode *head);
/* The per-device handler of the block-device walk. */
void UDEV_HandBlockDevice(const char *devPath, struct udev_device *dev);
/* Builds the add node of one disk and appends it to the scan list. */
bool UDEV_DispatchEvent(struct udev_device *dev);
/* Reads the base module's device list and appends the remove nodes. */
bool UDEV_GetDev(void);
/* One remove node per listed device without a node in the scan list; the text is cut up. */
void UDEV_SplitHanleDeviceNumber(char *devices);
UdevEventNode *UDEV_InquiryScanNode(const char *devNum, UdevEventNode *head);
UdevEventNode *UDEV_GetEventNodeByDevNum(const char *devNum, size_t length, const char *action);

#endif
