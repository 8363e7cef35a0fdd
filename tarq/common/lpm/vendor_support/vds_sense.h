// The SCSI vendor driver's decision for a command that came back from the array with a SCSI
// status: the status byte and, for CHECK CONDITION, the sense key, ASC and ASCQ give the action.
#ifndef VDS_SENSE_H
#define VDS_SENSE_H

#include "lpm_topology.h"

struct LPM_PRIVATE_CMD_T;

// Slot 31 of the SCSI driver.
void VDS_SpecificCmdError(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T *peAction);
void VDS_KQSpecificCmdError(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T *peAction);
void VDS_KQParseScsiSense(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T *peAction);

#endif
