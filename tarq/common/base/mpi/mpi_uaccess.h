// Copies between the memory of the program a request acts for and kernel memory.
#ifndef MPI_UACCESS_H
#define MPI_UACCESS_H

#include <cstdint>

#include "mpi_base.h"

// 1024; 1026 for a missing argument; 1030 when the user range could not be copied whole (the
// kernel bytes not copied are zero-filled).
MPI_RESULT_E MPI_CopyFromUserToKernel(void **ppKernelBuffer, uint64_t ullUserAddress,
                                      uint32_t uiLength);
MPI_RESULT_E MPI_CopyFromKernelToUser(uint64_t *pullUserAddress, const void *pKernelBuffer,
                                      uint32_t uiLength);

#endif
