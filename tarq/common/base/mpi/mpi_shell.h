// Shell commands run from kernel side through the user-mode helper.
#ifndef MPI_SHELL_H
#define MPI_SHELL_H

#include <cstdint>

#include "mpi_base.h"

// Wait modes: not at all, until the program has started, until it has ended (then its exit
// status counts).
constexpr uint32_t MPI_SHELL_NO_WAIT = 0;
constexpr uint32_t MPI_SHELL_WAIT_EXEC = 1;
constexpr uint32_t MPI_SHELL_WAIT_PROC = 2;

// Runs "/bin/bash -c <command line>": 1024 or 1030.
MPI_RESULT_E MPI_ExecuteShell(const char *pcCommand, uint32_t uiWait);

#endif
