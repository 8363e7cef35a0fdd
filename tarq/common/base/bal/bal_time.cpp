// Small time helpers over power-on times and optional durations.
#include "bal_convert.h"

uint64_t BAL_GetRoundUpTime(const MPI_TIME_T *pstTime)
{
    if (pstTime == nullptr) {
        return 0;
    }
    return pstTime->ullSeconds + (pstTime->ullMicroSeconds > 0 ? 1 : 0);
}

// A 0 in the first argument means that it has no value.
uint64_t BAL_GetMinTime(uint64_t ullA, uint64_t ullB)
{
    if (ullA == 0) {
        return ullB;
    }
    return ullA < ullB ? ullA : ullB;
}
