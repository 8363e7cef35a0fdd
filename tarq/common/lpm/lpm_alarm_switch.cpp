// The alarm switch: configuration key "alarmenable" and request 0x62 that reads it back.
#include "kcf.h"
#include "kls_print.h"
#include "lpm_alarm.h"
#include "lpm_ioctl.h"
#include "mpi_thread.h"
#include "vxioc_common.h"

// Loads the alarm switch from the user configuration into one global word, written under the ioctl
// write lock, and copies that word into a caller's record on request; a failed read or a negative
// value leaves the previous setting in force.
#define LPM_ALARM_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 92, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

uint32_t g_uiLPMAlarmEnable = 1;

namespace {
constexpr uint32_t LPM_CFG_VALUE_LEN = 64;
}  // namespace

MPI_RESULT_E LPM_IoctlSetAlarmEnable(uint32_t uiType, const char *pcKey, const char *pcName)
{
    (void)uiType;
    (void)pcName;
    char acValue[LPM_CFG_VALUE_LEN] = {};
    if (INTF_KCF_GetUserCfg(nullptr, nullptr, pcKey, acValue, LPM_CFG_VALUE_LEN) != MPI_RET_OK) {
        LPM_ALARM_LOG(KLS_LOG_ERROR, "%s.", "Get user cfg fail");
        return MPI_RET_FAIL;
    }
    // Ends the string even when the value filled all 64 bytes, so MPI_atoi stops inside the
    // buffer.
    acValue[LPM_CFG_VALUE_LEN - 1] = '\0';
    const int32_t iValue = MPI_atoi(acValue);
    // Only negative numbers are refused: 5 is stored and reported as 5, not reduced to 1.
    if (iValue < 0) {
        LPM_ALARM_LOG(KLS_LOG_ERROR, "%s.", "Invalid user cfg value");
        return MPI_RET_FAIL;
    }
    LPM_WriteLockForIoctlRwLock();
    g_uiLPMAlarmEnable = static_cast<uint32_t>(iValue);
    LPM_UnLockForIoctlRwLock();
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetAlarmEnableInfo(void *pRecord)
{
    static_cast<VXIOC_DATA_VALUE_ST *>(pRecord)->uiValue = g_uiLPMAlarmEnable;
    return MPI_RET_OK;
}
