// Configuration check: six checks done by the installation's check_status.sh (one argument
// each, the exit status telling pass, problem found or check not run), the untaken-over disks
// done in code, and the printed outcome of the host timeout check.
#include "util_host_check.h"

#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "util_bounded.h"
#include "util_fixed_open.h"
#include "util_host_timeout.h"
#include "util_rule_reader.h"
#include "vx_escape.h"
#include "vx_root.h"

extern char **environ;

const struct UIA_CHECK_SCRIPT_T g_uiaCheckScriptTable[UIA_CHECK_SCRIPT_ROWS] = {
    {1, "-mf", "varnex-nvme's modules do not complete.", "Command execution failed for checkModules."},
    {2, "-cf", "varnex-nvme's config files do not complete.", "Command execution failed for checkConf."},
    {3, "-sr", "Backgroud process is not exist.", "Command execution failed for checkbackgroundProcess."},
    {4, "-mr", "varnex-nvme's modules do not loaded.",
     "Command execution failed for check varnex-nvme's modules."},
    {5, "-sc", "varnex-nvme's service configuration is not correct.",
     "Command execution failed for check tarq configurtion."},
    {6, "-pi", "varnex-nvme's software package does not exist.",
     "Command execution failed for check varnex-nvme's software package."},
    {7, "-dt", "There are devices that are not managed but can be supported by varnex-nvme.",
     "Command execution failed for check untaken over disk."},
    {8, "-hba",
     "The parameter value of a device that is taken over by varnex-nvme is different from the "
     "value of vxLinux.",
     "Command execution failed for check hba info."},
};

namespace {

constexpr const char *kUntakenOverText =
    "There are devices that are not managed but can be supported by varnex-nvme.";
constexpr const char *kUntakenOverErrText = "Command execution failed for untaken over disk.";
constexpr int kNotFoundStatus = 127 << 8; /* wait status of a shell that exited 127 */

/* Runs "sh <script> <arg>" and answers its raw wait status, -1 when the shell cannot be started.
 * The script path carries the root prefix, so it goes to the shell as an argument and is never
 * parsed as part of a command line. */
int RunScript(const char *arg)
{
    std::string script;
    if (vxroot::resolve(UIA_CHECK_SCRIPT_PATH, script) != 0) {
        return -1;
    }
    /* Some shells exit 2 for a script they cannot open, which would read as "problem found";
     * a missing script is a check that did not run, as the shell's "not found" status says. */
    struct stat st = {};
    if (stat(script.c_str(), &st) != 0) {
        return kNotFoundStatus;
    }
    char shell[] = "sh";
    std::string argText = arg;
    char *argv[] = {shell, script.data(), argText.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

}  // namespace

MPI_RESULT_E UIA_ExecuteCheckScript(const struct UIA_CHECK_SCRIPT_T *row)
{
    if (row == nullptr) {
        return MPI_RET_FAIL;
    }
    char cmd[UIA_CHECK_CMD_LEN] = {0};
    if (sprintf_s(cmd, UIA_CHECK_CMD_LEN - 1, "sh " UIA_CHECK_SCRIPT_PATH " %s", row->arg) == -1) {
        (void)puts(row->errText);
        UIA_LOG(KLS_LOG_ERROR, "check statu type{%d} sprintf_s fail.", row->type);
        return MPI_RET_FAIL;
    }
    const int status = RunScript(row->arg);
    /* Ended by a signal, or no shell at all (-1). */
    if ((status & 0x7F) != 0) {
        (void)puts(row->errText);
        UIA_LOG(KLS_LOG_ERROR, "%s", VX_ESC(row->errText));
        return MPI_RET_FAIL;
    }
    const unsigned exitStatus = (static_cast<unsigned>(status) >> 8) & 0xFFu;
    if (exitStatus == 0) {
        return MPI_RET_OK;
    }
    if (exitStatus == 2) {
        (void)puts(row->failText);
        UIA_LOG(KLS_LOG_ERROR, "%s.", VX_ESC(row->failText));
        return MPI_RET_FAIL;
    }
    (void)puts(row->errText);
    UIA_LOG(KLS_LOG_ERROR, "%s [status: %u]", VX_ESC(row->errText), exitStatus);
    return MPI_RET_FAIL;
}

MPI_RESULT_E UIA_HandleCheckScript(int32_t type)
{
    for (const UIA_CHECK_SCRIPT_T &row : g_uiaCheckScriptTable) {
        if (row.type == type) {
            return UIA_ExecuteCheckScript(&row);
        }
    }
    UIA_LOG(KLS_LOG_ERROR, "check statue not find type{%d}.", type);
    return MPI_RET_FAIL;
}

uint32_t UIA_CheckInstallIntegrity(void)
{
    uint32_t failures = 0;
    for (int32_t type : {1, 2, 5}) {
        if (UIA_HandleCheckScript(type) != MPI_RET_OK) {
            ++failures;
        }
    }
    return failures;
}

bool INTF_UIA_CheckConfig(void)
{
    uint32_t failures = UIA_CheckInstallIntegrity();
    for (int32_t type : {3, 4, 6}) {
        if (UIA_HandleCheckScript(type) != MPI_RET_OK) {
            ++failures;
        }
    }
    const MPI_RESULT_E ret = INTF_UIA_CheckUnTakenOver();
    if (ret != MPI_RET_OK) {
        ++failures;
        (void)puts(ret == MPI_RET_NOT_TAKEN_OVER ? kUntakenOverText : kUntakenOverErrText);
        /* A main file that could not be read or fails the verdict is named, as every writer
         * names it. */
        char refusal[512];
        if (ret != MPI_RET_NOT_TAKEN_OVER && UDEV_RuleFileRefusal(refusal, sizeof(refusal))) {
            (void)fflush(stdout);
            (void)fprintf(stderr, "%s\n", refusal);
        }
    }
    if (failures != 0) {
        return false;
    }
    UIA_LOG(KLS_LOG_INFO, "check config Pass.");
    return true;
}

void INTF_UIA_PrintSysConfigCheck(void)
{
    const MPI_RESULT_E ret = INTF_UIA_CheckSysConfig();
    if (ret == MPI_RET_OK) {
        (void)puts("Pass");
    } else if (ret == MPI_RET_WRONG_STATE) {
        (void)puts(g_uiaCheckScriptTable[7].failText);
    } else {
        (void)puts(g_uiaCheckScriptTable[7].errText);
        /* A host timeout file that could not be read is named with why. */
        const int err = UDEV_VxLinuxConfOpenError();
        if (err != 0) {
            (void)fflush(stdout);
            (void)fprintf(stderr, "%s: %s\n", UDEV_VXLINUX_CONF_PATH, UTIL_FixedOpenCause(err));
            (void)fflush(stderr);
        }
    }
}
