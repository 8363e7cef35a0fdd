// Least forms until the alarm service and the performance record join the library.
#include "svc_pending.h"

#include <cstring>

#include "mpi_usr.h"
#include "uil_init.h"

int32_t INTF_UIL_AlarmInit(void)
{
    return INTF_UIL_Init() == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
}

void INTF_UIL_AlarmStart(void) {}

void INTF_UIL_PerfListInit(UIL_PERF_RECORD_CTX_T *ctx)
{
    if (ctx != nullptr) {
        memset(ctx, 0, sizeof(*ctx));
    }
}

void INTF_UIL_PerformanceRecord(UIL_PERF_RECORD_CTX_T *) {}
