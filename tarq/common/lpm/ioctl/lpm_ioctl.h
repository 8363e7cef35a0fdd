// Management requests of the path manager: the request table it registers with the driver's
// registry, the common request with its sub-command table, and the handlers of both.
#ifndef LPM_IOCTL_H
#define LPM_IOCTL_H

#include <cstdint>

#include "ioctl_registry.h"
#include "mpi.h"
#include "vxioc_common.h"

constexpr uint32_t LPM_IOCTL_EXEC_ROWS = 4;
constexpr uint32_t LPM_IOCTL_COMMON_ROWS = 4;

extern const IOCTL_EXEC_HANDLE_T g_LPM_ioctlExcTable[LPM_IOCTL_EXEC_ROWS];
// Only the sub-command (uiCmd) and the handler of a row are used; a row without a handler is
// answered like an unknown sub-command.
extern const IOCTL_EXEC_HANDLE_T g_LPM_ioctlCommonExcTable[LPM_IOCTL_COMMON_ROWS];

extern MPI_SPINLOCK_T g_stLPMIoctlRwLock;
extern uint8_t g_bCommonTakeoverCheckStartImmediately;

// Start row of the path manager's requests: the lock, then every row registered (a row that
// fails to register is answered 1056 later). The result is the lock's.
MPI_RESULT_E LPM_IoctlInit();
// Unregisters every row and destroys the lock.
void LPM_IoctlFini();
void LPM_WriteLockForIoctlRwLock();
void LPM_UnLockForIoctlRwLock();

// The common request: 1028 for a sub-command without a handler, else the handler's result.
MPI_RESULT_E LPM_IoctlCommonDispatch(void *pRecord);
MPI_RESULT_E LPM_IoctlSetTimezoneOffset(void *pRecord);
MPI_RESULT_E LPM_IoctlSetLogSwitch(void *pRecord);

// General requests.
MPI_RESULT_E LPM_IoctlGetVersion(void *pRecord);
MPI_RESULT_E LPM_IoctlCommonTakeoverCheckSwitch(void *pRecord);
MPI_RESULT_E LPM_IoctlGetOrSetCommonTakeoverCheckSwitch(VXIOC_DATA_TAKEOVER_SWITCH_ST *pstSwitch);

#endif
