// Services the cluster locks reach in other parts: the command layer's allocation, sends and
// decision on a completed command.
#ifndef LPM_LOCK_PENDING_H
#define LPM_LOCK_PENDING_H

#include <cstdint>

#include "lpm_topology.h"
#include "lpm_cmd.h"
#include "vds_pending.h"
#include "vlm_cmd.h"


#endif
