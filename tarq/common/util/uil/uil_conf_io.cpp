// Opening, reading, atomically replacing, locking and copying the main configuration file.
#include "uil_conf_io.h"

#include "../../inc/vx_conf_keys.h"
#include "uil_cfg_cause.h"
#include "uil_file_replace.h"
#include "util_fixed_open.h"
#include "util_waits.h"
#include "vx_escape.h"
#include "vx_root.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>
#include <time.h>

namespace {

// Gives the real path behind a configured one; a null path fails here, before vxroot::resolve sees
// it.
bool Resolve(const char *path, std::string &out)
{
    return path != nullptr && vxroot::resolve(path, out) == 0;
}

}  // namespace

// The resolved path is used only for the open; the cause names the path as the caller gave it.
FILE *UIL_ConfOpenRead(const char *path)
{
    std::string real;
    if (!Resolve(path, real)) {
        return nullptr;
    }
    FILE *f = UTIL_FixedOpenRead(real.c_str(), 0);
    if (f == nullptr && errno == UTIL_FIXED_NOT_REGULAR) {
        /* The command that needed the file tells why it could not have it. */
        UIL_CfgCauseSetErrno(path, errno);
        // Set again because recording the cause may change errno, and UIL_CopyCfgFile reads errno
        // after a failed read.
        errno = UTIL_FIXED_NOT_REGULAR;
    }
    return f;
}

// An empty file is a success with empty content. When the open fails, out keeps its old text;
// after a read error it holds the part read so far, so use it only on true.
bool UIL_ConfReadAll(const char *path, std::string &out)
{
    FILE *f = UIL_ConfOpenRead(path);
    if (f == nullptr) {
        return false;
    }
    out.clear();
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        out.append(chunk, n);
    }
    // fread returns 0 both at the end and on an error, so only ferror tells a whole read from a
    // cut one; it must be asked before the stream is closed.
    const bool ok = ferror(f) == 0;
    (void)fclose(f);
    return ok;
}

bool UIL_ConfWriteAtomic(const char *path, const std::string &content)
{
    UIL_FILE_REPLACE_T r;
    bool ok = UIL_FileReplaceOpen(&r, path) == MPI_RET_OK;
    // The mode is set before the first byte goes in, so the content never stands in a file with
    // wider permissions.
    if (ok && (fchmod(r.fd, 0600) != 0 ||
               UIL_FileReplaceWrite(&r, content.data(), content.size()) != MPI_RET_OK)) {
        UIL_FileReplaceAbort(&r);
        ok = false;
    }
    ok = ok && UIL_FileReplaceCommit(&r) == MPI_RET_OK;
    if (!ok) {
        UIL_CfgCauseSetErrno(path, errno);
    }
    return ok;
}

// Must run before the backup is first written, or the copy kept would already hold the new value.
MPI_RESULT_E UIL_ConfKeepBak(const char *bakPath, UIL_FILE_KEPT_T *kept)
{
    if (UIL_FileKeep(bakPath, kept) == MPI_RET_OK) {
        return MPI_RET_OK;
    }
    UIL_CfgCauseSetErrno(bakPath != nullptr ? bakPath : "", errno);
    return MPI_RET_FAIL;
}

void UIL_ConfPutBakBack(const char *bakPath, const UIL_FILE_KEPT_T *kept)
{
    if (UIL_FileGiveBack(bakPath, kept) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Fail to put back file %s, errno=%d.", VX_ESC(bakPath != nullptr ? bakPath : ""),
                errno);
    }
}

namespace {

int OpenLockFile(void)
{
    std::string real;
    if (!Resolve(UIL_CONF_LOCK_FILE_PATH, real)) {
        return -1;
    }
    /* Root's alone and never through a link: whoever opens it can hold every writer off, and a
     * link would have the open create its target wherever it points. */
    const int fd = UTIL_FixedOpen(real.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600, UTIL_FIXED_ROOTS_ALONE);
    if (fd < 0) {
        /* The writer that needed the lock tells why it could not have it (a read-only /etc). */
        const int err = errno;
        // A lock path that is no regular file is not logged, only recorded as the cause.
        if (err != UTIL_FIXED_NOT_REGULAR) {
            UIL_LOG(KLS_LOG_ERROR, "Fail to open lock file %s, errno=%d.", UIL_CONF_LOCK_FILE_PATH, err);
        }
        UIL_CfgCauseSetErrno(UIL_CONF_LOCK_FILE_PATH, err);
        errno = err;
    }
    return fd;
}

/* A rewrite cut short (its program killed) leaves its new file beside the main file or the
 * backup; every rewriter holds the writers' lock, so a holder may remove them. */
void SweepInterruptedRewrites(void)
{
    UIL_FileReplaceSweep(VX_CONF_FILE_PATH);
    UIL_FileReplaceSweep(VX_CONF_BAK_FILE_PATH);
}

}  // namespace

// Polls with a non-blocking flock, since a blocking one has no time limit. Elapsed time is the sum
// of the nominal pauses: with waitMs 25 it tries at 0, 10, 20 and 30 and then gives up; with 0 it
// tries once.
int UIL_ConfLockAcquireWithin(uint32_t waitMs)
{
    const int fd = OpenLockFile();
    if (fd < 0) {
        return -1;
    }
    for (uint32_t waited = 0;; waited += UIL_CONF_LOCK_POLL_MS) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Only once the lock is held: earlier, this could remove the new file of a writer
            // still at work.
            SweepInterruptedRewrites();
            return fd;
        }
        const int err = errno;
        // A held lock and an interrupted call are tried again until the wait is used up; another
        // error ends the wait at once.
        if ((err != EWOULDBLOCK && err != EINTR) || waited >= waitMs) {
            (void)close(fd);
            if (err == EWOULDBLOCK) {
                UIL_CfgCauseSet(UIL_CONF_LOCK_FILE_PATH, "still held by another writer after %u ms", waitMs);
            } else {
                UIL_CfgCauseSetErrno(UIL_CONF_LOCK_FILE_PATH, err);
            }
            errno = err == EWOULDBLOCK ? ETIMEDOUT : err;
            return -1;
        }
        // 10 ms becomes 10,000,000 ns; tv_nsec must stay below one second, so the poll interval
        // must stay under 1000 ms.
        struct timespec pause = {0, UIL_CONF_LOCK_POLL_MS * 1000000L};
        (void)nanosleep(&pause, nullptr);
    }
}

int UIL_ConfLockAcquire(void)
{
    return UIL_ConfLockAcquireWithin(UTIL_WaitMs(UTIL_WAIT_CONF_LOCK));
}

// Accepts the -1 of a failed acquire. The lock file stays in place: if it were removed, two
// writers could each lock a different file.
void UIL_ConfLockRelease(int fd)
{
    if (fd >= 0) {
        (void)flock(fd, LOCK_UN);
        (void)close(fd);
    }
}

// The source is read whole before the destination is touched. An empty source counts as read and
// empties the destination.
bool UIL_CopyCfgFile(const char *dest, const char *src)
{
    if (dest == nullptr || src == nullptr) {
        return false;
    }
    std::string content;
    if (!UIL_ConfReadAll(src, content)) {
        UIL_CfgCauseSetErrno(src, errno);
        printf("Fail to open file %s !\n", src);
        return false;
    }
    if (!UIL_ConfWriteAtomic(dest, content)) {
        printf("Fail to open file %s !\n", dest);
        return false;
    }
    return true;
}

MPI_RESULT_E UIL_GetFileSize(const char *path, uint32_t *size)
{
    if (size == nullptr) {
        return MPI_RET_FAIL;
    }
    FILE *f = UIL_ConfOpenRead(path);
    if (f == nullptr) {
        return MPI_RET_FAIL;
    }
    // Stays -1 when the seek fails, so a failed seek and a failed ftell share one check.
    long end = -1;
    if (fseek(f, 0, SEEK_END) == 0) {
        end = ftell(f);
    }
    (void)fclose(f);
    if (end < 0) {
        return MPI_RET_FAIL;
    }
    *size = static_cast<uint32_t>(end);
    return MPI_RET_OK;
}

// Sizes 0 and 812 give true; 0 and 0 give false, as the backup has nothing to offer. If either
// size cannot be had the answer is false, so a missing main file is not refilled.
bool UIL_IsNeedCopyBakFileToSourceFile(const char *mainPath, const char *bakPath)
{
    uint32_t mainSize = 0;
    uint32_t bakSize = 0;
    if (UIL_GetFileSize(mainPath, &mainSize) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_WARN, "Fail to get file %s size !", VX_ESC(mainPath));
        return false;
    }
    if (UIL_GetFileSize(bakPath, &bakSize) != MPI_RET_OK) {
        return false;
    }
    return mainSize == 0 && bakSize > 0;
}

// Success also covers the case where nothing was copied, so it does not promise that the main file
// has content.
MPI_RESULT_E UIL_PreProcessEmptyConfigFile(const char *mainPath, const char *bakPath)
{
    if (!UIL_IsNeedCopyBakFileToSourceFile(mainPath, bakPath)) {
        return MPI_RET_OK;
    }
    if (!UIL_CopyCfgFile(mainPath, bakPath)) {
        UIL_LOG(KLS_LOG_INFO, "Fail copy bak file %s to empty file %s !", VX_ESC(bakPath), VX_ESC(mainPath));
        return MPI_RET_FAIL;
    }
    UIL_LOG(KLS_LOG_INFO, "Copy bak file %s to empty file %s !", VX_ESC(bakPath), VX_ESC(mainPath));
    return MPI_RET_OK;
}
