// General requests of the path manager: the driver's version and the switch through which the
// management daemon asks for a common takeover check and later collects the request.
#include "lpm_ioctl.h"

namespace {

constexpr uint32_t LPM_VERSION_MAJOR = 31;
constexpr uint32_t LPM_VERSION_MINOR = 2;
constexpr uint32_t LPM_VERSION_BUILD = 48;

}  // namespace

// Set by a request and cleared when it is reported; kept for the module's lifetime.
uint8_t g_bCommonTakeoverCheckStartImmediately = 0;

MPI_RESULT_E LPM_IoctlGetVersion(void *pRecord)
{
    auto *pstVersion = static_cast<VXIOC_DATA_VERSION_ST *>(pRecord);
    pstVersion->uiMajor = LPM_VERSION_MAJOR;
    pstVersion->uiMinor = LPM_VERSION_MINOR;
    pstVersion->uiBuild = LPM_VERSION_BUILD;
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlCommonTakeoverCheckSwitch(void *pRecord)
{
    return LPM_IoctlGetOrSetCommonTakeoverCheckSwitch(
        static_cast<VXIOC_DATA_TAKEOVER_SWITCH_ST *>(pRecord));
}

MPI_RESULT_E LPM_IoctlGetOrSetCommonTakeoverCheckSwitch(VXIOC_DATA_TAKEOVER_SWITCH_ST *pstSwitch)
{
    LPM_WriteLockForIoctlRwLock();
    if (pstSwitch->uiOperation == VXIOC_TAKEOVER_SWITCH_GET) {
        // A request is reported once.
        pstSwitch->ucRequested = g_bCommonTakeoverCheckStartImmediately;
        g_bCommonTakeoverCheckStartImmediately = 0;
    } else {
        g_bCommonTakeoverCheckStartImmediately = 1;
    }
    LPM_UnLockForIoctlRwLock();
    return MPI_RET_OK;
}
