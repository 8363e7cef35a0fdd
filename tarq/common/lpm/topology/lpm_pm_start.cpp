// The path manager's "PM" start row: the HBA enable list now; at stop every array with its
// physical paths, then the HBA entries.
#include "lpm_array.h"
#include "lpm_pending.h"
#include "lpm_phypath.h"

MPI_RESULT_E LPM_INTF_PMInit()
{
    return LPM_HbaEnableListInit();
}

void LPM_INTF_PMFini()
{
    LPM_INTF_PMArrayDelete();
    (void)LPM_PMHBADelete();
}
