// Start rows and driver routines of the parts that are not built yet (virtual-disk layer, vlun
// manager, disk hold-on): they do nothing and report success, as a driver
// without paths or vluns would. The path manager's row so far only registers its management
// requests; the configuration store's row comes with its own header.
#ifndef SHELL_EXT_PENDING_ROWS_H
#define SHELL_EXT_PENDING_ROWS_H

#include <cstdint>

#include "base_intf.h"
#include "kcf.h"
#include "mpi.h"
#include "pia_ext.h"

// Start and stop rows 6 to 10 and 12 (row 2 is the configuration store's).
MPI_RESULT_E INTF_LPM_Init();
void INTF_LPM_Fini();
MPI_RESULT_E INTF_VHBA_ExtInit();
void INTF_VHBA_ExtFini();
MPI_RESULT_E INTF_VLM_Init();
void INTF_VLM_Fini();
MPI_RESULT_E INTF_LPM_DiskHoldOn_Init();
void INTF_LPM_DiskHoldOn_Fini();

// Virtual-disk layer.
MPI_RESULT_E INTF_VHBA_ExtPostModStartSyncData();
MPI_RESULT_E INTF_VHBA_ExtPreModProcessBarrierList();
MPI_RESULT_E INTF_VHBA_ExtGetAllPathInfo(uint64_t *pullCounters);
MPI_RESULT_E INTF_VHBA_ExtPreModGetSyncData(const char *pcSerial, uint32_t uiSize, void *pBuffer);
MPI_RESULT_E INTF_VHBA_ExtPostModFlushBarrierlist(void *pArg1, void *pArg2);
void INTF_VHBA_ExtInitBaseIntfFunc(VHBA_BASE_INTF_FUNC_T *pstFunc);
int32_t VHBA_ExtHandleByType(uint32_t uiType, void *pData, uint32_t uiSize);

#endif
