// "show iostat file_name=": the report file's directory and path, checked and canonicalised, and
// the operation-log line of a recording's start.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mpcli_args.h"
#include "mpcli_iostat.h"
#include "mpcli_iostat_hooks.h"
#include "mpcli_result.h"
#include "mpcli_util.h"
#include "mpi_usr.h"
#include "uil_oper_log.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

// Turns the value of a file_name argument into a canonical directory and a ".csv" path inside the
// sample-info struct, then refuses a name already taken or a disk short of space. Control enters
// at MPCLI_GetPerfFileNameFromArgv, splits on whether the value holds a slash, and both branches
// meet in FormReport, which canonicalises the directory before the name is appended. The helpers
// report by return code, MPCLI_GetPerfFileByInput turns a failure into one screen message, and
// ucPerfFileReady carries success back up. The operation-log line is a separate call that depends
// on the writePerfFile flag.
const char kMsgNoPath[] = "The path or file name contains invalid characters or the path does not exist.\n";
/* The default directory holds the host's I/O figures: its owner alone may enter it. */
constexpr mode_t kDefaultDirMode = 0700;

void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

/* Whether a name is taken, a symbolic link counting as itself. */
bool NameExists(const char *path)
{
    struct stat st;
    // With lstat a dangling link still counts as a taken name, where stat would report it as free.
    return lstat(path, &st) == 0;
}

}  // namespace

// False covers null arguments, a path with no name under the root and a result that does not fit
// outLen, so out must not be used after false. Without a root the path is passed through
// unchanged.
bool MPCLI_PerfPathForWriter(const char *real, char *out, uint32_t outLen)
{
    if (real == nullptr || out == nullptr) {
        return false;
    }
    /* A canonical directory names the root by its real path: the resolver knows both names. */
    const std::string path = vxroot::root().empty() ? std::string(real) : vxroot::system_path(real);
    if (path.empty()) {
        return false;
    }
    return strncpy_s(out, outLen, path.c_str(), path.size()) == EOK;
}

// Rewrites info->acPerfDir in place with its canonical form, so the later free-space check and the
// recording work on the real directory. The return code selects the user's message: a missing or
// unreachable directory and an unusable report name are told apart here.
int32_t MPCLI_CanonicalizePerfFile(MPCLI_PERF_SAMPLE_INFO_T *info, const char *name)
{
    // Tested before canonicalising, so that an absent directory gets the message about the path
    // and not the one about the report name.
    if (access(info->acPerfDir, F_OK) != 0) {
        UIL_LOG(KLS_LOG_INFO, "The file {%s} is not existed.", VX_ESC(info->acPerfDir));
        return MPCLI_RET_PERF_DIR_MISSING;
    }
    if (MPCLI_CanonicalizeFilePath(info->acPerfDir, MPCLI_PERF_DIR_LEN) != MPI_RET_OK) {
        return MPI_RET_INVALID_PARAM;
    }
    /* A link out of the installation leads where its report writer cannot follow: for this
     * installation such a directory does not exist. */
    char acForWriter[MPCLI_PERF_DIR_LEN] = {0};
    if (!MPCLI_PerfPathForWriter(info->acPerfDir, acForWriter, sizeof(acForWriter))) {
        UIL_LOG(KLS_LOG_INFO, "The directory {%s} is outside the root.", VX_ESC(info->acPerfDir));
        return MPCLI_RET_PERF_DIR_MISSING;
    }
    const size_t len = strlen(info->acPerfDir);
    // The root itself already ends in a slash: "/" and "rep" give "/rep.csv", while "/data" and
    // "rep" give "/data/rep.csv".
    const char *format = (len > 0 && info->acPerfDir[len - 1] == '/') ? "%s%s.csv" : "%s/%s.csv";
    // A path that does not fit makes snprintf_s return a negative value, so a cut-off name is
    // refused and not used.
    if (snprintf_s(info->acPerfFile, MPCLI_PERF_DIR_LEN, MPCLI_PERF_DIR_LEN - 1, format,
                   info->acPerfDir, name) < 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Failed to format file name");
        return MPI_RET_INVALID_PARAM;
    }
    return MPI_RET_OK;
}

namespace {

/* The directory canonicalised and the report path formed from it and the name. */
int32_t FormReport(MPCLI_PERF_SAMPLE_INFO_T *info, const char *name)
{
    const int32_t ret = MPCLI_CanonicalizePerfFile(info, name);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    info->ucPerfFileReady = 1;
    UIL_LOG(KLS_LOG_INFO, "Perf File save to {%s}.", VX_ESC(info->acPerfFile));
    return MPI_RET_OK;
}

}  // namespace

// Splits the value at its last slash; length excludes the terminator. For "/data/rep" length is 9,
// the scan stops with slash at 6 and the step back makes it 5, so the directory is the first 5
// characters and the name the last 9 - 5 - 1 = 3.
int32_t MPCLI_GetPerfFileWithPathInput(const char *value, uint32_t length,
                                       MPCLI_PERF_SAMPLE_INFO_T *info)
{
    info->ucPerfDirGiven = 1;
    uint32_t slash = length;
    while (slash > 0 && value[slash - 1] != '/') {
        --slash;
    }
    if (slash == 0) {
        return MPI_RET_INVALID_PARAM;
    }
    --slash; /* index of the last "/" */
    // A value ending in a slash, such as "/data/", names a directory but no report.
    if (slash + 1 == length) {
        return MPI_RET_INVALID_PARAM;
    }
    char acDir[MPCLI_PERF_DIR_LEN] = {0};
    // For "/rep" the slash has index 0, and copying 0 characters would leave the directory empty,
    // so the root is set by hand.
    if (slash == 0) {
        acDir[0] = '/';
    } else if (strncpy_s(acDir, sizeof(acDir), value, slash) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Failed to copy file path");
        return MPI_RET_FAIL;
    }
    /* An absolute directory is one of the installation's, under the root like every absolute
     * path of the system: the report writer resolves it so, and the checks must see the same. */
    std::string dir;
    if (vxroot::resolve(acDir, dir) != 0) {
        return MPCLI_RET_PERF_DIR_MISSING;
    }
    if (strncpy_s(info->acPerfDir, MPCLI_PERF_DIR_LEN, dir.c_str(), dir.size()) != EOK) {
        return MPI_RET_INVALID_PARAM;
    }
    char acName[MPCLI_PERF_NAME_LEN] = {0};
    if (strncpy_s(acName, sizeof(acName), value + slash + 1, length - slash - 1) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Failed to copy file name");
        return MPI_RET_FAIL;
    }
    return FormReport(info, acName);
}

// Puts a bare name into the default directory under the root. The name must be null-terminated,
// since it is read without a length.
int32_t MPCLI_GetPerfFileWithoutPathInput(const char *name, MPCLI_PERF_SAMPLE_INFO_T *info)
{
    info->ucPerfDirGiven = 0;
    const std::string dir = vxroot::path(MPCLI_PERF_DEFAULT_DIR);
    if (snprintf_s(info->acPerfDir, MPCLI_PERF_DIR_LEN, MPCLI_PERF_DIR_LEN - 1, "%s",
                   dir.c_str()) < 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Failed to format file path");
        return MPI_RET_FAIL;
    }
    // Failure is only logged because the directory usually exists already; one that is really
    // absent is caught by the access check in MPCLI_CanonicalizePerfFile.
    if (mkdir(info->acPerfDir, kDefaultDirMode) != 0) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Create default directory fail");
    }
    char acName[MPCLI_PERF_NAME_LEN] = {0};
    if (snprintf_s(acName, sizeof(acName), strlen(name), "%s", name) < 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Failed to format file name");
        return MPI_RET_FAIL;
    }
    return FormReport(info, acName);
}

void MPCLI_GetPerfFileByInput(const char *value, uint32_t maxLength, MPCLI_PERF_SAMPLE_INFO_T *info)
{
    // Cleared first, so that a result left by an earlier call cannot pass for success; FormReport
    // sets it again.
    info->ucPerfFileReady = 0;
    uint32_t length = 0;
    bool hasSlash = false;
    for (; length < maxLength && value[length] != '\0'; ++length) {
        hasSlash = hasSlash || value[length] == '/';
    }
    const int32_t ret = hasSlash ? MPCLI_GetPerfFileWithPathInput(value, length, info)
                                 : MPCLI_GetPerfFileWithoutPathInput(value, info);
    if (ret == MPI_RET_OK) {
        return;
    }
    if (ret == MPI_RET_INVALID_PARAM) {
        Print("Please enter the correct report name.\n");
    } else if (ret == MPCLI_RET_PERF_DIR_MISSING) {
        Print(kMsgNoPath);
    } else {
        Print("Failed to execute the command due to internel errors.\n");
    }
}

int32_t MPCLI_GetPerfFileNameFromArgv(uint32_t index, char **argv, MPCLI_PERF_SAMPLE_INFO_T *info)
{
    char acValue[MPCLI_PERF_NAME_LEN] = {0};
    if (!MPCLI_GetStringFromEqual(argv[index], acValue, MPCLI_PART_VALUE, sizeof(acValue))) {
        return MPI_RET_FAIL;
    }
    // Checked before the value is used in any file system call or echoed in a message.
    if (!UIL_IsSafeString(acValue, sizeof(acValue))) {
        Print(kMsgNoPath);
        return MPCLI_RET_VALUE_REFUSED;
    }
    MPCLI_GetPerfFileByInput(acValue, sizeof(acValue), info);
    // The reason is already on the screen, printed by MPCLI_GetPerfFileByInput.
    if (info->ucPerfFileReady != 1) {
        return MPCLI_RET_PERF_FILE_REFUSED;
    }
    if (NameExists(info->acPerfFile)) {
        (void)printf("Performance report file {%s} already exists.\n", info->acPerfFile);
        (void)fflush(stdout);
        return MPCLI_RET_PERF_FILE_REFUSED;
    }
    // Set before the space check, so it stays 1 when space is refused: callers must go by the
    // return code.
    info->ucWritePerfFile = 1;
    // Exactly the minimum is refused too, and so is 0, which stands for an unreadable figure.
    if (MPCLI_IostatFreeSpace(info->acPerfDir) > MPCLI_PERF_MIN_FREE_KB) {
        return MPI_RET_OK;
    }
    Print("The specified disk space is less than 180M or get disk space failed.\n");
    UIL_LOG(KLS_LOG_ERROR, "%s", "The specified disk space is less than 180M.");
    return MPCLI_RET_PERF_FILE_REFUSED;
}

int32_t MPCLI_WritePerfFilePrintOperLog(uint32_t argc, char **argv, uint8_t writePerfFile)
{
    // A run that writes no report leaves no start event, and that counts as success.
    if (writePerfFile != 1) {
        return MPI_RET_OK;
    }
    UIL_OPER_LOG_PARA_T stPara;
    if (memset_s(&stPara, sizeof(stPara), 0, sizeof(stPara)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return MPI_RET_FAIL;
    }
    char acInput[MPCLI_CMD_TEXT_MAX + 1] = {0};
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    INTF_UIL_WriteOperLog("CLI", "show", acInput, MPCLI_PERF_EVENT_START, 1, &stPara);
    return MPI_RET_OK;
}
