// Services the cluster locks call in parts that are not built yet (the command layer's decision
// on a completed command), in least forms, and the built services they reach.
#ifndef LPM_LOCK_PENDING_H
#define LPM_LOCK_PENDING_H

#include <cstdint>

#include "lpm_topology.h"
#include "vds_pending.h"
#include "vlm_cmd.h"

// Command layer: the action a completed driver's own command leads to.
QRV_ACT_T LPM_INTF_CmdParseDriverStatus(VLM_CMD_T *pstCmd);

#endif
