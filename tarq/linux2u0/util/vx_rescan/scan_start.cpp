// Start of vxRescan_plus: its log, the root check, the reach of the machine's devices, the
// single-instance lock on the pid file, the options and usage, the order of the stages and the
// cleanup.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mpi_usr_local.h"
#include "scan.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "util_host_devices.h"
#include "util_rule_reader.h"
#include "vx_root.h"

int g_scanNoCheck = 0;
int g_scanSilent = 1;
bool g_scanVendorCfgLoaded = false;
int g_scanPidFd = -1;

namespace {

constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;

bool IsNoCheck(const char *arg)
{
    return strcmp(arg, "--nocheck") == 0 || strcmp(arg, "-nc") == 0;
}

bool IsMutual(const char *arg)
{
    return strcmp(arg, "--mutual") == 0 || strcmp(arg, "-m") == 0;
}

/* A pid file that cannot be used is no sign of another run: the administrator is told which file
 * and why, on standard error, so that the start is not taken for a second instance. */
void RefusePidFile(const char *what, int err)
{
    (void)fflush(stdout);
    (void)fprintf(stderr, "vxRescan_plus: can't %s %s: %s\n", what, SCAN_PID_FILE, UTIL_FixedOpenCause(err));
    (void)fflush(stderr);
}

}  // namespace

MPI_RESULT_E SCAN_InitLog(void)
{
    const char *path = MPI_GetFilePathByType(MPI_FILE_TYPE_LOG, SCAN_LOG_FILE);
    if (path == nullptr) {
        (void)printf("Get SCAN trace log file failed.\n");
        (void)fflush(stdout);
        return MPI_RET_FAIL;
    }
    char buf[SCAN_PATH_LEN] = {0};
    const int err = strcpy_s(buf, sizeof(buf), path);
    if (err != EOK) {
        (void)printf("init log path name fail with err{%s}!\n", strerror(err));
        (void)fflush(stdout);
        return MPI_RET_FAIL;
    }
    return UTIL_LogInit(buf);
}

MPI_RESULT_E SCAN_CheckOnlyOneRun(void)
{
    std::string path;
    int fd = -1;
    if (vxroot::resolve(SCAN_PID_FILE, path) == 0) {
        /* No link is followed, and only a regular file with one name is taken: the file is
         * truncated and written as root. It is root's alone, since a user who can read it can
         * take a read lock that keeps every run out (UTIL_FIXED_ROOTS_ALONE). */
        fd = UTIL_FixedOpen(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600,
                            UTIL_FIXED_ONE_LINK | UTIL_FIXED_ROOTS_ALONE);
    } else {
        errno = EINVAL;
    }
    if (fd < 0) {
        const int err = errno;
        SCAN_LOG(KLS_LOG_ERROR, "can't open file{%s} with err{%s}.\n", SCAN_PID_FILE, UTIL_FixedOpenCause(err));
        RefusePidFile("open", err);
        return MPI_RET_FAIL;
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        const int err = errno;
        SCAN_LOG(KLS_LOG_ERROR, "can't lock file{%s} with err{%s}.\n", SCAN_PID_FILE, strerror(err));
        (void)close(fd);
        g_scanPidFd = -1;
        if (err == EACCES || err == EAGAIN) {
            return MPI_RET_BUSY;
        }
        RefusePidFile("lock", err);
        return MPI_RET_FAIL;
    }
    g_scanPidFd = fd;
    char text[128] = {0};
    const int len = snprintf_s(text, sizeof(text), sizeof(text) - 1, "%ld", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) != 0 || len < 0 ||
        pwrite(fd, text, strlen(text) + 1, 0) != static_cast<ssize_t>(strlen(text) + 1)) {
        SCAN_LOG(KLS_LOG_ERROR, "write fail in file{%s} with err{%s}.\n", SCAN_PID_FILE, strerror(errno));
    }
    return MPI_RET_OK;
}

MPI_RESULT_E SCAN_Init(void)
{
    if (SCAN_InitLog() != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    SCAN_SAY(KLS_LOG_INFO, "vxRescan_plus start...\n");
    if (getuid() != 0) {
        SCAN_SAY(KLS_LOG_WARN, "WARN: please exit and run as root!\n");
        return MPI_RET_FAIL;
    }
    /* It finds, rescans and deletes disks through the machine's own /sys and /dev: an installation
     * root without a udev test bed must never reach them. */
    if (!UTIL_HostDevicesReachable()) {
        SCAN_SAY(KLS_LOG_ERROR, "ERROR: %s; vxRescan_plus does not start.\n", UTIL_HostDevicesRefusal());
        return MPI_RET_FAIL;
    }
    const MPI_RESULT_E eOnlyOne = SCAN_CheckOnlyOneRun();
    if (eOnlyOne == MPI_RET_BUSY) {
        SCAN_SAY(KLS_LOG_WARN,
                 "WARN: there is one other vxRescan_plus running, please stop and try again!\n");
    }
    if (eOnlyOne != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    UIL_ListInit(&g_scanSessionList);
    UIL_ListInit(&g_scanHostList);
    UIL_ListInit(&g_scanNvmeCtrlList);
    g_scanVendorCfgLoaded = UDEV_InitConfig();
    if (!g_scanVendorCfgLoaded) {
        SCAN_LOG(KLS_LOG_ERROR, "init vx config fail!\n");
        return MPI_RET_OK;
    }
    /* Stale disks are found by the rules: rules that the driver or the management library read
     * otherwise would delete disks of an array the driver holds. */
    char refusal[512];
    if (UDEV_RuleFileRefusal(refusal, sizeof(refusal))) {
        SCAN_SAY(KLS_LOG_ERROR, "ERROR: %s; vxRescan_plus does not start.\n", refusal);
        SCAN_Exit();
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E SCAN_ParseArgs(int argc, char *argv[])
{
    if (argc <= 1) {
        return MPI_RET_OK;
    }
    if (argc == 2) {
        if (IsNoCheck(argv[1])) {
            g_scanNoCheck = 1;
            return MPI_RET_OK;
        }
        if (IsMutual(argv[1])) {
            g_scanSilent = 0;
            return MPI_RET_OK;
        }
        return MPI_RET_FAIL;
    }
    if (argc == 3 && ((IsNoCheck(argv[1]) && IsMutual(argv[2])) || (IsMutual(argv[1]) && IsNoCheck(argv[2])))) {
        g_scanNoCheck = 1;
        return MPI_RET_OK;
    }
    return MPI_RET_FAIL;
}

void SCAN_PrintUsage(const char *name)
{
    SCAN_SAY(KLS_LOG_INFO, "USAGE: %s [-nc|--nocheck] [-m|--mutual]\n", name != nullptr ? name : "");
    SCAN_SAY(KLS_LOG_INFO, "Scan device command provided by varnex-nvme.\n");
    SCAN_SAY(KLS_LOG_INFO,
             "If no parameter, it will silently check and remove the stale devices, and then scan "
             "device. The stale devices contain those that have been removed, changed and "
             "unconnected.\n");
    SCAN_SAY(KLS_LOG_INFO, "    -nc|--nocheck:  only scan device, and don't check the stale devices.\n");
    SCAN_SAY(KLS_LOG_INFO,
             "    -m|--mutual: when the stale device is existence, an interaction is given and the "
             "customer confirms whether to remove.\n");
}

void SCAN_Exit(void)
{
    SCAN_FreeSessionList();
    SCAN_FreeHostList();
    SCAN_FreeNvmeCtrlList();
    if (g_scanVendorCfgLoaded) {
        UDEV_FreeProductList();
        g_scanVendorCfgLoaded = false;
    }
    if (g_scanPidFd >= 0) {
        (void)close(g_scanPidFd);
    }
    g_scanPidFd = -1;
}

/* A refused start and a rejected command line end with status 1 so that scripts can tell them
 * from a run; the printed lines are the same either way. */
int SCAN_Main(int argc, char *argv[])
{
    if (SCAN_Init() != MPI_RET_OK) {
        return kExitRefused;
    }
    if (SCAN_ParseArgs(argc, argv) != MPI_RET_OK) {
        SCAN_MAIN_SAY(KLS_LOG_WARN, "WARN: input param invalid.\n");
        SCAN_PrintUsage(argc > 0 ? argv[0] : "vxRescan_plus");
        SCAN_Exit();
        return kExitRefused;
    }
    SCAN_GetAllScanTargets();
    if (g_scanVendorCfgLoaded && g_scanNoCheck == 0) {
        SCAN_GetAllScsiDisk();
        SCAN_CheckAllSessions();
        SCAN_DeleteChangeMap();
    }
    SCAN_ScanAllTargets();
    SCAN_MAIN_SAY(KLS_LOG_INFO, "vxRescan_plus end.\n");
    SCAN_Exit();
    return kExitDone;
}
