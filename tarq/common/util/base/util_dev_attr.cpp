// Attribute files: one "<dir>/<file>" path, one open, one read or write call, closed again. The
// directories are sys paths; where the machine's own devices are out of reach (an installation
// root without a udev test bed) they are taken under the root like every other absolute path.
#include "util_dev_attr.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "util_bounded.h"
#include "util_host_devices.h"
#include "vx_escape.h"

namespace {

bool AttrPath(const char *dir, const char *file, char (&path)[UTIL_ATTR_PATH_LEN])
{
    return dir != nullptr && file != nullptr &&
           sprintf_s(path, UTIL_ATTR_PATH_LEN - 1, "%s/%s", dir, file) != -1;
}

/* Opens the attribute file; -1 when its path cannot be placed or opened. */
int OpenAttr(const char *path, int flags)
{
    char real[PATH_MAX] = {0};
    if (UTIL_ResolveSysPath(path, real, sizeof(real)) != 0) {
        return -1;
    }
    return open(real, flags | O_CLOEXEC);
}

}  // namespace

int INTF_UTIL_Read(const char *dir, const char *file, char *buf, int32_t size)
{
    /* One byte is kept for the terminator, so the text ends within the size whatever the
     * caller passed. */
    if (buf == nullptr || size <= 0) {
        return -1;
    }
    char path[UTIL_ATTR_PATH_LEN] = {0};
    if (!AttrPath(dir, file, path)) {
        UIA_LOG(KLS_LOG_ERROR, "structure full name fail with dir{%s} file{%s}.", VX_ESC(dir),
                VX_ESC(file));
        return -1;
    }
    const int fd = OpenAttr(path, O_RDONLY);
    if (fd < 0) {
        UIA_LOG(KLS_LOG_ERROR, "open file{%s} failed!", VX_ESC(path));
        return -1;
    }
    const ssize_t got = read(fd, buf, static_cast<size_t>(size) - 1);
    if (got < 0) {
        UIA_LOG(KLS_LOG_ERROR, "read fail in file{%s} with ret{%d}.", VX_ESC(path),
                static_cast<int>(got));
        (void)close(fd);
        return static_cast<int>(got);
    }
    (void)close(fd);
    buf[got] = '\0';
    if (got > 0 && buf[got - 1] == '\n') {
        buf[got - 1] = '\0';
    }
    return static_cast<int>(got);
}

int INTF_UTIL_Write(const char *dir, const char *file, const char *data, int32_t len)
{
    if (data == nullptr || len < 0) {
        return -1;
    }
    char path[UTIL_ATTR_PATH_LEN] = {0};
    if (!AttrPath(dir, file, path)) {
        UIA_LOG(KLS_LOG_ERROR, "structure full name fail with path{%s} file{%s}.", VX_ESC(dir),
                VX_ESC(file));
        return -1;
    }
    const int fd = OpenAttr(path, O_WRONLY);
    if (fd < 0) {
        UIA_LOG(KLS_LOG_ERROR, "open file{%s} failed!", VX_ESC(path));
        return -1;
    }
    const ssize_t put = write(fd, data, static_cast<size_t>(len));
    if (put < 0) {
        UIA_LOG(KLS_LOG_ERROR, "write fail in file{%s} with ret{%d}.", VX_ESC(path),
                static_cast<int>(put));
    }
    (void)close(fd);
    return static_cast<int>(put);
}
