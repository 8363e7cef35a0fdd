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
struct VLM_AGGRE_INFO_T;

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

// Aggregate getters and setters the vlun requests use; the aggregate record is the aggregate
// part's own. Without that part no vlun has one, so these answer as for a common vlun.
uint8_t VLM_INTF_AggreGetVlunType(VLM_VLUN_T *pstVLun);
void VLM_INTF_AggreGetDefaultMasterSN(char *pcSn);
void VLM_INTF_AggreGetDefaultTwAutoMode(uint32_t *puiMode);
// Also called by path selection after each path-set rebuild.
void VLM_INTF_AggreUpdateDiskPriorGroup(VLM_VLUN_T *pstVLun);
// The aggregate's private data (TwinSite or migration record) and its member count.
void *VLM_AggreGetPrivateData(VLM_AGGRE_INFO_T *pstAggre);
uint32_t VLM_AggreGetMemberNum(VLM_AGGRE_INFO_T *pstAggre);
uint8_t VLM_INTF_TWGetWorkMode(VLM_AGGRE_INFO_T *pstAggre);
uint32_t VLM_INTF_TWGetAutoWorkMode(VLM_AGGRE_INFO_T *pstAggre);
const char *VLM_INTF_TWGetLoadBalanceMode(VLM_AGGRE_INFO_T *pstAggre);
// The 20-byte master array serial number.
const char *VLM_INTF_TWGetMasterArraySn(VLM_AGGRE_INFO_T *pstAggre);
void VLM_INTF_MigrateGetPteInfo(VLM_AGGRE_INFO_T *pstAggre, uint8_t *pucDstIsPrior, uint8_t *pucRollBack);
void VLM_INTF_MigrateSetPteInfo(VLM_AGGRE_INFO_T *pstAggre, uint8_t *pucDstIsPrior, uint8_t *pucRollBack);
LPM_DISK_T *VLM_INTF_MigrateGetDirDisk(VLM_AGGRE_INFO_T *pstAggre, uint8_t ucToDestination);

// The path manager's answer to the vlun information request for a common vlun.
MPI_RESULT_E INTF_LPM_IoctlGetVLunInfo(void *pRecord);

#endif
