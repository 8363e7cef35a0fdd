// Whole-file replacement through a new file beside the old one and a rename.
#include "uil_file_replace.h"

#include "vx_root.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* Makes a rename durable: the directory entry is synced too. */
void SyncDirOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        (void)close(fd);
    }
}

void Discard(UIL_FILE_REPLACE_T *r)
{
    const int err = errno;
    if (r->fd >= 0) {
        (void)close(r->fd);
        r->fd = -1;
    }
    if (!r->temp.empty()) {
        (void)unlink(r->temp.c_str());
        r->temp.clear();
    }
    errno = err;
}

}  // namespace

MPI_RESULT_E UIL_FileReplaceOpen(UIL_FILE_REPLACE_T *r, const char *literalPath)
{
    if (r == nullptr || literalPath == nullptr || r->fd >= 0) {
        errno = EINVAL;
        return MPI_RET_FAIL;
    }
    if (vxroot::resolve(literalPath, r->target) != 0) {
        errno = EINVAL;
        return MPI_RET_FAIL;
    }
    const size_t slash = r->target.rfind('/');
    std::string temp = r->target.substr(0, slash + 1) + "." + r->target.substr(slash + 1) + ".XXXXXX";
    // mkostemp creates with O_EXCL: an existing name, a symbolic link among them, is never used.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return MPI_RET_FAIL;
    }
    r->fd = fd;
    r->temp = temp;
    struct stat old;
    const bool hasOld = stat(r->target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (fchmod(fd, hasOld ? (old.st_mode & 07777) : 0600) != 0) {
        Discard(r);
        return MPI_RET_FAIL;
    }
    if (hasOld && fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
        Discard(r);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_FileReplaceWrite(UIL_FILE_REPLACE_T *r, const void *data, size_t len)
{
    if (r == nullptr || r->fd < 0) {
        errno = EBADF;
        return MPI_RET_FAIL;
    }
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        const ssize_t n = write(r->fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return MPI_RET_FAIL;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_FileReplaceCommit(UIL_FILE_REPLACE_T *r)
{
    if (r == nullptr || r->fd < 0) {
        errno = EBADF;
        return MPI_RET_FAIL;
    }
    if (fsync(r->fd) != 0) {
        Discard(r);
        return MPI_RET_FAIL;
    }
    const int fd = r->fd;
    r->fd = -1;
    if (close(fd) != 0 || rename(r->temp.c_str(), r->target.c_str()) != 0) {
        Discard(r);
        return MPI_RET_FAIL;
    }
    r->temp.clear();
    SyncDirOf(r->target);
    return MPI_RET_OK;
}

void UIL_FileReplaceAbort(UIL_FILE_REPLACE_T *r)
{
    if (r != nullptr) {
        Discard(r);
    }
}
