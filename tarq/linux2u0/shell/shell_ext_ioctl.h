// The driver's entry for management requests routed by the base module, and the common-request
// sub-command that prints the started message.
#ifndef SHELL_EXT_IOCTL_H
#define SHELL_EXT_IOCTL_H

#include <cstdint>

#include "mpi.h"

constexpr uint32_t SHELL_COMMON_SUBCMD_PRINT_STARTED = 48;

MPI_RESULT_E INTF_SHELL_IoctlDispatch(uint32_t uiCmd, uint64_t ullUserAddress);
// Handler of common sub-command 48; the record is not read.
MPI_RESULT_E SHELL_IoctlPrintVXStarted(void *pRecord);

#endif
