// The path manager's start table: reliability, vendor drivers, load balancing, commands, arrays,
// disks, path manager work, paths, probing and management requests, started in this order.
#include "kls_print.h"
#include "lpm_action.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_ioctl.h"
#include "lpm_lock_base.h"
#include "lbs_driver.h"
#include "lpm_cmd.h"
#include "lpm_ping.h"
#include "lpm_reliab.h"
#include "lpm_path.h"
#include "lpm_pm.h"
#include "vds_driver.h"

// Brings the path manager up by walking a table of start and stop pairs, and takes it down again.
// A failed start undoes the rows already started, so the caller sees either everything running or
// MPI_RET_FAIL. The regular stop does not use the table but calls the stop functions one by one.
#define LPM_ACTION_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 47, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

const SHELL_MODULE_ACTION_T g_lpmAction[LPM_ACTION_COUNT] = {
    {"reliability", LPM_INTF_ReliabilityInit, LPM_INTF_ReliabilityFinish},
    {"vsd", INTF_VDS_DriverInit, INTF_VDS_DriverFini},
    {"lbs", LPM_LbsInit, LPM_LbsFini},
    {"Scsi", LPM_INTF_CmdInit, LPM_INTF_CmdFini},
    {"Array", LPM_INTF_ArrayInit, LPM_INTF_ArrayFini},
    {"Disk", LPM_INTF_DiskInit, LPM_INTF_DiskFini},
    {"PM", LPM_INTF_PMInit, LPM_INTF_PMFini},
    {"Path", LPM_INTF_PathInit, LPM_INTF_PathFini},
    {"Ping", LPM_INTF_PingInit, LPM_INTF_PingFini},
    {"Ioctl", LPM_IoctlInit, LPM_IoctlFini},
};

MPI_RESULT_E INTF_LPM_Init()
{
    LPM_INTF_LockPRKeyInit();
    for (uint32_t i = 0; i < LPM_ACTION_COUNT; ++i) {
        const SHELL_MODULE_ACTION_T &stRow = g_lpmAction[i];
        if (stRow.pfnStart() != MPI_RET_OK) {
            LPM_ACTION_LOG(KLS_LOG_ERROR, "LPM %.*s initializes Fail.",
                           static_cast<int>(SHELL_ACTION_NAME_LEN), stRow.acName);
            // Counting from i leaves out the failing row: if "Scsi" (row 3) fails, then "lbs",
            // "vsd" and "reliability" are stopped, in that order.
            for (uint32_t j = i; j > 0; --j) {
                g_lpmAction[j - 1].pfnStop();
            }
            return MPI_RET_FAIL;
        }
    }
    LPM_ACTION_LOG(KLS_LOG_INFO, "LPM initialized");
    return MPI_RET_OK;
}

// A new table row needs its stop call added here as well. Arrays stop before disks here, whereas
// the rollback in INTF_LPM_Init stops disks first.
void INTF_LPM_Fini()
{
    LPM_IoctlFini();
    LPM_INTF_PingFini();
    LPM_INTF_PathFini();
    LPM_INTF_PMFini();
    LPM_INTF_ArrayFini();
    LPM_INTF_DiskFini();
    LPM_INTF_CmdFini();
    LPM_LbsFini();
    INTF_VDS_DriverFini();
    LPM_INTF_ReliabilityFinish();
    LPM_ACTION_LOG(KLS_LOG_INFO, "LPM exited");
}
