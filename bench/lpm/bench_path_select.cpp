// Path selection cost on an in-process topology (no SAN): one load-balance start and end of a
// driver command and one direct read/write start and end, per policy, at 2, 8, 32 and 128 paths with
// stream thresholds 1 and 100, on 1 and 8 threads; a baseline of the same run doing only the
// unavoidable work (entering and leaving the chosen path's remove lock, which every I/O holds);
// and the rebuild of a disk's path sets at 128 paths.
//
// Every row reports "cpu_ns": the CPU time of one start+end pair on its thread (thread CPU clock,
// averaged over the threads) less the cost of an empty benchmark loop, so rows at 1 and 8 threads
// compare the selection's own work; wall time on a loaded machine mostly measures the load.
// "load1" is the 1-minute load average when the row ended.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "khost/host.h"
#include "lbs.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "mpi.h"
#include "vlm_cmd.h"
#include "vds_driver.h"

namespace {

struct BenchPath {
    LPM_PATH_T stPath{};
    LPM_PHYPATH_T stPhy{};
};

void VendorData(LPM_DISK_T* pstDisk, uint32_t* puiValid, uint32_t* puiWork, uint32_t* puiOwner,
                uint32_t* puiMirror)
{
    auto* pstData = static_cast<LPM_VENDOR_DISK_DATA_T*>(pstDisk->pVendorData);
    *puiWork = pstData->uiWorkTpgId;
    *puiOwner = pstData->uiOwnerTpgId;
    *puiMirror = pstData->uiMirrorTpgId;
    *puiValid = pstData->uiValid;
}

// A disk with its paths spread over two TPGs, every path in the path set.
struct BenchDisk {
    explicit BenchDisk(uint32_t uiPaths, uint32_t uiId) : disk(new LPM_DISK_T())
    {
        disk->uiDiskId = uiId;
        USI_ListInit(&disk->stList);
        USI_ListInit(&disk->stTpgList);
        USI_ListInit(&disk->stRRPathSetList);
        MPI_FlagRwLockInit(&disk->stDiskRwLock, MPI_SITE);
        MPI_DiyRemoveLockInit(&disk->stRemoveLock);
        disk->ulLBStreamThreshold = 1;
        vendor = {0, 0, 1, 1, {}, {}};
        vds.GetVendorData = VendorData;
        disk->pVendorData = &vendor;
        disk->pstVendorDriver = &vds;
        disk->bLbController = 1;
        for (auto& t : tpgs) {
            t.reset(new LPM_TPG_T());
            t->uiTpgId = static_cast<uint32_t>(&t - &tpgs[0]);
            t->pstDisk = disk.get();
            USI_ListInit(&t->stPathList);
            MPI_SpinLockInitialize(&t->stTpgLock);
            MPI_DiyRemoveLockInit(&t->stRemoveLock);
            USI_ListAddTail(&t->stList, &disk->stTpgList);
        }
        for (uint32_t i = 0; i < uiPaths; ++i) {
            auto p = std::make_unique<BenchPath>();
            LPM_PATH_T* pstPath = &p->stPath;
            LPM_TPG_T* pstTpg = tpgs[i % 2].get();
            pstPath->uiPathId = i;
            pstPath->pstTpg = pstTpg;
            pstPath->uiTpgId = pstTpg->uiTpgId;
            pstPath->bIsPathEnable = 1;
            pstPath->uiPathSetIndex = LPM_PATH_NOT_IN_SET;
            pstPath->uiAllPathSetIndex = LPM_PATH_NOT_IN_SET;
            USI_ListInit(&pstPath->stPathSetList);
            MPI_AtomicSet(&pstPath->stPathState, QRV_PATH_ACTIVE);
            MPI_AtomicSet(&pstPath->stPathIoState, QRV_PATH_IO_NORMAL);
            // As path creation does: the lock every I/O enters counts per processor.
            MPI_DiyRemoveLockInitPercpu(&pstPath->stRemoveLock);
            pstPath->pstPhyPath = &p->stPhy;
            USI_ListAddTail(&pstPath->stTpgList, &pstTpg->stPathList);
            paths.push_back(std::move(p));
        }
        INTF_LPM_LbSelectOptimalPathSet(disk.get(), 1, 0);
    }
    std::unique_ptr<LPM_DISK_T> disk;
    std::unique_ptr<LPM_TPG_T> tpgs[2];
    std::vector<std::unique_ptr<BenchPath>> paths;
    LPM_VENDOR_DISK_DATA_T vendor{};
    VDS_DRIVER_T vds{};
};

LBS_DRIVER_T* Policy(int64_t iIndex)
{
    LBS_DRIVER_T* apstPolicies[] = {&g_lbsRoundRobin, &g_lbsMinQueueDepth, &g_lbsMinTask};
    return apstPolicies[iIndex];
}

// One disk per path count, shared by the threads of a run.
BenchDisk* DiskFor(int64_t iPaths)
{
    static BenchDisk* s_apstDisks[4] = {new BenchDisk(2, 1), new BenchDisk(8, 2), new BenchDisk(32, 3),
                                        new BenchDisk(128, 5)};
    return s_apstDisks[iPaths == 2 ? 0 : iPaths == 8 ? 1 : iPaths == 32 ? 2 : 3];
}

uint64_t ThreadCpuNs()
{
    timespec stNow{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stNow);
    return static_cast<uint64_t>(stNow.tv_sec) * 1000000000ull + static_cast<uint64_t>(stNow.tv_nsec);
}

double LoadNow()
{
    double adLoad[1] = {-1};
    return getloadavg(adLoad, 1) == 1 ? adLoad[0] : -1;
}

// CPU ns of one turn of an empty benchmark loop, measured once.
double g_dEmptyLoopNs = 0;

// Times the loop body fnBody on this thread's CPU clock and reports it per pair.
template <typename F>
void TimedLoop(benchmark::State& state, F&& fnBody)
{
    uint64_t ullStart = ThreadCpuNs();
    for (auto _ : state) {
        fnBody();
    }
    uint64_t ullCpu = ThreadCpuNs() - ullStart;
    double dPerPair = state.iterations() != 0 ? static_cast<double>(ullCpu) / static_cast<double>(state.iterations()) : 0;
    state.counters["cpu_ns"] = benchmark::Counter(dPerPair - g_dEmptyLoopNs, benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        state.counters["load1"] = LoadNow();
    }
}

void BM_EmptyLoop(benchmark::State& state)
{
    uint64_t ullValue = 0;
    uint64_t ullStart = ThreadCpuNs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ullValue);
    }
    g_dEmptyLoopNs = static_cast<double>(ThreadCpuNs() - ullStart) / static_cast<double>(state.iterations());
    state.counters["cpu_ns"] = g_dEmptyLoopNs;
}

void Prepare(benchmark::State& state, BenchDisk* pstBench)
{
    if (state.thread_index() == 0) {
        pstBench->disk->lb = Policy(state.range(0));
        pstBench->disk->ulLBStreamThreshold = static_cast<uint64_t>(state.range(2));
    }
}

void BM_Baseline(benchmark::State& state)
{
    BenchDisk* pstBench = DiskFor(state.range(1));
    LPM_DISK_T* pstDisk = pstBench->disk.get();
    LPM_PATH_T* pstPath = &pstBench->paths[static_cast<size_t>(state.thread_index()) % pstBench->paths.size()]->stPath;
    (void)pstDisk;
    TimedLoop(state, [&] {
        MPI_DiyRemoveLockAcquire(&pstPath->stRemoveLock);
        MPI_DiyRemoveLockRelease(&pstPath->stRemoveLock);
    });
}

void BM_CmdStartEnd(benchmark::State& state)
{
    BenchDisk* pstBench = DiskFor(state.range(1));
    Prepare(state, pstBench);
    VLM_CMD_T stCmd{};
    LPM_PRIVATE_CMD_T stPriv{};
    stCmd.pstLpmCmd = &stPriv;
    stCmd.uiDataLen = 4096;
    stCmd.uiRefItem = VLM_CMD_REF_NONE;
    stPriv.pstCmd = &stCmd;
    stPriv.pstDisk = pstBench->disk.get();
    MPI_REF_T stRef{"bench", 0, 0};
    TimedLoop(state, [&] {
        INTF_LPM_LoadBalanceStart(&stCmd, &stRef);
        benchmark::DoNotOptimize(stPriv.pstPath);
        INTF_LPM_LoadBalanceEnd(&stCmd);
    });
}

void BM_DirectRwStartEnd(benchmark::State& state)
{
    BenchDisk* pstBench = DiskFor(state.range(1));
    Prepare(state, pstBench);
    MPI_REF_T stRef{"bench", 0, 0};
    uint64_t ullSector = 0;
    // The request's own start time, which the road reads for its latency anyway.
    const uint64_t ullStartTicks = MPI_GetPowerOnTicks() + 1;
    TimedLoop(state, [&] {
        uint8_t ucSlot = 0;
        LPM_PATH_T* pstPath =
            INTF_LPM_DirectRwCmdSelectPathStart(pstBench->disk.get(), 4096, ullSector, &stRef, ullStartTicks, &ucSlot);
        ullSector += 8;
        INTF_LPM_DirectRwCmdSelectPathEnd(pstPath, 4096, ucSlot);
        LBS_LeavePath(pstPath, &stRef);
    });
}

void BM_Rebuild128(benchmark::State& state)
{
    static BenchDisk* s_pstDisk = new BenchDisk(128, 4);
    s_pstDisk->disk->bLbController = 0;
    for (auto _ : state) {
        INTF_LPM_LbSelectOptimalPathSet(s_pstDisk->disk.get(), 1, 0);
    }
}

void Args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"policy", "paths", "threshold"});
    for (int64_t iPolicy : {0, 1, 2}) {
        for (int64_t iPaths : {2, 8, 32, 128}) {
            for (int64_t iThreshold : {1, 100}) {
                b->Args({iPolicy, iPaths, iThreshold});
            }
        }
    }
    b->Threads(1)->Threads(8)->UseRealTime();
}

BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_Baseline)->ArgNames({"policy", "paths"})->Args({0, 2})->Args({0, 8})->Args({0, 32})->Args({0, 128})->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CmdStartEnd)->Apply(Args);
BENCHMARK(BM_DirectRwStartEnd)->Apply(Args);
BENCHMARK(BM_Rebuild128);

}  // namespace

int main(int argc, char** argv)
{
    char acTemplate[] = "/tmp/vx-bench-lbs-XXXXXX";
    std::string root = mkdtemp(acTemplate);
    if (kh::host_start(root) != 0 || INTF_MPI_Init() != MPI_RET_OK || LPM_INTF_DiskInit() != MPI_RET_OK ||
        LPM_INTF_ArrayInit() != MPI_RET_OK || LPM_LbsInit() != MPI_RET_OK) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kh::host_stop();
    std::filesystem::remove_all(root);
    return 0;
}
