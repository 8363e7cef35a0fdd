// The subsystems whose start and stop routines the driver's start table runs, with the routines
// the base module reaches through the driver's records (row 2, the configuration store, comes
// with its own header).
#ifndef SHELL_EXT_ROWS_H
#define SHELL_EXT_ROWS_H

#include "lpm_action.h"
#include "lpm_disk.h"
#include "pia_ext.h"
#include "vhba_ext.h"
#include "vlm_cmd.h"

#endif
