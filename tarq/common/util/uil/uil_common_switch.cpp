// Common items behind driver-wide switches: the fail-back time, the I/O retries and the
// performance record, and the driver's performance-record settings.
#include <cstdio>
#include <cstdlib>

#include "uil_array_switch.h"
#include "uil_usercfg_access.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

// INTF_UIL_SetPerfRecord reads the time through this pointer, which is never null: it starts at
// the real clock, and the setter puts that clock back when given null.
int64_t (*g_perfRecordNow)(void) = UIL_GetCurrentTime;

/* Items one after the other; the first that fails ends the call. */
struct Item {
    // Both pointers are borrowed, so the texts, including the local buffers of the callers, must
    // live until SetItems returns.
    const char *key;
    const char *value;
};

// The array length is deduced, so a new row needs no count. Items stored before a failing one are
// not undone, which makes the order of the rows matter to the callers.
template <size_t N>
int32_t SetItems(const Item (&items)[N])
{
    for (const Item &item : items) {
        const int ret = UIL_SetCommonConfig(item.key, item.value);
        if (ret != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_ERROR, "Set %s of common failed.", VX_ESC(item.key));
            return ret;
        }
    }
    return MPI_RET_OK;
}

}  // namespace

void UIL_SetPerfRecordClockHook(int64_t (*now)(void))
{
    g_perfRecordNow = now != nullptr ? now : UIL_GetCurrentTime;
}

int32_t INTF_UIL_SetFailbackTime(const char *origin, const char *value)
{
    (void)origin;
    const Item items[] = {{"failbackdelaytime", value}};
    return SetItems(items);
}

int32_t INTF_UIL_SetIoRetryConf(const char *origin, const char *count, const char *delay)
{
    (void)origin;
    if (count == nullptr || delay == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input parameter is NULL");
        return MPI_RET_FAIL;
    }
    char joined[64];
    // The joined text only bounds the two values together: "3" and "10" give "3;10", and more than
    // 63 characters in all is refused before either item is set.
    if (snprintf_s(joined, sizeof(joined), sizeof(joined) - 1, "%s;%s", count, delay) == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return MPI_RET_FAIL;
    }
    // If the delay is refused, the new retry count has already been stored and stays.
    const Item items[] = {{"ioretry", count}, {"ioretrydelay", delay}};
    return SetItems(items);
}

int32_t INTF_UIL_SetPerfRecord(const char *origin, bool on, int32_t durationHours)
{
    (void)origin;
    char duration[16];
    char low[16];
    char high[16];
    // The conversion to unsigned makes the shift below well defined. A time of 5000000000 splits
    // into high 1 and low 705032704, since 5000000000 - 4294967296 = 705032704.
    const uint64_t now = static_cast<uint64_t>(g_perfRecordNow());
    /* Both halves unsigned: the item takes the low half up to 4294967295, and a low half of 2^31
     * or more (from 2038 on) must not turn into a negative text that the store refuses. */
    if (snprintf_s(duration, sizeof(duration), sizeof(duration) - 1, "%d", durationHours) == -1 ||
        snprintf_s(low, sizeof(low), sizeof(low) - 1, "%u", static_cast<uint32_t>(now)) == -1 ||
        snprintf_s(high, sizeof(high), sizeof(high) - 1, "%u", static_cast<uint32_t>(now >> 32)) ==
            -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return MPI_RET_FAIL;
    }
    // The switch goes first and the start time last, so a failure part of the way leaves the new
    // switch value beside older settings.
    const Item items[] = {
        {"performance_record", on ? "1" : "0"},
        {"performance_record_duration", duration},
        {"performance_record_startl", low},
        {"performance_record_starth", high},
    };
    return SetItems(items);
}

int32_t INTF_UIL_GetDriverPerfRecordInfo(VXIOC_DATA_PERF_RECORD_ST *rec)
{
    if (rec == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input parameter is null");
        return MPI_RET_FAIL;
    }
    // The driver fills a separate buffer, so the caller's record stays untouched unless the ioctl
    // succeeds.
    auto *req = static_cast<VXIOC_DATA_PERF_RECORD_ST *>(malloc(sizeof(VXIOC_DATA_PERF_RECORD_ST)));
    if (req == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Alloc ioctl failed, get kernel performance record fail.");
        return MPI_RET_NO_MEMORY;
    }
    // Memory from malloc holds leftovers, and clearing it keeps them out of the request handed to
    // the ioctl.
    if (memset_s(req, sizeof(*req), 0, sizeof(*req)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "memset_s failed");
        free(req);
        return MPI_RET_FAIL;
    }
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_PERF_RECORD, req, sizeof(*req));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Get kernel performance record info fail.");
        free(req);
        return ret;
    }
    // Only these three fields are copied; whatever else the caller's record holds stays as it was.
    rec->ucEnable = req->ucEnable;
    rec->uiDuration = req->uiDuration;
    rec->ullStart = req->ullStart;
    free(req);
    return MPI_RET_OK;
}
