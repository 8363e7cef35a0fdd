// The driver module's start table and its entry and exit.
#include "bal_digest.h"
#include "ioctl_registry.h"
#include "kcf.h"
#include "kls_log.h"
#include "shell_ext_action.h"
#include "shell_ext_build.h"
#include "shell_ext_rows.h"
#include "shell_ext_register.h"
#include "usi.h"

#define SHELL_EXT_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_SHEL_EXT, 190, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

const SHELL_MODULE_ACTION_T g_shellExtAction[SHELL_EXT_ACTION_COUNT] = {
    {"multi-platform interface(MPI)", INTF_MPI_Init, INTF_MPI_Fini},
    {"base algorithm library(BAL)", INTF_BAL_Init, INTF_BAL_Fini},
    {"kernel configure file(KCF) parameter", INTF_KCF_Init, INTF_KCF_Fini},
    {"universal schedule interface(USI)", INTF_USI_Init, INTF_USI_Fini},
    {"kernel log service(KLS)", INTF_KLS_Init, INTF_KLS_Fini},
    {"ioctl module(IOCTL)", INTF_IOCTL_Init, INTF_IOCTL_Fini},
    {"logic path manager(LPM)", INTF_LPM_Init, INTF_LPM_Fini},
    {"phsyical IO adapter(PIA)", INTF_PIA_ExtInit, INTF_PIA_ExtFini},
    {"virtual host bus adapter(VHBA)", INTF_VHBA_ExtInit, INTF_VHBA_ExtFini},
    {"virtual lun manager(VLM)", INTF_VLM_Init, INTF_VLM_Fini},
    {"PIA work", INTF_PIA_ExtStart, INTF_PIA_ExtStop},
    {"non-disruptive upgrade ext module(SHELL_EXT)", INTF_SHELL_ExtInit, INTF_SHELL_ExtFini},
    {"disk holdon", INTF_LPM_DiskHoldOn_Init, INTF_LPM_DiskHoldOn_Fini},
};

int32_t SHELL_EXT_Init()
{
    INTF_KLS_SetLevel(KLS_LOG_INFO);
    SHELL_EXT_LOG(KLS_LOG_INFO, "%s begin loaded", g_acShellExtModName);
    SHELL_EXT_LOG(KLS_LOG_INFO, "excute actoin [%u-->%u]", 0u, SHELL_EXT_ACTION_COUNT);
    return SHELL_EXT_RunActions(g_shellExtAction, SHELL_EXT_ACTION_COUNT);
}

// The driver stays registered while the adapter lets go of its paths; the disk hold-on row then
// waits for the disks, and row 11 leaves the slot before the base services are taken down.
void SHELL_EXT_Exit()
{
    SHELL_EXT_LOG(KLS_LOG_INFO, "%s begin exited", g_acShellExtModName);
    INTF_PIA_ExtClearAllPath();
    INTF_PIA_ExtWaitAllPathClear();
    SHELL_EXT_RollbackAction(g_shellExtAction, SHELL_EXT_ACTION_COUNT);
}
