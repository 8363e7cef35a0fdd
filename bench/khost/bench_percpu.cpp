// One count on the calling processor's own word: kh::this_cpu_add (a plain add in a restartable
// sequence) against a locked add on the same word, on 1 and 8 threads; and the barrier a drain
// passes (kh::percpu_sync) with up to 7 other threads busy adding.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "khost/context.h"
#include "khost/percpu.h"

namespace {

constexpr unsigned kSlots = 16;

struct Slot {
  std::atomic<uint64_t> word{0};
  char pad[120];
};

Slot g_counts[kSlots + 1];

void BM_ThisCpuAdd(benchmark::State& state) {
  for (auto _ : state) kh::this_cpu_add(&g_counts[0].word, sizeof(Slot), kSlots, 1);
  state.counters["plain"] = benchmark::Counter(kh::percpu_plain_adds() ? 1 : 0, benchmark::Counter::kAvgThreads);
}

// The form it replaces: the processor read, then a locked add on its word.
void BM_LockedOwnAdd(benchmark::State& state) {
  for (auto _ : state) g_counts[kh::smp_processor_id() % kSlots].word.fetch_add(1);
}

// The barrier with range(0) other threads adding all the while (each on its own processor when
// there are enough): it interrupts each processor running one of them.
void BM_PercpuSync(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> adders;
  for (int64_t i = 0; i < state.range(0); ++i) {
    adders.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) kh::this_cpu_add(&g_counts[0].word, sizeof(Slot), kSlots, 1);
    });
  }
  for (auto _ : state) kh::percpu_sync();
  stop = true;
  for (std::thread& t : adders) t.join();
}

BENCHMARK(BM_ThisCpuAdd)->Threads(1)->Threads(8);
BENCHMARK(BM_LockedOwnAdd)->Threads(1)->Threads(8);
BENCHMARK(BM_PercpuSync)->Arg(0)->Arg(3)->Arg(7)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
