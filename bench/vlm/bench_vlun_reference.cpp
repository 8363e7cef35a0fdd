// The vlun reference every direct read and write takes and gives back: the vlun's per-processor
// remove lock (INTF_VLM_VLunReference / INTF_VLM_VLunDeference) against the form it replaced in
// the same run (the vlun's spin lock around a shared-count remove lock), on 1 and 8 threads. On
// 8 threads the replaced form moves the lock's and the count's cache lines between processors on
// every I/O; the per-processor form should cost about what it costs on 1 thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "khost/host.h"
#include "mpi.h"
#include "vlm_vlun.h"

namespace {

VLM_VLUN_T *g_vlun = nullptr;
MPI_DIY_REMOVE_LOCK_T *g_sharedLock = nullptr;

void BM_PercpuReference(benchmark::State &state)
{
    for (auto _ : state) {
        if (INTF_VLM_VLunReference(g_vlun) != MPI_RET_OK) {
            state.SkipWithError("reference refused");
            break;
        }
        INTF_VLM_VLunDeference(g_vlun);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SpinLockedSharedCount(benchmark::State &state)
{
    for (auto _ : state) {
        MPI_SpinLockEnter(&g_vlun->stVLunLock);
        const uint8_t ucIn = MPI_DiyRemoveLockAcquire(g_sharedLock);
        MPI_PercpuInc(&g_vlun->stVLunRefCnt);
        MPI_SpinLockLeave(&g_vlun->stVLunLock);
        if (ucIn != MPI_TRUE) {
            state.SkipWithError("entry refused");
            break;
        }
        MPI_DiyRemoveLockRelease(g_sharedLock);
        MPI_PercpuDec(&g_vlun->stVLunRefCnt);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PercpuReference)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SpinLockedSharedCount)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    char acTemplate[] = "/tmp/vx-bench-vlun-ref-XXXXXX";
    std::string root = mkdtemp(acTemplate);
    if (kh::host_start(root) != 0 || INTF_MPI_Init() != MPI_RET_OK) {
        return 1;
    }
    auto *pstVLun = new VLM_VLUN_T{};
    auto *pstLock = new MPI_PERCPU_REMOVE_LOCK_T{};
    auto *pstShared = new MPI_DIY_REMOVE_LOCK_T{};
    if (MPI_SpinLockInitialize(&pstVLun->stVLunLock) != MPI_RET_OK || MPI_PercpuRemoveLockInit(pstLock) != MPI_RET_OK ||
        MPI_DiyRemoveLockInit(pstShared) != MPI_RET_OK) {
        return 1;
    }
    pstVLun->pstRemoveLock = pstLock;
    pstVLun->pstRemoveLockMem = pstLock;
    g_vlun = pstVLun;
    g_sharedLock = pstShared;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kh::host_stop();
    std::filesystem::remove_all(root);
    return 0;
}
