// Physical path id allocation: the first allocation in an empty topology against one after the
// rotating index has wrapped with all but one of the 16384 ids in use, the free one just below
// the index (the longest search). Both run in the same process, so the second figure reads as a
// ratio to the first; the table of attached ids keeps it a short word scan under the list lock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "khost/host.h"
#include "kls_log.h"
#include "lpm_array.h"
#include "lpm_phypath.h"

namespace {

void MarkAll(uint8_t inUse) {
  LPM_WriteLockForArraysListRwLock();
  for (uint32_t id = 0; id < LPM_PHYPATH_ID_COUNT; ++id) LPM_PhyPathIdTableSet(id, inUse);
  LPM_UnLockForArraysListRwLock();
}

void BM_PhyPathIdFirstInEmptyTopology(benchmark::State& state) {
  MarkAll(0);
  uint32_t id = 0;
  for (auto _ : state) {
    g_uiLPMPhyPathId = 0;
    benchmark::DoNotOptimize(LPM_GetAvailablePhyPathId(&id));
  }
  if (id != 0) state.SkipWithError("wrong id");
}

void BM_PhyPathIdAfterWrapNearlyFull(benchmark::State& state) {
  MarkAll(1);
  constexpr uint32_t kFree = LPM_MAX_PHYPATH_ID - 1;
  LPM_WriteLockForArraysListRwLock();
  LPM_PhyPathIdTableSet(kFree, 0);
  LPM_UnLockForArraysListRwLock();
  uint32_t id = 0;
  for (auto _ : state) {
    g_uiLPMPhyPathId = LPM_MAX_PHYPATH_ID;  // from the last id, then around from 0
    benchmark::DoNotOptimize(LPM_GetAvailablePhyPathId(&id));
  }
  if (id != kFree) state.SkipWithError("wrong id");
  MarkAll(0);
}

BENCHMARK(BM_PhyPathIdFirstInEmptyTopology);
BENCHMARK(BM_PhyPathIdAfterWrapNearlyFull);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/lpmbench-XXXXXX";
  std::string root = mkdtemp(tmpl);
  if (kh::host_start(root) != 0 || INTF_MPI_Init() != MPI_RET_OK || LPM_INTF_ArrayInit() != MPI_RET_OK) {
    std::fprintf(stderr, "khost did not start\n");
    return 1;
  }
  INTF_KLS_SetLevel(KLS_LOG_ERROR);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  LPM_INTF_ArrayFini();
  INTF_MPI_Fini();
  kh::host_stop();
  std::filesystem::remove_all(root);
  return 0;
}
