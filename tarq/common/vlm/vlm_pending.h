// Routines of neighbours that are not built yet, in their least form: the command layer's restart
// of a failed-over command, the aggregate part of a vlun (TwinSite and migration pairs) and the
// vlun management requests. Each is replaced by its owner's routine when that part lands.
#ifndef VLM_PENDING_H
#define VLM_PENDING_H

#include <cstdint>

#include "mpi.h"

struct VLM_CMD_T;
struct VLM_VLUN_T;
struct LPM_DISK_T;
struct MPI_REF_T;

// Command layer: restarts a command of the failover-retry list.
void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd);

// Aggregates.
MPI_RESULT_E INTF_VLM_AggreInit();
void INTF_VLM_AggreFini();
MPI_RESULT_E VLM_INTF_AggreAttach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk);
MPI_RESULT_E VLM_INTF_AggreDettach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk);
void VLM_AgreeSetAllMemberCfg(VLM_VLUN_T *pstVLun);
void VLM_INTF_AggreInfoClear(VLM_VLUN_T *pstVLun);
void VLM_INTF_AggreGetAllMemberDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                                     int32_t *piCount, MPI_REF_T *pstRef);
void VLM_INTF_AggreGetAllUsefulDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                                     int32_t *piCount);
void VLM_INTF_TWSetMode(VLM_VLUN_T *pstVLun, const char *pcValue);
void VLM_INTF_TWSetMaster(VLM_VLUN_T *pstVLun, const char *pcValue);
void VLM_INTF_TWSetSplitSize(VLM_VLUN_T *pstVLun, const char *pcValue);
void VLM_INTF_TWSetLBMode(VLM_VLUN_T *pstVLun, const char *pcValue);

// Vlun management requests.
MPI_RESULT_E VLM_IoctlInit();
void VLM_IoctlFini();

#endif
