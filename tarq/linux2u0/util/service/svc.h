// The management daemon vxService_plus: one instance under its pid-file lock, readiness to the
// service manager, and a cycle every 10 seconds that drives the alarm service, the user
// configuration push, the performance record, the housekeeping scripts, the host information,
// the key-event copy and the vlun capacity check. The "ndu" mode only compresses alarm files.
#ifndef SVC_H
#define SVC_H

#include <stdint.h>

#include "uil_perf_record.h"
#include "vxioc_common.h"

#define SERVICE_MODE_SERVICE 0
#define SERVICE_MODE_NDU 1
#define SERVICE_MODE_NONE 2

#define SERVICE_PID_FILE "/run/vxService_plus.pid"
#define SERVICE_LOG_DIR "/opt/Varnex_NVMe/log"
#define SERVICE_PERF_FILE "perf_record.log"
#define SERVICE_PR_KEY_LEN 64
#define SERVICE_HOSTINFO_PERIOD 12 /* cycles */
#define SERVICE_KEY_EVENT_PERIOD 6 /* cycles */

/* One installation script: run with sh, from its directory when dir is set. The directory and the
 * script are literal paths resolved under the root; the argument goes to the script as written. */
struct SERVICE_SCRIPT_T {
    const char *dir;
    const char *script;
    const char *arg;
};

extern const SERVICE_SCRIPT_T g_serviceCompressScript;
extern const SERVICE_SCRIPT_T g_serviceMiscScript;
extern const SERVICE_SCRIPT_T g_serviceHostinfoScript;
extern const SERVICE_SCRIPT_T g_serviceHostinfoMonitorScript;

/* The operations the daemon calls, one row each; tests replace the table to record the calls. */
struct SERVICE_OPS_T {
    int32_t (*alarmInit)(void);
    void (*alarmStart)(void);
    int32_t (*cfgParse)(void);
    int32_t (*setTimeZone)(int32_t *offset, VXIOC_DATA_COMMON_ST *record);
    void (*setKernelLogSwitch)(void);
    void (*updateHostinfo)(void);
    int32_t (*printStartedInfo)(void);
    int32_t (*getPrKey)(char *buf, uint32_t len);
    void (*sendHostPrKey)(const char *key, uint32_t len);
    void (*perfListInit)(UIL_PERF_RECORD_CTX_T *ctx);
    void (*performanceRecord)(UIL_PERF_RECORD_CTX_T *ctx);
    void (*analyzeKeyEvent)(void);
    void (*checkVlunCapacity)(void);
    void (*runScript)(const SERVICE_SCRIPT_T *script);
    void (*sleepCycle)(void);
};

/* NULL restores the library's operations. */
void SERVICE_SetOps(const SERVICE_OPS_T *ops);
const SERVICE_OPS_T *SERVICE_Ops(void);

/* The service loop's state: the once-items, the two cycle counters and the record context. */
struct SERVICE_STATE_T {
    uint8_t bAlarmStarted;
    uint8_t bCfgPushed;
    uint8_t bStartedInfoPrinted;
    int32_t iHostinfoCount;
    int32_t iKeyEventCount;
    UIL_PERF_RECORD_CTX_T stPerfCtx;
};

/* 0 service, 1 ndu, 2 anything else (no message). */
int SERVICE_GetRunMode(int argc, char **argv);
/* 1 when another process holds the pid file's lock now, else 0; takes no lock. A caller that is
 * about to detach asks first, since its detached process can no longer tell the caller. */
int SERVICE_PidFileHeld(void);
/* 0 when this process holds the lock and wrote its pid; 1 when another process holds it; any
 * other failure (a pid file that is a symbolic link among them) ends the process with status 1. */
int SERVICE_LockPidFile(void);
void SERVICE_ClosePidFile(void);
/* Returns only in the detached grandchild. */
void SERVICE_Daemonize(void);
/* Closes every descriptor below the hard limit but the locked pid file's and puts /dev/null on
 * 0, 1 and 2. */
void SERVICE_SweepDescriptors(uint64_t hardLimit);

/* The start steps of the service loop, then one cycle without its sleep. */
void SERVICE_ServiceStart(SERVICE_STATE_T *state);
void SERVICE_ServiceCycle(SERVICE_STATE_T *state);
void SERVICE_ServiceLoop(void) __attribute__((noreturn));
void SERVICE_NduLoop(void) __attribute__((noreturn));

/* The once-items: nothing when done, else their operation; 1024 marks them done. */
void SERVICE_InitAlarm(SERVICE_STATE_T *state);
void SERVICE_ParseCfgToKernel(SERVICE_STATE_T *state);
void SERVICE_PrintStartedInfoOnce(SERVICE_STATE_T *state);
void SERVICE_SendHostPRKey(void);
void SERVICE_RefreshHostInfo(int32_t *count);

/* Runs the script with sh and waits for it, at most the script limit of the wait table (past it
 * the script's process group is killed); a kill, a non-zero exit status or a signal is a WARN
 * line of the trace log naming the script. */
void SERVICE_RunScript(const SERVICE_SCRIPT_T *script);

#endif
