// Lock file "/etc/usercfgxml_plus.lock" of the user configuration: a whole-file fcntl write lock
// taken without waiting, with the holder's process id written into the file.
#include "uil_usercfg_file.h"

#include "mpi_usr.h"
#include "uil_cfg_cause.h"
#include "uil_file_replace.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_escape.h"
#include "vx_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

const char *const g_uilCfgLockFilePath = UIL_CFG_LOCK_FILE_PATH;
int g_uilCfgLockFd = -1;

static int UIL_SetFileLockType(int fd, short type)
{
    struct flock fl;
    if (memset_s(&fl, sizeof(fl), 0, sizeof(fl)) != EOK) {
        errno = EINVAL;
        return -1;
    }
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fcntl(fd, F_SETLK, &fl) == -1 ? -1 : 0;
}

int UIL_SetFileWriteLock(int fd)
{
    return UIL_SetFileLockType(fd, F_WRLCK);
}

int UIL_SetFileUnlock(int fd)
{
    return UIL_SetFileLockType(fd, F_UNLCK);
}

int UIL_CfgCheckFileAlreadyOpen(void)
{
    // A second descriptor on the same file would share the process's lock, and closing either
    // would drop it, so a holder keeps its one descriptor.
    if (g_uilCfgLockFd >= 0) {
        return MPI_RET_OK;
    }

    std::string path = vxroot::path(g_uilCfgLockFilePath);
    /* The holder's id is written into the file: only a regular file with one name takes it. It is
     * root's alone and never opened through a link (UTIL_FIXED_ROOTS_ALONE): whoever opens it can
     * hold every writer of the user configuration off. */
    int fd = path.empty() ? -1
                          : UTIL_FixedOpen(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600,
                                           UTIL_FIXED_ONE_LINK | UTIL_FIXED_ROOTS_ALONE);
    if (fd < 0) {
        const int err = path.empty() ? EINVAL : errno;
        UIL_LOG(KLS_LOG_ERROR, "can't open %s: %s", VX_ESC(g_uilCfgLockFilePath),
                UTIL_FixedOpenCause(err));
        /* Waiting changes nothing here: the caller fails at once, naming the lock file. */
        UIL_CfgCauseSetErrno(g_uilCfgLockFilePath, err);
        return MPI_RET_OPEN_FAIL;
    }
    if (UIL_SetFileWriteLock(fd) != 0) {
        int err = errno;
        if (err != EACCES && err != EAGAIN) {
            UIL_LOG(KLS_LOG_ERROR, "can't lock %s: %s", VX_ESC(g_uilCfgLockFilePath),
                    strerror(err));
        }
        close(fd);
        return MPI_RET_FAIL;
    }
    g_uilCfgLockFd = fd;

    if (ftruncate(fd, 0) != 0) {
        // The id text is only a hint for people; a lock file that keeps old text still locks.
    }
    char pidText[16];
    int len = -1;
    if (memset_s(pidText, sizeof(pidText), 0, sizeof(pidText)) == EOK) {
        len = snprintf_s(pidText, sizeof(pidText), sizeof(pidText) - 1, "%ld",
                         static_cast<long>(getpid()));
    }
    if (len == -1) {
        UIL_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.", "iErrno == -1");
        (void)UIL_CfgUnlockFile();
        return MPI_RET_FAIL;
    }
    if (pwrite(fd, pidText, static_cast<size_t>(len) + 1, 0) < 0) {
        // Same as above: the lock is held whatever the file says.
    }
    // A temporary file of a save that was cut short (the writer killed) stays for good unless
    // someone removes it; no other writer can be at work while this process holds the lock.
    UIL_FileReplaceSweep(UIL_CFG_FILE_PATH);
    UIL_FileReplaceSweep(UIL_CFG_BAK_FILE_PATH);
    return MPI_RET_OK;
}

long UIL_FileLockHolderPid(int fd)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) {
        return -1;
    }
    if (fl.l_pid > 0) {
        return static_cast<long>(fl.l_pid);
    }
    // A holder in another pid namespace shows no pid: the text it wrote names it.
    char text[16] = {0};
    const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    char *end = nullptr;
    const long written = n > 0 ? strtol(text, &end, 10) : -1;
    return (end != nullptr && end != text && written > 0) ? written : -1;
}

long UIL_CfgLockHolderPid(void)
{
    if (g_uilCfgLockFd >= 0) {
        return static_cast<long>(getpid());
    }
    // Only read here: this process holds no lock that closing the descriptor could drop.
    std::string path = vxroot::path(g_uilCfgLockFilePath);
    int fd = path.empty() ? -1 : UTIL_FixedOpen(path.c_str(), O_RDONLY | O_NOFOLLOW, 0, 0);
    if (fd < 0) {
        return -1;
    }
    const long holder = UIL_FileLockHolderPid(fd);
    close(fd);
    return holder;
}

int UIL_CfgUnlockFile(void)
{
    // An edit that ends here without having saved leaves the backup as it found it; that is
    // done while the lock still keeps other writers away.
    if (g_uilCfgLockFd >= 0) {
        UIL_CfgBackupGiveBack();
    } else {
        UIL_CfgBackupSettle();
    }
    int ret = MPI_RET_OK;
    if (UIL_SetFileUnlock(g_uilCfgLockFd) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "can't unlock %s: %s", VX_ESC(g_uilCfgLockFilePath),
                strerror(errno));
        ret = MPI_RET_FAIL;
    }
    if (g_uilCfgLockFd >= 0) {
        close(g_uilCfgLockFd);
    }
    g_uilCfgLockFd = -1;
    return ret;
}
