// Recorders of the physical-path status answers, in place of the path manager's routines that
// apply them: the vendor driver tests check what the drivers parsed, not what it changes.
#include "vds_pending.h"

void INTF_LPM_PingUpdateTwPriority(uint32_t uiPhyPathId, uint32_t uiPriority)
{
    (void)uiPhyPathId;
    g_stVdsPendingRecord.uiTwPriority = uiPriority;
}

void INTF_LPM_PingUpdatePowerPlaneIdAttr(uint32_t uiPhyPathId, uint32_t uiPlaneId)
{
    (void)uiPhyPathId;
    g_stVdsPendingRecord.uiPowerPlane = uiPlaneId;
}
