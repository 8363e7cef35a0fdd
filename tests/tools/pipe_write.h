// Writing to a pipe whose reader is another process: a reader that has already ended makes the
// write fail with EPIPE instead of ending the test process with SIGPIPE.
#pragma once

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

namespace testproc {

// Writes all size bytes of data to fd; true when all were written, else false with errno set
// (EPIPE when the reader is gone). SIGPIPE is blocked in this thread for the write, and the one
// a failed write leaves pending is taken, so no other thread or handler sees it.
inline bool WriteAll(int fd, const void *data, size_t size)
{
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    // One pending already (sent by someone else) is not ours to take.
    const bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    const char *p = static_cast<const char *>(data);
    size_t left = size;
    int err = 0;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (err == EPIPE && !wasPending) {
        const timespec now = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return err == 0;
}

}  // namespace testproc
