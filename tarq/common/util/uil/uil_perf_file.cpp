// The writer of the performance report files and of the daemon's performance record: one open,
// append and close per call, the directory recreated once when the file cannot be opened. The
// files are written as root in directories others may reach, so a link put in the file's place is
// never followed and only a plain file of this user with one name is appended to.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "uil_perf_report.h"
#include "util_fixed_open.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

std::string Resolve(const char *literal)
{
    std::string path;
    if (literal[0] == '\0' || vxroot::resolve(literal, path) != 0) {
        return std::string();
    }
    return path;
}

int OpenFile(const std::string &path, bool create)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int flags = create ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC
                             : O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    /* Whatever stands in the file's place, the open does not wait on it. */
    return UTIL_FixedOpen(path.c_str(), flags, 0600, UTIL_FIXED_ONE_LINK);
}

/* A plain file with one name, owned by the writer: anything else is not appended to. */
bool IsOwnPlainFile(int fd)
{
    struct stat st = {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

bool WriteAll(int fd, const char *text, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int32_t INTF_UIL_WriteFileByPath(const char *dir, const char *filePath, const char *text)
{
    if (dir == nullptr || filePath == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "pcFilePath or pcFileName is null");
        return 0;
    }
    const std::string path = Resolve(filePath);
    const bool create = text == nullptr;
    int fd = OpenFile(path, create);
    if (fd < 0) {
        UIL_LOG(KLS_LOG_ERROR, "Open perflog file path {%s} failed. Try again!", VX_ESC(filePath));
        UIL_ReCreateDirectory(dir);
        fd = OpenFile(path, create);
        if (fd < 0) {
            UIL_LOG(KLS_LOG_ERROR, "fopen %s file error.", VX_ESC(filePath));
            return 0;
        }
    }
    if (!create && !IsOwnPlainFile(fd)) {
        close(fd);
        UIL_LOG(KLS_LOG_ERROR, "fopen %s file error.", VX_ESC(filePath));
        return 0;
    }
    const bool ok = text == nullptr || WriteAll(fd, text, strlen(text));
    close(fd);
    return ok ? 1 : 0;
}

void UIL_ReCreateDirectory(const char *dir)
{
    if (dir == nullptr) {
        UIL_LOG(KLS_LOG_WARN, "%s.", "pcFilePath is null, can not recreate");
        return;
    }
    const std::string path = Resolve(dir);
    /* Only the writer may enter a directory it recreates for files written as root. */
    if (path.empty() || mkdir(path.c_str(), 0700) != 0) {
        UIL_LOG(KLS_LOG_WARN, "The directory{%s} recreate fail.", VX_ESC(dir));
        return;
    }
    UIL_LOG(KLS_LOG_INFO, "The directory{%s} recreate success.", VX_ESC(dir));
}
