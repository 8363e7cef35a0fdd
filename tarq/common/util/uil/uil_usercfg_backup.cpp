// The backup of the user configuration across one locked edit: the fresh copy that the edit's
// open takes, and the backup as it was before, which comes back when the edit ends unsaved.
#include "uil_usercfg_file.h"

#include "mpi_usr.h"
#include "uil_file_replace.h"

#include <utility>

namespace {

// The backup before the first refresh of the edit in progress.
struct KeptBackup {
    bool held = false; /* an edit refreshed the backup and has not ended yet */
    UIL_FILE_KEPT_T file;
};

KeptBackup g_keptBackup;

}  // namespace

bool UIL_CfgBackupRefresh(void)
{
    // An open inside an edit refreshes the copy again but keeps what the edit found first.
    UIL_FILE_KEPT_T before;
    if (!g_keptBackup.held && UIL_FileKeep(g_uilCfgBakFilePath, &before) != MPI_RET_OK) {
        return false;
    }
    if (!UIL_CfgCopyFile(g_uilCfgFilePath, g_uilCfgBakFilePath)) {
        return false;
    }
    if (!g_keptBackup.held) {
        g_keptBackup.file = std::move(before);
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
    if (UIL_FileGiveBack(g_uilCfgBakFilePath, &kept.file) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Give back xml cfg backup failed");
    }
}
