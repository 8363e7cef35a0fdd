// Start rows and driver routines of the parts that are not built yet (physical path adapter,
// disk hold-on): they do nothing and report success, as a driver without paths would. The
// virtual-disk layer and the vlun manager have their own headers. The path manager's row so far only registers its management
// requests; the configuration store's row comes with its own header.
#ifndef SHELL_EXT_PENDING_ROWS_H
#define SHELL_EXT_PENDING_ROWS_H

#include <cstdint>

#include "base_intf.h"
#include "kcf.h"
#include "mpi.h"
#include "vhba_ext.h"
#include "vlm_cmd.h"

// Start and stop rows of the path manager, the physical path adapter and the disk hold-on (row 2
// is the configuration store's).
MPI_RESULT_E INTF_LPM_Init();
void INTF_LPM_Fini();
MPI_RESULT_E INTF_PIA_ExtInit();
void INTF_PIA_ExtFini();
MPI_RESULT_E INTF_PIA_ExtStart();
void INTF_PIA_ExtStop();
MPI_RESULT_E INTF_LPM_DiskHoldOn_Init();
void INTF_LPM_DiskHoldOn_Fini();

// Physical path adapter.
void INTF_PIA_ExtClearAllPath();
void INTF_PIA_ExtWaitAllPathClear();
uint8_t INTF_PIA_ExtCheckIoZero();
void INTF_PIA_ExtInitBaseIntfFunc(PIA_BASE_INTF_FUNC_T *pstFunc);
int32_t PIA_ExtHandleByType(uint32_t uiType, void *pData, uint32_t uiSize);

#endif
