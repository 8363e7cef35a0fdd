// A UNIX socket bound at a path of the test's root, standing where a program expects a file: its
// open fails without waiting, so it shows a program telling a socket from a file.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testfs {

// "" once the socket file is there; otherwise why it cannot be made (nothing is left).
inline std::string MakeSocketFile(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) return "the path is too long for a socket";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::string("no socket: ") + std::strerror(errno);
    const int rc = bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    const int err = errno;
    close(s);
    return rc == 0 ? "" : std::string("no socket file: ") + std::strerror(err);
}

}  // namespace testfs
