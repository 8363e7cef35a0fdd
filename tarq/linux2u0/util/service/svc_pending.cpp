// Least forms until the performance record joins the library.
#include "svc_pending.h"

#include <cstring>

void INTF_UIL_PerfListInit(UIL_PERF_RECORD_CTX_T *ctx)
{
    if (ctx != nullptr) {
        memset(ctx, 0, sizeof(*ctx));
    }
}

void INTF_UIL_PerformanceRecord(UIL_PERF_RECORD_CTX_T *) {}
