// The eighteen path degradation settings: one common item each, stored and sent by the user
// configuration store; and the two test requests of the common request.
#include "uil_reliab_setting.h"

#include <cstring>

#include "uil_usercfg_access.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "../../inc/vxioc_common.h"
#include "vx_escape.h"

// Takes the function name as an argument because the shared helpers log on behalf of their
// callers: the log shows the public setter's name, while the line number is that of the helper.
#define UIL_RELIAB_LOG(func, level, fmt, ...) \
    UIL_TraceLog((level), KLS_MOD_UIL, (func), __LINE__, fmt, ##__VA_ARGS__)

namespace {

/* A value that does not fit 63 characters is refused before the store is opened. */
bool Fits(const char *value)
{
    // strnlen stops at the limit, so a longer text isn't read to its end. With a limit of 64, 63
    // characters pass and 64 do not, which leaves room for the terminator. The value must not be
    // null.
    return strnlen(value, UIL_OPER_VALUE_LEN) < UIL_OPER_VALUE_LEN;
}

// Common path of all eighteen setters: check the texts, fill the caller's record if one is wanted,
// then store. func serves the log only, and origin is checked for null but not used further. A
// null para means that no record is wanted.
int32_t SetItem(const char *func, const char *key, const char *origin, const char *value,
                UIL_OPER_LOG_PARA_T *para)
{
    if (origin == nullptr || value == nullptr) {
        UIL_RELIAB_LOG(func, KLS_LOG_ERROR, "%s.", "Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    // Has to stay ahead of the copy below, which relies on this bound, and ahead of the store, so
    // that a refused value changes nothing.
    if (!Fits(value)) {
        UIL_RELIAB_LOG(func, KLS_LOG_ERROR, "Condition \"%s\" take place.", "(iErrno != EOK)");
        return MPI_RET_FAIL;
    }
    if (para != nullptr) {
        /* Handed out before the store runs: the operation log shows the value also when the
         * store refuses it. */
        UIL_OPER_LOG_PARA_T rec;
        // Built in a zeroed local and assigned whole, so the caller's record holds no leftovers
        // behind the value. The copy takes the terminator too, at most 64 bytes after the check
        // above.
        std::memset(&rec, 0, sizeof(rec));
        std::memcpy(rec.szValue, value, strlen(value) + 1);
        *para = rec;
    }
    const int ret = UIL_SetCommonConfig(key, value);
    if (ret != MPI_RET_OK) {
        UIL_RELIAB_LOG(func, KLS_LOG_ERROR, "Set %s of common failed.", VX_ESC(key));
    }
    return ret;
}

/* A zero-filled common request with its sub-command; fill sets its data. */
template <typename Fill>
int32_t SendTest(const char *func, uint32_t subCmd, Fill fill)
{
    // The order matters: clearing first, then the sub-command, then fill, which writes its part of
    // the data union. fill runs before this function returns, so the lambdas below may capture
    // their arguments by reference. Failures of the request are logged by the callers.
    VXIOC_DATA_COMMON_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_RELIAB_LOG(func, KLS_LOG_ERROR, "Condition \"%s\" take place.", "(iErrno != EOK)");
        return MPI_RET_FAIL;
    }
    rec.uiSubCmd = subCmd;
    fill(rec);
    return INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &rec, sizeof(rec));
}

}  // namespace

// Defines one complete public setter. The stringized name gives the log the same text that
// __func__ would give inside it.
#define UIL_RELIAB_SETTER(name, key)                                  \
    int32_t name(const char *origin, const char *value)               \
    {                                                                 \
        return SetItem(#name, key, origin, value, nullptr);           \
    }

// The second argument is the item name under which the value is stored; changing it makes the
// setter write a different item.
UIL_RELIAB_SETTER(INTF_UIL_SetTimeOutDegradedTime, "tod_time")
UIL_RELIAB_SETTER(INTF_UIL_SetTimeOutDegradedRecoveryTime, "tod_recover_time")
UIL_RELIAB_SETTER(INTF_UIL_SetFrequentTimeoutDegradeTime, "ftod_time")
UIL_RELIAB_SETTER(INTF_UIL_SetFrequentTimeoutDegradeThreshold, "ftod_threshold")
UIL_RELIAB_SETTER(INTF_UIL_SetFrequentTimeoutDegradeRecovery, "ftod_recover_time")
UIL_RELIAB_SETTER(INTF_UIL_SetIntermittentErrorTime, "ied_time")
UIL_RELIAB_SETTER(INTF_UIL_SetIntermittentErrorMinIOCount, "ied_min_io")
UIL_RELIAB_SETTER(INTF_UIL_SetIntermittentErrorThreshold, "ied_threshold")
UIL_RELIAB_SETTER(INTF_UIL_SetIntermittentErrorRecovery, "ied_recover_time")
UIL_RELIAB_SETTER(INTF_UIL_SetIntermittentFaultTime, "ifd_time")
UIL_RELIAB_SETTER(INTF_UIL_SetIntermittentFaultThreshold, "ifd_threshold")
UIL_RELIAB_SETTER(INTF_UIL_SetIntermittentFaultRecovery, "ifd_recover_time")
UIL_RELIAB_SETTER(INTF_UIL_SetHighLatencyDegradeTime, "hld_time")
UIL_RELIAB_SETTER(INTF_UIL_SetHighLatencyDegradeThreshold, "hld_threshold")
UIL_RELIAB_SETTER(INTF_UIL_SetHighLatencyDegradeRecovery, "hld_recover_time")
UIL_RELIAB_SETTER(INTF_UIL_SetSensitiveDelayedThreshold, "sdd_threshold")
UIL_RELIAB_SETTER(INTF_UIL_SetSensitiveDelayedRecoverTime, "sdd_recover_time")

int32_t INTF_UIL_SetTimeOutDegradedThreshold(const char *origin, const char *value,
                                             UIL_OPER_LOG_PARA_T *para)
{
    // Checked here because SetItem takes a null record as "none wanted" and would store the value
    // without filling one.
    if (para == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    return SetItem(__func__, "tod_threshold", origin, value, para);
}

int32_t INTF_UIL_SetPathIOLag(uint32_t pathId, uint32_t hostLag, uint32_t arrayLag)
{
    const int32_t ret = SendTest(__func__, VXIOC_COMMON_SET_PATH_IO_LAG, [&](VXIOC_DATA_COMMON_ST &rec) {
        rec.unData.stPathIoLag.uiPathId = pathId;
        rec.unData.stPathIoLag.uiHostLag = hostLag;
        rec.unData.stPathIoLag.uiArrayLag = arrayLag;
    });
    // Also reached when the record could not be cleared and no request was sent; ret tells the two
    // apart.
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set path {%u} io vxlag {%u} arraylag {%u} fail. ret {%d}.", pathId,
                hostLag, arrayLag, ret);
    }
    return ret;
}

int32_t INTF_UIL_SetSendioDelayTime(uint64_t unused, uint32_t first, uint32_t second)
{
    (void)unused;
    // Only the two numbers travel to the driver, in the order given.
    const int32_t ret = SendTest(__func__, VXIOC_COMMON_SET_SENDIO_DELAY, [&](VXIOC_DATA_COMMON_ST &rec) {
        rec.unData.stSendioDelay.uiFirst = first;
        rec.unData.stSendioDelay.uiSecond = second;
    });
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set kernel Error Test fail. ret {%d}.", ret);
    }
    return ret;
}
