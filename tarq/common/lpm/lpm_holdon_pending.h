// Services the hold-on calls in parts that are not built yet (the path manager's queued disk
// detach), in least forms, and the ones it reaches in built parts (command layer, vlun members,
// probing task times).
#ifndef LPM_HOLDON_PENDING_H
#define LPM_HOLDON_PENDING_H

#include <cstdint>

#include "lpm_cmd.h"
#include "lpm_lock.h"
#include "lpm_path_pending.h"
#include "lpm_topology.h"
#include "vlm_cmd.h"
#include "vlm_vlun.h"

// The command's disk, or null.
LPM_DISK_T *LPM_HoldOnCmdDisk(VLM_CMD_T *pstCmd);
// Path manager: queues the detach of a disk without TPG on the path manager's work queue.
void LPM_INTF_PMDiskDoDetachInPathMgtWq(LPM_DISK_T *pstDisk);

#endif
