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
#include "vlm_aggre.h"
#include "vlm_vlun.h"

#define LPM_PENDING_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 68, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_CFG_VALUE_LEN = 64;
constexpr uint32_t LPM_DISK_KEYS_FIRST = 23;
constexpr uint32_t LPM_DISK_KEYS = 7;

uint32_t g_uiLPMVxBaseVersion = 0;

#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

}  // namespace

uint32_t g_uiLPMNoQueryPerfDataFreeTime = 0;

// ---- command layer --------------------------------------------------------------------------------------

// ---- per-disk configuration -------------------------------------------------------------------------

// ---- reliability rules ---------------------------------------------------------------------------------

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
// A common vlun has its disk as its only member: the disk's own vlun answers.
uint32_t LPM_IoctlVlunIdOfDisk(LPM_DISK_T *pstDisk)
{
    return pstDisk->pstVLun != nullptr ? pstDisk->pstVLun->uiVLunId : VXIOC_NO_VLUN_ID;
}

// An aggregated vlun has both member disks; the id lists give it once. The members are read
// under the vlun's lock, which is taken inside the disks-list lock and never around it.
uint32_t LPM_IoctlVlunMemberDiskIds(LPM_DISK_T *pstDisk, uint32_t *puiIds, uint32_t uiMax)
{
    VLM_VLUN_T *pstVLun = pstDisk->pstVLun;
    if (pstVLun == nullptr || uiMax == 0) {
        return 0;
    }
    uint32_t uiCount = 0;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    const VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    if (pstVLun->ucType != VLM_VLUN_TYPE_COMMON && pstAggre != nullptr) {
        for (uint8_t i = 0; i < pstAggre->ucMemberCount && i < VLM_AGGRE_MAX_MEMBERS && uiCount < uiMax; ++i) {
            if (pstAggre->apstMembers[i] != nullptr) {
                puiIds[uiCount++] = pstAggre->apstMembers[i]->uiDiskId;
            }
        }
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    if (uiCount == 0) {
        puiIds[uiCount++] = pstDisk->uiDiskId;
    }
    return uiCount;
}

// The sector count the vlun presents, which stays behind the disk's after the LUN grew until
// the vlun's capacity is reset.
uint64_t LPM_IoctlVlunSectors(LPM_DISK_T *pstDisk)
{
    return pstDisk->pstVLun != nullptr ? pstDisk->pstVLun->ullSectors : pstDisk->ullSectors;
}

uint32_t LPM_IoctlVlunCmdCount(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
    return 0;
}
