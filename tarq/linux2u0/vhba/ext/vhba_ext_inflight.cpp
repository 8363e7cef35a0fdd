// The count of requests inside this build, spread over processors: every request raises and
// lowers it, the upgrade's check alone reads it.
#include "vhba_ext_inflight.h"

#include "mpi_percpu.h"

namespace {

MPI_PERCPU_COUNT_T g_vhbaExtInFlight;

}  // namespace

void VHBA_EXT_InFlightTake(VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    pstCtx->ucInFlight = 1;
    MPI_PercpuInc(&g_vhbaExtInFlight);
}

void VHBA_EXT_InFlightHandBack(VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    if (pstCtx->ucInFlight != 0) {
        pstCtx->ucInFlight = 0;
        MPI_PercpuDec(&g_vhbaExtInFlight);
    }
}

bool VHBA_EXT_InFlightEnding(VHBA_EXT_REQUEST_CTX_T *pstCtx)
{
    const bool bCounted = pstCtx->ucInFlight != 0;
    pstCtx->ucInFlight = 0;
    return bCounted;
}

void VHBA_EXT_InFlightEnded() { MPI_PercpuDec(&g_vhbaExtInFlight); }

int64_t VHBA_EXT_InFlightCount() { return MPI_PercpuRead(&g_vhbaExtInFlight); }
