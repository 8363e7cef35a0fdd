// The vlun of a disk as the management requests report it (its id, member disks, sector count
// and read/write commands in flight), and the answer of the path manager to the vlun information
// request for a vlun with one disk.
#include <cstring>

#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_holdon.h"
#include "lpm_ioctl.h"
#include "vlm_vlun.h"
#include "vxioc_common.h"

// The vlun information request is a query any caller may repeat: its lines are rate-limited.
#define LPM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG_RATELIMITED(KLS_MOD_LPM, 68, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

uint32_t LPM_IoctlVlunIdOfDisk(LPM_DISK_T *pstDisk)
{
    return pstDisk->pstVLun != nullptr ? pstDisk->pstVLun->uiVLunId : VXIOC_NO_VLUN_ID;
}

uint32_t LPM_IoctlVlunMemberDiskIds(LPM_DISK_T *pstDisk, uint32_t *puiIds, uint32_t uiMax)
{
    VLM_VLUN_T *pstVLun = pstDisk->pstVLun;
    if (pstVLun == nullptr || uiMax == 0) {
        return 0;
    }
    LPM_DISK_T *apstMembers[VLM_MAX_MEMBER_DISKS] = {};
    const int32_t iRoom =
        uiMax < static_cast<uint32_t>(VLM_MAX_MEMBER_DISKS) ? static_cast<int32_t>(uiMax) : VLM_MAX_MEMBER_DISKS;
    int32_t iCount = 0;
    MPI_REF_T stRef{};
    VLM_INTF_GetAllMemberDisk(pstVLun, apstMembers, iRoom, &iCount, &stRef);
    for (int32_t i = 0; i < iCount; ++i) {
        puiIds[i] = apstMembers[i]->uiDiskId;
    }
    VLM_PutMemberDisks(pstVLun, apstMembers, iCount, &stRef);
    return static_cast<uint32_t>(iCount);
}

uint64_t LPM_IoctlVlunSectors(LPM_DISK_T *pstDisk)
{
    return pstDisk->pstVLun != nullptr ? pstDisk->pstVLun->ullSectors : pstDisk->ullSectors;
}

uint32_t LPM_IoctlVlunCmdCount(LPM_DISK_T *pstDisk)
{
    if (pstDisk->pstVLun == nullptr) {
        return 0;
    }
    return static_cast<uint32_t>(MPI_PercpuPeek(&pstDisk->pstVLun->stIoCount));
}

MPI_RESULT_E INTF_LPM_IoctlGetVLunInfo(void *pRecord)
{
    auto *pstRec = static_cast<VXIOC_DATA_VLUN_INFO_ST *>(pRecord);
    MPI_REF_T stRef{};
    LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupByVlunId(pstRec->uiVlunId, &stRef);
    if (pstDisk == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find disk by vlun id {%u}.", pstRec->uiVlunId);
        return MPI_RET_FAIL;
    }
    std::memcpy(pstRec->szWwn, pstDisk->aucSn, sizeof(pstRec->szWwn));
    std::memcpy(pstRec->szArraySn, pstDisk->aucArraySn, sizeof(pstRec->szArraySn));
    pstRec->uiDiskCount = 1;
    pstRec->auiDiskId[0] = pstDisk->uiDiskId;
    LPM_INTF_GetDiskHoldonTimeInfoForCmd(pstDisk, &pstRec->uiHoldOnTime, &pstRec->uiHoldOnRemain);
    LPM_INTF_DiskDeference(pstDisk, &stRef);
    return MPI_RET_OK;
}
