// The vlun manager's management requests: aggregate, TwinSite, migration and vlun information,
// start of a migration, I/O suspension control and capacity reset, registered with the driver's
// request registry; and the vlun side of the attach-work check.
#ifndef VLM_IOCTL_H
#define VLM_IOCTL_H

#include <cstdint>

#include "ioctl_registry.h"
#include "mpi.h"

constexpr uint32_t VLM_IOCTL_ROWS = 7;
extern const IOCTL_EXEC_HANDLE_T g_VLM_ioctlExcTable[VLM_IOCTL_ROWS];

MPI_RESULT_E VLM_IoctlInit();
MPI_RESULT_E VLM_IoctlFini();
MPI_RESULT_E VLM_RegisterExecTable();
MPI_RESULT_E VLM_UnRegisterExecTable();
void VLM_IoctlRegisterKCFCallbackVLunCfg();

MPI_RESULT_E VLM_IoctlGetAggreInfo(void *pRecord);
MPI_RESULT_E VLM_IoctlGetTWInfo(void *pRecord);
MPI_RESULT_E VLM_IoctlGetMigrateInfo(void *pRecord);
MPI_RESULT_E VLM_IoctlGetVLunInfo(void *pRecord);
MPI_RESULT_E VLM_IoctlStartMigration(void *pRecord);
MPI_RESULT_E VLM_IoctlCtrlIOSus(void *pRecord);
MPI_RESULT_E VLM_IoctlResetCapacity(void *pRecord);

// 11, 12 or 13 as the vlun attach queue stands.
uint32_t VLM_IoctlCheckAttachWorkStatus(uint32_t uiLimit);
// The number of vluns in VLUN_ACTIVE.
uint64_t VLM_IoctlEnumerateActiveVluns();

// I/O suspension waits this long between looks at a member's outstanding commands.
constexpr uint64_t VLM_IOSUS_WAIT_MS = 5;

#endif
