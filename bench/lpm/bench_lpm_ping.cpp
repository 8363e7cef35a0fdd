// One cycle of the path checking scheduler with 16384 disks of two paths each (32768 paths):
// nothing due, and the lun-fault test (task 3) due on every path, against an empty topology in
// the same run, so that the figures read as ratios to the empty cycle. With nothing due the disk
// walk is skipped; with task 3 due every path is offered to its predicate (active paths decline).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "khost/host.h"
#include "kls_log.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_ping.h"
#include "lpm_ping_internal.h"
#include "lpm_tpg.h"
#include "mpi_mem.h"
#include "lpm_pm.h"

namespace {

constexpr uint32_t kPathsPerDisk = 2;

// Disks with one TPG per path, linked the way the attach links them; never freed (the process
// ends after the run).
class Topology {
 public:
  explicit Topology(uint32_t disks) {
    for (uint32_t id = 0; id < disks; ++id) {
      auto* d = static_cast<LPM_DISK_T*>(MPI_ZMemAlloc(sizeof(LPM_DISK_T), kh::GFP_KERNEL));
      (void)MPI_DiyRemoveLockInit(&d->stRemoveLock);
      (void)MPI_FlagRwLockRankedInitialize(&d->stDiskRwLock, LPM_LOCK_RANK_DISK);
      USI_ListInit(&d->stList);
      USI_ListInit(&d->stTpgList);
      for (USI_LIST_T& l : d->astTpgPathList) USI_ListInit(&l);
      MPI_AtomicSet(&d->stDiskState, QRV_DISK_ACTIVE);
      d->uiDiskId = id;
      for (uint32_t t = 0; t < kPathsPerDisk; ++t) {
        LPM_TPG_T* tpg = LPM_PMTpgAlloc();
        tpg->uiTpgId = t;
        tpg->pstDisk = d;
        MPI_AtomicSet(&tpg->stTpgState, QRV_TPG_ATTACHED);
        USI_ListAddTail(&tpg->stList, &d->stTpgList);
        auto* p = static_cast<LPM_PATH_T*>(MPI_ZMemAlloc(sizeof(LPM_PATH_T), kh::GFP_KERNEL));
        (void)MPI_DiyRemoveLockInit(&p->stRemoveLock);
        (void)MPI_SpinLockRankedInitialize(&p->stPathLock, LPM_LOCK_RANK_PATH);
        USI_ListInit(&p->stPathSetList);
        MPI_AtomicSet(&p->stPathState, QRV_PATH_ACTIVE);
        MPI_AtomicSet(&p->stLunState, QRV_PATH_LUN_STATE_NORMAL);
        p->bIsPathEnable = 1;
        p->uiPathId = t;
        p->uiTpgId = t;
        p->pstTpg = tpg;
        USI_ListAddTail(&p->stTpgList, &tpg->stPathList);
        USI_ListAddTail(&p->stDiskList, &d->astTpgPathList[t]);
        ++tpg->uiNumOfPaths;
        ++d->uiNumOfTpgs;
        ++d->uiNumOfPaths;
      }
      LPM_PMDiskAdd(d);
    }
  }
};

// Every task far from due, the every-cycle tasks included, so that a cycle runs only what the
// benchmark makes due.
void QuietTasks() {
  LPM_INTF_PingResetTaskTimes();
  for (uint32_t i = 0; i < g_pingTaskTotalNumber.load(); ++i) {
    g_pingTaskExcuteTable[i].iTimeInterval.store(INT32_MAX);
    g_pingTaskExcuteTable[i].iTimeCount.store(INT32_MAX);
  }
}

void BM_PingCycle(benchmark::State& state) {
  static Topology* topology = nullptr;
  if (state.range(0) != 0 && topology == nullptr) topology = new Topology(static_cast<uint32_t>(state.range(0)));
  const bool task3 = state.range(1) != 0;
  QuietTasks();
  for (auto _ : state) {
    if (task3) {
      g_pingTaskExcuteTable[2].iTimeCount.store(0);  // task 3 due in this cycle
    }
    LPM_PingRunOneCycle();
  }
  state.SetLabel(std::string(state.range(0) != 0 ? "16384 disks, 32768 paths" : "empty") +
                 (task3 ? ", task 3 due" : ", nothing due"));
}

// Empty first: the topology is built on the first large run and kept.
BENCHMARK(BM_PingCycle)->Args({0, 0})->Args({0, 1})->Args({16384, 0})->Args({16384, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/lpmbench-XXXXXX";
  std::string root = mkdtemp(tmpl);
  if (kh::host_start(root) != 0 || INTF_MPI_Init() != MPI_RET_OK || LPM_INTF_ArrayInit() != MPI_RET_OK ||
      LPM_INTF_DiskInit() != MPI_RET_OK || LPM_INTF_PathInit() != MPI_RET_OK || LPM_PingTaskInit() != MPI_RET_OK ||
      LPM_PingTaskBalanceInit() != MPI_RET_OK) {
    std::fprintf(stderr, "khost or the path manager did not start\n");
    return 1;
  }
  INTF_KLS_SetLevel(KLS_LOG_ERROR);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  std::fflush(stdout);
  std::_Exit(0);  // the topology is not taken apart
}
