// The path manager's routine record that the physical path adapter announces devices through:
// the adapter allocates a logical path for each device it takes over, hands it to the path
// manager to attach, and asks the path's virtual disk to act through the last slot.
#ifndef PIA_PATH_HOOK_H
#define PIA_PATH_HOOK_H

#include <cstdint>

#include "mpi_result.h"

struct LPM_PATH_T;

// Operations of slot 10 on the virtual disk of a path's vlun; the argument is 0 for both.
constexpr uint32_t PIA_VLUN_OP_SYNC_ATTR = 0x2301;  // bring the queue attributes in line
constexpr uint32_t PIA_VLUN_OP_SET_BUSY = 0x2302;   // mark the virtual disk busy

// Eleven slots, in this order. The adapter calls 0 to 4 and 10; 5 to 9 serve the path manager's
// other users.
struct PIA_PATH_HOOK_DRIVER_T {
    LPM_PATH_T *(*pfnPathAlloc)(void);                       // 0: zeroed logical path or null
    void (*pfnPathFree)(LPM_PATH_T *pstPath);                // 1
    MPI_RESULT_E (*pfnPathAttach)(LPM_PATH_T *pstPath);      // 2: 1024 when accepted
    MPI_RESULT_E (*pfnPathDetach)(LPM_PATH_T *pstPath);      // 3
    MPI_RESULT_E (*pfnPathRemoving)(LPM_PATH_T *pstPath);    // 4: before the detach
    uint8_t (*pfnPathIsOnlyOne)(LPM_PATH_T *pstPath);        // 5
    uint8_t (*pfnPathIsOnlyGood)(LPM_PATH_T *pstPath);       // 6
    uint8_t (*pfnPathIsNoGood)(LPM_PATH_T *pstPath);         // 7
    MPI_RESULT_E (*pfnPathSetEnableState)(LPM_PATH_T *pstPath, uint8_t ucEnable);  // 8
    MPI_RESULT_E (*pfnPathCheckIOCount)(LPM_PATH_T *pstPath);                      // 9
    MPI_RESULT_E (*pfnExecuteForVLun)(LPM_PATH_T *pstPath, uint32_t uiOperation,
                                      uint64_t ullArg);                             // 10
};

// 1024, or 1026 when a record is already registered (or none is given).
MPI_RESULT_E INTF_PIA_PathHookRegister(const PIA_PATH_HOOK_DRIVER_T *pstHook);
void INTF_PIA_PathHookUnRegister();

// The path manager finished attaching a path: its virtual disk resynchronises its attributes.
void INTF_PIA_NotifyPathAttachDone(LPM_PATH_T *pstPath);
// The path's device queue ran out of resources: its virtual disk is marked busy.
void INTF_PIA_SetDeviceBusy(LPM_PATH_T *pstPath);

#endif
