// Least forms of the neighbours the vlun manager calls before they are built: a common vlun has
// no aggregate part, a failed-over command cannot be restarted without the command layer and ends
// with "no path", and the management requests only register the per-vlun configuration keys.
#include "vlm_cmd.h"
#include "vlm_pending.h"
#include "vlm_vlun.h"

// Weak: the command layer's restart replaces it wherever that layer is linked.
__attribute__((weak)) void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd)
{
    pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
    VLM_CmdPopDone(pstCmd);
}

MPI_RESULT_E INTF_VLM_AggreInit()
{
    return MPI_RET_OK;
}

void INTF_VLM_AggreFini() {}

// The disk the vlun already holds joins without change; any other disk would need an aggregate.
MPI_RESULT_E VLM_INTF_AggreAttach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk)
{
    return pstVLun->pstDiskCtx == pstDisk ? MPI_RET_OK : MPI_RET_NOTHING_DONE;
}

// No other member keeps the vlun.
MPI_RESULT_E VLM_INTF_AggreDettach(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk)
{
    (void)pstVLun;
    (void)pstDisk;
    return MPI_RET_FAIL;
}

void VLM_AgreeSetAllMemberCfg(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
}

void VLM_INTF_AggreInfoClear(VLM_VLUN_T *pstVLun)
{
    pstVLun->pstAggreInfo = nullptr;
}

void VLM_INTF_AggreGetAllMemberDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                                     int32_t *piCount, MPI_REF_T *pstRef)
{
    (void)pstVLun;
    (void)ppstDisks;
    (void)iMax;
    (void)pstRef;
    *piCount = 0;
}

void VLM_INTF_AggreGetAllUsefulDisks(VLM_VLUN_T *pstVLun, LPM_DISK_T **ppstDisks, int32_t iMax,
                                     int32_t *piCount)
{
    (void)pstVLun;
    (void)ppstDisks;
    (void)iMax;
    *piCount = 0;
}

void VLM_INTF_TWSetMode(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    (void)pstVLun;
    (void)pcValue;
}

void VLM_INTF_TWSetMaster(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    (void)pstVLun;
    (void)pcValue;
}

void VLM_INTF_TWSetSplitSize(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    (void)pstVLun;
    (void)pcValue;
}

void VLM_INTF_TWSetLBMode(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    (void)pstVLun;
    (void)pcValue;
}

MPI_RESULT_E VLM_IoctlInit()
{
    VLM_INTF_VLunRegisterKCFCallbackSetCfg();
    return MPI_RET_OK;
}

void VLM_IoctlFini() {}
