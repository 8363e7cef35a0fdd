// Disk lookups of the path manager: by id (a table slot under the list lock), by serial number
// (a list walk) and a for-each over a snapshot, each at 16 and at 16384 disks in the same run, so
// that the 16384-disk figure reads as a ratio to the small table. The lookup by id should stay
// flat; the walks grow with the list. khost runs in the same process on a temporary root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "khost/host.h"
#include "kls_log.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "mpi_mem.h"
#include "lpm_pm.h"

namespace {

// The disk layer with `count` disks, started once per size.
class DiskTable {
 public:
  explicit DiskTable(uint32_t count) {
    (void)LPM_INTF_DiskInit();
    for (uint32_t id = 0; id < count; ++id) {
      auto* d = static_cast<LPM_DISK_T*>(MPI_ZMemAlloc(sizeof(LPM_DISK_T), kh::GFP_KERNEL));
      (void)MPI_DiyRemoveLockInit(&d->stRemoveLock);
      (void)MPI_FlagRwLockRankedInitialize(&d->stDiskRwLock, LPM_LOCK_RANK_DISK);
      USI_ListInit(&d->stList);
      USI_ListInit(&d->stTpgList);
      MPI_AtomicSet(&d->stDiskState, QRV_DISK_ACTIVE);
      d->uiDiskId = id;
      std::snprintf(d->aucSn, sizeof(d->aucSn), "6%031u", id);
      LPM_PMDiskAdd(d);
      disks_.push_back(d);
    }
  }
  ~DiskTable() {
    for (LPM_DISK_T* d : disks_) {
      LPM_PMDiskDelete(d);
      (void)MPI_DiyRemoveLockRemove(&d->stRemoveLock);
      MPI_DiyRemoveLockDestroy(&d->stRemoveLock);
      MPI_MemFree(d, sizeof(LPM_DISK_T));
    }
    LPM_INTF_DiskFini();
  }
  uint32_t size() const { return static_cast<uint32_t>(disks_.size()); }

 private:
  std::vector<LPM_DISK_T*> disks_;
};

void BM_DiskLookupById(benchmark::State& state) {
  DiskTable table(static_cast<uint32_t>(state.range(0)));
  uint32_t id = 0;
  for (auto _ : state) {
    MPI_REF_T ref{};
    LPM_DISK_T* d = LPM_INTF_DiskLookupById(id, &ref);
    benchmark::DoNotOptimize(d);
    LPM_INTF_DiskDeference(d, &ref);
    id = (id + 7919) % table.size();
  }
}

void BM_DiskLookupBySn(benchmark::State& state) {
  DiskTable table(static_cast<uint32_t>(state.range(0)));
  // The last disk of the list: the walk passes every other one.
  char sn[LPM_DISK_SN_LEN + 1];
  std::snprintf(sn, sizeof(sn), "6%031u", table.size() - 1);
  for (auto _ : state) {
    MPI_REF_T ref{};
    LPM_DISK_T* d = LPM_INTF_DiskLookupBySn(sn, &ref);
    benchmark::DoNotOptimize(d);
    LPM_INTF_DiskDeference(d, &ref);
  }
}

void Touch(LPM_DISK_T* d, void* arg) { *static_cast<uint64_t*>(arg) += d->uiDiskId; }

void BM_DiskForEach(benchmark::State& state) {
  DiskTable table(static_cast<uint32_t>(state.range(0)));
  uint64_t sum = 0;
  for (auto _ : state) {
    LPM_INTF_DiskExecuteForEachOfArray(nullptr, Touch, &sum);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * table.size());
}

BENCHMARK(BM_DiskLookupById)->Arg(16)->Arg(16384);
BENCHMARK(BM_DiskLookupBySn)->Arg(16)->Arg(16384);
BENCHMARK(BM_DiskForEach)->Arg(16)->Arg(16384);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/lpmbench-XXXXXX";
  std::string root = mkdtemp(tmpl);
  if (kh::host_start(root) != 0 || INTF_MPI_Init() != MPI_RET_OK) {
    std::fprintf(stderr, "khost did not start\n");
    return 1;
  }
  // Misses log at DEBUG: keep the measured loops free of log lines.
  INTF_KLS_SetLevel(KLS_LOG_ERROR);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  INTF_MPI_Fini();
  kh::host_stop();
  std::filesystem::remove_all(root);
  return 0;
}
