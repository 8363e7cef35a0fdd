// Least forms of the periodic performance record, which the management library does not hold
// yet. They go the day the library's own land.
#ifndef SVC_PENDING_H
#define SVC_PENDING_H

#include <stdint.h>

/* The performance record's context: the daemon writes the directory and the record file. */
struct UIL_PERF_RECORD_CTX_T {
    char szDirectory[256];
    char szFilePath[256];
};

/* Zeroes the context. */
void INTF_UIL_PerfListInit(UIL_PERF_RECORD_CTX_T *ctx);
/* One step of the record: nothing yet. */
void INTF_UIL_PerformanceRecord(UIL_PERF_RECORD_CTX_T *ctx);

#endif
