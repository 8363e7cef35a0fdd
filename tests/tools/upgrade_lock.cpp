// The one-upgrade-at-a-time lock. A lock does not ask how its file was opened, so the file must be
// one that no other user can open: UTIL_FIXED_ROOTS_ALONE puts a file of root's alone in the place
// of any other, and a lock another user holds on the old one then locks nothing at the path.
#include "upgrade_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util_fixed_open.h"

namespace upgradelock {
namespace {

// A run that finds the file replaced under its lock tries again; each replacement is another
// run's, so a few attempts are plenty.
constexpr int kAttempts = 8;

// Whether the open file is still the one at path: two runs that each replaced a file another user
// could open may hold locks on different files, of which only the one at the path counts.
bool StandsAt(int fd, const std::string &path)
{
    struct stat held {};
    struct stat named {};
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

Outcome Take(const std::string &path)
{
    Outcome out;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = UTIL_FixedOpen(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600,
                                      UTIL_FIXED_ONE_LINK | UTIL_FIXED_ROOTS_ALONE);
        if (fd < 0) {
            out.why = UTIL_FixedOpenCause(errno);
            return out;
        }
        // The umask does not decide who may open the lock.
        if (fchmod(fd, 0600) != 0) {
            out.why = std::strerror(errno);
            (void)close(fd);
            return out;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &lock) == 0) {
            if (StandsAt(fd, path)) {
                out.fd = fd;
                return out;
            }
        } else if (errno == EACCES || errno == EAGAIN) {
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && StandsAt(fd, path)) {
                out.busy = true;
                out.holder = probe.l_pid > 0 ? probe.l_pid : 0;
                (void)close(fd);
                return out;
            }
        } else {
            out.why = std::strerror(errno);
            (void)close(fd);
            return out;
        }
        // Replaced by another run since the open, or released since the refusal: once more.
        (void)close(fd);
    }
    out.why = "replaced by other runs at every attempt";
    return out;
}

}  // namespace upgradelock
