// Host timeout file /etc/vxLinux.conf: the four transport timeouts with their defaults and
// limits, read into a process-wide table and handed out as text.
#ifndef UTIL_HOST_TIMEOUT_H
#define UTIL_HOST_TIMEOUT_H

#include "mpi_usr.h"

#include <stdint.h>

#define UDEV_VXLINUX_CONF_PATH "/etc/vxLinux.conf"
#define UDEV_VXLINUX_ATTR_COUNT 4
#define UDEV_VXLINUX_NAME_LEN 64

typedef struct {
    char name[UDEV_VXLINUX_NAME_LEN];
    int32_t value; /* current value; the default until a line of the file sets it */
    int32_t min;   /* inclusive limits, whole seconds */
    int32_t max;
} UDEV_VXLINUX_CFG_T;

extern UDEV_VXLINUX_CFG_T g_udevVxLinuxCfgTable[UDEV_VXLINUX_ATTR_COUNT];

/* 1024 read; 1030 the file cannot be opened. */
MPI_RESULT_E UDEV_InitVxLinuxConfig(void);
/* The errno of why the last UDEV_InitVxLinuxConfig could not open the file (UTIL_FixedOpenCause
 * words it), or 0 when it could. */
int UDEV_VxLinuxConfOpenError(void);
MPI_RESULT_E UDEV_HandVxLinuxCfgReadLine(char *line, uint32_t len, void *userData);
/* 1024 stored; 1030 outside the limits; 1056 unknown name. */
MPI_RESULT_E UDEV_UpdateVxLinuxCfg(const char *name, int32_t value);
/* 1024 with the value as "%d"; 1030 when it does not fit; 1056 unknown name. */
MPI_RESULT_E UDEV_GetVxLinuxCfgValue(const char *name, char *buf, int32_t size);

#endif
