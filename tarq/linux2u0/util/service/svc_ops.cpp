// The daemon's table of operations: the management library's routines, the capacity module, the
// script runner and the cycle's sleep. Tests put a recording table in its place.
#include "svc.h"

#include "uil_alarm.h"
#include "uil_conf_common.h"
#include "uil_drv_ctrl.h"
#include "uil_key_event.h"
#include "uil_perf_record.h"
#include "uil_timezone.h"
#include "uil_usercfg_parse.h"
#include "util_waits.h"
#include "vxcy_capacity.h"

namespace {

void AnalyzeKeyEvent()
{
    /* The copy's result is the library's concern: its trace log records a failure. */
    (void)INTF_UIL_AnalyzeKeyEvent();
}

int32_t GetPrKey(char *buf, uint32_t len)
{
    return INTF_UIL_GetPRKeyFromCfg(buf, len);
}

int32_t CfgParse()
{
    return INTF_UIL_CfgParse();
}

int32_t SetTimeZone(int32_t *offset, VXIOC_DATA_COMMON_ST *record)
{
    return INTF_UIL_SetTimeZone(offset, record);
}

void SleepCycle()
{
    UTIL_SleepWait(UTIL_WAIT_SERVICE_CYCLE);
}

const SERVICE_OPS_T kLibraryOps = {
    INTF_UIL_AlarmInit,
    INTF_UIL_AlarmStart,
    CfgParse,
    SetTimeZone,
    INTF_UIL_SetKernelLogSwitch,
    INTF_UIL_UpdateHostinfo,
    INTF_UIL_PrintVXStartedInfo,
    GetPrKey,
    INTF_UIL_SendHostPRKey,
    INTF_UIL_PerfListInit,
    INTF_UIL_PerformanceRecord,
    AnalyzeKeyEvent,
    INTF_VXCY_CheckVlunCapacity,
    SERVICE_RunScript,
    SleepCycle,
};

const SERVICE_OPS_T *g_ops = &kLibraryOps;

}  // namespace

void SERVICE_SetOps(const SERVICE_OPS_T *ops)
{
    g_ops = ops != nullptr ? ops : &kLibraryOps;
}

const SERVICE_OPS_T *SERVICE_Ops(void)
{
    return g_ops;
}
