// Time zone: the offset from the local and UTC broken-down times of one instant, sent to the
// driver and stored as "timezone_offset".
#include "uil_timezone.h"

#include <atomic>
#include <cstring>

#include "uil_conf_common.h"
#include "uil_trace_log.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

// Computes the host's offset from UTC by converting one instant to local and to UTC time and
// subtracting the fields. The clock and both conversions come from a replaceable table, which
// falls back to the system functions. One entry point sends the result to the driver and then
// saves it as text in the configuration; the other only saves it.
time_t SystemNow(void)
{
    return time(nullptr);
}

const UIL_TIME_OPS_T g_uilSystemTimeOps = {SystemNow, gmtime_r, localtime_r};
std::atomic<const UIL_TIME_OPS_T *> g_uilTimeOps{&g_uilSystemTimeOps};

/* -1, 0 or 1 as the local date is earlier than, equal to or later than the UTC date. */
int CompareDates(const struct tm &local, const struct tm &utc)
{
    // The year is compared first so that a turn of the year comes out right: local 31 December
    // against UTC 1 January gives -1, although month 11 is greater than month 0.
    const int a[] = {local.tm_year, local.tm_mon, local.tm_mday};
    const int b[] = {utc.tm_year, utc.tm_mon, utc.tm_mday};
    for (int i = 0; i < 3; ++i) {
        if (a[i] != b[i]) {
            return a[i] > b[i] ? 1 : -1;
        }
    }
    return 0;
}

bool FormatOffset(int32_t offset, char *text, size_t size)
{
    if (snprintf_s(text, size, size - 1, "%d", offset) == -1) {
        UIL_LOG_CONDITION("iErrno == -1");
        return false;
    }
    return true;
}

}  // namespace

void UIL_SetTimeOps(const UIL_TIME_OPS_T *ops)
{
    // Only the pointer is kept, so the caller's table has to stay valid for as long as it is
    // installed.
    g_uilTimeOps.store(ops != nullptr ? ops : &g_uilSystemTimeOps);
}

MPI_RESULT_E UIL_GetTimeZoneOffSet(int32_t *offset)
{
    if (offset == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    struct tm utc;
    struct tm local;
    if (memset_s(&utc, sizeof(utc), 0, sizeof(utc)) != EOK ||
        memset_s(&local, sizeof(local), 0, sizeof(local)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    // The table is loaded once, so the clock and both conversions come from the same one even if
    // it is replaced meanwhile.
    const UIL_TIME_OPS_T *ops = g_uilTimeOps.load();
    const time_t now = ops->pfnNow();
    /* Without both conversions there is no offset: a zeroed record would make one up. */
    if (ops->pfnToUtc(&now, &utc) == nullptr || ops->pfnToLocal(&now, &local) == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Convert current time fail");
        return MPI_RET_FAIL;
    }
    // Zone offsets stay below a day, so the sign of the date difference is enough to correct the
    // hours. UTC 20:00 and local 04:00 the next day give 4 - 20 + 24 = 8 hours, or 480 minutes;
    // UTC 01:00 and local 21:30 the day before give 21 - 1 - 24 = -4 hours, and -240 + 30 = -210
    // minutes.
    const int32_t hours = local.tm_hour - utc.tm_hour + 24 * CompareDates(local, utc);
    *offset = hours * 60 + (local.tm_min - utc.tm_min);
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_UIL_SetTimeZone(int32_t *offset, VXIOC_DATA_COMMON_ST *record)
{
    if (offset == nullptr || record == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    int32_t minutes = 0;
    if (UIL_GetTimeZoneOffSet(&minutes) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s\n", "get time zone fail.");
        return MPI_RET_FAIL;
    }
    VXIOC_DATA_COMMON_ST req;
    if (memset_s(&req, sizeof(req), 0, sizeof(req)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    req.uiSubCmd = VXIOC_COMMON_SET_TIMEZONE_OFFSET;
    req.unData.iTimeZoneOffset = minutes;
    (void)memcpy_s(record, sizeof(*record), &req, sizeof(req));
    const int ret = INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &req, sizeof(req));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set timezone to {%d} fail. ret {%d}.", minutes, ret);
        return MPI_RET_FAIL;
    }
    char text[UIL_CONF_VALUE_LEN] = {0};
    if (!FormatOffset(minutes, text, sizeof(text))) {
        return MPI_RET_FAIL;
    }
    // The driver already has the new offset at this point; a failed save is reported as a failure
    // but does not take it back.
    if (!INTF_UIL_SetCommonCfg(UIL_TIMEZONE_KEY, text)) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set timezone to {%s} succeed, but save to configuration fail.",
                VX_ESC(text));
        return MPI_RET_FAIL;
    }
    *offset = minutes;
    UIL_TraceLogTouch(KLS_MOD_UIL);
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_UIL_SetTimeZoneToConfFile(void)
{
    int32_t minutes = 0;
    if (UIL_GetTimeZoneOffSet(&minutes) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s\n", "get time zone fail.");
        return MPI_RET_FAIL;
    }
    char text[UIL_CONF_VALUE_LEN] = {0};
    if (!FormatOffset(minutes, text, sizeof(text))) {
        return MPI_RET_FAIL;
    }
    if (!INTF_UIL_SetCommonCfg(UIL_TIMEZONE_KEY, text)) {
        UIL_LOG(KLS_LOG_ERROR, "timezone to {%s} save to configuration fail.", VX_ESC(text));
        return MPI_RET_FAIL;
    }
    UIL_TraceLogTouch(KLS_MOD_UIL);
    return MPI_RET_OK;
}
