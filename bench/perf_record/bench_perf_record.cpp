// Cost of one write of the daemon's performance record (physical side and logical side: snapshot
// queries of every path, matching with the previous write's sample, sums, formatting and the
// appends to perf_record.log) on 16 arrays with 256 physical paths and 2048 logical paths, as a
// ratio to the same number of plain path queries sent back to back. Rounds alternate between the
// two sides; each side reports its median.
// Usage: bench_perf_record [rounds, default 5]
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "scale_host.h"
#include "uil_path_perf.h"
#include "uil_perf_record.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename Fn>
double Seconds(Fn fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  scalebench::ScaleHost host;
  if (!host.Start("arrays=16,luns=8,paths=16,capacity=64M", "nvme", BENCH_CONF)) return 1;
  const scalebench::AttachTimes a = host.AttachAll(128);
  if (a.vdisks < 128) {
    std::printf("bench_perf_record: only %ld virtual disks\n", static_cast<long>(a.vdisks));
    return 1;
  }
  UIL_PERF_RECORD_CTX_T ctx;
  INTF_UIL_PerfListInit(&ctx);
  std::snprintf(ctx.szRecordDir, sizeof(ctx.szRecordDir), "/opt/Varnex_NVMe/log");
  std::snprintf(ctx.szRecordFile, sizeof(ctx.szRecordFile), "/opt/Varnex_NVMe/log/perf_record.log");
  // The baseline write: the samples that the measured writes match against.
  INTF_UIL_PerformanceRecordPhyPath(&ctx);
  INTF_UIL_PerformanceRecordLogicPath(&ctx);

  // The plain side: one query per physical path, per logical path and per disk, as a write sends.
  std::vector<uint32_t> phy;
  for (UIL_LIST_HEAD_T* n = ctx.stPhyPathPerfList.next; n != &ctx.stPhyPathPerfList; n = n->next)
    phy.push_back(reinterpret_cast<UIL_PHY_PATH_PERF_INFO_T*>(n)->uiPhyPathId);
  std::vector<std::pair<uint32_t, uint32_t>> logic;
  for (UIL_LIST_HEAD_T* n = ctx.stPathPerfList.next; n != &ctx.stPathPerfList; n = n->next) {
    const auto* p = reinterpret_cast<UIL_PATH_PERF_INFO_T*>(n);
    logic.emplace_back(p->uiDiskId, p->uiPathId);
  }
  std::vector<std::pair<uint32_t, uint32_t>> disks;
  for (const auto& l : logic)
    if (disks.empty() || disks.back().first != l.first) disks.push_back(l);
  std::printf("%zu physical paths, %zu logical paths, %zu disks\n", phy.size(), logic.size(), disks.size());

  std::vector<double> record, plain;
  for (int r = 0; r < rounds; ++r) {
    record.push_back(Seconds([&] {
      INTF_UIL_PerformanceRecordPhyPath(&ctx);
      INTF_UIL_PerformanceRecordLogicPath(&ctx);
    }));
    plain.push_back(Seconds([&] {
      UIL_PHY_PATH_PERF_INFO_T p{};
      UIL_PATH_PERF_INFO_T l{};
      for (uint32_t id : phy) (void)UIL_GetPhyPathPerfInfo(id, 0, &p);
      for (const auto& [d, id] : logic) (void)INTF_UIL_GetPathIoStatisticInfo(d, id, VXIOC_PERF_QUERY_PLAIN, &l);
      for (const auto& [d, id] : disks) (void)INTF_UIL_GetPathIoStatisticInfo(d, id, VXIOC_PERF_QUERY_PLAIN, &l);
    }));
  }
  INTF_UIL_PerfListRelease(&ctx);
  double load[3] = {};
  (void)getloadavg(load, 3);
  const double w = Median(record), q = Median(plain);
  std::printf("median of %d rounds, load average %.2f\n", rounds, load[0]);
  std::printf("%16s %16s %8s\n", "record write ms", "plain queries ms", "ratio");
  std::printf("%16.1f %16.1f %8.2f\n", w * 1000, q * 1000, q > 0 ? w / q : 0.0);
  host.Stop();
  return 0;
}
