// Whole-file replacement through a new file beside the old one and a rename.
#include "uil_file_replace.h"

#include "util_fixed_open.h"
#include "vx_root.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* mkostemp's part of a new file's name: six letters or digits in place of "XXXXXX". */
constexpr size_t kUniqueLen = 6;

/* The directory of a resolved path and the name of the new files beside it, up to their unique
 * part: "." + name + ".". */
void SplitTarget(const std::string &target, std::string &dir, std::string &prefix)
{
    const size_t slash = target.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    prefix = "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
}

bool IsNewFileName(const char *name, const std::string &prefix)
{
    if (strncmp(name, prefix.c_str(), prefix.size()) != 0) {
        return false;
    }
    const char *unique = name + prefix.size();
    if (strlen(unique) != kUniqueLen) {
        return false;
    }
    for (size_t i = 0; i < kUniqueLen; ++i) {
        const char c = unique[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

/* Makes a rename durable: the directory entry is synced too. */
void SyncDirOf(const std::string &path)
{
    std::string dir;
    std::string prefix;
    SplitTarget(path, dir, prefix);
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
    std::string dir;
    std::string prefix;
    SplitTarget(r->target, dir, prefix);
    std::string temp = (dir == "/" ? dir : dir + "/") + prefix + std::string(kUniqueLen, 'X');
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
    const int fd = r->fd;
    r->fd = -1;
    if (UIL_FileSyncAndRename(fd, r->temp, r->target) != MPI_RET_OK) {
        Discard(r);
        return MPI_RET_FAIL;
    }
    r->temp.clear();
    return MPI_RET_OK;
}

void UIL_FileReplaceAbort(UIL_FILE_REPLACE_T *r)
{
    if (r != nullptr) {
        Discard(r);
    }
}

MPI_RESULT_E UIL_FileSyncAndRename(int fd, const std::string &temp, const std::string &target)
{
    if (fsync(fd) != 0) {
        const int err = errno;
        (void)close(fd);
        errno = err;
        return MPI_RET_FAIL;
    }
    if (close(fd) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
        return MPI_RET_FAIL;
    }
    SyncDirOf(target);
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_FileKeep(const char *literalPath, UIL_FILE_KEPT_T *kept)
{
    std::string path;
    if (literalPath == nullptr || kept == nullptr || vxroot::resolve(literalPath, path) != 0) {
        errno = EINVAL;
        return MPI_RET_FAIL;
    }
    *kept = UIL_FILE_KEPT_T();
    /* Anything but a regular file in the file's place could not be given back as it was. */
    const int fd = UTIL_FixedOpen(path.c_str(), O_RDONLY, 0, 0);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? MPI_RET_OK : MPI_RET_FAIL;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    char chunk[4096];
    while (ok) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n >= 0;
        if (n <= 0) {
            break;
        }
        kept->content.append(chunk, static_cast<size_t>(n));
    }
    const int err = errno;
    (void)close(fd);
    if (!ok) {
        *kept = UIL_FILE_KEPT_T();
        errno = err;
        return MPI_RET_FAIL;
    }
    kept->existed = true;
    kept->mode = st.st_mode & 07777;
    return MPI_RET_OK;
}

MPI_RESULT_E UIL_FileGiveBack(const char *literalPath, const UIL_FILE_KEPT_T *kept)
{
    if (literalPath == nullptr || kept == nullptr) {
        errno = EINVAL;
        return MPI_RET_FAIL;
    }
    if (!kept->existed) {
        std::string path;
        if (vxroot::resolve(literalPath, path) != 0) {
            errno = EINVAL;
            return MPI_RET_FAIL;
        }
        return unlink(path.c_str()) == 0 || errno == ENOENT ? MPI_RET_OK : MPI_RET_FAIL;
    }
    UIL_FILE_REPLACE_T r;
    if (UIL_FileReplaceOpen(&r, literalPath) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    if (fchmod(r.fd, kept->mode) != 0 ||
        UIL_FileReplaceWrite(&r, kept->content.data(), kept->content.size()) != MPI_RET_OK) {
        UIL_FileReplaceAbort(&r);
        return MPI_RET_FAIL;
    }
    return UIL_FileReplaceCommit(&r);
}

void UIL_FileReplaceSweep(const char *literalPath)
{
    std::string target;
    if (literalPath == nullptr || vxroot::resolve(literalPath, target) != 0) {
        return;
    }
    std::string dirPath;
    std::string prefix;
    SplitTarget(target, dirPath, prefix);
    const int dirFd = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return;
    }
    DIR *dir = fdopendir(dirFd);
    if (dir == nullptr) {
        (void)close(dirFd);
        return;
    }
    while (const struct dirent *entry = readdir(dir)) {
        struct stat st;
        /* A link or directory of that name was not made by a replacement: it stays. */
        if (IsNewFileName(entry->d_name, prefix) &&
            fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            (void)unlinkat(dirFd, entry->d_name, 0);
        }
    }
    (void)closedir(dir);
}
