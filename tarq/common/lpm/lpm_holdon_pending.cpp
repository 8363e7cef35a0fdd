// Least forms of the services the hold-on calls before their parts are built: a disk detach
// queued by the hold-on only logs, as the path manager's own detach still owns the disk.
#include "kls_print.h"
#include "lpm_holdon_pending.h"

LPM_DISK_T *LPM_HoldOnCmdDisk(VLM_CMD_T *pstCmd)
{
    return pstCmd->pstLpmCmd != nullptr ? pstCmd->pstLpmCmd->pstDisk : nullptr;
}

