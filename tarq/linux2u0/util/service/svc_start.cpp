// The daemon's start: run mode, detaching for "ndu", the pid-file lock that keeps one instance
// and the descriptor sweep. The lock is taken while standard output still reaches the caller, so
// that a second start can say why it ends; the sweep then keeps the pid file's descriptor, whose
// closing would drop the lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "svc.h"
#include "uil_usercfg_file.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_root.h"

namespace {

int g_pidFd = -1;

[[noreturn]] void Fail(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
    exit(1);
}

/* A pid file the daemon cannot use ends the start, said on standard error to whoever started it. */
[[noreturn]] void EndOnPidFile(const char *what, int err)
{
    fflush(stdout);
    fprintf(stderr, "can't %s %s: %s\n", what, SERVICE_PID_FILE, UTIL_FixedOpenCause(err));
    fflush(stderr);
    exit(1);
}

void CloseRange(unsigned int first, unsigned int last)
{
    if (close_range(first, last, 0) != 0) {
        for (uint64_t fd = first; fd <= last; ++fd) {
            close(static_cast<int>(fd));
        }
    }
}

}  // namespace

int SERVICE_GetRunMode(int argc, char **argv)
{
    if (argc >= 3) {
        return SERVICE_MODE_NONE;
    }
    if (argc == 2) {
        return strcmp(argv[1], "ndu") == 0 ? SERVICE_MODE_NDU : SERVICE_MODE_NONE;
    }
    return SERVICE_MODE_SERVICE;
}

int SERVICE_PidFileHeld(void)
{
    const std::string path = vxroot::path(SERVICE_PID_FILE);
    /* Only read here; a file that cannot be opened is left to the lock, which reports it. A file
     * another user could open is first made root's alone, as the lock makes it: that user's lock
     * on the old file is no daemon. */
    const int fd = path.empty() ? -1
                                : UTIL_FixedOpen(path.c_str(), O_RDONLY | O_NOFOLLOW, 0,
                                                 UTIL_FIXED_ONE_LINK | UTIL_FIXED_ROOTS_ALONE);
    if (fd < 0) {
        return 0;
    }
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held ? 1 : 0;
}

int SERVICE_LockPidFile(void)
{
    const std::string path = vxroot::path(SERVICE_PID_FILE);
    /* No link is followed, and only a regular file with one name is taken: the file is truncated
     * and written as root. It is root's alone, since a user who can read it can take a read lock
     * that keeps every start out (UTIL_FIXED_ROOTS_ALONE). */
    g_pidFd = path.empty() ? -1
                           : UTIL_FixedOpen(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600,
                                            UTIL_FIXED_ONE_LINK | UTIL_FIXED_ROOTS_ALONE);
    if (g_pidFd < 0) {
        if (path.empty()) {
            errno = EINVAL;
        }
        EndOnPidFile("open", errno);
    }
    if (g_pidFd <= STDERR_FILENO) {
        /* Started with a standard descriptor closed: move the file above them before the lock,
         * since the sweep reopens 0 to 2 and closing any descriptor of the file drops the lock. */
        const int high = fcntl(g_pidFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int err = errno;
        close(g_pidFd);
        g_pidFd = high;
        if (g_pidFd < 0) {
            EndOnPidFile("open", err);
        }
    }
    if (UIL_SetFileWriteLock(g_pidFd) < 0) {
        const int err = errno;
        if (err == EACCES || err == EAGAIN) {
            SERVICE_ClosePidFile();
            return 1;
        }
        SERVICE_ClosePidFile();
        EndOnPidFile("lock", err);
    }
    if (ftruncate(g_pidFd, 0) != 0) {
        /* The write below still puts the pid first; what followed is cut by nothing else. */
    }
    char text[16] = {};
    const int len = sprintf_s(text, sizeof(text), "%ld", static_cast<long>(getpid()));
    if (len == -1) {
        printf("%s.\n", "format pid failed");
        fflush(stdout);
        SERVICE_ClosePidFile();
        exit(1);
    }
    (void)pwrite(g_pidFd, text, static_cast<size_t>(len) + 1, 0);
    return 0;
}

void SERVICE_ClosePidFile(void)
{
    if (g_pidFd >= 0) {
        close(g_pidFd);
        g_pidFd = -1;
    }
}

void SERVICE_Daemonize(void)
{
    pid_t pid = fork();
    if (pid < 0) {
        Fail("fork failed.\n");
    }
    if (pid > 0) {
        exit(0);
    }
    setsid();
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGHUP, &ignore, nullptr) != 0) {
        Fail("can't ignore SIGHUP.\n");
    }
    pid = fork();
    if (pid < 0) {
        exit(1);
    }
    if (pid > 0) {
        exit(0);
    }
    if (chdir("/") != 0) {
        /* The root directory is always there; nothing to do without it. */
    }
    umask(0);
}

void SERVICE_SweepDescriptors(uint64_t hardLimit)
{
    const uint64_t limit = hardLimit == RLIM_INFINITY ? 1024 : hardLimit;
    if (limit == 0) {
        return;
    }
    const unsigned int last = limit - 1 > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(limit - 1);
    if (g_pidFd < 0 || static_cast<uint64_t>(g_pidFd) > last) {
        CloseRange(0, last);
    } else {
        const auto keep = static_cast<unsigned int>(g_pidFd);
        if (keep > 0) {
            CloseRange(0, keep - 1);
        }
        if (keep < last) {
            CloseRange(keep + 1, last);
        }
    }
    /* Nothing opened later may become descriptor 1 and receive the daemon's messages. */
    const int null = open("/dev/null", O_RDWR);
    if (null == 0) {
        (void)dup2(0, 1);
        (void)dup2(0, 2);
    }
}
