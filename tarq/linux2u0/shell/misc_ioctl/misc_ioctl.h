// The misc device "misc_tarq" of the base module (start row 5): attach, detach, change and
// list of physical devices by device number, and the refresh of the alias binding.
#ifndef MISC_IOCTL_H
#define MISC_IOCTL_H

#include <cstdint>

#include "mpi_access.h"
#include "mpi_result.h"

// One request of the misc device: the list of devices is a query; attach, detach, change and the
// refresh of the alias binding change the driver and are root's alone (refused with EPERM).
struct MISC_IOCTL_ROW_T {
    uint32_t uiCmd;
    MPI_IOCTL_ACCESS_E enAccess;
    long (*pfnHandler)(unsigned long ulArg);
};
constexpr uint32_t MISC_IOCTL_ROWS = 5;
extern const MISC_IOCTL_ROW_T g_miscIoctlTable[MISC_IOCTL_ROWS];

MPI_RESULT_E INTF_MISC_IoctlInit();
void INTF_MISC_IoctlFini();

#endif
