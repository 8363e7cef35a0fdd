// A lock file of root's alone in the place of one another user could open: one program of root at
// a time replaces it, under a guard beside it, and the others open the new file.
#include "util_lock_swap.h"

#include "util_fixed_open.h"
#include "util_proc_owner.h"
#include "util_waits.h"
#include "util_write_all.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>

namespace {

/* How often a program that finds the guard taken looks again. */
constexpr long kGuardPollNs = 2L * 1000 * 1000;

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* The name ".NAME<suffix>" beside the file at path. */
std::string Beside(const char *path, const char *suffix)
{
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    return dir + "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + suffix;
}

/* Takes the guard: an exclusive lock on the file of that name, which its holder removes before it
 * lets go, so that a program that took the lock of a removed guard tries the next one. Only
 * programs of root take it, and each holds it for one look and one copy of a small file; a holder
 * that stopped in the middle is waited for within the bound. The guard's descriptor, or -1 with
 * errno set. */
int TakeGuard(const std::string &name)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(UTIL_WaitMs(UTIL_WAIT_LOCK_SWAP));
    int fd = -1;
    for (;;) {
        if (fd < 0) {
            fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
            struct stat held {};
            if (fd >= 0 && (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || fchmod(fd, 0600) != 0)) {
                const int err = S_ISREG(held.st_mode) ? errno : UTIL_FIXED_NOT_REGULAR;
                (void)close(fd);
                errno = err;
                return -1;
            }
            if (fd < 0) {
                return -1;
            }
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat held {};
            struct stat named {};
            if (fstat(fd, &held) == 0 && lstat(name.c_str(), &named) == 0 && SameFile(held, named)) {
                return fd;
            }
            (void)close(fd);
            fd = -1;
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            const int err = errno;
            (void)close(fd);
            errno = err;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= end) {
            if (fd >= 0) {
                (void)close(fd);
            }
            errno = UTIL_FIXED_SWAP_BUSY;
            return -1;
        }
        if (fd >= 0) {
            struct timespec pause = {0, kGuardPollNs};
            (void)nanosleep(&pause, nullptr);
        }
    }
}

void DropGuard(const std::string &name, int fd)
{
    (void)unlink(name.c_str());
    (void)close(fd);
}

/* A descriptor reading the file open on fd (st): fd itself when it may read, else one opened anew
 * at the path, which must still name that file (-1 with errno set otherwise). */
int ReadableTwin(const char *path, int fd, int flags, const struct stat &st)
{
    if ((flags & O_ACCMODE) != O_WRONLY) {
        return fd;
    }
    const int twin = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat seen {};
    if (twin >= 0 && (fstat(twin, &seen) != 0 || !SameFile(seen, st))) {
        (void)close(twin);
        errno = ESTALE;
        return -1;
    }
    return twin;
}

/* Copies the whole of the old file into the new one, however the old one was opened. */
bool CopyContent(const char *path, int from, int flags, const struct stat &st, int to)
{
    const int source = ReadableTwin(path, from, flags, st);
    if (source < 0) {
        return false;
    }
    bool copied = false;
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(source, chunk, sizeof(chunk), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        if (!UTIL_WriteAll(to, chunk, static_cast<size_t>(n))) {
            break;
        }
        at += n;
    }
    const int err = errno;
    if (source != from) {
        (void)close(source);
    }
    errno = err;
    /* The new descriptor starts where a fresh open of the file starts. */
    return copied && lseek(to, 0, SEEK_SET) == 0;
}

/* Writes the new file under ".NAME.new" (what a replacement cut short left there goes first) and
 * renames it over the old one. Its descriptor, or -1 with errno set and nothing left behind. */
int Replace(const char *path, int old, int flags, bool truncate, const struct stat &st)
{
    const std::string temp = Beside(path, ".new");
    (void)unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (flags & O_APPEND), 0600);
    if (fd < 0) {
        return -1;
    }
    if (fchown(fd, 0, 0) != 0 || fchmod(fd, 0600) != 0 || (!truncate && !CopyContent(path, old, flags, st, fd)) ||
        rename(temp.c_str(), path) != 0) {
        const int err = errno;
        (void)unlink(temp.c_str());
        (void)close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

int UTIL_LockSwap(const char *path, int old, int flags, bool truncate, const struct stat *st, bool *reopen)
{
    *reopen = false;
    const std::string guardName = Beside(path, ".swap");
    const int guard = TakeGuard(guardName);
    if (guard < 0) {
        return -1;
    }
    /* Judged only under the guard: what one program looks at, no other is replacing, and the
     * lock its look may take for a moment meets no other program's look. */
    int result = old;
    struct stat named {};
    if (lstat(path, &named) != 0 || !SameFile(named, *st)) {
        *reopen = true;
        errno = ESTALE;
        result = -1;
    } else if (!UTIL_RootMayHoldLock(old)) {
        result = Replace(path, old, flags, truncate, *st);
    }
    const int err = errno;
    DropGuard(guardName, guard);
    errno = err;
    return result;
}
