// Opening, reading, atomically replacing, locking and copying the main configuration file.
#include "uil_conf_io.h"

#include "vx_root.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

namespace {

bool Resolve(const char *path, std::string &out)
{
    return path != nullptr && vxroot::resolve(path, out) == 0;
}

bool WriteAll(int fd, const char *data, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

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

}  // namespace

FILE *UIL_ConfOpenRead(const char *path)
{
    std::string real;
    if (!Resolve(path, real)) {
        return nullptr;
    }
    return fopen(real.c_str(), "re");
}

bool UIL_ConfReadAll(const char *path, std::string &out)
{
    FILE *f = UIL_ConfOpenRead(path);
    if (f == nullptr) {
        return false;
    }
    out.clear();
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        out.append(chunk, n);
    }
    const bool ok = ferror(f) == 0;
    (void)fclose(f);
    return ok;
}

bool UIL_ConfWriteAtomic(const char *path, const std::string &content)
{
    std::string real;
    if (!Resolve(path, real)) {
        return false;
    }
    std::string tmp = real + ".XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, content.data(), content.size()) && fchmod(fd, 0600) == 0 &&
              fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), real.c_str()) == 0) {
        SyncDirOf(real);
        return true;
    }
    (void)unlink(tmp.c_str());
    return false;
}

int UIL_ConfLockAcquire(void)
{
    std::string real;
    if (!Resolve(UIL_CONF_LOCK_FILE_PATH, real)) {
        return -1;
    }
    const int fd = open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        UIL_LOG(KLS_LOG_ERROR, "Fail to open lock file %s, errno=%d.", UIL_CONF_LOCK_FILE_PATH,
                errno);
        return -1;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            UIL_LOG(KLS_LOG_ERROR, "Fail to lock %s, errno=%d.", UIL_CONF_LOCK_FILE_PATH, errno);
            (void)close(fd);
            return -1;
        }
    }
    return fd;
}

void UIL_ConfLockRelease(int fd)
{
    if (fd >= 0) {
        (void)flock(fd, LOCK_UN);
        (void)close(fd);
    }
}

bool UIL_CopyCfgFile(const char *dest, const char *src)
{
    if (dest == nullptr || src == nullptr) {
        return false;
    }
    std::string content;
    if (!UIL_ConfReadAll(src, content)) {
        printf("Fail to open file %s !\n", src);
        return false;
    }
    if (!UIL_ConfWriteAtomic(dest, content)) {
        printf("Fail to open file %s !\n", dest);
        return false;
    }
    return true;
}

MPI_RESULT_E UIL_GetFileSize(const char *path, uint32_t *size)
{
    if (size == nullptr) {
        return MPI_RET_FAIL;
    }
    FILE *f = UIL_ConfOpenRead(path);
    if (f == nullptr) {
        return MPI_RET_FAIL;
    }
    long end = -1;
    if (fseek(f, 0, SEEK_END) == 0) {
        end = ftell(f);
    }
    (void)fclose(f);
    if (end < 0) {
        return MPI_RET_FAIL;
    }
    *size = static_cast<uint32_t>(end);
    return MPI_RET_OK;
}

bool UIL_IsNeedCopyBakFileToSourceFile(const char *mainPath, const char *bakPath)
{
    uint32_t mainSize = 0;
    uint32_t bakSize = 0;
    if (UIL_GetFileSize(mainPath, &mainSize) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_WARN, "Fail to get file %s size !", mainPath);
        return false;
    }
    if (UIL_GetFileSize(bakPath, &bakSize) != MPI_RET_OK) {
        return false;
    }
    return mainSize == 0 && bakSize > 0;
}

MPI_RESULT_E UIL_PreProcessEmptyConfigFile(const char *mainPath, const char *bakPath)
{
    if (!UIL_IsNeedCopyBakFileToSourceFile(mainPath, bakPath)) {
        return MPI_RET_OK;
    }
    if (!UIL_CopyCfgFile(mainPath, bakPath)) {
        UIL_LOG(KLS_LOG_INFO, "Fail copy bak file %s to empty file %s !", bakPath, mainPath);
        return MPI_RET_FAIL;
    }
    UIL_LOG(KLS_LOG_INFO, "Copy bak file %s to empty file %s !", bakPath, mainPath);
    return MPI_RET_OK;
}
