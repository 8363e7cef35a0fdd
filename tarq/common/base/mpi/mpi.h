// The kernel platform layer: memory, locks, remove locks, time, threads, files, shell commands,
// user copies and rate-limited log lines.
#ifndef MPI_H
#define MPI_H

#include "mpi_access.h"
#include "mpi_base.h"
#include "mpi_file.h"
#include "mpi_lock.h"
#include "mpi_log.h"
#include "mpi_mem.h"
#include "mpi_module.h"
#include "mpi_ratelimit.h"
#include "mpi_remove_lock.h"
#include "mpi_shell.h"
#include "mpi_thread.h"
#include "mpi_time.h"
#include "mpi_uaccess.h"

#endif
