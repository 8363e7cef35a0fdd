// Management requests into the driver: every request goes to the ioctl registry, and a failed
// one reaches the caller with its code unchanged.
#include "khost/log.h"
#include "ioctl_registry.h"
#include "kls_print.h"
#include "shell_ext_ioctl.h"
#include "shell_ext_register.h"

#define SHELL_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_SHEL_EXT, 192, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

MPI_RESULT_E INTF_SHELL_IoctlDispatch(uint32_t uiCmd, uint64_t ullUserAddress)
{
    IOCTL_DISPATCH_T stDispatch = {uiCmd, ullUserAddress};
    MPI_RESULT_E enRet = INTF_IOCTL_Dispatch(&stDispatch);
    if (enRet != MPI_RET_OK) {
        // Any caller can make a request fail, as often as it likes.
        KLS_LOG_RATELIMITED(KLS_MOD_SHEL_EXT, 192, KLS_LOG_DEBUG, "ioctl dispatch failed, ret=[%d].",
                            static_cast<int32_t>(enRet));
    }
    return enRet;
}

MPI_RESULT_E SHELL_IoctlPrintVXStarted(void *pRecord)
{
    (void)pRecord;
    if (INTF_SHELL_GetRunningFlag() != 1) {
        return MPI_RET_FAIL;
    }
    kh::printk(kh::KERN_INFO, "The varnex-nvme started successfully.\n");
    SHELL_IOCTL_LOG(KLS_LOG_INFO, "Print VX started info to system log.");
    return MPI_RET_OK;
}
