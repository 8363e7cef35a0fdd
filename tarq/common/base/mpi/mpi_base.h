// Definitions shared by every part of the kernel platform layer: the creating site that kernel
// objects record, and the boolean words of the C-style interfaces.
#ifndef MPI_BASE_H
#define MPI_BASE_H

#include <cstdint>

#include "mpi_result.h"

#define MPI_TRUE 1
#define MPI_FALSE 0

// Source position of the code that created an object (file, routine, line).
struct MPI_SITE_T {
    const char *pcFile;
    const char *pcFunc;
    uint32_t uiLine;
};

// The caller's own position, for the routines that take file, routine and line as arguments.
#define MPI_SITE __FILE__, __func__, static_cast<uint32_t>(__LINE__)

// Stops the kernel with the platform panic message naming the place of the check.
[[noreturn]] void MPI_SystemPanic(const char *pcFile, const char *pcFunc, uint32_t uiLine);
#define MPI_PANIC_HERE() MPI_SystemPanic(MPI_SITE)

#endif
