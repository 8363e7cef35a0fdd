// Least forms of what the management requests call in parts not built yet: the plain settings
// of the command layer and of the reliability rules, the code-stream check fields, the
// trespass starters (which answer without trespassing), the attach-work state, the vlun
// manager's answers and the counters of paths held back over the limits.
#include <cstring>

#include "kcf.h"
#include "kls_print.h"
#include "lpm_holdon.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_ioctl.h"
#include "lpm_ioctl_pending.h"
#include "lpm_pending.h"
#include "mpi_thread.h"

#define LPM_PENDING_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 68, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_CFG_VALUE_LEN = 64;
constexpr uint32_t LPM_DISK_KEYS_FIRST = 23;
constexpr uint32_t LPM_DISK_KEYS = 7;

uint32_t g_uiLPMReliabilityEnable = 0;
uint32_t g_auiLPMReliabilityCfg[LPM_RELIABILITY_KEYS];
uint32_t g_uiLPMVxBaseVersion = 0;

#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

}  // namespace

uint32_t g_uiLPMNoQueryPerfDataFreeTime = 0;

const char *const g_apcLPMReliabilityKeys[LPM_RELIABILITY_KEYS] = {
    "failbackdelaytime", "tod_time",         "tod_threshold",    "tod_recover_time",
    "ied_min_io",        "ied_time",         "ied_threshold",    "ied_recover_time",
    "ifd_time",          "ifd_threshold",    "ifd_recover_time", "ftod_time",
    "ftod_threshold",    "ftod_recover_time", "hld_time",        "hld_threshold",
    "hld_recover_time",  "sdd_threshold",    "sdd_recover_time",
};

// ---- command layer --------------------------------------------------------------------------------------


// ---- per-disk configuration -------------------------------------------------------------------------

// ---- reliability rules ---------------------------------------------------------------------------------

uint32_t LPM_GetReliabilityEnable()
{
    return g_uiLPMReliabilityEnable;
}
void LPM_SetReliabilityEnable(uint32_t uiEnable)
{
    g_uiLPMReliabilityEnable = uiEnable;
}

MPI_RESULT_E LPM_INTF_ReliabilityKCFCallbackSetCfg(uint32_t uiType, const char *pcKey,
                                                   const char *pcName)
{
    (void)uiType;
    (void)pcName;
    char acValue[LPM_CFG_VALUE_LEN] = {};
    if (INTF_KCF_GetUserCfg(nullptr, nullptr, pcKey, acValue, LPM_CFG_VALUE_LEN) != MPI_RET_OK) {
        LPM_PENDING_LOG(KLS_LOG_ERROR, "%s.", "Get user cfg fail");
        return MPI_RET_FAIL;
    }
    acValue[LPM_CFG_VALUE_LEN - 1] = '\0';
    const int32_t iValue = MPI_atoi(acValue);
    if (iValue < 0) {
        LPM_PENDING_LOG(KLS_LOG_ERROR, "%s.", "The parameter of cfg is not correct");
        return MPI_RET_FAIL;
    }
    for (uint32_t i = 0; i < LPM_RELIABILITY_KEYS; ++i) {
        if (std::strcmp(g_apcLPMReliabilityKeys[i], pcKey) == 0) {
            g_auiLPMReliabilityCfg[i] = static_cast<uint32_t>(iValue);
        }
    }
    return MPI_RET_OK;
}

bool LPM_ReliabilityGetCfg(const char *pcKey, uint32_t *puiValue)
{
    for (uint32_t i = 0; i < LPM_RELIABILITY_KEYS; ++i) {
        if (std::strcmp(g_apcLPMReliabilityKeys[i], pcKey) == 0) {
            *puiValue = g_auiLPMReliabilityCfg[i];
            return true;
        }
    }
    return false;
}

MPI_RESULT_E LPM_ReliabilityPhyPathIostateSet(LPM_PHYPATH_T *pstPhyPath, uint32_t uiState)
{
    MPI_AtomicSet(&pstPhyPath->stPhyPathIoState, static_cast<int32_t>(uiState));
    if (pstPhyPath->uiLunNum == 0) {
        return MPI_RET_OK;
    }
    const uint32_t uiDisks = LPM_INTF_DisksGetAllCount();
    if (uiDisks == 0) {
        return MPI_RET_OK;
    }
    const uint32_t uiBytes = uiDisks * static_cast<uint32_t>(sizeof(LPM_PATH_T *));
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_PathsLookupById(pstPhyPath->uiPhyPathId, ppstPaths, uiDisks, &uiCount, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        LPM_PATH_RELIABILITY_DATA_T &stData = ppstPaths[i]->stPathReliabilityData;
        MPI_AtomicSet(&ppstPaths[i]->stPathIoState, static_cast<int32_t>(uiState));
        MPI_AtomicSet(&stData.stCmdSuccessCount, 0);
        MPI_AtomicSet(&stData.stCmdBusyCount, 0);
        MPI_AtomicSet(&stData.stCmdTimeoutCount, 0);
        MPI_AtomicSet(&stData.stCmdUnknownErrorCount, 0);
        LPM_INTF_PathDeference(ppstPaths[i], &stRef);
    }
    MPI_MemFree(ppstPaths, uiBytes);
    return MPI_RET_OK;
}

// ---- path attach, limits and the vlun manager ---------------------------------------------------------

void INTF_LPM_SetVxBaseVersion(uint32_t uiVersion)
{
    g_uiLPMVxBaseVersion = uiVersion;
}

uint32_t INTF_LPM_GetVxBaseVersion()
{
    return g_uiLPMVxBaseVersion;
}

// Without the vlun manager no disk carries a vlun.
uint32_t LPM_IoctlVlunIdOfDisk(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
    return VXIOC_NO_VLUN_ID;
}

uint32_t LPM_IoctlVlunMemberDiskIds(LPM_DISK_T *pstDisk, uint32_t *puiIds, uint32_t uiMax)
{
    if (pstDisk->pstVLun == nullptr || uiMax == 0) {
        return 0;
    }
    puiIds[0] = pstDisk->uiDiskId;
    return 1;
}

uint64_t LPM_IoctlVlunSectors(LPM_DISK_T *pstDisk)
{
    return pstDisk->ullSectors;
}

uint32_t LPM_IoctlVlunCmdCount(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
    return 0;
}
