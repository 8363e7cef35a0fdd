// Online upgrade in the base module: the state and the three driver indexes, the
// synchronisation barrier, the online-upgrade request and the registration of driver modules.
#ifndef OU_BASE_H
#define OU_BASE_H

#include <cstdint>

#include "base_intf.h"
#include "mpi_result.h"
#include "ou_ioctl_rec.h"

#define OU_BASE_INIT_FLAG_OFF 18u
#define OU_BASE_INIT_FLAG_ON 19u

// Start row 0 and its stop routine.
MPI_RESULT_E INTF_OU_Init();
void INTF_OU_Fini();

// The online-upgrade request; 1052 for every other request code.
MPI_RESULT_E INTF_OU_IoctlDispath(uint32_t uiCmd, uint64_t ullRecord);

// State and indexes.
const char *OU_StateName(uint32_t uiState);
void INTF_OU_ChangeState(uint32_t uiState);
uint32_t INTF_OU_GetState();
uint32_t INTF_OU_GetIoCtlModIndex();
uint32_t INTF_OU_GetWorkIndex();
uint32_t INTF_OU_GetPreUpgradeIndex();
uint32_t INTF_OU_GetPostUpgradeIndex();
bool INTF_OU_IsOlineUpgradeStateBeforeSwitchIO();
bool INTF_OU_IsOlineUpgradeState();
bool INTF_OU_IsNeedProbeForPreMod();
bool INTF_OU_IsIndexForVirtualDeviceValid(uint32_t uiIndex);
bool INTF_OU_IsValidExtModIndex(uint32_t uiIndex);
uint32_t INTF_OU_GetAnotherExtModIndex(uint32_t uiIndex);

// Barrier: a caller of kind OU_SYNC_WAIT_* enters (yielding while it is closed) and leaves.
void INTF_OU_WaitForSyncDataProcess(uint32_t uiKind);
void INTF_OU_DecreaseSyncDataWaitProcessCount();

#endif
