// Cost of the driver's per-path I/O statistics on the I/O road: fio 4 KiB random reads at queue
// depth 32 on a vlun's FUSE data file (one NVMe array, 8 paths per LUN, as the default SAN), with
// the statistics kept on by one plain path query of the management library per second, as a
// ratio to the same run with the statistics off (70 s of khost's clock after the last query).
// Rounds alternate between the two sides; each side reports its median.
// Usage: bench_path_stat [seconds per fio run, default 5] [rounds, default 3]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "khost/blk.h"
#include "khost/clock.h"
#include "scale_host.h"
#include "uil_path_perf.h"

namespace {

// fio's read IOPS on the file, 0 when fio failed.
double FioIops(const std::string& file, int seconds) {
  const std::string cmd = "fio --name=stat --filename=" + file +
                          " --rw=randread --bs=4k --size=256M --direct=1 --ioengine=libaio --iodepth=32"
                          " --time_based --runtime=" +
                          std::to_string(seconds) + " --output-format=json 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
  if (pclose(p) != 0) return 0;
  const auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded()) return 0;
  return j["jobs"][0]["read"]["iops"].get<double>();
}

// One plain query of vlun 0's paths a second while `run` is set.
void QueryEverySecond(const std::atomic<bool>* run) {
  while (run->load()) {
    UIL_LIST_HEAD_T head;
    if (INTF_UIL_EnumeratePathIoStatisticStart(0, VXIOC_PERF_QUERY_PLAIN, &head) == 1024)
      INTF_UIL_EnumeratePathIoStatisticEnd(&head);
    for (int i = 0; i < 100 && run->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (access("/usr/bin/fio", X_OK) != 0) {
    std::printf("bench_path_stat: no fio here\n");
    return 0;
  }
  scalebench::ScaleHost host;
  if (!host.Start("arrays=1,luns=1,paths=8,capacity=1G", "nvme", BENCH_CONF)) return 1;
  const scalebench::AttachTimes a = host.AttachAll(1);
  if (a.vdisks < 1 || kh::vdev_serve_start() != 0) {
    std::printf("bench_path_stat: no vlun or no FUSE here\n");
    return 0;
  }
  const std::string file = host.Root() + "/vdev/varnexa";
  for (int i = 0; i < 2000 && access(file.c_str(), F_OK) != 0; ++i) usleep(1000);

  std::vector<double> off, on;
  for (int r = 0; r < rounds; ++r) {
    // Statistics off: 70 s of khost's clock without a plain query switch them off.
    kh::clock_step_ns(71ull * 1000000000ull);
    off.push_back(FioIops(file, seconds));
    std::atomic<bool> run{true};
    std::thread q(QueryEverySecond, &run);
    on.push_back(FioIops(file, seconds));
    run = false;
    q.join();
  }
  const double o = Median(off), n = Median(on);
  std::printf("fio 4 KiB randread QD32 on a vlun, %d s per run, median of %d rounds\n", seconds, rounds);
  std::printf("%14s %14s %8s\n", "stats off IOPS", "stats on IOPS", "ratio");
  std::printf("%14.0f %14.0f %8.3f\n", o, n, o > 0 ? n / o : 0.0);
  kh::vdev_serve_stop();
  return 0;
}
