// Counts the files renamed into place in watched folders: a whole-file save (a new file beside the
// old one, then a rename) shows up once per save, whichever process made it.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

class RenameCounter {
 public:
    explicit RenameCounter(const std::vector<std::string> &dirs) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(fd_, 0);
        for (const std::string &dir : dirs) EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO), 0) << dir;
    }
    ~RenameCounter() { close(fd_); }
    RenameCounter(const RenameCounter &) = delete;
    RenameCounter &operator=(const RenameCounter &) = delete;

    // File name -> renames onto it since the last call.
    std::map<std::string, int> Take()
    {
        std::map<std::string, int> out;
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = read(fd_, buf, sizeof(buf))) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                if (e->len > 0) ++out[e->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return out;
    }

 private:
    int fd_;
};
