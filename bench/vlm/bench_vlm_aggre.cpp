// Member choice of an aggregated vlun, the work the command layer adds for every command of a
// TwinSite vlun: round-robin (stream thresholds 1) and split-size over random 4 KiB offsets,
// against the common vlun's choice (its one disk) under the same vlun lock, on 1 and 8 threads.
// The ratio of the baseline's rate to each mode's is the share of the per-command cost the
// member choice adds before the path selection.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "khost/host.h"
#include "lpm_topology.h"
#include "mpi.h"
#include "vlm_aggre.h"
#include "vlm_vlun.h"

namespace {

struct BenchPair {
    BenchPair()
    {
        MPI_SpinLockInitialize(&vlun.stVLunLock);
        disks[0].ulLBStreamThreshold = 1;
        disks[1].ulLBStreamThreshold = 1;
        tw.ucWorkMode = VLM_TW_MODE_BALANCE;
        tw.ucAutoWorkMode = VLM_TW_AUTO_NONE;
        tw.uiSplitShift = VLM_TW_DEFAULT_SPLIT_SHIFT;
        tw.ucRRIndex = VLM_TW_RR_NONE;
        aggre.pstVLun = &vlun;
        aggre.pPrivate = &tw;
        aggre.pstDriver = &g_vlmTwDriver;
        aggre.ucType = VLM_VLUN_TYPE_TW;
        aggre.ucMemberCount = 2;
        aggre.ucPriorGroupCount = 2;
        for (int i = 0; i < 2; ++i) {
            aggre.apstMembers[i] = &disks[i];
            aggre.apstPriorGroup[i] = &disks[i];
        }
        vlun.pstDiskCtx = &disks[0];
    }
    VLM_VLUN_T vlun{};
    LPM_DISK_T disks[2]{};
    VLM_TW_INFO_T tw{};
    VLM_AGGRE_INFO_T aggre{};
};

BenchPair *g_common = nullptr;
BenchPair *g_rr = nullptr;
BenchPair *g_split = nullptr;

void BM_CommonVlun(benchmark::State &state)
{
    BenchPair *p = g_common;
    for (auto _ : state) {
        MPI_SpinLockEnter(&p->vlun.stVLunLock);
        LPM_DISK_T *d = p->vlun.pstDiskCtx;
        MPI_SpinLockLeave(&p->vlun.stVLunLock);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TwinSite(benchmark::State &state)
{
    BenchPair *p = state.range(0) == VLM_TW_LB_ROUND_ROBIN ? g_rr : g_split;
    std::mt19937_64 rng(state.thread_index());
    uint64_t ullOffsets[1024];
    for (uint64_t &o : ullOffsets) {
        o = (rng() % (1ull << 30)) & ~4095ull;  // random 4 KiB offsets in 1 GiB
    }
    uint32_t i = 0;
    for (auto _ : state) {
        MPI_SpinLockEnter(&p->vlun.stVLunLock);
        LPM_DISK_T *d = VLM_INTF_AggreSelectDiskForCmd(&p->vlun, ullOffsets[i++ & 1023]);
        MPI_SpinLockLeave(&p->vlun.stVLunLock);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CommonVlun)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_TwinSite)->ArgName("lb_mode")->Arg(VLM_TW_LB_ROUND_ROBIN)->Arg(VLM_TW_LB_SPLIT_SIZE)
    ->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    char acTemplate[] = "/tmp/vx-bench-vlm-aggre-XXXXXX";
    std::string root = mkdtemp(acTemplate);
    if (kh::host_start(root) != 0 || INTF_MPI_Init() != MPI_RET_OK) {
        return 1;
    }
    BenchPair common, rr, split;
    common.vlun.ucType = VLM_VLUN_TYPE_COMMON;
    rr.vlun.ucType = VLM_VLUN_TYPE_TW;
    rr.vlun.pstAggreInfo = &rr.aggre;
    rr.tw.ucLbMode = VLM_TW_LB_ROUND_ROBIN;
    split.vlun.ucType = VLM_VLUN_TYPE_TW;
    split.vlun.pstAggreInfo = &split.aggre;
    split.tw.ucLbMode = VLM_TW_LB_SPLIT_SIZE;
    g_common = &common;
    g_rr = &rr;
    g_split = &split;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kh::host_stop();
    std::filesystem::remove_all(root);
    return 0;
}
