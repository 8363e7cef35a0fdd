// Opening the library's log files with the log directory created on demand. A log is never opened
// through a symbolic link in its own place: what the link names is neither written, read nor made;
// nor is anything but a regular file with one name (a FIFO would hold the program, a second name
// would take its lines elsewhere).
#include "uil_log_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "uil_trace_log.h"
#include "util_fixed_open.h"
#include "util_waits.h"
#include "vx_root.h"

namespace {

/* The open flags of an fopen mode; false for a mode that is none. The fixed-file open makes the
 * descriptor close-on-exec: the programs run shell commands, and no log descriptor is handed to
 * them. A link in the file's place fails the open (ELOOP), whether it points to a file or
 * nowhere: neither is written, read or created. */
bool OpenFlagsOf(const char *mode, int *flags)
{
    if (mode == nullptr) {
        return false;
    }
    const int access = strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY;
    switch (mode[0]) {
        case 'r':
            *flags = strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            *flags = access | O_CREAT | O_TRUNC;
            break;
        case 'a':
            *flags = access | O_CREAT | O_APPEND;
            break;
        default:
            return false;
    }
    *flags |= O_NOFOLLOW;
    return true;
}

/* What stands in the log's place does not change by trying again. */
bool IsRefusedFile(int err)
{
    return err == ELOOP || err == UTIL_FIXED_NOT_REGULAR || err == UTIL_FIXED_MANY_LINKS;
}

/* A file that exists is opened as it is; only a file this call creates is given its mode, set
 * again after the creation since the umask may have taken bits from it (the daemon runs with
 * none at all, which would otherwise leave nothing to narrow the mode). */
int OpenOrCreate(const char *path, int flags, unsigned int checks)
{
    const int existing = flags & ~O_CREAT;
    checks |= UTIL_FIXED_ONE_LINK;
    int fd = UTIL_FixedOpen(path, existing, 0, checks);
    if (fd >= 0 || errno != ENOENT || (flags & O_CREAT) == 0) {
        return fd;
    }
    fd = UTIL_FixedOpen(path, flags | O_EXCL, UIL_LOG_FILE_MODE, checks);
    if (fd < 0) {
        /* Made by another writer in the meantime: that one is taken as it is. */
        return errno == EEXIST ? UTIL_FixedOpen(path, existing, 0, checks) : -1;
    }
    /* The umask only ever takes bits away, so a failure here leaves the file narrower, never
     * wider, than it should be. */
    (void)fchmod(fd, UIL_LOG_FILE_MODE);
    return fd;
}

/* UIL_OpenOwnerFile with the fixed-file checks besides a single name. */
FILE *OpenOwnerFile(const char *path, const char *mode, unsigned int checks)
{
    int flags = 0;
    if (path == nullptr || !OpenFlagsOf(mode, &flags)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = OpenOrCreate(path, flags, checks);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, mode);
    if (fp == nullptr) {
        const int err = errno;
        (void)close(fd);
        errno = err;
    }
    return fp;
}

FILE *OpenOnce(const char *literalPath, const char *mode, unsigned int checks)
{
    std::string path;
    if (literalPath == nullptr || literalPath[0] == '\0' ||
        vxroot::resolve(literalPath, path) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    return OpenOwnerFile(path.c_str(), mode, checks);
}

FILE *OpenLogFile(const char *literalPath, const char *mode, unsigned int checks)
{
    FILE *fp = OpenOnce(literalPath, mode, checks);
    if (fp == nullptr && !IsRefusedFile(errno)) {
        /* The first failure's reason is what the caller hears when the directory was there. */
        const int err = errno;
        if (UIL_MakeLogDir()) {
            fp = OpenOnce(literalPath, mode, checks);
        } else {
            errno = err;
        }
    }
    return fp;
}

FILE *OpenLogFileRetry(const char *literalPath, const char *mode, unsigned int checks)
{
    for (int attempt = 1;; ++attempt) {
        FILE *fp = OpenLogFile(literalPath, mode, checks);
        /* A link or another file that is no log in the log's place does not go away by waiting. */
        if (fp != nullptr || IsRefusedFile(errno) || attempt >= UIL_LOG_OPEN_ATTEMPTS) {
            return fp;
        }
        UTIL_SleepWait(UTIL_WAIT_FILE_OPEN_RETRY);
    }
}

}  // namespace

FILE *UIL_OpenOwnerFile(const char *path, const char *mode)
{
    return OpenOwnerFile(path, mode, 0);
}

bool UIL_MakeLogDir(void)
{
    std::string dir;
    return vxroot::resolve(UIL_LOG_DIR, dir) == 0 && mkdir(dir.c_str(), UIL_LOG_DIR_MODE) == 0;
}

FILE *UIL_OpenLogFile(const char *literalPath, const char *mode)
{
    return OpenLogFile(literalPath, mode, 0);
}

FILE *UIL_OpenLogFileRetry(const char *literalPath, const char *mode)
{
    return OpenLogFileRetry(literalPath, mode, 0);
}

FILE *UIL_OpenLogLockRetry(const char *literalPath, const char *mode)
{
    return OpenLogFileRetry(literalPath, mode, UTIL_FIXED_ROOTS_ALONE);
}
