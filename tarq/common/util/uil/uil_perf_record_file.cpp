// Appending one line to the performance record file without letting the file outgrow its cap:
// before a line would pass it, the oldest whole lines are dropped through a temporary file that
// replaces the record in one rename.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "uil_file_replace.h"
#include "uil_log_trim.h"
#include "uil_perf_record_file.h"
#include "uil_perf_report.h"
#include "util_fixed_open.h"
#include "util_waits.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

/* Keeps the newest lines of at most keep bytes; false when the record was left as it was. */
bool DropOldestLines(const std::string &path, uint64_t keep)
{
    const int src = UTIL_FixedOpen(path.c_str(), O_RDONLY | O_NOFOLLOW, 0, UTIL_FIXED_ONE_LINK);
    if (src < 0) {
        return false;
    }
    struct stat st = {};
    if (fstat(src, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
        close(src);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const off_t from = size > keep ? static_cast<off_t>(size - keep) : 0;
    const std::string tmp = path + ".trim";
    (void)unlink(tmp.c_str());
    const int dst = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dst < 0) {
        close(src);
        return false;
    }
    const bool copied = lseek(src, from, SEEK_SET) == from && UIL_CopyFileTail(src, dst);
    close(src);
    if (!copied) {
        close(dst);
    }
    if (!copied || UIL_FileSyncAndRename(dst, tmp, path) != MPI_RET_OK) {
        (void)unlink(tmp.c_str());
        return false;
    }
    return true;
}

uint64_t FileSize(const std::string &path)
{
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

int32_t UIL_AppendPerfRecordLine(const char *dir, const char *file, const char *line)
{
    if (dir == nullptr || file == nullptr || line == nullptr) {
        return 0;
    }
    std::string path;
    if (vxroot::resolve(file, path) != 0) {
        return 0;
    }
    const uint64_t cap = UTIL_PerfRecordCapBytes();
    const uint64_t len = strlen(line);
    if (len > cap) {
        return 0;
    }
    if (FileSize(path) + len > cap) {
        /* A quarter of the cap is freed at once, so the rewrite is rare. */
        const uint64_t keep = cap - cap / 4 > len ? cap - cap / 4 - len : 0;
        if (!DropOldestLines(path, keep) || FileSize(path) + len > cap) {
            UIL_LOG(KLS_LOG_ERROR, "The record file {%s} is full and cannot be trimmed, the line is dropped.",
                    VX_ESC(file));
            return 0;
        }
    }
    return INTF_UIL_WriteFileByPath(dir, file, line);
}
