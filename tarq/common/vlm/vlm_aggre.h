// Aggregated vluns: one vlun over two member disks of two arrays, either the two LUNs of a
// TwinSite pair or the source and destination LUNs of a migration. The aggregate record hangs on
// the vlun; a driver per kind keeps its own record, the preferred member group, and picks the
// member for every command.
#ifndef VLM_AGGRE_H
#define VLM_AGGRE_H

#include <cstdint>

#include "mpi.h"

struct VLM_VLUN_T;
struct VLM_VLUN_OPS_T;
struct LPM_DISK_T;
struct MPI_REF_T;
struct VLM_AGGRE_INFO_T;

constexpr int32_t VLM_AGGRE_MAX_MEMBERS = 2;

// Operations of one aggregate kind, in slot order.
struct VLM_AGGRE_DRIVER_T {
    void (*pfnGetAllUsefulDisks)(VLM_AGGRE_INFO_T *pstAggre, LPM_DISK_T **ppstDisks, int32_t iMax,
                                 int32_t *piCount);
    void (*pfnUpdateDiskPriorGroup)(VLM_AGGRE_INFO_T *pstAggre);
    LPM_DISK_T *(*pfnSelectDiskForCmd)(VLM_AGGRE_INFO_T *pstAggre, uint64_t ullOffset);
    MPI_RESULT_E (*pfnCreate)(VLM_AGGRE_INFO_T *pstAggre);
    void (*pfnClear)(VLM_AGGRE_INFO_T *pstAggre);
    uint8_t (*pfnCanTransToCommon)(VLM_AGGRE_INFO_T *pstAggre, uint32_t uiOldLun, uint32_t uiNewLun,
                                   uint32_t uiOldAttr, uint32_t uiNewAttr);
};

// The aggregate part of a vlun. Members and preferred group are read and written under the
// vlun's stVLunLock.
struct VLM_AGGRE_INFO_T {
    VLM_VLUN_T *pstVLun;
    void *pPrivate;                 // VLM_TW_INFO_T or VLM_MIGRATE_INFO_T
    VLM_AGGRE_DRIVER_T *pstDriver;
    uint8_t ucType;                 // 0 not decided, 0x26 TwinSite, 0x27 migration
    uint8_t ucMemberCount;
    uint8_t ucPriorGroupCount;
    LPM_DISK_T *apstMembers[VLM_AGGRE_MAX_MEMBERS];
    LPM_DISK_T *apstPriorGroup[VLM_AGGRE_MAX_MEMBERS];
};

struct VLM_AGGRE_DRIVER_ROW_T {
    uint32_t uiType;
    VLM_AGGRE_DRIVER_T *pstDriver;
};
extern VLM_AGGRE_DRIVER_ROW_T g_vlmAggreDriver[2];
extern VLM_AGGRE_DRIVER_T g_vlmTwDriver;
extern VLM_AGGRE_DRIVER_T g_vlmMigrateDriver;

// TwinSite settings of one pair.
constexpr uint32_t VLM_TW_SN_LEN = 20;
constexpr uint8_t VLM_TW_MODE_BALANCE = 0;
constexpr uint8_t VLM_TW_MODE_PRIORITY = 1;
constexpr uint8_t VLM_TW_MODE_AUTO = 2;
constexpr uint8_t VLM_TW_AUTO_NONE = 8;
constexpr uint8_t VLM_TW_AUTO_BOTH = 9;
constexpr uint8_t VLM_TW_AUTO_MASTER = 10;
constexpr uint8_t VLM_TW_LB_ROUND_ROBIN = 71;
constexpr uint8_t VLM_TW_LB_SPLIT_SIZE = 72;
constexpr uint32_t VLM_TW_DEFAULT_SPLIT_SHIFT = 18;
constexpr uint8_t VLM_TW_RR_NONE = 2;
constexpr uint32_t VLM_TW_PRIORITY_NONE = 1;

struct VLM_TW_INFO_T {
    uint8_t ucWorkMode;
    uint8_t ucAutoWorkMode;
    uint8_t ucLbMode;
    char aucMasterSn[VLM_TW_SN_LEN + 1];
    uint8_t bMasterSetByUser;
    uint32_t uiSplitShift;
    uint8_t ucRRIndex;
};

// Migration settings: which side carries the I/O.
struct VLM_MIGRATE_INFO_T {
    uint8_t bRollBack;
    uint8_t bDstIsPrior;
    uint8_t bDstAttrCleared;
};
static_assert(sizeof(VLM_MIGRATE_INFO_T) == 3);

// Special-LUN bits read from the member disks.
constexpr uint32_t VLM_SPECIAL_LUN_IMAGE = 0x80;      // type word: image LUN of a migration
constexpr uint32_t VLM_SPECIAL_ATTR_MIGRATE_DST = 1;  // attribute word: migration target

// The generic layer.
MPI_RESULT_E INTF_VLM_AggreInit();
void INTF_VLM_AggreFini();
MPI_RESULT_E VLM_INTF_AggreAttach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk);
MPI_RESULT_E VLM_INTF_AggreDettach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk);
uint8_t VLM_INTF_AggreOnLineTrans(VLM_VLUN_T *pstVLun, uint32_t uiOldLun, uint32_t uiNewLun,
                                  uint32_t uiOldAttr, uint32_t uiNewAttr, LPM_DISK_T *pstDisk);
void VLM_AgreeSetAllMemberCfg(VLM_VLUN_T *pstVLun);
void VLM_INTF_AggreInfoClear(VLM_VLUN_T *pstVLun);
// Called with the vlun lock held: the members with their remove locks entered.
void VLM_INTF_AggreGetAllMemberDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                                     int32_t *piCount, MPI_REF_T *pstRef);
void VLM_INTF_AggreGetAllUsefulDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                                     int32_t *piCount);
// Called with the vlun lock held by the command layer.
LPM_DISK_T *VLM_INTF_AggreSelectDiskForCmd(VLM_VLUN_T *pstVLun, uint64_t ullOffset);
void VLM_INTF_AggreUpdateDiskPriorGroup(VLM_VLUN_T *pstVLun);
uint8_t VLM_INTF_AggreGetVlunType(VLM_VLUN_T *pstVLun);
typedef uint8_t (*VLM_AGGRE_DEFAULT_ROUTINE_T)(VLM_VLUN_T *pstVLun, void *pOut);
uint8_t VLM_AggreGetTwDefaultSetting(VLM_AGGRE_DEFAULT_ROUTINE_T pfnRoutine, void *pOut);
// pcSn takes 20 characters and a NUL.
uint8_t VLM_INTF_AggreGetDefaultMasterSN(char *pcSn);
uint8_t VLM_INTF_AggreGetDefaultTwAutoMode(uint32_t *puiMode);

// TwinSite pairs.
uint8_t VLM_INTF_IsTwLun(VLM_AGGRE_INFO_T *pstAggre, VLM_VLUN_OPS_T *pstOps);
void INTF_VLM_AggreUpdateTwAutoWorkingmode(VLM_VLUN_T *pstVLun);
uint8_t INTF_VLM_IsSpecialHostInfoCollectCdb(const uint8_t *pucCdb);
LPM_DISK_T *INTF_VLM_TWSelectDiskForSpecialHostInfoCollectCdb(VLM_AGGRE_INFO_T *pstAggre);
void VLM_INTF_TWSetMode(VLM_VLUN_T *pstVLun, const char *pcValue);
void VLM_INTF_TWSetMaster(VLM_VLUN_T *pstVLun, const char *pcValue);
void VLM_INTF_TWSetSplitSize(VLM_VLUN_T *pstVLun, const char *pcValue);
void VLM_INTF_TWSetLBMode(VLM_VLUN_T *pstVLun, const char *pcValue);
uint8_t VLM_INTF_TWGetWorkMode(VLM_AGGRE_INFO_T *pstAggre);
uint8_t VLM_INTF_TWGetAutoWorkMode(VLM_AGGRE_INFO_T *pstAggre);
const char *VLM_INTF_TWGetLoadBalanceMode(VLM_AGGRE_INFO_T *pstAggre);
const char *VLM_INTF_TWGetMasterArraySn(VLM_AGGRE_INFO_T *pstAggre);
uint8_t VLM_INTF_TWGetDefaultMasterSN(VLM_VLUN_T *pstVLun, void *pOut);
uint8_t INTF_VLM_TWGetDefaultAutoMode(VLM_VLUN_T *pstVLun, void *pOut);
uint8_t VLM_IsTwWorkingmodeAuto(VLM_AGGRE_INFO_T *pstAggre);
uint8_t VLM_IsTwWorkingmodeAA(VLM_AGGRE_INFO_T *pstAggre);

// Migration pairs.
struct VLM_MIGRATE_PAIR_T {
    LPM_DISK_T *pstSrc;
    LPM_DISK_T *pstDst;
};
MPI_RESULT_E VLM_MigrateGetSrcAndDstDisk(VLM_AGGRE_INFO_T *pstAggre, VLM_MIGRATE_PAIR_T *pstPair);
uint8_t VLM_MigrateDstIsPrior(VLM_MIGRATE_INFO_T *pstInfo, LPM_DISK_T *pstSrc, LPM_DISK_T *pstDst,
                              VLM_VLUN_OPS_T *pstOps);
uint8_t VLM_MigrateCanTransToCommon(VLM_AGGRE_INFO_T *pstAggre, uint32_t uiOldLun, uint32_t uiNewLun,
                                    uint32_t uiOldAttr, uint32_t uiNewAttr);
uint8_t VLM_INTF_IsMigrateLun(VLM_AGGRE_INFO_T *pstAggre, VLM_VLUN_OPS_T *pstOps);
LPM_DISK_T *VLM_INTF_MigrateGetDirDisk(VLM_AGGRE_INFO_T *pstAggre, uint8_t bToDestination);
MPI_RESULT_E VLM_INTF_MigrateGetPteInfo(VLM_AGGRE_INFO_T *pstAggre, uint8_t *pbDstIsPrior,
                                        uint8_t *pbRollBack);
MPI_RESULT_E VLM_INTF_MigrateSetPteInfo(VLM_AGGRE_INFO_T *pstAggre, uint8_t *pbDstIsPrior,
                                        uint8_t *pbRollBack);
void VLM_INTF_MigrateInfoInit(VLM_AGGRE_INFO_T *pstAggre);

#endif
