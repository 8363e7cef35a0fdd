// The configuration lines of the verbose details: working mode, LUN trespass, load-balance mode,
// its I/O threshold, the I/O suspension time and the I/O retry timeout, each flushed; and the
// check that a caller other than root can read the configuration those lines come from.
#include "mpcli_cfg_lines.h"

#include <cstdio>

#include "mpcli_dispatch.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"

bool MPCLI_VerboseConfigReadable(void)
{
    if (MPCLI_CallerIsRoot()) {
        return true;
    }
    /* The user configuration is root's alone on an installation (mode 0600). A user who may run
     * the views but not read it is told so once, rather than a failed block per object with a
     * successful exit; a user the file admits sees the verbose forms as root does. */
    UIL_FULL_CFG_T stCfg;
    (void)memset_s(&stCfg, sizeof(stCfg), 0, sizeof(stCfg));
    if (INTF_UIL_GetFullConfig("", "", &stCfg) == MPI_RET_OK) {
        return true;
    }
    (void)fputs(MPCLI_MSG_RUN_AS_ROOT, stdout);
    (void)fflush(stdout);
    return false;
}

void MPCLI_PrintConfigLines(const UIL_FULL_CFG_T *cfg, const MPCLI_CFG_LABELS_T *labels)
{
    if (cfg == nullptr || labels == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    (void)printf("%s%s\n", labels->pcWorkingMode,
                 cfg->ucWorkingMode == 1 ? "load balancing between controllers"
                                         : "load balancing within controller");
    (void)fflush(stdout);
    char acTrespass[64] = {0};
    if (!UIL_ConvertBoolToStr(cfg->ucLunTrespass, acTrespass, sizeof(acTrespass))) {
        UIL_LOG(KLS_LOG_ERROR, "convert Lun Trespass from bool {%u} to string fail.",
                cfg->ucLunTrespass);
        acTrespass[0] = '\0';
    }
    (void)printf("%s%s\n", labels->pcLunTrespass, acTrespass);
    (void)fflush(stdout);
    (void)printf("%s%s\n", labels->pcLoadBalanceMode, cfg->szLoadBalanceMode);
    (void)fflush(stdout);
    (void)printf("Loadbanlance io threshold : %u\n", cfg->uiLbIoThreshold);
    (void)fflush(stdout);
    (void)printf("Io Suspension Time        : %u\n", cfg->uiIoSuspensionTime);
    (void)fflush(stdout);
    (void)printf("Max io retry timeout      : %u\n", cfg->uiIoTimeout);
    (void)fflush(stdout);
}
