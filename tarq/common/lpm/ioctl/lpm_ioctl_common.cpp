// The common request: one record whose first word selects a sub-command, and the sub-commands
// that change the driver's time-zone offset and its log switch.
#include "kls_log.h"
#include "kls_print.h"
#include "lpm_ioctl.h"
#include "shell_ext_ioctl.h"

#define LPM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 61, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

const IOCTL_EXEC_HANDLE_T g_LPM_ioctlCommonExcTable[LPM_IOCTL_COMMON_ROWS] = {
    {VXIOC_COMMON_SET_TIMEZONE_OFFSET, sizeof(VXIOC_DATA_COMMON_ST), nullptr,
     LPM_IoctlSetTimezoneOffset},
    {VXIOC_COMMON_RESERVED, sizeof(VXIOC_DATA_COMMON_ST), nullptr, nullptr},
    {VXIOC_COMMON_SET_LOG_SWITCH, sizeof(VXIOC_DATA_COMMON_ST), nullptr, LPM_IoctlSetLogSwitch},
    {VXIOC_COMMON_PRINT_STARTED, sizeof(VXIOC_DATA_COMMON_ST), nullptr, SHELL_IoctlPrintVXStarted},
};

MPI_RESULT_E LPM_IoctlCommonDispatch(void *pRecord)
{
    const uint32_t uiSubCmd = static_cast<const VXIOC_DATA_COMMON_ST *>(pRecord)->uiSubCmd;
    const IOCTL_EXEC_HANDLE_T *pstRow = nullptr;
    for (const IOCTL_EXEC_HANDLE_T &stRow : g_LPM_ioctlCommonExcTable) {
        if (stRow.uiCmd == uiSubCmd) {
            pstRow = &stRow;
            break;
        }
    }
    if (pstRow == nullptr || pstRow->pfnHandle == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "can not find handle, type=[%u].", uiSubCmd);
        return MPI_RET_INVALID_INPUT;
    }
    const MPI_RESULT_E enRet = pstRow->pfnHandle(pRecord);
    if (enRet != MPI_RET_OK) {
        LPM_IOCTL_LOG(KLS_LOG_DEBUG, "ioctl common exec failed, ret=[%d].",
                      static_cast<int32_t>(enRet));
    }
    return enRet;
}

MPI_RESULT_E LPM_IoctlSetTimezoneOffset(void *pRecord)
{
    const int32_t iNew = static_cast<const VXIOC_DATA_COMMON_ST *>(pRecord)->unData.iTimeZoneOffset;
    const int32_t iOld = INTF_MPI_GetTimeZoneOffset();
    if (iNew != iOld) {
        LPM_IOCTL_LOG(KLS_LOG_INFO, "VX Timezone Offset change to %d from %d.", iNew, iOld);
    }
    INTF_MPI_SetTimeZoneOffset(iNew);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlSetLogSwitch(void *pRecord)
{
    (void)pRecord;
    INTF_KLS_SetLogSwitch(1);
    return MPI_RET_OK;
}
