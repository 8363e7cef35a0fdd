// A user other than root holding a lock on a file: a child process that drops to uid 61046 with
// group root (the group a lock file of mode 0640 lets in), opens the file read-only (a lock does
// not ask how the file was opened) and takes the lock, until the holder is destroyed. Given uid 0,
// a program of root holding it the same way; given three ids, a process with those real,
// effective and saved user ids (a setuid program another user started, a program of root that
// gave its effective id away). How the lock is held once taken:
// - taker: the process that took it holds it;
// - taker_ends: the taker ends at once and a child of its keeps the file open and so the lock,
//   which still names the taker that is gone (for a record lock, which ends when its taker closes
//   the file, the child shares the taker's table of descriptors);
// - in_flight (not fcntl_read): the taker sends its descriptor into a socket no one reads, closes
//   it and ends; a child of its keeps the socket, whose queued message alone keeps the file open.
//   No process has the file open, and so no process shows the lock;
// - waits: the process waits for the lock behind another holder; the holder is ready once the
//   request shows in /proc/locks, and its destruction ends the process.
#ifndef TESTS_TOOLS_OTHER_USER_LOCK_H
#define TESTS_TOOLS_OTHER_USER_LOCK_H

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testlock {

enum class Kind {
    flock_exclusive, /* flock LOCK_EX, as an upgrade takes the command line's lock */
    fcntl_read,      /* a read lock, which a read-only descriptor may take: it keeps every write lock out */
    ofd_read,        /* the same read lock taken on the open file (F_OFD_SETLK): it lives as long as the open file */
};

enum class Holding { taker, taker_ends, in_flight, waits };

/* Real, effective and saved user ids; one id stands for all three. */
struct Ids {
    Ids(uid_t uid) : real(uid), effective(uid), saved(uid) {}  // NOLINT(google-explicit-constructor)
    Ids(uid_t r, uid_t e, uid_t s) : real(r), effective(e), saved(s) {}
    uid_t real;
    uid_t effective;
    uid_t saved;
};

class OtherUserLock {
public:
    static constexpr uid_t kUid = 61046;  // no account uses it

    OtherUserLock(const std::string &path, Kind kind, Ids ids = kUid, Holding holding = Holding::taker)
        : waits_(holding == Holding::waits)
    {
        int up[2];
        int down[2];
        if (pipe(up) != 0 || pipe(down) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Only its own two pipe ends: an inherited end of another holder's pipe would keep that
            // holder from ever seeing its release.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != up[1] && fd != down[0]) (void)close(fd);
            }
            char c = 'U';
            if (setgroups(0, nullptr) == 0 && setgid(0) == 0 && setresuid(ids.real, ids.effective, ids.saved) == 0) {
                const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
                c = fd < 0 ? 'O' : 'E';
                if (fd >= 0 && holding == Holding::waits) {
                    // Reported before the call that waits; the parent watches for the request.
                    c = 'W';
                    (void)!write(up[1], &c, 1);
                    Take(fd, kind, true);
                    (void)!read(down[0], &c, 1);
                    _exit(0);
                }
                if (fd >= 0 && Take(fd, kind, false)) {
                    c = 'L';
                }
                if (c == 'L' && holding == Holding::in_flight && !SendAway(fd)) {
                    c = 'S';
                }
            }
            const bool takerEnds = holding == Holding::taker_ends || holding == Holding::in_flight;
            if (takerEnds && HolderAfterTaker(kind, down[0]) != 0) {
                _exit(write(up[1], &c, 1) == 1 ? 0 : 2);  // its child holds on below
            }
            if (!takerEnds && write(up[1], &c, 1) != 1) {
                _exit(2);
            }
            (void)!read(down[0], &c, 1);  // until the holder is destroyed or the test goes away
            _exit(0);
        }
        (void)close(up[1]);
        (void)close(down[0]);
        toChild_ = down[1];
        if (pid_ < 0 || read(up[0], &state_, 1) != 1) {
            state_ = '?';
        }
        (void)close(up[0]);
        if (state_ == 'W' && !RequestListed(pid_)) {
            state_ = '?';
        }
        if ((holding == Holding::taker_ends || holding == Holding::in_flight) && pid_ > 0) {
            // The taker is gone for good (reaped) before the lock is looked at.
            int status = 0;
            (void)waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    ~OtherUserLock()
    {
        if (toChild_ >= 0) {
            (void)close(toChild_);
        }
        if (pid_ > 0) {
            if (waits_) {
                (void)kill(pid_, SIGKILL);  // it may still wait for a lock that outlives it
            }
            int status = 0;
            (void)waitpid(pid_, &status, 0);
        }
    }
    OtherUserLock(const OtherUserLock &) = delete;
    OtherUserLock &operator=(const OtherUserLock &) = delete;

    /* 'L' the lock is held; 'W' the request waits for it; 'O' the file could not be opened; 'E'
     * the lock was refused; 'S' its descriptor could not be sent away; 'U' the user could not be
     * taken on (not run as root). */
    char state() const { return state_; }

private:
    static bool Take(int fd, Kind kind, bool wait)
    {
        if (kind == Kind::flock_exclusive) {
            return flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0;
        }
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        if (kind == Kind::ofd_read) {
            return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0;
        }
        return fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) == 0;
    }

    /* The process that holds on once the taker ends: in the taker, its pid (or -1); a forked child
     * returns 0 and holds on as the taker would. A record lock's holder shares the taker's table
     * of descriptors, so that the taker's end closes nothing; it holds on until the holder is
     * destroyed. */
    static pid_t HolderAfterTaker(Kind kind, int down)
    {
        if (kind != Kind::fcntl_read) {
            return fork();
        }
        static char stack[64 * 1024];
        static int waitOn = -1;
        waitOn = down;
        const pid_t pid = clone(
            [](void *) -> int {
                char c = 0;
                (void)!read(waitOn, &c, 1);
                return 0;
            },
            stack + sizeof(stack), CLONE_FILES | SIGCHLD, nullptr);
        return pid;
    }

    /* Sends fd over a socket pair and closes it and the sending end: the message stays queued on
     * the other end, which stays open for the process and its children and is never read. */
    static bool SendAway(int fd)
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return false;
        }
        char byte = 'x';
        struct iovec iov = {&byte, 1};
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
        const bool sent = sendmsg(pair[0], &msg, 0) == 1;
        (void)close(pair[0]);
        (void)close(fd);
        return sent;
    }

    /* Whether the process's waiting request shows in /proc/locks, within a minute. */
    static bool RequestListed(pid_t pid)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::string shown = std::to_string(pid);
        do {
            std::ifstream in("/proc/locks");
            for (std::string line; std::getline(in, line);) {
                // "3: -> FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF"
                std::istringstream words(line);
                bool waits = false;
                std::string before;
                for (std::string word; words >> word; before = word) {
                    waits = waits || word == "->";
                    if (std::count(word.begin(), word.end(), ':') == 2) break;
                }
                if (waits && before == shown) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    bool waits_ = false;
    pid_t pid_ = -1;
    int toChild_ = -1;
    char state_ = '?';
};

}  // namespace testlock

#endif
