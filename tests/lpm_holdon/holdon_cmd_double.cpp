// The command road's restart and no-path completion as the hold-on tests need them: a restarted
// command finds no path and completes upward at once, recording nothing else.
#include "lpm_cmd.h"

void LPM_CmdVhbaStart(VLM_CMD_T *pstCmd)
{
    pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
    VLM_CmdPopDone(pstCmd);
}

void LPM_CmdNoPathProcess(VLM_CMD_T *pstCmd)
{
    LPM_DISK_T *pstDisk = pstCmd->pstLpmCmd != nullptr ? pstCmd->pstLpmCmd->pstDisk : nullptr;
    if (pstDisk != nullptr) {
        LPM_DiskCmdCountDec(pstDisk);
    }
    VLM_CmdPopDone(pstCmd);
}
