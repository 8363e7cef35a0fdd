// IOPS and latency of 4 KiB random reads and writes on one simulated NVMe device, submitted
// in-process and synchronously (queue depth 1 per thread) from 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "bench_san.h"
#include "khost/blk_mq.h"

namespace {

constexpr uint64_t kSpan = 256ull << 20;  // offsets within the first 256 MiB
// Set once in main before any benchmark thread starts; the threads then share the pointer and only
// read it.
kh::BlockDevice* g_dev = nullptr;

// Writes the whole span in 1 MiB steps, so the random reads find written blocks in the sparse LUN.
// The shift turns bytes into 512-byte sectors: offset 1 MiB becomes sector 2048.
void prefill() {
  std::vector<uint8_t> buf(1 << 20, 0xa5);
  for (uint64_t off = 0; off < kSpan; off += buf.size())
    kh::blkdev_issue_rw(g_dev, kh::REQ_OP_WRITE, off >> 9, buf.data(), buf.size());
}

void run(benchmark::State& state, unsigned int op) {
  // Seeding by thread index gives each thread its own sequence, repeatable from run to run.
  std::mt19937_64 rng(0x9e3779b97f4a7c15ull + static_cast<uint64_t>(state.thread_index()));
  alignas(4096) static thread_local uint8_t buf[4096];
  uint64_t busy_ns = 0;
  for (auto _ : state) {
    // Picks one of 65536 aligned blocks, 8 sectors each: block 3 starts at sector 24, and the
    // last, 65535, at 524280, still inside the prefilled span.
    const uint64_t sector = (rng() % (kSpan / 4096)) * 8;
    const auto t0 = std::chrono::steady_clock::now();
    if (kh::blkdev_issue_rw(g_dev, op, sector, buf, sizeof(buf)) != 0) {
      state.SkipWithError("I/O failed");
      break;
    }
    busy_ns += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
            .count());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 4096);
  // Each thread supplies its own mean and kAvgThreads averages them: 80 and 100 us report as 90.
  // The test avoids dividing by zero iterations.
  state.counters["lat_us"] = benchmark::Counter(
      state.iterations() ? double(busy_ns) / 1000.0 / double(state.iterations()) : 0,
      benchmark::Counter::kAvgThreads);
}

void BM_RandRead4k(benchmark::State& state) { run(state, kh::REQ_OP_READ); }
void BM_RandWrite4k(benchmark::State& state) { run(state, kh::REQ_OP_WRITE); }

BENCHMARK(BM_RandRead4k)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RandWrite4k)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string root = blkbench::start_world(8, 128);
  if (root.empty()) return 1;
  int err = 0;
  g_dev = kh::blkdev_get_by_dev(kh::name_to_dev_t("nvme0n1"), kh::FMODE_READ | kh::FMODE_WRITE,
                                nullptr, &err);
  if (!g_dev) return 1;
  prefill();
  benchmark::RunSpecifiedBenchmarks();
  // The device is released while its SAN still exists, since stop_world clears it.
  kh::blkdev_put(g_dev, kh::FMODE_READ | kh::FMODE_WRITE);
  blkbench::stop_world(root);
  benchmark::Shutdown();
  return 0;
}
