// Start of confshift: its log and file paths, the checks of the current files and of the backup
// main file, the command table, and the time zone command.
#include "cfgup.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "mpi_usr_local.h"
#include "uil_cfg_cause.h"
#include "uil_conf_io.h"
#include "uil_conf_keys.h"
#include "uil_init.h"
#include "uil_timezone.h"
#include "uil_usercfg_file.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_escape.h"

// Prepares an upgrade run and finds the handler for its command word. Init fills the paths in
// g_upgrade, tests that the main configuration file opens for reading and loads the current XML
// into the same global, stopping at the first step that fails; the upgrade handlers then work on
// that shared state. The path helpers copy into buffers of the caller. Before a backup main file
// is parsed, UpgradeOldCfgPassedOver decides whether there is anything to read and tells the user
// when there is not.
UPGRADE_STATE_T g_upgrade;

// GetCmdHandler walks the whole array, so UPGRADE_CMD_COUNT has to equal the number of rows.
const UPGRADE_CMD_T g_upgradeCmdTable[UPGRADE_CMD_COUNT] = {
    {"-r5", UpgradeFromR5ToR8},
    {"-r8", UpgradeFromR8ToR8},
    {"-updatetime", UpdateTimeZoneCfg},
};

// On success the parsed XML stays in g_upgrade.newDoc until CloseXmlFile frees it. It is read here
// without the store's lock, which is why UpgradeLockNewXml loads it again before a change.
MPI_RESULT_E Init(void)
{
    if (GetLogFilePath(g_upgrade.logPath, sizeof(g_upgrade.logPath)) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Get log file path failed");
        return MPI_RET_FAIL;
    }
    // The library's own lines (configuration reader and writer) go to the tool's file too.
    if (GetLogFilePath(g_uilTraceLogFile, UIL_LOG_PATH_LEN) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Get uil log file path failed");
        return MPI_RET_FAIL;
    }
    if (GetCfgFilePath(g_upgrade.cfgPath, sizeof(g_upgrade.cfgPath), VX_CONF_FILE_PATH) !=
        MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s\n", "Get vx.conf file path failed");
        return MPI_RET_FAIL;
    }
    if (!CheckFileValid(g_upgrade.cfgPath)) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Open file (%s) failed, cann't do upgrade",
                    VX_ESC(g_upgrade.cfgPath));
        return MPI_RET_FAIL;
    }
    if (GetCfgFilePath(g_upgrade.newXmlPath, sizeof(g_upgrade.newXmlPath), UIL_CFG_FILE_PATH) !=
        MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Get new xml file path failed");
        return MPI_RET_FAIL;
    }
    if (OpenXmlFile(g_upgrade.newXmlPath, &g_upgrade.newDoc, &g_upgrade.newRoot) != MPI_RET_OK) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Open xml file (%s) failed", VX_ESC(g_upgrade.newXmlPath));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// The match is exact and case-sensitive; a null or unknown word gives nullptr.
const UPGRADE_CMD_T *GetCmdHandler(const char *command)
{
    for (const UPGRADE_CMD_T &row : g_upgradeCmdTable) {
        if (command != nullptr && strcmp(command, row.command) == 0) {
            return &row;
        }
    }
    return nullptr;
}

MPI_RESULT_E GetLogFilePath(char *buf, uint32_t size)
{
    const char *path = MPI_GetFilePathByType(MPI_FILE_TYPE_LOG, UPGRADE_LOG_FILE_NAME);
    if (path == nullptr) {
        UPGRADE_LOG(KLS_LOG_ERROR, "%s.", "Get log file path failed");
        return MPI_RET_FAIL;
    }
    // The terminator counts: a path of 20 characters needs a buffer of 21, and a smaller one is
    // left untouched.
    const size_t need = strlen(path) + 1;
    if (size < need) {
        UPGRADE_LOG(KLS_LOG_ERROR, "Get log file path error cause buffer size not enough, need %u.",
                    static_cast<unsigned>(need));
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    if (memcpy_s(buf, size, path, need) != EOK) {
        UPGRADE_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

MPI_RESULT_E GetCfgFilePath(char *buf, uint32_t size, const char *path)
{
    const size_t need = strlen(path) + 1;
    if (need > size) {
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    if (memcpy_s(buf, size, path, need) != EOK) {
        UPGRADE_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// On failure errno still holds the reason for the failed open, which UpgradeOldCfgPassedOver
// reads.
bool CheckFileValid(const char *path)
{
    FILE *f = UIL_ConfOpenRead(path);
    if (f == nullptr) {
        // Logging may change errno, so it is kept aside and put back.
        const int err = errno;
        UPGRADE_LOG(KLS_LOG_ERROR, "Open file (%s) failed", VX_ESC(path));
        errno = err;
        return false;
    }
    (void)fclose(f);
    return true;
}

// Returns nullptr when the backup should be read, else a short phrase for the caller's log line;
// the precise cause goes to stderr together with notCarried.
const char *UpgradeOldCfgPassedOver(const char *path, const char *notCarried)
{
    const char *cause = nullptr;
    const char *words = "not exist";
    if (!CheckFileValid(path)) {
        const int err = errno;
        cause = err == ENOENT ? UIL_CFG_CAUSE_MISSING : UTIL_FixedOpenCause(err);
    } else if (FILE *f = UIL_ConfOpenRead(path); f != nullptr) {
        // A file that opens but has zero bytes is passed over as well; one that holds a single
        // byte goes on to the parser.
        struct stat st = {};
        if (fstat(fileno(f), &st) == 0 && st.st_size == 0) {
            cause = "empty";
            words = "is empty";
        }
        (void)fclose(f);
    }
    if (cause == nullptr) {
        return nullptr;
    }
    // Even a missing or empty backup is named: an upgrade that carries nothing must not pass for
    // one that carried everything.
    (void)fflush(stdout);
    (void)fprintf(stderr, "%s: %s; %s\n", path, cause, notCarried);
    (void)fflush(stderr);
    return words;
}

MPI_RESULT_E UpdateTimeZoneCfg(int, char *[])
{
    return INTF_UIL_SetTimeZoneToConfFile();
}
