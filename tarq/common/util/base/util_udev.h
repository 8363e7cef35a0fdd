// Devices through libudev: walks over the devices of one subsystem (on the caller's udev context
// or on a context of its own) and the vendor and product of a SCSI or NVMe block device.
#ifndef UTIL_UDEV_H
#define UTIL_UDEV_H

#include "mpi_usr.h"

#include <libudev.h>
#include <stdint.h>

#define UTIL_NVME_MODEL_LEN 41 /* the controller's model field: at most 40 characters */

#ifdef __cplusplus
extern "C" {
#endif

/* Called for each device of a walk on the caller's context; the device lives only during the
 * call. 1024 (handled) and 1058 (not of interest) go on, any other result ends the walk. */
typedef MPI_RESULT_E (*UTIL_UDEV_HANDLE_FUNC)(struct udev_device *dev, void *userData);

/* 1024 when every device was handed over; the first stopping callback result; 1026 a missing
 * argument; 1030 the enumeration cannot be built. */
MPI_RESULT_E INTF_UTIL_TraverseSubsysUdev(struct udev *udev, const char *subsys, void *userData,
                                          UTIL_UDEV_HANDLE_FUNC callback);
MPI_RESULT_E UTIL_TraverseHandleUdev(struct udev *udev, struct udev_enumerate *enumerate,
                                     void *userData, UTIL_UDEV_HANDLE_FUNC callback);

/* Vendor and product of a block disk: 1024; 1030 bad arguments or unreadable texts; 1056 an "sd"
 * device without SCSI device parent; 1058 a device without name or of another kind. */
MPI_RESULT_E INTF_UTIL_CheckVidPidByBlkudev(struct udev_device *dev, char *vendor,
                                            int32_t vendorSize, char *product, int32_t productSize);
/* From the "vendor" and "model" attributes of a scsi_device, trailing blanks removed. */
MPI_RESULT_E INTF_UTIL_GetScsiVendorProduct(struct udev_device *scsiDev, char *vendor,
                                            int32_t vendorSize, char *product, int32_t productSize);
/* From the model of the NVMe controller above the namespace, split at its last '-'. */
MPI_RESULT_E INTF_UTIL_GetNvmeVendorProduct(struct udev_device *dev, char *vendor,
                                            int32_t vendorSize, char *product, int32_t productSize);
MPI_RESULT_E UTIL_NvmeParseVendorProductByModel(char *vendor, int32_t vendorSize, char *product,
                                                int32_t productSize, const char *model);

/* Called for each entry of a walk with a context of its own: the sys path, and the device or
 * NULL when it could not be made. */
typedef void (*UTIL_UDEV_DEVICE_FUNC)(const char *sysPath, struct udev_device *dev);

/* 1024 after every entry; 1026 a missing argument; 1037 no udev context; 1030 the enumeration
 * cannot be built. */
MPI_RESULT_E INTF_UTIL_UdevGetDevice(const char *subsys, UTIL_UDEV_DEVICE_FUNC callback);
void UTIL_UdevForEach(struct udev *udev, struct udev_enumerate *enumerate,
                      UTIL_UDEV_DEVICE_FUNC callback);

#ifdef __cplusplus
}
#endif

#endif
