// The management daemon's capacity module: vluns whose LUN grew on the array get every physical
// block device of their disks rescanned, and once each shows the disk's size the driver resizes
// the vlun's virtual disk.
#ifndef VXCY_CAPACITY_H
#define VXCY_CAPACITY_H

#include <stdint.h>
#include <sys/types.h>

#include "uil_disk_query.h"
#include "uil_vlun_ctrl.h"

/* Every vlun the driver lists as changed, one after the other; a vlun that fails stays listed. */
void INTF_VXCY_CheckVlunCapacity(void);
void VXCY_UpdateVlunCapactiy(uint32_t vlunId);
/* Member disks in order; the first failing member ends the walk. */
int32_t VXCY_RescanAggreDisks(const UIL_VLUN_INFO_T *vlun);
int32_t VXCY_RescanSingleDisk(const UIL_VLUN_INFO_T *vlun);
/* Every path of the disk is tried: 1024 when each shows the disk's capacity, else 1030. */
int32_t VXCY_RescanDiskDevice(const UIL_DISK_INFO_T *disk);
/* 1024 the device shows the capacity (written to its rescan attribute when it did not), 1047 it
 * still differs, 1030 its size or rescan attribute cannot be used. */
int32_t VXCY_RescanPathDevice(uint64_t capacity, const char *name);
int32_t VXCY_MatchPathCapacity(uint64_t capacity, const char *name);
/* One read of at most n bytes with one trailing newline ended; -1 when the file does not open,
 * n itself when n is negative. */
int VXCY_ReadFile(const char *path, char *buf, int n);
/* One write to an existing file: the bytes written, or -1 when it does not open. */
ssize_t VXCY_WriteFile(const char *path, const void *data, size_t n);

#endif
