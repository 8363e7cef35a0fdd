// The open of a fixed-path file that neither blocks on nor hands back anything but a regular file,
// and that gives root a lock file no other user can open.
#include "util_fixed_open.h"

#include "util_lock_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* Why an open failed, told by what stands at the path: an open of a FIFO for writing without a
 * reader, or of a socket, put there after the first look fails before any descriptor could be
 * judged. */
int FailedOpenCause(const char *path, int flags, int err)
{
    if (err == ENOENT || err == ELOOP) {
        return err;
    }
    struct stat st {};
    const int rc = (flags & O_NOFOLLOW) != 0 ? lstat(path, &st) : stat(path, &st);
    return rc == 0 && !S_ISREG(st.st_mode) ? UTIL_FIXED_NOT_REGULAR : err;
}

int Refuse(int fd, int err)
{
    (void)close(fd);
    errno = err;
    return -1;
}

/* Whether a user other than root could open the file, and so lock it. */
bool OthersMayOpen(const struct stat &st)
{
    return st.st_uid != 0 || (st.st_mode & 077) != 0;
}

/* How often a root program opens a lock file again that other programs of root replaced under it:
 * each round follows a replacement, after which the path names a file of root's alone. */
constexpr int kSwapRounds = 8;

/* Opens the path and judges the descriptor: a regular file that passes the checks, still
 * O_NONBLOCK and not truncated; else -1 with errno set. */
int OpenRegular(const char *path, int flags, mode_t mode, unsigned int checks, struct stat *st)
{
    /* What stands there already and is no regular file is refused unopened: opening a device can
     * do something of its own, and a FIFO's writer would find a reader. The descriptor's own
     * verdict below covers a file put there in between. */
    const bool follow = (flags & O_NOFOLLOW) == 0;
    if ((follow ? stat(path, st) : lstat(path, st)) == 0 && !S_ISREG(st->st_mode)) {
        errno = !follow && S_ISLNK(st->st_mode) ? ELOOP : UTIL_FIXED_NOT_REGULAR;
        return -1;
    }
    const int fd = open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        errno = FailedOpenCause(path, flags, errno);
        return -1;
    }
    if (fstat(fd, st) != 0) {
        return Refuse(fd, errno);
    }
    if (!S_ISREG(st->st_mode)) {
        return Refuse(fd, UTIL_FIXED_NOT_REGULAR);
    }
    /* A file removed since the open has no name left at all: nothing written to it lands
     * elsewhere, so only a second name refuses it. */
    if ((checks & UTIL_FIXED_ONE_LINK) != 0 && st->st_nlink > 1) {
        return Refuse(fd, UTIL_FIXED_MANY_LINKS);
    }
    return fd;
}

}  // namespace

int UTIL_FixedOpen(const char *path, int flags, mode_t mode, unsigned int checks)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if ((checks & UTIL_FIXED_ROOTS_ALONE) != 0) {
        flags |= O_NOFOLLOW;
    }
    /* Truncation waits for the verdict: a file that is refused keeps its bytes. */
    const bool truncate = (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY;
    for (int round = 1;; ++round) {
        struct stat st {};
        const int fd = OpenRegular(path, flags, mode, checks, &st);
        if (fd < 0) {
            return -1;
        }
        /* A lock file another user could open is replaced, unless a program of root holds a lock
         * on it (a running daemon's, an upgrade's) that its replacement would void. */
        if ((checks & UTIL_FIXED_ROOTS_ALONE) != 0 && geteuid() == 0 && OthersMayOpen(st)) {
            bool reopen = false;
            const int own = UTIL_LockSwap(path, fd, flags, truncate, &st, &reopen);
            if (own < 0 && reopen && round < kSwapRounds) {
                (void)close(fd);
                continue;
            }
            if (own < 0) {
                return Refuse(fd, errno);
            }
            if (own != fd) {
                (void)close(fd);
                return own;
            }
        }
        const int status = fcntl(fd, F_GETFL);
        if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
            return Refuse(fd, errno);
        }
        if (truncate && ftruncate(fd, 0) != 0) {
            return Refuse(fd, errno);
        }
        return fd;
    }
}

FILE *UTIL_FixedOpenRead(const char *path, unsigned int checks)
{
    const int fd = UTIL_FixedOpen(path, O_RDONLY, 0, checks);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        (void)Refuse(fd, errno);
    }
    return fp;
}

const char *UTIL_FixedOpenCause(int err)
{
    switch (err) {
        case UTIL_FIXED_NOT_REGULAR:
            return "not a regular file";
        case UTIL_FIXED_MANY_LINKS:
            return "has more than one link";
        case UTIL_FIXED_SWAP_BUSY:
            return "still being replaced by another program";
        default:
            return strerror(err);
    }
}
