// The run of vx_detach: its log, the misc device, the list and the detach requests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "detach.h"
#include "mpi_usr_local.h"
#include "util_bounded.h"

namespace {

// Runs the tool from start to exit status: refuses non-root users, sets up the log, opens the misc
// device, fetches the list and sends the detach requests. Each step depends on the one before it,
// and a failed step ends the run with status 1. Once the device is open, both the failure and
// success paths close it.
constexpr int kExitOk = 0;
constexpr int kExitFail = 1;

}  // namespace

MPI_RESULT_E DETACH_InitLog(void)
{
    const char *path = MPI_GetFilePathByType(MPI_FILE_TYPE_LOG, DETACH_LOG_FILE);
    if (path == nullptr) {
        (void)puts("Get DETACH trace log file failed.");
        return MPI_RET_FAIL;
    }
    char buf[DETACH_PATH_LEN] = {0};
    // A path of up to 255 characters fits with its terminator; a longer one fails here. The
    // message goes to standard output because the log is not yet set up.
    const int err = strcpy_s(buf, sizeof(buf), path);
    if (err != EOK) {
        (void)printf("init log path name fail with err{%s}!\n", strerror(err));
        return MPI_RET_FAIL;
    }
    return UTIL_LogInit(buf) == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

bool DETACH_RefuseArguments(int argc, char *const argv[])
{
    // Only the program name, or nothing at all, lets the run go on.
    if (argc <= 1) {
        return false;
    }
    (void)fprintf(stderr, "vx_detach: unexpected argument '%s'.\n", argv[1] != nullptr ? argv[1] : "");
    (void)fprintf(stderr, "Usage: vx_detach\n"
                          "Detaches every physical device from the multipath driver; it takes no arguments.\n");
    return true;
}

bool DETACH_RefuseUser(void)
{
    /* Another user can neither write the tools' log nor open the misc device: without this word
     * it would end with status 1 and nothing said. */
    if (getuid() == 0) {
        return false;
    }
    (void)fprintf(stderr, "vx_detach: please exit and run as root!\n");
    return true;
}

int DETACH_Main(void)
{
    // The order matters: the user check comes before anything is logged, and the log is ready
    // before the device is opened, so a failed open can be recorded.
    if (DETACH_RefuseUser() || DETACH_InitLog() != MPI_RET_OK || DETACH_OpenMiscDevice() != MPI_RET_OK) {
        return kExitFail;
    }
    char *list = DETACH_GetAllDeviceForDetach();
    if (list == nullptr) {
        DETACH_MAIN_LOG(KLS_LOG_ERROR, "Get all kernel devices failed.\n");
        DETACH_CloseMiscDevice();
        return kExitFail;
    }
    const MPI_RESULT_E ret = DETACH_SendDeviveToDetach(list);
    free(list);
    DETACH_CloseMiscDevice();
    // An empty list comes back as MPI_RET_INVALID_PARAM, not MPI_RET_FAIL, so a host with nothing
    // to detach still ends with status 0.
    if (ret == MPI_RET_FAIL) {
        DETACH_MAIN_LOG(KLS_LOG_ERROR, "Send specific device to kernel for detaching failed.\n");
        return kExitFail;
    }
    DETACH_MAIN_LOG(KLS_LOG_INFO, "Detach all physical devices success.\n");
    return kExitOk;
}
