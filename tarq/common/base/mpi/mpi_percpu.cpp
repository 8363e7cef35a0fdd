// Per-processor counts: their sum, and setting a total.
#include "mpi_percpu.h"

int64_t MPI_PercpuRead(const MPI_PERCPU_COUNT_T *pstCount)
{
    kh::percpu_sync();
    return MPI_PercpuPeek(pstCount);
}

int64_t MPI_PercpuPeek(const MPI_PERCPU_COUNT_T *pstCount)
{
    // Downs first: a down counted here had its up before it, so the up is counted below too.
    uint64_t ullDown = 0;
    for (const MPI_PERCPU_SLOT_T &stSlot : pstCount->astSlot) {
        ullDown += stSlot.ullDown.load();
    }
    uint64_t ullUp = 0;
    for (const MPI_PERCPU_SLOT_T &stSlot : pstCount->astSlot) {
        ullUp += stSlot.ullUp.load();
    }
    return ullUp > ullDown ? static_cast<int64_t>(ullUp - ullDown) : 0;
}

void MPI_PercpuSet(MPI_PERCPU_COUNT_T *pstCount, int64_t llValue)
{
    for (MPI_PERCPU_SLOT_T &stSlot : pstCount->astSlot) {
        stSlot.ullUp.store(0);
        stSlot.ullDown.store(0);
    }
    if (llValue > 0) {
        pstCount->astSlot[0].ullUp.store(static_cast<uint64_t>(llValue));
    }
}
