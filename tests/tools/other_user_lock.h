// A user other than root holding a lock on a file: a child process that drops to uid 61046 with
// group root (the group a lock file of mode 0640 lets in), opens the file read-only (a lock does
// not ask how the file was opened) and takes the lock, until the holder is destroyed. Given uid 0,
// a program of root holding it the same way. With takerEnds (flock_exclusive only: a record lock
// ends with its taker), the process that took the lock ends at once and a child of its keeps the
// file open and so the lock, which still names the taker that is gone.
#ifndef TESTS_TOOLS_OTHER_USER_LOCK_H
#define TESTS_TOOLS_OTHER_USER_LOCK_H

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testlock {

enum class Kind {
    flock_exclusive, /* flock LOCK_EX, as an upgrade takes the command line's lock */
    fcntl_read,      /* a read lock, which a read-only descriptor may take: it keeps every write lock out */
};

class OtherUserLock {
public:
    static constexpr uid_t kUid = 61046;  // no account uses it

    OtherUserLock(const std::string &path, Kind kind, uid_t uid = kUid, bool takerEnds = false)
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
            if (setgroups(0, nullptr) == 0 && setgid(0) == 0 && setuid(uid) == 0) {
                const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
                c = fd < 0 ? 'O' : 'E';
                if (fd >= 0 && kind == Kind::flock_exclusive && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    c = 'L';
                }
                struct flock fl {};
                fl.l_type = F_RDLCK;
                fl.l_whence = SEEK_SET;
                if (fd >= 0 && kind == Kind::fcntl_read && fcntl(fd, F_SETLK, &fl) == 0) {
                    c = 'L';
                }
            }
            if (takerEnds && fork() != 0) {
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
        if (takerEnds && pid_ > 0) {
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
            int status = 0;
            (void)waitpid(pid_, &status, 0);
        }
    }
    OtherUserLock(const OtherUserLock &) = delete;
    OtherUserLock &operator=(const OtherUserLock &) = delete;

    /* 'L' the lock is held; 'O' the file could not be opened; 'E' the lock was refused; 'U' the
     * user could not be taken on (not run as root). */
    char state() const { return state_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    char state_ = '?';
};

}  // namespace testlock

#endif
