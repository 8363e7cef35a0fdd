// The open of a fixed-path file that neither blocks on nor hands back anything but a regular file,
// and that gives root a lock file no other user can open.
#include "util_fixed_open.h"

#include "util_proc_owner.h"
#include "util_write_all.h"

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

/* A descriptor reading the file open on fd (st): fd itself when it may read, else one opened anew
 * at the path, which must still name that file (-1 with errno set otherwise). */
int ReadableTwin(const char *path, int fd, int flags, const struct stat &st)
{
    if ((flags & O_ACCMODE) != O_WRONLY) {
        return fd;
    }
    const int twin = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat seen {};
    if (twin >= 0 && (fstat(twin, &seen) != 0 || seen.st_dev != st.st_dev || seen.st_ino != st.st_ino)) {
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

/* Puts a file of root's alone in the place of the one open on old (which stays open for the
 * caller to close): created exclusively beside it under a name no one else can have taken
 * (".NAME.XXXXXX"), given the old file's bytes unless the caller truncates it, and renamed over
 * it. Its descriptor, or -1 with errno set and nothing left behind. */
int ReplaceWithRootsOwn(const char *path, int old, int flags, bool truncate, const struct stat &st)
{
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string temp = dir + "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC | (flags & O_APPEND));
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

int UTIL_FixedOpen(const char *path, int flags, mode_t mode, unsigned int checks)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    /* What stands there already and is no regular file is refused unopened: opening a device can
     * do something of its own, and a FIFO's writer would find a reader. The descriptor's own
     * verdict below covers a file put there in between. */
    if ((checks & UTIL_FIXED_ROOTS_ALONE) != 0) {
        flags |= O_NOFOLLOW;
    }
    struct stat st {};
    const bool follow = (flags & O_NOFOLLOW) == 0;
    if ((follow ? stat(path, &st) : lstat(path, &st)) == 0 && !S_ISREG(st.st_mode)) {
        errno = !follow && S_ISLNK(st.st_mode) ? ELOOP : UTIL_FIXED_NOT_REGULAR;
        return -1;
    }
    /* Truncation waits for the verdict: a file that is refused keeps its bytes. */
    const bool truncate = (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY;
    const int fd = open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        errno = FailedOpenCause(path, flags, errno);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        return Refuse(fd, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return Refuse(fd, UTIL_FIXED_NOT_REGULAR);
    }
    /* A file removed since the open has no name left at all: nothing written to it lands
     * elsewhere, so only a second name refuses it. */
    if ((checks & UTIL_FIXED_ONE_LINK) != 0 && st.st_nlink > 1) {
        return Refuse(fd, UTIL_FIXED_MANY_LINKS);
    }
    /* The replacement would void the lock a program of root holds on the old file (a running
     * daemon's, an upgrade's): such a file is kept as it is. */
    if ((checks & UTIL_FIXED_ROOTS_ALONE) != 0 && geteuid() == 0 && OthersMayOpen(st) &&
        !UTIL_RootMayHoldLock(fd)) {
        const int own = ReplaceWithRootsOwn(path, fd, flags, truncate, st);
        if (own < 0) {
            return Refuse(fd, errno);
        }
        (void)close(fd);
        return own;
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
        default:
            return strerror(err);
    }
}
