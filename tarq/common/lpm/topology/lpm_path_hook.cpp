// The path hook record the path manager offers the physical path adapter: its eleven
// operations in their slot order.
#include "lpm_path.h"
#include "lpm_path_hook.h"

namespace {

// The record's slot 7 carries no out-bytes; its callers only want the answer.
uint8_t HookIsNoGood(LPM_PATH_T *pstPath)
{
    return LPM_INTF_PMPathHookIsNoGood(pstPath, nullptr, nullptr);
}

// Slots 8 and 9 of the record answer with a result code: 1024 for a yes.
MPI_RESULT_E HookSetEnableState(LPM_PATH_T *pstPath, uint8_t ucEnable)
{
    return LPM_INTF_PMPathHookSetEnableState(pstPath, ucEnable) == 1 ? MPI_RET_OK : MPI_RET_FAIL;
}

MPI_RESULT_E HookCheckIOCount(LPM_PATH_T *pstPath)
{
    return LPM_INTF_PMPathHookCheckIOCount(pstPath) == 1 ? MPI_RET_OK : MPI_RET_BUSY;
}

}  // namespace

const PIA_PATH_HOOK_DRIVER_T g_stMpPathHookDriver = {
    LPM_INTF_PMPathHookAlloc,
    LPM_INTF_PMPathHookFree,
    LPM_INTF_PMPathHookAttach,
    LPM_INTF_PMPathHookDetach,
    LPM_INTF_PMPathHookRemoving,
    LPM_INTF_PMPathHookIsOnlyOne,
    LPM_INTF_PMPathHookIsOnlyGood,
    HookIsNoGood,
    HookSetEnableState,
    HookCheckIOCount,
    LPM_INTF_PMPathHookExecuteForVLun,
};

const PIA_PATH_HOOK_DRIVER_T *INTF_LPM_GetPathHookDriver()
{
    return &g_stMpPathHookDriver;
}
