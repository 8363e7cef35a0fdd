// The backup of the user configuration across one locked edit: the fresh copy that the edit's
// open takes, and the backup as it was before, which comes back when the edit ends unsaved.
#include "uil_usercfg_file.h"

#include "mpi_usr.h"
#include "uil_file_replace.h"
#include "vx_root.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The backup before the first refresh of the edit in progress.
struct KeptBackup {
    bool held = false;    /* an edit refreshed the backup and has not ended yet */
    bool existed = false; /* there was a backup; without one, giving back removes the copy */
    mode_t mode = 0600;
    std::string content;
};

KeptBackup g_keptBackup;

// The backup's content and mode; false with errno set when it exists but cannot be read (ENOENT
// when there is none).
bool ReadBackup(const std::string &path, std::string &content, mode_t &mode)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    mode = st.st_mode & 07777;
    content.clear();
    char chunk[4096];
    while (ok) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n >= 0;
        if (n <= 0) {
            break;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
    const int err = errno;
    close(fd);
    errno = err;
    return ok;
}

// The kept content over the backup, whole or not at all, with the mode it had.
bool WriteBackBackup(const KeptBackup &kept)
{
    UIL_FILE_REPLACE_T file;
    if (UIL_FileReplaceOpen(&file, g_uilCfgBakFilePath) != MPI_RET_OK) {
        return false;
    }
    if (fchmod(file.fd, kept.mode) != 0 ||
        UIL_FileReplaceWrite(&file, kept.content.data(), kept.content.size()) != MPI_RET_OK) {
        UIL_FileReplaceAbort(&file);
        return false;
    }
    return UIL_FileReplaceCommit(&file) == MPI_RET_OK;
}

}  // namespace

bool UIL_CfgBackupRefresh(void)
{
    // An open inside an edit refreshes the copy again but keeps what the edit found first.
    KeptBackup before;
    if (!g_keptBackup.held) {
        const std::string path = vxroot::path(g_uilCfgBakFilePath != nullptr ? g_uilCfgBakFilePath : "");
        if (path.empty()) {
            errno = EINVAL;
            return false;
        }
        before.existed = ReadBackup(path, before.content, before.mode);
        if (!before.existed && errno != ENOENT) {
            return false;
        }
    }
    if (!UIL_CfgCopyFile(g_uilCfgFilePath, g_uilCfgBakFilePath)) {
        return false;
    }
    if (!g_keptBackup.held) {
        g_keptBackup = std::move(before);
        g_keptBackup.held = true;
    }
    return true;
}

void UIL_CfgBackupSettle(void)
{
    g_keptBackup = KeptBackup();
}

void UIL_CfgBackupGiveBack(void)
{
    if (!g_keptBackup.held) {
        return;
    }
    const KeptBackup kept = std::move(g_keptBackup);
    g_keptBackup = KeptBackup();
    bool ok = false;
    if (kept.existed) {
        ok = WriteBackBackup(kept);
    } else {
        const std::string path = vxroot::path(g_uilCfgBakFilePath);
        ok = !path.empty() && (unlink(path.c_str()) == 0 || errno == ENOENT);
    }
    if (!ok) {
        UIL_LOG(KLS_LOG_ERROR, "Give back xml cfg backup failed");
    }
}
