// Rescans of vxRescan_plus: every SCSI host scans all its channels, targets and LUNs, then every
// NVMe-over-Fabrics controller rescans its namespaces through the host's nvme program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scan.h"
#include "util_bounded.h"
#include "util_dev_attr.h"
#include "vx_escape.h"
#include "vx_root.h"

// Walks the host and controller lists filled by discovery and has each entry look for new devices,
// one after the other. A host is rescanned by a write to sysfs, a controller by a child process
// that is waited for before the next one starts. Each result is printed on the line that the
// entry's name began. A failure does not stop the walk and is not returned to the caller.
extern char **environ;

namespace {

constexpr const char *kNvmeProgram = "nvme";
constexpr const char *kDefaultSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr size_t kCmdLen = 256;

/* The nvme program on the search path, each directory taken under the root prefix; "" when
 * there is none. */
std::string FindNvmeProgram()
{
    const char *env = getenv("PATH");
    const std::string search = env != nullptr && *env != '\0' ? env : kDefaultSearchPath;
    size_t from = 0;
    // The bound includes size() so that the last directory is handled too. With "/sbin:/bin", 10
    // characters long, from takes the values 0, 6 and 11, and 11 ends the walk.
    while (from <= search.size()) {
        size_t to = search.find(':', from);
        if (to == std::string::npos) {
            to = search.size();
        }
        const std::string dir = search.substr(from, to - from);
        // Must advance before the continue below, or a skipped entry would be read again without
        // end.
        from = to + 1;
        if (dir.empty() || dir[0] != '/') {
            continue;  // a relative entry would depend on the working directory
        }
        std::string real;
        struct stat st = {};
        // The test for a regular file is needed because access with X_OK also succeeds on a
        // directory that may be searched.
        if (vxroot::resolve(dir + "/" + kNvmeProgram, real) == 0 && stat(real.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && access(real.c_str(), X_OK) == 0) {
            return real;
        }
    }
    return "";
}

/* Runs nvme ns-rescan on the device with its output discarded; true when it exits with 0. The
 * words go to the program as they are, never through a shell. */
bool RunNvmeRescan(const char *device)
{
    const std::string program = FindNvmeProgram();
    if (program.empty()) {
        SCAN_LOG(KLS_LOG_ERROR, "program{%s} not found.\n", kNvmeProgram);
        return false;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    (void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    (void)posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char arg0[] = "nvme";
    char arg1[] = "ns-rescan";
    std::string dev = device;
    char *argv[] = {arg0, arg1, dev.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    (void)posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        SCAN_LOG(KLS_LOG_ERROR, "run program{%s} fail with err{%s}.\n", VX_ESC(program.c_str()),
                 strerror(rc));
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait. Giving up then would leave the child unreaped and its
    // result unknown, so only other errors end the loop.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // A child killed by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void SCAN_ScanScsiHost(const SCAN_HOST_T *host)
{
    SCAN_SAY(KLS_LOG_INFO, "    scan host%d ", host->hostNum);
    // The three dashes are wildcards for channel, target and LUN, and 5 is the length of that text
    // without a terminator.
    if (INTF_UTIL_Write(host->path, "scan", "- - -", 5) > 0) {
        SCAN_SAY(KLS_LOG_INFO, "success.\n");
    } else {
        SCAN_SAY(KLS_LOG_ERROR, "fail.\n");
    }
}

void SCAN_ScanAllScsiHost(void)
{
    SCAN_SAY(KLS_LOG_INFO, "start scan scsi host......\n");
    for (SCAN_LIST_T *n = g_scanHostList.next; n != &g_scanHostList; n = n->next) {
        SCAN_ScanScsiHost(reinterpret_cast<const SCAN_HOST_T *>(n));
    }
    SCAN_SAY(KLS_LOG_INFO, "end scan scsi host.\n");
}

void SCAN_ScanNvmeCtrl(const SCAN_NVME_CTRL_T *ctrl)
{
    SCAN_SAY(KLS_LOG_INFO, "    scan %s ", ctrl->name);
    char device[kCmdLen] = {0};
    // The name has already passed SCAN_CheckNvmeCtrlName, so this is a plain node name directly
    // under /dev.
    if (snprintf_s(device, sizeof(device), sizeof(device) - 1, "/dev/%s", ctrl->name) == -1) {
        SCAN_LOG(KLS_LOG_ERROR, "sprintf_s the nvme rescan commad failed.\n");
        SCAN_SAY(KLS_LOG_ERROR, "fail.\n");
        return;
    }
    if (RunNvmeRescan(device)) {
        SCAN_SAY(KLS_LOG_INFO, "success.\n");
    } else {
        SCAN_SAY(KLS_LOG_ERROR, "fail.\n");
    }
}

void SCAN_ScanAllNvmeCtrl(void)
{
    SCAN_SAY(KLS_LOG_INFO, "start scan nvme ctrl......\n");
    for (SCAN_LIST_T *n = g_scanNvmeCtrlList.next; n != &g_scanNvmeCtrlList; n = n->next) {
        SCAN_ScanNvmeCtrl(reinterpret_cast<const SCAN_NVME_CTRL_T *>(n));
    }
    SCAN_SAY(KLS_LOG_INFO, "end scan nvme ctrl.\n");
}

void SCAN_ScanAllTargets(void)
{
    SCAN_ScanAllScsiHost();
    SCAN_ScanAllNvmeCtrl();
}
