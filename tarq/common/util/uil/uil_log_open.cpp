// Opening the library's log files with the log directory created on demand.
#include "uil_log_open.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "uil_trace_log.h"
#include "util_waits.h"
#include "vx_root.h"

namespace {

FILE *OpenOnce(const char *literalPath, const std::string &mode)
{
    std::string path;
    if (literalPath == nullptr || literalPath[0] == '\0' ||
        vxroot::resolve(literalPath, path) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    return fopen(path.c_str(), mode.c_str());
}

}  // namespace

FILE *UIL_OpenLogFile(const char *literalPath, const char *mode)
{
    /* The programs run shell commands; no log stream is handed to them. */
    const std::string withCloexec = std::string(mode != nullptr ? mode : "r") + "e";
    FILE *fp = OpenOnce(literalPath, withCloexec);
    if (fp != nullptr) {
        return fp;
    }
    std::string dir;
    if (vxroot::resolve(UIL_LOG_DIR, dir) == 0 && mkdir(dir.c_str(), 0600) == 0) {
        fp = OpenOnce(literalPath, withCloexec);
    }
    return fp;
}

FILE *UIL_OpenLogFileRetry(const char *literalPath, const char *mode)
{
    for (int attempt = 1;; ++attempt) {
        FILE *fp = UIL_OpenLogFile(literalPath, mode);
        if (fp != nullptr || attempt >= UIL_LOG_OPEN_ATTEMPTS) {
            return fp;
        }
        UTIL_SleepWait(UTIL_WAIT_FILE_OPEN_RETRY);
    }
}
