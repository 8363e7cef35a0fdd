// The misc device "misc_tarq" of the base module (start row 5): attach, detach, change and
// list of physical devices by device number, and the refresh of the alias binding.
#ifndef MISC_IOCTL_H
#define MISC_IOCTL_H

#include "mpi_result.h"

MPI_RESULT_E INTF_MISC_IoctlInit();
void INTF_MISC_IoctlFini();

#endif
