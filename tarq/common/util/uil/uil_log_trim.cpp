// Log file trimming: the tail of an oversized log is copied into a freshly created temporary file
// beside it, which then replaces the log in one rename.
#include "uil_log_trim.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "mpi_usr.h"
#include "uil_file_replace.h"
#include "uil_log_open.h"
#include "uil_trace_log.h"
#include "util_fixed_open.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

std::string Resolve(const char *literal)
{
    std::string path;
    if (literal == nullptr || literal[0] == '\0' || vxroot::resolve(literal, path) != 0) {
        return std::string();
    }
    return path;
}

/* Opens a regular file with one name, never waiting on what stands in its place; when that
 * fails, creates the log directory and, only when it was created, tries once more. */
int OpenWithLogDir(const std::string &path, int flags, mode_t mode)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    int fd = UTIL_FixedOpen(path.c_str(), flags, mode, UTIL_FIXED_ONE_LINK);
    if (fd >= 0) {
        return fd;
    }
    if (UIL_MakeLogDir()) {
        fd = UTIL_FixedOpen(path.c_str(), flags, mode, UTIL_FIXED_ONE_LINK);
    }
    return fd;
}

/* Size of an open file in 64 bits; 0 when it cannot be taken, so the file is left alone. */
int64_t TrimFileSize(int fd, mode_t *mode)
{
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        return 0;
    }
    *mode = st.st_mode & 0777;
    return static_cast<int64_t>(st.st_size);
}

/* Writes all of buf, each failed write counting against the copy's error budget. */
bool WriteAll(int fd, const char *buf, size_t len, uint32_t *errors)
{
    while (len > 0) {
        const ssize_t put = write(fd, buf, len);
        if (put > 0) {
            buf += put;
            len -= static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (++*errors > UIL_LOG_TRIM_MAX_ERRORS) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool UIL_CopyFileTail(int srcFd, int dstFd)
{
    const off_t pos = lseek(srcFd, 0, SEEK_CUR);
    if (pos < 0) {
        return false;
    }
    /* Only a line that began before the position is partial; a cut at a line start keeps it. */
    bool dropping = false;
    if (pos > 0) {
        char before = '\0';
        if (pread(srcFd, &before, 1, pos - 1) != 1) {
            return false;
        }
        dropping = (before != '\n');
    }
    std::string buf(kCopyChunk, '\0');
    uint32_t errors = 0;
    for (;;) {
        const ssize_t got = read(srcFd, buf.data(), buf.size());
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno != EINTR && ++errors > UIL_LOG_TRIM_MAX_ERRORS) {
                return false;
            }
            continue;
        }
        size_t start = 0;
        if (dropping) {
            const void *nl = memchr(buf.data(), '\n', static_cast<size_t>(got));
            if (nl == nullptr) {
                continue;
            }
            start = static_cast<size_t>(static_cast<const char *>(nl) - buf.data()) + 1;
            dropping = false;
        }
        if (!WriteAll(dstFd, buf.data() + start, static_cast<size_t>(got) - start, &errors)) {
            return false;
        }
    }
}

void INTF_UIL_LOG_TRACE_IN(const char *logPath, const char *tmpPath)
{
    const char *logText = (logPath != nullptr) ? logPath : "";
    const char *tmpText = (tmpPath != nullptr) ? tmpPath : "";
    const std::string log = Resolve(logPath);
    /* A link in the log's place is no log: its target is neither read nor copied beside it; nor
     * is a file with a second name elsewhere, or anything but a regular file. */
    const int logFd = OpenWithLogDir(log, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (logFd < 0) {
        UIL_LOG(KLS_LOG_WARN, "{%s} log file open fail.", VX_ESC(logText));
        return;
    }
    mode_t mode = 0600;
    const int64_t size = TrimFileSize(logFd, &mode);
    if (size <= UIL_LOG_TRIM_LIMIT) {
        (void)close(logFd);
        return;
    }
    /* The temporary file is made afresh: a stale one from an interrupted trim, or a link planted
     * in its place, is removed rather than followed. */
    const std::string tmp = Resolve(tmpPath);
    if (!tmp.empty()) {
        (void)unlink(tmp.c_str());
    }
    const int tmpFd =
        OpenWithLogDir(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (tmpFd < 0) {
        UIL_LOG(KLS_LOG_ERROR, "{%s} log file open fail.", VX_ESC(tmpText));
        (void)close(logFd);
        return;
    }
    /* The tail takes the log's place, so it keeps the log's mode whatever the umask. */
    (void)fchmod(tmpFd, mode);
    bool copied = false;
    if (lseek(logFd, static_cast<off_t>(size - UIL_LOG_TRIM_KEEP), SEEK_SET) < 0) {
        UIL_LOG(KLS_LOG_ERROR, "Move file {%s} pointer fail.", VX_ESC(logText));
    } else if (!UIL_CopyFileTail(logFd, tmpFd)) {
        UIL_LOG(KLS_LOG_ERROR, "Copy trimmed content from {%s} to {%s} fail.", VX_ESC(logText),
                VX_ESC(tmpText));
    } else {
        copied = true;
    }
    (void)close(logFd);
    /* The tail reaches the disk before it replaces the log: a crash right after the rename must
     * not leave an empty log. */
    if (!copied) {
        (void)close(tmpFd);
    } else if (UIL_FileSyncAndRename(tmpFd, tmp, log) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Copy file from {%s} to {%s} fail.", VX_ESC(tmpText),
                VX_ESC(logText));
    } else {
        return;
    }
    if (unlink(tmp.c_str()) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "Del file {%s} fail.", VX_ESC(tmpText));
    }
}
