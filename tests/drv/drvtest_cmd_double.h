// A stand-in for the command layer's allocation and sends, for tests of the parts that build the
// driver's own commands: a transport set by the test carries each command to a scripted or
// simulated device and fills its driver status, protocol status, real length and data.
#ifndef DRVTEST_CMD_DOUBLE_H
#define DRVTEST_CMD_DOUBLE_H

#include "lpm_cmd.h"

// Returns the send result; without a transport every send fails with 1030 and "no path".
typedef MPI_RESULT_E (*VDS_PENDING_TRANSPORT_PF)(VLM_CMD_T *pstCmd);
extern VDS_PENDING_TRANSPORT_PF g_pfnVdsPendingTransport;

#endif
