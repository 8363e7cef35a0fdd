// For the tests of the vlun manager and the virtual-disk layer without the path manager: a
// failed-over command cannot be restarted without the command layer and ends with "no path", and
// no disk answers the vlun information request.
#include "lpm_cmd.h"
#include "lpm_ioctl.h"
#include "vlm_cmd.h"

// The fake path manager makes no private part, so there is nothing to reset.
void LPM_PrivateCmdReset(LPM_PRIVATE_CMD_T *pstLpm)
{
    (void)pstLpm;
}

void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd)
{
    pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
    VLM_CmdPopDone(pstCmd);
}

MPI_RESULT_E INTF_LPM_IoctlGetVLunInfo(void *pRecord)
{
    (void)pRecord;
    return MPI_RET_FAIL;
}
