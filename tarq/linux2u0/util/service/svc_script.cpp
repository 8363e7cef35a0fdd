// The installation's scripts: run with sh from an argument vector, never through a shell line,
// so that no path (root-prefixed or not) is ever read as shell text. The daemon waits for each,
// but not for ever: a script past its limit is killed with everything it started, so that the
// cycle and the daemon's stop go on. A script that fails is named with its status in the trace
// log, since nothing else would tell that its work was not done.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "svc.h"
#include "mpi_usr.h"
#include "util_child_wait.h"
#include "util_waits.h"
#include "vx_root.h"
#include "vx_escape.h"

const SERVICE_SCRIPT_T g_serviceCompressScript = {nullptr, "/Varnex_NVMe/install/otherTools/compressalarmfile.sh",
                                                  nullptr};
const SERVICE_SCRIPT_T g_serviceMiscScript = {nullptr, "/Varnex_NVMe/install/otherTools/vxservice_misc.sh", nullptr};
const SERVICE_SCRIPT_T g_serviceHostinfoScript = {"/Varnex_NVMe/install/linuxTools/toolLib",
                                                  "install_get_hostinfo.sh", "/etc/vx_plus.hostinfo"};
/* This one lives under /Varnex, not /Varnex_NVMe, as installed. */
const SERVICE_SCRIPT_T g_serviceHostinfoMonitorScript = {nullptr, "/Varnex/install/otherTools/monitor_vx_hostinfo.sh",
                                                         nullptr};

namespace {

/* The script as the installation names it, for the trace log. */
std::string LiteralName(const SERVICE_SCRIPT_T *script)
{
    return script->dir != nullptr && script->script[0] != '/' ? std::string(script->dir) + "/" + script->script
                                                              : std::string(script->script);
}

}  // namespace

void SERVICE_RunScript(const SERVICE_SCRIPT_T *script)
{
    const std::string dir = script->dir != nullptr ? vxroot::path(script->dir) : std::string();
    /* A script named relative to its directory stays relative: sh finds it after the chdir. */
    const std::string file = script->script[0] == '/' ? vxroot::path(script->script) : std::string(script->script);
    /* The argument is the installation's literal path, as on a host whose root is "/": the script
     * takes it under the root itself. */
    const char *arg = script->arg;
    if (file.empty() || (script->dir != nullptr && dir.empty())) {
        return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return;
    }
    if (pid == 0) {
        UTIL_ChildOwnGroup();
        if (!dir.empty() && chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        const char *argv[] = {"sh", file.c_str(), arg, nullptr};
        execv("/bin/sh", const_cast<char *const *>(argv));
        _exit(127);
    }
    const uint32_t limitMs = UTIL_WaitMs(UTIL_WAIT_SCRIPT_LIMIT);
    int status = 0;
    const int how = UTIL_WaitChildWithin(pid, limitMs, &status);
    if (how == UTIL_CHILD_KILLED) {
        UIL_LOG(KLS_LOG_WARN, "script %s ran past %u ms and was killed.", VX_ESC(LiteralName(script).c_str()),
                limitMs);
    } else if (how == UTIL_CHILD_ENDED && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        UIL_LOG(KLS_LOG_WARN, "script %s failed with exit status %d.", VX_ESC(LiteralName(script).c_str()),
                WEXITSTATUS(status));
    } else if (how == UTIL_CHILD_ENDED && WIFSIGNALED(status)) {
        UIL_LOG(KLS_LOG_WARN, "script %s ended by signal %d.", VX_ESC(LiteralName(script).c_str()), WTERMSIG(status));
    }
}
