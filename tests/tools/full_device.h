// A device node with /dev/full's number at a path of the test's root, standing for a file system
// that is full when a log line is written. A link to /dev/full would not do: logs refuse a link.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testfs {

// "" once the node is made and opens; otherwise why it cannot stand here (nothing is left).
inline std::string MakeFullDevice(const std::string &path)
{
    struct stat full = {};
    if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) {
        return "no /dev/full to stand for a full file system";
    }
    if (mknod(path.c_str(), S_IFCHR | 0600, full.st_rdev) != 0) {
        return std::string("no device node can be made here: ") + strerror(errno);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        const std::string why = std::string("a device node cannot be opened here: ") + strerror(errno);
        unlink(path.c_str());
        return why;
    }
    close(fd);
    return "";
}

}  // namespace testfs
