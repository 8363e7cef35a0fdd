// The service loop: the start steps once, then the cycle every 10 seconds; and the ndu loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpi_usr.h"
#include "svc.h"
#include "util_bounded.h"

namespace {

// Runs the daemon's work through the table that SERVICE_Ops() returns, with one SERVICE_STATE_T
// carried from the start steps into each cycle. Its flags record which one-time steps have
// succeeded, so a step that fails at the start is tried again in later cycles and left alone once
// it works. Its counters are raised once per cycle and spread the rarer work over many cycles. The
// start must run before the first cycle, since it prepares the performance context that the cycle
// records into.
void Say(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
}

void SetTimeZone()
{
    VXIOC_DATA_COMMON_ST record;
    if (memset_s(&record, sizeof(record), 0, sizeof(record)) != EOK) {
        return;
    }
    int32_t offset = 0;
    (void)SERVICE_Ops()->setTimeZone(&offset, &record);
}

}  // namespace

void SERVICE_InitAlarm(SERVICE_STATE_T *state)
{
    // The flag is set only on success, so a failed init is repeated by the next cycle and a
    // successful one is not run twice.
    if (state->bAlarmStarted != 0) {
        return;
    }
    if (SERVICE_Ops()->alarmInit() == MPI_RET_OK) {
        state->bAlarmStarted = 1;
    } else {
        Say("init alarm failed.\n");
    }
}

void SERVICE_ParseCfgToKernel(SERVICE_STATE_T *state)
{
    if (state->bCfgPushed != 0) {
        return;
    }
    if (SERVICE_Ops()->cfgParse() == MPI_RET_OK) {
        state->bCfgPushed = 1;
    } else {
        Say("parse cfg to kernel failed.\n");
    }
}

void SERVICE_PrintStartedInfoOnce(SERVICE_STATE_T *state)
{
    // The flag is tested first, so the operation is no longer called once it has succeeded; a
    // failure prints nothing and is retried in the next cycle.
    if (state->bStartedInfoPrinted == 0 && SERVICE_Ops()->printStartedInfo() == MPI_RET_OK) {
        state->bStartedInfoPrinted = 1;
    }
}

void SERVICE_SendHostPRKey(void)
{
    auto *key = static_cast<char *>(malloc(SERVICE_PR_KEY_LEN));
    if (key == nullptr) {
        printf("%s.\n", "malloc for pr_key fail.\n");
        fflush(stdout);
        return;
    }
    // The whole buffer is sent whatever the length of the key, so bytes the getter leaves
    // unwritten go out as zeros and not as old heap content.
    memset(key, 0, SERVICE_PR_KEY_LEN);
    if (SERVICE_Ops()->getPrKey(key, SERVICE_PR_KEY_LEN) == MPI_RET_OK) {
        SERVICE_Ops()->sendHostPrKey(key, SERVICE_PR_KEY_LEN);
    }
    /* The key is a secret of the host: nothing of it stays in freed memory. */
    explicit_bzero(key, SERVICE_PR_KEY_LEN);
    free(key);
}

void SERVICE_RefreshHostInfo(int32_t *count)
{
    if (*count < SERVICE_HOSTINFO_PERIOD) {
        return;
    }
    const SERVICE_OPS_T *ops = SERVICE_Ops();
    ops->runScript(&g_serviceHostinfoScript);
    ops->runScript(&g_serviceHostinfoMonitorScript);
    ops->updateHostinfo();
    SetTimeZone();
    *count = 0;
}

void SERVICE_ServiceStart(SERVICE_STATE_T *state)
{
    const SERVICE_OPS_T *ops = SERVICE_Ops();
    SERVICE_InitAlarm(state);
    SERVICE_ParseCfgToKernel(state);
    SetTimeZone();
    ops->setKernelLogSwitch();
    // This comes before the two names are written, because an init that zeroes the context would
    // wipe them.
    ops->perfListInit(&state->stPerfCtx);
    if (snprintf_s(state->stPerfCtx.szRecordDir, sizeof(state->stPerfCtx.szRecordDir) - 1,
                   sizeof(state->stPerfCtx.szRecordDir) - 1, "%s", SERVICE_LOG_DIR) == -1) {
        Say("snprintf_s failed.\n");
    }
    if (snprintf_s(state->stPerfCtx.szRecordFile, sizeof(state->stPerfCtx.szRecordFile) - 1,
                   sizeof(state->stPerfCtx.szRecordFile) - 1, "%s/%s", SERVICE_LOG_DIR, SERVICE_PERF_FILE) == -1) {
        Say("snprintf_s failed.\n");
    }
    SERVICE_SendHostPRKey();
}

void SERVICE_ServiceCycle(SERVICE_STATE_T *state)
{
    const SERVICE_OPS_T *ops = SERVICE_Ops();
    ++state->iHostinfoCount;
    ++state->iKeyEventCount;
    if (state->bAlarmStarted != 0) {
        ops->alarmStart();
    }
    // Taken before the init is retried, so the block below runs only in the cycle where the alarm
    // changes from not started to started. alarmStart is then first called one cycle later.
    const bool wasStarted = state->bAlarmStarted != 0;
    SERVICE_InitAlarm(state);
    if (!wasStarted && state->bAlarmStarted != 0) {
        /* The driver came late: what the start steps could not deliver without the library
         * started goes now, not only at the next host-information refresh. */
        ops->setKernelLogSwitch();
        SERVICE_SendHostPRKey();
        SetTimeZone();
    }
    SERVICE_ParseCfgToKernel(state);
    ops->performanceRecord(&state->stPerfCtx);
    ops->runScript(&g_serviceCompressScript);
    ops->runScript(&g_serviceMiscScript);
    SERVICE_RefreshHostInfo(&state->iHostinfoCount);
    if (state->iKeyEventCount >= SERVICE_KEY_EVENT_PERIOD) {
        ops->analyzeKeyEvent();
        ops->checkVlunCapacity();
        state->iKeyEventCount = 0;
    }
    SERVICE_PrintStartedInfoOnce(state);
}

void SERVICE_ServiceLoop(void)
{
    /* Lives for the whole process: the alarm service and the record keep pointers into it. */
    static SERVICE_STATE_T state;
    SERVICE_ServiceStart(&state);
    for (;;) {
        SERVICE_ServiceCycle(&state);
        // Sleeping after the work lets the first cycle follow the start at once; the time between
        // cycles is the work plus the sleep.
        SERVICE_Ops()->sleepCycle();
    }
}

void SERVICE_NduLoop(void)
{
    for (;;) {
        SERVICE_Ops()->runScript(&g_serviceCompressScript);
        SERVICE_Ops()->sleepCycle();
    }
}
