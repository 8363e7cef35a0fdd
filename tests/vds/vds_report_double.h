// Recorders of the physical-path status answers the vendor drivers hand on (see
// vds_report_double.cpp): the last TwinSite priority and power plane id, all ones until set.
#ifndef VDS_REPORT_DOUBLE_H
#define VDS_REPORT_DOUBLE_H

#include <cstdint>

struct VDS_REPORT_RECORD_T {
    uint32_t uiTwPriority;
    uint32_t uiPowerPlane;
};
extern VDS_REPORT_RECORD_T g_stVdsReportRecord;
void VDS_ReportRecordReset();

#endif
