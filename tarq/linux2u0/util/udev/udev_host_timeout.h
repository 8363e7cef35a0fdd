// Host timeouts of an attached SCSI path written through sysfs from /etc/vxLinux.conf: the FC
// remote port's loss and fast-fail timeouts or the iSCSI session's recovery timeout, and the SCSI
// device's command timeout; each written only when it differs.
#ifndef UDEV_HOST_TIMEOUT_H
#define UDEV_HOST_TIMEOUT_H

#include <libudev.h>

#include "mpi_usr.h"
#include "udev_event_node.h"

#define UDEV_TMO_VALUE_LEN 17  /* 16 characters offered */
#define UDEV_TMO_TEXT_LEN 32

void UDEV_SetHbaTimeOut(UdevEventNode *node);
void UDEV_SetScsiDeviceTimeOut(UdevEventNode *node);
void UDEV_SetFcRportTimeOut(UdevEventNode *node);
void UDEV_SetIscsiSessionTimeOut(UdevEventNode *node);
/* 1024 when the attribute holds the value afterwards (written only when it differed), else 1030. */
MPI_RESULT_E UDEV_SetUdevDeviceAttrVal(struct udev_device *dev, const char *name,
                                       const char *value);

#endif
