// Services the hold-on calls in parts that are not built yet (the command layer's completion of a
// command without path, the path manager's queued disk detach), in least forms, and the ones it
// reaches in built parts (vlun members, probing task times).
#ifndef LPM_HOLDON_PENDING_H
#define LPM_HOLDON_PENDING_H

#include <cstdint>

#include "lpm_lock.h"
#include "lpm_path_pending.h"
#include "lpm_topology.h"
#include "vlm_cmd.h"
#include "vlm_vlun.h"

// Command layer: restarts a command from the beginning of the command road.
void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd);
// Command layer: completes a command that has no path (driver status set by the caller) and
// lowers its disk's in-progress count.
void LPM_CmdNoPathProcess(VLM_CMD_T *pstCmd);
// The command's disk, or null.
LPM_DISK_T *LPM_HoldOnCmdDisk(VLM_CMD_T *pstCmd);
// Path manager: queues the detach of a disk without TPG on the path manager's work queue.
void LPM_INTF_PMDiskDoDetachInPathMgtWq(LPM_DISK_T *pstDisk);

#endif
