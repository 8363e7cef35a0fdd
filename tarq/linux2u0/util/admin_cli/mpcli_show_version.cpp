// "show version [verbose]": the software version built into the program, the version the loaded
// driver reports and, on request, the product version.
#include "mpcli_show_version.h"

#include <cstdio>
#include <cstring>

#include "mpcli_dispatch.h"
#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_drv_ctrl.h"
#include "util_bounded.h"

namespace {

#define MPCLI_SHOW_VERSION_USAGE "Error: Invalid input!\nUsage:\n            -- show version [verbose]\n"

}  // namespace

uint8_t MPCLI_ShowVersion(uint32_t argc, char **argv)
{
    // A null argv[0] means that even the keyword is absent, so the general usage is shown here and
    // not the one of this command.
    if (argv == nullptr || argv[0] == nullptr) {
        (void)fputs(MPCLI_MSG_NEED_MORE, stdout);
        (void)fflush(stdout);
        MPCLI_PrintUsage();
        return 0;
    }
    // One word passes, and so do two when the second is exactly "verbose". Two words with any
    // other second one, or three words, end in the usage text.
    if (argc > 2 || (argc == 2 && (argv[1] == nullptr || strcmp(argv[1], MPCLI_VERBOSE_WORD) != 0))) {
        (void)fputs(MPCLI_SHOW_VERSION_USAGE, stdout);
        (void)fflush(stdout);
        return 0;
    }
    const bool verbose = argc == 2;
    UIL_VERSION_INFO_T stVersion;
    (void)memset_s(&stVersion, sizeof(stVersion), 0, sizeof(stVersion));
    // The driver is asked before the first line is printed, so a failed query leaves a log entry
    // and no half-finished version list.
    if (INTF_UIL_GetVersion(&stVersion) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get Version info fail");
        return 0;
    }
    (void)printf("Software Version   : %s\n", UIL_SOFTWARE_VERSION);
    (void)printf("Driver   Version   : %s\n", stVersion.szDriver);
    if (verbose) {
        (void)printf("Product  Version   : %s\n", UIL_PRODUCT_VERSION);
    }
    (void)fflush(stdout);
    return 1;
}
