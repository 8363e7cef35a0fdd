// The monitor's start, main loop and end. The main thread only starts the workers, runs the start
// reconciliation and ticks; the work is done by the handling, monitor and activation threads.
#include "udev_daemon.h"

#include <fcntl.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mpi_usr_local.h"
#include "udev_activate_lvm.h"
#include "udev_event_queue.h"
#include "udev_log.h"
#include "udev_monitor.h"
#include "udev_sanboot.h"
#include "udev_scan.h"
#include "uil_usercfg_file.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "util_host_timeout.h"
#include "util_misc_ioctl.h"
#include "util_rule_reader.h"
#include "util_waits.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

constexpr size_t kPidTextLen = 100;

/* The single-instance lock lives as long as this descriptor, that is the process. */
int g_udevPidFd = -1;

/* A second start is no error: it names the monitor that runs, so that the refusal is not taken
 * for a failure of this start. */
void ReportOtherInstance(int fd)
{
    static const char kWhy[] = "another vxudev is already running";
    static const char kEnd[] = "vxudev does not start";
    /* The lock, not the file's text, names the holder: it may not have written its pid yet. */
    const long holder = UIL_FileLockHolderPid(fd);
    if (holder > 0) {
        UDEV_LOG(KLS_LOG_WARN, "%s (pid %ld): %s.\n", kWhy, holder, kEnd);
        (void)fprintf(stderr, "vxudev: %s (pid %ld): %s.\n", kWhy, holder, kEnd);
    } else {
        UDEV_LOG(KLS_LOG_WARN, "%s: %s.\n", kWhy, kEnd);
        (void)fprintf(stderr, "vxudev: %s: %s.\n", kWhy, kEnd);
    }
}

/* A pid file the monitor cannot use ends it: said in its log and to whoever started it. */
[[noreturn]] void EndOnPidFile(const char *what, int err)
{
    const std::string cause = UTIL_FixedOpenCause(err);
    UDEV_LOG(KLS_LOG_ERROR, "can't %s %s: %s\n", VX_ESC(what), UDEV_PID_FILE,
             VX_ESC(cause.c_str()));
    (void)fprintf(stderr, "vxudev: can't %s %s: %s\n", what, UDEV_PID_FILE, cause.c_str());
    (void)fflush(stderr);
    exit(1);
}

}  // namespace

void UDEV_ReleasePidFileForTest(void)
{
    if (g_udevPidFd >= 0) {
        (void)close(g_udevPidFd);
        g_udevPidFd = -1;
    }
}

MPI_RESULT_E UDEV_InitLog(void)
{
    char path[UTIL_LOG_PATH_LEN] = {0};
    const char *file = MPI_GetFilePathByType(MPI_FILE_TYPE_LOG, UDEV_LOG_FILE_NAME);
    if (file == nullptr) {
        (void)printf("Get UDEV trace log file failed.\n");
        return MPI_RET_FAIL;
    }
    int err = strcpy_s(path, sizeof(path), file);
    if (err != EOK) {
        (void)printf("init log path name fail with err{%s}!\n", strerror(err));
        return MPI_RET_FAIL;
    }
    return UTIL_LogInit(path) == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

bool UDEV_CheckRunning(void)
{
    std::string path;
    int fd = -1;
    if (vxroot::resolve(UDEV_PID_FILE, path) == 0) {
        /* No link is followed, and only a regular file with one name is taken: the file is
         * written as root. It is root's alone, since a user who can read it can take a read lock
         * that keeps every start out (UTIL_FIXED_ROOTS_ALONE). */
        fd = UTIL_FixedOpen(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600,
                            UTIL_FIXED_ONE_LINK | UTIL_FIXED_ROOTS_ALONE);
    } else {
        errno = EINVAL;
    }
    if (fd < 0) {
        EndOnPidFile("open", errno);
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) < 0) {
        if (errno == EACCES || errno == EAGAIN) {
            ReportOtherInstance(fd);
            (void)close(fd);
            return false;
        }
        EndOnPidFile("lock", errno);
    }
    (void)!ftruncate(fd, 0);
    char text[kPidTextLen] = {0};
    int len = sprintf_s(text, sizeof(text), "%ld", static_cast<long>(getpid()));
    if (len == -1) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "sprintf_s failed.");
        (void)close(fd);
        return false;
    }
    /* The pid and its terminating NUL. */
    (void)!write(fd, text, static_cast<size_t>(len) + 1);
    g_udevPidFd = fd;
    return true;
}

bool UDEV_TriggerAchieveBindInfo(void)
{
    if (INTF_UTIL_MiscIoctlStart() == MPI_RET_OK) {
        UDEV_LOG(KLS_LOG_INFO, "%s.\n", "Success to trigger ioctl");
        return true;
    }
    UDEV_LOG(KLS_LOG_ERROR, "%s", "Failed to trigger ioctl.\n");
    return false;
}

MPI_RESULT_E UDEV_CreateThreads(void)
{
    if (UDEV_CreateHandleThread() != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    if (UDEV_CreateMonitorThread() != MPI_RET_OK) {
        UDEV_DestoryHandleThread();
        return MPI_RET_FAIL;
    }
    if (UDEV_CreateActivateLvm() != MPI_RET_OK) {
        UDEV_DestoryMonitorThread();
        UDEV_DestoryHandleThread();
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void UDEV_DestroyThreads(void)
{
    UDEV_DestroyActivateLvm();
    UDEV_DestoryHandleThread();
    UDEV_DestoryMonitorThread();
}

bool UDEV_Init(void)
{
    if (UDEV_InitLog() != MPI_RET_OK || !UDEV_CheckDevicesReachable()) {
        return false;
    }
    if (INTF_UTIL_MiscIoctlInit() != MPI_RET_OK) {
        return false;
    }
    if (!UDEV_CheckRunning() || !UDEV_TriggerAchieveBindInfo()) {
        INTF_UTIL_MiscIoctlFini();
        return false;
    }
    /* A file that could not be read is refused by the check as well, with its reason. */
    const bool rulesRead = UDEV_InitConfig();
    if (!UDEV_CheckRuleFile() || !rulesRead) {
        UDEV_FreeProductList();
        INTF_UTIL_MiscIoctlFini();
        return false;
    }
    /* Without the host timeouts of /etc/vxLinux.conf the monitor still works. */
    (void)UDEV_InitVxLinuxConfig();
    if (!UDEV_InitEventQueues()) {
        UDEV_FreeProductList();
        INTF_UTIL_MiscIoctlFini();
        return false;
    }
    if (UDEV_CreateThreads() != MPI_RET_OK) {
        UDEV_LOG(KLS_LOG_ERROR, "%s.\n", "failed to create threads");
        UDEV_FreeProductList();
        UDEV_UninitEventQueues();
        INTF_UTIL_MiscIoctlFini();
        return false;
    }
    return true;
}

void UDEV_Exit(void)
{
    UDEV_DestroyThreads();
    UDEV_FreeProductList();
    UDEV_UninitEventQueues();
    INTF_UTIL_MiscIoctlFini();
    (void)sd_notify(0, "STATUS=shutdown");
}

int UDEV_Main(int argc, char **argv)
{
    if (UDEV_ProcessSanbootParameter(argc, argv) != MPI_RET_OK) {
        return 1;
    }
    if (!UDEV_Init()) {
        (void)sd_notify(0, "STATUS=shutdown");
        return 1;
    }
    if (!UDEV_Scan()) {
        UDEV_LOG(KLS_LOG_ERROR, "%s\n", "synchronization physical device failed.");
        UTIL_SetStopFlag();
        UDEV_Exit();
        return 1;
    }
    int ticks = 0;
    while (!UTIL_IsStopFlagSet()) {
        if (UTIL_WaitStopFlag(UTIL_WaitMs(UTIL_WAIT_UDEV_TICK))) {
            break;
        }
        UDEV_TickActivateLvm();
        if (++ticks >= UDEV_RETRY_PASS_TICKS) {
            ticks = 0;
            /* Nodes waiting for a retry are looked at again about every two minutes. */
            UDEV_QueueEventNode(nullptr);
        }
        UDEV_PutReady();
    }
    /* Nothing ends the loop but a worker thread that ended: the service failed. */
    UDEV_Exit();
    return 1;
}
