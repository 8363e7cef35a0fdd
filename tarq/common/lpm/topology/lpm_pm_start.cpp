// The path manager's "PM" start row: the HBA enable list and the path hook that the physical path
// adapter announces its devices through; at stop the hook goes first, then every array with its
// physical paths, then the HBA entries.
#include "lpm_array.h"
#include "lpm_path_hook.h"
#include "lpm_pending.h"
#include "lpm_phypath.h"
#include "pia_path_hook.h"

MPI_RESULT_E LPM_INTF_PMInit()
{
    MPI_RESULT_E enRet = LPM_HbaEnableListInit();
    if (enRet != MPI_RET_OK) {
        return enRet;
    }
    enRet = INTF_PIA_PathHookRegister(INTF_LPM_GetPathHookDriver());
    if (enRet != MPI_RET_OK) {
        (void)LPM_PMHBADelete();
    }
    return enRet;
}

void LPM_INTF_PMFini()
{
    INTF_PIA_PathHookUnRegister();
    LPM_INTF_PMArrayDelete();
    (void)LPM_PMHBADelete();
}
