// confshift: one command word ("-r5", "-r8" or "-updatetime"), run by root; exit status 0 on
// success, 1 on failure (with a line on standard error naming the configuration file that caused
// it, if one did, or saying that the tool needs root, whatever the words), and 1030 (seen by the
// shell as 6) when root gives no word.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cfgup.h"
#include "uil_cfg_cause.h"
#include "uil_util.h"
#include "vx_escape.h"

int main(int argc, char *argv[])
{
    // Only root changes the system's configuration: another user is told so once, before the
    // arguments are looked at or any file (the log included) is tried.
    if (getuid() != 0) {
        (void)fputs(UPGRADE_MSG_RUN_AS_ROOT, stderr);
        (void)fflush(stderr);
        return 1;
    }
    if (argc <= 1) {
        printf("Arg number (%d) invalid, Usage: [-r5|-r8|-updatetime].\n", argc);
        (void)fflush(stdout);
        return MPI_RET_FAIL;
    }
    if (Init() != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Init failed");
        UIL_CfgCausePrint();
        return 1;
    }
    const UPGRADE_CMD_T *row = GetCmdHandler(argv[1]);
    if (row == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Arg (%s) invalid.", VX_ESC(argv[1]));
        CloseXmlFile();
        return 1;
    }
    char userId[UPGRADE_USER_ID_LEN] = {0};
    UIL_GetUserIdStr(userId, sizeof(userId));
    if (row->handler(argc, argv) == MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_INFO, "[%s] Handle cmd (%s %s) [Succeed].", VX_ESC(userId),
                    VX_ESC(argv[0]), VX_ESC(argv[1]));
        CloseXmlFile();
        return 0;
    }
    UPGRADE_LOG(KLS_LOG_ERROR, "[%s] Handle cmd (%s) [Failed].", VX_ESC(userId), VX_ESC(argv[1]));
    CloseXmlFile();
    // A configuration file that made the command fail is named on standard error with why.
    UIL_CfgCausePrint();
    return 1;
}
