// Recorders of the physical-path status answers, in place of the path manager's routines that
// apply them: the vendor driver tests check what the drivers parsed, not what it changes.
#include "vds_report_double.h"

#include "lpm_reliab.h"

VDS_REPORT_RECORD_T g_stVdsReportRecord = {0xFFFFFFFF, 0xFFFFFFFF};

void VDS_ReportRecordReset()
{
    g_stVdsReportRecord = {0xFFFFFFFF, 0xFFFFFFFF};
}

void INTF_LPM_PingUpdateTwPriority(uint32_t uiPhyPathId, uint32_t uiPriority)
{
    (void)uiPhyPathId;
    g_stVdsReportRecord.uiTwPriority = uiPriority;
}

void INTF_LPM_PingUpdatePowerPlaneIdAttr(uint32_t uiPhyPathId, uint32_t uiPlaneId)
{
    (void)uiPhyPathId;
    g_stVdsReportRecord.uiPowerPlane = uiPlaneId;
}
