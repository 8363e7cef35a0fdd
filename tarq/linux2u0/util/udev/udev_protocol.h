// The protocol steps of an event node: detection (which devices the monitor handles at all), the
// WWN for the SAN-boot filter, the attach description of an arriving device and the hook after
// an accepted attach, reached through a table of operations indexed by protocol number.
#ifndef UDEV_PROTOCOL_H
#define UDEV_PROTOCOL_H

#include <libudev.h>

#include "mpi_usr.h"
#include "udev_event_node.h"

#define UDEV_PROTOCOL_COUNT 2
#define UDEV_VENDOR_BUF_LEN 9   /* at most 8 characters */
#define UDEV_PRODUCT_BUF_LEN 17 /* at most 16 characters */

typedef struct {
    const char *(*GetWwnByDevice)(struct udev_device *dev);
    MPI_RESULT_E (*InitAddEventNode)(struct udev_device *dev, UdevEventNode *node);
    void (*HandleAddFinish)(UdevEventNode *node);
} UdevProtocolOps;

/* Index 0 SCSI (left empty: only NVMe is handled), 1 NVMe. */
extern const UdevProtocolOps *const g_udevProtocolOps[UDEV_PROTOCOL_COUNT];
/* The handling thread's udev context; the host timeouts look their sysfs devices up in it. */
extern struct udev *g_udevHandleContext;

/* 1024 for an NVMe namespace ("nvme " appended to devInfo), 1030 for any other device. */
MPI_RESULT_E UDEV_ProtocolInit(struct udev_device *dev, UdevEventNode *node);
/* The operations of the protocol's slot; an empty slot gives NULL, 1030 and no hook. */
const char *UDEV_ProtocolGetWwnByDevice(int protocol, struct udev_device *dev);
MPI_RESULT_E UDEV_ProtocolInitAddEventNode(int protocol, struct udev_device *dev,
                                           UdevEventNode *node);
void UDEV_ProtocolHandleAddFinish(int protocol, UdevEventNode *node);
bool UDEV_ProtocolInitHandle(void);
void UDEV_ProtocolReleaseHandle(void);

/* Appends formatted text to devInfo within its 128 bytes: 0, or -1 when it does not fit. */
int UDEV_AppendDevInfo(UdevEventNode *node, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* The device's kernel name, or NULL after "get the device name of udev device failed.". */
const char *UDEV_GetSysname(struct udev_device *dev);
/* The supported-array check of a vendor and product, then "VENDOR PRODUCT " appended to devInfo:
 * 1024; 1058 after "check the vendor{%s} product{%s} is not support."; 1030 when the text does
 * not fit (the caller tells that in its own words). */
MPI_RESULT_E UDEV_AppendSupportedProduct(UdevEventNode *node, const char *vendor,
                                         const char *product);
/* A decimal attribute read like atoi: leading digits, 0 for none or a missing attribute. */
int UDEV_SysattrAtoi(struct udev_device *dev, const char *name);

/* NVMe: the text of ID_WWN after its first '.' (NULL without ID_WWN or without a dot). */
const char *UDEV_NvmeGetWwnByDevice(struct udev_device *dev);
MPI_RESULT_E UDEV_NvmeInitAddEventNodeInfo(struct udev_device *dev, UdevEventNode *node);
void UDEV_NvmeHandleAddFinish(UdevEventNode *node);
MPI_RESULT_E UDEV_NvmeFilterDevice(struct udev_device *dev);
MPI_RESULT_E UDEV_NvmeInitEventNodeInfo(struct udev_device *dev, UdevEventNode *node);
MPI_RESULT_E UDEV_NvmeInitEventNodeManufacturer(struct udev_device *dev, UdevEventNode *node);
MPI_RESULT_E UDEV_NvmeInitEventNodeHctl(struct udev_device *dev, UdevEventNode *node);

/* SCSI: complete, but not entered in the table. */
const char *UDEV_ScsiGetWwnByDevice(struct udev_device *dev);
MPI_RESULT_E UDEV_ScsiInitAddEventNodeInfo(struct udev_device *dev, UdevEventNode *node);
void UDEV_ScsiHandleAddFinish(UdevEventNode *node);
MPI_RESULT_E UDEV_ScsiInitEventNodeInfo(struct udev_device *dev, UdevEventNode *node);
MPI_RESULT_E UDEV_ScsiCheckUdevDevIsSupport(struct udev_device *scsiDev, UdevEventNode *node);
void UDEV_ScsiInitEventNodeTgtInfo(struct udev_device *dev, UdevEventNode *node);

#endif
