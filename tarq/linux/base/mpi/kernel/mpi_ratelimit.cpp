// Rate-limited log lines on khost's rate limit and clock.
#include "mpi_ratelimit.h"

bool MPI_Ratelimit(MPI_RATELIMIT_T *pstState, const char *pcWhat)
{
    return kh::ratelimit(pstState, pcWhat);
}

bool MPI_RatelimitTake(MPI_RATELIMIT_T *pstState, int32_t *piSuppressed)
{
    int iSuppressed = 0;
    const bool bWrite = kh::ratelimit_take(pstState, &iSuppressed);
    *piSuppressed = iSuppressed;
    return bWrite;
}
