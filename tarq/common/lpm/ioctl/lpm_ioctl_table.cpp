// The path manager's request table and its registration with the driver's registry, and the lock
// of the kernel-wide switches that the requests change.
#include "lpm_ioctl.h"

namespace {

constexpr uint16_t LPM_IOCTL_LOCK_RANK = 1;

}  // namespace

const IOCTL_EXEC_HANDLE_T g_LPM_ioctlExcTable[LPM_IOCTL_EXEC_ROWS] = {
    {VXIOC_CMD_GET_VERSION, sizeof(VXIOC_DATA_VERSION_ST), nullptr, LPM_IoctlGetVersion},
    {VXIOC_CMD_TAKEOVER_SWITCH, sizeof(VXIOC_DATA_TAKEOVER_SWITCH_ST), nullptr,
     LPM_IoctlCommonTakeoverCheckSwitch},
    {VXIOC_CMD_COMMON, sizeof(VXIOC_DATA_COMMON_ST), nullptr, LPM_IoctlCommonDispatch},
};

MPI_SPINLOCK_T g_stLPMIoctlRwLock;

// The per-disk configuration items follow the store's changes (path manager topology).
int32_t LPM_INTF_DiskRegisterKCFCallbackSetCfg();

MPI_RESULT_E LPM_IoctlInit()
{
    MPI_RESULT_E enRet = MPI_RwLockRankedInitialize(&g_stLPMIoctlRwLock, LPM_IOCTL_LOCK_RANK);
    if (enRet != MPI_RET_OK) {
        return enRet;
    }
    for (const IOCTL_EXEC_HANDLE_T &stRow : g_LPM_ioctlExcTable) {
        (void)INTF_IOCTL_RegistExecHandle(&stRow);
    }
    (void)LPM_INTF_DiskRegisterKCFCallbackSetCfg();
    return enRet;
}

void LPM_IoctlFini()
{
    for (const IOCTL_EXEC_HANDLE_T &stRow : g_LPM_ioctlExcTable) {
        (void)INTF_IOCTL_UnregistExecHandle(&stRow);
    }
    MPI_SpinLockDestroy(&g_stLPMIoctlRwLock);
}

void LPM_WriteLockForIoctlRwLock()
{
    MPI_SpinLockEnter(&g_stLPMIoctlRwLock);
}

void LPM_UnLockForIoctlRwLock()
{
    MPI_SpinLockLeave(&g_stLPMIoctlRwLock);
}
