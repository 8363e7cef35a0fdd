// The version check of "check status": the driver must report the very version the software was
// built as.
#include <cstdio>
#include <cstring>

#include "mpcli_show_version.h"
#include "mpi_usr.h"
#include "uil_drv_ctrl.h"
#include "util_bounded.h"

// Fetches the version record and compares its driver string with the built-in
// UIL_SOFTWARE_VERSION, printing and logging either kind of failure. A match is logged but not
// printed, which leaves the "Pass" line to the caller.
bool MPCLI_CheckVersion(void)
{
    UIL_VERSION_INFO_T stVersion;
    (void)memset_s(&stVersion, sizeof(stVersion), 0, sizeof(stVersion));
    if (INTF_UIL_GetVersion(&stVersion) != MPI_RET_OK) {
        (void)fputs("Get Version info fail.\n", stdout);
        (void)fflush(stdout);
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get Version info fail");
        return false;
    }
    // The strings must be identical: "1.2" against "1.2.0" counts as inconsistent, and a newer
    // driver is treated like an older one.
    if (strcmp(stVersion.szDriver, UIL_SOFTWARE_VERSION) != 0) {
        (void)fputs("The software version is inconsistent with the driver version.\n", stdout);
        (void)fflush(stdout);
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The software version is inconsistent with the driver version");
        return false;
    }
    UIL_LOG(KLS_LOG_INFO, "%s.", "The software version is consistent with the driver version");
    return true;
}
