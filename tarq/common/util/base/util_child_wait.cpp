// Bounded wait for a child in its own process group: a pidfd when the kernel has one, otherwise
// short polls; past the limit the whole group is killed.
#include "util_child_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollSliceMs = 20; /* longest nap between two looks when no pidfd can be had */

int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return 0;
    }
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

/* 1 when the child has ended and was reaped, 0 when it still runs, -1 when it cannot be waited for. */
int Reap(pid_t pid, int *status, int options)
{
    for (;;) {
        const pid_t got = waitpid(pid, status, options);
        if (got == pid) {
            return 1;
        }
        if (got == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

/* Waits until the child ends or the deadline passes; the result as Reap's. */
int ReapBefore(pid_t pid, Clock::time_point deadline, int *status)
{
    const int pidFd = OpenPidFd(pid);
    int ret = 0;
    for (;;) {
        ret = Reap(pid, status, WNOHANG);
        if (ret != 0) {
            break;
        }
        const int left = RemainingMs(deadline);
        if (left == 0) {
            break;
        }
        if (pidFd >= 0) {
            struct pollfd pfd = {pidFd, POLLIN, 0};
            (void)poll(&pfd, 1, left);
        } else {
            const int nap = left < kPollSliceMs ? left : kPollSliceMs;
            struct timespec ts = {0, static_cast<long>(nap) * 1000000L};
            (void)nanosleep(&ts, nullptr);
        }
    }
    if (pidFd >= 0) {
        (void)close(pidFd);
    }
    return ret;
}

}  // namespace

void UTIL_ChildOwnGroup(void)
{
    (void)setpgid(0, 0);
}

int UTIL_WaitChildWithin(pid_t pid, uint32_t limitMs, int *status)
{
    int local = 0;
    int *out = status != nullptr ? status : &local;
    if (pid <= 0) {
        return UTIL_CHILD_NO_WAIT;
    }
    /* Fails harmlessly once the child has exec'd; it set its group itself before that. */
    (void)setpgid(pid, pid);
    const int ret = ReapBefore(pid, Clock::now() + std::chrono::milliseconds(limitMs), out);
    if (ret != 0) {
        return ret > 0 ? UTIL_CHILD_ENDED : UTIL_CHILD_NO_WAIT;
    }
    (void)kill(-pid, SIGKILL);
    (void)kill(pid, SIGKILL); /* in case the group could not be made */
    return Reap(pid, out, 0) > 0 ? UTIL_CHILD_KILLED : UTIL_CHILD_NO_WAIT;
}
