// Per-disk configuration: the seven user configuration items that act on single disks, applied
// all together when a disk gets its vlun and one at a time when the store reports a change.
#ifndef LPM_DISK_CFG_H
#define LPM_DISK_CFG_H

#include <cstdint>

#include "lpm_topology.h"

constexpr uint32_t LPM_QGW_REMOTE_MAX = 32;
constexpr uint32_t LPM_DISK_CFG_VALUE_LEN = 64;

// The parsed "qgw_remote" value of one array.
struct QGW_REMOTE_TPG_ENTRY_T {
    char acArraySn[24];
    uint32_t auiTpgId[LPM_QGW_REMOTE_MAX];
    int32_t iLastIndex;  // -1 when no id is stored
};

typedef void (*LPM_DISK_CFG_SETTER_T)(LPM_DISK_T *pstDisk, const char *pcValue);
struct LPM_DISK_CFG_HANDLER_T {
    const char *pcKey;
    LPM_DISK_CFG_SETTER_T pfnSetter;
};
extern const LPM_DISK_CFG_HANDLER_T g_lpmDiskCfgHandler[7];

int32_t LPM_INTF_DiskRegisterKCFCallbackSetCfg();
MPI_RESULT_E LPM_DiskKCFCallbackSetCfg(uint32_t uiType, const char *pcKey, const char *pcObjectName);
MPI_RESULT_E LPM_SetDiskCfgDispatch(LPM_DISK_T *pstDisk, const char *pcKey);
void LPM_INTF_DiskSetAllConfig(LPM_DISK_T *pstDisk, const char *pcArraySn);

void LPM_SetDiskCfgLbController(LPM_DISK_T *pstDisk, const char *pcValue);
void LPM_SetDiskCfgLbMode(LPM_DISK_T *pstDisk, const char *pcValue);
void LPM_SetDiskCfgLbMinIo(LPM_DISK_T *pstDisk, const char *pcValue);
void LPM_SetDiskCfgLunTrespass(LPM_DISK_T *pstDisk, const char *pcValue);
void LPM_SetDiskCfgMaxIoRetryTimeout(LPM_DISK_T *pstDisk, const char *pcValue);
void LPM_SetDiskCfgIoHoldonTime(LPM_DISK_T *pstDisk, const char *pcValue);
void LPM_SetDiskCfgQGWRemoteTPG(LPM_DISK_T *pstDisk, const char *pcValue);

MPI_RESULT_E LPM_DiskQgwKcfEntryProcess(QGW_REMOTE_TPG_ENTRY_T *pstEntry, const char *pcValue);
bool LPM_DiskQgwKcfTpgIsRemote(const QGW_REMOTE_TPG_ENTRY_T *pstEntry, const char *pcArraySn, uint32_t uiTpgId);
void LPM_SyncRemoteTPG(LPM_TPG_T *pstTpg, LPM_DISK_T *pstDisk, LPM_ARRAY_T *pstArray,
                       const QGW_REMOTE_TPG_ENTRY_T *pstEntry);

#endif
