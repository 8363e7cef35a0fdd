// Host timeout file /etc/vxLinux.conf: one "name = value" setting a line for the transport
// timeouts that the system expects on the paths it manages.
#include "util_host_timeout.h"

#include "util_bounded.h"
#include "util_rule_reader.h"
#include "vx_escape.h"

#include <errno.h>
#include <string.h>

// Reads the timeout file line by line into one process-wide table and hands the values out as
// decimal text. The line handler cleans and splits each line and passes the pair to the updater,
// which changes a row only when the name is known and the value lies within that row's limits. The
// rows start at their defaults, so the getter can answer before the file is read. A new read does
// not put the defaults back: a setting whose line has gone keeps its earlier value.
UDEV_VXLINUX_CFG_T g_udevVxLinuxCfgTable[UDEV_VXLINUX_ATTR_COUNT] = {
    {"dev_loss_tmo", 5, 1, 600},
    {"fast_io_fail_tmo", 4, 0, 599},
    {"recovery_tmo", 5, 0, 600},
    {"scsi_timeout", 30, 1, 600},
};

namespace {

/* Why the last read could not open the file; 0 when it could. */
int g_vxLinuxOpenErr = 0;

// The pointer leads into the table itself, so a write through it changes the setting for the whole
// process. A null name matches no row.
UDEV_VXLINUX_CFG_T *FindAttr(const char *name)
{
    for (UDEV_VXLINUX_CFG_T &row : g_udevVxLinuxCfgTable) {
        if (name != nullptr && strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

MPI_RESULT_E UDEV_UpdateVxLinuxCfg(const char *name, int32_t value)
{
    UDEV_VXLINUX_CFG_T *row = FindAttr(name);
    if (row == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "get atrr{%s} value{%d} is not find.",
                VX_ESC(name != nullptr ? name : ""), value);
        return MPI_RET_NOT_FOUND;
    }
    // Both limits are allowed values: fast_io_fail_tmo takes 0 and 599, while 600 is refused and
    // leaves the row as it was.
    if (value < row->min || value > row->max) {
        UIA_LOG(KLS_LOG_ERROR, "get atrr{%s} value{%d} is out range{%d, %d}.", VX_ESC(name), value,
                row->min, row->max);
        return MPI_RET_FAIL;
    }
    row->value = value;
    return MPI_RET_OK;
}

MPI_RESULT_E UDEV_GetVxLinuxCfgValue(const char *name, char *buf, int32_t size)
{
    const UDEV_VXLINUX_CFG_T *row = FindAttr(name);
    if (row == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "get atrr{%s} value is not find.",
                VX_ESC(name != nullptr ? name : ""));
        return MPI_RET_NOT_FOUND;
    }
    // The terminator needs room too: "600" fits only from size 4 up.
    if (buf == nullptr || size <= 0 ||
        sprintf_s(buf, static_cast<size_t>(size), "%d", row->value) == -1) {
        UIA_LOG(KLS_LOG_ERROR, "sprintf_s attr{%s} value{%d} fail.", VX_ESC(name), row->value);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Returns MPI_RET_OK on every path: a line that cannot be used is logged, and the settings on
// other lines do not depend on it.
MPI_RESULT_E UDEV_HandVxLinuxCfgReadLine(char *line, uint32_t len, void *userData)
{
    (void)userData;
    if (line == nullptr) {
        return MPI_RET_OK;
    }
    (void)UDEV_ClearCharacters(line, len);
    if (line[0] == '\0') {
        return MPI_RET_OK;
    }
    (void)UDEV_ReplaceCharacters(line, len);
    char name[UDEV_VXLINUX_NAME_LEN] = {0};
    int value = 0;
    // Name and number must stand apart by blanks here: "recovery_tmo 7" gives 2, while
    // "recovery_tmo=7" would go into name whole and give 1. The size argument bounds what %s may
    // store.
    if (sscanf_s(line, "%s %d", name, static_cast<unsigned>(sizeof(name)), &value) != 2) {
        UIA_LOG(KLS_LOG_ERROR, "sscanf_s {%s} failed.", VX_ESC(line));
        return MPI_RET_OK;
    }
    const MPI_RESULT_E ret = UDEV_UpdateVxLinuxCfg(name, value);
    if (ret != MPI_RET_OK) {
        UIA_LOG(KLS_LOG_WARN, "update attr{%s} to value{%d} fail with ret{%d}.", VX_ESC(name),
                value, ret);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E UDEV_InitVxLinuxConfig(void)
{
    const MPI_RESULT_E ret = INTF_UTIL_ReadFileHandleByLine(UDEV_VXLINUX_CONF_PATH, nullptr,
                                                            UDEV_HandVxLinuxCfgReadLine);
    // errno is taken before the log call below, which could change it.
    g_vxLinuxOpenErr = ret == MPI_RET_FAIL ? errno : 0;
    if (ret != MPI_RET_OK) {
        UIA_LOG(KLS_LOG_ERROR, "init vxLinux config fail with ret{%d}.", ret);
    }
    return ret;
}

int UDEV_VxLinuxConfOpenError(void)
{
    return g_vxLinuxOpenErr;
}
