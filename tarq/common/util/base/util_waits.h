// The programs' long waits (retry pauses, service cycles, open loops) in one table, so that
// tests can shorten them. The defaults are the durations the programs are meant to run with.
#ifndef UTIL_WAITS_H
#define UTIL_WAITS_H

#include <stdint.h>

typedef enum {
    UTIL_WAIT_FILE_OPEN_RETRY = 0, /* pause between attempts of the log files' open loops: 1 s */
    UTIL_WAIT_SERVICE_CYCLE,       /* the management daemon's cycle: 10 s */
    UTIL_WAIT_UDEV_RETRY,          /* a device event that failed waits this long for its retry: 120 s */
    UTIL_WAIT_CONF_LOCK,           /* a writer's longest wait for a configuration file's lock: 10 s */
    UTIL_WAIT_UDEV_TICK,           /* one pass of the device event monitor's main loop: 1 s */
    UTIL_WAIT_UDEV_MONITOR_IDLE,   /* quiet time after which the udev monitor asks for a retry pass: 120 s */
    UTIL_WAIT_UDEV_LVM_DELAY,      /* quiet time before volume groups are activated: 5 s (5 main-loop passes) */
    UTIL_WAIT_TAKEOVER_POLL,       /* the alarm service's takeover check thread polls its status: 10 s */
    UTIL_WAIT_PERF_REFRESH,        /* the performance record refreshes its group extremes after: 25 s */
    UTIL_WAIT_PERF_WRITE,          /* the performance record writes its lines after: 295 s */
    UTIL_WAIT_SCRIPT_LIMIT,        /* longest run of an installation script the daemon starts: 60 s */
    UTIL_WAIT_SERVICE_RESTART,     /* longest wait for the service manager to restart the daemon: 60 s */
    UTIL_WAIT_LOCK_SWAP,           /* longest wait while another program of root replaces a lock file: 10 s */
    UTIL_WAIT_COUNT
} UTIL_WAIT_E;

/* The wait in milliseconds. Under a temporary root (VARNEX_ROOT set and not "/") the environment
 * variable VX_WAIT_<NAME>_MS (NAME as in the table of util_waits.cpp, e.g. VX_WAIT_UDEV_RETRY_MS)
 * overrides a default for a whole program run; it is read once, on first use. Under the real root
 * the defaults hold whatever the environment says. */
uint32_t UTIL_WaitMs(UTIL_WAIT_E wait);

/* Tests in the same process set a wait directly; 0 restores the default. */
void UTIL_SetWaitMs(UTIL_WAIT_E wait, uint32_t ms);

/* Sleeps for the wait (real time). */
void UTIL_SleepWait(UTIL_WAIT_E wait);

/* Largest size of the daemon's performance record file in bytes: 64 MiB, or (under a temporary
 * root only, as above) the environment variable VX_PERF_RECORD_CAP_BYTES read once; a test sets it
 * directly (0 restores). */
uint64_t UTIL_PerfRecordCapBytes(void);
void UTIL_SetPerfRecordCapBytes(uint64_t bytes);

#endif
