// Physical path status reports: the potential-fault task and the TwinSite priority and power
// plane id a vendor driver read from the array's status page of a physical path.
#ifndef LPM_STATUS_REPORT_H
#define LPM_STATUS_REPORT_H

#include <cstdint>

#include "lpm_topology.h"

int32_t LPM_INTF_PingUpdatePotentialFaultStatus(LPM_PHYPATH_T *pstPhyPath);
void INTF_LPM_PingUpdateTwPriority(uint32_t uiPhyPathId, uint32_t uiPriority);
void INTF_LPM_PingUpdatePowerPlaneIdAttr(uint32_t uiPhyPathId, uint32_t uiPlaneId);

#endif
