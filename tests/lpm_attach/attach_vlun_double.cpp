// The scripted vlun manager of the attach tests (see attach_vlun_double.h). The test binary is
// linked with multiple definitions allowed, so these take the place of the real calls.
#include "attach_vlun_double.h"

#include "vlm_ioctl.h"
#include "vxioc_common.h"

#include "vlm_vlun.h"
#include "lpm_disk.h"

#include <cstring>

ATTACH_VLUN_SCRIPT_T g_stAttachVLun = {MPI_RET_OK, MPI_RET_OK, 0, 0, nullptr, 0};

MPI_RESULT_E INTF_VLM_VLunCreate(VLM_VLUN_OPS_T *pstOps, uint32_t uiUnused, LPM_DISK_T *pstDisk,
                                 VLM_CREATE_DONE_T pfnDone)
{
    (void)pstOps;
    (void)uiUnused;
    ++g_stAttachVLun.uiCreateCalls;
    if (g_stAttachVLun.eCreateReturn != MPI_RET_OK) {
        return g_stAttachVLun.eCreateReturn;
    }
    if (pfnDone != nullptr) {
        pfnDone(nullptr, pstDisk, g_stAttachVLun.uiDoneResult);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_VLM_VLunCreateCancel(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
    return MPI_RET_OK;
}

void INTF_VLM_VLunRemove(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, VLM_REMOVE_DONE_T pfnRemoveDone)
{
    (void)pstVLun;
    if (pfnRemoveDone != nullptr) {
        pfnRemoveDone(pstDisk);
    }
}

MPI_RESULT_E INTF_VLM_VLunRemoveCancel(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
    return MPI_RET_FAIL;
}

VLM_VLUN_T *VLM_INTF_LookupVlunBySn(const char *pcSn, uint32_t uiLength, MPI_REF_T *pstRef)
{
    (void)pstRef;
    static VLM_VLUN_T stVLun;
    const char *pcVlunSn = g_stAttachVLun.pcVlunSn;
    if (pcVlunSn == nullptr || std::strncmp(pcSn, pcVlunSn, uiLength) != 0) {
        return nullptr;
    }
    return &stVLun;
}

int32_t INTF_VLM_GetVlunCount()
{
    return g_stAttachVLun.iVlunCount;
}

void INTF_VLM_VLunDeference(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
}

MPI_RESULT_E VLM_INTF_AggreDettach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk)
{
    (void)pstVLun;
    (void)pstDisk;
    return MPI_RET_FAIL;
}

// Every path answers its test command: the attach tests look at the topology, not the probe.
MPI_RESULT_E LPM_INTF_PingPathSync(LPM_PATH_T *pstPath)
{
    (void)pstPath;
    return MPI_RET_OK;
}

uint8_t g_ucAttachHoldOnStarts = 0;

// A disk losing its last path goes at once unless the test keeps it: holding its I/O is the
// hold-on tests' subject.
uint8_t LPM_INTF_HoldOnStartPend(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
    return g_ucAttachHoldOnStarts;
}

uint32_t VLM_IoctlCheckAttachWorkStatus(uint32_t uiLimit)
{
    (void)uiLimit;
    return g_stAttachVLun.uiAttachStatus != 0 ? g_stAttachVLun.uiAttachStatus : VXIOC_ATTACH_IDLE;
}

// The scripted creation hands out no vlun, so no vlun has members to list.
void VLM_INTF_GetAllMemberDisk(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax, int32_t *piCount,
                               MPI_REF_T *pstRef)
{
    (void)pstVLun;
    (void)ppstDisks;
    (void)iMax;
    (void)pstRef;
    *piCount = 0;
}
