// The test's side of a service manager's notify socket: a datagram socket at a fresh path, whose
// messages are collected in order.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace udevcore {

class NotifyReader {
 public:
    NotifyReader()
    {
        char dir[] = "/tmp/vx_notify.XXXXXX";
        if (mkdtemp(dir) != nullptr) dir_ = dir;
        path_ = dir_ + "/notify";
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~NotifyReader()
    {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    NotifyReader(const NotifyReader &) = delete;
    NotifyReader &operator=(const NotifyReader &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }

    // Every message received so far, in order.
    const std::vector<std::string> &Messages()
    {
        Drain(0);
        return messages_;
    }
    // Waits until a message equal to text has come; false after ms without it.
    bool WaitFor(const std::string &text, int ms = 60000) { return WaitForSince(0, text, ms); }
    // The same among the messages from index first on: a later start of a program is not taken
    // as ready on the message an earlier start left.
    bool WaitForSince(size_t first, const std::string &text, int ms = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (size_t i = first; i < messages_.size(); ++i) {
                if (messages_[i] == text) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            Drain(static_cast<int>(std::min<long>(left.count(), 100)));
        }
    }
    int Count(const std::string &text)
    {
        int n = 0;
        for (const std::string &m : Messages()) n += m == text ? 1 : 0;
        return n;
    }

 private:
    void Drain(int waitMs)
    {
        pollfd p = {fd_, POLLIN, 0};
        while (fd_ >= 0 && poll(&p, 1, waitMs) == 1) {
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n < 0) break;
            messages_.emplace_back(buf, static_cast<size_t>(n));
            waitMs = 0;
        }
    }

    std::string dir_;
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> messages_;
};

}  // namespace udevcore
