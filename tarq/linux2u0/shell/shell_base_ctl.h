// The control character device "tarq_plus" of the base module (start row 4).
#ifndef SHELL_BASE_CTL_H
#define SHELL_BASE_CTL_H

#include "mpi_result.h"

MPI_RESULT_E INTF_SHELL_IoctlInit();
void INTF_SHELL_IoctlFini();

#endif
