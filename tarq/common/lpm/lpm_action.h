// The path manager's own start table and its start and stop (row 6 of the driver's start table).
#ifndef LPM_ACTION_H
#define LPM_ACTION_H

#include <cstdint>

#include "mpi.h"
#include "shell_ext_action.h"

constexpr uint32_t LPM_ACTION_COUNT = 10;
extern const SHELL_MODULE_ACTION_T g_lpmAction[LPM_ACTION_COUNT];

// Runs every row in order: 1024 and "LPM initialized", or 1030 after the rows started before
// the failing one were stopped in reverse.
MPI_RESULT_E INTF_LPM_Init();
// Stops the path manager: requests, probing, paths, work, arrays, disks, commands, load
// balancing, vendor drivers and reliability, in this order.
void INTF_LPM_Fini();

#endif
