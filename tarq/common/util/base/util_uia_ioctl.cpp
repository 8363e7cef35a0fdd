// Management request transport to the control device, and the administration program's guards.
#include "util_uia_ioctl.h"

#include <cerrno>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../inc/uia_ioctl_head.h"
#include "mpi_usr.h"
#include "util_bounded.h"
#include "util_dev_ops.h"
#include "util_fixed_open.h"
#include "util_proc_owner.h"
#include "vx_escape.h"
#include "vx_root.h"

int g_uiaCtrlFd = -1;
int g_uiaCliLockFd = -1;

namespace {

uint32_t g_uiaRefusedRequests = 0;

}  // namespace

int UIA_ReportRefusal(unsigned long code)
{
    ++g_uiaRefusedRequests;
    /* A user other than root writes no trace log: standard error is where the refusal shows. */
    UIA_LOG(KLS_LOG_ERROR, "Ioctl {%lu} refused by the driver: only root may change it.\n", code);
    (void)fprintf(stderr, "%s: the driver refused request 0x%08lX: %s (only root may change the driver)\n",
                  program_invocation_short_name, code, strerror(EPERM));
    return MPI_RET_NO_PERMISSION;
}

uint32_t UIA_RefusedRequests(void)
{
    return g_uiaRefusedRequests;
}

int INTF_UIA_Ioctl(uint64_t code, void *record, int32_t recordSize)
{
    /* The driver copies back as many bytes as the code carries, whatever the caller holds. */
    uint32_t codeSize = UIA_IOCTL_RECORD_SIZE(code);
    if (codeSize != 0 && (record == nullptr || recordSize < 0 || (uint32_t)recordSize < codeSize)) {
        UIA_LOG(KLS_LOG_ERROR, "Ioctl {%lu} record size {%d} below {%u}, not sent.\n",
                (unsigned long)code, recordSize, codeSize);
        return MPI_RET_IOCTL_FAIL;
    }

    UIA_IOCTL_HEAD_ST head;
    head.iResult = -1;
    head.uiReserved = 0;
    head.ullRecord = (uint64_t)(uintptr_t)record;

    int ret = UTIL_GetDevOps()->pfnIoctl(g_uiaCtrlFd, (unsigned long)(uint32_t)code, &head);
    int err = errno;
    if (head.iResult == MPI_RET_OK) {
        return MPI_RET_OK;
    }
    if (ret < 0 && err == EPERM) {
        return UIA_ReportRefusal((unsigned long)(uint32_t)code);
    }
    UIA_LOG(KLS_LOG_ERROR, "Send Ioctl {%lu} fail. ret {%d}.errno:%d.--%s\n", (unsigned long)code,
            ret, err, strerror(err));
    return MPI_RET_IOCTL_FAIL;
}

int UIA_OpenCtrlDevice(void)
{
    if (g_uiaCtrlFd >= 0) {
        return MPI_RET_OK;
    }
    g_uiaCtrlFd = UTIL_GetDevOps()->pfnOpen(UIA_CTRL_DEV_PATH, O_RDWR);
    return g_uiaCtrlFd < 0 ? MPI_RET_FAIL : MPI_RET_OK;
}

void UIA_CloseCtrlDevice(void)
{
    if (g_uiaCtrlFd >= 0) {
        (void)UTIL_GetDevOps()->pfnClose(g_uiaCtrlFd);
        g_uiaCtrlFd = -1;
    }
}

namespace {

/* The process that opened g_uiaCliLockFd: a child inherits the number but not the right to it. */
pid_t g_uiaCliLockPid = 0;

/* Whether g_uiaCliLockFd is still this process's descriptor of the lock file at path. */
bool UIA_CliLockFdIsCurrent(const std::string &path)
{
    if (g_uiaCliLockFd < 0 || g_uiaCliLockPid != getpid()) {
        return false;
    }
    struct stat held {};
    struct stat named {};
    return fstat(g_uiaCliLockFd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

/* Opens the lock file, root's alone: whoever could open it could take it exclusively and shut
 * root's command lines out as an upgrade does. A file another user could open is replaced by one
 * of root's (UTIL_FIXED_ROOTS_ALONE); a symbolic link in its place is refused, never followed. A
 * user other than root, who may only look (the command line refuses it every changing command),
 * cannot open the file: it goes on without the lock (*unlocked set), since the lock keeps command
 * lines out while an upgrade swaps the driver, and a view that meets an upgrade changes nothing.
 * Such a user still shares the lock of a file it can read (left by an older release, until root's
 * next command line replaces it). -1 with errno on failure. */
int UIA_OpenCliLockFile(const std::string &path, bool *unlocked)
{
    int fd = UTIL_FixedOpen(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600,
                            UTIL_FIXED_ROOTS_ALONE);
    if (fd >= 0 || errno != EACCES || getuid() == 0) {
        return fd;
    }
    fd = UTIL_FixedOpen(path.c_str(), O_RDONLY | O_NOFOLLOW, 0, 0);
    if (fd < 0 && (errno == ENOENT || errno == EACCES)) {
        *unlocked = true;
    }
    return fd;
}

}  // namespace

int UIA_AcquireCliLock(void)
{
    /* The lock file is opened once per process; a later call takes the lock again on the same
     * descriptor. A number that no longer names the lock file (closed and reused, or inherited)
     * is not this process's to close or to lock: the file is opened anew. */
    std::string path;
    const bool resolved = vxroot::resolve(UIA_CLI_LOCK_FILE, path) == 0;
    bool unlocked = false;
    if (!resolved || !UIA_CliLockFdIsCurrent(path)) {
        g_uiaCliLockFd = -1;
        if (resolved) {
            g_uiaCliLockFd = UIA_OpenCliLockFile(path, &unlocked);
            g_uiaCliLockPid = getpid();
        }
    }
    if (unlocked) {
        return MPI_RET_OK;
    }
    if (g_uiaCliLockFd < 0) {
        const int err = resolved ? errno : EINVAL;
        (void)printf("exec vxadmin_plus failed due to internal error, exit\n");
        (void)fflush(stdout);
        (void)fprintf(stderr, "%s: %s\n", UIA_CLI_LOCK_FILE, UTIL_FixedOpenCause(err));
        (void)fflush(stderr);
        return UIA_RET_CLI_LOCK_FAIL;
    }
    /* Any number of command lines share the lock; an upgrade takes it exclusively. */
    if (flock(g_uiaCliLockFd, LOCK_SH | LOCK_NB) != 0) {
        (void)printf("The non-disruptive upgrade is running, exit\n");
        (void)fflush(stdout);
        return UIA_RET_CLI_LOCKED;
    }
    return MPI_RET_OK;
}

void UIA_ReleaseCliLock(void)
{
    if (g_uiaCliLockFd >= 0) {
        (void)close(g_uiaCliLockFd);
        g_uiaCliLockFd = -1;
    }
}

namespace {

/* Under a temporary root only the programs of that installation count (see vx_root.h); an
 * environment that cannot be read counts as another installation's. */
bool UIA_ProcessInRoot(const std::string &procEntry)
{
    if (vxroot::root().empty()) {
        return true;
    }
    const int fd = open((procEntry + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string text;
    char acBuf[4096];
    for (ssize_t n = read(fd, acBuf, sizeof(acBuf)); n > 0; n = read(fd, acBuf, sizeof(acBuf))) {
        text.append(acBuf, static_cast<size_t>(n));
    }
    (void)close(fd);
    return vxroot::environ_in_root(text);
}

/* Whether the process is the user's own: run by that user (its real user id). Another user's
 * process, whatever its name, never counts toward this user's limit. */
bool UIA_ProcessOfUser(const std::string &procEntry, uid_t uid)
{
    uid_t ids[UTIL_PROC_UID_COUNT] = {};
    return UTIL_ProcessUids(procEntry.c_str(), ids) && ids[0] == uid;
}

}  // namespace

uint32_t UIA_CountProcessesByComm(const char *procDir, const char *comm, uid_t uid)
{
    if (procDir == nullptr || comm == nullptr) {
        return 0;
    }
    DIR *dir = opendir(procDir);
    if (dir == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "Open %s fail, errno {%d}.", VX_ESC(procDir), errno);
        return 0;
    }
    uint32_t count = 0;
    for (struct dirent *ent = readdir(dir); ent != nullptr; ent = readdir(dir)) {
        const char *pid = ent->d_name;
        if (*pid == '\0' || strspn(pid, "0123456789") != strlen(pid)) {
            continue;
        }
        /* A process may end between the listing and the read: it is then not counted. */
        const std::string file = std::string(procDir) + "/" + pid + "/comm";
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char acComm[64] = {0};
        const ssize_t n = read(fd, acComm, sizeof(acComm) - 1);
        (void)close(fd);
        if (n <= 0) {
            continue;
        }
        size_t len = (size_t)n;
        if (acComm[len - 1] == '\n') {
            acComm[--len] = '\0';
        }
        const std::string entry = std::string(procDir) + "/" + pid;
        if (strcmp(acComm, comm) == 0 && UIA_ProcessOfUser(entry, uid) && UIA_ProcessInRoot(entry)) {
            ++count;
        }
    }
    (void)closedir(dir);
    return count;
}

uint32_t UIA_GetCliProcessCount(void)
{
    /* The kernel's own process table, not a shell pipeline: a process is counted only when its
     * command name is exactly the program's, whatever other names contain it, and it is the
     * caller's user's: another user's processes cannot shut root's command lines out. */
    return UIA_CountProcessesByComm("/proc", UIA_CLI_PROCESS_NAME, getuid());
}

bool UIA_IsConfirmSkipped(void)
{
    return false;
}

void UIA_CliStartHook(void)
{
}

void UIA_CliEndHook(void)
{
}
