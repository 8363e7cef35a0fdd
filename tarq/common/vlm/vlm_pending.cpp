// Least forms of the neighbours the vlun manager calls before they are built: a failed-over command
// cannot be restarted without the command layer and ends with "no path", and the management
// requests only register the per-vlun configuration keys.
#include "vlm_cmd.h"
#include "vlm_pending.h"
#include "vlm_vlun.h"

// Weak: the command layer's restart replaces it wherever that layer is linked.
__attribute__((weak)) void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd)
{
    pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
    VLM_CmdPopDone(pstCmd);
}

MPI_RESULT_E VLM_IoctlInit()
{
    VLM_INTF_VLunRegisterKCFCallbackSetCfg();
    return MPI_RET_OK;
}

void VLM_IoctlFini() {}
