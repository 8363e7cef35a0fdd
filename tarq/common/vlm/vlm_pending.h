// Routines of neighbours that are not built yet, in their least form: the command layer's restart
// of a failed-over command and the path manager's vlun information. Each is replaced by its owner's
// routine when that part lands.
#ifndef VLM_PENDING_H
#define VLM_PENDING_H

#include <cstdint>

#include "mpi.h"
#include "vlm_aggre.h"

struct VLM_CMD_T;
struct VLM_VLUN_T;
struct LPM_DISK_T;
struct MPI_REF_T;

// Command layer: restarts a command of the failover-retry list.
void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd);

// The path manager's answer to the vlun information request for a common vlun.
MPI_RESULT_E INTF_LPM_IoctlGetVLunInfo(void *pRecord);

#endif
